#pragma once

#include "demo_catalog.h"
#include "demo_util.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace demo {

// The download folder, with what it holds and where it is kept, and the downloads queued. Nothing runs the
// queued entries yet. Safe on any thread.
class DemoDownloads
{
public:
    // The folder kept in "storage.json" of `folder`, else "downloads" there, filled with a few made-up episodes
    // the first time.
    void load(const fs::path &folder);

    // The folder's bytes, its free space (when the system can tell), its files and its path.
    [[nodiscard]] Json storage() const;
    // Moves the folder's content to `target` and keeps the new place; anything that can refuse does so before
    // a file is copied, and the old copies go only once the new place is kept. Answers the folder now.
    Json move(const fs::path &target);

    // Queues `entries` (each with its episode "index" and "chapter") of `drama` at `quality`, skipping an episode
    // already queued unless `force`. Answers how many were added.
    std::int64_t enqueue(const DemoDrama &drama, std::int64_t quality, bool force, const Json &entries);

private:
    mutable std::mutex m_mutex;
    fs::path m_folder; // the core's own, which keeps "storage.json"
    fs::path m_downloads;
    // Queued download entries by "<drama id>#<episode index>": the chapter and the quality asked for.
    std::map<std::string, Json> m_queued;
};

} // namespace demo
