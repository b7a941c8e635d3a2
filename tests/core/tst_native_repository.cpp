/*
 * Runs NativeRepository against ScriptedCore: a test queues replies by action name, starts an
 * operation, waits for its task, then compares the recorded requests with the result or the
 * failure text. ScriptedCore is static state shared by the tests, so it is reset before each one
 * and has to settle afterwards. FakeStore supplies the user's rights and the profile epoch, and
 * raising that epoch while a task is pending plays the part of a user switch. Where the outcome
 * depends on timing, a held or delayed reply or a manual clock fixes the order of events.
 */
#include "core/clock.h"
#include "core/cover_conversion.h"
#include "core/failures.h"
#include "core/native_repository.h"
#include "support/scopes.h"
#include "support/drama_builder.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QTest>

// Repository operations against the scripted core: the request each one sends and how it reads the reply.
namespace {

// The answers are plain fields behind a raw pointer given to setStore, so a test can change them
// while a request is under way and the repository sees the new value at its next check. Only
// "hongguo" is an allowed source; jobs from "huangdou" are there to be filtered out.
struct FakeStore : StoreAccess {
    qint64 epochValue = 1;
    bool admin = true;
    bool download = true;
    bool lockedValue = false;
    bool locked() const override { return lockedValue; }
    bool blocked() const override { return false; }
    qint64 profileEpoch() const override { return epochValue; }
    bool allowsSource(const QString &source) const override { return source == QLatin1String("hongguo"); }
    bool canDownload() const override { return download; }
    bool activeProfileIsAdmin() const override { return admin; }
};

// Copies the recorded requests of one action in the order the core received them. Callers often
// index the result without checking its size, so the operation must have been awaited first.
std::vector<Json> sent(const char *action)
{
    std::vector<Json> found;
    for (const Json &request : ScriptedCore::requests()) {
        if (request.value("action", "") == action)
            found.push_back(request);
    }
    return found;
}

// Keeps the object's own order, so comparing with a vector checks both which keys a request has
// and the sequence they are written in. The expected lists are not alphabetical, which relies on
// Json preserving insertion order.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The source is also the prefix of the id, so drama("huangdou") differs from the default in both:
// "huangdou:7" against "hongguo:7".
Drama drama(const QString &source = QStringLiteral("hongguo"))
{
    return makeDrama(source + QStringLiteral(":7"), QStringLiteral("逆袭"), source);
}

// One entry of a "downloads" reply. The source sits inside the nested drama and not on the job
// itself, so filtering jobs by source has to read the drama.
Json job(const char *id, const char *state, const char *source = "hongguo")
{
    return Json{{"id", id},
                {"drama", drama(source).toJson()},
                {"chapter", {{"id", "c1"}}},
                {"index", 1},
                {"state", state}};
}

// Gives "pass" when the task ends normally and the failure's text otherwise, so one comparison
// covers both outcomes. Exceptions other than AppFailure pass through and fail the test.
QString failureOf(QCoro::Task<> task)
{
    try {
        test::wait(std::move(task));
        return QStringLiteral("pass");
    } catch (const AppFailure &failure) {
        return failure.error();
    }
}

// Turns a task with a value into one without, so that failureOf can take it. The value is dropped,
// but an exception still travels through the co_await.
template<typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    (void)co_await std::move(task);
}

// A converter that answers at once, after asking the core to prepare the poster.
struct RecordingConversion : CoverConversion {
    // Shows whether the converter was used at all; a poster that is not HEIC must leave it at 0.
    int calls = 0;
    // Runs between the core's preparation and the finished path, which is where a test can switch
    // the user in the middle of a conversion.
    std::function<void()> duringConversion;
    QCoro::Task<QString> convert(QString path, Prepare prepare, bool) override
    {
        ++calls;
        const Json prepared = co_await prepare();
        if (duringConversion)
            duringConversion();
        // Joins the source path and the prepared input so that one string proves both arrived:
        // "/p/b.heic" and "/p/b.hevc" give "/p/b.heic.jpg|/p/b.hevc".
        co_return path + QStringLiteral(".jpg|") + json::toQString(prepared.value("input", ""));
    }
};

} // namespace

class TestNativeRepository : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Tests count requests from zero and index the first one of an action, so nothing may remain
    // from the test before.
    void init() { ScriptedCore::reset(); }

    void cleanup()
    {
        // Runs after the test function has returned, when its local repository and store are
        // already destroyed; work still going on in the core at that point has to come to an end
        // here.
        QVERIFY(ScriptedCore::settle());
    }

    void requestKeysFollowTheActionTable()
    {
        NativeRepository repository;
        // The JSON's currentEpisode 9 takes precedence over the index 3 passed beside it, which is
        // why the request below must carry index 9.
        const Episode episode = Episode::fromJson(Json{{"id", "c9"}, {"currentEpisode", 9}}, 3);
        (void)test::wait(repository.catalog(QStringLiteral("hongguo"), QStringLiteral("c1"), true, 2, QStringLiteral("总裁")));
        (void)test::wait(repository.resolve(drama(), episode, 720));
        (void)test::wait(repository.resolveOnline(drama(), episode, 720));
        (void)test::wait(repository.preload(drama(), episode, 480));
        const Json catalog = sent("catalog")[0];
        QVERIFY(keysOf(catalog) == (std::vector<std::string>{"action", "source", "page", "query", "category", "force", "session", "sequence"}));
        // The session joins the repository's instance id with the source, so catalog requests of
        // two repositories, or of two sources, do not share a session.
        QVERIFY(catalog["session"] == Json(json::toStd(repository.instanceId()) + ":catalog-hongguo"));
        // resolve and resolveOnline both send the action "resolve", so this list holds two
        // requests in call order. The online one is told apart by its extra "force" key.
        const auto resolves = sent("resolve");
        QVERIFY(keysOf(resolves[0]) == (std::vector<std::string>{"action", "drama", "chapter", "index", "quality", "sequence"}));
        QVERIFY(keysOf(resolves[1]) == (std::vector<std::string>{"action", "drama", "chapter", "index", "quality", "force", "sequence"}));
        QVERIFY(resolves[0]["index"] == Json(9));
        QVERIFY(resolves[0]["chapter"] == episode.chapter);
        // Both calls draw from the same counter, so the later request has the next number.
        QVERIFY(resolves[1]["sequence"].get<qint64>() == resolves[0]["sequence"].get<qint64>() + 1);
        // Without a store, preloading is not forced; the next test covers a user who lacks the
        // download right.
        QVERIFY(sent("preload")[0]["force"] == Json(false));
    }

    // Goes through prepareHandoff, which follows the same rule as preload: when the store denies
    // downloads the request says force true, and supportsDownloads turns false as well.
    void preloadIsForcedWithoutDownloadRight()
    {
        FakeStore store;
        store.download = false;
        NativeRepository repository;
        repository.setStore(&store);
        const Episode episode = Episode::fromJson(Json{{"id", "c1"}}, 1);
        (void)test::wait(repository.prepareHandoff(drama(), episode, 0));
        QVERIFY(sent("prepareHandoff")[0]["force"] == Json(true));
        QVERIFY(!repository.supportsDownloads());
    }

    void readsOfListReplies()
    {
        NativeRepository repository;
        // The second item has an empty id and no name. It is not dropped: it comes back with its
        // id still empty and the name "全部".
        ScriptedCore::pushOk(QStringLiteral("categories"), Json{{"items", Json::array({Json{{"id", "x"}, {"name", "甜宠"}}, Json{{"id", ""}}})}});
        const auto categories = test::wait(repository.categories(QStringLiteral("hongguo")));
        QCOMPARE(categories.size(), 2);
        QCOMPARE(categories[1].name, QStringLiteral("全部"));
        QCOMPARE(categories[1].id, QString());

        // Entries that are not text, here 3 and null, are skipped without failing the whole list.
        ScriptedCore::pushOk(QStringLiteral("suggestions"), Json{{"items", Json::array({"霸总", 3, nullptr, "战神"})}});
        QCOMPARE(test::wait(repository.suggestions(QStringLiteral("霸"))), QStringList({"霸总", "战神"}));

        // The boards carry no source field, so "hongguo" has to come from the id "hongguo-hot".
        // The "dsd-catalog" board is left out even though no store is set.
        ScriptedCore::pushOk(QStringLiteral("rankingBoards"),
                             Json{{"items", Json::array({Json{{"id", "hongguo-hot"}, {"name", "热播"}},
                                                        Json{{"id", "dsd-catalog"}, {"name", "帝果"}}})}});
        const auto boards = test::wait(repository.rankingBoards());
        QCOMPARE(boards.size(), 1);
        QCOMPARE(boards[0].source, QStringLiteral("hongguo"));
    }

    void downloadsKeepVisibleSourcesOnly()
    {
        FakeStore store;
        NativeRepository repository;
        repository.setStore(&store);
        // Three entries go in and one comes out: the number 5 is not a job, and job b belongs to a
        // source the store does not allow.
        ScriptedCore::pushOk(QStringLiteral("downloads"),
                             Json{{"jobs", Json::array({job("a", "queued"), 5, job("b", "paused", "huangdou")})}});
        const auto jobs = test::wait(repository.downloads());
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs[0].id, QStringLiteral("a"));
    }

    // Records are read on the request's thread, but a reply that does not read fails only once the gate has let
    // it through: a user who changed meanwhile sees that first.
    void recordsFailAfterTheGatesChecks()
    {
        FakeStore store;
        NativeRepository repository;
        repository.setStore(&store);
        // A chapter has to be an object, so the number 1 makes the record unreadable while the
        // reply itself is well formed.
        const Json unreadable{{"drama", drama().toJson()}, {"chapters", Json::array({1})}};
        ScriptedCore::pushOk(QStringLiteral("detail"), unreadable);
        QCOMPARE(test::failureOf(repository.detail(drama())), json::defaultFormatMessage());
        ScriptedCore::pushOk(QStringLiteral("detail"), unreadable);
        auto task = repository.detail(drama());
        // The task has already started under epoch 1, and the event loop has not yet run to
        // deliver the reply. The gate therefore finds a different epoch and its message wins over
        // the format error.
        store.epochValue = 2;
        QCOMPARE(test::failureOf(std::move(task)), QStringLiteral("用户已切换，请重新操作"));
    }

    void supplementMetadataOnlyWhenSomethingIsMissing()
    {
        NativeRepository repository;
        Drama complete = drama();
        complete.onlineDate = QStringLiteral("2026-01-01");
        // With the online date filled in there is nothing to ask for, so the result is empty and,
        // as the request count confirms, the core is never contacted.
        QVERIFY(!test::wait(repository.supplementMetadata(complete)).has_value());
        QCOMPARE(ScriptedCore::stats().requests, 0);
        Drama dated = drama();
        dated.onlineDate = QStringLiteral("2026-02-02");
        ScriptedCore::pushOk(QStringLiteral("metadata"), Json{{"drama", dated.toJson()}});
        const auto supplemented = test::wait(repository.supplementMetadata(drama()));
        QVERIFY(supplemented.has_value());
        QCOMPARE(supplemented->onlineDate, QStringLiteral("2026-02-02"));
        // A "huangdou" drama with heat but no VIP flag is asked about too; the gate then refuses its source.
        Drama huangdou = drama(QStringLiteral("huangdou"));
        huangdou.heat = QStringLiteral("12万");
        // No store is set here, so this refusal of the source does not depend on FakeStore's
        // answer.
        QVERIFY_THROWS_EXCEPTION(AppFailure, (void)test::wait(repository.supplementMetadata(huangdou)));
    }

    void localPlaybackWithoutUrlIsNothing()
    {
        NativeRepository repository;
        const Episode episode = Episode::fromJson(Json{{"id", "c1"}}, 1);
        // An empty url in a successful reply means there is no local copy; it gives an empty
        // optional and not a failure.
        ScriptedCore::pushOk(QStringLiteral("localPlayback"), Json{{"url", ""}});
        QVERIFY(!test::wait(repository.localPlayback(drama(), episode)).has_value());
        ScriptedCore::pushOk(QStringLiteral("localPlayback"), Json{{"url", "/media/a.mp4"}, {"local", true}});
        const auto plan = test::wait(repository.localPlayback(drama(), episode));
        QVERIFY(plan.has_value());
        QCOMPARE(plan->url, QStringLiteral("/media/a.mp4"));
        // A local file is looked up by drama and index alone, so this request has no chapter,
        // quality or sequence, unlike "resolve".
        QVERIFY(keysOf(sent("localPlayback")[0]) == (std::vector<std::string>{"action", "drama", "index"}));
    }

    void releaseOfEmptySessionSendsNothingAndNeverFails()
    {
        NativeRepository repository;
        test::wait(repository.release(QString()));
        QCOMPARE(ScriptedCore::stats().requests, 0);
        // The core refuses this release, yet the wait below must not throw. Releasing is clean-up,
        // and its failure is swallowed by the repository.
        ScriptedCore::push(QStringLiteral("release"), R"({"ok":false,"error":"会话不存在"})");
        test::wait(repository.release(QStringLiteral("s-1")));
        QCOMPARE(sent("release").size(), std::size_t(1));
    }

    void danmakuNeedsAnOnlineSessionAndId()
    {
        NativeRepository repository;
        // The plan has a session but no danmakuId, so the call is refused before a request is
        // sent.
        const PlaybackPlan noId = PlaybackPlan::fromJson(Json{{"url", "http://x"}, {"session", "s"}});
        QCOMPARE(failureOf(discard(repository.danmaku(noId, 0, 60000))), QStringLiteral("本集暂不支持弹幕"));
        QCOMPARE(ScriptedCore::stats().requests, 0);
        const PlaybackPlan plan = PlaybackPlan::fromJson(Json{{"url", "http://x"}, {"session", "s"}, {"danmakuId", "d1"}});
        ScriptedCore::pushOk(QStringLiteral("danmaku"), Json{{"episodeId", "d1"}, {"startMs", 0}, {"nextMs", 30000}, {"items", Json::array()}});
        (void)test::wait(repository.danmaku(plan, 0, 60000));
        // The plan's own session travels as "playbackSession", because "session" is already the
        // key that goes with "sequence", as in the catalog request.
        QVERIFY(keysOf(sent("danmaku")[0])
                == (std::vector<std::string>{"action", "playbackSession", "startMs", "durationMs", "session", "sequence"}));
    }

    void enqueueAndCollectionUpdate()
    {
        NativeRepository repository;
        const DramaDetail detail = DramaDetail::fromJson(
            Json{{"drama", drama().toJson()}, {"chapters", Json::array({Json{{"id", "a"}}, Json{{"id", "b"}}})}});
        // The count arrives as the text "2" and must still be read as the number 2.
        ScriptedCore::pushOk(QStringLiteral("enqueueDownloads"), Json{{"added", "2"}});
        QCOMPARE(test::wait(repository.enqueueDownloads(detail, detail.episodes, 720)), qint64(2));
        (void)test::wait(repository.updateDownloadCollection(detail, detail.episodes, 720));
        const auto requests = sent("enqueueDownloads");
        QVERIFY(keysOf(requests[0]) == (std::vector<std::string>{"action", "drama", "quality", "entries"}));
        // Updating a collection reuses the action "enqueueDownloads" and differs by the "force"
        // key placed right after the action. No action named after the method exists on the wire,
        // which the last check confirms.
        QVERIFY(keysOf(requests[1]) == (std::vector<std::string>{"action", "force", "drama", "quality", "entries"}));
        // Chapter b gives no episode number of its own, so its index is its position counted from
        // 1, which is 2.
        QVERIFY(requests[0]["entries"][1] == (Json{{"chapter", {{"id", "b"}}}, {"index", 2}}));
        QVERIFY(sent("updateDownloadCollection").empty());
    }

    // For a user who is not an administrator, "pauseAll" is not sent as such. The repository reads
    // the job list and sends a single "pause" for each visible job that can still be paused.
    void bulkControlOfAUserActsOnVisibleJobs()
    {
        FakeStore store;
        store.admin = false;
        NativeRepository repository;
        repository.setStore(&store);
        const Json jobs{{"jobs", Json::array({job("a", "downloading"), job("b", "paused"), job("c", "queued"),
                                             job("d", "downloading"), job("x", "queued", "huangdou")})}};
        ScriptedCore::pushOk(QStringLiteral("downloads"), jobs);
        test::wait(repository.controlDownloads(QStringLiteral("pauseAll")));
        const auto controls = sent("controlDownloads");
        // Of the five jobs, a, c and d are downloading or queued and get a command. Job b is
        // already paused, and x is from a source this user cannot see, which leaves 3.
        QCOMPARE(controls.size(), std::size_t(3));
        for (std::size_t i = 0; i < controls.size(); ++i)
            QVERIFY(controls[i]["command"] == Json("pause"));
        QVERIFY(controls[2]["jobId"] == Json("d"));

        ScriptedCore::pushOk(QStringLiteral("downloads"), jobs);
        // Naming a hidden job directly is refused too. The list is read again to check it, so a
        // second "downloads" reply had to be queued.
        QCOMPARE(failureOf(repository.controlDownloads(QStringLiteral("pause"), QStringLiteral("x"))),
                 QStringLiteral("当前用户没有此下载任务权限"));
    }

    void bulkControlStopsWhenTheUserChanges()
    {
        FakeStore store;
        store.admin = false;
        NativeRepository repository;
        repository.setStore(&store);
        ScriptedCore::pushOk(QStringLiteral("downloads"), Json{{"jobs", Json::array({job("a", "paused"), job("b", "failed")})}});
        // The reply to the first command is delayed, which leaves time to change the user while
        // that command is pending.
        ScriptedCore::pushOk(QStringLiteral("controlDownloads"), Json::object(), 150);
        auto task = repository.controlDownloads(QStringLiteral("resumeAll"));
        // Runs the event loop until the first command has gone out; changing the epoch earlier
        // would test the reading of the list and not the loop over the jobs.
        QTRY_COMPARE(sent("controlDownloads").size(), std::size_t(1));
        store.epochValue = 2;
        QCOMPARE(failureOf(std::move(task)), QStringLiteral("用户已切换，请重新操作"));
        // Job b could have been resumed as well, but the loop stops at the switch, so the count
        // stays at 1.
        QCOMPARE(sent("controlDownloads").size(), std::size_t(1));
    }

    void batchControlLimits()
    {
        NativeRepository repository;
        QStringList many;
        Json jobs = Json::array();
        // Builds 501 ids, one above the limit. This batch and the empty one are both refused
        // before the job list is requested.
        for (int i = 0; i < 501; ++i) {
            many << QStringLiteral("j%1").arg(i);
            jobs.push_back(job(qPrintable(many.last()), "paused"));
        }
        QCOMPARE(failureOf(discard(repository.controlDownloadBatch(QStringLiteral("resume"), many))),
                 QStringLiteral("每批请选择 1 至 500 个任务"));
        QCOMPARE(failureOf(discard(repository.controlDownloadBatch(QStringLiteral("resume"), {}))),
                 QStringLiteral("每批请选择 1 至 500 个任务"));
        QCOMPARE(ScriptedCore::stats().requests, 0);

        // Leaves exactly 500, the largest batch allowed. The ids must also appear in the
        // "downloads" reply, since the batch is checked against it first.
        many.removeLast();
        ScriptedCore::pushOk(QStringLiteral("downloads"), Json{{"jobs", jobs}});
        // Failures keep the reply's order, which is not the order of their ids; a value that is no text gives
        // its text form.
        Json failures = Json::object();
        failures["j9"] = "空间不足";
        failures["j1"] = "失败";
        failures["j10"] = nullptr;
        failures["j2"] = 5;
        ScriptedCore::pushOk(QStringLiteral("controlDownloadBatch"),
                             Json{{"completed", Json::array({"j0", 4})}, {"failures", failures}});
        const auto result = test::wait(repository.controlDownloadBatch(QStringLiteral("resume"), many));
        // The 4 in "completed" is skipped because it is not text, whereas a failure with a value
        // of another type is kept.
        QCOMPARE(result.completed, QStringList({"j0"}));
        using Failures = QList<std::pair<QString, QString>>;
        QCOMPARE(result.failures, (Failures{{"j9", "空间不足"}, {"j1", "失败"}, {"j10", "null"}, {"j2", "5"}}));
        QVERIFY(keysOf(sent("controlDownloadBatch")[0]) == (std::vector<std::string>{"action", "command", "jobIds"}));

        // "gone" is missing from the list, so the whole batch is refused, including the job a that
        // does exist.
        ScriptedCore::pushOk(QStringLiteral("downloads"), Json{{"jobs", Json::array({job("a", "paused")})}});
        QCOMPARE(failureOf(discard(repository.controlDownloadBatch(QStringLiteral("remove"), {"a", "gone"}))),
                 QStringLiteral("部分任务已删除或当前用户无权操作，请刷新"));
    }

    void defaultBatchControlGoesJobByJob()
    {
        // Leaves controlDownloadBatch, startSourceJob and sourceStatus to AppRepository, so the
        // calls below exercise its own versions. The other overrides are empty answers.
        struct Defaults : AppRepository {
            QStringList controlled;
            QCoro::Task<QString> cover(Drama, bool) override { co_return QString(); }
            QCoro::Task<DramaDetail> detail(Drama) override { co_return DramaDetail(); }
            QCoro::Task<PlaybackPlan> resolve(Drama, Episode, int) override { co_return PlaybackPlan(); }
            QCoro::Task<PlaybackPlan> resolveOnline(Drama, Episode, int) override { co_return PlaybackPlan(); }
            QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama, Episode) override { co_return std::nullopt; }
            QCoro::Task<PlaybackPlan> fallback(PlaybackPlan) override { co_return PlaybackPlan(); }
            QCoro::Task<> cancelPlayback() override { co_return; }
            QCoro::Task<> release(QString) override { co_return; }
            QCoro::Task<> controlDownloads(QString, QString jobId) override
            {
                // Recorded before the throw, so the list shows each attempt, including the one
                // that fails.
                controlled << jobId;
                if (jobId == QLatin1String("bad"))
                    throw AppFailure(QStringLiteral("任务不存在"));
                co_return;
            }
        } repository;
        const auto result = test::wait(repository.controlDownloadBatch(QStringLiteral("pause"), {"a", "bad", "a", "b"}));
        // The ids a, bad, a, b lead to three calls: the repeated a is dropped, and the failure of
        // "bad" does not keep b from being tried.
        QCOMPARE(repository.controlled, QStringList({"a", "bad", "b"}));
        QCOMPARE(result.completed, QStringList({"a", "b"}));
        QCOMPARE(result.failures, (QList<std::pair<QString, QString>>{{"bad", "任务不存在"}}));
        // The third argument asks for a check before removal. The default version refuses it
        // outright instead of removing without the check.
        QCOMPARE(failureOf(discard(repository.controlDownloadBatch(QStringLiteral("remove"), {"a"}, {{"a", "1-2-3"}}))),
                 QStringLiteral("当前环境不支持校验后清理原分集"));
        QCOMPARE(failureOf(discard(repository.startSourceJob(QStringLiteral("hongguo"), QStringLiteral("update")))),
                 QStringLiteral("当前环境不支持站源管理"));
        // Unlike starting a source job, asking for the status does not fail by default; it gives a
        // status that names the source.
        QCOMPARE(test::wait(repository.sourceStatus(QStringLiteral("hongguo"))).source, QStringLiteral("hongguo"));
    }

    void moveEndsItsLeaseEvenWhenItFails()
    {
        NativeRepository repository;
        // The move fails in the core, but the lease taken before it must be given back: one
        // "start" and one "end", both recorded around a single failed move.
        ScriptedCore::push(QStringLiteral("moveDownloads"), R"({"ok":false,"error":"目录不可写"})");
        QCOMPARE(failureOf(repository.moveDownloads(QStringLiteral("/data/new"))), QStringLiteral("目录不可写"));
        const auto leases = sent("workLease");
        QCOMPARE(leases.size(), std::size_t(2));
        QVERIFY(leases[0]["command"] == Json("start") && leases[0]["jobId"] == Json("storage"));
        QVERIFY(leases[1]["command"] == Json("end"));

        FakeStore store;
        store.admin = false;
        repository.setStore(&store);
        QCOMPARE(failureOf(repository.moveDownloads(QStringLiteral("/x"))), QStringLiteral("仅管理员可更改下载目录"));
    }

    // A time-out does not mean the core has stopped moving files. The lease therefore stays held
    // until the core really answers, although the caller will be told that the request timed out.
    void moveKeepsItsLeaseUntilTheCoreAnswers()
    {
        test::ManualClockScope clock;
        NativeRepository repository;
        bool done = false;
        QString failure;
        ScriptedCore::Hold move(QStringLiteral("moveDownloads"));
        // The lambda captures nothing and takes pointers, because parameters are copied into the
        // coroutine's frame while captures would die with the temporary lambda at the end of this
        // statement.
        auto run = [](NativeRepository *r, bool *finished, QString *message) -> QCoro::Task<> {
            try {
                co_await r->moveDownloads(QStringLiteral("/data/new"));
            } catch (const AppFailure &f) {
                *message = f.error();
            }
            *finished = true;
        }(&repository, &done, &failure);
        // The move has reached the core, so its time-out is armed; the core answers only when let go.
        QTRY_COMPARE(sent("moveDownloads").size(), std::size_t(1));
        // Moves the clock beyond the move's time-out; the events processed next give that time-out
        // its chance to act.
        clock->advance(620'000);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        // One lease request means only the "start" has been sent so far.
        QCOMPARE(sent("workLease").size(), std::size_t(1));
        move.release();
        test::wait(std::move(run));
        // The core's late answer lets the task end but does not replace the outcome, which remains
        // the time-out.
        QCOMPARE(failure, QStringLiteral("站源响应超时，请重试"));
        const auto leases = sent("workLease");
        QCOMPARE(leases.size(), std::size_t(2));
        QVERIFY(leases[1]["command"] == Json("end"));
    }

    void timedOutMoveEndsItsLeaseAfterItsRepositoryIsGone()
    {
        test::ManualClockScope clock;
        // Held by pointer so that it can be destroyed while its move is still pending.
        auto repository = std::make_unique<NativeRepository>();
        QString failure;
        ScriptedCore::Hold move(QStringLiteral("moveDownloads"));
        auto run = [](QCoro::Task<> task, QString *message) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const AppFailure &f) {
                *message = f.error();
            }
        }(repository->moveDownloads(QStringLiteral("/data/new")), &failure);
        QTRY_COMPARE(sent("moveDownloads").size(), std::size_t(1));
        clock->advance(620'000);
        // From here on the pending move may not touch the repository. Ending the lease and
        // reporting the time-out have to work from what the coroutine holds itself.
        repository.reset();
        move.release();
        test::wait(std::move(run));
        QCOMPARE(failure, QStringLiteral("站源响应超时，请重试"));
        const auto leases = sent("workLease");
        QCOMPARE(leases.size(), std::size_t(2));
        QVERIFY(leases[1] == (Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "end"}}));
    }

    void sourceJobChecks()
    {
        NativeRepository repository;
        // The drama comes from "dsd" while the job is for "hongguo", and this mismatch is
        // reported. The next call has no drama and fails because "dsd" itself is not available.
        QCOMPARE(failureOf(discard(repository.startSourceJob(QStringLiteral("hongguo"), QStringLiteral("update"), drama("dsd")))),
                 QStringLiteral("站源与剧集不匹配"));
        QCOMPARE(failureOf(discard(repository.startSourceJob(QStringLiteral("dsd"), QStringLiteral("update")))),
                 QStringLiteral("当前版本不包含此站源"));
        (void)test::wait(repository.startSourceJob(QStringLiteral("hongguo"), QStringLiteral("update"), drama()));
        QVERIFY(keysOf(sent("sourceJob")[0]) == (std::vector<std::string>{"action", "source", "command", "drama"}));
    }

    void resourceSettingsNeedTheAdministrator()
    {
        FakeStore store;
        store.admin = false;
        NativeRepository repository;
        repository.setStore(&store);
        QCOMPARE(failureOf(discard(repository.resourceSettings())), QStringLiteral("仅管理员可修改本机资源设置"));
        // The right is checked before anything is sent, so a refused user causes no request.
        QCOMPARE(ScriptedCore::stats().requests, 0);
    }

    void coverPaths()
    {
        auto conversion = std::make_shared<RecordingConversion>();
        // The factory is global and hands out the same object each time, so the test can read its
        // counter and set its hook.
        CoverConversion::installFactory([conversion] { return conversion; });
        FakeStore store;
        NativeRepository repository;
        repository.setStore(&store);

        ScriptedCore::pushOk(QStringLiteral("cover"), Json{{"path", ""}});
        QCOMPARE(failureOf(discard(repository.cover(drama()))), QStringLiteral("海报暂不可用"));

        // A poster that is not HEIC is returned with its path unchanged and without conversion.
        ScriptedCore::pushOk(QStringLiteral("cover"), Json{{"path", "/p/a.jpg"}, {"heic", false}});
        QCOMPARE(test::wait(repository.cover(drama())), QStringLiteral("/p/a.jpg"));
        QCOMPARE(conversion->calls, 0);

        ScriptedCore::pushOk(QStringLiteral("cover"), Json{{"path", "/p/b.heic"}, {"heic", true}});
        ScriptedCore::pushOk(QStringLiteral("prepareCover"), Json{{"heic", true}, {"input", "/p/b.hevc"}});
        QCOMPARE(test::wait(repository.cover(drama(), true)), QStringLiteral("/p/b.heic.jpg|/p/b.hevc"));
        QVERIFY(keysOf(sent("prepareCover")[0]) == (std::vector<std::string>{"action", "drama"}));
        // This is the very first cover request, made without the second argument, so "force" is
        // sent even when the caller leaves it out.
        QVERIFY(keysOf(sent("cover")[0]) == (std::vector<std::string>{"action", "drama", "force"}));

        ScriptedCore::pushOk(QStringLiteral("cover"), Json{{"path", "/p/c.heic"}, {"heic", true}});
        // The user changes while the converter is working, after the cover reply was accepted. The
        // epoch must be checked once more before the converted path is handed out.
        conversion->duringConversion = [&store] { store.epochValue = 7; };
        QCOMPARE(failureOf(discard(repository.cover(drama()))), QStringLiteral("用户已切换，请重新操作"));
        // Removes the factory so that tests running later do not receive this converter.
        CoverConversion::installFactory({});
    }

    // The LAN text form: the payload goes out and the data comes back as their bytes (a lone surrogate escape,
    // 12.0 beside 12, escapes and raw Chinese); a failure's text passes unchanged.
    void lanCarriesItsBytes()
    {
        NativeRepository repository;
        // The doubled backslashes put the escapes into the JSON as written text. Parsing and
        // writing the data again could change their spelling, which the exact comparison below
        // would catch.
        const std::string data = "{\"t\":\"\\ud800\",\"n\":12.0,\"i\":12,\"c\":\"短剧 \\u4e2d\"}";
        ScriptedCore::push(QStringLiteral("lan"), "{\"ok\":true,\"data\":" + data + ",\"code\":null}");
        const std::string payload = "{\"generation\":\"g\",\"payload\":" + data + "}";
        QCOMPARE(test::wait(repository.lan(QStringLiteral("request"), payload)), data);
        // Compares the complete request text, so the payload must be inserted under "lan" as it
        // is, without being rebuilt.
        QCOMPARE(ScriptedCore::requestTexts().back(),
                 "{\"action\":\"lan\",\"command\":\"request\",\"lan\":" + payload + "}");

        ScriptedCore::pushOk(QStringLiteral("lan"), Json{{"event", nullptr}});
        QCOMPARE(test::wait(repository.lan(QStringLiteral("poll"), "{\"generation\":\"g\"}")), std::string("{\"event\":null}"));
        // Data that is not an object, here an array, is replaced by an empty object and does not
        // fail.
        ScriptedCore::push(QStringLiteral("lan"), "{\"ok\":true,\"data\":[1]}");
        QCOMPARE(test::wait(repository.lan(QStringLiteral("poll"), "{}")), std::string("{}"));
        ScriptedCore::push(QStringLiteral("lan"), "{\"ok\":false,\"error\":\"接收设备繁忙，请稍后重试\",\"code\":\"lan\"}");
        QCOMPARE(failureOf(discard(repository.lan(QStringLiteral("request"), payload))), QStringLiteral("接收设备繁忙，请稍后重试"));
        // The reply says ok, but its error is a number. Such an envelope counts as malformed, so
        // the call fails with the message for a broken core instead of returning the data.
        ScriptedCore::push(QStringLiteral("lan"), "{\"ok\":true,\"data\":{},\"error\":3}");
        QCOMPARE(failureOf(discard(repository.lan(QStringLiteral("poll"), "{}"))),
                 QStringLiteral("本地核心加载失败，请使用完整安装包重新安装"));
    }

    void lanGate_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("expected");
        const QString refused = QStringLiteral("请先解锁当前用户");
        const QString switched = QStringLiteral("用户已切换，请重新操作");
        QTest::newRow("poll, locked") << "poll" << true << refused;
        QTest::newRow("request, locked") << "request" << true << refused;
        // These commands end or answer something already under way, so they have to get through in
        // both situations; the same four appear again below.
        for (const char *exempt : {"stop", "respond", "cancel", "disconnect"})
            QTest::addRow("%s, locked", exempt) << exempt << true << "pass";
        QTest::newRow("poll, user switched meanwhile") << "poll" << false << switched;
        QTest::newRow("allow, user switched meanwhile") << "allow" << false << switched;
        for (const char *exempt : {"stop", "respond", "cancel", "disconnect"})
            QTest::addRow("%s, user switched meanwhile", exempt) << exempt << false << "pass";
    }

    // The text form keeps the gate: a locked store refuses all but the four exempt commands, and a reply for a
    // user who changed meanwhile is refused, again but for those four.
    void lanGate()
    {
        QFETCH(QString, command);
        QFETCH(bool, locked);
        QFETCH(QString, expected);
        FakeStore store;
        store.lockedValue = locked;
        NativeRepository repository;
        repository.setStore(&store);
        QString outcome;
        {
            // Keeps the reply back so that the user can be switched after the request was sent and
            // before its answer is read.
            ScriptedCore::Hold hold(QStringLiteral("lan"));
            auto task = [](QCoro::Task<std::string> lan, QString *outcome) -> QCoro::Task<> {
                try {
                    (void)co_await std::move(lan);
                    *outcome = QStringLiteral("pass");
                } catch (const AppFailure &failure) {
                    *outcome = failure.error();
                }
            }(repository.lan(command, "{\"generation\":\"g\"}"), &outcome);
            // A refused command has already set its outcome when the call returns, because the
            // task runs at once up to its first wait. It never reaches the core, so there is no
            // request to wait for. An exempt command on a locked store goes on, and meets the user
            // switch as well.
            if (!locked || outcome.isEmpty()) {
                QTRY_VERIFY(ScriptedCore::stats().requests == 1 || !outcome.isEmpty());
                // Changed only after the request has arrived, so a refusal can come only from the
                // check made on the reply.
                store.epochValue = 2;
            }
            hold.release();
            QTRY_VERIFY(!outcome.isEmpty());
        }
        QCOMPARE(outcome, expected);
    }
};

// The tests need an event loop for timers and coroutines but no windows, so a QCoreApplication is
// enough. The moc file is included afterwards because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestNativeRepository)
#include "tst_native_repository.moc"
