// The test controls: what SavrinDemoControl changes and answers.
#include "demo_controls.h"

#include "demo_core.h"
#include "demo_danmaku.h"


namespace demo {

namespace {

// A text per action: a text sets the action's, anything else removes it.
void applyTexts(const Json &request, const char *key, std::map<std::string, std::string> &texts)
{
    // A missing key, or one that holds no object, leaves the map as it was, so a request can name
    // one group of texts without touching the others.
    const auto it = request.find(key);
    if (it == request.end() || !it->is_object())
        return;
    for (const auto &[action, value] : it->items()) {
        // An empty string still counts as a text and is stored, while null, a number or a boolean
        // takes the entry out.
        if (value.is_string())
            texts[action] = value.get<std::string>();
        else
            texts.erase(action);
    }
}

} // namespace

// Writes the controls out for the reply of DemoCore::control. Each map or list is first set to an
// empty object or array, so one without entries still appears as {} or [] and a test can read the
// key without checking for it.
Json Controls::toJson() const
{
    Json json = Json::object();
    json["delays"] = Json::object();
    for (const auto &[action, ms] : delays)
        json["delays"][action] = ms;
    // Holds are written as an array of action names, although apply takes them as an object of
    // booleans. An array sent back as "holds" is therefore ignored.
    json["holds"] = Json::array();
    for (const std::string &action : holds)
        json["holds"].push_back(action);
    json["failures"] = Json::object();
    for (const auto &[action, failure] : failures)
        json["failures"][action] = {{"error", failure.error()}, {"code", failure.code()}};
    json["faults"] = Json::object();
    for (const auto &[action, fault] : faults)
        json["faults"][action] = fault;
    json["warnings"] = Json::object();
    for (const auto &[action, warning] : warnings)
        json["warnings"][action] = warning;
    json["allSources"] = allSources;
    json["clipSeconds"] = clipSeconds;
    json["jobStepMs"] = jobStepMs;
    json["planLifetimeMs"] = planLifetimeMs;
    json["catalogueSize"] = catalogueSize;
    json["statusOverride"] = statusOverride;
    json["localPlayback"] = localPlayback;
    json["cachedFresh"] = cachedFresh;
    json["danmakuPerWindow"] = danmakuPerWindow;
    json["danmakuFailures"] = danmakuFailures;
    json["streamFaults"] = Json::array();
    for (const StreamFaultRule &rule : streamFaults)
        json["streamFaults"].push_back(
            {{"drama", rule.drama}, {"route", rule.route}, {"fromSegment", rule.fromSegment}, {"mode", rule.mode}});
    json["routeCounts"] = Json::object();
    for (const auto &[drama, count] : routeCounts)
        json["routeCounts"][drama] = count;
    json["downloadRate"] = downloadRate;
    json["downloadsHeld"] = downloadsHeld;
    json["downloadFaults"] = Json::object();
    for (const auto &[episode, mode] : downloadFaults)
        json["downloadFaults"][episode] = mode;
    json["syntheticJobs"] = syntheticJobs;
    json["removingMs"] = removingMs;
    json["mediaFolder"] = mediaFolder;
    json["noMedia"] = noMedia;
    json["lan"] = lan;
    return json;
}

// Returns a full copy made while the mutex is held, so the caller can go on reading it without the
// lock and sees no later change.
Controls DemoControls::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_controls;
}

// Gathers what concerns one action under a single lock, so the delay, hold, failure, fault and
// warning all come from the same state of the controls. An action without entries gets delay 0, no
// hold, an empty fault and no failure or warning.
DemoControls::ForAction DemoControls::forAction(const std::string &action) const
{
    ForAction controls;
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_controls.delays.find(action); it != m_controls.delays.end())
        controls.delay = it->second;
    controls.held = m_controls.holds.count(action) > 0;
    if (const auto it = m_controls.failures.find(action); it != m_controls.failures.end())
        controls.failure = it->second;
    if (const auto it = m_controls.faults.find(action); it != m_controls.faults.end())
        controls.fault = it->second;
    if (const auto it = m_controls.warnings.find(action); it != m_controls.warnings.end())
        controls.warning = it->second;
    return controls;
}

// Looks the hold up at the time of the call, unlike the `held` of forAction, which keeps the value
// it had when that copy was taken.
bool DemoControls::holds(const std::string &action) const
{
    const std::lock_guard lock(m_mutex);
    return m_controls.holds.count(action) > 0;
}

// Merges a request into the controls under one lock, so readers see the state before it or after
// it but no mixture. A key that is absent changes nothing. Delays, holds, failures, texts and
// download faults are merged by entry, while danmaku failures, stream faults, route counts and
// "lan" are replaced as a whole.
void DemoControls::apply(const Json &request)
{
    const std::lock_guard lock(m_mutex);
    Controls &c = m_controls;
    // The reset comes first so that the rest of the same request builds on the defaults: {"reset":
    // true, "clipSeconds": 10} leaves everything at its default except ten-second clips. The last
    // danmaku request is kept.
    if (boolArg(request, "reset")) {
        c = Controls{};
        m_spentFaults.clear();
    }
    if (const auto it = request.find("delays"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
            // Only a positive integer sets a delay. With {"detail": 300} the action waits 300 ms;
            // 0, -5, null or "300" removes its entry again.
            if (value.is_number_integer() && value.get<std::int64_t>() > 0)
                c.delays[action] = value.get<std::int64_t>();
            else
                c.delays.erase(action);
        }
    }
    if (const auto it = request.find("holds"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
            if (value.is_boolean() && value.get<bool>())
                c.holds.insert(action);
            else
                c.holds.erase(action);
        }
    }
    if (const auto it = request.find("failures"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
            // An empty object is enough to make an action fail, with the default message.
            // insert_or_assign replaces an earlier failure without needing a default-constructed
            // Failure, which operator[] would require.
            if (value.is_object())
                c.failures.insert_or_assign(action, Failure(textArg(value, "error", "演示核心模拟的失败"),
                                                            textArg(value, "code")));
            else
                c.failures.erase(action);
        }
    }
    applyTexts(request, "faults", c.faults);
    applyTexts(request, "warnings", c.warnings);
    // Stored as it comes, whatever its type, because null has a meaning of its own here and must
    // not be turned into false.
    if (const auto it = request.find("allSources"); it != request.end())
        c.allSources = *it;
    // Numbers outside the range are moved to its nearest end instead of being refused: 0 becomes 2
    // and 1000 becomes 600. The other clamped settings work the same way.
    if (request.contains("clipSeconds"))
        c.clipSeconds = static_cast<int>(clampInt(intArg(request, "clipSeconds"), 2, 600));
    if (request.contains("jobStepMs"))
        c.jobStepMs = clampInt(intArg(request, "jobStepMs"), 1, 60000);
    // The upper limit is 30 days, 2,592,000,000 ms. That does not fit a 32-bit int, so the product
    // starts from a 64-bit 30.
    if (request.contains("planLifetimeMs"))
        c.planLifetimeMs = clampInt(intArg(request, "planLifetimeMs"), 1, std::int64_t(30) * 24 * 3600 * 1000);
    if (request.contains("danmakuPerWindow"))
        c.danmakuPerWindow = static_cast<int>(clampInt(intArg(request, "danmakuPerWindow"), 1, kMaxDanmakuPerWindow));
    // The new list takes the place of the old one, and entries that are not integers are skipped:
    // [0, "x", 30000] gives 0 and 30000. Null or any other non-array just empties it.
    if (const auto it = request.find("danmakuFailures"); it != request.end()) {
        c.danmakuFailures.clear();
        if (it->is_array())
            for (const Json &start : *it)
                if (start.is_number_integer())
                    c.danmakuFailures.push_back(start.get<std::int64_t>());
    }
    // Replaced as a whole, so sending null or [] lifts all stream faults. The order of the array
    // is kept and matters, because streamFault stops at the first rule that matches.
    if (const auto it = request.find("streamFaults"); it != request.end()) {
        c.streamFaults.clear();
        if (it->is_array()) {
            for (const Json &rule : *it) {
                if (!rule.is_object())
                    continue;
                const std::string mode = textArg(rule, "mode", "refuse");
                // An unknown mode is stored as "refuse", so toJson shows the mode that streamFault
                // will really act on.
                c.streamFaults.push_back({textArg(rule, "drama"), static_cast<int>(intArg(rule, "route")),
                                          static_cast<int>(intArg(rule, "fromSegment")),
                                          mode == "stall" || mode == "truncate" ? mode : "refuse"});
            }
        }
    }
    // Counts are clamped to 1 to 3, so 0 gives one route and 9 gives three. A drama whose value is
    // not an integer gets no entry.
    if (const auto it = request.find("routeCounts"); it != request.end()) {
        c.routeCounts.clear();
        if (it->is_object())
            for (const auto &[drama, value] : it->items())
                if (value.is_number_integer())
                    c.routeCounts[drama] = static_cast<int>(clampInt(value.get<std::int64_t>(), 1, 3));
    }
    // Anything but a string becomes the empty path, which DemoCore::start takes as no shared
    // folder. It makes that choice while setting up the media, so a folder meant for it has to be
    // set before then.
    if (const auto it = request.find("mediaFolder"); it != request.end())
        c.mediaFolder = it->is_string() ? it->get<std::string>() : std::string();
    if (const auto it = request.find("noMedia"); it != request.end())
        c.noMedia = it->is_boolean() && it->get<bool>();
    // Built anew whenever the key is present: a request with only "port" drops an earlier
    // "loopback", and null clears everything. "newKey" is not stored, since DemoCore::control acts
    // on it once.
    if (const auto it = request.find("lan"); it != request.end()) {
        c.lan = Json::object();
        if (it->is_object()) {
            if (const auto loopback = it->find("loopback"); loopback != it->end() && loopback->is_boolean())
                c.lan["loopback"] = *loopback;
            if (it->contains("port"))
                c.lan["port"] = clampInt(intArg(*it, "port"), 0, 65535);
            if (const auto faults = it->find("faults"); faults != it->end() && faults->is_array())
                c.lan["faults"] = *faults;
            if (const auto stall = it->find("stallHandshake"); stall != it->end() && stall->is_boolean())
                c.lan["stallHandshake"] = *stall;
        }
    }
    // A negative rate is clamped to 0 and so means unlimited, not stopped; "downloadsHeld" is what
    // keeps transfers from starting.
    if (request.contains("downloadRate"))
        c.downloadRate = clampInt(intArg(request, "downloadRate"), 0, std::int64_t(1) << 30);
    if (const auto it = request.find("downloadsHeld"); it != request.end())
        c.downloadsHeld = it->is_boolean() && it->get<bool>();
    if (const auto it = request.find("downloadFaults"); it != request.end()) {
        // Forgets the used-up faults of all episodes, even those this request does not name, so
        // each "failOnce" in force can fail one more request.
        m_spentFaults.clear();
        if (it->is_object()) {
            for (const auto &[episode, value] : it->items()) {
                // Comparing a value that is not a string with these texts gives false, so
                // get<std::string>() is reached only for strings. Anything else removes the
                // episode's fault.
                if (value == "fail" || value == "failOnce" || value == "truncate")
                    c.downloadFaults[episode] = value.get<std::string>();
                else
                    c.downloadFaults.erase(episode);
            }
        } else {
            c.downloadFaults.clear();
        }
    }
    if (request.contains("syntheticJobs"))
        c.syntheticJobs = static_cast<int>(clampInt(intArg(request, "syntheticJobs"), 0, 50000));
    if (request.contains("removingMs"))
        c.removingMs = clampInt(intArg(request, "removingMs"), 0, 600000);
    if (request.contains("catalogueSize"))
        c.catalogueSize = static_cast<int>(clampInt(intArg(request, "catalogueSize"), 150, 20000));
    // Anything but true or false becomes null, which leaves freshness to the time again.
    if (const auto it = request.find("cachedFresh"); it != request.end())
        c.cachedFresh = it->is_boolean() ? *it : Json(nullptr);
    // Members with null values are removed; null as a whole clears them all.
    if (const auto it = request.find("localPlayback"); it != request.end())
        c.localPlayback = it->is_string() && (*it == "clip" || *it == "missing") ? it->get<std::string>() : "";
    if (const auto it = request.find("statusOverride"); it != request.end()) {
        // A value that is neither an object nor null leaves the overrides as they are.
        if (it->is_object()) {
            for (const auto &[key, value] : it->items()) {
                if (value.is_null())
                    c.statusOverride.erase(key);
                else
                    c.statusOverride[key] = value;
            }
        } else if (it->is_null()) {
            c.statusOverride = Json::object();
        }
    }
}

// Stream fault rules are tried first and apply to playback and downloads alike; only a download
// session goes on to the download faults. It cannot be const, since a "failOnce" is recorded here.
StreamFault DemoControls::streamFault(const PlaySession &session, const std::string &name)
{
    const int segment = DemoServer::segmentOf(name);
    const std::lock_guard lock(m_mutex);
    for (const Controls::StreamFaultRule &rule : m_controls.streamFaults) {
        // A file that is not a segment has a negative number and matches no rule. With fromSegment
        // 3, segments 0 to 2 are served and those from 3 on get the fault.
        if (rule.drama == session.dramaSourceId && rule.route == session.route && segment >= 0
            && segment >= rule.fromSegment)
            return rule.mode == "stall"      ? StreamFault::Stall
                   : rule.mode == "truncate" ? StreamFault::Truncate
                                             : StreamFault::Refuse;
    }
    if (!session.download)
        return StreamFault::None;
    // This must be spelled exactly like the keys of "downloadFaults": the source, a colon, the
    // drama's source id, "#" and the episode number.
    const std::string episode = std::string(kSource) + ":" + session.dramaSourceId + "#" + std::to_string(session.episode);
    const auto fault = m_controls.downloadFaults.find(episode);
    if (fault == m_controls.downloadFaults.end())
        return StreamFault::None;
    if (fault->second == "fail")
        return StreamFault::ServerError;
    // insert reports true only the first time an episode is added, so its first request fails,
    // whichever file it asks for, and later ones pass. Lookup and insertion share the lock, so two
    // simultaneous requests cannot both fail.
    if (fault->second == "failOnce")
        return m_spentFaults.insert(episode).second ? StreamFault::ServerError : StreamFault::None;
    // Only the media is cut short; the playlist and the key come whole.
    return segment >= 0 || name == "video.mp4" ? StreamFault::Truncate : StreamFault::None;
}

void DemoControls::noteDanmaku(const Json &request)
{
    const std::lock_guard lock(m_mutex);
    m_lastDanmaku = request;
}

// Null until a first danmaku request has been noted; each new one replaces the last.
Json DemoControls::lastDanmaku() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastDanmaku;
}

// Applies the request, passes its effects on to the other parts, then reads the state back, so the
// answer shows the values after clamping. An empty object changes no control and serves to query
// the state.
Reply DemoCore::control(const char *text)
{
    Json reply;
    try {
        const Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded() || !request.is_object())
            fail("控制指令格式无效", "bad_request");
        // Has to come before the wake calls below, so that whatever they wake finds the new
        // controls.
        m_controls.apply(request);
        if (const auto lan = request.find("lan"); lan != request.end() && lan->is_object()) {
            if (lan->contains("faults"))
                m_lan.resetFaults();
            if (lan->value("newKey", false) && m_initialized)
                m_lan.renewKey();
        }
        // A lifted hold lets its requests go, and its transfers start.
        m_waits.wake();
        m_engine.wake();
        // Before the first initialize there is no loaded library to resize; start loads it with
        // the size then in force.
        if (m_initialized)
            m_library.resize(m_controls.current().catalogueSize);
        Json data = m_controls.current().toJson();
        data["port"] = m_server.port();
        // New stream faults start a new measurement, so the old time is dropped before
        // "firstStreamFaultAt" is read.
        if (request.contains("streamFaults"))
            m_server.forgetFaultTime();
        data["firstStreamFaultAt"] = m_server.firstFaultAt();
        data["activeReads"] = m_reads.active();
        data["lanCounts"] = m_lan.counts();
        data["lanPolls"] = m_lan.waitingPolls();
        data["lastDanmaku"] = m_controls.lastDanmaku();
        data["media"] = Json::object();
        data["mediaMade"] = m_media.made();
        for (const auto &[key, state] : m_media.states())
            data["media"][key] = state == DemoMedia::State::Ready ? "ready"
                : state == DemoMedia::State::Failed                ? "failed"
                                                                   : "pending";
        reply = {{"ok", true}, {"data", data}};
    } catch (const Failure &failure) {
        reply = {{"ok", false}, {"error", failure.error()}, {"code", failure.code()}};
    } catch (const nlohmann::json::exception &) {
        // Reached when a value has the wrong type for its use, such as a "newKey" that is the
        // number 1.
        reply = {{"ok", false}, {"error", "控制指令格式无效"}, {"code", "bad_request"}};
    }
    // Stands outside the try block, so dump must not throw: invalid UTF-8 is replaced instead of
    // raising the error the default handler would.
    return {false, reply.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

} // namespace demo
