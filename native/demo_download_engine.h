#pragma once

#include "demo_catalog.h"
#include "demo_controls.h"
#include "demo_download_transfer.h"
#include "demo_downloads.h"
#include "demo_settings.h"
#include "demo_util.h"
#include "demo_waits.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace demo {

// The downloads: one job per episode, run by up to `downloadConcurrency` transfers on threads of their own that
// fetch from the loopback server, and the job table ("downloads.json" in the core's folder) that keeps them
// across runs. Files lie under the download root in "videos", one folder per drama named by its source id
// (under its source first with `downloadBySource`); each is written as ".part" and renamed once whole, and an
// HLS episode's playlist comes last. The table is written whole at each change, progress at most once a second.
// Safe on any thread; no request waits on a transfer, and transfers run on a pool of their own.
class DemoDownloadEngine
{
public:
    // Opens a stream session for an episode of the drama `sourceId` at the asked quality and route; `stop` ends
    // a wait for its media. Fails as a resolve does.
    using Opener = std::function<DownloadSource(const std::string &sourceId, int episode, std::int64_t quality,
                                                int route, const std::atomic<bool> &stop)>;
    using Releaser = std::function<void(const std::string &session)>;

    DemoDownloadEngine(Waits &waits, DemoControls &controls, DemoSettings &settings, DemoDownloads &root)
        : m_waits(waits), m_controls(controls), m_settings(settings), m_root(root)
    {
    }

    // Reads the job table of `folder`, finishes removals a previous run left, and goes on with the jobs it
    // left unfinished. Only the first call does anything.
    void start(const fs::path &folder, Opener open, Releaser release);

    // Queues a job per entry (its "index" and "chapter") of `drama` without one; with `force` also a failed job
    // and a completed one whose file is gone, as a new revision. `record` is the drama as the request gave it.
    // Answers how many were queued.
    std::int64_t enqueue(const DemoDrama &drama, const Json &record, std::int64_t quality, bool force,
                         const Json &entries);
    // Every job in creation order, then the made-up ones of `syntheticJobs` over `catalogue`.
    [[nodiscard]] Json jobs(const Catalogue &catalogue) const;
    // "pause" or "resume" of one job, "pauseAll" or "resumeAll" of every one.
    void control(const std::string &command, const std::string &jobId);
    // A command on each of 1 to 500 jobs; a job whose version key differs from the one expected for it, or
    // whose state does not allow the command, fails alone and stays as it was.
    Json controlBatch(const std::string &command, const Json &jobIds, const Json &expectedVersions);
    // The local plan of a completed (also archived) job of the episode, if there is one. A job whose file is gone
    // or empty fails with "local_media" when `missingFails`, else counts as none.
    [[nodiscard]] std::optional<Json> localPlan(const std::string &dramaId, std::int64_t index, bool missingFails) const;

    // Runs `work` with every transfer stopped and none starting, then lets them go on (from where they were, at
    // the download root as it is then).
    Json whileSuspended(const std::function<Json()> &work);
    // The controls changed: a hold may be lifted, a rate changed.
    void wake();

private:
    struct Transfer {
        std::atomic<bool> stop{false};
        // Where the throttle stands: the rate it counts at, since when, and how much went.
        std::int64_t rate = -1;
        std::int64_t since = 0;
        std::int64_t sent = 0;
    };

    struct Job {
        std::string id;
        std::int64_t created = 0;
        std::int64_t revision = 0;
        bool archived = false;
        Json drama;
        Json chapter;
        std::string dramaId;
        std::string sourceId;
        std::int64_t index = 0;
        std::int64_t quality = 0; // asked for
        std::string state = "queued";
        std::int64_t bytes = 0;
        double progress = 0;
        std::int64_t actualQuality = 0;
        std::string error;
        std::string path; // relative to the root: the file, or the HLS playlist
        std::string decryptionKey;
        std::int64_t removeAt = 0;
        std::shared_ptr<Transfer> transfer; // set while a thread runs it
    };

    // What a transfer thread takes from its job when it starts.
    struct Assignment {
        std::string id;
        std::string sourceId;
        std::int64_t index = 0;
        std::int64_t quality = 0;
        fs::path target; // absolute
    };

    struct Outcome {
        bool done = false;
        std::string error;
        int quality = 0;
        std::string decryptionKey;
        std::int64_t bytes = 0;
    };

    [[nodiscard]] Json publicJson(const Job &job) const;
    [[nodiscard]] Json tableJson(const Job &job) const;
    [[nodiscard]] static std::string versionKey(const Job &job);
    [[nodiscard]] Job *findLocked(const std::string &id) const;
    // The job's file exists and is not empty.
    [[nodiscard]] bool wholeLocked(const Job &job) const;
    void removeFilesLocked(const Job &job) const;
    void stopLocked(Job &job);
    void requeueLocked(Job &job, const Json &record, const Json &chapter, std::int64_t quality);
    void scheduleLocked();
    void eraseLocked(const Job &job);

    // Once HTTP has been spoken (so that the HTTP library's own statics exist), stops every transfer when the
    // process exits, before those statics are destroyed under a transfer still using them.
    void stopAtExit();
    static void stopForExit();
    // A worker of the pool: runs the transfers handed to it, one after another, for the life of the process.
    void work();
    void run(const std::string &id, const std::shared_ptr<Transfer> &transfer);
    Outcome fetch(const Assignment &assignment, Transfer &transfer);
    void report(const std::string &id, const Transfer &transfer, std::int64_t bytes, double progress);
    // Waits until the transfer may send `bytes` more at the rate in force; false when it was stopped meanwhile.
    bool throttle(Transfer &transfer, std::int64_t bytes);

    void load();
    void housekeep();
    // Writes the table now (from a request) or marks it to be written by the housekeeper.
    void saveNow(std::unique_lock<std::mutex> &lock);
    void markChanged(bool progressOnly);
    void write(const std::string &text, std::uint64_t sequence);

    Waits &m_waits;
    DemoControls &m_controls;
    DemoSettings &m_settings;
    DemoDownloads &m_root;
    Opener m_open;
    Releaser m_release;

    mutable std::mutex m_mutex; // everything below
    std::condition_variable m_changed; // transfers ended or stopped, controls changed
    std::condition_variable m_chores;  // the table changed, a removal is due
    std::condition_variable m_work;    // a transfer waits for a worker
    // Transfers handed to the pool and not yet taken. The workers are made as needed and never end, so that a
    // process that ends while jobs run never starts a thread on its way out.
    std::deque<std::pair<std::string, std::shared_ptr<Transfer>>> m_ready;
    int m_workers = 0;
    int m_idle = 0;
    std::once_flag m_exitHandler;
    bool m_started = false;
    fs::path m_folder;
    std::vector<std::unique_ptr<Job>> m_jobs; // in creation order
    std::unordered_map<std::string, Job *> m_byId;
    std::map<std::string, Job *> m_byEpisode; // "<drama id>#<index>"
    std::int64_t m_lastCreated = 0;
    int m_suspended = 0;
    bool m_stateChanged = false;
    bool m_progressChanged = false;
    std::int64_t m_lastWrite = 0;
    std::uint64_t m_sequence = 0;

    std::mutex m_writeMutex; // one table write at a time, never an older one over a newer
    std::uint64_t m_written = 0;
};

} // namespace demo
