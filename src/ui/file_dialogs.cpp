/*
 * Queues requests for a file or folder and resumes each asking coroutine with the path chosen, or
 * with nothing. ask() appends a request and waits on its completion; the front of the queue is the
 * one shown, and the properties read by the dialog host describe it. choose() and cancel() both
 * end in finish(), which removes the front, announces the next request and only then wakes the
 * asker. The serial number ties an answer to the request it was given for.
 */
#include "ui/file_dialogs.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/whole_file.h"

#include <QDir>
#include <QJSEngine>

namespace {
// Not owned: whoever installs a service must keep it alive until another one or nullptr is
// installed.
FileDialogs *g_installed = nullptr;
}

FileDialogs::FileDialogs(QObject *parent) : QObject(parent) {}

FileDialogs &FileDialogs::instance()
{
    if (g_installed)
        return *g_installed;
    // Built on first use and never deleted. C++ ownership keeps the QML engine from deleting an
    // object that outlives it and is handed out again.
    static FileDialogs *fallback = [] {
        auto *created = new FileDialogs;
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return *fallback;
}

void FileDialogs::setInstance(FileDialogs *dialogs)
{
    if (dialogs)
        QJSEngine::setObjectOwnership(dialogs, QJSEngine::CppOwnership);
    g_installed = dialogs;
}

FileDialogs *FileDialogs::create(QQmlEngine *, QJSEngine *)
{
    return &instance();
}

QCoro::Task<std::optional<QString>> FileDialogs::openFile(QStringList extensions)
{
    Pending pending;
    pending.kind = Kind::Open;
    pending.extensions = std::move(extensions);
    co_return co_await ask(std::move(pending));
}

QCoro::Task<bool> FileDialogs::saveFile(QByteArray bytes, QString proposedName)
{
    Pending pending;
    pending.kind = Kind::Save;
    pending.proposedName = std::move(proposedName);
    const std::optional<QString> path = co_await ask(std::move(pending));
    if (!path)
        co_return false;
    // An exception from the write passes through this co_await to the caller, so false means only
    // that no path was chosen.
    co_await writeFile(*path, std::move(bytes));
    co_return true;
}

QCoro::Task<std::optional<QString>> FileDialogs::chooseFolder()
{
    Pending pending;
    pending.kind = Kind::Folder;
    co_return co_await ask(std::move(pending));
}

QCoro::Task<> FileDialogs::writeFile(QString path, QByteArray bytes)
{
    // The lambda owns path and bytes, so the worker thread depends on nothing of the caller's.
    return onOwnThread([path = std::move(path), bytes = std::move(bytes)] {
        if (!WholeFile::write(path, bytes))
            throw AppFailure(QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(path)));
    });
}

QCoro::Task<std::optional<QString>> FileDialogs::ask(Pending pending)
{
    // Copied before the request moves into the queue. The copies share one result: finish()
    // resolves the queue's copy and this one wakes.
    const Completion<std::optional<QString>> done = pending.done;
    m_queue.push_back(std::move(pending));
    // Only a request that finds the queue empty is announced here; a later one is announced by
    // finish() when it reaches the front.
    if (m_queue.size() == 1) {
        ++m_serial;
        Q_EMIT requestChanged();
    }
    co_return co_await done;
}

QString FileDialogs::kind() const
{
    if (m_queue.empty())
        return {};
    switch (m_queue.front().kind) {
    case Kind::Open:
        return QStringLiteral("open");
    case Kind::Save:
        return QStringLiteral("save");
    case Kind::Folder:
        return QStringLiteral("folder");
    }
    return {};
}

QStringList FileDialogs::nameFilters() const
{
    if (m_queue.empty() || m_queue.front().kind != Kind::Open || m_queue.front().extensions.isEmpty())
        return {};
    // For "json" and "txt" the one filter is "JSON/TXT 文件 (*.json *.txt)".
    QStringList patterns;
    QStringList names;
    for (const QString &extension : m_queue.front().extensions) {
        patterns.append(QStringLiteral("*.") + extension);
        names.append(extension.toUpper());
    }
    // Qt Quick's dialog filters only by the patterns in parentheses after a name.
    return {QStringLiteral("%1 文件 (%2)").arg(names.join(QLatin1Char('/')), patterns.join(QLatin1Char(' ')))};
}

QString FileDialogs::proposedName() const
{
    return !m_queue.empty() && m_queue.front().kind == Kind::Save ? m_queue.front().proposedName : QString();
}

void FileDialogs::choose(int request, const QUrl &location)
{
    // Drops a late or repeated answer. With requests 4 and 5 queued, the first answer to 4 raises
    // the serial to 5, so a second answer to 4 no longer matches. The serial stays put when the
    // queue runs empty, hence the second test.
    if (request != m_serial || m_queue.empty())
        return;
    // A location that is not a local file is no choice this service can write to or read from.
    const QString path = location.isLocalFile() ? location.toLocalFile() : QString();
    finish(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void FileDialogs::cancel(int request)
{
    if (request == m_serial && !m_queue.empty())
        finish(std::nullopt);
}

void FileDialogs::finish(std::optional<QString> path)
{
    // Taken out before pop_front() destroys the request. Needs a non-empty queue, which both
    // callers check.
    Completion<std::optional<QString>> done = m_queue.front().done;
    m_queue.pop_front();
    if (!m_queue.empty())
        ++m_serial;
    Q_EMIT requestChanged();
    // Last, because the asker resumes inside resolve() and may ask again at once.
    done.resolve(std::move(path));
}
