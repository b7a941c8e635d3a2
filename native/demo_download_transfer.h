#pragma once

#include "demo_util.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace demo {

inline constexpr const char *kPartSuffix = ".part";

// A name that stays one entry inside its folder: letters, digits, ".", "_" and "-", not starting with "." (so
// neither "." nor ".." nor a hidden file), at most 100 characters. Only such names reach a path.
[[nodiscard]] bool plainName(std::string_view name);
// The size of a file, -1 when there is none.
[[nodiscard]] std::int64_t fileSizeOf(const fs::path &path);

// A session of the stream server opened for one episode, as playback opens one.
struct DownloadSource {
    std::string url; // the playlist or the single file
    Json headers = Json::object();
    std::string session;
    int quality = 0;
    int routeCount = 1;
    bool singleFile = false;
    std::string decryptionKey;
};

struct DownloadOutcome {
    bool done = false;
    std::string error;      // why it failed; empty when it was stopped
    int status = 0;         // the HTTP status that refused it, if one did
    std::int64_t bytes = 0; // on disk once done
};

// What a transfer tells and asks of its engine.
struct DownloadHooks {
    std::function<void(std::int64_t bytes, double progress)> progress;
    // Waits until `bytes` more may go at the rate in force; false once the transfer is stopped.
    std::function<bool(std::int64_t bytes)> throttle;
    // How much the next request asks for.
    std::function<std::int64_t()> piece;
    // A request was answered.
    std::function<void()> answered;
};

// Fetches the source's single file to `target`, or its playlist to `target` with the key and segments beside
// it (the playlist last, naming them relatively), each through "<name>.part" and going on from what a part
// holds. Requests go piece by piece, so that a slow transfer never holds a response half read. Returns when
// done, refused or `stop` is set.
DownloadOutcome fetchEpisode(const DownloadSource &source, const fs::path &target, const std::atomic<bool> &stop,
                             const DownloadHooks &hooks);

} // namespace demo
