#pragma once

#include "demo_catalog.h"
#include "demo_controls.h"
#include "demo_download_engine.h"
#include "demo_downloads.h"
#include "demo_lan.h"
#include "demo_leases.h"
#include "demo_media.h"
#include "demo_server.h"
#include "demo_settings.h"
#include "demo_waits.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace demo {

// What one request produced: the reply text, or a null reply when a test asked for one.
struct Reply {
    bool null = false;
    std::string text;
};

// The demo core: one part for each feature's state (the library, the media, the stream server, the download
// folder and its engine, the work leases, the settings), the test controls, and the set-up the first initialize
// does (demo_core.cpp).
// What each call does is in demo_actions.cpp, what the controls change and answer in demo_controls.cpp.
class DemoCore
{
public:
    static DemoCore &instance();

    // Handles one request of the core and answers its envelope.
    Reply handle(const char *request);
    // Applies a control object and answers the controls now in force.
    Reply control(const char *request);

private:
    struct Context;
    using Handler = Json (DemoCore::*)(const Json &, Context &);

    DemoCore();
    static const std::map<std::string, Handler> &handlers();
    static bool isKeyed(const std::string &action);

    // Sets everything up in "savrin-demo" of `directory` and starts the server and the media; once it succeeded,
    // later calls change nothing.
    void start(const std::string &directory);
    // The core's own folder, once the first initialize made it.
    [[nodiscard]] fs::path folder();
    void requireInitialized();
    [[nodiscard]] std::shared_ptr<const Catalogue> catalogue();
    void checkSource(const Json &request);
    const DemoDrama &dramaOf(const Json &request, const std::shared_ptr<const Catalogue> &catalogue);
    void waitFor(std::int64_t ms, Context &context, const std::function<bool()> &ready, const char *pendingMessage);

    Json plan(const DemoDrama &drama, int episode, int quality, int route, Context &context, bool download = false);
    // A session for the download engine, as a resolve would open one.
    DownloadSource openDownload(const std::string &sourceId, int episode, std::int64_t quality, int route,
                                const std::atomic<bool> &stop);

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
    Json downloads(const Json &, Context &);
    Json controlDownloads(const Json &, Context &);
    Json controlDownloadBatch(const Json &, Context &);
    Json storage(const Json &, Context &);
    Json downloadDirectory(const Json &, Context &);
    Json moveDownloads(const Json &, Context &);
    Json resourceSettings(const Json &, Context &);
    Json saveResourceSettings(const Json &, Context &);

    Waits m_waits;
    ReadRegistry m_reads{m_waits};
    DemoMedia m_media{m_waits};
    DemoServer m_server;
    // Resolves and fallbacks in flight, keyed by their playback sequence, for "cancelPlayback".
    ReadRegistry m_playback{m_waits};
    DemoControls m_controls;
    DemoLibrary m_library{m_server};
    DemoDownloads m_downloads;
    DemoLeases m_leases;
    DemoSettings m_settings;
    DemoDownloadEngine m_engine{m_waits, m_controls, m_settings, m_downloads};
    DemoLan m_lan{[this] { return m_controls.current().lan; }};

    std::mutex m_initMutex; // only one initialisation at a time, and the folder it made; it never waits
    std::atomic<bool> m_initialized{false};
    fs::path m_folder;
};

} // namespace demo
