// The actions: how each call of the core is dispatched, checked against the test controls and answered from the
// parts that hold the state.
#include "demo_core.h"

#include "demo_danmaku.h"
#include "demo_lan_json.h"

#include <algorithm>
#include <array>

namespace demo {

namespace {

// Bounds the wait for a rendition in plan and localPlayback. When it runs out, the caller gets a
// "timeout" failure instead of a reply.
constexpr std::int64_t kMediaWaitMs = 65000;
constexpr std::int64_t kPosterWaitMs = 60000;
// A held request goes on after this even when its hold stays, so a test that forgets one cannot hang.
constexpr std::int64_t kHoldLimitMs = 120000;
// Ten minutes, or 600000 ms. cached calls a listing fresh while its age is below this; at exactly
// this age it no longer is.
constexpr std::int64_t kCachedFreshMs = 10 * 60 * 1000;
// With kRecommendationBatches this caps one round at 12 * 3 = 36 dramas, even when the kind holds
// more.
constexpr int kRecommendationBatch = 12;
constexpr int kRecommendationBatches = 3;
// Every resolve and fallback registers under this one name in m_playback, so cancelPlayback needs
// only a sequence to reach them.
constexpr const char *kPlaybackSession = "playback";

// A string comes back without quotes and null as empty text; any other value is dumped as JSON, so
// the number 12 gives "12".
std::string textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
}

// The kind of drama a recommendation feed shows; fails for an unknown feed.
DramaKind recommendationKind(const std::string &category)
{
    if (category == "short_play")
        return DramaKind::Real;
    if (category == "comic_series")
        return DramaKind::Comic;
    if (category == "ai_series")
        return DramaKind::Ai;
    fail("推荐分类不存在", "not_found");
}

// What the demo never reaches by itself (a wait the source asked for, a failed save or check), for tests.
Json withOverrides(Json status, const Json &overrides)
{
    // The merge is shallow: an override replaces the whole value under its key, nested objects
    // included, or adds the key if the status lacks it. Null or an empty object changes nothing.
    for (const auto &[key, value] : overrides.items())
        status[key] = value;
    return status;
}

// `text` with the "payload" of a "lan" request's "lan" object replaced by {}, the payload's own text in `payload`.
std::string lanRequestText(std::string_view text, std::string &payload)
{
    const auto action = rawjson::member(text, "action");
    // The span covers raw JSON text, quotes included, hence the quoted comparison. Any other
    // action gets its text back unchanged and leaves `payload` as it was.
    if (!action || action->of(text) != "\"lan\"")
        return std::string(text);
    const auto lan = rawjson::member(text, "lan");
    if (!lan)
        return std::string(text);
    const auto inner = rawjson::member(lan->of(text), "payload");
    if (!inner)
        return std::string(text);
    // `inner` was found in the text of the "lan" object alone, so its offsets count from there.
    // With that object at 20 and the payload at 11 to 40 inside it, the span in the whole request
    // is 31 to 60.
    const rawjson::Span span{lan->begin + inner->begin, lan->begin + inner->end};
    payload = std::string(span.of(text));
    // Putting {} in the gap keeps the request valid JSON, so it can still be parsed as a whole.
    return rawjson::splice(text, span, "{}");
}

} // namespace

// The state of one call, lent to its handler by reference. handle fills it for requests and
// openDownload for transfers. waitFor reads the two tickets and the stop flag to learn whether the
// work was given up.
struct DemoCore::Context {
    std::string action;
    std::shared_ptr<ReadRegistry::Ticket> ticket;   // a keyed read
    std::shared_ptr<ReadRegistry::Ticket> playback; // a resolve or fallback
    // Stays null for calls that come through handle. It is borrowed from the caller of
    // openDownload, so the flag must outlive the call.
    const std::atomic<bool> *stop = nullptr;        // a transfer of the download engine
    std::string lanPayload;                         // the raw "payload" of a "lan" request
    // Once a handler sets this, handle ignores the value the handler returned.
    std::optional<std::string> rawData;             // a reply's "data" as text, sent as it is
};

// Maps an action's name to the member function that answers it. A new action needs an entry here,
// and one in isKeyed as well if cancelRead is to reach it.
const std::map<std::string, DemoCore::Handler> &DemoCore::handlers()
{
    // Built on the first call, which C++ guards against concurrent entry, and only read
    // afterwards, so parallel calls can share it.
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
        {"downloads", &DemoCore::downloads},
        {"controlDownloads", &DemoCore::controlDownloads},
        {"controlDownloadBatch", &DemoCore::controlDownloadBatch},
        {"storage", &DemoCore::storage},
        {"downloadDirectory", &DemoCore::downloadDirectory},
        {"moveDownloads", &DemoCore::moveDownloads},
        {"resourceSettings", &DemoCore::resourceSettings},
        {"saveResourceSettings", &DemoCore::saveResourceSettings},
    };
    return table;
}

// Names the actions that handle registers in m_reads, which is what lets cancelRead end their
// waits.
bool DemoCore::isKeyed(const std::string &action)
{
    static const std::array keyed = {"catalog", "categories", "suggestions", "recommendations",
                                     "metadata", "danmaku", "preload", "prepareHandoff"};
    // The elements are const char *, but comparing one with a std::string compares the characters,
    // not the pointers.
    return std::find(keyed.begin(), keyed.end(), action) != keyed.end();
}

// Takes one request through fixed stages: cut out the LAN payload, parse, ask the test controls,
// register tickets, delay, hold, check for cancellation, apply a forced failure, run the handler.
// `text` must be a non-null, null-terminated string. Failures become replies with ok false and a
// code.
Reply DemoCore::handle(const char *text)
{
    // Lives outside the try because it is applied after the catches: a fault replaces an error
    // reply just as it replaces a good one. It stays empty when the request could not be read.
    std::string fault;
    Json reply;
    try {
        // A LAN payload is carried as its bytes: it is cut out before the rest is read.
        std::string lanPayload;
        const std::string readable = lanRequestText(text, lanPayload);
        // With exceptions off, a syntax error gives a discarded value, so broken JSON and JSON
        // that is no object end in the same "bad_request".
        const Json request = Json::parse(readable, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded() || !request.is_object())
            fail("请求格式无效", "bad_request");
        Context context;
        context.lanPayload = std::move(lanPayload);
        context.action = textArg(request, "action");

        // Asked once, before any waiting. Of these settings only the hold is looked up again
        // later, while the call waits for it to lift.
        const DemoControls::ForAction controls = m_controls.forAction(context.action);
        fault = controls.fault;

        const auto session = request.find("session");
        const auto sequence = request.find("sequence");
        // A keyed action that lacks a text session or an integer sequence still runs, but without
        // a ticket, so cancelRead cannot reach it.
        if (isKeyed(context.action) && session != request.end() && session->is_string() && sequence != request.end()
            && sequence->is_number_integer())
            context.ticket = m_reads.begin(session->get<std::string>(), sequence->get<std::int64_t>());
        // These two have a registry of their own: cancelPlayback ends their waits, cancelRead does
        // not.
        if ((context.action == "resolve" || context.action == "fallback") && sequence != request.end()
            && sequence->is_number_integer())
            context.playback = m_playback.begin(kPlaybackSession, sequence->get<std::int64_t>());
        // Ends the ticket on every way out of the try block, including the exceptions thrown by
        // fail. One object serves each registry, and an empty ticket makes it do nothing.
        struct EndRead {
            ReadRegistry &reads;
            std::shared_ptr<ReadRegistry::Ticket> ticket;
            ~EndRead()
            {
                if (ticket)
                    reads.end(ticket);
            }
        } endRead{m_reads, context.ticket}, endPlayback{m_playback, context.playback};

        // With no condition and no message, running out of time is the normal end of this wait;
        // only a cancellation turns it into a failure.
        if (controls.delay > 0)
            waitFor(controls.delay, context, {}, nullptr);
        if (controls.held) {
            // Looks the hold up again on each check, so a test can lift it while the request
            // waits.
            const auto lifted = [this, &context] { return !m_controls.holds(context.action); };
            waitFor(kHoldLimitMs, context, lifted, nullptr);
        }
        // Without a delay or hold no wait has looked at the ticket yet. This stops a read that is
        // already cancelled before its handler does any work.
        if (context.ticket && context.ticket->cancelled)
            fail("读取已取消", "cancelled");
        // Placed after the delay and the hold, so a test can have a slow failure, and before the
        // lookup, so even an unknown action can be made to fail this way.
        if (controls.failure)
            throw *controls.failure;
        const auto &table = handlers();
        const auto handler = table.find(context.action);
        if (handler == table.end())
            fail("本地核心不支持此操作：" + context.action, "unsupported");
        // Calls through a pointer to member, so every handler needs the same signature, even those
        // that use neither argument.
        Json data = (this->*(handler->second))(request, context);
        // The text is pasted in unparsed, so it must be valid JSON by itself. Returning here skips
        // both the test warning and the fault replies further down.
        if (context.rawData)
            return {false, R"({"ok":true,"data":)" + *context.rawData + "}"};
        // Overwrites the handler's own "warning", such as the empty one from catalog. A reply that
        // is no object has no place for it.
        if (controls.warning && data.is_object())
            data["warning"] = *controls.warning;
        reply = Json::object();
        reply["ok"] = true;
        reply["data"] = std::move(data);
    } catch (const Failure &failure) {
        // fail ends up here: its message and code become the reply, so a handler can call it at
        // any depth without passing errors back.
        reply = {{"ok", false}, {"error", failure.error()}, {"code", failure.code()}};
    } catch (const nlohmann::json::exception &) {
        // This catch must stay ahead of the next one. The library's exceptions derive from
        // std::exception, so in the other order a wrongly typed argument would be reported as
        // "internal".
        reply = {{"ok", false}, {"error", "请求参数无效"}, {"code", "bad_request"}};
    } catch (const std::exception &) {
        // The reply carries a fixed text; what the exception itself said is not passed on.
        reply = {{"ok", false}, {"error", "本地核心内部错误，请重试"}, {"code", "internal"}};
    }

    // The faults act after the handler has run, so whatever it changed stays changed although the
    // caller gets a spoilt reply. This is the only reply whose first member is true, and it has no
    // text.
    if (fault == "null")
        return {true, {}};
    // The bytes FF and FE never occur in UTF-8, so the structure is sound JSON and only the
    // encoding is broken.
    if (fault == "invalidUtf8")
        return {false, "{\"ok\":true,\"data\":{\"text\":\"\xff\xfe\"}}"};
    // Valid JSON whose "ok" is the text "true" where real replies carry a boolean.
    if (fault == "okText")
        return {false, R"({"ok":"true","data":{}})"};
    if (fault == "notJson")
        return {false, "<html>502 Bad Gateway</html>"};
    // Replacing invalid UTF-8 matters here: the strict default of dump would throw, and this line
    // stands outside the try, so the exception would leave handle.
    return {false, reply.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

void DemoCore::checkSource(const Json &request)
{
    if (textArg(request, "source") != kSource)
        fail("当前版本不包含此站源", "source");
}

// The drama belongs to the catalogue. Callers keep the shared pointer in a local for as long as
// they use the reference.
const DemoDrama &DemoCore::dramaOf(const Json &request, const std::shared_ptr<const Catalogue> &catalogue)
{
    const Json &drama = objectArg(request, "drama");
    // A drama that names no source counts as this one, because kSource is passed as the default;
    // checkSource passes none.
    if (textArg(drama, "source", kSource) != kSource)
        fail("当前版本不包含此站源", "source");
    return catalogue->resolve(drama);
}

// Returns when `ready` held, or when time ran out and `pendingMessage` is null. Every other end
// throws. A caller that passes null must therefore look at the state itself if the outcome
// matters.
void DemoCore::waitFor(std::int64_t ms, Context &context, const std::function<bool()> &ready,
                       const char *pendingMessage)
{
    // Any one of the three signals is enough. A context with none of them set, as for a plain
    // cover request, can end only by `ready` or by time.
    const auto abandoned = [&] {
        if (context.ticket && context.ticket->cancelled)
            return true;
        if (context.stop != nullptr && *context.stop)
            return true;
        return context.playback && context.playback->cancelled;
    };
    switch (m_waits.wait(ms, ready, abandoned)) {
    case Waits::Outcome::Abandoned:
        // The kind of call picks the message: keyed read first, then download, otherwise playback.
        // All three share the code "cancelled", so a caller can tell them from real errors by the
        // code alone.
        if (context.ticket)
            fail("读取已取消", "cancelled");
        if (context.stop != nullptr)
            fail("下载已停止", "cancelled");
        // fail throws, so control does not run on into the next case.
        fail("播放请求已取消", "cancelled");
    case Waits::Outcome::TimedOut:
        if (pendingMessage != nullptr)
            fail(pendingMessage, "timeout");
        return;
    case Waits::Outcome::Ready:
        return;
    }
}

Json DemoCore::initialize(const Json &request, Context &)
{
    const std::string directory = textArg(request, "directory");
    if (directory.empty())
        fail("缺少应用数据目录", "bad_request");
    // Has to come before the reply is built, which reports folder() rather than the text that was
    // sent.
    start(directory);
    Json data = Json::object();
    const Json allSources = m_controls.current().allSources;
    // The key is left out, not sent as null, when the test controls set no value.
    if (!allSources.is_null())
        data["allSources"] = allSources;
    data["variant"] = kSource;
    data["directory"] = folder().string();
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
    // A request without a session cancels nothing and is still answered as a success.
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
    return {{"count", m_leases.command(command, jobId)}};
}

Json DemoCore::lan(const Json &request, Context &context)
{
    requireInitialized();
    const auto arguments = request.find("lan");
    // The arguments hold {} where the payload was; its original bytes travel beside them in
    // lanPayload. A missing "lan", or one that is no object, counts as no arguments.
    context.rawData = m_lan.command(textArg(request, "command"),
                                    arguments != request.end() && arguments->is_object() ? *arguments : Json::object(),
                                    context.lanPayload);
    // A placeholder: with rawData set, handle sends that text and never looks at this null.
    return Json();
}

Json DemoCore::enqueueDownloads(const Json &request, Context &)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    const std::int64_t quality = intArg(request, "quality");
    const bool force = boolArg(request, "force");
    const auto entries = request.find("entries");
    if (entries == request.end() || !entries->is_array())
        fail("下载分集无效", "bad_request");
    // The engine gets both the catalogue's drama and the "drama" object as the caller sent it.
    return {{"added", m_engine.enqueue(drama, objectArg(request, "drama"), quality, force, *entries)}};
}

Json DemoCore::downloads(const Json &, Context &)
{
    const auto cat = catalogue();
    return m_engine.jobs(*cat);
}

Json DemoCore::controlDownloads(const Json &request, Context &)
{
    requireInitialized();
    m_engine.control(textArg(request, "command"), textArg(request, "jobId"));
    return Json::object();
}

Json DemoCore::controlDownloadBatch(const Json &request, Context &)
{
    requireInitialized();
    const auto ids = request.find("jobIds");
    const auto expected = request.find("expectedVersions");
    // A missing list goes on as null, not as an empty array, so the engine can tell the two apart.
    return m_engine.controlBatch(textArg(request, "command"), ids == request.end() ? Json() : *ids,
                                 expected == request.end() ? Json() : *expected);
}

Json DemoCore::storage(const Json &, Context &)
{
    requireInitialized();
    return m_downloads.storage();
}

Json DemoCore::downloadDirectory(const Json &, Context &)
{
    requireInitialized();
    return {{"directory", m_downloads.directory().string()}};
}

Json DemoCore::moveDownloads(const Json &request, Context &)
{
    requireInitialized();
    const std::string directory = textArg(request, "directory");
    // Checked before the engine is suspended, so an empty choice does not interrupt running
    // transfers.
    if (directory.empty())
        fail("请选择目标目录", "bad_request");
    // Transfers stop while the files move and go on at the new place.
    return m_engine.whileSuspended([&] { return m_downloads.move(fs::path(directory)); });
}

Json DemoCore::rankingBoards(const Json &, Context &)
{
    requireInitialized();
    // A board's id is what the caller sends back as "board" to rankings.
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
    // Pages count from 1; a missing, zero or negative page is read as the first.
    const int page = static_cast<int>(std::max<std::int64_t>(1, intArg(request, "page", 1)));
    const auto members = cat->board(board);
    // A board without dramas and an unknown board look the same here, and both fail.
    if (members.empty())
        fail("榜单不存在", "not_found");
    Json items = Json::array();
    // The first page starts at index 0 and the second at kPageSize. The rank is the index plus
    // one, so it runs on across pages. A page past the end gives an empty list with hasMore false.
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    for (std::size_t i = start; i < members.size() && i < start + kPageSize; ++i)
        items.push_back({{"rank", i + 1}, {"drama", members[i]->brief}, {"metric", "热度 " + textOf(members[i]->full["heat"])}});
    const std::int64_t now = nowMs();
    Json data = Json::object();
    data["items"] = std::move(items);
    data["page"] = page;
    data["hasMore"] = start + kPageSize < members.size();
    data["warning"] = "";
    // Subtracting the remainder cuts the time back to a full hour since the epoch: 7500000 ms
    // becomes 7200000 ms. The text therefore stays the same within an hour.
    data["updatedText"] = "每小时更新 · " + localHourMinute(now - now % 3600000);
    return data;
}

namespace {

// Builds one batch of a feed without changing any state. The same catalogue, kind, round and
// position give the same dramas, which lets cachedRecommendations repeat what recommendations
// showed.
Json recommendationPage(const Catalogue &catalogue, DramaKind kind, int round, int position, bool fresh)
{
    auto list = catalogue.ofKind(kind);
    // The order depends only on the drama's id and the round. Batches of one round are thus slices
    // of one fixed order and do not repeat each other, while a new round mixes the dramas anew.
    const auto order = [round](const DemoDrama *drama) { return mix(hashText(drama->sourceId) ^ std::uint64_t(round)); };
    // A stable sort keeps the catalogue's order where two keys happen to be equal.
    std::stable_sort(list.begin(), list.end(), [&](const DemoDrama *a, const DemoDrama *b) { return order(a) < order(b); });
    // Rounds up, then caps: 13 dramas give 24 / 12 = 2 batches, while 100 give 111 / 12 = 9, cut
    // to 3.
    const int batches = std::min(kRecommendationBatches,
                                 static_cast<int>((list.size() + kRecommendationBatch - 1) / kRecommendationBatch));
    Json items = Json::array();
    const std::size_t start = static_cast<std::size_t>(position) * kRecommendationBatch;
    // A position past the last batch yields no items even if the kind has more dramas: position 3
    // would start at index 36, beyond the cap.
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
    // Resolved before the cursor moves, so an unknown feed fails without changing anything in
    // m_library.
    const DramaKind kind = recommendationKind(category);
    const bool more = textArg(request, "command") == "more";
    const bool force = boolArg(request, "force");
    const RecommendationCursor cursor = m_library.moveRecommendations(category, force, more);
    return recommendationPage(*cat, kind, cursor.round, cursor.position, true);
}

Json DemoCore::cachedRecommendations(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string category = textArg(request, "category");
    const DramaKind kind = recommendationKind(category);
    // Only reads the cursor, unlike recommendations, which moves it; asking for the cached batch
    // never uses one up.
    const RecommendationCursor cursor = m_library.recommendations(category);
    return recommendationPage(*cat, kind, cursor.round, cursor.position, false);
}

Json DemoCore::suggestions(const Json &request, Context &)
{
    const auto cat = catalogue();
    const std::string query = trim(textArg(request, "query"));
    std::vector<const DemoDrama *> found = cat->select("", query);
    // With nothing typed, the hot board's titles take the place of search results.
    if (query.empty())
        found = cat->board("hongguo-hot");
    Json items = Json::array();
    for (const DemoDrama *drama : found) {
        // At most eight titles are offered; the rest of the matches are dropped.
        if (items.size() >= 8)
            break;
        items.push_back(drama->title);
    }
    return {{"items", items}};
}

Json DemoCore::danmaku(const Json &request, Context &)
{
    requireInitialized();
    const Controls settings = m_controls.current();
    // Noted before any check, so requests that fail below are recorded too.
    m_controls.noteDanmaku(request);
    const std::string sessionId = textArg(request, "playbackSession");
    const std::int64_t startMs = intArg(request, "startMs");
    const std::int64_t durationMs = intArg(request, "durationMs");
    // Failures are picked by exact start time, so a test can break one window and leave its
    // neighbours working. This comes before the session check and wins over it.
    if (std::find(settings.danmakuFailures.begin(), settings.danmakuFailures.end(), startMs)
        != settings.danmakuFailures.end())
        fail("弹幕服务暂不可用", "danmaku");
    const auto session = m_server.find(sessionId);
    // The session ends at the very millisecond of expiresAt, not after it.
    if (!session || session->released || nowMs() >= session->expiresAt)
        fail("播放会话已失效，请重新打开", "session_expired");
    if (startMs < 0 || durationMs <= startMs)
        fail("弹幕时间范围无效", "bad_request");
    // The last window is cut at the episode's end. The check above has made sure that the end lies
    // past startMs.
    const std::int64_t nextMs = std::min(startMs + kDanmakuWindowMs, durationMs);
    Json data = Json::object();
    data["episodeId"] = session->danmakuId;
    data["startMs"] = startMs;
    data["nextMs"] = nextMs;
    data["items"] = danmakuComments(session->danmakuId, startMs, nextMs, settings.danmakuPerWindow);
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
        // A search answers in full, so the reply says page 1 whatever page was asked for.
        data["page"] = 1;
        data["fresh"] = true;
        return data;
    }
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    for (std::size_t i = start; i < selected.size() && i < start + kPageSize; ++i)
        items.push_back(selected[i]->brief);
    // Must run before `items` is moved into the reply, because it still asks whether the page was
    // empty. cached later rebuilds its list from what is noted here; searches return earlier and
    // are not noted.
    m_library.noteServed(category, page, !items.empty(), nowMs());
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
    const DemoLibrary::Served served = m_library.served(category);
    const auto selected = cat->select(category, "");
    Json items = Json::array();
    // Gives the served pages back as one list: after three pages, the first 3 * kPageSize dramas,
    // or all of them if there are fewer.
    const std::size_t count = std::min(selected.size(), static_cast<std::size_t>(served.pages) * kPageSize);
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(selected[i]->brief);
    Json data = Json::object();
    data["items"] = std::move(items);
    // Before anything was served the list is empty, yet hasMore is true, so the caller does not
    // take the category for an empty one.
    data["hasMore"] = served.pages == 0 || count < selected.size();
    data["warning"] = "";
    data["page"] = std::max(1, served.pages);
    const Json forced = m_controls.current().cachedFresh;
    // A boolean from the test controls decides alone. Otherwise a listing is fresh only if a page
    // was served, its time is known and that time is recent enough.
    data["fresh"] = forced.is_boolean() ? forced.get<bool>()
                                        : served.pages > 0 && served.at > 0 && nowMs() - served.at < kCachedFreshMs;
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
    return withOverrides(m_library.status(nowMs()), m_controls.current().statusOverride);
}

Json DemoCore::sourceJob(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    const std::string command = textArg(request, "command");
    const int steps = DemoLibrary::jobSteps(command);
    // Zero steps is how jobSteps reports a command it does not know; no job is started for it.
    if (steps == 0)
        fail("不支持的站源任务：" + command, "unsupported");
    std::string sample;
    // The sample title is optional: a missing drama, or one that is no object, leaves it empty and
    // the job still starts.
    if (const auto drama = request.find("drama"); drama != request.end() && drama->is_object())
        sample = textArg(*drama, "title");
    const std::int64_t stepMs = m_controls.current().jobStepMs;
    const Json status = m_library.startJob(command, sample, steps, stepMs, nowMs());
    return withOverrides(status, m_controls.current().statusOverride);
}

Json DemoCore::cancelSourceJob(const Json &request, Context &)
{
    checkSource(request);
    requireInitialized();
    return withOverrides(m_library.cancelJob(nowMs()), m_controls.current().statusOverride);
}

Json DemoCore::cover(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    // A negative number marks a drama without a poster. That is a normal answer with an empty path
    // here, which prepareCover turns into a failure.
    if (drama.poster < 0)
        return {{"path", ""}, {"heic", false}};
    waitFor(kPosterWaitMs, context, [this] { return m_media.state(DemoMedia::kPosters) != DemoMedia::State::Pending; },
            "海报仍在生成，请稍后重试");
    // The wait ends as soon as the posters are no longer pending, which includes having failed, so
    // readiness needs its own check.
    if (m_media.state(DemoMedia::kPosters) != DemoMedia::State::Ready)
        fail("海报暂不可用", "cover");
    return {{"path", m_media.poster(drama).string()}, {"heic", drama.heicCover}};
}

Json DemoCore::prepareCover(const Json &request, Context &context)
{
    Json found = cover(request, context);
    if (found["path"].get_ref<const std::string &>().empty())
        fail("海报暂不可用", "cover");
    Json data = Json::object();
    data["heic"] = found["heic"];
    data["path"] = found["path"];
    // Both stay empty when the poster needs no conversion; the caller then has just "path" to use.
    data["input"] = "";
    data["filters"] = "";
    if (found["heic"].get<bool>()) {
        // A fresh copy every time: the caller deletes the input once it has decoded it.
        const fs::path inputs = folder() / "cover-inputs";
        // One error code serves both calls. If the folder cannot be made, the copy into it fails
        // as well and sets the code that is tested.
        std::error_code error;
        fs::create_directories(inputs, error);
        // A random name keeps parallel calls apart, so one caller's deletion does not take away
        // another's input.
        const fs::path input = inputs / ("input-" + randomHex(8) + ".hevc");
        fs::copy_file(m_media.coverStill(), input, error);
        if (error)
            fail("海报格式转换准备失败，请重试", "cover");
        data["input"] = input.string();
        // In FFmpeg's filter syntax this turns the picture 90 degrees clockwise.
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
    // The hash makes the choice fixed per drama: of those with fewer free than available episodes,
    // roughly one in three carries the warning, and the same ones each time.
    const bool trialOnly = drama.freeEpisodes < drama.available && hashText(drama.sourceId) % 3 == 0;
    data["warning"] = trialOnly ? "部分分集需要会员，可能只提供试看" : "";
    return data;
}

Json DemoCore::metadata(const Json &request, Context &)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    // A copy, so adding the date leaves the shared catalogue's record as it is.
    Json record = drama.full;
    record["onlineDate"] = drama.onlineDate;
    return {{"drama", record}};
}

// Turns an episode into something playable, for resolve, preload, fallback and openDownload: picks
// the quality, waits for the rendition, registers a new PlaySession and describes it in the reply.
// Each successful call adds a session of its own.
Json DemoCore::plan(const DemoDrama &drama, int episode, int quality, int route, Context &context, bool download)
{
    // Episodes count from 1 up to and including `available`.
    if (episode < 1 || episode > drama.available)
        fail("该集暂不可播放", "episode_unavailable");
    const std::vector<int> offered = DemoMedia::qualitiesFor(drama);
    // The chosen quality can differ from the one asked for, so the reply, the session and the
    // rendition key all use `chosen`.
    const int chosen = DemoMedia::chooseQuality(offered, quality);
    const std::string key = DemoMedia::renditionKey(drama, chosen, episode);
    m_media.prefer(key);
    waitFor(kMediaWaitMs, context, [&] { return m_media.state(key) != DemoMedia::State::Pending; },
            "演示视频仍在生成，请稍后重试");
    std::string error;
    // The wait also ends when the rendition failed; its own error text then becomes the message.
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
    const Controls settings = m_controls.current();
    const auto routes = settings.routeCounts.find(drama.sourceId);
    // Two routes unless the test controls name another count for this drama. fallback compares
    // against this number.
    session->routeCount = routes == settings.routeCounts.end() ? 2 : routes->second;
    // Only route 0 is marked broken, so a fallback to route 1 gets a session without the mark.
    session->broken = drama.brokenFirstRoute && route == 0;
    session->singleFile = DemoMedia::isFile(drama.media);
    session->mediaKey = key;
    session->folder = m_media.folder(key);
    session->expiresAt = nowMs() + settings.planLifetimeMs;
    session->download = download;
    // The session is filled in completely before this line, since from here on other calls can
    // find it by its id.
    m_server.add(session);

    Json qualities = Json::array();
    for (const int q : offered)
        qualities.push_back(q);
    Json data = Json::object();
    data["url"] = m_server.urlFor(*session);
    data["headers"] = DemoServer::headersFor(*session);
    // Present only for this kind of media; readers such as openDownload must cope without the key.
    if (drama.media == MediaKind::Cenc)
        data["decryptionKey"] = m_media.cencKey();
    data["quality"] = chosen;
    data["qualities"] = std::move(qualities);
    data["session"] = session->id;
    data["danmakuId"] = session->danmakuId;
    // Stays 0 except in preload, which puts its own figure here.
    data["prefetchedBytes"] = 0;
    data["expiresAt"] = session->expiresAt;
    data["routeIndex"] = route;
    data["routeCount"] = session->routeCount;
    data["local"] = false;
    data["duration"] = m_media.secondsOf(key);
    return data;
}

// Gives the download engine the same plan a player would get, without going through handle.
// Failures are thrown to the caller instead of becoming a reply.
DownloadSource DemoCore::openDownload(const std::string &sourceId, int episode, std::int64_t quality, int route,
                                      const std::atomic<bool> &stop)
{
    const auto cat = m_library.catalogue(nowMs());
    const DemoDrama *drama = cat->find(sourceId);
    if (drama == nullptr)
        fail("未找到该短剧，可能已下架", "not_found");
    Context context;
    context.action = "download";
    // The context has no tickets, so this flag is the only thing that can cut plan's wait short.
    context.stop = &stop;
    const Json data = plan(*drama, episode, DemoMedia::downloadQuality(DemoMedia::qualitiesFor(*drama), quality), route,
                           context, true);
    DownloadSource source;
    source.url = data["url"];
    source.headers = data["headers"];
    source.session = data["session"];
    source.quality = data["quality"];
    source.routeCount = data["routeCount"];
    source.singleFile = DemoMedia::isFile(drama->media);
    // Read with a default because plan leaves the key out for other media, and operator[] on a
    // const object must not be used with a missing key.
    source.decryptionKey = data.value("decryptionKey", "");
    return source;
}

Json DemoCore::resolve(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    (void)objectArg(request, "chapter");
    // The chapter above is read but its value is dropped; the index alone picks the episode.
    const std::int64_t index = intArg(request, "index");
    // A downloaded episode plays from its file unless the caller asks for the stream.
    if (!boolArg(request, "force"))
        if (auto local = m_engine.localPlan(drama.id(), index, false))
            return std::move(*local);
    // Playback starts on route 0, and fallback counts up from there.
    return plan(drama, static_cast<int>(index), static_cast<int>(intArg(request, "quality")), 0, context);
}

Json DemoCore::preload(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    (void)objectArg(request, "chapter");
    // Runs the full plan, including the wait for the rendition, and so registers a session just as
    // resolve does.
    Json data = plan(drama, static_cast<int>(intArg(request, "index")), static_cast<int>(intArg(request, "quality")), 0,
                     context);
    // A preparation fetches the first segment ahead.
    const fs::path folder = m_media.folder(
        DemoMedia::renditionKey(drama, data["quality"].get<int>(), intArg(request, "index")));
    std::error_code error;
    // Single-file media has one video file; the rest is cut into segments, of which the first
    // counts.
    const fs::path first = DemoMedia::isFile(drama.media) ? folder / "video.mp4" : folder / "seg_000.ts";
    const auto size = fs::file_size(first, error);
    // Takes the file's size, capped at 1 MiB: 300000 bytes give 300000, 5000000 give 1048576. A
    // file that cannot be read gives 0 instead of failing the call.
    data["prefetchedBytes"] = error ? 0 : std::min<std::uintmax_t>(size, 1024 * 1024);
    return data;
}

Json DemoCore::prepareHandoff(const Json &request, Context &context)
{
    // Shares the work of preload but keeps the context of its own action, so a cancelled read
    // still ends the wait.
    return preload(request, context);
}

Json DemoCore::localPlayback(const Json &request, Context &context)
{
    const auto cat = catalogue();
    const DemoDrama &drama = dramaOf(request, cat);
    const auto episode = intArg(request, "index");
    const std::string mode = m_controls.current().localPlayback;
    // Without a test mode the answer comes from the engine's real downloads; an empty "url" means
    // there is none.
    if (mode.empty()) {
        auto local = m_engine.localPlan(drama.id(), episode, true);
        return local ? std::move(*local) : Json{{"url", ""}};
    }
    // An episode out of range gets the same empty answer as one that was not downloaded, where
    // plan would fail.
    if (episode < 1 || episode > drama.available)
        return {{"url", ""}};
    // The stream's own files stand in for a finished download of the episode.
    const std::string key = DemoMedia::renditionKey(drama, DemoMedia::qualitiesFor(drama).front(), episode);
    m_media.prefer(key);
    waitFor(kMediaWaitMs, context, [&] { return m_media.state(key) != DemoMedia::State::Pending; },
            "演示视频仍在生成，请稍后重试");
    const fs::path folder = m_media.folder(key);
    // The "missing" mode names a file such as missing-3.mp4, which the other paths here do not
    // use, in place of the video or the playlist.
    const fs::path file = mode == "missing" ? folder / ("missing-" + std::to_string(episode) + ".mp4")
                          : DemoMedia::isFile(drama.media) ? folder / "video.mp4"
                                                           : folder / "index.m3u8";
    Json data = Json::object();
    data["url"] = file.string();
    data["headers"] = Json::object();
    if (drama.media == MediaKind::Cenc)
        data["decryptionKey"] = m_media.cencKey();
    // No PlaySession stands behind a local file, so there is no id to hand out, and the single
    // route leaves nothing to fall back to.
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
    // With two routes, a session on route 0 may move to route 1, while one already on route 1 ends
    // here.
    if (session->route + 1 >= session->routeCount)
        fail("没有更多可用线路", "no_route");
    // Looked up again by id, because the session stores only the id and the drama may be absent
    // from the present catalogue.
    const DemoDrama *drama = cat->find(session->dramaSourceId);
    if (drama == nullptr)
        fail("未找到该短剧，可能已下架", "not_found");
    // Keeps the episode and the quality already chosen, and registers a new session for the next
    // route. The old one is not released here.
    return plan(*drama, session->episode, session->quality, session->route + 1, context);
}

Json DemoCore::resourceSettings(const Json &, Context &)
{
    requireInitialized();
    // Works on a copy: the two fields added below go to the caller and not into the stored
    // settings.
    Json data = m_settings.current();
    data["warning"] = "";
    data["systemProxyStatus"] = "";
    return data;
}

Json DemoCore::saveResourceSettings(const Json &request, Context &)
{
    requireInitialized();
    Json data = m_settings.save(objectArg(request, "settings"));
    // A higher concurrency starts waiting transfers at once.
    m_engine.wake();
    // Manual mode without an address is saved all the same; the caller only gets a warning with
    // the reply.
    const bool direct = data["proxyMode"] == "manual" && data["proxyUrl"] == "";
    data["warning"] = direct ? "未填写代理地址，将直接连接" : "";
    data["systemProxyStatus"] = "";
    return data;
}

} // namespace demo
