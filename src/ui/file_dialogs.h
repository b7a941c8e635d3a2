#pragma once

#include "core/completion.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <optional>

class QQmlEngine;
class QJSEngine;

// The one service for choosing files and folders. A controller co_awaits the chosen path; the root's file dialog
// host shows the request with Qt Quick's dialogs and answers through choose() or cancel(), naming the request it
// answers. Requests wait their turn as with Dialogs. Saving writes the bytes itself, whole and off the UI thread,
// so a controller only hands them over. Tests install a fake with setInstance().
class FileDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // "" while nothing is shown, else "open", "save" or "folder".
    Q_PROPERTY(QString kind READ kind NOTIFY requestChanged)
    Q_PROPERTY(int request READ request NOTIFY requestChanged)
    // For the open dialog: one filter of the extensions asked for ("JSON 文件 (*.json)").
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY requestChanged)
    // For the save dialog: the file name proposed.
    Q_PROPERTY(QString proposedName READ proposedName NOTIFY requestChanged)

public:
    [[nodiscard]] static FileDialogs &instance();
    // Replaces the process's service (tests); nullptr restores the default one. Not owned.
    static void setInstance(FileDialogs *dialogs);
    static FileDialogs *create(QQmlEngine *, QJSEngine *);

    // The chosen file's path, nothing when none was chosen. Extensions are given without the dot ("json").
    virtual QCoro::Task<std::optional<QString>> openFile(QStringList extensions);
    // Asks where to save, then writes `bytes` there; false when no path was chosen. A failed write raises its
    // error.
    virtual QCoro::Task<bool> saveFile(QByteArray bytes, QString proposedName);
    // The chosen folder's path, nothing when none was chosen.
    virtual QCoro::Task<std::optional<QString>> chooseFolder();

    // Writes the whole file atomically on a worker thread; the failure names the file.
    static QCoro::Task<> writeFile(QString path, QByteArray bytes);

    [[nodiscard]] QString kind() const;
    [[nodiscard]] int request() const { return m_serial; }
    [[nodiscard]] QStringList nameFilters() const;
    [[nodiscard]] QString proposedName() const;

    Q_INVOKABLE void choose(int request, const QUrl &location);
    // Every way of closing without a choice.
    Q_INVOKABLE void cancel(int request);

Q_SIGNALS:
    void requestChanged();

protected:
    // Not default-constructible from outside, so that QML takes the process's service from create().
    explicit FileDialogs(QObject *parent = nullptr);

private:
    enum class Kind { Open, Save, Folder };
    struct Pending {
        Kind kind = Kind::Open;
        QStringList extensions;
        QString proposedName;
        Completion<std::optional<QString>> done;
    };

    QCoro::Task<std::optional<QString>> ask(Pending pending);
    void finish(std::optional<QString> path);

    std::deque<Pending> m_queue;
    int m_serial = 0;
};
