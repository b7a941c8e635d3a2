#pragma once

#include "demo_server.h"
#include "demo_util.h"

#include <cstdint>
#include <map>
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
        std::string mode;                              // "refuse" (503), "stall" (never answered) or
                                                       // "truncate" (the body ends halfway)
    };
    std::vector<StreamFaultRule> streamFaults;
    std::map<std::string, int> routeCounts;            // source id -> routes of its plans (default 2)
    std::int64_t downloadRate = 2 * 1024 * 1024;       // bytes per second of each transfer, 0 unlimited
    bool downloadsHeld = false;                        // no transfer starts while set
    std::map<std::string, std::string> downloadFaults; // "<drama id>#<episode>" -> "fail", "failOnce", "truncate"
    int syntheticJobs = 0;                             // made-up jobs "downloads" lists after the real ones
    std::int64_t removingMs = 1000;                    // how long a removed job shows "removing"
    std::string mediaFolder;                           // shared media folder in place of savrin-demo/media/
    bool noMedia = false;                              // no clip is made; what needs one fails at once
    Json lan = Json::object();                         // how the LAN transport binds ({"loopback", "port"})

    [[nodiscard]] Json toJson() const;
};

// The controls in force, shared by every request: set by SavrinDemoControl and by "control.json" at the first
// initialize, read by each request as it is handled.
class DemoControls
{
public:
    // What the controls do to a request before it is handled.
    struct ForAction {
        std::int64_t delay = 0;
        bool held = false;
        std::optional<Failure> failure;
        std::string fault;
        std::optional<std::string> warning;
    };

    [[nodiscard]] Controls current() const;
    [[nodiscard]] ForAction forAction(const std::string &action) const;
    [[nodiscard]] bool holds(const std::string &action) const;
    // Changes what a control object names (after a "reset" to the defaults, when it asks for one).
    void apply(const Json &request);

    // What the stream of `session` answers for the file `name`, by the stream faults in force and, for a
    // download, the download faults (a "failOnce" is used up by the request it fails).
    [[nodiscard]] StreamFault streamFault(const PlaySession &session, const std::string &name);

    // The last danmaku request as received, for tests that check what the application sent.
    void noteDanmaku(const Json &request);
    [[nodiscard]] Json lastDanmaku() const;

private:
    mutable std::mutex m_mutex;
    Controls m_controls;
    Json m_lastDanmaku;
    std::set<std::string> m_spentFaults; // "failOnce" faults that have failed their request
};

} // namespace demo
