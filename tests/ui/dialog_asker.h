#pragma once

#include "ui/dialogs.h"
#include "ui/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <vector>

// Asks the process's Dialogs and FileDialogs from a Qt Quick test, as a controller would, and keeps each answer:
// a bool for a confirmation or a save, the key, text or path for a choice, a text entry or a file (undefined for
// nothing), the view's value.
class DialogAsker : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QVariantList answers READ answers NOTIFY answered)
    // Every text the entry's check was given.
    Q_PROPERTY(QStringList checked READ checked NOTIFY answered)

public:
    [[nodiscard]] const QVariantList &answers() const { return m_answers; }
    [[nodiscard]] const QStringList &checked() const { return m_checked; }

    Q_INVOKABLE void reset()
    {
        m_answers.clear();
        m_checked.clear();
        Q_EMIT answered();
    }

    Q_INVOKABLE void confirm(const QString &title, const QString &text, const QString &yesLabel,
                             const QString &focus, const QString &noLabel = QStringLiteral("取消"))
    {
        (void)keep(Dialogs::instance().confirm({title, text, yesLabel, focus, noLabel}));
    }

    // Rows are maps of key, label, detail, icon and ticked.
    Q_INVOKABLE void choose(const QString &title, const QVariantList &rows, const QString &note, const QString &focus)
    {
        Dialogs::Choice choice{title, {}, note, focus};
        for (const QVariant &value : rows) {
            const QVariantMap row = value.toMap();
            choice.rows.append({row.value(QStringLiteral("key")).toString(), row.value(QStringLiteral("label")).toString(),
                                row.value(QStringLiteral("detail")).toString(),
                                row.value(QStringLiteral("icon")).toString(), row.value(QStringLiteral("ticked")).toBool()});
        }
        (void)keep(Dialogs::instance().choose(std::move(choice)));
    }

    // The check accepts only `accepted` ("" accepts everything) and refuses the rest with `refusal`.
    Q_INVOKABLE void enterText(const QVariantMap &entry, const QString &accepted, const QString &refusal)
    {
        Dialogs::TextEntry request;
        request.title = entry.value(QStringLiteral("title")).toString();
        request.label = entry.value(QStringLiteral("label")).toString();
        request.obscured = entry.value(QStringLiteral("obscured")).toBool();
        request.digitsOnly = entry.value(QStringLiteral("digitsOnly")).toBool();
        request.submitLabel = entry.value(QStringLiteral("submitLabel")).toString();
        request.check = [self = QPointer(this), accepted, refusal](const QString &text) {
            if (self)
                self->m_checked.append(text);
            return accepted.isEmpty() || text == accepted ? QString() : refusal;
        };
        (void)keep(Dialogs::instance().enterText(std::move(request)));
    }

    Q_INVOKABLE void showView(const QUrl &view, const QVariantMap &properties)
    {
        (void)keep(Dialogs::instance().showView({view, properties}));
    }

    Q_INVOKABLE void openFile(const QStringList &extensions) { (void)keep(FileDialogs::instance().openFile(extensions)); }
    Q_INVOKABLE void saveFile(const QByteArray &bytes, const QString &proposedName)
    {
        (void)keep(FileDialogs::instance().saveFile(bytes, proposedName));
    }
    Q_INVOKABLE void chooseFolder() { (void)keep(FileDialogs::instance().chooseFolder()); }

    // A fresh folder holding empty files, and folders for the names that end in "/"; its path. Gone with the asker.
    Q_INVOKABLE QString makeFolder(const QStringList &names)
    {
        m_folders.push_back(std::make_unique<QTemporaryDir>());
        const QDir folder(m_folders.back()->path());
        for (const QString &name : names) {
            if (name.endsWith(u'/')) {
                folder.mkpath(name);
            } else {
                QFile file(folder.filePath(name));
                (void)file.open(QIODevice::WriteOnly);
            }
        }
        return folder.path();
    }

Q_SIGNALS:
    void answered();

private:
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;

private:
    static QVariant toVariant(bool value) { return value; }
    static QVariant toVariant(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }
    static QVariant toVariant(const QVariant &value) { return value; }

    template<typename T>
    QCoro::Task<> keep(QCoro::Task<T> task)
    {
        const QPointer<DialogAsker> self(this);
        const T value = co_await std::move(task);
        if (!self)
            co_return;
        m_answers.append(toVariant(value));
        Q_EMIT answered();
    }

    QVariantList m_answers;
    QStringList m_checked;
};
