#include "core/clock.h"
#include "core/core_bridge.h"
#include "core/failures.h"
#include "support/scopes.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QCoroTask>
#include <QTest>

#include <thread>

// The bridge against the scripted core: reply envelopes, buffer ownership, concurrency and time-outs.
class TestCoreBridge : public QObject
{
    Q_OBJECT

private:
    static std::string request(const char *action)
    {
        return json::dump(Json{{"action", action}});
    }

    // Balances the buffers handed out by the core against those given back. Equal counts alone
    // could hide a wrong free, so bad frees and outstanding buffers are checked as well.
    static void verifyBuffersSettled()
    {
        const auto stats = ScriptedCore::stats();
        QCOMPARE(stats.freed, stats.allocated);
        QCOMPARE(stats.badFrees, 0);
        QCOMPARE(stats.outstanding, 0);
    }

private Q_SLOTS:
    // The scripted core's replies and counters are static and would carry over; this runs before
    // each test and each data row.
    void init() { ScriptedCore::reset(); }

    void libraryPathIsBesideTheExecutable()
    {
        QCOMPARE(CoreBridge::libraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/libsavrin_core.so"));
    }

    void envelope_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("kind");
        // Read according to the kind: the dumped data for "ok", the message and code joined by a
        // bar for "app", and not compared for "broken".
        QTest::addColumn<QString>("result");
        QTest::newRow("data object") << R"({"ok":true,"data":{"a":1}})" << "ok" << R"({"a":1})";
        QTest::newRow("no data") << R"({"ok":true})" << "ok" << "{}";
        // Data that is not an object is read as an empty object and does not fail the exchange.
        QTest::newRow("data is a list") << R"({"ok":true,"data":[1,2]})" << "ok" << "{}";
        QTest::newRow("data is null") << R"({"ok":true,"data":null})" << "ok" << "{}";
        QTest::newRow("core failure") << R"({"ok":false,"error":"站源维护中","code":"busy"})" << "app" << "站源维护中|busy";
        // Absent or null texts fall back to a general message and an empty code, hence nothing
        // after the bar.
        QTest::newRow("failure without texts") << R"({"ok":false})" << "app" << "读取失败，请重试|";
        QTest::newRow("null texts") << R"({"ok":false,"error":null,"code":null})" << "app" << "读取失败，请重试|";
        // Only the JSON value true means success; the text "true" makes this a failure even though
        // data is present.
        QTest::newRow("ok as text") << R"({"ok":"true","data":{"a":1}})" << "app" << "读取失败，请重试|";
        QTest::newRow("ok missing") << R"({"data":{}})" << "app" << "读取失败，请重试|";
        QTest::newRow("error not text") << R"({"ok":false,"error":5})" << "broken" << "";
        // The code is checked on success too, so a list there breaks a reply that is otherwise
        // good.
        QTest::newRow("code not text") << R"({"ok":true,"code":[]})" << "broken" << "";
        QTest::newRow("not an object") << R"([1])" << "broken" << "";
        QTest::newRow("not json") << R"({"ok":)" << "broken" << "";
        // The nesting sits inside an envelope that is itself well formed, so the depth alone is
        // what breaks it.
        QTest::newRow("data nested too deep")
            << QString::fromStdString(test::deeplyNested(R"({"ok":true,"data":{"items":)", R"(},"code":null})"))
            << "broken" << "";
    }

    void envelope()
    {
        QFETCH(QString, reply);
        QFETCH(QString, kind);
        QFETCH(QString, result);
        ScriptedCore::push(QStringLiteral("catalog"), reply.toStdString());
        // Each outcome ends in one branch, which first checks that the row expected that branch.
        // An exception of another type escapes and fails the test.
        try {
            const Json data = test::wait(CoreBridge::exchange(request("catalog"), 5000));
            QCOMPARE(kind, QStringLiteral("ok"));
            QCOMPARE(QString::fromStdString(json::dump(data)), result);
        } catch (const AppFailure &failure) {
            QCOMPARE(kind, QStringLiteral("app"));
            QCOMPARE(failure.error() + QLatin1Char('|') + failure.code(), result);
        } catch (const CoreReplyError &) {
            QCOMPARE(kind, QStringLiteral("broken"));
        }
        // The reply's buffer must be given back on the failing paths as well, including when its
        // text cannot be parsed.
        verifyBuffersSettled();
    }

    void nullReplyIsAStateErrorAndNothingIsFreed()
    {
        ScriptedCore::pushKind(QString(), ScriptedCore::Null);
        try {
            (void)test::wait(CoreBridge::exchange(request("detail"), 5000));
            QFAIL("a null reply must fail");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("本地核心没有返回结果"));
        }
        const auto stats = ScriptedCore::stats();
        // Shows that the null was really handed out. As no buffer came with it, a single free
        // would already be one too many, so the counts are checked against zero.
        QCOMPARE(stats.nulls, 1);
        QCOMPARE(stats.allocated, 0);
        QCOMPARE(stats.freed, 0);
        QCOMPARE(stats.badFrees, 0);
    }

    void invalidUtf8IsFreedOnce()
    {
        ScriptedCore::pushKind(QString(), ScriptedCore::InvalidUtf8);
        QVERIFY_THROWS_EXCEPTION(CoreReplyError, (void)test::wait(CoreBridge::exchange(request("detail"), 5000)));
        const auto stats = ScriptedCore::stats();
        // Without this the balance below would also hold if no buffer had been handed out at all.
        QCOMPARE(stats.allocated, 1);
        verifyBuffersSettled();
    }

    void requestReachesTheCoreWhole()
    {
        const Json sent{{"action", "detail"}, {"drama", {{"title", "霸道总裁"}, {"episodes", 80}}}, {"force", true}};
        (void)test::wait(CoreBridge::exchange(json::dump(sent), 5000));
        const auto requests = ScriptedCore::requests();
        QCOMPARE(requests.size(), std::size_t(1));
        // Comparing the dumps covers the nested object, the number, the flag and the non-ASCII
        // title in one go.
        QCOMPARE(json::dump(requests.front()), json::dump(sent));
    }

    void twoRequestsCompleteInEitherOrder()
    {
        ScriptedCore::pushOk(QStringLiteral("slow"), Json{{"n", "slow"}}, 300);
        ScriptedCore::pushOk(QStringLiteral("fast"), Json{{"n", "fast"}}, 0);
        QStringList finished;
        // The coroutines reach the list through this lambda's capture, so the lambda is kept in a
        // named variable until both have ended. The action is taken by value and lives in each
        // coroutine.
        auto run = [&finished](std::string action) -> QCoro::Task<> {
            const Json sent{{"action", action}};
            const Json data = co_await CoreBridge::exchange(json::dump(sent), 5000);
            finished.append(QString::fromStdString(data["n"].get<std::string>()));
        };
        auto slow = run("slow");
        auto fast = run("fast");
        // The slow request is waited for first, yet the fast one must be first in the list: the
        // order comes from the replies, not from the waiting.
        test::wait(std::move(slow));
        test::wait(std::move(fast));
        QCOMPARE(finished, QStringList({"fast", "slow"}));
        verifyBuffersSettled();
    }

    void manyRequestsRunAtOnce()
    {
        // One thread each: 32 requests held 200 ms inside the core finish together, not one after another.
        for (int i = 0; i < 32; ++i)
            ScriptedCore::pushOk(QStringLiteral("held"), Json::object(), 200);
        QElapsedTimer timer;
        timer.start();
        std::vector<QCoro::Task<Json>> tasks;
        for (int i = 0; i < 32; ++i)
            tasks.push_back(CoreBridge::exchange(request("held"), 10000));
        for (auto &task : tasks)
            (void)test::wait(std::move(task));
        // One after another the requests would need 32 × 200 = 6400 ms. The limit lies well below
        // that and leaves room for a busy machine.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        verifyBuffersSettled();
    }

    void timeoutFailsAtOnceAndHandsTheReplyOn()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        // Puts the exchange's deadline on the manual clock too. Replacing Clock alone does not
        // move it, as movingTheClockAbandonsNoCall shows.
        const test::DeadlineClockScope deadlines(&clock);
        // The core holds this reply for 300 ms of real time, which the manual clock does not
        // shorten, so the deadline can pass before the reply comes.
        ScriptedCore::pushOk(QStringLiteral("resolve"), Json{{"session", "s-1"}}, 300);
        QString late;
        // Called with the reply that arrives after the caller has been failed; a null pointer
        // means that the late call failed.
        auto task = CoreBridge::exchange(request("resolve"), 70000, {}, [&late](const Json *data) {
            late = data ? QString::fromStdString((*data)["session"].get<std::string>()) : QStringLiteral("failed");
        });
        bool timedOut = false;
        auto waiter = [&timedOut](QCoro::Task<Json> t) -> QCoro::Task<> {
            try {
                (void)co_await std::move(t);
            } catch (const TimeoutError &e) {
                timedOut = e.message() == QStringLiteral("站源响应超时，请重试");
            }
        }(std::move(task));
        // One millisecond short of the 70000 limit nothing may happen. The next step reaches it
        // exactly, and the failure must arrive within that advance, with no turn of the event loop
        // between.
        clock.advance(69999);
        QVERIFY(!timedOut);
        clock.advance(1);
        QVERIFY(timedOut);
        // The core still holds the call at this point. The reply comes later, and the wait below
        // keeps the event loop running until it does.
        QVERIFY(late.isEmpty());
        QTRY_COMPARE(late, QStringLiteral("s-1"));
        test::wait(std::move(waiter));
        // A reply that missed its deadline still owns a buffer, and that must be given back as
        // well.
        verifyBuffersSettled();
    }

    // The deadline is on the system clock: minutes of a test's clock pass while the core holds the call, and the
    // call still ends with its reply.
    void movingTheClockAbandonsNoCall()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        ScriptedCore::pushOk(QStringLiteral("resolve"), Json{{"session", "s-2"}}, 300);
        auto task = CoreBridge::exchange(request("resolve"), 70000);
        // Moves far past the 70000 limit. With no DeadlineClockScope in place the deadline does
        // not see it.
        clock.advance(300'000);
        const Json data = test::wait(std::move(task));
        QVERIFY(data["session"] == Json("s-2"));
        verifyBuffersSettled();
    }

    // The reader runs on the request's own thread, and what it leaves of the data is what the caller gets.
    void readerRunsOnTheRequestsThread()
    {
        ScriptedCore::pushOk(QStringLiteral("downloads"), Json{{"jobs", Json::array({1, 2, 3})}});
        // Shared with the reader, which runs on another thread and holds its own reference to the
        // result.
        auto readOn = std::make_shared<std::thread::id>();
        CoreBridge::DataReader reader = [readOn](Json &data) {
            *readOn = std::this_thread::get_id();
            // The size is taken before the assignment replaces the data it is read from, giving 3
            // for the three jobs.
            data = Json{{"count", data["jobs"].size()}};
        };
        const Json data = test::wait(CoreBridge::exchange(request("downloads"), 5000, std::move(reader)));
        QVERIFY(data == (Json{{"count", 3}}));
        // A default id would mean that the reader never ran, and the next check would pass on it
        // without proving anything.
        QVERIFY(*readOn != std::thread::id());
        QVERIFY(*readOn != std::this_thread::get_id());
        verifyBuffersSettled();
    }

    void readerFailureFailsTheExchange()
    {
        // The core's reply itself is good here; the exception thrown by the reader is what must
        // reach the caller, with the buffer still given back.
        CoreBridge::DataReader reader = [](Json &) { throw FormatError(QStringLiteral("数据格式无效")); };
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)test::wait(CoreBridge::exchange(request("detail"), 5000, std::move(reader))));
        verifyBuffersSettled();
    }

    void lateFailureIsReportedToo()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        const test::DeadlineClockScope deadlines(&clock);
        // Held for 200 ms of real time, so the null comes only after the manual clock has passed
        // the deadline.
        ScriptedCore::pushKind(QString(), ScriptedCore::Null, 200);
        bool reported = false;
        auto task = CoreBridge::exchange(request("moveDownloads"), 620000, {},
                                         [&reported](const Json *data) { reported = data == nullptr; });
        clock.advance(620000);
        // The caller learns only of the time-out. The failure that follows goes to the late
        // handler, as a null pointer.
        QVERIFY_THROWS_EXCEPTION(TimeoutError, (void)test::wait(std::move(task)));
        QTRY_VERIFY(reported);
    }
};

QTEST_GUILESS_MAIN(TestCoreBridge)
#include "tst_core_bridge.moc"
