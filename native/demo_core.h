#pragma once

#include "demo_catalog.h"
#include "demo_media.h"
#include "demo_server.h"
#include "demo_waits.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace demo {

// Settings that only tests change; the application never sends them.
struct Controls {
    std::map<std::string, std::int64_t> delays;        // action -> ms before it is handled
    std::set<std::string> holds;                       // actions whose requests wait until the hold is lifted
    std::map<std::string, Failure> failures;           // action -> the failure it answers with
    std::map<std::string, std::string> faults;         // action -> "null", "invalidUtf8", "okText", "notJson"
    std::map<std::string, std::string> warnings;       // action -> text put in a successful reply's "warning"
    Json allSources = false;                           // null leaves the key out of the reply
    int clipSeconds = 60;
    std::int64_t jobStepMs = 500;
    std::int64_t planLifetimeMs = 2 * 60 * 60 * 1000;
    int catalogueSize = 150;                           // dramas of the base list
    Json statusOverride = Json::object();              // members put over every source status reply
    std::string localPlayback;                         // "clip", "missing" or empty (no local file)
    Json cachedFresh = nullptr;                        // true / false: what "cached" says whatever the time
    int danmakuPerWindow = 18;                         // comments of one window, 1 to 90 (a page's limit)
    std::vector<std::int64_t> danmakuFailures;         // window starts whose requests fail
    struct StreamFaultRule {
        std::string drama;                             // source id
        int route = 0;
        int fromSegment = 0;
        std::string mode;                              // "refuse" (503) or "stall" (never answered)
    };
    std::vector<StreamFaultRule> streamFaults;
    std::map<std::string, int> routeCounts;            // source id -> routes of its plans (default 2)

    [[nodiscard]] Json toJson() const;
};

// What one request produced: the reply text, or a null reply when a test asked for one.
struct Reply {
    bool null = false;
    std::string text;
};

class DemoCore
{
public:
    static DemoCore &instance();

    Reply handle(const char *request);
    // Applies a control object and answers the controls now in force.
    Reply control(const char *request);

private:
    struct Context;
    using Handler = Json (DemoCore::*)(const Json &, Context &);

    struct SourceJob {
        std::string operation;
        std::string sample;
        std::int64_t startedAt = 0;
        std::int64_t finishedAt = 0;
        int total = 0;
        std::int64_t stepMs = 500;
        int added = 0;
        bool cancelled = false;
        std::string stage;
    };

    struct RecommendationCursor {
        int round = 0;
        int position = 0;
    };

    DemoCore();
    static const std::map<std::string, Handler> &handlers();
    static bool isKeyed(const std::string &action);

    [[nodiscard]] Controls controls();
    void applyControls(const Json &request);
    void requireInitialized();
    [[nodiscard]] std::shared_ptr<const Catalogue> catalogue();
    void checkSource(const Json &request);
    const DemoDrama &dramaOf(const Json &request, const std::shared_ptr<const Catalogue> &catalogue);
    void waitFor(std::int64_t ms, Context &context, const std::function<bool()> &ready, const char *pendingMessage);

    // Library state (updates applied, pages, filled records, served pages); settles finished jobs.
    void settleLocked(std::int64_t now);
    void rebuildLocked();
    void saveLibraryLocked();
    void loadLibraryLocked();
    [[nodiscard]] Json statusLocked(std::int64_t now);

    // The download folder: the one kept in "storage.json", else "downloads" with a few made-up episodes.
    void loadDownloadsLocked();

    Json plan(const DemoDrama &drama, int episode, int quality, int route, Context &context);

    Json initialize(const Json &, Context &);
    Json release(const Json &, Context &);
    Json cancelPlayback(const Json &, Context &);
    Json cancelRead(const Json &, Context &);
    Json updateSystemProxy(const Json &, Context &);
    Json workLease(const Json &, Context &);
    Json lan(const Json &, Context &);
    Json rankingBoards(const Json &, Context &);
    Json rankings(const Json &, Context &);
    Json recommendations(const Json &, Context &);
    Json cachedRecommendations(const Json &, Context &);
    Json suggestions(const Json &, Context &);
    Json danmaku(const Json &, Context &);
    Json catalog(const Json &, Context &);
    Json cached(const Json &, Context &);
    Json categories(const Json &, Context &);
    Json sourceStatus(const Json &, Context &);
    Json sourceJob(const Json &, Context &);
    Json cancelSourceJob(const Json &, Context &);
    Json cover(const Json &, Context &);
    Json prepareCover(const Json &, Context &);
    Json detail(const Json &, Context &);
    Json metadata(const Json &, Context &);
    Json resolve(const Json &, Context &);
    Json preload(const Json &, Context &);
    Json prepareHandoff(const Json &, Context &);
    Json localPlayback(const Json &, Context &);
    Json fallback(const Json &, Context &);
    Json enqueueDownloads(const Json &, Context &);
    Json downloadsUnsupported(const Json &, Context &);
    Json storage(const Json &, Context &);
    Json moveDownloads(const Json &, Context &);
    Json resourceSettings(const Json &, Context &);
    Json saveResourceSettings(const Json &, Context &);

    Waits m_waits;
    ReadRegistry m_reads{m_waits};
    DemoMedia m_media{m_waits};
    DemoServer m_server;
    // Resolves and fallbacks in flight, keyed by their playback sequence, for "cancelPlayback".
    ReadRegistry m_playback{m_waits};

    std::mutex m_controlsMutex;
    Controls m_controls;
    // The last danmaku request as received, for tests that check what the application sent.
    Json m_lastDanmaku;

    std::mutex m_initMutex; // only one initialisation at a time; it never waits
    std::atomic<bool> m_initialized{false};

    std::mutex m_mutex; // everything below; never held while a request waits
    fs::path m_folder;
    std::shared_ptr<const Catalogue> m_catalogue;
    Catalogue::Options m_library;
    std::int64_t m_updatedAt = 0;
    std::map<std::string, int> m_servedPages;
    std::map<std::string, std::int64_t> m_servedAt;
    std::optional<SourceJob> m_job;
    Json m_health;
    std::map<std::string, RecommendationCursor> m_recommendations;
    std::map<std::string, std::int64_t> m_leases;
    Json m_resourceSettings;
    fs::path m_downloads;
    // Queued download entries by "<drama id>#<episode index>": the chapter and the quality asked for.
    std::map<std::string, Json> m_queued;
};

} // namespace demo
