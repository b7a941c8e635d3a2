#pragma once

#include "demo_util.h"

#include <mutex>

namespace demo {

// The download folder (the root every downloaded file lies under), with what it holds and where it is kept. Safe
// on any thread.
class DemoDownloads
{
public:
    // The folder kept in "storage.json" of `folder`, else "downloads" there.
    void load(const fs::path &folder);
    [[nodiscard]] fs::path directory() const;

    // The folder's bytes, its free space (when the system can tell), its files and its path.
    [[nodiscard]] Json storage() const;
    // Moves the folder's content to `target` and keeps the new place; anything that can refuse does so before
    // a file is copied, and the old copies go only once the new place is kept. Answers the folder now.
    Json move(const fs::path &target);

private:
    mutable std::mutex m_mutex;
    fs::path m_folder; // the core's own, which keeps "storage.json"
    fs::path m_downloads;
};

} // namespace demo
