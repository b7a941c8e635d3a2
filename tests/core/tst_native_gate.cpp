/*
 * Checks how NativeRepository decides which requests reach the core, how it reports failures as
 * AppFailure, and how it gives back what a lost request had obtained. Tests queue replies in
 * ScriptedCore by action, make a call through the repository, then read the logged requests back
 * to see what was really sent. FakeStore supplies the user's rights and is changed between call
 * and reply to imitate a switch of user. Timeouts run on a ManualClock that the test moves by
 * hand, so the clock scopes have to be in place before a request starts.
 */
#include "core/clock.h"
#include "core/failures.h"
#include "core/native_repository.h"
#include "support/scopes.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QTest>

#include <thread>

namespace {

// The defaults describe an unlocked admin with download right and one allowed source, so a test
// sets only what differs. The repository is given a pointer to this object, which lets a test
// change a field while a request is in flight.
struct FakeStore : StoreAccess {
    bool isLocked = false;
    bool isBlocked = false;
    // Marks which user a request belongs to. Tests move it from 1 to another number after the call
    // has started, and the reply is then treated as meant for the previous user.
    qint64 epochValue = 1;
    bool download = true;
    bool admin = true;
    QStringList allowed{QStringLiteral("hongguo")};

    bool locked() const override { return isLocked; }
    bool blocked() const override { return isBlocked; }
    qint64 profileEpoch() const override { return epochValue; }
    bool allowsSource(const QString &source) const override { return allowed.contains(source); }
    bool canDownload() const override { return download; }
    bool activeProfileIsAdmin() const override { return admin; }
};

const QString kPass = QStringLiteral("pass");

// Sends the request, waits for it and turns the result into text that a data row can compare:
// kPass or the failure's message. Reply data is dropped. An exception of another type is not
// caught and fails the test, so a JSON type error has to arrive as an AppFailure.
QString outcome(NativeRepository &repository, const Json &request)
{
    try {
        (void)test::wait(repository.call(request));
        return kPass;
    } catch (const AppFailure &failure) {
        return failure.error();
    }
}

// For example, drama("hongguo") gives an id of "hongguo:1" and a source of "hongguo".
Json drama(const char *source)
{
    return Json{{"id", std::string(source) + ":1"}, {"source", source}};
}

// Runs `task` to its end and notes how it ended: "pass" or the AppFailure's text.
template<typename T>
QCoro::Task<> noteOutcome(QCoro::Task<T> task, QString *outcome)
{
    // The failure is caught inside the coroutine, so a later wait on this task does not throw it
    // and several tasks can be waited for in turn. The string behind `outcome` must outlive the
    // task.
    try {
        (void)co_await std::move(task);
        *outcome = kPass;
    } catch (const AppFailure &failure) {
        *outcome = failure.error();
    }
}

// Returns copies of the logged requests with this action, in the order of the log. The result does
// not grow afterwards, so checks that poll for a later request call this again on each try. A
// request without an action is skipped through the empty default.
std::vector<Json> requestsOf(const char *action)
{
    std::vector<Json> found;
    for (const Json &request : ScriptedCore::requests()) {
        if (request.value("action", "") == action)
            found.push_back(request);
    }
    return found;
}

} // namespace

class TestNativeGate : public QObject
{
    Q_OBJECT

    // One clock for the whole run: an exchange a test gave up on may still cancel its timer after the test.
    ManualClock m_clock;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so exact request counts
    // concern that row alone.
    void init() { ScriptedCore::reset(); }

    // Runs after each row, including one that returned early from a failed check, so neither
    // unfinished core work nor a manual clock is carried into the next row.
    void cleanup()
    {
        QVERIFY(ScriptedCore::settle());
        Clock::setInstance(nullptr);
    }

    // The first column names a FakeStore setup that gate() decodes by comparing strings. "admin"
    // matches none of the comparisons and leaves the defaults, and so would a misspelt name.
    // "none" means that setStore() is not called.
    void gate_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("expected");
        const QString locked = QStringLiteral("请先解锁当前用户");
        const QString missing = QStringLiteral("当前版本不包含此站源");
        const QString noRight = QStringLiteral("当前用户没有此操作权限");
        const QString onlineOnly = QStringLiteral("当前用户仅支持在线观看");
        const QString broken = QStringLiteral("本地核心加载失败，请使用完整安装包重新安装");

        // Without a store there are no locks or rights to apply, but the source must still be one
        // that this build includes. An empty source is refused like an unknown one, while
        // "downloads" names no source and passes.
        QTest::newRow("no store, available source") << "none" << R"({"action":"catalog","source":"hongguo"})" << kPass;
        QTest::newRow("no store, unavailable source") << "none" << R"({"action":"catalog","source":"huangdou"})" << missing;
        QTest::newRow("no store, empty source") << "none" << R"({"action":"cached","source":""})" << missing;
        QTest::newRow("no store, download family") << "none" << R"({"action":"downloads"})" << kPass;
        QTest::newRow("admin, catalog") << "admin" << R"({"action":"catalog","source":"hongguo"})" << kPass;
        // The same catalog request passes for "admin", so the empty list of allowed sources alone
        // causes this refusal.
        QTest::newRow("source not allowed") << "not-allowed" << R"({"action":"catalog","source":"hongguo"})" << noRight;
        QTest::newRow("not allowed, exempt still checks no source")
            << "not-allowed" << R"({"action":"release","session":"s"})" << kPass;
        // A locked and a blocked store are refused with the same text. The second row also shows
        // the source being nested inside "drama".
        QTest::newRow("locked, catalog") << "locked" << R"({"action":"catalog","source":"hongguo"})" << locked;
        QTest::newRow("blocked, detail") << "blocked" << R"({"action":"detail","drama":{"source":"hongguo"}})" << locked;
        // Requests that cancel or give something back must pass while the store is locked, or work
        // begun before the lock could not be ended.
        QTest::newRow("locked, cancelRead") << "locked" << R"({"action":"cancelRead","session":"s","sequence":1})" << kPass;
        QTest::newRow("locked, release") << "locked" << R"({"action":"release","session":"s"})" << kPass;
        QTest::newRow("locked, cancelPlayback") << "locked" << R"({"action":"cancelPlayback","sequence":3})" << kPass;
        // Here the action alone does not decide: "end" passes while locked but "start" is refused.
        // The "lan" rows split in the same way between "respond" and "poll".
        QTest::newRow("locked, lease end") << "locked" << R"({"action":"workLease","jobId":"media","command":"end"})" << kPass;
        QTest::newRow("locked, lease start") << "locked" << R"({"action":"workLease","jobId":"media","command":"start"})" << locked;
        QTest::newRow("locked, lan respond") << "locked" << R"({"action":"lan","command":"respond","lan":{}})" << kPass;
        QTest::newRow("locked, lan poll") << "locked" << R"({"action":"lan","command":"poll","lan":{}})" << locked;
        QTest::newRow("locked, initialize") << "locked" << R"({"action":"initialize","directory":"/tmp"})" << kPass;
        // A ranking request carries a board, not a source, so the board has to lead to one. An
        // unknown board and a board whose source is not included both give the missing-source
        // text.
        QTest::newRow("unknown board") << "admin" << R"({"action":"rankings","board":"nowhere","page":1})" << missing;
        QTest::newRow("known board") << "admin" << R"({"action":"rankings","board":"hongguo-hot","page":1})" << kPass;
        QTest::newRow("board of an unavailable source") << "admin" << R"({"action":"rankings","board":"dsd-catalog"})" << missing;
        // The request names no source, yet it is refused once the allowed list is empty, so
        // suggestions are checked as if they named hongguo.
        QTest::newRow("suggestions authorise hongguo") << "not-allowed" << R"({"action":"suggestions","query":"a"})" << noRight;
        // A missing download right gives two different texts: "downloads" and a lease start get
        // the online-only message, while enqueueing and local playback below get the general
        // no-permission message. Ending a lease and reading a detail still pass.
        QTest::newRow("no download right, downloads") << "online-only" << R"({"action":"downloads"})" << onlineOnly;
        QTest::newRow("no download right, lease start") << "online-only" << R"({"action":"workLease","jobId":"media","command":"start"})" << onlineOnly;
        QTest::newRow("no download right, lease end") << "online-only" << R"({"action":"workLease","jobId":"media","command":"end"})" << kPass;
        QTest::newRow("no download right, enqueue")
            << "online-only" << R"({"action":"enqueueDownloads","drama":{"source":"hongguo"},"quality":0,"entries":[]})" << noRight;
        QTest::newRow("no download right, local playback")
            << "online-only" << R"({"action":"localPlayback","drama":{"source":"hongguo"},"index":1})" << noRight;
        QTest::newRow("no download right, detail") << "online-only" << R"({"action":"detail","drama":{"source":"hongguo"}})" << kPass;
        // Wrong types and a missing action must end as an AppFailure with the core-failure text
        // and must not let a JSON exception escape to the caller.
        QTest::newRow("source of wrong type") << "admin" << R"({"action":"catalog","source":5})" << broken;
        QTest::newRow("drama of wrong type") << "admin" << R"({"action":"detail","drama":"hongguo"})" << broken;
        QTest::newRow("action missing") << "admin" << R"({"source":"hongguo"})" << broken;
    }

    void gate()
    {
        QFETCH(QString, store);
        QFETCH(QString, request);
        QFETCH(QString, expected);
        // Declared before the repository, so it is destroyed after it and the pointer passed to
        // setStore() stays valid throughout.
        FakeStore fake;
        fake.isLocked = store == QLatin1String("locked");
        fake.isBlocked = store == QLatin1String("blocked");
        fake.download = store != QLatin1String("online-only");
        if (store == QLatin1String("not-allowed"))
            fake.allowed.clear();
        NativeRepository repository;
        if (store != QLatin1String("none"))
            repository.setStore(&fake);
        const Json sent = Json::parse(request.toStdString());
        QCOMPARE(outcome(repository, sent), expected);
        // A refused request never reaches the core.
        QCOMPARE(ScriptedCore::stats().requests, expected == kPass ? 1 : 0);
    }

    // The expected column joins message and code with a bar. "busy" after the bar is the code from
    // the core, and nothing after the bar means an empty code.
    void coreFailuresReachTheCaller_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("core message and code") << int(ScriptedCore::Text) << R"({"ok":false,"error":"站源维护中","code":"busy"})" << "站源维护中|busy";
        // A reply that is well formed but gives no reason gets a general retry message, unlike the
        // unreadable replies below, which are reported as a failed core.
        QTest::newRow("no message") << int(ScriptedCore::Text) << R"({"ok":false})" << "读取失败，请重试|";
        QTest::newRow("null reply") << int(ScriptedCore::Null) << "" << "本地核心加载失败，请使用完整安装包重新安装|";
        QTest::newRow("invalid utf-8") << int(ScriptedCore::InvalidUtf8) << "" << "本地核心加载失败，请使用完整安装包重新安装|";
        // This is valid JSON, so parsing succeeds and the refusal has to come from the check that
        // the reply is an object.
        QTest::newRow("not an object") << int(ScriptedCore::Text) << "[]" << "本地核心加载失败，请使用完整安装包重新安装|";
        QTest::newRow("error not text") << int(ScriptedCore::Text) << R"({"ok":false,"error":{}})" << "本地核心加载失败，请使用完整安装包重新安装|";
    }

    void coreFailuresReachTheCaller()
    {
        QFETCH(int, kind);
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        // Only the Text kind uses the reply column. The other kinds make the core answer with
        // something that cannot be passed as a string here.
        if (kind == ScriptedCore::Text)
            ScriptedCore::push(QString(), reply.toStdString());
        else
            ScriptedCore::pushKind(QString(), ScriptedCore::Kind(kind));
        NativeRepository repository;
        try {
            (void)test::wait(repository.call(Json{{"action", "detail"}, {"drama", drama("hongguo")}}));
            // Reached only when the call returns normally, which would mean that a broken reply
            // was taken for a good one.
            QFAIL("the request must fail");
        } catch (const AppFailure &failure) {
            QCOMPARE(failure.error() + QLatin1Char('|') + failure.code(), expected);
        }
        // A reply buffer must be freed even when its content is refused, so both counters have to
        // agree after each kind of failure.
        const auto stats = ScriptedCore::stats();
        QCOMPARE(stats.freed, stats.allocated);
    }

    // Without the download right a resolve still passes, but it reaches the core with "force" set
    // to true, even though the caller asked for false.
    void resolveIsForcedWithoutDownloadRight()
    {
        FakeStore fake;
        fake.download = false;
        NativeRepository repository;
        repository.setStore(&fake);
        // The order of the keys matters to the last check: action is at 0, drama at 1, index at 2
        // and force at 3, which is where std::next looks.
        const Json request{{"action", "resolve"}, {"drama", drama("hongguo")}, {"index", 1}, {"force", false}, {"sequence", 9}};
        QCOMPARE(outcome(repository, request), kPass);
        const auto sent = requestsOf("resolve");
        QCOMPARE(sent.size(), std::size_t(1));
        QVERIFY(sent[0]["force"] == Json(true));
        // Overwritten in place, so the key order stays as the caller built it.
        QCOMPARE(std::next(sent[0].begin(), 3).key(), std::string("force"));
    }

    void profileSwitchDuringResolveReleasesTheSession_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::newRow("data read on the loop") << false;
        QTest::newRow("data taken apart on the request's thread") << true;
    }

    // A session handed out for the previous user has no owner any more. The caller must get the
    // user-switched failure, and the core must get a release for that same session.
    void profileSwitchDuringResolveReleasesTheSession()
    {
        QFETCH(bool, reader);
        FakeStore fake;
        NativeRepository repository;
        repository.setStore(&fake);
        ScriptedCore::pushOk(QStringLiteral("resolve"), Json{{"url", "http://x"}, {"session", "play-7"}}, 200);
        CoreBridge::DataReader takeApart;
        // The reader wipes the data, session included. The release can therefore name "play-7"
        // only if the session is noted before the reader runs.
        if (reader)
            takeApart = [](Json &data) { data = Json(); };
        auto task = repository.call(Json{{"action", "resolve"}, {"drama", drama("hongguo")}, {"sequence", 1}},
                                    std::move(takeApart));
        // The call above has already started under epoch 1, so this change falls between sending
        // the request and handling its reply.
        fake.epochValue = 2;
        try {
            (void)test::wait(std::move(task));
            QFAIL("a reply for the previous user must be refused");
        } catch (const AppFailure &failure) {
            QCOMPARE(failure.error(), QStringLiteral("用户已切换，请重新操作"));
        }
        // Read without polling, so the release must already be logged when the caller sees the
        // failure.
        const auto releases = requestsOf("release");
        QCOMPARE(releases.size(), std::size_t(1));
        QVERIFY(releases[0]["session"] == Json("play-7"));
    }

    // The lease counterpart of the resolve case: a start that succeeds for a user who is gone is
    // undone by an "end" for the same job.
    void profileSwitchDuringLeaseStartEndsTheLease()
    {
        FakeStore fake;
        NativeRepository repository;
        repository.setStore(&fake);
        ScriptedCore::pushOk(QStringLiteral("workLease"), Json{{"count", 1}}, 200);
        auto task = repository.call(Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "start"}});
        fake.epochValue = 5;
        // Both branches return a QByteArray because a lambda without a declared return type needs
        // one type in all its returns.
        QCOMPARE(QString::fromUtf8([&] {
                     try {
                         (void)test::wait(std::move(task));
                         return QByteArray("pass");
                     } catch (const AppFailure &failure) {
                         return failure.error().toUtf8();
                     }
                 }()),
                 QStringLiteral("用户已切换，请重新操作"));
        const auto leases = requestsOf("workLease");
        QCOMPARE(leases.size(), std::size_t(2));
        // Comparing whole objects also rules out extra keys in the request that ends the lease.
        QVERIFY(leases[1] == (Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "end"}}));
    }

    // A reader runs on the request's own thread, and the caller gets the data as it left it.
    void readerRunsOffTheLoop()
    {
        FakeStore fake;
        NativeRepository repository;
        repository.setStore(&fake);
        // Shared ownership keeps the slot alive for the copies of the reader that the request
        // holds while it runs on another thread.
        auto readOn = std::make_shared<std::thread::id>();
        const auto reader = [readOn](Json &data) {
            *readOn = std::this_thread::get_id();
            data = Json{{"read", true}};
        };
        const Json request{{"action", "detail"}, {"drama", drama("hongguo")}};
        QVERIFY(test::wait(repository.call(request, reader)) == (Json{{"read", true}}));
        // A default thread id belongs to no thread, so the first half proves that the reader ran
        // and the second that it did not run on the test's thread.
        QVERIFY(*readOn != std::thread::id() && *readOn != std::this_thread::get_id());
    }

    // The reply carries a session and the epoch goes from 1 to 9 meanwhile, yet the wait must not
    // throw and no release may follow. Cancelling is not tied to the user who started it.
    void exemptRequestsIgnoreTheEpoch()
    {
        FakeStore fake;
        NativeRepository repository;
        repository.setStore(&fake);
        ScriptedCore::pushOk(QStringLiteral("cancelPlayback"), Json{{"session", "s"}}, 100);
        auto task = repository.call(Json{{"action", "cancelPlayback"}, {"sequence", 1}});
        fake.epochValue = 9;
        (void)test::wait(std::move(task));
        QVERIFY(requestsOf("release").empty());
    }

    void keyedReadTimeoutCancelsAtTheCore()
    {
        ManualClock &clock = m_clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        const test::DeadlineClockScope deadlines(&clock);
        NativeRepository repository;
        // The reply is delayed by 300 while the deadline follows the manual clock, so the timeout
        // can be reached before the core has answered.
        ScriptedCore::pushOk(QStringLiteral("catalog"), Json{{"items", Json::array()}}, 300);
        bool failedAtOnce = false;
        // The pointers are parameters, not captures, because the lambda object dies at the end of
        // this statement. Parameters are copied into the coroutine's frame, while captures would
        // dangle after the first suspension.
        auto waiter = [](NativeRepository *r, bool *failed) -> QCoro::Task<> {
            try {
                (void)co_await r->catalog(QStringLiteral("hongguo"));
            } catch (const AppFailure &failure) {
                *failed = failure.error() == QStringLiteral("站源响应超时，请重试");
            }
        }(&repository, &failedAtOnce);
        // Pins the limit to the millisecond: at 69,999 the read is still waiting and one more
        // makes 70,000, where it fails. The flag is read straight after advance(), so the failure
        // has to arrive within that call.
        clock.advance(69'999);
        QVERIFY(!failedAtOnce);
        clock.advance(1);
        QVERIFY(failedAtOnce);
        test::wait(std::move(waiter));
        // The cancel may reach the core after the caller has failed, so it is polled for.
        QTRY_COMPARE(requestsOf("cancelRead").size(), std::size_t(1));
        const Json cancel = requestsOf("cancelRead")[0];
        // The session joins the repository's instance id and the read's key with a colon. The
        // sequence is 1 because this is the repository's first keyed read.
        QVERIFY(cancel["session"] == Json(json::toStd(repository.instanceId()) + ":catalog-hongguo"));
        QVERIFY(cancel["sequence"] == Json(1));
        QVERIFY(repository.activeReads().empty());
    }

    // The two requests differ in what they carry: "cached" has no session or sequence that a
    // cancel could name, while "danmaku" has both. Exactly one cancelRead may therefore appear,
    // with sequence 4.
    void unkeyedTimeoutSendsNoCancel()
    {
        ManualClock &clock = m_clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        const test::DeadlineClockScope deadlines(&clock);
        NativeRepository repository;
        ScriptedCore::pushOk(QStringLiteral("cached"), Json::object(), 200);
        ScriptedCore::pushOk(QStringLiteral("danmaku"), Json::object(), 200);
        auto cached = repository.call(Json{{"action", "cached"}, {"source", "hongguo"}});
        auto danmaku = repository.call(Json{{"action", "danmaku"}, {"session", "s"}, {"sequence", 4}});
        // The two actions have different limits. "danmaku" has failed by 15,000, and a further
        // 55,000 brings the clock to 70,000, where "cached" fails too.
        clock.advance(15'000);
        QVERIFY_THROWS_EXCEPTION(AppFailure, test::wait(std::move(danmaku)));
        clock.advance(55'000);
        QVERIFY_THROWS_EXCEPTION(AppFailure, test::wait(std::move(cached)));
        QTRY_COMPARE(requestsOf("cancelRead").size(), std::size_t(1));
        // Waits until no request is outstanding and each has had its reply. An unwanted second
        // cancel would be in the log by then, which gives the repeated count below its meaning.
        QTRY_VERIFY(ScriptedCore::stats().outstanding == 0
                    && ScriptedCore::stats().allocated == ScriptedCore::stats().requests);
        QCOMPARE(requestsOf("cancelRead").size(), std::size_t(1));
        QVERIFY(requestsOf("cancelRead")[0]["sequence"] == Json(4));
    }

    // Reuses the rows with and without a reader, since both tests need the same "reader" column.
    void lateReplyIsReleased_data()
    {
        profileSwitchDuringResolveReleasesTheSession_data();
    }

    // Here the caller has already given up through a timeout when the core's reply comes in. What
    // that reply hands out must still be returned: the session by a release, the lease by an
    // "end".
    void lateReplyIsReleased()
    {
        QFETCH(bool, reader);
        ManualClock &clock = m_clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        const test::DeadlineClockScope deadlines(&clock);
        NativeRepository repository;
        ScriptedCore::pushOk(QStringLiteral("resolve"), Json{{"session", "late-1"}}, 200);
        ScriptedCore::pushOk(QStringLiteral("workLease"), Json{{"count", 1}}, 200);
        CoreBridge::DataReader takeApart;
        if (reader)
            takeApart = [](Json &data) { data = Json(); };
        auto resolve = repository.call(Json{{"action", "resolve"}, {"drama", drama("hongguo")}, {"sequence", 1}},
                                       std::move(takeApart));
        auto lease = repository.call(Json{{"action", "workLease"}, {"jobId", "media"}, {"command", "start"}});
        clock.advance(70'000);
        QVERIFY_THROWS_EXCEPTION(AppFailure, test::wait(std::move(resolve)));
        QVERIFY_THROWS_EXCEPTION(AppFailure, test::wait(std::move(lease)));
        // Polled because the late replies arrive on their own time, after both waits above have
        // ended.
        QTRY_COMPARE(requestsOf("release").size(), std::size_t(1));
        QVERIFY(requestsOf("release")[0]["session"] == Json("late-1"));
        QTRY_COMPARE(requestsOf("workLease").size(), std::size_t(2));
        QVERIFY(requestsOf("workLease")[1]["command"] == Json("end"));
    }

    void requestsOutliveTheirRepository_data()
    {
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("expected");
        // The epoch does not change in this test. A repository that is gone is reported with the
        // same text as a switch of user.
        QTest::newRow("answered after the repository is gone") << false << QStringLiteral("用户已切换，请重新操作");
        QTest::newRow("timed out, answered after the repository is gone") << true << QStringLiteral("站源响应超时，请重试");
    }

    // A keyed read, a "resolve" and a lease start in flight when their repository is destroyed: each caller fails
    // with an AppFailure, and the session and the lease the core handed out are given back all the same.
    void requestsOutliveTheirRepository()
    {
        QFETCH(bool, timedOut);
        QFETCH(QString, expected);
        const test::InstanceScope<Clock> clockScope(&m_clock);
        const test::DeadlineClockScope deadlines(&m_clock);
        FakeStore fake;
        // Held by pointer so that the test can destroy it while its requests are still running.
        auto repository = std::make_unique<NativeRepository>();
        repository->setStore(&fake);
        ScriptedCore::pushOk(QStringLiteral("catalog"), Json{{"items", Json::array()}});
        ScriptedCore::pushOk(QStringLiteral("resolve"), Json{{"url", "http://x"}, {"session", "play-9"}});
        ScriptedCore::pushOk(QStringLiteral("workLease"), Json{{"count", 1}});
        QString catalog, resolve, lease;
        // A hold keeps back the reply to its action until release(), which fixes the order of
        // events without relying on delays.
        ScriptedCore::Hold catalogHold(QStringLiteral("catalog"));
        ScriptedCore::Hold resolveHold(QStringLiteral("resolve"));
        ScriptedCore::Hold leaseHold(QStringLiteral("workLease"));
        const Drama drama = Drama::fromJson(Json{{"id", "hongguo:1"}, {"source", "hongguo"}, {"sourceId", "1"}, {"title", "逆袭"}});
        const Episode episode = Episode::fromJson(Json{{"id", "c1"}}, 1);
        auto catalogTask = noteOutcome(repository->catalog(QStringLiteral("hongguo")), &catalog);
        auto resolveTask = noteOutcome(repository->resolve(drama, episode, 720), &resolve);
        auto leaseTask = noteOutcome(repository->workLease(QStringLiteral("media"), QStringLiteral("start")), &lease);
        // All three requests must have reached the core before the clock moves or the repository
        // goes, or there would be no session or lease to give back.
        QTRY_COMPARE(ScriptedCore::stats().requests, 3);
        if (timedOut)
            m_clock.advance(70'000);
        // Must come before the holds are released, so that each reply finds its repository already
        // destroyed.
        repository.reset();
        catalogHold.release();
        resolveHold.release();
        leaseHold.release();
        test::wait(std::move(catalogTask));
        test::wait(std::move(resolveTask));
        test::wait(std::move(leaseTask));
        QCOMPARE(catalog, expected);
        QCOMPARE(resolve, expected);
        QCOMPARE(lease, expected);
        QTRY_COMPARE(requestsOf("release").size(), std::size_t(1));
        QVERIFY(requestsOf("release")[0]["session"] == Json("play-9"));
        QTRY_COMPARE(requestsOf("workLease").size(), std::size_t(2));
        QVERIFY(requestsOf("workLease")[1] == (Json{{"action", "workLease"}, {"jobId", "media"}, {"command", "end"}}));
    }

    // Two reads share the key "catalog-hongguo". When the older one finishes, it must not remove
    // the record of the newer one, or that read could no longer be cancelled.
    void newerReadUnderAKeyStaysRecorded()
    {
        NativeRepository repository;
        const Json page{{"items", Json::array()}};
        // Queued replies are used in order: the first read gets the one delayed by 50 and the
        // second the one delayed by 400, so the second is still running when the first returns.
        ScriptedCore::pushOk(QStringLiteral("catalog"), page, 50);
        ScriptedCore::pushOk(QStringLiteral("catalog"), page, 400);
        auto first = repository.catalog(QStringLiteral("hongguo"));
        // The first read takes the quick reply before the second is sent.
        QTRY_COMPARE(ScriptedCore::stats().requests, 1);
        auto second = repository.catalog(QStringLiteral("hongguo"));
        (void)test::wait(std::move(first));
        QCOMPARE(repository.activeReads().size(), std::size_t(1));
        QCOMPARE(repository.activeReads().front(), std::make_pair(QStringLiteral("catalog-hongguo"), qint64(2)));
        // The catalog cancel must name sequence 2, the read still in flight. No suggestions read
        // is recorded, so the second call sends nothing and the count stays at one.
        test::wait(repository.cancelCatalog());
        test::wait(repository.cancelSuggestions());
        const auto cancels = requestsOf("cancelRead");
        QCOMPARE(cancels.size(), std::size_t(1));
        QVERIFY(cancels[0]["sequence"] == Json(2));
        (void)test::wait(std::move(second));
        QVERIFY(repository.activeReads().empty());
    }

    // The instance id is the first part of the session sent with a cancel, so equal ids would let
    // one repository cancel another's reads.
    void sessionsDifferBetweenRepositories()
    {
        NativeRepository a;
        NativeRepository b(true);
        QVERIFY(a.instanceId() != b.instanceId());
        QVERIFY(b.background());
    }

    // Only the boolean false passes. A missing value and the text "false" count as a mismatch, so
    // an unclear answer from the core is never taken as agreement.
    void initializeChecksTheBuildVariant_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("expected");
        const QString mismatch = QStringLiteral("应用与原生核心的站源版本不一致，请使用完整安装包重新安装");
        QTest::newRow("false") << R"({"allSources":false})" << kPass;
        QTest::newRow("true") << R"({"allSources":true})" << mismatch;
        QTest::newRow("missing") << R"({})" << mismatch;
        QTest::newRow("text") << R"({"allSources":"false"})" << mismatch;
    }

    void initializeChecksTheBuildVariant()
    {
        QFETCH(QString, data);
        QFETCH(QString, expected);
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json::parse(data.toStdString()));
        NativeRepository repository;
        FakeStore fake;
        // Initializing must work before the user has unlocked, so a locked store is used in all
        // the rows.
        fake.isLocked = true;
        repository.setStore(&fake);
        QString result = kPass;
        try {
            test::wait(repository.initialize());
        } catch (const AppFailure &failure) {
            result = failure.error();
        }
        QCOMPARE(result, expected);
        const auto sent = requestsOf("initialize");
        QCOMPARE(sent.size(), std::size_t(1));
        // The caller passes no directory, so the repository has to fill it in. get() throws if the
        // value is not text.
        QVERIFY(!sent[0]["directory"].get<std::string>().empty());
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop the waits need without
// requiring a display.
QTEST_GUILESS_MAIN(TestNativeGate)
#include "tst_native_gate.moc"
