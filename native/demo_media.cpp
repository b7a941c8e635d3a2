/*
 * Makes posters and video clips with ffmpeg and answers what state each is in. start fills a queue
 * of keys and launches one thread, which takes keys from the front, makes each into its folder and
 * records Ready or Failed; prefer reorders that queue meanwhile. A key such as pool-0/720 is at
 * once the queue entry, the index of the state map and the folder path below the root. m_mutex is
 * held for short reads and updates but not while ffmpeg runs, whereas FolderLock keeps other
 * processes off a shared root for that whole time.
 */
#include "demo_media.h"

#include "demo_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace demo {

namespace {

// Part of every marker, so raising it makes each folder from an earlier run count as unfinished
// and be made again.
constexpr int kMediaVersion = 1;

struct Rendition {
    int quality;
    int width;
    int height;
    const char *bitrate;
};

constexpr int kTinySeconds = 1;

// Holds the lock file of a shared media folder for its lifetime (none for a folder of one process).
class FolderLock
{
public:
    FolderLock(const fs::path &root, bool shared)
    {
        if (!shared)
            return;
        // A flock belongs to the open file, which a forked child shares; without O_CLOEXEC a
        // running ffmpeg would go on holding the lock.
        m_fd = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        // Closing the descriptor is what releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int m_fd = -1;
};

// Pool clip 0 is upright like most short dramas, pool clip 1 is wide; the special clips are wide 720p, the tiny
// one upright and small.
Rendition renditionOf(const std::string &key)
{
    if (key == DemoMedia::kTiny)
        return {288, 160, 288, "150k"};
    const bool upright = key.rfind("pool-0/", 0) == 0 || key == DemoMedia::kSilent;
    // The number after the slash is the short side: pool-1/1080 gives 1080. A key without one,
    // such as posters, would make stoi throw, so only clip keys may come here.
    const int quality = std::stoi(key.substr(key.find('/') + 1));
    Rendition r{quality, 0, 0, "400k"};
    // 480 pairs with 854, the even number next to 853.3, because yuv420p video needs even sides.
    const int longSide = quality == 1080 ? 1920 : quality == 720 ? 1280 : 854;
    r.width = upright ? quality : longSide;
    r.height = upright ? longSide : quality;
    r.bitrate = quality == 1080 ? "700k" : quality == 720 ? "400k" : "250k";
    return r;
}

// Turns each pair of digits into one byte, so 0aff gives two bytes; an odd last digit is dropped.
std::string hexToBytes(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool nonEmptyFile(const fs::path &path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0;
}

// The order in which items are made unless prefer changes it. The tiny and silent clips are left
// out, so they have no state until prefer adds them.
const std::vector<std::string> kOrder = {
    DemoMedia::kPosters, "pool-0/720", "pool-1/720", "aes/720", "cenc/720", "mp4/720",
    "pool-0/1080", "pool-0/480", "pool-1/1080", "pool-1/480",
};

} // namespace

void DemoMedia::start(const fs::path &root, int clipSeconds, bool shared)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
        m_shared = shared;
        m_root = root;
        // Two seconds is the length of one HLS segment in makeClip.
        m_clipSeconds = std::max(2, clipSeconds);
        m_ffmpeg = findProgram("ffmpeg");
        m_queue.assign(kOrder.begin(), kOrder.end());
        for (const std::string &key : kOrder)
            m_states[key] = State::Pending;
    }
    // The thread uses this object and its loop has no exit, so the object must live as long as the
    // process.
    std::thread([this] { run(); }).detach();
}

void DemoMedia::disable()
{
    const std::lock_guard lock(m_mutex);
    // Once start has run, disabling has no effect and the maker carries on.
    if (m_started)
        return;
    m_started = true;
    m_disabled = true;
}

std::vector<std::string> DemoMedia::made() const
{
    const std::lock_guard lock(m_mutex);
    return m_made;
}

bool DemoMedia::started() const
{
    const std::lock_guard lock(m_mutex);
    return m_started;
}

int DemoMedia::clipSeconds() const
{
    const std::lock_guard lock(m_mutex);
    return m_clipSeconds;
}

int DemoMedia::secondsOf(const std::string &key) const
{
    return key == kTiny ? kTinySeconds : clipSeconds();
}

// The lists run from highest to lowest, as chooseQuality and downloadQuality expect, and are never
// empty, since both call front().
std::vector<int> DemoMedia::qualitiesFor(const DemoDrama &drama)
{
    if (drama.media == MediaKind::Pool)
        return {1080, 720, 480};
    if (drama.media == MediaKind::Tiny)
        return {288};
    if (drama.media == MediaKind::Mixed)
        return {480};
    return {720};
}

std::string DemoMedia::renditionKey(const DemoDrama &drama, int quality, std::int64_t episode)
{
    switch (drama.media) {
    case MediaKind::Mixed:
        // Episodes 1 and 2 play pool-0/480, 3 the silent clip and 4 pool-1/480; later ones get
        // pool-1 at each multiple of four.
        if (episode == 3)
            return kSilent;
        return episode % 4 == 0 ? "pool-1/480" : "pool-0/480";
    case MediaKind::Aes: return "aes/720";
    case MediaKind::Cenc: return "cenc/720";
    case MediaKind::Mp4: return "mp4/720";
    case MediaKind::Tiny: return kTiny;
    case MediaKind::Pool: break;
    }
    return "pool-" + std::to_string(drama.pool) + "/" + std::to_string(quality);
}

int DemoMedia::chooseQuality(const std::vector<int> &offered, std::int64_t wanted)
{
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end())
        return static_cast<int>(wanted);
    if (wanted <= 0)
        return std::find(offered.begin(), offered.end(), 720) != offered.end() ? 720 : offered.front();
    // With 1080, 720 and 480 offered, a wish for 900 stops at 720; a wish for 300 matches nothing
    // here and falls through to 480.
    for (const int quality : offered) // highest first
        if (quality <= wanted)
            return quality;
    return offered.back();
}

int DemoMedia::downloadQuality(const std::vector<int> &offered, std::int64_t wanted)
{
    if (wanted <= 0)
        return offered.front();
    // With 1080, 720 and 480 offered, 600 lies 120 from both 720 and 480, and the tie goes to 480.
    const auto distance = [wanted](int quality) { return quality > wanted ? quality - wanted : wanted - quality; };
    int best = offered.front();
    for (const int quality : offered)
        if (distance(quality) < distance(best) || (distance(quality) == distance(best) && quality < best))
            best = quality;
    return best;
}

void DemoMedia::prefer(const std::string &key)
{
    const std::lock_guard lock(m_mutex);
    // Only the first request for such a clip queues it; after that it has a state, and later calls
    // go on to the reordering below. The notify is needed because the thread may be asleep on an
    // empty queue.
    if ((key == kTiny || key == kSilent) && m_started && !m_disabled && m_states.count(key) == 0) {
        m_states[key] = State::Pending;
        m_queue.push_front(key);
        m_queued.notify_all();
        return;
    }
    const auto it = std::find(m_queue.begin(), m_queue.end(), key);
    // An item the thread has already taken is no longer in the queue, so one being made or
    // finished is left alone.
    if (it == m_queue.end() || it == m_queue.begin())
        return;
    m_queue.erase(it);
    m_queue.push_front(key);
}

DemoMedia::State DemoMedia::state(const std::string &key, std::string *error) const
{
    const std::lock_guard lock(m_mutex);
    if (m_disabled) {
        if (error != nullptr)
            *error = "演示核心未生成视频（noMedia）";
        return State::Failed;
    }
    const auto it = m_states.find(key);
    // A key that was never queued also reads as Pending, so a caller waiting for the tiny or
    // silent clip must call prefer first or it waits without end.
    if (it == m_states.end())
        return State::Pending;
    if (error != nullptr && it->second == State::Failed)
        *error = m_errors.count(key) ? m_errors.at(key) : std::string();
    return it->second;
}

std::map<std::string, DemoMedia::State> DemoMedia::states() const
{
    const std::lock_guard lock(m_mutex);
    return m_states;
}

fs::path DemoMedia::folder(const std::string &key) const
{
    const std::lock_guard lock(m_mutex);
    // The path is built whether or not anything is there yet; state tells when its files are
    // complete.
    return m_root / key;
}

std::string DemoMedia::cencKey() const
{
    const std::lock_guard lock(m_mutex);
    return m_cencKey;
}

fs::path DemoMedia::poster(const DemoDrama &drama) const
{
    const fs::path posters = folder(kPosters);
    if (drama.heicCover)
        return posters / "poster.heic";
    char name[32];
    // Poster 5 becomes poster_05.jpg, the same pattern makePosters gives ffmpeg, whose numbers run
    // from 00 to 23.
    std::snprintf(name, sizeof name, "poster_%02d.jpg", drama.poster);
    return posters / name;
}

fs::path DemoMedia::coverStill() const
{
    return folder(kPosters) / "cover.hevc";
}

// Reads m_clipSeconds directly because make calls it with m_mutex held; going through
// clipSeconds() would lock that mutex a second time. Posters carry 0, so a changed clip length
// remakes the clips but not them.
std::string DemoMedia::marker(const std::string &key) const
{
    const int seconds = key == kPosters ? 0 : key == kTiny ? kTinySeconds : m_clipSeconds;
    return "savrin-demo media " + std::to_string(kMediaVersion) + " key=" + key + " clip=" + std::to_string(seconds)
        + "\n";
}

void DemoMedia::run()
{
    fs::path root;
    {
        const std::lock_guard lock(m_mutex);
        root = m_root;
    }
    std::error_code error;
    fs::create_directories(root, error);
    removeLeftovers(root);

    // Once the queue is empty the thread waits for a clip made on request.
    for (;;) {
        std::string key;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return !m_queue.empty(); });
            key = m_queue.front();
            m_queue.pop_front();
        }
        std::string failure;
        bool ran = false;
        // Runs without m_mutex, since ffmpeg or the wait for another process can take long and
        // state queries must still be answered.
        const bool made = makeLocked(key, root / key, &failure, &ran);
        {
            const std::lock_guard lock(m_mutex);
            if (ran)
                m_made.push_back(key);
            m_states[key] = made ? State::Ready : State::Failed;
            if (!made)
                m_errors[key] = failure;
            // The key is stored in the same hold of the mutex as the Ready state, so whoever sees
            // Ready also finds the key. Reading it from the file covers a clip that an earlier run
            // made.
            if (made && key == "cenc/720") {
                const auto text = readFile(root / key / "key.txt");
                m_cencKey = text ? text->substr(0, text->find('\n')) : std::string();
            }
        }
        // Comes after the new state is stored and the mutex released, so a woken waiter can read
        // the result at once.
        m_waits.wake();
    }
}

void DemoMedia::removeLeftovers(const fs::path &root)
{
    // Under the lock, no other process is making anything: every partial folder is a leftover.
    const FolderLock lock(root, m_shared);
    std::error_code error;
    // Paths are gathered first and removed afterwards, because deleting folders during the walk
    // would pull them from under the iterator.
    std::vector<fs::path> leftovers;
    // Another process on the same folder may take files away meanwhile: the walk stops instead of throwing.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find(".partial-") != std::string::npos)
            leftovers.push_back(it->path());
    }
    for (const fs::path &path : leftovers)
        fs::remove_all(path, error);
}

bool DemoMedia::makeLocked(const std::string &key, const fs::path &target, std::string *error, bool *ran)
{
    fs::path root;
    {
        const std::lock_guard lock(m_mutex);
        root = m_root;
    }
    // Held across both the marker check and the making, so a process that waited here finds the
    // finished folder instead of making it again.
    const FolderLock lock(root, m_shared);
    return make(key, target, error, ran);
}

bool DemoMedia::make(const std::string &key, const fs::path &target, std::string *error, bool *ran)
{
    std::string expected;
    std::string ffmpeg;
    {
        const std::lock_guard lock(m_mutex);
        expected = marker(key);
        ffmpeg = m_ffmpeg;
    }
    // The marker is compared before ffmpeg is looked at, so finished folders stay usable on a
    // machine without it.
    const auto found = readFile(target / ".complete");
    if (found && *found == expected)
        return true;
    if (ffmpeg.empty()) {
        *error = "未找到 ffmpeg，无法生成演示视频";
        return false;
    }
    *ran = true;

    std::error_code fsError;
    // An outdated folder has to go first, as a rename onto a folder that is not empty fails.
    fs::remove_all(target, fsError);
    fs::create_directories(target.parent_path(), fsError);
    // Lying beside the target keeps the rename within one file system, and the name is what
    // removeLeftovers searches for.
    const fs::path temporary = target.string() + ".partial-" + randomHex(4);
    fs::create_directories(temporary, fsError);
    // The log sits outside the temporary folder, so it outlives a failed attempt; pool-0/720 and
    // pool-0/480 append to the same one.
    const std::string log = (target.parent_path() / "ffmpeg.log").string();

    const bool made = key == kPosters ? makePosters(temporary, log) : makeClip(key, temporary, log);
    // The marker is written last, so a folder carrying it holds everything else too.
    if (made && writeFileAtomic(temporary / ".complete", expected)) {
        fs::rename(temporary, target, fsError);
        if (!fsError)
            return true;
    }
    fs::remove_all(temporary, fsError);
    *error = "演示视频生成失败，请确认 ffmpeg 可用（" + key + "）";
    return false;
}

bool DemoMedia::makePosters(const fs::path &target, const std::string &log)
{
    const std::string ffmpeg = m_ffmpeg;
    const std::vector<std::string> prefix = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    std::vector<std::string> posters = prefix;
    // One frame a second for 24 seconds gives 24 posters, and 15 degrees of hue per second spreads
    // them over the full circle of 360.
    posters.insert(posters.end(), {"-f", "lavfi", "-i", "testsrc2=size=240x320:rate=1:duration=24,hue=h=15*t",
                                   "-q:v", "4", "-start_number", "0", "-f", "image2",
                                   (target / "poster_%02d.jpg").string()});
    // Frames are written in number order, so the last file stands for all of them.
    if (runProgram(ffmpeg, posters, log) != 0 || !nonEmptyFile(target / "poster_23.jpg"))
        return false;

    // A landscape still as a raw HEVC stream; the application turns it upright with the filters it is given.
    std::vector<std::string> still = prefix;
    still.insert(still.end(), {"-f", "lavfi", "-i", "testsrc2=size=400x300:rate=1:duration=1,hue=h=200",
                               "-frames:v", "1", "-c:v", "libx265", "-x265-params", "log-level=error",
                               "-pix_fmt", "yuv420p", "-f", "hevc", (target / "cover.hevc").string()});
    if (runProgram(ffmpeg, still, log) != 0)
        return false;
    const auto stream = readFile(target / "cover.hevc");
    // The poster holds the same bytes as cover.hevc, under another name.
    return stream && !stream->empty() && writeFileAtomic(target / "poster.heic", *stream);
}

bool DemoMedia::makeClip(const std::string &key, const fs::path &target, const std::string &log)
{
    const std::string ffmpeg = m_ffmpeg;
    const Rendition r = renditionOf(key);
    const std::string seconds = std::to_string(key == kTiny ? kTinySeconds : m_clipSeconds);
    const bool pool = key.rfind("pool-", 0) == 0 || key == kTiny || key == kSilent;
    const bool silent = key == kSilent;
    // The tone tells the clips apart by ear: 440 Hz for pool 0, 660 Hz for pool 1 and 550 Hz for
    // the others with sound.
    const std::string frequency = key.rfind("pool-0", 0) == 0 ? "440" : key.rfind("pool-1", 0) == 0 ? "660" : "550";

    std::vector<std::string> arguments = {
        "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) + ":rate=25:duration=" + seconds,
    };
    if (!silent)
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           "sine=frequency=" + frequency + ":sample_rate=44100:duration=" + seconds,
                                           "-map", "0:v", "-map", "1:a"});
    // The silent clip's picture is the upright one's, encoded alike.
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", r.bitrate, "-maxrate",
                                       r.bitrate, "-bufsize", "1M", "-g", "50", "-keyint_min", "50", "-sc_threshold",
                                       "0", "-pix_fmt", "yuv420p", "-threads", "2"});
    if (silent)
        arguments.push_back("-an");
    else
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "64k"});
    fs::path expected;
    if (pool || key.rfind("aes/", 0) == 0) {
        // A keyframe every 50 frames at 25 frames a second falls every 2 seconds, so each segment
        // can start on one; a 60-second clip gives 30 segments.
        arguments.insert(arguments.end(), {"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                                           "-hls_segment_filename", (target / "seg_%03d.ts").string()});
        // The key file holds raw bytes, as HLS requires, while keyinfo lists the key's address for
        // the playlist, the path ffmpeg reads it from and the IV in hex.
        if (!pool) {
            // The playlist names the key relatively, so it is fetched through the same session path.
            if (!writeFileAtomic(target / "enc.key", hexToBytes(randomHex(16)))
                || !writeFileAtomic(target / "keyinfo",
                                    "enc.key\n" + (target / "enc.key").string() + "\n" + randomHex(16) + "\n"))
                return false;
            arguments.insert(arguments.end(), {"-hls_key_info_file", (target / "keyinfo").string()});
        }
        expected = target / "index.m3u8";
    } else {
        // Moves the index to the front of the file, so playback can begin before all of it has
        // been fetched.
        arguments.insert(arguments.end(), {"-movflags", "+faststart"});
        if (key.rfind("cenc/", 0) == 0) {
            const std::string contentKey = randomHex(16);
            const std::string keyId = randomHex(16);
            // The content key must stay on the first line, which is the part run reads back.
            if (!writeFileAtomic(target / "key.txt", contentKey + "\n" + keyId + "\n"))
                return false;
            arguments.insert(arguments.end(), {"-encryption_scheme", "cenc-aes-ctr", "-encryption_key", contentKey,
                                               "-encryption_kid", keyId});
        }
        expected = target / "video.mp4";
    }
    // The output path goes last because ffmpeg applies options to the file named after them.
    arguments.push_back(expected.string());
    if (runProgram(ffmpeg, arguments, log) != 0 || !nonEmptyFile(expected))
        return false;
    std::error_code error;
    // It names a path in the temporary folder that is gone after the rename; for clips without one
    // this does nothing.
    fs::remove(target / "keyinfo", error);
    return true;
}

} // namespace demo
