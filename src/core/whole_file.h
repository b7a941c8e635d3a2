#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

class QFileDevice;

// Every file the application owns is written whole: into the fixed sibling "<name>.writing", synced, renamed over
// the file in one step, and the folder synced, so that a reader sees the old text or the new one and a confirmed
// write survives a power cut as well as a kill. Safe on any thread; one writer per path at a time.
namespace WholeFile {

inline constexpr QLatin1StringView kWritingSuffix{".writing"};
inline constexpr QLatin1StringView kPreviousSuffix{".previous"};

struct Options {
    // Keeps the replaced file as "<name>.previous", for a swap that a later failure must undo.
    bool keepPrevious = false;
    // Called on the synced temporary file just before it is renamed into place.
    std::function<void(QFileDevice &)> beforeRename;
};

// Writes `bytes` as the whole of `path`. On failure the file is as it was and no temporary file is left.
[[nodiscard]] bool write(const QString &path, QByteArrayView bytes, const Options &options = {});
// Puts a finished file (a sibling the caller or a tool wrote) in place of `path` in one step and syncs the folder.
[[nodiscard]] bool replace(const QString &finished, const QString &path, bool keepPrevious = false);
// Flushes `file` and syncs it to disk (a file a tool wrote, before it is moved or measured).
[[nodiscard]] bool sync(QFileDevice &file);
// Removes the temporary sibling a write cut short by a crash left beside `path`.
void removeLeftover(const QString &path);

} // namespace WholeFile
