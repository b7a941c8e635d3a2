/*
 * Runs a queue of episode downloads and keeps it in a JSON table on disk. enqueue and the control
 * calls change job states under m_mutex, then scheduleLocked hands queued jobs to detached worker
 * threads through m_ready. A worker fetches without the lock and reports back by job id, and its
 * result counts only while the job still carries the same Transfer and nobody has stopped it. One
 * housekeeping thread deletes removed jobs and writes the table after changes that were not saved
 * at once. start has to run first, since until then nothing is scheduled and enqueue refuses.
 */
#include "demo_download_engine.h"

#include "demo_media.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace demo {

namespace {

constexpr const char *kTable = "downloads.json";
constexpr const char *kVideos = "videos";
constexpr std::size_t kMaxBatch = 500;
// Progress alone is written at most this often, as losing a second of it costs little; changes of
// state use the shorter gap below.
constexpr std::int64_t kProgressWriteMs = 1000;
// Transfers that end within moments of each other share one write of the table.
constexpr std::int64_t kStateWriteGapMs = 50;
// Bounds for one piece of a rate-limited transfer: the lower keeps a slow rate from splitting into
// tiny reads, the upper is also the piece size when there is no limit.
constexpr std::int64_t kMinPiece = 16 * 1024;
constexpr std::int64_t kMaxPiece = 1024 * 1024;
// The longest a throttled transfer sleeps before it reads the rate again.
constexpr auto kThrottleSlice = std::chrono::milliseconds(200);
// Enough for the most transfers the settings allow and one that is winding down.
constexpr int kMaxWorkers = 8;
// Bounds how long process exit can be held up by transfers that are still ending.
constexpr auto kExitWait = std::chrono::seconds(3);

// load drops a table entry whose state is not one of these, so a new state has to be added here or
// its jobs vanish at the next start.
const std::set<std::string> kStates = {"queued", "downloading", "paused", "failed", "completed", "removing"};

// The steady clock does not jump when the system time is set, so the throttle's sums stay right.
std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A relative path of safe names, as the job table keeps them.
bool safeRelative(const std::string &path)
{
    // Splits at each slash and puts every segment through plainName: "videos/a1/E001.mp4" is
    // checked as "videos", "a1" and "E001.mp4", and one refused segment refuses the whole path.
    if (path.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (!plainName(std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Tells a playlist job, which owns a whole folder, from a single-file job by the end of its path;
// the length test comes first so that the subtraction cannot wrap around.
bool isPlaylist(const std::string &path)
{
    const std::string name = "index.m3u8";
    return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

bool validJobId(const std::string &id)
{
    // The letter j and 16 lowercase hex digits, 17 characters in all; uppercase digits are
    // refused.
    return id.size() == 17 && id[0] == 'j'
        && std::all_of(id.begin() + 1, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Pads to three digits so that names sort in episode order: 7 gives "E007", and 1234 stays
// "E1234".
std::string episodeName(std::int64_t index)
{
    std::string digits = std::to_string(index);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return "E" + digits;
}

} // namespace

void DemoDownloadEngine::start(const fs::path &folder, Opener open, Releaser release)
{
    // The lock is held to the end, so the housekeeping thread waits until the table is loaded and
    // the first jobs are scheduled.
    std::unique_lock lock(m_mutex);
    // A second call changes nothing; the first folder and callbacks stay in force.
    if (m_started)
        return;
    m_folder = folder;
    m_open = std::move(open);
    m_release = std::move(release);
    load();
    m_started = true;
    // Detached and holding this, as the workers are, so the engine has to outlive its threads.
    std::thread([this] { housekeep(); }).detach();
    scheduleLocked();
}

void DemoDownloadEngine::load()
{
    std::error_code error;
    // Copies a run cut short while writing the table.
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(std::string(kTable) + ".writing-", 0) == 0)
            fs::remove(it->path(), error);
    const auto text = readFile(m_folder / kTable);
    if (!text)
        return;
    // With exceptions off, broken text gives a discarded value, which is not an object and so
    // takes the branch below.
    const Json table = Json::parse(*text, nullptr, false);
    if (!table.is_object() || !table.contains("jobs") || !table["jobs"].is_array()) {
        // Moved aside rather than left in place, because the next save would write over it.
        fs::rename(m_folder / kTable, m_folder / (std::string(kTable) + ".unreadable"), error);
        return;
    }
    bool changed = false;
    for (const Json &entry : table["jobs"]) {
        // A field of the wrong type may throw; that costs only its own entry, and the rest of the
        // table still loads.
        try {
            auto job = std::make_unique<Job>();
            job->id = textArg(entry, "id");
            job->created = intArg(entry, "created");
            job->revision = intArg(entry, "revision");
            job->archived = boolArg(entry, "archived");
            job->drama = objectArg(entry, "drama");
            job->chapter = objectArg(entry, "chapter");
            job->dramaId = textArg(job->drama, "id");
            job->sourceId = textArg(job->drama, "sourceId");
            job->index = intArg(entry, "index");
            job->quality = intArg(entry, "quality");
            job->state = textArg(entry, "state");
            job->bytes = intArg(entry, "bytes");
            job->progress = entry.value("progress", 0.0);
            job->actualQuality = intArg(entry, "actualQuality");
            job->error = textArg(entry, "error");
            job->path = textArg(entry, "path");
            job->decryptionKey = textArg(entry, "decryptionKey");
            const std::string episode = job->dramaId + "#" + std::to_string(job->index);
            // An id or an episode that is already taken drops the later entry, so both maps keep
            // pointing at exactly one job each.
            if (!validJobId(job->id) || !safeRelative(job->path) || job->index < 1 || job->dramaId.empty()
                || kStates.count(job->state) == 0 || m_byId.count(job->id) || m_byEpisode.count(episode)) {
                changed = true;
                continue;
            }
            // removeAt is not kept in the table, so a removal that a restart interrupted is
            // finished here at once.
            if (job->state == "removing") {
                removeFilesLocked(*job);
                changed = true;
                continue;
            }
            // No transfer outlives the process, so the job has to be queued to be picked up again.
            if (job->state == "downloading") {
                job->state = "queued";
                changed = true;
            }
            // Carried on from the loaded jobs so that ones added later still get a larger creation
            // time.
            m_lastCreated = std::max(m_lastCreated, job->created);
            // The maps hold plain pointers; moving the unique_ptr into m_jobs moves ownership and
            // not the Job, so they stay valid until eraseLocked.
            m_byId[job->id] = job.get();
            m_byEpisode[episode] = job.get();
            m_jobs.push_back(std::move(job));
        } catch (const std::exception &) {
            changed = true;
        }
    }
    if (changed)
        markChanged(false);
}

std::int64_t DemoDownloadEngine::enqueue(const DemoDrama &drama, const Json &record, std::int64_t quality, bool force,
                                         const Json &entries)
{
    // Everything that can refuse the request does so before any job changes.
    std::vector<std::pair<std::int64_t, Json>> wanted;
    std::set<std::int64_t> seen;
    for (const Json &entry : entries) {
        if (!entry.is_object())
            fail("下载分集无效", "bad_request");
        const std::int64_t index = intArg(entry, "index");
        if (index < 1 || index > drama.available)
            fail("该集暂不可下载", "episode_unavailable");
        const auto chapter = entry.find("chapter");
        if (chapter != entry.end() && !chapter->is_object() && !chapter->is_null())
            fail("下载分集无效", "bad_request");
        // The first mention of an episode wins and repeats are skipped without an error; an absent
        // or null chapter becomes an empty object.
        if (seen.insert(index).second)
            wanted.emplace_back(index, chapter != entry.end() && chapter->is_object() ? *chapter : Json::object());
    }
    const bool bySource = m_settings.current().value("downloadBySource", false);
    if (!plainName(drama.sourceId) || !plainName(kSource))
        fail("下载目录名称无效", "bad_request");
    const std::string folder = bySource ? std::string(kVideos) + "/" + kSource + "/" + drama.sourceId
                                        : std::string(kVideos) + "/" + drama.sourceId;
    const bool singleFile = DemoMedia::isFile(drama.media);
    // The record as the request gave it, with the ids it was found by.
    Json kept = record;
    // Set after the copy, so these three override whatever the request's record carried under the
    // same names.
    kept["id"] = drama.id();
    kept["source"] = kSource;
    kept["sourceId"] = drama.sourceId;

    std::unique_lock lock(m_mutex);
    if (!m_started)
        fail("本地核心尚未初始化", "not_initialized");
    std::int64_t added = 0;
    for (const auto &[index, chapter] : wanted) {
        const std::string episode = drama.id() + "#" + std::to_string(index);
        const auto found = m_byEpisode.find(episode);
        if (found != m_byEpisode.end()) {
            Job &job = *found->second;
            // Even with force, a queued, running, paused or removing job is left alone, and so is
            // a completed one whose file is still there. Such entries are not counted in the
            // result.
            const bool again = job.state == "failed" || (job.state == "completed" && !wholeLocked(job));
            if (force && again) {
                requeueLocked(job, kept, chapter, quality);
                ++added;
            }
            continue;
        }
        auto job = std::make_unique<Job>();
        do
            job->id = "j" + randomHex(8);
        while (m_byId.count(job->id));
        // Makes creation times strictly increasing even within one millisecond or after the clock
        // is set back: three jobs added at 1000 get 1000, 1001 and 1002.
        m_lastCreated = std::max(nowMs(), m_lastCreated + 1);
        job->created = m_lastCreated;
        job->drama = kept;
        job->chapter = chapter;
        job->dramaId = drama.id();
        job->sourceId = drama.sourceId;
        job->index = index;
        job->quality = quality;
        job->path = folder + "/" + episodeName(index) + (singleFile ? ".mp4" : "/index.m3u8");
        m_byId[job->id] = job.get();
        m_byEpisode[episode] = job.get();
        m_jobs.push_back(std::move(job));
        ++added;
    }
    if (added > 0) {
        m_stateChanged = true;
        // Scheduling comes before the save, so the table already shows which jobs started.
        scheduleLocked();
        saveNow(lock);
    }
    return added;
}

// Reuses a job for a fresh download, keeping its id, creation time and path. It is called for
// failed or completed jobs, whose transfer run has already cleared.
void DemoDownloadEngine::requeueLocked(Job &job, const Json &record, const Json &chapter, std::int64_t quality)
{
    // A new revision starts from nothing: what a failed or lost file left goes first.
    removeFilesLocked(job);
    // Changes versionKey, so a batch call that still holds the key of the earlier download is
    // refused for this job.
    ++job.revision;
    job.archived = false;
    job.drama = record;
    job.chapter = chapter;
    job.quality = quality;
    job.state = "queued";
    job.bytes = 0;
    job.progress = 0;
    job.actualQuality = 0;
    job.error.clear();
    job.decryptionKey.clear();
}

Json DemoDownloadEngine::jobs(const Catalogue &catalogue) const
{
    const int synthetic = m_controls.current().syntheticJobs;
    Json list = Json::array();
    {
        const std::lock_guard lock(m_mutex);
        for (const auto &job : m_jobs)
            list.push_back(publicJson(*job));
    }
    // Made-up jobs over the catalogue, the same on every call, for measuring what reads a long list.
    static const std::array<const char *, 6> kMadeUp = {"completed", "completed", "queued", "downloading", "paused", "failed"};
    const auto &dramas = catalogue.dramas();
    // Made-up jobs exist only in the returned list, never in m_jobs or the maps, so the control
    // calls do not find them.
    for (int i = 0; i < synthetic && !dramas.empty(); ++i) {
        const DemoDrama &drama = dramas[static_cast<std::size_t>(i) % dramas.size()];
        const std::uint64_t roll = mix(static_cast<std::uint64_t>(i) ^ 0x73796e7468ULL);
        Job job;
        // The letter, 16 hex digits and the terminator.
        char id[18];
        std::snprintf(id, sizeof id, "j%016llx", static_cast<unsigned long long>(roll));
        job.id = id;
        job.created = 1'600'000'000'000LL + i;
        job.drama = drama.full;
        // Goes through all dramas before moving to the next episode: with 40 dramas, i = 85 takes
        // drama 5 and episode 1 + 85 / 40 = 3.
        job.index = 1 + i / static_cast<int>(dramas.size());
        // The episode number can run past what the drama has, so the chapter is taken from the
        // last available one, and from 1 at the least.
        job.chapter = catalogue.chapter(drama, static_cast<int>(std::min<std::int64_t>(job.index, std::max(1, drama.available))));
        job.state = kMadeUp[roll % kMadeUp.size()];
        job.archived = job.state == "completed" && roll % 5 == 0;
        job.bytes = job.state == "completed" ? 200'000 + static_cast<std::int64_t>(roll % 800'000) : 0;
        job.progress = job.state == "completed" ? 1.0 : 0.0;
        job.actualQuality = job.state == "completed" ? 720 : 0;
        job.path = std::string(kVideos) + "/" + drama.sourceId + "/" + episodeName(job.index) + "/index.m3u8";
        list.push_back(publicJson(job));
    }
    return {{"jobs", std::move(list)}};
}

void DemoDownloadEngine::control(const std::string &command, const std::string &jobId)
{
    std::unique_lock lock(m_mutex);
    if (command == "pauseAll" || command == "resumeAll") {
        if (!jobId.empty())
            fail("全部暂停与全部继续不针对单个任务", "bad_request");
        bool changed = false;
        // Completed and removing jobs are passed over, and when no job changes nothing is
        // scheduled or written.
        for (const auto &job : m_jobs) {
            if (command == "pauseAll" && (job->state == "queued" || job->state == "downloading")) {
                job->state = "paused";
                stopLocked(*job);
                changed = true;
            } else if (command == "resumeAll" && (job->state == "paused" || job->state == "failed")) {
                job->state = "queued";
                job->error.clear();
                changed = true;
            }
        }
        if (changed) {
            m_stateChanged = true;
            scheduleLocked();
            saveNow(lock);
        }
        return;
    }
    if (command != "pause" && command != "resume")
        fail("不支持的下载操作：" + command, "bad_request");
    Job *job = findLocked(jobId);
    if (job == nullptr)
        fail("下载任务不存在或已删除", "not_found");
    if (job->state == "removing")
        fail("任务正在删除", "bad_state");
    if (command == "pause") {
        if (job->state != "queued" && job->state != "downloading")
            fail("只有等待中或下载中的任务可以暂停", "bad_state");
        // The state is set by the caller because run leaves it alone once the transfer is stopped.
        job->state = "paused";
        stopLocked(*job);
    } else {
        if (job->state != "paused" && job->state != "failed")
            fail("只有已暂停或失败的任务可以继续", "bad_state");
        // The stopped transfer may still be winding down; scheduleLocked skips the job until run
        // has cleared it and then starts it anew.
        job->state = "queued";
        job->error.clear();
    }
    m_stateChanged = true;
    scheduleLocked();
    saveNow(lock);
}

// Checks the request as a whole first, then treats each job by itself: one that cannot take the
// command is listed in failures with its reason, and the others still go ahead.
Json DemoDownloadEngine::controlBatch(const std::string &command, const Json &jobIds, const Json &expectedVersions)
{
    static const std::set<std::string> kCommands = {"pause", "resume", "archive", "restore", "remove"};
    if (kCommands.count(command) == 0)
        fail("不支持的批量操作：" + command, "bad_request");
    // The limit counts the ids as sent, before repeats are dropped.
    if (!jobIds.is_array() || jobIds.empty() || jobIds.size() > kMaxBatch)
        fail("每批请选择 1 至 500 个任务", "bad_request");
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const Json &id : jobIds) {
        if (!id.is_string())
            fail("请求参数无效：jobIds", "bad_request");
        if (seen.insert(id.get<std::string>()).second)
            ids.push_back(id.get<std::string>());
    }
    if (!expectedVersions.is_null() && !expectedVersions.is_object())
        fail("请求参数无效：expectedVersions", "bad_request");
    const std::int64_t removingMs = m_controls.current().removingMs;

    std::unique_lock lock(m_mutex);
    Json completed = Json::array();
    Json failures = Json::object();
    for (const std::string &id : ids) {
        Job *job = findLocked(id);
        if (job == nullptr) {
            failures[id] = "任务不存在或已删除";
            continue;
        }
        if (expectedVersions.is_object()) {
            const auto expected = expectedVersions.find(id);
            // Only ids named in expectedVersions are compared; a job left out of it is changed
            // whatever its version.
            if (expected != expectedVersions.end() && (!expected->is_string() || *expected != versionKey(*job))) {
                failures[id] = "任务文件已变化，请刷新后重试";
                continue;
            }
        }
        if (job->state == "removing") {
            failures[id] = "任务正在删除";
            continue;
        }
        const bool done = job->state == "completed";
        if (command == "pause") {
            if (job->state != "queued" && job->state != "downloading") {
                failures[id] = "只有等待中或下载中的任务可以暂停";
                continue;
            }
            job->state = "paused";
            stopLocked(*job);
        } else if (command == "resume") {
            if (job->state != "paused" && job->state != "failed") {
                failures[id] = "只有已暂停或失败的任务可以继续";
                continue;
            }
            job->state = "queued";
            job->error.clear();
        } else if (command == "archive") {
            if (!done || job->archived) {
                failures[id] = done ? "该任务的视频已保留" : "只有已下载的任务可以保留视频";
                continue;
            }
            // Archiving and restoring only flip this flag; the state and the files stay as they
            // are.
            job->archived = true;
        } else if (command == "restore") {
            if (!done || !job->archived) {
                failures[id] = "只有已保留视频的任务可以恢复";
                continue;
            }
            job->archived = false;
        } else {
            // Removal is allowed from any other state. The job stays listed as removing until
            // housekeep deletes it, at removeAt or later, once its transfer has ended.
            job->state = "removing";
            job->removeAt = nowMs() + removingMs;
            stopLocked(*job);
        }
        completed.push_back(id);
    }
    if (!completed.empty()) {
        m_stateChanged = true;
        scheduleLocked();
        // housekeep may be asleep until a time worked out before these jobs had a removeAt, so it
        // has to look again.
        m_chores.notify_all();
        saveNow(lock);
    }
    return {{"completed", std::move(completed)}, {"failures", std::move(failures)}};
}

// Gives a playback plan for a finished download. An episode with no completed job yields nothing;
// a completed one whose file is gone either fails or yields nothing, as missingFails says.
std::optional<Json> DemoDownloadEngine::localPlan(const std::string &dramaId, std::int64_t index, bool missingFails) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_byEpisode.find(dramaId + "#" + std::to_string(index));
    if (found == m_byEpisode.end() || found->second->state != "completed")
        return std::nullopt;
    const Job &job = *found->second;
    if (!wholeLocked(job)) {
        if (missingFails)
            fail("本集的下载文件已丢失，请重新下载", "local_media");
        return std::nullopt;
    }
    Json plan = Json::object();
    plan["url"] = (m_root.directory() / job.path).string();
    plan["headers"] = Json::object();
    // An HLS copy names its own key; only a single encrypted file needs one given.
    if (!job.decryptionKey.empty() && !isPlaylist(job.path))
        plan["decryptionKey"] = job.decryptionKey;
    plan["quality"] = job.actualQuality;
    plan["qualities"] = Json::array({job.actualQuality});
    plan["session"] = "";
    plan["danmakuId"] = "";
    plan["prefetchedBytes"] = 0;
    plan["expiresAt"] = 0;
    plan["routeIndex"] = 0;
    plan["routeCount"] = 1;
    plan["local"] = true;
    return plan;
}

// Stops every transfer, waits for them to end, runs work and then lets downloads go on. It must
// not be called from within a transfer, as it would wait for that transfer to finish.
Json DemoDownloadEngine::whileSuspended(const std::function<Json()> &work)
{
    {
        std::unique_lock lock(m_mutex);
        // A counter and not a flag, so overlapping suspensions resume only when the last one ends.
        ++m_suspended;
        // The jobs keep the state "downloading", which is how scheduleLocked knows to take them
        // first afterwards.
        for (const auto &job : m_jobs)
            stopLocked(*job);
        // The wait gives up m_mutex, which run needs in order to clear the transfers.
        m_changed.wait(lock, [this] {
            return std::none_of(m_jobs.begin(), m_jobs.end(), [](const auto &job) { return job->transfer != nullptr; });
        });
    }
    // A destructor does the resuming so that it also happens when work throws. work itself runs
    // without m_mutex and may call methods that lock it.
    struct Resume {
        DemoDownloadEngine &engine;
        ~Resume()
        {
            const std::lock_guard lock(engine.m_mutex);
            --engine.m_suspended;
            engine.scheduleLocked();
            engine.m_chores.notify_all();
        }
    } resume{*this};
    return work();
}

// Lets a raised limit or a lifted hold take effect without waiting for a transfer to end; a
// lowered limit stops nothing that is running.
void DemoDownloadEngine::wake()
{
    const std::lock_guard lock(m_mutex);
    m_changed.notify_all();
    scheduleLocked();
}

// Leaves out the decryption key, which only tableJson adds, so the key reaches the table but not
// the list that jobs returns.
Json DemoDownloadEngine::publicJson(const Job &job) const
{
    Json json = Json::object();
    json["id"] = job.id;
    json["created"] = job.created;
    json["revision"] = job.revision;
    json["archived"] = job.archived;
    json["drama"] = job.drama;
    json["chapter"] = job.chapter;
    json["index"] = job.index;
    json["state"] = job.state;
    json["bytes"] = job.bytes;
    json["progress"] = job.progress;
    json["actualQuality"] = job.actualQuality;
    json["error"] = job.error;
    json["quality"] = job.quality;
    json["path"] = job.path;
    return json;
}

Json DemoDownloadEngine::tableJson(const Job &job) const
{
    Json json = publicJson(job);
    json["decryptionKey"] = job.decryptionKey;
    return json;
}

// Identifies the downloaded content: created 1000, 5000 bytes, quality 720 gives "1000-5000-720",
// and revision 2 adds "-2". State and the archived flag are not part of it, so pausing or
// archiving leaves the key as it is.
std::string DemoDownloadEngine::versionKey(const Job &job)
{
    std::string key = std::to_string(job.created) + "-" + std::to_string(job.bytes) + "-" + std::to_string(job.actualQuality);
    if (job.revision >= 1)
        key += "-" + std::to_string(job.revision);
    return key;
}

// The pointer holds only while m_mutex is held; after any unlock the job has to be looked up
// again.
DemoDownloadEngine::Job *DemoDownloadEngine::findLocked(const std::string &id) const
{
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : found->second;
}

bool DemoDownloadEngine::wholeLocked(const Job &job) const
{
    return fileSizeOf(m_root.directory() / job.path) > 0;
}

void DemoDownloadEngine::removeFilesLocked(const Job &job) const
{
    if (!safeRelative(job.path))
        return;
    const fs::path root = m_root.directory();
    const fs::path file = root / job.path;
    std::error_code error;
    fs::path folder = fs::path(job.path).parent_path();
    // A playlist at "videos/a1/E001/index.m3u8" takes the whole "E001" folder with it, and the
    // climb below starts at "videos/a1". A single file goes along with its partial copy, and the
    // climb starts at its own folder.
    if (isPlaylist(job.path)) {
        fs::remove_all(root / folder, error);
        folder = folder.parent_path();
    } else {
        fs::remove(file, error);
        fs::remove(file.string() + kPartSuffix, error);
    }
    // The drama's folder (and its source's) go once they are empty; nothing above the job's own path is touched.
    for (; !folder.empty(); folder = folder.parent_path()) {
        // A failed query answers false with these overloads, so an error ends the climb instead of
        // deleting further.
        if (!fs::is_directory(root / folder, error) || !fs::is_empty(root / folder, error))
            break;
        fs::remove(root / folder, error);
    }
}

// Only asks the transfer to end. job.transfer stays set until run clears it, so waiting for the
// actual end means waiting for that pointer to become null.
void DemoDownloadEngine::stopLocked(Job &job)
{
    if (!job.transfer)
        return;
    job.transfer->stop = true;
    m_changed.notify_all();
    m_waits.wake();
}

void DemoDownloadEngine::eraseLocked(const Job &job)
{
    m_byEpisode.erase(job.dramaId + "#" + std::to_string(job.index));
    m_byId.erase(job.id);
    // Last, because this destroys the job that the two lines above still read; the caller's
    // reference is dead afterwards.
    m_jobs.erase(std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto &entry) { return entry.get() == &job; }));
}

// Starts transfers up to the limit. It is called wherever a slot may have come free or a job may
// have become ready, and does nothing when there is nothing to start.
void DemoDownloadEngine::scheduleLocked()
{
    if (!m_started || m_suspended > 0)
        return;
    const Controls controls = m_controls.current();
    if (controls.downloadsHeld)
        return;
    const int limit = static_cast<int>(clampInt(m_settings.current().value("downloadConcurrency", 2), 1, 6));
    // A stopped transfer that has not ended yet still counts, so its slot is free only once run
    // has cleared it.
    int running = static_cast<int>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto &job) { return job->transfer != nullptr; }));
    // Transfers a move or a restart interrupted go on first.
    for (const char *state : {"downloading", "queued"}) {
        for (const auto &job : m_jobs) {
            if (running >= limit)
                return;
            // A job with a transfer is either running or winding down; starting a second one would
            // have two threads writing the same target.
            if (job->state != state || job->transfer)
                continue;
            job->state = "downloading";
            job->error.clear();
            auto transfer = std::make_shared<Transfer>();
            transfer->rate = controls.downloadRate;
            transfer->since = steadyMs();
            job->transfer = transfer;
            ++running;
            markChanged(false);
            m_ready.emplace_back(job->id, transfer);
            // A notified worker counts as idle until it wakes, but its entry is still in m_ready
            // too, so comparing the two stays right: one idle worker and two entries start one
            // more thread.
            if (m_idle < static_cast<int>(m_ready.size()) && m_workers < kMaxWorkers) {
                ++m_workers;
                std::thread([this] { work(); }).detach();
            }
            m_work.notify_one();
        }
    }
}

namespace {
// std::atexit takes a function without arguments, so the handler can reach the engine only through
// a global.
DemoDownloadEngine *g_exiting = nullptr; // the one engine, for its exit handler
}

void DemoDownloadEngine::stopAtExit()
{
    // Exit handlers run in reverse order of registration, so registering at the first answer puts
    // this one ahead of whatever was registered before then. Later answers find it already done.
    std::call_once(m_exitHandler, [this] {
        g_exiting = this;
        std::atexit(&DemoDownloadEngine::stopForExit);
    });
}

void DemoDownloadEngine::stopForExit()
{
    DemoDownloadEngine &engine = *g_exiting;
    std::unique_lock lock(engine.m_mutex);
    // Nothing starts again; what runs stops at its next piece.
    ++engine.m_suspended;
    for (const auto &job : engine.m_jobs)
        engine.stopLocked(*job);
    // The wait releases the lock so that run can clear its transfers; after the time limit the
    // exit goes on regardless.
    engine.m_changed.wait_for(lock, kExitWait, [&engine] {
        return std::none_of(engine.m_jobs.begin(), engine.m_jobs.end(), [](const auto &job) { return job->transfer != nullptr; });
    });
}

void DemoDownloadEngine::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Counted under the lock and only around the wait, so scheduleLocked sees how many threads
        // can take an entry.
        ++m_idle;
        m_work.wait(lock, [this] { return !m_ready.empty(); });
        --m_idle;
        // A copy, as the entry is popped before the transfer runs.
        const auto [id, transfer] = m_ready.front();
        m_ready.pop_front();
        lock.unlock();
        run(id, transfer);
        lock.lock();
    }
}

// Copies what the fetch needs under the lock, fetches without it, then takes the lock again to
// record the result.
void DemoDownloadEngine::run(const std::string &id, const std::shared_ptr<Transfer> &transfer)
{
    Assignment assignment;
    {
        const std::lock_guard lock(m_mutex);
        const Job *job = findLocked(id);
        if (job == nullptr || job->transfer != transfer)
            return;
        assignment.id = id;
        assignment.sourceId = job->sourceId;
        assignment.index = job->index;
        assignment.quality = job->quality;
        assignment.target = m_root.directory() / job->path;
    }
    const Outcome outcome = fetch(assignment, *transfer);

    const std::lock_guard lock(m_mutex);
    // Looked up again, because m_jobs may have changed while the lock was free.
    Job *job = findLocked(id);
    if (job != nullptr && job->transfer == transfer) {
        job->transfer.reset();
        // A stopped transfer leaves the state to whoever stopped it.
        if (!transfer->stop) {
            if (outcome.done) {
                job->state = "completed";
                job->bytes = outcome.bytes;
                job->progress = 1;
                job->actualQuality = outcome.quality;
                job->decryptionKey = outcome.decryptionKey;
                job->error.clear();
            } else {
                job->state = "failed";
                job->error = outcome.error.empty() ? "下载失败，请重试" : outcome.error;
            }
            markChanged(false);
        }
    }
    // Suspension and exit wait on m_changed for the transfer to be gone; housekeep waits on
    // m_chores to delete a removed job that was still transferring.
    m_changed.notify_all();
    m_chores.notify_all();
    scheduleLocked();
}

DemoDownloadEngine::Outcome DemoDownloadEngine::fetch(const Assignment &assignment, Transfer &transfer)
{
    // Tries the routes in turn, from 0. With three routes, a 503 on route 0 or 1 moves on, while
    // one on route 2 is returned as the failure.
    for (int route = 0;; ++route) {
        DownloadSource source;
        try {
            source = m_open(assignment.sourceId, static_cast<int>(assignment.index), assignment.quality, route, transfer.stop);
        } catch (const Failure &failure) {
            Outcome refused;
            refused.error = failure.error();
            return refused;
        } catch (const std::exception &) {
            Outcome refused;
            refused.error = "下载失败，请重试";
            return refused;
        }
        DownloadHooks hooks;
        hooks.progress = [&](std::int64_t bytes, double progress) { report(assignment.id, transfer, bytes, progress); };
        hooks.throttle = [&](std::int64_t bytes) { return throttle(transfer, bytes); };
        // About a quarter of a second of the rate in force.
        hooks.piece = [&transfer] {
            // A rate of 200000 gives pieces of 50000 bytes; 40000 would give 10000 and is raised
            // to 16384. No limit gives the largest piece.
            return transfer.rate <= 0 ? kMaxPiece : std::clamp(transfer.rate / 4, kMinPiece, kMaxPiece);
        };
        hooks.answered = [this] { stopAtExit(); };
        const DownloadOutcome result = fetchEpisode(source, assignment.target, transfer.stop, hooks);
        Outcome outcome;
        outcome.done = result.done;
        outcome.error = result.error;
        outcome.bytes = result.bytes;
        const int status = result.status;
        // Released before the next route is tried, so the loop does not hold two sessions at once.
        m_release(source.session);
        // A broken route is left for the next one, as a player would.
        if (!outcome.done && status == 503 && route + 1 < source.routeCount && !transfer.stop)
            continue;
        outcome.quality = source.quality;
        outcome.decryptionKey = source.decryptionKey;
        return outcome;
    }
}

void DemoDownloadEngine::report(const std::string &id, const Transfer &transfer, std::int64_t bytes, double progress)
{
    const std::lock_guard lock(m_mutex);
    Job *job = findLocked(id);
    // A stopped transfer no longer speaks for its job.
    if (job == nullptr || job->transfer.get() != &transfer || transfer.stop)
        return;
    job->bytes = bytes;
    job->progress = std::clamp(progress, 0.0, 1.0);
    // Marked as progress only, so a stream of reports does not rewrite the table at the pace of
    // state changes.
    markChanged(true);
}

// Holds a transfer to the current rate by sleeping after a piece until its bytes are due. Returns
// false once the transfer is stopped; a rate of 0 or less never waits.
bool DemoDownloadEngine::throttle(Transfer &transfer, std::int64_t bytes)
{
    std::int64_t rate = m_controls.current().downloadRate;
    // Bytes sent at the old rate must not count against the new one, so the sum starts over.
    if (rate != transfer.rate) {
        transfer.rate = rate;
        transfer.since = steadyMs();
        transfer.sent = 0;
    }
    transfer.sent += bytes;
    while (rate > 0 && !transfer.stop) {
        // The time at which this many bytes are allowed: at 100000 a second, 50000 bytes are due
        // 500 ms after since, waited out in slices of at most 200, 200 and 100 ms.
        const std::int64_t due = transfer.since + transfer.sent * 1000 / rate;
        const std::int64_t now = steadyMs();
        if (now >= due)
            break;
        {
            std::unique_lock lock(m_mutex);
            // stopLocked notifies m_changed, so a stop ends the sleep early.
            m_changed.wait_for(lock, std::min(std::chrono::milliseconds(due - now), kThrottleSlice),
                               [&] { return transfer.stop.load(); });
        }
        // A new rate counts from now.
        if (const std::int64_t changed = m_controls.current().downloadRate; changed != rate) {
            rate = changed;
            transfer.rate = rate;
            transfer.since = steadyMs();
            transfer.sent = 0;
        }
    }
    return !transfer.stop;
}

void DemoDownloadEngine::housekeep()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const std::int64_t now = nowMs();
        std::int64_t next = now + kProgressWriteMs;
        // Removed jobs go with their files once their time is up and their transfer has ended.
        if (m_suspended == 0) {
            // Collected first, because eraseLocked removes elements from the vector being walked.
            std::vector<const Job *> due;
            for (const auto &job : m_jobs) {
                if (job->state != "removing" || job->transfer)
                    continue;
                if (job->removeAt <= now)
                    due.push_back(job.get());
                else
                    next = std::min(next, job->removeAt);
            }
            for (const Job *job : due) {
                removeFilesLocked(*job);
                eraseLocked(*job);
                m_stateChanged = true;
            }
        }
        const std::int64_t stateDue = m_lastWrite + kStateWriteGapMs;
        const std::int64_t progressDue = m_lastWrite + kProgressWriteMs;
        // After a write at 10000, a state change is written from 10050 on and progress alone from
        // 11000 on, so bursts share one write.
        if ((m_stateChanged && now >= stateDue) || (m_progressChanged && now >= progressDue)) {
            saveNow(lock);
            // saveNow let go of the lock, so the times and jobs seen above may be out of date.
            continue;
        }
        if (m_stateChanged)
            next = std::min(next, stateDue);
        else if (m_progressChanged)
            next = std::min(next, progressDue);
        // At least 1 ms, so a time already reached does not turn into a zero wait.
        m_chores.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(1, next - now)));
    }
}

// Takes the lock held and returns it held, but frees it during the disk write. Callers must not
// rely on job pointers or states they read before the call.
void DemoDownloadEngine::saveNow(std::unique_lock<std::mutex> &lock)
{
    Json table = Json::object();
    table["schema"] = 1;
    Json list = Json::array();
    for (const auto &job : m_jobs)
        list.push_back(tableJson(*job));
    table["jobs"] = std::move(list);
    // Invalid UTF-8 in a title or error text is replaced; the default handler would throw and the
    // table would not be written.
    const std::string text = table.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Numbered under the same lock as the snapshot, so a higher number always means a newer table.
    const std::uint64_t sequence = ++m_sequence;
    // Cleared before unlocking, so a change made during the write sets the flag again and is saved
    // later.
    m_stateChanged = false;
    m_progressChanged = false;
    m_lastWrite = nowMs();
    lock.unlock();
    write(text, sequence);
    lock.lock();
}

void DemoDownloadEngine::markChanged(bool progressOnly)
{
    (progressOnly ? m_progressChanged : m_stateChanged) = true;
    m_chores.notify_all();
}

// Takes m_writeMutex first and m_mutex only inside it. Calling this with m_mutex held would
// reverse that order and could deadlock, which is why saveNow unlocks first.
void DemoDownloadEngine::write(const std::string &text, std::uint64_t sequence)
{
    const std::lock_guard lock(m_writeMutex);
    // Two savers can arrive out of order: if table 5 is already on disk, table 4 is dropped
    // instead of replacing it.
    if (sequence <= m_written)
        return;
    if (writeFileAtomic(m_folder / kTable, text)) {
        m_written = sequence;
        return;
    }
    // Written again at the next change.
    const std::lock_guard state(m_mutex);
    // Has housekeep save again; m_written has not moved, and the new snapshot gets a higher number
    // anyway.
    m_stateChanged = true;
}

} // namespace demo
