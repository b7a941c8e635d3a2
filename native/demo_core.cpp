#include "demo_core.h"

#include <algorithm>
#include <array>

namespace demo {

namespace {

constexpr std::int64_t kMediaWaitMs = 65000;
constexpr std::int64_t kPosterWaitMs = 60000;
// A held request goes on after this even when its hold stays, so a test that forgets one cannot hang.
constexpr std::int64_t kHoldLimitMs = 120000;
constexpr std::int64_t kCachedFreshMs = 10 * 60 * 1000;
constexpr int kRecommendationBatch = 12;
constexpr int kRecommendationBatches = 3;
constexpr std::int64_t kDanmakuWindowMs = 30000;
constexpr int kMaxDanmakuPerWindow = 90;

const std::array kComments = {"好看！", "前方高能", "这男主太帅了", "哈哈哈哈哈", "终于等到这一集", "催更催更",
                              "演技在线", "反转来了", "女主好飒", "这段我看了三遍", "打卡", "名场面",
                              "笑死我了", "心疼女主", "爽！", "下一集在哪"};

struct Stage {
    const char *operation;
    int steps;
};

const std::array kJobs = {Stage{"update", 6}, Stage{"more", 3}, Stage{"metadata", 4}, Stage{"vipMetadata", 4},
                          Stage{"check", 4}, Stage{"checkCatalog", 2}, Stage{"retrySave", 1}};

int jobSteps(const std::string &operation)
{
    for (const Stage &stage : kJobs)
        if (operation == stage.operation)
            return stage.steps;
    return 0;
}

std::string trim(std::string text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    return text.substr(start);
}

std::string textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
}

const char *recommendationKind(const std::string &category, DramaKind *kind)
{
    if (category == "short_play") {
        *kind = DramaKind::Real;
        return "真人剧";
    }
    if (category == "comic_series") {
        *kind = DramaKind::Comic;
        return "漫剧";
    }
    if (category == "ai_series") {
        *kind = DramaKind::Ai;
        return "AI 剧";
    }
    return nullptr;
}

int chooseQuality(const std::vector<int> &offered, std::int64_t wanted)
{
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end())
        return static_cast<int>(wanted);
    if (wanted <= 0)
        return std::find(offered.begin(), offered.end(), 720) != offered.end() ? 720 : offered.front();
    for (const int quality : offered) // highest first
        if (quality <= wanted)
            return quality;
    return offered.back();
}

Json defaultResourceSettings()
{
    Json settings = Json::object();
    settings["proxyMode"] = "auto";
    settings["proxyUrl"] = "";
    settings["catalogConcurrency"] = 3;
    settings["catalogIntervalMs"] = 250;
    settings["downloadConcurrency"] = 2;
    settings["downloadBySource"] = false;
    return settings;
}

std::int64_t clampInt(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return std::min(high, std::max(low, value));
}

} // namespace

constexpr const char *kPlaybackSession = "playback";

struct DemoCore::Context {
    std::string action;
    std::shared_ptr<ReadRegistry::Ticket> ticket;   // a keyed read
    std::shared_ptr<ReadRegistry::Ticket> playback; // a resolve or fallback
};

Json Controls::toJson() const
{
    Json json = Json::object();
    json["delays"] = Json::object();
    for (const auto &[action, ms] : delays)
        json["delays"][action] = ms;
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
    return json;
}

DemoCore &DemoCore::instance()
{
    // Never destroyed: threads of the server and the media maker outlive any static destructor order.
    static DemoCore *core = new DemoCore;
    return *core;
}

DemoCore::DemoCore()
{
    m_resourceSettings = defaultResourceSettings();
    m_server.setFaults([this](const PlaySession &session, int segment) {
        const Controls settings = controls();
        for (const Controls::StreamFaultRule &rule : settings.streamFaults) {
            if (rule.drama == session.dramaSourceId && rule.route == session.route && segment >= 0
                && segment >= rule.fromSegment)
                return rule.mode == "stall" ? StreamFault::Stall : StreamFault::Refuse;
        }
        return StreamFault::None;
    });
}

const std::map<std::string, DemoCore::Handler> &DemoCore::handlers()
{
    static const std::map<std::string, Handler> table = {
        {"initialize", &DemoCore::initialize},
        {"release", &DemoCore::release},
        {"cancelPlayback", &DemoCore::cancelPlayback},
        {"cancelRead", &DemoCore::cancelRead},
        {"updateSystemProxy", &DemoCore::updateSystemProxy},
        {"workLease", &DemoCore::workLease},
        {"lan", &DemoCore::lan},
        {"rankingBoards", &DemoCore::rankingBoards},
        {"rankings", &DemoCore::rankings},
        {"recommendations", &DemoCore::recommendations},
        {"cachedRecommendations", &DemoCore::cachedRecommendations},
        {"suggestions", &DemoCore::suggestions},
        {"danmaku", &DemoCore::danmaku},
        {"catalog", &DemoCore::catalog},
        {"cached", &DemoCore::cached},
        {"categories", &DemoCore::categories},
        {"sourceStatus", &DemoCore::sourceStatus},
        {"sourceJob", &DemoCore::sourceJob},
        {"cancelSourceJob", &DemoCore::cancelSourceJob},
        {"cover", &DemoCore::cover},
        {"prepareCover", &DemoCore::prepareCover},
        {"detail", &DemoCore::detail},
        {"metadata", &DemoCore::metadata},
        {"resolve", &DemoCore::resolve},
        {"preload", &DemoCore::preload},
        {"prepareHandoff", &DemoCore::prepareHandoff},
        {"localPlayback", &DemoCore::localPlayback},
        {"fallback", &DemoCore::fallback},
        {"enqueueDownloads", &DemoCore::enqueueDownloads},
        {"downloads", &DemoCore::downloadsUnsupported},
        {"controlDownloads", &DemoCore::downloadsUnsupported},
        {"controlDownloadBatch", &DemoCore::downloadsUnsupported},
        {"storage", &DemoCore::storage},
        {"downloadDirectory", &DemoCore::downloadsUnsupported},
        {"moveDownloads", &DemoCore::moveDownloads},
        {"resourceSettings", &DemoCore::resourceSettings},
        {"saveResourceSettings", &DemoCore::saveResourceSettings},
    };
    return table;
}

bool DemoCore::isKeyed(const std::string &action)
{
    static const std::array keyed = {"catalog", "categories", "suggestions", "recommendations",
                                     "metadata", "danmaku", "preload", "prepareHandoff"};
    return std::find(keyed.begin(), keyed.end(), action) != keyed.end();
}

Reply DemoCore::handle(const char *text)
{
    std::string fault;
    Json reply;
    try {
        const Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded() || !request.is_object())
            fail("请求格式无效", "bad_request");
        Context context;
        context.action = textArg(request, "action");

        std::int64_t delay = 0;
        bool held = false;
        std::optional<Failure> failure;
        std::optional<std::string> warning;
        {
            const std::lock_guard lock(m_controlsMutex);
            if (const auto it = m_controls.delays.find(context.action); it != m_controls.delays.end())
                delay = it->second;
            held = m_controls.holds.count(context.action) > 0;
            if (const auto it = m_controls.failures.find(context.action); it != m_controls.failures.end())
                failure = it->second;
            if (const auto it = m_controls.faults.find(context.action); it != m_controls.faults.end())
                fault = it->second;
            if (const auto it = m_controls.warnings.find(context.action); it != m_controls.warnings.end())
                warning = it->second;
        }

        const auto session = request.find("session");
        const auto sequence = request.find("sequence");
        if (isKeyed(context.action) && session != request.end() && session->is_string() && sequence != request.end()
            && sequence->is_number_integer())
            context.ticket = m_reads.begin(session->get<std::string>(), sequence->get<std::int64_t>());
        if ((context.action == "resolve" || context.action == "fallback") && sequence != request.end()
            && sequence->is_number_integer())
            context.playback = m_playback.begin(kPlaybackSession, sequence->get<std::int64_t>());
        struct EndRead {
            ReadRegistry &reads;
            std::shared_ptr<ReadRegistry::Ticket> ticket;
            ~EndRead()
            {
                if (ticket)
                    reads.end(ticket);
            }
        } endRead{m_reads, context.ticket}, endPlayback{m_playback, context.playback};

        if (delay > 0)
            waitFor(delay, context, {}, nullptr);
        if (held) {
            const auto lifted = [this, &context] {
                const std::lock_guard lock(m_controlsMutex);
                return m_controls.holds.count(context.action) == 0;
            };
            waitFor(kHoldLimitMs, context, lifted, nullptr);
        }
        if (context.ticket && context.ticket->cancelled)
            fail("读取已取消", "cancelled");
        if (failure)
            throw *failure;
        const auto &table = handlers();
        const auto handler = table.find(context.action);
        if (handler == table.end())
            fail("本地核心不支持此操作：" + context.action, "unsupported");
        Json data = (this->*(handler->second))(request, context);
        if (warning && data.is_object())
            data["warning"] = *warning;
        reply = Json::object();
        reply["ok"] = true;
        reply["data"] = std::move(data);
    } catch (const Failure &failure) {
        reply = {{"ok", false}, {"error", failure.error()}, {"code", failure.code()}};
    } catch (const nlohmann::json::exception &) {
        reply = {{"ok", false}, {"error", "请求参数无效"}, {"code", "bad_request"}};
    } catch (const std::exception &) {
        reply = {{"ok", false}, {"error", "本地核心内部错误，请重试"}, {"code", "internal"}};
    }

    if (fault == "null")
        return {true, {}};
    if (fault == "invalidUtf8")
        return {false, "{\"ok\":true,\"data\":{\"text\":\"\xff\xfe\"}}"};
    if (fault == "okText")
        return {false, R"({"ok":"true","data":{}})"};
    if (fault == "notJson")
        return {false, "<html>502 Bad Gateway</html>"};
    return {false, reply.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply DemoCore::control(const char *text)
{
    Json reply;
    try {
        const Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded() || !request.is_object())
            fail("控制指令格式无效", "bad_request");
        applyControls(request);
        // A lifted hold lets its requests go.
        m_waits.wake();
        if (m_initialized) {
            const int size = controls().catalogueSize;
            const std::lock_guard lock(m_mutex);
            if (m_library.size != size) {
                m_library.size = size;
                rebuildLocked();
            }
        }
        Json data = controls().toJson();
        data["port"] = m_server.port();
        if (request.contains("streamFaults"))
            m_server.forgetFaultTime();
        data["firstStreamFaultAt"] = m_server.firstFaultAt();
        data["activeReads"] = m_reads.active();
        {
            const std::lock_guard lock(m_controlsMutex);
            data["lastDanmaku"] = m_lastDanmaku;
        }
        data["media"] = Json::object();
        if (m_media.started()) {
            static const std::array keys = {DemoMedia::kPosters, "pool-0/720", "pool-1/720", "aes/720", "cenc/720",
                                            "mp4/720", "pool-0/1080", "pool-0/480", "pool-1/1080", "pool-1/480"};
            for (const char *key : keys) {
                const auto state = m_media.state(key);
                data["media"][key] = state == DemoMedia::State::Ready ? "ready"
                    : state == DemoMedia::State::Failed                ? "failed"
                                                                       : "pending";
            }
        }
        reply = {{"ok", true}, {"data", data}};
    } catch (const Failure &failure) {
        reply = {{"ok", false}, {"error", failure.error()}, {"code", failure.code()}};
    } catch (const nlohmann::json::exception &) {
        reply = {{"ok", false}, {"error", "控制指令格式无效"}, {"code", "bad_request"}};
    }
    return {false, reply.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Controls DemoCore::controls()
{
    const std::lock_guard lock(m_controlsMutex);
    return m_controls;
}

void DemoCore::applyControls(const Json &request)
{
    const std::lock_guard lock(m_controlsMutex);
    Controls &c = m_controls;
    if (boolArg(request, "reset"))
        c = Controls{};
    if (const auto it = request.find("delays"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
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
            if (value.is_object())
                c.failures.insert_or_assign(action, Failure(textArg(value, "error", "演示核心模拟的失败"),
                                                            textArg(value, "code")));
            else
                c.failures.erase(action);
        }
    }
    if (const auto it = request.find("faults"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
            if (value.is_string())
                c.faults[action] = value.get<std::string>();
            else
                c.faults.erase(action);
        }
    }
    if (const auto it = request.find("warnings"); it != request.end() && it->is_object()) {
        for (const auto &[action, value] : it->items()) {
            if (value.is_string())
                c.warnings[action] = value.get<std::string>();
            else
                c.warnings.erase(action);
        }
    }
    if (const auto it = request.find("allSources"); it != request.end())
        c.allSources = *it;
    if (request.contains("clipSeconds"))
        c.clipSeconds = static_cast<int>(clampInt(intArg(request, "clipSeconds"), 2, 600));
    if (request.contains("jobStepMs"))
        c.jobStepMs = clampInt(intArg(request, "jobStepMs"), 1, 60000);
    if (request.contains("planLifetimeMs"))
        c.planLifetimeMs = clampInt(intArg(request, "planLifetimeMs"), 1, std::int64_t(30) * 24 * 3600 * 1000);
    if (request.contains("danmakuPerWindow"))
        c.danmakuPerWindow = static_cast<int>(clampInt(intArg(request, "danmakuPerWindow"), 1, kMaxDanmakuPerWindow));
    if (const auto it = request.find("danmakuFailures"); it != request.end()) {
        c.danmakuFailures.clear();
        if (it->is_array())
            for (const Json &start : *it)
                if (start.is_number_integer())
                    c.danmakuFailures.push_back(start.get<std::int64_t>());
    }
    if (const auto it = request.find("streamFaults"); it != request.end()) {
        c.streamFaults.clear();
        if (it->is_array()) {
            for (const Json &rule : *it) {
                if (!rule.is_object())
                    continue;
                const std::string mode = textArg(rule, "mode", "refuse");
                c.streamFaults.push_back({textArg(rule, "drama"), static_cast<int>(intArg(rule, "route")),
                                          static_cast<int>(intArg(rule, "fromSegment")),
                                          mode == "stall" ? "stall" : "refuse"});
            }
        }
    }
    if (const auto it = request.find("routeCounts"); it != request.end()) {
        c.routeCounts.clear();
        if (it->is_object())
            for (const auto &[drama, value] : it->items())
                if (value.is_number_integer())
                    c.routeCounts[drama] = static_cast<int>(clampInt(value.get<std::int64_t>(), 1, 3));
    }
    if (request.contains("catalogueSize"))
        c.catalogueSize = static_cast<int>(clampInt(intArg(request, "catalogueSize"), 150, 20000));
    if (const auto it = request.find("cachedFresh"); it != request.end())
        c.cachedFresh = it->is_boolean() ? *it : Json(nullptr);
    // Members with null values are removed; null as a whole clears them all.
    if (const auto it = request.find("localPlayback"); it != request.end())
        c.localPlayback = it->is_string() && (*it == "clip" || *it == "missing") ? it->get<std::string>() : "";
    if (const auto it = request.find("statusOverride"); it != request.end()) {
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

void DemoCore::requireInitialized()
{
    if (!m_initialized)
        fail("本地核心尚未初始化", "not_initialized");
}

std::shared_ptr<const Catalogue> DemoCore::catalogue()
{
    requireInitialized();
    const std::lock_guard lock(m_mutex);
    settleLocked(nowMs());
    return m_catalogue;
}

void DemoCore::checkSource(const Json &request)
{
    if (textArg(request, "source") != kSource)
        fail("当前版本不包含此站源", "source");
}

const DemoDrama &DemoCore::dramaOf(const Json &request, const std::shared_ptr<const Catalogue> &catalogue)
{
    const Json &drama = objectArg(request, "drama");
    if (textArg(drama, "source", kSource) != kSource)
        fail("当前版本不包含此站源", "source");
    return catalogue->resolve(drama);
}

void DemoCore::waitFor(std::int64_t ms, Context &context, const std::function<bool()> &ready,
                       const char *pendingMessage)
{
    const auto abandoned = [&] {
        if (context.ticket && context.ticket->cancelled)
            return true;
        return context.playback && context.playback->cancelled;
    };
    switch (m_waits.wait(ms, ready, abandoned)) {
    case Waits::Outcome::Abandoned:
        if (context.ticket)
            fail("读取已取消", "cancelled");
        fail("播放请求已取消", "cancelled");
    case Waits::Outcome::TimedOut:
        if (pendingMessage != nullptr)
            fail(pendingMessage, "timeout");
        return;
    case Waits::Outcome::Ready:
        return;
    }
}

// ---- Library state and source jobs --------------------------------------------------------------------------

void DemoCore::rebuildLocked()
{
    m_catalogue = Catalogue::build(m_library);
}

void DemoCore::loadLibraryLocked()
{
    const auto text = readFile(m_folder / "library.json");
    const Json state = text ? Json::parse(*text, nullptr, false) : Json();
    if (state.is_object()) {
        m_library.updates = static_cast<int>(clampInt(state.value("updates", 0), 0, 100000));
        m_library.extraPages = static_cast<int>(clampInt(state.value("extraPages", 0), 0, 2));
        m_library.metadataFilled = state.value("metadataFilled", false);
        m_updatedAt = state.value("updatedAt", std::int64_t(0));
        if (const auto served = state.find("served"); served != state.end() && served->is_object())
            for (const auto &[category, page] : served->items())
                if (page.is_number_integer())
                    m_servedPages[category] = page.get<int>();
        if (const auto job = state.find("lastJob"); job != state.end() && job->is_object()) {
            SourceJob last;
            last.operation = job->value("operation", "");
            last.sample = job->value("sample", "");
            last.startedAt = job->value("startedAt", std::int64_t(0));
            last.finishedAt = job->value("finishedAt", std::int64_t(0));
            last.total = job->value("total", 0);
            last.added = job->value("added", 0);
            last.cancelled = job->value("cancelled", false);
            last.stage = job->value("stage", "");
            // A job cut short by the end of the process counts as stopped then.
            if (last.finishedAt == 0) {
                last.finishedAt = last.startedAt;
                last.cancelled = true;
                last.stage = "已停止";
            }
            m_job = last;
        }
        if (const auto health = state.find("health"); health != state.end() && health->is_object())
            m_health = *health;
    }
    if (m_updatedAt == 0) {
        m_updatedAt = nowMs();
        saveLibraryLocked();
    }
}

void DemoCore::saveLibraryLocked()
{
    Json state = Json::object();
    state["schema"] = 1;
    state["updates"] = m_library.updates;
    state["extraPages"] = m_library.extraPages;
    state["metadataFilled"] = m_library.metadataFilled;
    state["updatedAt"] = m_updatedAt;
    state["served"] = Json::object();
    for (const auto &[category, page] : m_servedPages)
        state["served"][category] = page;
    if (m_job && m_job->finishedAt != 0) {
        state["lastJob"] = {{"operation", m_job->operation}, {"sample", m_job->sample},
                            {"startedAt", m_job->startedAt}, {"finishedAt", m_job->finishedAt},
                            {"total", m_job->total},         {"added", m_job->added},
                            {"cancelled", m_job->cancelled}, {"stage", m_job->stage}};
    }
    if (m_health.is_object())
        state["health"] = m_health;
    (void)writeFileAtomic(m_folder / "library.json", state.dump(2));
}

void DemoCore::settleLocked(std::int64_t now)
{
    if (!m_job || m_job->finishedAt != 0)
        return;
    SourceJob &job = *m_job;
    const std::int64_t end = job.startedAt + job.total * job.stepMs;
    if (now < end)
        return;
    job.finishedAt = end;
    const std::string host = "127.0.0.1:" + std::to_string(m_server.port());
    const auto step = [&](const char *name, std::string message, int elapsed, const char *ray) {
        return Json{{"name", name}, {"state", "ok"}, {"message", std::move(message)}, {"host", host},
                    {"cfRay", ray}, {"httpStatus", 200}, {"elapsedMs", elapsed}};
    };
    if (job.operation == "update") {
        const bool adds = m_library.updates < Catalogue::reserveSize();
        ++m_library.updates;
        job.added = adds ? 1 : 0;
        job.stage = adds ? "更新完成" : "更新完成，暂无新剧";
        m_updatedAt = end;
        rebuildLocked();
    } else if (job.operation == "more") {
        if (m_catalogue->hasMorePages())
            ++m_library.extraPages;
        rebuildLocked();
        job.stage = "已加载至第 " + std::to_string(m_catalogue->pages()) + " 页";
        m_updatedAt = end;
    } else if (job.operation == "metadata" || job.operation == "vipMetadata") {
        m_library.metadataFilled = true;
        rebuildLocked();
        job.stage = "资料已补齐";
        m_updatedAt = end;
    } else if (job.operation == "check" || job.operation == "checkCatalog") {
        Json steps = Json::array();
        steps.push_back(step("目录", "读取第 1 页，共 " + std::to_string(kPageSize) + " 部", 38, ""));
        if (job.operation == "check") {
            steps.push_back(step("详情", "读取剧集列表成功", 27, ""));
            steps.push_back(step("播放", "播放地址可用", 51, "8f3a2c1d9e7b4a60-HKG"));
        }
        m_health = {{"checkedAt", isoTime(end)},
                    {"state", job.operation == "check" ? "ok" : "catalogOnly"},
                    {"sample", job.sample},
                    {"steps", steps}};
        job.stage = job.operation == "check" ? "检测完成" : "目录检测完成";
    } else {
        job.stage = "保存完成";
    }
    saveLibraryLocked();
}

Json DemoCore::statusLocked(std::int64_t now)
{
    Json status = Json::object();
    const bool running = m_job && m_job->finishedAt == 0;
    int completed = 0;
    std::string stage;
    if (m_job) {
        const SourceJob &job = *m_job;
        completed = running ? static_cast<int>(std::min<std::int64_t>(job.total, (now - job.startedAt) / job.stepMs))
                            : job.total;
        stage = job.stage;
        if (running) {
            const int part = job.total > 0 ? completed * 3 / job.total : 0;
            if (job.operation == "update")
                stage = std::array{"正在查找新剧", "正在加载历史分页", "正在补齐资料", "正在补齐资料"}[std::min(part, 3)];
            else if (job.operation == "check")
                stage = std::array{"正在检测目录", "正在检测详情", "正在检测播放", "正在检测播放"}[std::min(part, 3)];
            else if (job.operation == "checkCatalog")
                stage = "正在检测目录";
            else if (job.operation == "more")
                stage = "正在加载第 " + std::to_string(m_catalogue->pages() + 1) + " 页";
            else if (job.operation == "retrySave")
                stage = "正在重试保存";
            else
                stage = "正在补齐资料";
        }
    }
    status["source"] = kSource;
    status["operation"] = m_job ? m_job->operation : "";
    status["stage"] = stage;
    status["error"] = "";
    status["storageError"] = "";
    status["count"] = m_catalogue->dramas().size();
    status["page"] = m_catalogue->pages();
    status["completed"] = completed;
    status["total"] = m_job ? m_job->total : 0;
    status["added"] = m_job && !running ? m_job->added : 0;
    status["unknownVip"] = m_catalogue->unknownVip();
    status["hasMore"] = m_catalogue->hasMorePages();
    status["running"] = running;
    if (m_updatedAt > 0)
        status["updatedAt"] = isoTime(m_updatedAt);
    if (m_job) {
        status["startedAt"] = isoTime(m_job->startedAt);
        if (!running)
            status["finishedAt"] = isoTime(m_job->finishedAt);
    }
    if (running && (m_job->operation == "check" || m_job->operation == "checkCatalog"))
        status["health"] = {{"checkedAt", isoTime(m_job->startedAt)}, {"state", "checking"},
                            {"sample", m_job->sample}, {"steps", Json::array()}};
    else if (m_health.is_object())
        status["health"] = m_health;
    // What the demo never reaches by itself (a wait the source asked for, a failed save or check), for tests.
    const Json overrides = controls().statusOverride;
    for (const auto &[key, value] : overrides.items())
        status[key] = value;
    return status;
}

// ---- Actions ----------------------------------------------------------------------------------------------

Json DemoCore::initialize(const Json &request, Context &)
{
    const std::string directory = textArg(request, "directory");
    if (directory.empty())
        fail("缺少应用数据目录", "bad_request");
    {
        const std::lock_guard init(m_initMutex);
        if (!m_initialized) {
            const fs::path folder = fs::path(directory) / "savrin-demo";
            std::error_code error;
            fs::create_directories(folder, error);
            if (error || !fs::is_directory(folder, error))
                fail("无法创建本地核心数据目录：" + folder.string(), "storage");
            if (const auto text = readFile(folder / "control.json")) {
                const Json control = Json::parse(*text, nullptr, false);
                if (control.is_object())
                    applyControls(control);
            }
            {
                const std::lock_guard lock(m_mutex);
                m_folder = folder;
                loadLibraryLocked();
                m_library.size = controls().catalogueSize;
                rebuildLocked();
                loadDownloadsLocked();
                if (const auto text = readFile(folder / "resource-settings.json")) {
                    const Json saved = Json::parse(*text, nullptr, false);
                    if (saved.is_object())
                        for (const auto &[key, value] : saved.items())
                            if (m_resourceSettings.contains(key))
                                m_resourceSettings[key] = value;
                }
            }
            if (!m_server.start())
                fail("无法启动本地播放服务", "server");
            m_media.start(folder / "media", controls().clipSeconds);
            m_initialized = true;
        }
    }
    Json data = Json::object();
    const Json allSources = controls().allSources;
    if (!allSources.is_null())
        data["allSources"] = allSources;
    data["variant"] = kSource;
    {
        const std::lock_guard lock(m_mutex);
        data["directory"] = m_folder.string();
    }
    return data;
}

Json DemoCore::release(const Json &request, Context &)
{
    m_server.release(textArg(request, "session"));
    return Json::object();
}

Json DemoCore::cancelPlayback(const Json &request, Context &)
{
    // Every playback request sent before this one is superseded.
    m_playback.cancelActiveBelow(kPlaybackSession, intArg(request, "sequence"));
    return Json::object();
}

Json DemoCore::cancelRead(const Json &request, Context &)
{
    const std::string session = textArg(request, "session");
    if (!session.empty())
        m_reads.cancel(session, intArg(request, "sequence"));
    return Json::object();
}

Json DemoCore::updateSystemProxy(const Json &, Context &)
{
    return {{"systemProxyStatus", ""}};
}

Json DemoCore::workLease(const Json &request, Context &)
{
    const std::string jobId = textArg(request, "jobId");
    const std::string command = textArg(request, "command");
    const std::lock_guard lock(m_mutex);
    if (command == "start") {
        if (jobId.empty())
            fail("本地任务编号无效", "bad_request");
        const auto holds = [&](const char *id) { return m_leases.count(id) > 0; };
        // Moving the download folder excludes every other local task; media work and cleanup exclude each other.
        const bool conflict = m_leases.count(jobId) > 0 || holds("storage") || (jobId == "storage" && !m_leases.empty())
            || (jobId == "media" && holds("mergeCleanup")) || (jobId == "mergeCleanup" && holds("media"));
        if (conflict)
            fail("已有本地任务正在进行，请稍后再试", "lease_busy");
        m_leases[jobId] = nowMs();
    } else if (command == "end") {
        m_leases.erase(jobId);
    } else if (!command.empty() || !jobId.empty()) {
        fail("不支持的本地任务命令：" + command, "bad_request");
    }
    return {{"count", m_leases.size()}};
}

Json DemoCore::lan(const Json &, Context &)
{
    fail("演示核心暂不支持设备互联", "unsupported");
}

// Records what would be downloaded; nothing runs the entries yet. An episode already queued is skipped unless
// "force" asks to queue it again.
Json DemoCore::enqueueDownloads(const Json &request, Context &)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    const std::int64_t quality = intArg(request, "quality");
    const bool force = boolArg(request, "force");
    const auto entries = request.find("entries");
    if (entries == request.end() || !entries->is_array())
        fail("下载分集无效", "bad_request");
    const std::lock_guard lock(m_mutex);
    std::int64_t added = 0;
    for (const Json &entry : *entries) {
        if (!entry.is_object())
            fail("下载分集无效", "bad_request");
        const std::int64_t index = intArg(entry, "index");
        if (index < 1 || index > drama.available)
            fail("该集暂不可下载", "episode_unavailable");
        const std::string key = drama.id() + "#" + std::to_string(index);
        if (!force && m_queued.count(key) != 0)
            continue;
        const auto chapter = entry.find("chapter");
        m_queued[key] = Json{{"state", "queued"},
                             {"quality", quality},
                             {"chapter", chapter != entry.end() ? *chapter : Json::object()}};
        ++added;
    }
    return {{"added", added}};
}

Json DemoCore::downloadsUnsupported(const Json &, Context &)
{
    fail("演示核心暂不支持下载与存储管理", "unsupported");
}

void DemoCore::loadDownloadsLocked()
{
    if (const auto text = readFile(m_folder / "storage.json")) {
        const Json saved = Json::parse(*text, nullptr, false);
        if (saved.is_object() && saved.value("directory", Json()).is_string()
            && !saved["directory"].get<std::string>().empty()) {
            m_downloads = fs::path(saved["directory"].get<std::string>());
            return;
        }
    }
    m_downloads = m_folder / "downloads";
    std::error_code error;
    if (fs::exists(m_downloads, error))
        return;
    // Something to measure and move before the demo downloads anything itself.
    static const std::array<std::pair<const char *, std::size_t>, 4> kFiles = {{
        {"hongguo/逆袭千金归来/第01集.mp4", 1'400'000},
        {"hongguo/逆袭千金归来/第02集.mp4", 1'250'000},
        {"hongguo/逆袭千金归来/cover.jpg", 86'000},
        {"hongguo/战神归来/第01集.mp4", 980'000},
    }};
    for (const auto &[name, size] : kFiles) {
        const fs::path path = m_downloads / fs::path(name);
        fs::create_directories(path.parent_path(), error);
        std::string bytes(size, '\0');
        std::uint64_t state = hashText(name);
        for (std::size_t i = 0; i < size; i += 8) {
            state = mix(state);
            for (std::size_t j = 0; j < 8 && i + j < size; ++j)
                bytes[i + j] = static_cast<char>(state >> (8 * j));
        }
        (void)writeFileAtomic(path, bytes);
    }
}

Json DemoCore::storage(const Json &, Context &)
{
    requireInitialized();
    const std::lock_guard lock(m_mutex);
    std::uintmax_t bytes = 0;
    std::int64_t files = 0;
    std::error_code error;
    if (fs::is_directory(m_downloads, error)) {
        for (fs::recursive_directory_iterator it(m_downloads, error), end; !error && it != end; it.increment(error)) {
            std::error_code entryError;
            if (it->is_regular_file(entryError)) {
                bytes += it->file_size(entryError);
                ++files;
            }
        }
    }
    Json data = Json::object();
    data["bytes"] = bytes;
    // The space where the folder lies, or would lie once made; left out when the system cannot tell.
    fs::path probe = m_downloads;
    while (!probe.empty() && !fs::exists(probe, error) && probe.has_parent_path() && probe.parent_path() != probe)
        probe = probe.parent_path();
    const fs::space_info space = fs::space(probe, error);
    if (!error && space.available != static_cast<std::uintmax_t>(-1))
        data["free"] = space.available;
    data["files"] = files;
    data["directory"] = m_downloads.string();
    return data;
}

Json DemoCore::moveDownloads(const Json &request, Context &)
{
    requireInitialized();
    const std::string directory = textArg(request, "directory");
    if (directory.empty())
        fail("请选择目标目录", "bad_request");
    const fs::path target = fs::path(directory);
    const std::lock_guard lock(m_mutex);
    std::error_code error;
    const fs::path from = fs::weakly_canonical(m_downloads, error);
    const fs::path to = fs::weakly_canonical(target, error);
    if (from == to)
        return {{"directory", m_downloads.string()}};
    if (std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end())
        fail("不能迁移到当前下载目录之内", "bad_request");

    // Everything that can refuse the move does so before a single file is copied.
    const std::string unwritable = "无法写入目标目录：" + target.string();
    fs::create_directories(target, error);
    if (error || !fs::is_directory(target, error))
        fail(unwritable, "storage");
    if (!writeFileAtomic(target / ".savrin-write-check", "ok"))
        fail(unwritable, "storage");
    fs::remove(target / ".savrin-write-check", error);
    std::vector<fs::path> entries;
    if (fs::is_directory(m_downloads, error)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(m_downloads, error)) {
            if (fs::exists(target / entry.path().filename(), error))
                fail("目标目录中已有同名内容：" + entry.path().filename().string(), "storage");
            entries.push_back(entry.path());
        }
    }

    std::vector<fs::path> copied;
    const auto undo = [&] {
        for (const fs::path &path : copied)
            fs::remove_all(path, error);
    };
    for (const fs::path &entry : entries) {
        const fs::path destination = target / entry.filename();
        std::error_code copyError;
        fs::copy(entry, destination, fs::copy_options::recursive, copyError);
        copied.push_back(destination);
        if (copyError) {
            undo();
            fail("迁移失败：" + copyError.message(), "storage");
        }
    }
    if (!writeFileAtomic(m_folder / "storage.json", Json{{"directory", target.string()}}.dump(2))) {
        undo();
        fail("无法保存下载目录位置", "storage");
    }
    // Only once the new place is kept do the old copies go.
    for (const fs::path &entry : entries)
        fs::remove_all(entry, error);
    m_downloads = target;
    return {{"directory", m_downloads.string()}};
}

Json DemoCore::rankingBoards(const Json &, Context &)
{
    requireInitialized();
    Json items = Json::array();
    items.push_back({{"id", "hongguo-hot"}, {"source", kSource}, {"name", "热播榜"}, {"description", "全站热度最高的短剧"}});
    items.push_back({{"id", "hongguo-real"}, {"source", kSource}, {"name", "真人剧榜"}, {"description", "真人短剧热度排行"}});
    items.push_back({{"id", "hongguo-comic"}, {"source", kSource}, {"name", "漫剧榜"}, {"description", "漫剧热度排行"}});
    // This board comes without its source, as older listings do.
    items.push_back({{"id", "hongguo-ai"}, {"name", "AI 剧榜"}, {"description", "AI 剧热度排行"}});
    return {{"items", items}};
}

Json DemoCore::rankings(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string board = textArg(request, "board");
    const int page = static_cast<int>(std::max<std::int64_t>(1, intArg(request, "page", 1)));
    const auto members = cat->board(board);
    if (members.empty())
        fail("榜单不存在", "not_found");
    Json items = Json::array();
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    for (std::size_t i = start; i < members.size() && i < start + kPageSize; ++i)
        items.push_back({{"rank", i + 1}, {"drama", members[i]->brief}, {"metric", "热度 " + textOf(members[i]->full["heat"])}});
    const std::int64_t now = nowMs();
    Json data = Json::object();
    data["items"] = std::move(items);
    data["page"] = page;
    data["hasMore"] = start + kPageSize < members.size();
    data["warning"] = "";
    data["updatedText"] = "每小时更新 · " + localHourMinute(now - now % 3600000);
    return data;
}

namespace {

Json recommendationPage(const Catalogue &catalogue, DramaKind kind, int round, int position, bool fresh)
{
    auto list = catalogue.ofKind(kind);
    const auto order = [round](const DemoDrama *drama) { return mix(hashText(drama->sourceId) ^ std::uint64_t(round)); };
    std::stable_sort(list.begin(), list.end(), [&](const DemoDrama *a, const DemoDrama *b) { return order(a) < order(b); });
    const int batches = std::min(kRecommendationBatches,
                                 static_cast<int>((list.size() + kRecommendationBatch - 1) / kRecommendationBatch));
    Json items = Json::array();
    const std::size_t start = static_cast<std::size_t>(position) * kRecommendationBatch;
    if (position < batches)
        for (std::size_t i = start; i < list.size() && i < start + kRecommendationBatch; ++i)
            items.push_back(list[i]->brief);
    Json data = Json::object();
    data["items"] = std::move(items);
    data["hasMore"] = position + 1 < batches;
    data["warning"] = "";
    data["page"] = position + 1;
    data["fresh"] = fresh;
    return data;
}

} // namespace

Json DemoCore::recommendations(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string category = textArg(request, "category");
    DramaKind kind;
    if (recommendationKind(category, &kind) == nullptr)
        fail("推荐分类不存在", "not_found");
    const bool more = textArg(request, "command") == "more";
    const bool force = boolArg(request, "force");
    RecommendationCursor cursor;
    {
        const std::lock_guard lock(m_mutex);
        RecommendationCursor &stored = m_recommendations[category];
        if (force) {
            ++stored.round;
            stored.position = 0;
        } else if (more) {
            ++stored.position;
        } else {
            stored.position = 0;
        }
        cursor = stored;
    }
    return recommendationPage(*cat, kind, cursor.round, cursor.position, true);
}

Json DemoCore::cachedRecommendations(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string category = textArg(request, "category");
    DramaKind kind;
    if (recommendationKind(category, &kind) == nullptr)
        fail("推荐分类不存在", "not_found");
    RecommendationCursor cursor;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_recommendations.find(category); it != m_recommendations.end())
            cursor = it->second;
    }
    return recommendationPage(*cat, kind, cursor.round, cursor.position, false);
}

Json DemoCore::suggestions(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string query = trim(textArg(request, "query"));
    std::vector<const DemoDrama *> found = cat->select("", query);
    if (query.empty())
        found = cat->board("hongguo-hot");
    Json items = Json::array();
    for (const DemoDrama *drama : found) {
        if (items.size() >= 8)
            break;
        items.push_back(drama->title);
    }
    return {{"items", items}};
}

Json DemoCore::danmaku(const Json &request, Context &)
{
    requireInitialized();
    const Controls settings = controls();
    {
        const std::lock_guard lock(m_controlsMutex);
        m_lastDanmaku = request;
    }
    const std::string sessionId = textArg(request, "playbackSession");
    const std::int64_t startMs = intArg(request, "startMs");
    const std::int64_t durationMs = intArg(request, "durationMs");
    if (std::find(settings.danmakuFailures.begin(), settings.danmakuFailures.end(), startMs)
        != settings.danmakuFailures.end())
        fail("弹幕服务暂不可用", "danmaku");
    const auto session = m_server.find(sessionId);
    if (!session || session->released || nowMs() >= session->expiresAt)
        fail("播放会话已失效，请重新打开", "session_expired");
    if (startMs < 0 || durationMs <= startMs)
        fail("弹幕时间范围无效", "bad_request");
    const std::int64_t nextMs = std::min(startMs + kDanmakuWindowMs, durationMs);
    const std::string &episode = session->danmakuId;
    const std::uint64_t seed = hashText(episode) ^ static_cast<std::uint64_t>(startMs);
    const std::int64_t span = nextMs - startMs;

    const int perWindow = settings.danmakuPerWindow;
    std::vector<std::pair<std::uint64_t, Json>> items;
    for (int i = 0; i < perWindow; ++i) {
        const std::int64_t at = startMs + span * i / perWindow
            + static_cast<std::int64_t>(mix(seed + std::uint64_t(i)) % std::uint64_t(std::max<std::int64_t>(1, span / perWindow)));
        const std::string id = episode + "-" + std::to_string(at) + "-" + std::to_string(i);
        items.emplace_back(mix(seed ^ std::uint64_t(i)),
                           Json{{"id", id}, {"text", kComments[mix(seed * 31 + std::uint64_t(i)) % kComments.size()]}, {"timeMs", at}});
    }
    // What a real feed also carries, and the reader drops or cleans.
    const std::string first = items.front().second["id"].get<std::string>();
    const std::vector<Json> odd = {
        Json("坏数据"),
        Json{{"id", ""}, {"text", "空编号"}, {"timeMs", startMs}},
        Json{{"id", first + "-t"}, {"text", "时间是文本"}, {"timeMs", std::to_string(startMs)}},
        Json{{"id", first + "-c"}, {"text", "\x01 \x02  "}, {"timeMs", startMs + 2}},
        Json{{"id", first + "-late"}, {"text", "超出窗口"}, {"timeMs", nextMs}},
        Json{{"id", std::string(121, 'd')}, {"text", "编号过长"}, {"timeMs", startMs + 3}},
        Json{{"id", first + "-n"}, {"text", "换行\n弹幕"}, {"timeMs", startMs + span / 2}},
        Json{{"id", first + "-long"}, {"text", std::string(200, 'x')}, {"timeMs", startMs + span / 3}},
    };
    // Only where they leave the page's real comments inside the 90 entries the reader takes.
    const bool withOdd = std::size_t(perWindow) + odd.size() + 1 <= std::size_t(kMaxDanmakuPerWindow);
    if (withOdd)
        for (std::size_t i = 0; i < odd.size(); ++i)
            items.emplace_back(mix(seed + 1000 + i), odd[i]);
    std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto &entry : items) {
        const bool original = entry.second.is_object() && entry.second["id"] == first;
        list.push_back(std::move(entry.second));
        // A repeated id after the original, which the reader must skip.
        if (original && withOdd)
            list.push_back(Json{{"id", first}, {"text", "重复编号"}, {"timeMs", startMs + 1}});
    }
    Json data = Json::object();
    data["episodeId"] = episode;
    data["startMs"] = startMs;
    data["nextMs"] = nextMs;
    data["items"] = std::move(list);
    return data;
}

Json DemoCore::catalog(const Json &request, Context &)
{
    checkSource(request);
    const auto cat = catalogue();
    const int page = static_cast<int>(std::max<std::int64_t>(1, intArg(request, "page", 1)));
    const std::string query = trim(textArg(request, "query"));
    const std::string category = textArg(request, "category");
    const auto selected = cat->select(category, query);

    Json items = Json::array();
    Json data = Json::object();
    if (!query.empty()) {
        // This source searches once, without pages.
        for (const DemoDrama *drama : selected)
            items.push_back(drama->brief);
        data["items"] = std::move(items);
        data["hasMore"] = false;
        data["warning"] = "";
        data["page"] = 1;
        data["fresh"] = true;
        return data;
    }
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    for (std::size_t i = start; i < selected.size() && i < start + kPageSize; ++i)
        items.push_back(selected[i]->brief);
    {
        const std::lock_guard lock(m_mutex);
        int &served = m_servedPages[category];
        m_servedAt[category] = nowMs();
        if (page > served && !items.empty()) {
            served = page;
            saveLibraryLocked();
        }
    }
    data["items"] = std::move(items);
    data["hasMore"] = start + kPageSize < selected.size();
    data["warning"] = "";
    data["page"] = page;
    data["fresh"] = true;
    return data;
}

Json DemoCore::cached(const Json &request, Context &)
{
    checkSource(request);
    const auto cat = catalogue();
    const std::string category = textArg(request, "category");
    int served = 0;
    std::int64_t servedAt = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_servedPages.find(category); it != m_servedPages.end())
            served = it->second;
        if (const auto it = m_servedAt.find(category); it != m_servedAt.end())
            servedAt = it->second;
    }
    const auto selected = cat->select(category, "");
    Json items = Json::array();
    const std::size_t count = std::min(selected.size(), static_cast<std::size_t>(served) * kPageSize);
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(selected[i]->brief);
    Json data = Json::object();
    data["items"] = std::move(items);
    data["hasMore"] = served == 0 || count < selected.size();
    data["warning"] = "";
    data["page"] = std::max(1, served);
    const Json forced = controls().cachedFresh;
    data["fresh"] = forced.is_boolean() ? forced.get<bool>()
                                        : served > 0 && servedAt > 0 && nowMs() - servedAt < kCachedFreshMs;
    return data;
}

Json DemoCore::categories(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    Json items = Json::array();
    for (const Category &category : Catalogue::categories())
        items.push_back({{"id", category.id}, {"name", category.name}});
    return {{"items", items}};
}

Json DemoCore::sourceStatus(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    const std::lock_guard lock(m_mutex);
    const std::int64_t now = nowMs();
    settleLocked(now);
    return statusLocked(now);
}

Json DemoCore::sourceJob(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    const std::string command = textArg(request, "command");
    const int steps = jobSteps(command);
    if (steps == 0)
        fail("不支持的站源任务：" + command, "unsupported");
    std::string sample;
    if (const auto drama = request.find("drama"); drama != request.end() && drama->is_object())
        sample = textArg(*drama, "title");
    const std::int64_t stepMs = controls().jobStepMs;
    const std::lock_guard lock(m_mutex);
    const std::int64_t now = nowMs();
    settleLocked(now);
    if (m_job && m_job->finishedAt == 0)
        fail("站源任务正在进行，请稍后再试", "busy");
    SourceJob job;
    job.operation = command;
    job.sample = sample.empty() ? m_catalogue->dramas().front().title : sample;
    job.startedAt = now;
    job.total = steps;
    job.stepMs = stepMs;
    m_job = job;
    return statusLocked(now);
}

Json DemoCore::cancelSourceJob(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    const std::lock_guard lock(m_mutex);
    const std::int64_t now = nowMs();
    settleLocked(now);
    if (m_job && m_job->finishedAt == 0) {
        m_job->finishedAt = now;
        m_job->cancelled = true;
        m_job->stage = "已停止";
        saveLibraryLocked();
    }
    return statusLocked(now);
}

Json DemoCore::cover(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    if (drama.poster < 0)
        return {{"path", ""}, {"heic", false}};
    waitFor(kPosterWaitMs, context, [this] { return m_media.state(DemoMedia::kPosters) != DemoMedia::State::Pending; },
            "海报仍在生成，请稍后重试");
    if (m_media.state(DemoMedia::kPosters) != DemoMedia::State::Ready)
        fail("海报暂不可用", "cover");
    const fs::path folder = m_media.folder(DemoMedia::kPosters);
    if (drama.heicCover)
        return {{"path", (folder / "poster.heic").string()}, {"heic", true}};
    char name[32];
    std::snprintf(name, sizeof name, "poster_%02d.jpg", drama.poster);
    return {{"path", (folder / name).string()}, {"heic", false}};
}

Json DemoCore::prepareCover(const Json &request, Context &context)
{
    Json found = cover(request, context);
    if (found["path"].get_ref<const std::string &>().empty())
        fail("海报暂不可用", "cover");
    Json data = Json::object();
    data["heic"] = found["heic"];
    data["path"] = found["path"];
    data["input"] = "";
    data["filters"] = "";
    if (found["heic"].get<bool>()) {
        // A fresh copy every time: the caller deletes the input once it has decoded it.
        fs::path inputs;
        {
            const std::lock_guard lock(m_mutex);
            inputs = m_folder / "cover-inputs";
        }
        std::error_code error;
        fs::create_directories(inputs, error);
        const fs::path input = inputs / ("input-" + randomHex(8) + ".hevc");
        fs::copy_file(m_media.folder(DemoMedia::kPosters) / "cover.hevc", input, error);
        if (error)
            fail("海报格式转换准备失败，请重试", "cover");
        data["input"] = input.string();
        data["filters"] = "transpose=clock";
    }
    return data;
}

Json DemoCore::detail(const Json &request, Context &)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    Json data = Json::object();
    data["drama"] = drama.full;
    data["chapters"] = cat->chapters(drama);
    const bool trialOnly = drama.freeEpisodes < drama.available && hashText(drama.sourceId) % 3 == 0;
    data["warning"] = trialOnly ? "部分分集需要会员，可能只提供试看" : "";
    return data;
}

Json DemoCore::metadata(const Json &request, Context &)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    Json record = drama.full;
    record["onlineDate"] = drama.onlineDate;
    return {{"drama", record}};
}

Json DemoCore::plan(const DemoDrama &drama, int episode, int quality, int route, Context &context)
{
    if (episode < 1 || episode > drama.available)
        fail("该集暂不可播放", "episode_unavailable");
    const std::vector<int> offered = DemoMedia::qualitiesFor(drama);
    const int chosen = chooseQuality(offered, quality);
    const std::string key = DemoMedia::renditionKey(drama, chosen);
    m_media.prefer(key);
    waitFor(kMediaWaitMs, context, [&] { return m_media.state(key) != DemoMedia::State::Pending; },
            "演示视频仍在生成，请稍后重试");
    std::string error;
    if (m_media.state(key, &error) == DemoMedia::State::Failed)
        fail(error, "media");

    auto session = std::make_shared<PlaySession>();
    session->id = randomHex(16);
    session->token = randomHex(16);
    session->dramaSourceId = drama.sourceId;
    session->episode = episode;
    session->quality = chosen;
    session->danmakuId = drama.sourceId + "-" + std::to_string(episode);
    session->route = route;
    const Controls settings = controls();
    const auto routes = settings.routeCounts.find(drama.sourceId);
    session->routeCount = routes == settings.routeCounts.end() ? 2 : routes->second;
    session->broken = drama.brokenFirstRoute && route == 0;
    session->singleFile = DemoMedia::isFile(drama.media);
    session->mediaKey = key;
    session->folder = m_media.folder(key);
    session->expiresAt = nowMs() + controls().planLifetimeMs;
    m_server.add(session);

    Json qualities = Json::array();
    for (const int q : offered)
        qualities.push_back(q);
    Json data = Json::object();
    data["url"] = m_server.urlFor(*session);
    data["headers"] = DemoServer::headersFor(*session);
    if (drama.media == MediaKind::Cenc)
        data["decryptionKey"] = m_media.cencKey();
    data["quality"] = chosen;
    data["qualities"] = std::move(qualities);
    data["session"] = session->id;
    data["danmakuId"] = session->danmakuId;
    data["prefetchedBytes"] = 0;
    data["expiresAt"] = session->expiresAt;
    data["routeIndex"] = route;
    data["routeCount"] = session->routeCount;
    data["local"] = false;
    data["duration"] = m_media.clipSeconds();
    return data;
}

Json DemoCore::resolve(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    (void)objectArg(request, "chapter");
    return plan(drama, static_cast<int>(intArg(request, "index")), static_cast<int>(intArg(request, "quality")), 0,
                context);
}

Json DemoCore::preload(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    (void)objectArg(request, "chapter");
    Json data = plan(drama, static_cast<int>(intArg(request, "index")), static_cast<int>(intArg(request, "quality")), 0,
                     context);
    // A preparation fetches the first segment ahead.
    const fs::path folder = m_media.folder(DemoMedia::renditionKey(drama, data["quality"].get<int>()));
    std::error_code error;
    const fs::path first = DemoMedia::isFile(drama.media) ? folder / "video.mp4" : folder / "seg_000.ts";
    const auto size = fs::file_size(first, error);
    data["prefetchedBytes"] = error ? 0 : std::min<std::uintmax_t>(size, 1024 * 1024);
    return data;
}

Json DemoCore::prepareHandoff(const Json &request, Context &context)
{
    return preload(request, context);
}

Json DemoCore::localPlayback(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    const auto episode = intArg(request, "index");
    const std::string mode = controls().localPlayback;
    if (mode.empty() || episode < 1 || episode > drama.available)
        return {{"url", ""}};
    // The stream's own files stand in for a finished download of the episode.
    const std::string key = DemoMedia::renditionKey(drama, DemoMedia::qualitiesFor(drama).front());
    m_media.prefer(key);
    waitFor(kMediaWaitMs, context, [&] { return m_media.state(key) != DemoMedia::State::Pending; },
            "演示视频仍在生成，请稍后重试");
    const fs::path folder = m_media.folder(key);
    const fs::path file = mode == "missing" ? folder / ("missing-" + std::to_string(episode) + ".mp4")
                          : DemoMedia::isFile(drama.media) ? folder / "video.mp4"
                                                           : folder / "index.m3u8";
    Json data = Json::object();
    data["url"] = file.string();
    data["headers"] = Json::object();
    if (drama.media == MediaKind::Cenc)
        data["decryptionKey"] = m_media.cencKey();
    data["session"] = "";
    data["local"] = true;
    data["routeIndex"] = 0;
    data["routeCount"] = 1;
    return data;
}

Json DemoCore::fallback(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const auto session = m_server.find(textArg(request, "session"));
    if (!session || session->released)
        fail("播放会话已失效，请重新打开", "session_expired");
    if (session->route + 1 >= session->routeCount)
        fail("没有更多可用线路", "no_route");
    const DemoDrama *drama = cat->find(session->dramaSourceId);
    if (drama == nullptr)
        fail("未找到该短剧，可能已下架", "not_found");
    return plan(*drama, session->episode, session->quality, session->route + 1, context);
}

Json DemoCore::resourceSettings(const Json &, Context &)
{
    requireInitialized();
    const std::lock_guard lock(m_mutex);
    Json data = m_resourceSettings;
    data["warning"] = "";
    data["systemProxyStatus"] = "";
    return data;
}

Json DemoCore::saveResourceSettings(const Json &request, Context &)
{
    requireInitialized();
    const Json &settings = objectArg(request, "settings");
    const std::string mode = textArg(settings, "proxyMode", "auto");
    if (mode != "auto" && mode != "direct" && mode != "manual")
        fail("连接方式无效", "bad_request");
    const std::string url = trim(textArg(settings, "proxyUrl"));
    const bool schemeKnown = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0
        || url.rfind("socks5://", 0) == 0 || url.rfind("socks5h://", 0) == 0;
    if (mode == "manual" && !url.empty() && !schemeKnown)
        fail("代理地址格式无效，仅支持 HTTP、HTTPS、SOCKS5", "bad_request");

    Json stored = Json::object();
    stored["proxyMode"] = mode;
    stored["proxyUrl"] = url;
    stored["catalogConcurrency"] = clampInt(intArg(settings, "catalogConcurrency", 3), 1, 6);
    stored["catalogIntervalMs"] = clampInt(intArg(settings, "catalogIntervalMs", 250), 0, 5000);
    stored["downloadConcurrency"] = clampInt(intArg(settings, "downloadConcurrency", 2), 1, 6);
    stored["downloadBySource"] = boolArg(settings, "downloadBySource");
    const std::lock_guard lock(m_mutex);
    if (!writeFileAtomic(m_folder / "resource-settings.json", stored.dump(2)))
        fail("无法保存网络与资源设置", "storage");
    m_resourceSettings = stored;
    Json data = stored;
    data["warning"] = mode == "manual" && url.empty() ? "未填写代理地址，将直接连接" : "";
    data["systemProxyStatus"] = "";
    return data;
}

} // namespace demo
