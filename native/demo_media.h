#pragma once

#include "demo_catalog.h"
#include "demo_waits.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace demo {

// The clips every episode plays, made once with ffmpeg on a thread of their own into folders that later runs
// reuse. A folder is complete when its marker matches what this build would make; each one is made in a
// temporary sibling and renamed into place, so a run cut short leaves nothing that looks finished. The tiny clip
// is made only once something asks for it.
class DemoMedia
{
public:
    enum class State { Pending, Ready, Failed };

    explicit DemoMedia(Waits &waits) : m_waits(waits) {}

    // Starts the maker thread on the first call; later calls change nothing. A `shared` root is one other
    // processes make into too: each item is made under the root's lock file, so whichever comes first makes it
    // and the others find it made.
    void start(const fs::path &root, int clipSeconds, bool shared);
    // Makes nothing: every item counts as failed at once (a start after this changes nothing).
    void disable();
    // The items this process made itself with ffmpeg (not found made), in the order made.
    [[nodiscard]] std::vector<std::string> made() const;
    [[nodiscard]] bool started() const;
    [[nodiscard]] int clipSeconds() const;
    // The length of the clip of rendition `key`.
    [[nodiscard]] int secondsOf(const std::string &key) const;

    // The rendition episode `episode` of `drama` plays at `quality` (already one of qualitiesFor).
    [[nodiscard]] static std::string renditionKey(const DemoDrama &drama, int quality, std::int64_t episode = 1);
    [[nodiscard]] static std::vector<int> qualitiesFor(const DemoDrama &drama);
    [[nodiscard]] static bool isFile(MediaKind kind) { return kind == MediaKind::Mp4 || kind == MediaKind::Cenc; }
    // Of the `offered` qualities (highest first): `wanted` itself, else for none asked 720 or the first, else the
    // highest below it, else the lowest.
    [[nodiscard]] static int chooseQuality(const std::vector<int> &offered, std::int64_t wanted);
    // What a download of `wanted` fetches: `wanted` itself, else the nearest (the lower of two as near), and the
    // best for none asked.
    [[nodiscard]] static int downloadQuality(const std::vector<int> &offered, std::int64_t wanted);

    // Moves a still pending item to the front of the queue, or puts one made on request (the tiny and the silent
    // clip) there.
    void prefer(const std::string &key);
    [[nodiscard]] State state(const std::string &key, std::string *error = nullptr) const;
    // Every item queued or made so far, by key.
    [[nodiscard]] std::map<std::string, State> states() const;
    [[nodiscard]] fs::path folder(const std::string &key) const;
    // The hex key of the CENC clip, once it is ready.
    [[nodiscard]] std::string cencKey() const;
    // The poster file of `drama` (one with a poster) among the posters, and the raw HEVC still its HEIC poster
    // was made from.
    [[nodiscard]] fs::path poster(const DemoDrama &drama) const;
    [[nodiscard]] fs::path coverStill() const;

    static constexpr const char *kPosters = "posters";
    static constexpr const char *kTiny = "tiny/288";
    // The upright 480 clip without an audio track.
    static constexpr const char *kSilent = "silent/480";

private:
    void run();
    // Makes the item unless its marker shows it made; `ran` tells whether ffmpeg ran.
    bool make(const std::string &key, const fs::path &target, std::string *error, bool *ran);
    // Leftovers of runs cut short, and every item after them, under the root's lock file when it is shared.
    void removeLeftovers(const fs::path &root);
    bool makeLocked(const std::string &key, const fs::path &target, std::string *error, bool *ran);
    bool makePosters(const fs::path &target, const std::string &log);
    bool makeClip(const std::string &key, const fs::path &target, const std::string &log);
    [[nodiscard]] std::string marker(const std::string &key) const;

    Waits &m_waits;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    fs::path m_root;
    std::string m_ffmpeg;
    int m_clipSeconds = 60;
    bool m_started = false;
    bool m_shared = false;
    bool m_disabled = false;
    std::vector<std::string> m_made;
    std::deque<std::string> m_queue;
    std::map<std::string, State> m_states;
    std::map<std::string, std::string> m_errors;
    std::string m_cencKey;
};

} // namespace demo
