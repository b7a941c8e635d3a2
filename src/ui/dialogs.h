#pragma once

#include "core/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

// The one service for confirmations, choices, text entry and the askers' own dialog views. A controller
// co_awaits the answer; the root's dialog host shows the request from the properties below and answers through
// the slots. One request is shown at a time: a request made while another is open waits its turn, so no answer is
// ever made up for a flow that did not see its dialog. Each answer slot names the request it answers, so a late
// close of a dialog already answered cannot answer the one shown after it. Tests install a fake with
// setInstance().
class Dialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // "" while nothing is shown, else "confirm", "choice", "text" or "custom".
    Q_PROPERTY(QString kind READ kind NOTIFY requestChanged)
    // Increases with every request shown; the answer slots take it back.
    Q_PROPERTY(int request READ request NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString text READ text NOTIFY requestChanged)
    Q_PROPERTY(QString yesLabel READ yesLabel NOTIFY requestChanged)
    // The confirmation's other button.
    Q_PROPERTY(QString noLabel READ noLabel NOTIFY requestChanged)
    // Choice rows: maps of "key", "label", "detail", "icon" and "ticked".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY requestChanged)
    Q_PROPERTY(QString note READ note NOTIFY requestChanged)
    // The size of a choice's row icons; 0 = the theme's.
    Q_PROPERTY(qreal iconSize READ iconSize NOTIFY requestChanged)
    Q_PROPERTY(QString label READ label NOTIFY requestChanged)
    Q_PROPERTY(bool obscured READ obscured NOTIFY requestChanged)
    Q_PROPERTY(bool digitsOnly READ digitsOnly NOTIFY requestChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY requestChanged)
    // What the remote focus starts on: "yes" or "no" for a confirmation, a row key for a choice; "" = the default.
    Q_PROPERTY(QString focus READ focus NOTIFY requestChanged)
    Q_PROPERTY(QUrl view READ view NOTIFY requestChanged)
    Q_PROPERTY(QVariantMap viewProperties READ viewProperties NOTIFY requestChanged)
    // The custom view rises from the bottom of the window as a sheet instead of a centred dialog.
    Q_PROPERTY(bool sheet READ sheet NOTIFY requestChanged)
    // The text entry's refusal of the last submitted text; the dialog stays open while it is set.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    struct Confirmation {
        QString title;
        QString text;
        QString yesLabel;
        QString focus;
        QString noLabel = QStringLiteral("取消");
    };
    struct ChoiceRow {
        QString key;
        QString label;
        QString detail;
        QString icon;
        bool ticked = false;
    };
    struct Choice {
        QString title;
        QList<ChoiceRow> rows;
        QString note;
        QString focus;
        qreal iconSize = 0;
    };
    struct TextEntry {
        QString title;
        QString label;
        bool obscured = false;
        bool digitsOnly = false;
        QString submitLabel;
        // The refusal of a submitted text, "" to accept it.
        std::function<QString(const QString &)> check;
    };
    struct CustomView {
        QUrl view;
        QVariantMap properties;
        bool sheet = false;
    };

    [[nodiscard]] static Dialogs &instance();
    // Replaces the process's service (tests); nullptr restores the default one. Not owned.
    static void setInstance(Dialogs *dialogs);
    static Dialogs *create(QQmlEngine *, QJSEngine *);

    // True for the yes button only.
    virtual QCoro::Task<bool> confirm(Confirmation request);
    // The chosen row's key, nothing when closed otherwise.
    virtual QCoro::Task<std::optional<QString>> choose(Choice request);
    // The accepted text, nothing when closed otherwise.
    virtual QCoro::Task<std::optional<QString>> enterText(TextEntry request);
    // What the view gave; an invalid QVariant when it was closed without an answer.
    virtual QCoro::Task<QVariant> showView(CustomView request);

    [[nodiscard]] QString kind() const;
    [[nodiscard]] int request() const { return m_serial; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] QString yesLabel() const;
    [[nodiscard]] QString noLabel() const;
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QString note() const;
    [[nodiscard]] qreal iconSize() const;
    [[nodiscard]] QString label() const;
    [[nodiscard]] bool obscured() const;
    [[nodiscard]] bool digitsOnly() const;
    [[nodiscard]] QString submitLabel() const;
    [[nodiscard]] QString focus() const;
    [[nodiscard]] QUrl view() const;
    [[nodiscard]] QVariantMap viewProperties() const;
    [[nodiscard]] bool sheet() const;
    [[nodiscard]] const QString &error() const { return m_error; }

    // The confirmation's yes.
    Q_INVOKABLE void accept(int request);
    // A choice row.
    Q_INVOKABLE void pick(int request, const QString &key);
    // The text entry's submit (its button or Enter): answers when the check passes, else shows its refusal.
    Q_INVOKABLE void submit(int request, const QString &text);
    // A custom view's own answer.
    Q_INVOKABLE void answer(int request, const QVariant &value);
    // Every other way of closing: no, or nothing.
    Q_INVOKABLE void dismiss(int request);

Q_SIGNALS:
    void requestChanged();
    void errorChanged();

protected:
    // Not default-constructible from outside, so that QML takes the process's service from create().
    explicit Dialogs(QObject *parent = nullptr);

private:
    enum class Kind { Confirm, Choice, Text, Custom };
    struct Pending {
        Kind kind = Kind::Confirm;
        Confirmation confirmation;
        Choice choice;
        TextEntry entry;
        CustomView custom;
        Completion<QVariant> done;
    };

    QCoro::Task<QVariant> ask(Pending pending);
    [[nodiscard]] const Pending *shown() const;
    [[nodiscard]] bool isShown(int request, Kind kind) const;
    // Takes the shown request down, shows the next one and then settles the taken one's answer.
    void finish(QVariant value);
    void setError(QString error);

    std::deque<Pending> m_queue;
    int m_serial = 0;
    QString m_error;
};
