/*
 * Replaces files by way of a temporary sibling: write() fills and syncs it, runs the optional
 * hook, then lets replace() rename it into place and sync the folder. replace() and sync() also
 * serve on their own for files made elsewhere. Failures come back as false, and write() removes
 * its sibling on each of those paths.
 */
#include "core/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace WholeFile {

namespace {

// Replaces `to` with `from` in one step, unlike QFile::rename, which refuses an existing target.
bool renameOver(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // The write-through flag makes the call wait until the move is on disk, so syncFolder() has
    // nothing to do on Windows.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// A rename is durable only once the folder holding the name is on disk.
void syncFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // Nothing is reported from here: the rename has already taken place.
    if (folder < 0)
        return;
    // Only an interrupted call is repeated; any other error ends the loop.
    while (::fsync(folder) != 0 && errno == EINTR) {
    }
    ::close(folder);
#else
    Q_UNUSED(path);
#endif
}

} // namespace

bool sync(QFileDevice &file)
{
    // Qt's own buffer must reach the system first, since the sync below covers only what the
    // system has received.
    if (!file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return true;
#endif
}

bool replace(const QString &finished, const QString &path, bool keepPrevious)
{
    const QString previous = path + kPreviousSuffix;
    // False when there is no file yet, so a first write with keepPrevious does not fail for want
    // of one.
    const bool hadFile = keepPrevious && QFileInfo::exists(path);
    if (hadFile && !renameOver(path, previous))
        return false;
    if (!renameOver(finished, path)) {
        // Puts the old file back, as the first rename left nothing at `path`.
        if (hadFile)
            renameOver(previous, path);
        return false;
    }
    syncFolder(path);
    return true;
}

bool write(const QString &path, QByteArrayView bytes, const Options &options)
{
    const QString writing = path + kWritingSuffix;
    {
        // The enclosing block closes the file before the rename, which Windows would refuse while
        // it is open.
        QFile file(writing);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QFile::remove(writing);
            return false;
        }
        // A short write, as on a full disk, counts as a failure and skips the sync.
        const bool written = file.write(bytes.data(), bytes.size()) == bytes.size() && sync(file);
        if (!written) {
            file.close();
            QFile::remove(writing);
            return false;
        }
        if (options.beforeRename)
            options.beforeRename(file);
    }
    if (!replace(writing, path, options.keepPrevious)) {
        QFile::remove(writing);
        return false;
    }
    return true;
}

void removeLeftover(const QString &path)
{
    const QString writing = path + kWritingSuffix;
    if (QFileInfo::exists(writing))
        QFile::remove(writing);
}

} // namespace WholeFile
