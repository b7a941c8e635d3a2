/*
 * Exercises the timing and coroutine helpers: a hand-driven clock, a repeating ticker, a
 * cancellable call, a queue that runs one step at a time, a one-shot completion and a helper that
 * runs work on a thread of its own. The clock and ticker cases move a ManualClock by hand and so
 * take no real time, with an InstanceScope putting it in the place of Clock::instance() where
 * needed. The coroutine cases run for real and collect each result or exception through
 * test::wait.
 */
#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"
#include "core/serial_queue.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QCoroTask>
#include <QTest>

#include <optional>

class TestAsync : public QObject
{
    Q_OBJECT

private:
    // Logs a start and an end around an optional sleep, so that a shared log shows whether two
    // steps overlapped. The result is the log's length once the step has ended, which gives away
    // its place in the order. The name is taken by value to live in the coroutine; the log is only
    // pointed at and must outlive the task.
    static QCoro::Task<int> step(QStringList *log, QString name, int waitMs, bool fail)
    {
        log->append(name + QStringLiteral(" start"));
        if (waitMs > 0)
            co_await Clock::instance().sleep(waitMs);
        log->append(name + QStringLiteral(" end"));
        if (fail)
            throw StateError(name);
        co_return int(log->size());
    }

private Q_SLOTS:
    void manualClockFiresInDueOrderAtTheirTimes()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        QList<QPair<int, qint64>> fired;
        // Scheduled first but due last, so the firing order can come only from the due times.
        clock.schedule(300, nullptr, [&] { fired.append({3, start.msecsTo(clock.now())}); });
        clock.schedule(100, nullptr, [&] {
            fired.append({1, start.msecsTo(clock.now())});
            // Scheduled while the clock stands at 100, so it is due at 150, still inside the
            // advance that is running.
            clock.schedule(50, nullptr, [&] { fired.append({2, start.msecsTo(clock.now())}); });
        });
        const auto cancelled = clock.schedule(200, nullptr, [&] { fired.append({9, 0}); });
        clock.cancel(cancelled);
        // Each callback must see its own due time, 100 and 150, rather than the 250 the clock is
        // heading for. The call due at 300 waits for the next advance, 250 + 50.
        clock.advance(250);
        QCOMPARE(fired, (QList<QPair<int, qint64>>{{1, 100}, {2, 150}}));
        clock.advance(50);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(fired.last(), (QPair<int, qint64>{3, 300}));
        QCOMPARE(clock.elapsedMs(), qint64(300));
    }

    void manualClockSkipsDestroyedContext()
    {
        ManualClock clock;
        bool fired = false;
        auto *context = new QObject;
        clock.schedule(10, context, [&] { fired = true; });
        delete context;
        clock.advance(20);
        QVERIFY(!fired);
    }

    void tickerRepeatsUntilStopped()
    {
        ManualClock clock;
        const test::InstanceScope<Clock> clockScope(&clock);
        Ticker ticker;
        int ticks = 0;
        connect(&ticker, &Ticker::tick, this, [&] { ++ticks; });
        ticker.start(5000);
        // Ticks fall at 5000, 10000 and 15000; the next would be at 20000.
        clock.advance(16000);
        QCOMPARE(ticks, 3);
        ticker.stop();
        clock.advance(10000);
        QCOMPARE(ticks, 3);
    }

    void scheduledCallOutlivesItsClock()
    {
        // The optional lets the call be destroyed at a chosen moment, after the inner block has
        // taken the clock away.
        std::optional<ScheduledCall> call;
        {
            ManualClock clock;
            const test::InstanceScope<Clock> clockScope(&clock);
            call.emplace(1000, nullptr, [] {});
            QVERIFY(call->active());
        }
        // Cancelling after the clock is gone must not reach it (the sanitizer build catches a use after free).
        call.reset();
    }

    void serialQueueRunsInOrderAndIsolatesFailures()
    {
        SerialQueue queue;
        QStringList log;
        auto a = queue.run([&] { return step(&log, QStringLiteral("a"), 30, false); });
        auto b = queue.run([&] { return step(&log, QStringLiteral("b"), 0, true); });
        auto c = queue.run([&] { return step(&log, QStringLiteral("c"), 10, false); });
        QVERIFY(!queue.idle());
        // The results prove the order: a ends with 2 entries in the log, b adds two more before it
        // throws, and c ends with 6. An early start of b would have made the first result larger.
        QCOMPARE(test::wait(std::move(a)), 2);
        QVERIFY_THROWS_EXCEPTION(StateError, test::wait(std::move(b)));
        QCOMPARE(test::wait(std::move(c)), 6);
        QCOMPARE(log, QStringList({"a start", "a end", "b start", "b end", "c start", "c end"}));
        QVERIFY(queue.idle());
    }

    void serialQueueDoesNotNestSynchronousSteps()
    {
        // Ten thousand steps that never wait must not grow the stack.
        SerialQueue queue;
        int done = 0;
        std::vector<QCoro::Task<int>> tasks;
        for (int i = 0; i < 10000; ++i)
            tasks.push_back(queue.run([&done]() -> QCoro::Task<int> { co_return ++done; }));
        // Waiting for the last task is enough: the queue keeps its order, so a count of 10000
        // means that the others ran before it.
        QCOMPARE(test::wait(std::move(tasks.back())), 10000);
    }

    // The owner goes while one step runs and two wait (a store closed mid-reload), or just after the running one
    // passed its turn on: the running one ends as it would, the waiting ones fail without starting, and nothing
    // touches the freed queue.
    void serialQueueOutlivedByItsSteps_data()
    {
        QTest::addColumn<bool>("passedOn");
        QTest::newRow("while a step runs") << false;
        QTest::newRow("as the turn passes on") << true;
    }

    void serialQueueOutlivedByItsSteps()
    {
        QFETCH(bool, passedOn);
        auto queue = std::make_unique<SerialQueue>();
        // Holds the first step in the middle, which keeps the other two waiting in the queue.
        Completion<void> gate;
        QStringList started;
        auto running = queue->run([&]() -> QCoro::Task<int> {
            started << QStringLiteral("running");
            co_await gate;
            co_return 1;
        });
        auto waiting = queue->run([&]() -> QCoro::Task<int> {
            started << QStringLiteral("waiting");
            co_return 2;
        });
        auto last = queue->run([&]() -> QCoro::Task<int> {
            started << QStringLiteral("last");
            co_return 3;
        });
        // Lets the first step finish while the queue still exists. The turn is then on its way to
        // the second step, which must not have started when the queue goes.
        if (passedOn)
            gate.resolve();
        queue.reset();
        // Frees the first step in the row that has not passed the turn on. In the other row the
        // gate is already settled and this changes nothing.
        gate.resolve();
        QCOMPARE(test::wait(std::move(running)), 1);
        QVERIFY_THROWS_EXCEPTION(StateError, test::wait(std::move(waiting)));
        QVERIFY_THROWS_EXCEPTION(StateError, test::wait(std::move(last)));
        QCOMPARE(started, QStringList{QStringLiteral("running")});
    }

    void fireAndForgetReportsFailures()
    {
        QString reported;
        // The lambda captures nothing, so its coroutine needs nothing from the closure, which is
        // gone after this statement. The sleep makes the failure come after the call has returned.
        fireAndForget(
            []() -> QCoro::Task<> {
                co_await Clock::instance().sleep(1);
                throw AppFailure(QStringLiteral("暂时无法播放，请重试"));
            }(),
            [&](const std::exception_ptr &failure) { reported = failureText(failure); });
        QTRY_COMPARE(reported, QStringLiteral("暂时无法播放，请重试"));
    }

    void ownThreadReturnsValuesAndFailures()
    {
        const Qt::HANDLE ui = QThread::currentThreadId();
        Qt::HANDLE worker = nullptr;
        const int value = test::wait(onOwnThread([&worker] {
            worker = QThread::currentThreadId();
            return 7;
        }));
        QCOMPARE(value, 7);
        QVERIFY(worker != ui);
        // An exception thrown on the other thread must reach the waiting caller with its type
        // intact.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 test::wait(onOwnThread([]() -> int { throw FormatError(QStringLiteral("坏")); })));
    }

    void completionSettlesOnce()
    {
        Completion<QString> done;
        QVERIFY(done.resolve(QStringLiteral("first")));
        QVERIFY(!done.resolve(QStringLiteral("second")));
        QVERIFY(!done.fail(StateError(QStringLiteral("late"))));
        // The completion is passed by value, and the copy still yields the first value: copies
        // share one outcome, and awaiting after it has settled works.
        QCOMPARE(test::wait([](Completion<QString> c) -> QCoro::Task<QString> { co_return co_await c; }(done)),
                 QStringLiteral("first"));
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
