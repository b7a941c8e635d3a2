/*
 * Turns each operation of the repository into a JSON request to the native core and the reply into
 * a record. Apart from `lan`, an operation goes through `call`, which evens out failures, to
 * `gate`, which checks the user's rights, performs the exchange and checks afterwards that the
 * same user is still active. Reads that can be replaced or cancelled pass through `read` first,
 * which gives them a session and a rising sequence number. Large replies are parsed on the
 * request's thread by a `ThreadRead`, and the record is taken only after the gate has let the
 * reply through. Operations that suspend before their main request compare the profile epoch
 * themselves.
 */
#include "core/native_repository.h"

#include "core/async.h"
#include "core/catalog_page.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/core_bridge.h"
#include "core/cover_conversion.h"
#include "core/danmaku_page.h"
#include "core/download_job.h"
#include "core/drama.h"
#include "core/failures.h"
#include "core/playback_plan.h"
#include "core/ranking.h"
#include "core/source_site.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

namespace {

// Also the catch-all text: `call`, `sendExempt` and `lan` turn every exception that is not one of
// their known failures into it.
const QString kLoadFailure = QStringLiteral("本地核心加载失败，请使用完整安装包重新安装");
// Thrown both when the profile epoch moved during a request and when the repository was destroyed
// meanwhile.
const QString kUserChanged = QStringLiteral("用户已切换，请重新操作");

// The id is the clock's microseconds, pushed up by one past the last id when the clock has not
// advanced or has gone back. With `last` at 1000 and the clock at 1000 or 990, the next id is
// 1001. Within one process the ids therefore strictly rise.
QString nextInstanceId()
{
    // Two repositories built in the same microsecond still get different sessions.
    static qint64 last = 0;
    qint64 now = Clock::instance().nowMicros();
    if (now <= last)
        now = last + 1;
    last = now;
    return QString::number(now);
}

bool isOneOf(const std::string &value, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (value == name)
            return true;
    }
    return false;
}

// The request member as text; a member of another type fails the request like a broken reply would.
std::string requestText(const Json &request, const char *key)
{
    // A missing member and an explicit null both read as empty text; only a present value of
    // another type is an error.
    const Json *member = json::find(request, key);
    if (member == nullptr || member->is_null())
        return {};
    if (!member->is_string())
        throw FormatError(kLoadFailure);
    return member->get<std::string>();
}

// The source inside the request's "drama" object, which is what the gate authorizes for requests
// about one drama. No drama, or one without a source, gives an empty string, and the decision is
// then left to `authorize`.
QString dramaSource(const Json &request)
{
    const Json *drama = json::find(request, "drama");
    if (drama == nullptr || drama->is_null())
        return {};
    if (!drama->is_object())
        throw FormatError(kLoadFailure);
    return json::toQString(requestText(*drama, "source"));
}

// An exempt request (a release, a lease end, a cancel) sent straight through the bridge: the gate would add nothing
// to it, and it must reach the core even after the repository that owes it is gone. Fails as the gate would.
QCoro::Task<Json> sendExempt(Json request)
{
    try {
        // The timeout comes from the same table the gate uses, so an exempt request waits equally
        // long on either way out.
        const qint64 timeout = NativeRepository::timeoutFor(requestText(request, "action"));
        std::string text = json::dump(request);
        co_return co_await CoreBridge::exchange(std::move(text), timeout);
    } catch (const AppFailure &) {
        throw;
    } catch (...) {
        throw AppFailure(kLoadFailure);
    }
}

// Builds the request that gives back the playback session a reply handed out. JSON null means
// there is nothing to give back: the reply has no session, or one that is empty or not text.
Json releaseOf(const Json &data)
{
    const Json *session = json::find(data, "session");
    if (session && session->is_string() && !session->get_ref<const std::string &>().empty())
        return Json{{"action", "release"}, {"session", *session}};
    return nullptr;
}

// The request that undoes a lease start, or JSON null for any other request. A start for job
// "storage" gives an end for job "storage"; an end gives null, so undoing never leads to another
// undo.
Json leaseEndOf(const Json &request)
{
    if (request.value("action", Json()) == "workLease" && request.value("command", Json()) == "start")
        return Json{{"action", "workLease"}, {"jobId", request.value("jobId", Json())}, {"command", "end"}};
    return nullptr;
}

// A reply its caller gave up on (`release` is its session's release, noted before any reader took the data
// apart; null when the exchange failed): the core still holds what it handed out, so give that back.
void dropLateReply(const Json &request, const Json *release, const std::shared_ptr<std::vector<Completion<void>>> &moves)
{
    // Wakes everyone waiting in `moveDownloads` for a move that outlived its timeout. This comes
    // before the test for a failed exchange, because the move is over for the waiters in that case
    // too. The list is emptied before the first waiter is resolved, so a resumed coroutine cannot
    // disturb the loop by changing it.
    if (request.value("action", Json()) == "moveDownloads") {
        for (Completion<void> &waiter : std::exchange(*moves, {}))
            waiter.resolve();
    }
    if (release == nullptr)
        return;
    // Nobody awaits these requests, so their failures go to an empty handler.
    if (!release->is_null())
        fireAndForget(sendExempt(*release), [](const std::exception_ptr &) {});
    if (const Json end = leaseEndOf(request); !end.is_null())
        fireAndForget(sendExempt(end), [](const std::exception_ptr &) {});
}

} // namespace

// The playback sequence starts at the clock's microseconds instead of 0, so a repository built
// later starts above the numbers of an earlier one as long as the clock moves forward. The waiters
// live behind a shared pointer because late replies and a suspended move may still use them after
// this object is gone.
NativeRepository::NativeRepository(bool background, QObject *parent)
    : AppRepository(parent)
    , m_background(background)
    , m_instanceId(nextInstanceId())
    , m_playbackSequence(Clock::instance().nowMicros())
    , m_moveWaiters(std::make_shared<std::vector<Completion<void>>>())
{
}

NativeRepository::~NativeRepository() = default;

// An action without an entry here gets the last value, so a new slow action needs its own line.
// Moving downloads gets by far the longest wait.
qint64 NativeRepository::timeoutFor(const std::string &action)
{
    if (action == "moveDownloads")
        return 620'000;
    if (action == "danmaku")
        return 15'000;
    if (action == "preload")
        return 20'000;
    return 70'000;
}

// Says which requests pass the gate while the user is locked and keep their reply after a user
// switch. Releases, cancels and lease ends are among them because they wind up work begun earlier,
// possibly for another user. For "workLease" and "lan" the command decides: ending a lease is
// exempt, starting one is not.
bool NativeRepository::isExempt(const Json &request)
{
    const Json *actionValue = json::find(request, "action");
    if (actionValue == nullptr || !actionValue->is_string())
        return false;
    const std::string &action = actionValue->get_ref<const std::string &>();
    if (isOneOf(action, {"initialize", "release", "cancelPlayback", "cancelRead", "updateSystemProxy"}))
        return true;
    const Json *commandValue = json::find(request, "command");
    const std::string command = commandValue && commandValue->is_string() ? commandValue->get<std::string>() : std::string();
    if (action == "workLease")
        return command == "end";
    if (action == "lan")
        return isOneOf(command, {"stop", "respond", "cancel", "disconnect"});
    return false;
}

// Without a profile store there is no epoch, and two empty values compare equal, so the
// user-changed checks then pass.
std::optional<qint64> NativeRepository::epoch() const
{
    if (m_store == nullptr)
        return std::nullopt;
    return m_store->profileEpoch();
}

// The source must exist in this build even when there is no store; the user's rights are checked
// only with one. `download` additionally asks for the right to download, for requests that create
// or play downloaded files.
void NativeRepository::authorize(const QString &source, bool download) const
{
    if (!SourceSite::isAvailable(source))
        throw AppFailure(QStringLiteral("当前版本不包含此站源"));
    if (m_store == nullptr)
        return;
    if (m_store->locked() || m_store->blocked() || !m_store->allowsSource(source) || (download && !m_store->canDownload()))
        throw AppFailure(QStringLiteral("当前用户没有此操作权限"));
}

// For download requests that name no source. Which jobs the user may see is filtered separately,
// in `downloads`.
void NativeRepository::downloadPermission() const
{
    if (m_store == nullptr)
        return;
    if (m_store->locked() || m_store->blocked() || !m_store->canDownload())
        throw AppFailure(QStringLiteral("当前用户仅支持在线观看"));
}

void NativeRepository::adminPermission() const
{
    if (m_store == nullptr)
        return;
    if (m_store->locked() || m_store->blocked() || !m_store->activeProfileIsAdmin())
        throw AppFailure(QStringLiteral("仅管理员可修改本机资源设置"));
}

QCoro::Task<> NativeRepository::initialize()
{
    const bool background = m_background;
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The directory is created before the core is told to use it.
    QDir().mkpath(directory);
    const Json request{{"action", "initialize"}, {"directory", json::toStd(directory)}};
    const Json data = co_await call(request);
    // The core must state explicitly that "allSources" is false. A missing member, a value of
    // another type and true are all refused, so a core that does not know the member is rejected
    // too.
    const Json *allSources = json::find(data, "allSources");
    if (allSources == nullptr || !allSources->is_boolean() || allSources->get<bool>())
        throw AppFailure(QStringLiteral("应用与原生核心的站源版本不一致，请使用完整安装包重新安装"));
    // The application starts its background service once the core is up; a background worker is that service.
    if (!background)
        co_await ensureBackgroundService();
}

// The entry to the gate for the operations: an `AppFailure` passes unchanged with its own message,
// and anything else becomes the load failure. A parsing error thrown after this returns, as
// `ThreadRead::take` does, is not converted.
QCoro::Task<Json> NativeRepository::call(Json request, CoreBridge::DataReader reader)
{
    try {
        co_return co_await gate(std::move(request), std::move(reader));
    } catch (const AppFailure &) {
        throw;
    } catch (...) {
        throw AppFailure(kLoadFailure);
    }
}

QCoro::Task<Json> NativeRepository::gate(Json request, CoreBridge::DataReader reader)
{
    const Json *actionValue = json::find(request, "action");
    if (actionValue == nullptr || !actionValue->is_string())
        throw FormatError(kLoadFailure);
    const std::string action = actionValue->get<std::string>();
    const bool exempt = isExempt(request);
    // Taken before any check or suspension, so a user switch at any later point of the request
    // shows up in the comparison at the end.
    const std::optional<qint64> before = epoch();

    // Tested before the per-source checks, so a locked user is told to unlock and not that a right
    // is missing.
    if (!exempt && m_store != nullptr && (m_store->locked() || m_store->blocked()))
        throw AppFailure(QStringLiteral("请先解锁当前用户"));

    // Each action is checked against the source it touches: a ranking by the source its board
    // belongs to, actions without a source member by the primary source, catalogue actions by
    // "source", and drama actions by the drama's own source. An action in none of these lists gets
    // no source check here, so its operation has to filter or check for itself.
    if (action == "rankings")
        authorize(RankingBoard::sourceForID(json::toQString(requestText(request, "board"))));
    else if (isOneOf(action, {"recommendations", "cachedRecommendations", "suggestions", "danmaku"}))
        authorize(SourceSite::primaryId());
    else if (isOneOf(action, {"catalog", "cached", "categories", "sourceStatus", "sourceJob", "cancelSourceJob"}))
        authorize(json::toQString(requestText(request, "source")));
    else if (isOneOf(action, {"cover", "prepareCover", "detail", "metadata", "resolve", "preload", "prepareHandoff",
                              "enqueueDownloads", "localPlayback"}))
        authorize(dramaSource(request), isOneOf(action, {"enqueueDownloads", "localPlayback"}));

    if (!exempt && isOneOf(action, {"downloads", "controlDownloads", "controlDownloadBatch", "storage",
                                    "downloadDirectory", "moveDownloads", "workLease"}))
        downloadPermission();

    // A user without the right to download gets "force" on every resolve, whatever the caller
    // asked for. It must be set before the request is turned into text below. Preload and handoff
    // set their own value in `playbackRead`.
    if (action == "resolve" && m_store != nullptr && !m_store->canDownload())
        request["force"] = true;

    // The repository may be destroyed while the core works: from here on `this` is used only while `self` lives.
    QPointer<NativeRepository> self(this);
    // The release of the reply's playback session, noted on the request's thread before a reader takes the data
    // apart; null when it holds none.
    const auto release = std::make_shared<Json>();
    // Stays JSON null when a `ThreadRead` reader has run, since that reader empties the reply
    // after parsing it. The record then travels through the reader's shared state and not through
    // the returned value.
    Json data;
    try {
        // Built outside the co_await expression: g++ 12 destroys temporaries of such expressions twice.
        CoreBridge::DataReader onThread = [release, reader = std::move(reader)](Json &reply) {
            *release = releaseOf(reply);
            // The release is noted first because the reader may move the data away, and with it
            // the session.
            if (reader)
                reader(reply);
        };
        // Captures copies and shared pointers but not `this`, since a late reply can arrive after
        // the repository has been destroyed. A null `late` is a failed exchange and is passed on
        // as a null release pointer.
        CoreBridge::LateReply onLate = [moves = m_moveWaiters, request, release](const Json *late) {
            dropLateReply(request, late != nullptr ? release.get() : nullptr, moves);
        };
        std::string text = json::dump(request);
        data = co_await CoreBridge::exchange(std::move(text), timeoutFor(action), std::move(onThread), std::move(onLate));
    } catch (const TimeoutError &) {
        // A timed-out read is also cancelled in the core, using the session and sequence that
        // `read` put into the request. The action list is needed besides these members: "fallback"
        // carries both as well, but they belong to playback and not to a read.
        const Json *session = json::find(request, "session");
        const Json *sequence = json::find(request, "sequence");
        if (session && session->is_string() && sequence && sequence->is_number_integer()
            && isOneOf(action, {"catalog", "categories", "suggestions", "recommendations", "metadata", "danmaku",
                                "preload", "prepareHandoff"})) {
            const Json cancel{{"action", "cancelRead"}, {"session", *session}, {"sequence", *sequence}};
            fireAndForget(sendExempt(cancel), [](const std::exception_ptr &) {});
        }
        // `moveDownloads` recognises a timeout by comparing this exact text, so the two literals
        // must stay the same.
        throw AppFailure(QStringLiteral("站源响应超时，请重试"));
    }

    // Nobody may take a reply for a repository that is gone, or one for a user who has changed meanwhile.
    if (!self || (!exempt && epoch() != before)) {
        // `self` was tested first, so `epoch()` is not called on a destroyed object. What the
        // reply handed out is given back before the failure is reported: a playback session by its
        // release, a newly started lease by its end. A failed release is ignored so that the
        // caller still gets the user-changed failure.
        if (!release->is_null()) {
            try {
                (void)co_await sendExempt(*release);
            } catch (...) {
            }
        }
        if (const Json end = leaseEndOf(request); !end.is_null())
            (void)co_await sendExempt(end);
        throw AppFailure(kUserChanged);
    }
    co_return data;
}

// Runs a request that a newer one under the same key replaces and that `cancelReads` can find. One
// counter serves all keys, and only the newest sequence is remembered for each key. With instance
// id 42, a catalogue read of source "a" has the session "42:catalog-a". Any "session" already in
// the request is overwritten.
QCoro::Task<Json> NativeRepository::read(QString key, Json request, CoreBridge::DataReader reader)
{
    const qint64 sequence = ++m_readSequence;
    auto it = std::find_if(m_activeReads.begin(), m_activeReads.end(), [&](const auto &e) { return e.first == key; });
    if (it != m_activeReads.end())
        it->second = sequence;
    else
        m_activeReads.emplace_back(key, sequence);

    request["session"] = json::toStd(m_instanceId + QLatin1Char(':') + key);
    request["sequence"] = sequence;
    // The coroutine may resume after the repository is gone, so the bookkeeping is touched only
    // through this guarded pointer. `key` is a by-value parameter and lives in the coroutine's own
    // frame.
    QPointer<NativeRepository> self(this);
    try {
        Json data = co_await call(std::move(request), std::move(reader));
        if (self)
            self->finishRead(key, sequence);
        co_return data;
    } catch (...) {
        if (self)
            self->finishRead(key, sequence);
        throw;
    }
}

// Removes the entry only when both key and sequence match. If read 5 replaced read 4 under one
// key, the end of read 4 finds nothing and read 5 stays cancellable.
void NativeRepository::finishRead(const QString &key, qint64 sequence)
{
    auto it = std::find_if(m_activeReads.begin(), m_activeReads.end(),
                           [&](const auto &e) { return e.first == key && e.second == sequence; });
    if (it != m_activeReads.end())
        m_activeReads.erase(it);
}

// Cancels the active reads whose key starts with `prefix`, so "catalog-" reaches every source and
// "preload" a single key. Entries are not removed here; each read removes its own when it ends.
QCoro::Task<> NativeRepository::cancelReads(QString prefix)
{
    // The requests are started in one pass and awaited in a second. Awaiting inside the first loop
    // would let other reads change `m_activeReads` while it is being iterated.
    std::vector<QCoro::Task<Json>> cancels;
    for (const auto &[key, sequence] : m_activeReads) {
        if (!key.startsWith(prefix))
            continue;
        const Json cancel{{"action", "cancelRead"},
                          {"session", json::toStd(m_instanceId + QLatin1Char(':') + key)},
                          {"sequence", sequence}};
        cancels.push_back(call(cancel));
    }
    // A cancel that fails is ignored, and the remaining ones are still awaited.
    for (auto &task : cancels) {
        try {
            (void)co_await std::move(task);
        } catch (...) {
        }
    }
}

// Operations.

namespace {

// The chapter goes back as it was delivered, and "index" is the episode's number, not its place in
// the list.
Json episodeEntry(const Episode &episode)
{
    return Json{{"chapter", episode.chapter}, {"index", episode.number}};
}

// A record read from a reply on the request's own thread, for replies that can be large (catalogue pages, details,
// download lists, rankings, danmaku): `reader` makes the step the gate runs there, which also frees what is left
// of the data there; `take` gives the record, or rethrows the reading's failure, once the gate has let the reply
// through, so the user's checks still come first.
template<typename T>
class ThreadRead
{
public:
    // `read` turns the reply's data into the record: T(Json &&).
    template<typename Read>
    [[nodiscard]] CoreBridge::DataReader reader(Read read) const
    {
        // Holds the shared state and not the `ThreadRead` itself, so it can still run after the
        // awaiting coroutine and its locals have gone, as happens when a reply is late.
        return [state = m_state, read = std::move(read)](Json &data) mutable {
            try {
                state->value.emplace(read(std::move(data)));
            } catch (...) {
                // The exception is kept instead of thrown, because thrown here it would surface
                // from the exchange before the gate has compared the epoch.
                state->failure = std::current_exception();
            }
            data = Json();
        };
    }

    // Valid once, and only after the awaited call has returned normally, because then the reader
    // has run and set either the value or the failure. The value is moved out.
    [[nodiscard]] T take()
    {
        if (m_state->failure)
            std::rethrow_exception(m_state->failure);
        return std::move(*m_state->value);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr failure;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

CatalogPage readPage(Json &&data)
{
    return CatalogPage::fromJson(data);
}

} // namespace

// For operations that suspend outside the gate. The gate takes a fresh epoch for each request, so
// it cannot notice a switch that happened before the request began.
void NativeRepository::requireEpoch(const std::optional<qint64> &before) const
{
    if (epoch() != before)
        throw AppFailure(kUserChanged);
}

bool NativeRepository::supportsDownloads() const
{
    return m_store == nullptr || m_store->canDownload();
}

QCoro::Task<CatalogPage> NativeRepository::catalog(QString source, QString category, bool force, qint64 page, QString query)
{
    const Json request{{"action", "catalog"},
                       {"source", json::toStd(source)},
                       {"page", page},
                       {"query", json::toStd(query)},
                       {"category", json::toStd(category)},
                       {"force", force}};
    // One key per source: a new page, query or category of a source replaces that source's earlier
    // read, while reads of other sources go on.
    const QString key = QStringLiteral("catalog-") + source;
    ThreadRead<CatalogPage> result;
    CoreBridge::DataReader reader = result.reader(readPage);
    (void)co_await read(key, request, std::move(reader));
    co_return result.take();
}

// Goes through `call` and not `read`, so it has no key: it neither replaces a running catalogue
// read nor is stopped by `cancelCatalog`.
QCoro::Task<CatalogPage> NativeRepository::cached(QString source, QString category)
{
    const Json request{{"action", "cached"}, {"source", json::toStd(source)}, {"category", json::toStd(category)}};
    ThreadRead<CatalogPage> page;
    CoreBridge::DataReader reader = page.reader(readPage);
    (void)co_await call(request, std::move(reader));
    co_return page.take();
}

QCoro::Task<QList<CatalogCategory>> NativeRepository::categories(QString source, bool force)
{
    const Json request{{"action", "categories"}, {"source", json::toStd(source)}, {"force", force}};
    const QString key = QStringLiteral("categories-") + source;
    const Json data = co_await read(key, request);
    co_return CatalogCategory::listFromJson(data);
}

QCoro::Task<QStringList> NativeRepository::suggestions(QString query)
{
    // The gate checks this again, but a refusal here comes before `read` replaces the entry of a
    // suggestion request that is still running.
    authorize(SourceSite::primaryId());
    const Json request{{"action", "suggestions"}, {"query", json::toStd(query)}};
    const Json data = co_await read(QStringLiteral("suggestions"), request);
    QStringList result;
    // A reply without an "items" list gives an empty result, and elements that are not text are
    // skipped.
    if (const Json *items = json::find(data, "items"); items && items->is_array()) {
        for (const Json &item : *items) {
            if (item.is_string())
                result.append(json::toQString(item.get_ref<const std::string &>()));
        }
    }
    co_return result;
}

QCoro::Task<CatalogPage> NativeRepository::recommendations(QString category, bool force, bool more)
{
    authorize(SourceSite::primaryId());
    const Json request{{"action", "recommendations"},
                       {"category", json::toStd(category)},
                       {"command", more ? "more" : ""},
                       {"force", force}};
    // Each category has its own key, so loading one does not replace another. An empty category
    // still gives a key that `cancelRecommendations` matches.
    const QString key = QStringLiteral("recommendations-") + category;
    ThreadRead<CatalogPage> page;
    CoreBridge::DataReader reader = page.reader(readPage);
    (void)co_await read(key, request, std::move(reader));
    co_return page.take();
}

QCoro::Task<QList<RankingBoard>> NativeRepository::rankingBoards()
{
    const Json request{{"action", "rankingBoards"}};
    const Json data = co_await call(request);
    QList<RankingBoard> boards;
    // The request names no source for the gate to check, so the boards are filtered here to the
    // sources this build has and the user may see.
    for (const RankingBoard &board : RankingBoard::listFromJson(data)) {
        if (SourceSite::isAvailable(board.source) && (m_store == nullptr || m_store->allowsSource(board.source)))
            boards.append(board);
    }
    co_return boards;
}

QCoro::Task<RankingPage> NativeRepository::rankings(QString board, bool force, qint64 page)
{
    const Json request{{"action", "rankings"}, {"board", json::toStd(board)}, {"page", page}, {"force", force}};
    ThreadRead<RankingPage> ranking;
    CoreBridge::DataReader reader = ranking.reader([](Json &&data) { return RankingPage::fromJson(data); });
    (void)co_await call(request, std::move(reader));
    co_return ranking.take();
}

QCoro::Task<> NativeRepository::cancelCatalog()
{
    co_await cancelReads(QStringLiteral("catalog-"));
}

QCoro::Task<> NativeRepository::cancelSuggestions()
{
    co_await cancelReads(QStringLiteral("suggestions"));
}

QCoro::Task<> NativeRepository::cancelRecommendations()
{
    co_await cancelReads(QStringLiteral("recommendations-"));
}

// Returns the path of a cover image. A reply marked "heic" is converted first; otherwise the
// core's path is returned as it is.
QCoro::Task<QString> NativeRepository::cover(Drama drama, bool force)
{
    const std::optional<qint64> before = epoch();
    const Json request{{"action", "cover"}, {"drama", drama.toJson()}, {"force", force}};
    const Json data = co_await call(request);
    const QString path = json::text(data, "path");
    if (path.isEmpty())
        throw AppFailure(QStringLiteral("海报暂不可用"));
    if (!json::isTrue(data.value("heic", Json())))
        co_return path;

    const std::shared_ptr<CoverConversion> decoder = CoverConversion::shared();
    if (!decoder)
        throw AppFailure(QStringLiteral("海报格式转换失败，请重试"));
    QPointer<NativeRepository> self(this);
    const Json prepareRequest{{"action", "prepareCover"}, {"drama", drama.toJson()}};
    // The converter calls this while `cover` is suspended, so it holds a guarded pointer and its
    // own copy of the request. It goes through `call`, so preparing a cover is subject to the
    // user's rights at that moment.
    CoverConversion::Prepare prepare = [self, prepareRequest]() -> QCoro::Task<Json> {
        if (!self)
            throw AppFailure(kUserChanged);
        co_return co_await self->call(prepareRequest);
    };
    const QString converted = co_await decoder->convert(path, std::move(prepare), force);
    if (!self)
        throw AppFailure(kUserChanged);
    // The conversion ran outside the gate, so the source right and the epoch from the start of the
    // operation are checked again before the path is handed out.
    authorize(drama.source);
    requireEpoch(before);
    co_return converted;
}

QCoro::Task<DramaDetail> NativeRepository::detail(Drama drama)
{
    const Json request{{"action", "detail"}, {"drama", drama.toJson()}};
    ThreadRead<DramaDetail> detail;
    // The reply is passed on as an rvalue, so the chapters are moved into the record instead of
    // copied.
    CoreBridge::DataReader reader = detail.reader([](Json &&data) { return DramaDetail::fromJson(std::move(data)); });
    (void)co_await call(request, std::move(reader));
    co_return detail.take();
}

QCoro::Task<std::optional<Drama>> NativeRepository::supplementMetadata(Drama drama)
{
    // The core is asked only when something it could add is missing: the online date for the
    // primary source, the heat or the VIP state for the other one. In every other case the result
    // is empty and no request is sent.
    const bool wanted = (drama.source == SourceSite::primaryId() && drama.onlineDate.isEmpty())
        || (drama.source == QLatin1String("huangdou") && (drama.heat.isEmpty() || drama.vip == Drama::Vip::Unknown));
    if (!wanted)
        co_return std::nullopt;
    const Json request{{"action", "metadata"}, {"drama", drama.toJson()}};
    // One key serves all dramas, so a request for another drama replaces the one before it.
    const Json data = co_await read(QStringLiteral("metadata"), request);
    const Json *found = json::find(data, "drama");
    if (found == nullptr || !found->is_object())
        throw FormatError(json::defaultFormatMessage());
    // This is the record as the core sent it; it is not merged with `drama` here.
    co_return Drama::fromJson(*found);
}

QCoro::Task<PlaybackPlan> NativeRepository::resolve(Drama drama, Episode episode, int quality)
{
    // Resolving, falling back and cancelling playback draw from this one sequence, so each of
    // these requests carries a number that tells its place among the others.
    const qint64 sequence = nextPlaybackSequence();
    const Json request{{"action", "resolve"},
                       {"drama", drama.toJson()},
                       {"chapter", episode.chapter},
                       {"index", episode.number},
                       {"quality", quality},
                       {"sequence", sequence}};
    const Json data = co_await call(request);
    co_return PlaybackPlan::fromJson(data);
}

QCoro::Task<PlaybackPlan> NativeRepository::resolveOnline(Drama drama, Episode episode, int quality)
{
    // Differs from `resolve` only in "force", which is set here for every user and not just for
    // those without the right to download.
    const qint64 sequence = nextPlaybackSequence();
    const Json request{{"action", "resolve"},
                       {"drama", drama.toJson()},
                       {"chapter", episode.chapter},
                       {"index", episode.number},
                       {"quality", quality},
                       {"force", true},
                       {"sequence", sequence}};
    const Json data = co_await call(request);
    co_return PlaybackPlan::fromJson(data);
}

QCoro::Task<std::optional<PlaybackPlan>> NativeRepository::localPlayback(Drama drama, Episode episode)
{
    const Json request{{"action", "localPlayback"}, {"drama", drama.toJson()}, {"index", episode.number}};
    const Json data = co_await call(request);
    // No usable "url" means there is nothing local to play. That is an empty result and not a
    // failure, so the caller can go on to resolve the episode online.
    const Json *url = json::find(data, "url");
    if (url == nullptr || !url->is_string() || url->get_ref<const std::string &>().empty())
        co_return std::nullopt;
    co_return PlaybackPlan::fromJson(data);
}

// Asks for another route of a session the core already has, so the plan's session is enough and
// neither drama nor chapter is sent. Without a drama in the request, the gate checks only the lock
// and the epoch here.
QCoro::Task<PlaybackPlan> NativeRepository::fallback(PlaybackPlan plan)
{
    const qint64 sequence = nextPlaybackSequence();
    const Json request{{"action", "fallback"}, {"session", json::toStd(plan.session)}, {"sequence", sequence}};
    const Json data = co_await call(request);
    co_return PlaybackPlan::fromJson(data);
}

QCoro::Task<> NativeRepository::cancelPlayback()
{
    // A cancel takes a number of its own, so it comes after every resolve this repository started
    // earlier and before any it starts later.
    const qint64 sequence = nextPlaybackSequence();
    const Json request{{"action", "cancelPlayback"}, {"sequence", sequence}};
    (void)co_await call(request);
}

// An empty session, such as that of a local file's plan, has nothing to release. Failures are
// swallowed, so a caller that is shutting playback down need not handle them.
QCoro::Task<> NativeRepository::release(QString session)
{
    if (session.isEmpty())
        co_return;
    const Json request{{"action", "release"}, {"session", json::toStd(session)}};
    try {
        (void)co_await call(request);
    } catch (...) {
    }
}

// Shared by preload and handoff, whose different keys keep one from replacing the other. `action`
// is kept as a bare pointer across suspensions, so it has to be a string literal or live equally
// long.
QCoro::Task<PlaybackPlan> NativeRepository::playbackRead(QString key, const char *action, Drama drama, Episode episode,
                                                         int quality)
{
    // The gate adds "force" only to "resolve", so the same rule for users without the right to
    // download is applied here.
    const bool force = m_store != nullptr && !m_store->canDownload();
    const Json request{{"action", action},
                       {"drama", drama.toJson()},
                       {"chapter", episode.chapter},
                       {"index", episode.number},
                       {"quality", quality},
                       {"force", force}};
    const Json data = co_await read(key, request);
    co_return PlaybackPlan::fromJson(data);
}

QCoro::Task<std::optional<PlaybackPlan>> NativeRepository::preload(Drama drama, Episode episode, int quality)
{
    co_return co_await playbackRead(QStringLiteral("preload"), "preload", std::move(drama), std::move(episode), quality);
}

QCoro::Task<> NativeRepository::cancelPreload()
{
    co_await cancelReads(QStringLiteral("preload"));
}

QCoro::Task<PlaybackPlan> NativeRepository::prepareHandoff(Drama drama, Episode episode, int quality)
{
    co_return co_await playbackRead(QStringLiteral("handoff"), "prepareHandoff", std::move(drama), std::move(episode),
                                    quality);
}

QCoro::Task<> NativeRepository::cancelHandoff()
{
    co_await cancelReads(QStringLiteral("handoff"));
}

QCoro::Task<DanmakuPage> NativeRepository::danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs)
{
    authorize(SourceSite::primaryId());
    // Refused before any request: a local file, a plan without a session and a plan without a
    // danmaku id.
    if (plan.local || plan.session.isEmpty() || plan.danmakuId.isEmpty())
        throw AppFailure(QStringLiteral("本集暂不支持弹幕"));
    // The plan's session is named "playbackSession" because `read` writes the read's own session
    // into "session".
    const Json request{{"action", "danmaku"},
                       {"playbackSession", json::toStd(plan.session)},
                       {"startMs", startMs},
                       {"durationMs", durationMs}};
    ThreadRead<DanmakuPage> page;
    // The values are captured by copy, as the reader runs on the request's thread and may outlive
    // this coroutine.
    CoreBridge::DataReader reader = page.reader([durationMs, id = plan.danmakuId, startMs](Json &&data) {
        return DanmakuPage::fromJson(data, durationMs, id, startMs);
    });
    (void)co_await read(QStringLiteral("danmaku"), request, std::move(reader));
    co_return page.take();
}

QCoro::Task<> NativeRepository::cancelDanmaku()
{
    co_await cancelReads(QStringLiteral("danmaku"));
}

QCoro::Task<QList<DownloadJob>> NativeRepository::downloads()
{
    const Json request{{"action", "downloads"}};
    ThreadRead<QList<DownloadJob>> jobs;
    CoreBridge::DataReader reader = jobs.reader([](Json &&data) { return DownloadJob::listFromJson(std::move(data)); });
    (void)co_await call(request, std::move(reader));
    QList<DownloadJob> visible = jobs.take();
    // The user's rights are the UI loop's to read; asked once per source, as a list holds thousands of jobs of a
    // few sources.
    QHash<QString, bool> shown;
    // The first job of a source settles the answer for all the others: 3000 jobs from 4 sources
    // ask the store 4 times.
    visible.removeIf([&](const DownloadJob &job) {
        const QString &source = job.drama.source;
        auto found = shown.constFind(source);
        if (found == shown.cend())
            found = shown.insert(source, SourceSite::isAvailable(source) && (m_store == nullptr || m_store->allowsSource(source)));
        return !*found;
    });
    co_return visible;
}

QCoro::Task<Json> NativeRepository::storage()
{
    // Checked ahead of the gate, so a locked user gets this refusal and not the gate's request to
    // unlock.
    downloadPermission();
    const Json request{{"action", "storage"}};
    co_return co_await call(request);
}

QCoro::Task<QString> NativeRepository::downloadDirectory()
{
    downloadPermission();
    const Json request{{"action", "downloadDirectory"}};
    const Json data = co_await call(request);
    co_return json::text(data, "directory");
}

// Common path of adding downloads and updating a collection; `force` is the only difference, and
// the member is left out when false. Returns the core's "added" count.
QCoro::Task<qint64> NativeRepository::enqueue(DramaDetail detail, QList<Episode> episodes, int quality, bool force)
{
    const std::optional<qint64> before = epoch();
    authorize(detail.drama.source, true);
    co_await ensureBackgroundService();
    // Starting the service may suspend for some time. The gate would take the new user's epoch as
    // its starting point, so a switch during that wait has to be caught here.
    requireEpoch(before);
    Json entries = Json::array();
    for (const Episode &episode : episodes)
        entries.push_back(episodeEntry(episode));
    Json request{{"action", "enqueueDownloads"}};
    if (force)
        request["force"] = true;
    request["drama"] = detail.drama.toJson();
    request["quality"] = quality;
    request["entries"] = std::move(entries);
    const Json data = co_await call(std::move(request));
    co_return json::intValue(data.value("added", Json()));
}

QCoro::Task<qint64> NativeRepository::enqueueDownloads(DramaDetail detail, QList<Episode> episodes, int quality)
{
    co_return co_await enqueue(std::move(detail), std::move(episodes), quality, false);
}

QCoro::Task<qint64> NativeRepository::updateDownloadCollection(DramaDetail detail, QList<Episode> episodes, int quality)
{
    co_return co_await enqueue(std::move(detail), std::move(episodes), quality, true);
}

// An administrator's command, or any command without a store, goes to the core as it is. For other
// users "pauseAll" and "resumeAll" are split into one request per job they can see, because the
// request itself carries no limit to their sources.
QCoro::Task<> NativeRepository::controlDownloads(QString command, QString jobId)
{
    downloadPermission();
    if (command == QLatin1String("resume") || command == QLatin1String("resumeAll"))
        co_await ensureBackgroundService();
    if (m_store != nullptr && !m_store->activeProfileIsAdmin()) {
        const std::optional<qint64> before = epoch();
        const QList<DownloadJob> visible = co_await downloads();
        if (command == QLatin1String("pauseAll") || command == QLatin1String("resumeAll")) {
            const bool pausing = command == QLatin1String("pauseAll");
            for (const DownloadJob &job : visible) {
                // Only jobs the command applies to are sent, judged by the list fetched above: of
                // five visible jobs with two active, "pauseAll" sends two "pause" requests. A
                // request that fails ends the loop, and the jobs already handled stay as they are.
                if (pausing ? !job.active() : !job.resumable())
                    continue;
                // One job at a time; a profile switch in between stops the rest.
                requireEpoch(before);
                const Json request{{"action", "controlDownloads"},
                                   {"command", pausing ? "pause" : "resume"},
                                   {"jobId", json::toStd(job.id)}};
                (void)co_await call(request);
            }
            co_return;
        }
        // A command for a single job is accepted only when the job is in the filtered list, so an
        // id from a source the user may not see is refused.
        const bool known = std::any_of(visible.begin(), visible.end(), [&](const DownloadJob &job) { return job.id == jobId; });
        if (!known)
            throw AppFailure(QStringLiteral("当前用户没有此下载任务权限"));
    }
    const Json request{{"action", "controlDownloads"}, {"command", json::toStd(command)}, {"jobId", json::toStd(jobId)}};
    (void)co_await call(request);
}

// All or nothing before sending: one id outside the visible list refuses the whole batch. Unlike
// in `controlDownloads`, this check applies to administrators too.
QCoro::Task<DownloadBatchResult> NativeRepository::controlDownloadBatch(QString command, QStringList jobIds,
                                                                        QMap<QString, QString> expectedVersions)
{
    downloadPermission();
    const std::optional<qint64> before = epoch();
    if (jobIds.isEmpty() || jobIds.size() > 500)
        throw AppFailure(QStringLiteral("每批请选择 1 至 500 个任务"));
    const QList<DownloadJob> visible = co_await downloads();
    QSet<QString> ids;
    for (const DownloadJob &job : visible)
        ids.insert(job.id);
    for (const QString &id : jobIds) {
        if (!ids.contains(id))
            throw AppFailure(QStringLiteral("部分任务已删除或当前用户无权操作，请刷新"));
    }
    if (command == QLatin1String("resume"))
        co_await ensureBackgroundService();
    // Covers the gaps between the separate requests: `downloads` compares epochs only within its
    // own call, while the ids were checked against the first user's list.
    requireEpoch(before);
    Json idList = Json::array();
    for (const QString &id : jobIds)
        idList.push_back(json::toStd(id));
    Json request{{"action", "controlDownloadBatch"}, {"command", json::toStd(command)}, {"jobIds", std::move(idList)}};
    // Without expected versions the member is left out altogether, not sent as an empty object.
    if (!expectedVersions.isEmpty()) {
        Json versions = Json::object();
        for (auto it = expectedVersions.cbegin(); it != expectedVersions.cend(); ++it)
            versions[json::toStd(it.key())] = json::toStd(it.value());
        request["expectedVersions"] = std::move(versions);
    }
    const Json data = co_await call(std::move(request));
    co_return DownloadBatchResult::fromJson(data);
}

// Moves the download directory under a lease on the job "storage", taken before the move and ended
// whatever its outcome. If taking the lease fails, nothing has been moved yet and the failure goes
// straight to the caller.
QCoro::Task<> NativeRepository::moveDownloads(QString directory)
{
    downloadPermission();
    if (m_store != nullptr && !m_store->activeProfileIsAdmin())
        throw AppFailure(QStringLiteral("仅管理员可更改下载目录"));
    co_await ensureBackgroundService();
    (void)co_await workLease(QStringLiteral("storage"), QStringLiteral("start"));
    QPointer<NativeRepository> self(this);
    // A copy of the shared pointer, so the waiter list can still be used when the repository is
    // destroyed during the move.
    const auto moves = m_moveWaiters;
    std::exception_ptr failure;
    bool timedOut = false;
    Completion<void> finished;
    // Registered before the request is sent, so the waiter is in place however soon a late reply
    // follows the timeout. The late reply resolves the copy in the list, which wakes the wait on
    // `finished` below.
    moves->push_back(finished);
    try {
        const Json request{{"action", "moveDownloads"}, {"directory", json::toStd(directory)}};
        (void)co_await call(request);
    } catch (const AppFailure &f) {
        failure = std::current_exception();
        // The gate reports a timeout as an ordinary `AppFailure`, so its text is the only way to
        // tell it apart here.
        timedOut = f.error() == QStringLiteral("站源响应超时，请重试");
    } catch (...) {
        failure = std::current_exception();
    }
    // After a time-out the core may still be moving files: keep the lease until its reply has really arrived.
    if (timedOut)
        co_await finished;
    else
        moves->erase(std::remove(moves->begin(), moves->end(), finished), moves->end());
    // The end is exempt from the user checks, so it goes through even when the move failed because
    // the user was locked or switched. With the repository gone it is sent directly through the
    // bridge.
    if (self) {
        (void)co_await self->workLease(QStringLiteral("storage"), QStringLiteral("end"));
    } else {
        const Json end{{"action", "workLease"}, {"jobId", "storage"}, {"command", "end"}};
        (void)co_await sendExempt(end);
    }
    // The move's failure is kept until now so that the lease is ended first. After a timeout it is
    // still reported, even if the late reply has since arrived.
    if (failure)
        std::rethrow_exception(failure);
}

// Returns the core's "count". A start whose reply is refused because the user changed is undone by
// the gate, so the caller must not send an end for it.
QCoro::Task<qint64> NativeRepository::workLease(QString jobId, QString command)
{
    const Json request{{"action", "workLease"}, {"jobId", json::toStd(jobId)}, {"command", json::toStd(command)}};
    const Json data = co_await call(request);
    co_return json::intValue(data.value("count", Json()));
}

QCoro::Task<SourceStatus> NativeRepository::sourceStatus(QString source)
{
    const Json request{{"action", "sourceStatus"}, {"source", json::toStd(source)}};
    const Json data = co_await call(request);
    co_return SourceStatus::fromJson(data);
}

QCoro::Task<SourceStatus> NativeRepository::startSourceJob(QString source, QString command, std::optional<Drama> drama)
{
    const std::optional<qint64> before = epoch();
    authorize(source);
    // The gate authorizes a source job by "source" alone, so a drama from a different source would
    // otherwise be sent without a check of its own source.
    if (drama && drama->source != source)
        throw AppFailure(QStringLiteral("站源与剧集不匹配"));
    co_await ensureBackgroundService();
    requireEpoch(before);
    Json request{{"action", "sourceJob"}, {"source", json::toStd(source)}, {"command", json::toStd(command)}};
    if (drama)
        request["drama"] = drama->toJson();
    const Json data = co_await call(std::move(request));
    co_return SourceStatus::fromJson(data);
}

QCoro::Task<SourceStatus> NativeRepository::cancelSourceJob(QString source)
{
    // Not an exempt action, unlike the playback and read cancels: it needs an unlocked user with
    // access to the source.
    const Json request{{"action", "cancelSourceJob"}, {"source", json::toStd(source)}};
    const Json data = co_await call(request);
    co_return SourceStatus::fromJson(data);
}

QCoro::Task<ResourceSettings> NativeRepository::resourceSettings()
{
    // The gate has no administrator check for resource settings, so reading and saving both depend
    // on this call.
    adminPermission();
    const Json request{{"action", "resourceSettings"}};
    const Json data = co_await call(request);
    co_return ResourceSettings::fromJson(data);
}

QCoro::Task<ResourceSettings> NativeRepository::saveResourceSettings(ResourceSettings settings)
{
    adminPermission();
    const Json request{{"action", "saveResourceSettings"}, {"settings", settings.toJson()}};
    // The result is read from the core's reply and not from `settings`, so the caller sees the
    // values as the core reports them.
    const Json data = co_await call(request);
    co_return ResourceSettings::fromJson(data);
}

// Passes text through in both directions without parsing it, which is why it does not use `call`.
// The gate's lock test, epoch comparison and failure texts are therefore repeated here, and a
// change to them in the gate has to be made here as well.
QCoro::Task<std::string> NativeRepository::lan(QString command, std::string payload)
{
    const std::string name = json::toStd(command);
    const bool exempt = isExempt(Json{{"action", "lan"}, {"command", name}});
    const std::optional<qint64> before = epoch();
    if (!exempt && m_store != nullptr && (m_store->locked() || m_store->blocked()))
        throw AppFailure(QStringLiteral("请先解锁当前用户"));
    QPointer<NativeRepository> self(this);
    // The payload is inserted as it stands, so it must be one complete JSON value; only the
    // command is quoted and escaped. Command "stop" with an empty payload gives
    // {"action":"lan","command":"stop","lan":{}}.
    std::string text = "{\"action\":\"lan\",\"command\":" + json::dump(Json(name)) + ",\"lan\":"
        + (payload.empty() ? std::string("{}") : payload) + "}";
    std::string data;
    try {
        data = co_await CoreBridge::exchangeText(std::move(text), timeoutFor("lan"));
    } catch (const TimeoutError &) {
        throw AppFailure(QStringLiteral("站源响应超时，请重试"));
    } catch (const AppFailure &) {
        throw;
    } catch (...) {
        throw AppFailure(kLoadFailure);
    }
    // An exempt command such as "stop" still returns its reply after a user switch; only a
    // destroyed repository makes it fail.
    if (!self || (!exempt && epoch() != before))
        throw AppFailure(kUserChanged);
    co_return data;
}
