/*
 * Checks which stretch of comments the controller asks for, when it asks, and what it keeps, drops
 * or reports after a reply. A test feeds a position through Fixture::at, the fake repository
 * queues the resulting request, and answer or fail settles the oldest entry and runs pending
 * events before the test inspects the controller. A cancelled request stays in that queue, so a
 * late reply can be delivered on purpose. Time moves only when a test moves the manual clock,
 * which makes the 15 s back-off exact to the millisecond.
 */
#include "core/completion.h"
#include "core/failures.h"
#include "playback/danmaku/danmaku_controller.h"
#include "support/fake_repository.h"
#include "support/scopes.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

// The danmaku controller on a repository whose pages a test answers one by one, with a manual clock.
namespace {

// Holds every page request until the test answers it; logs requests and cancels.
class PageRepository final : public FakeRepository
{
public:
    // One call as the controller made it. Copies of reply must lead to the same waiting call: the
    // test settles the copy in the list while the coroutine awaits its own.
    struct Request {
        qint64 startMs = 0;
        qint64 durationMs = 0;
        QString danmakuId;
        Completion<DanmakuPage> reply;
    };

    // Oldest first. A cancel removes nothing here, so a count of 2 can mean one abandoned request
    // and one live one.
    QList<Request> requests;
    int cancels = 0;

    // The request is recorded before the first suspension, so a test can count it right after the
    // call that caused it, without running events.
    QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs) override
    {
        Request request{startMs, durationMs, plan.danmakuId, {}};
        requests << request;
        co_return co_await request.reply;
    }

    // Counts the call and completes at once, leaving the pending reply open.
    QCoro::Task<> cancelDanmaku() override
    {
        ++cancels;
        co_return;
    }
};

// Has both a session and a danmaku id; plansWithoutDanmaku shows that without either of them
// nothing is requested. The default id matches that of page, so default replies are accepted.
PlaybackPlan onlinePlan(QString session = QStringLiteral("s1"), QString danmakuId = QStringLiteral("ep1"))
{
    PlaybackPlan plan;
    plan.url = QStringLiteral("https://media.test/1.m3u8");
    plan.session = std::move(session);
    plan.danmakuId = std::move(danmakuId);
    return plan;
}

// A page of `count` comments spread over [start, next).
DanmakuPage page(qint64 start, qint64 next, int count = 3, QString danmakuId = QStringLiteral("ep1"))
{
    DanmakuPage result;
    result.danmakuId = std::move(danmakuId);
    result.startMs = start;
    result.nextMs = next;
    // page(0, 30000) gets items at 0, 10000 and 20000. The division by count keeps the last item
    // before next, and the start inside the id keeps ids of different pages apart.
    for (int i = 0; i < count; ++i)
        result.items << DanmakuItem{QStringLiteral("c%1-%2").arg(start).arg(i), QStringLiteral("好看"),
                                    start + (next - start) * i / std::max(count, 1)};
    return result;
}

// Gives resumed coroutines and queued calls a chance to run before the test looks at the result.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Members are built top down and destroyed bottom up: the manual clock is in place before the
// controller exists, and the repository outlives the controller that was given its address.
struct Fixture {
    test::ManualClockScope clock;
    PageRepository repository;
    DanmakuController controller{&repository};

    explicit Fixture(std::optional<PlaybackPlan> plan = onlinePlan()) { controller.setPlan(std::move(plan)); }

    // Requests still out end here, so that no waiting step outlives the test.
    ~Fixture()
    {
        // Disposing comes first so that the failures below start no new request, which would
        // append to the list while the loop walks it.
        controller.dispose();
        for (PageRepository::Request &request : repository.requests)
            request.reply.fail(AppFailure(QStringLiteral("测试结束")));
        // Runs while the members still exist; they are destroyed only after this body.
        settle();
    }

    // The rate keeps the default of Feed. The default duration of 600000 ms holds twenty windows
    // of 30 s.
    DanmakuController::Feed feed(qint64 positionMs, qint64 durationMs = 600000, bool playing = true) const
    {
        DanmakuController::Feed f;
        f.allowed = true;
        f.durationMs = durationMs;
        f.playing = playing;
        f.positionMs = positionMs;
        return f;
    }

    // Reports a position without moving the clock; a test that needs both in step advances the
    // clock itself.
    void at(qint64 positionMs, qint64 durationMs = 600000, bool playing = true)
    {
        controller.update(feed(positionMs, durationMs, playing));
    }

    // Answers the oldest request with `reply` (or the page it asked for) and lets the controller chain on.
    void answer(std::optional<DanmakuPage> reply = std::nullopt)
    {
        // Taken out before it is answered, so that a follow-up request made by the controller is
        // not mixed up with the one just settled.
        PageRepository::Request request = repository.requests.takeFirst();
        request.reply.resolve(reply ? *reply
                                    : page(request.startMs,
                                           std::min(request.startMs + 30000, request.durationMs)));
        settle();
    }

    // Ends the oldest request with an error; if the controller still waits for it, that window is
    // backed off.
    void fail()
    {
        repository.requests.takeFirst().reply.fail(AppFailure(QStringLiteral("弹幕加载超时")));
        settle();
    }
};

} // namespace

// Tests share no state: each sets up its own controller, repository and clock, so no page or
// back-off carries over between rows.
class TestDanmakuController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With nothing held, the start is the position rounded down to 30 s, so 12345 gives 0. With a
    // page held, its end becomes the next start once at most 8 s of it remain, but only during
    // playback.
    void windowChoice_data()
    {
        QTest::addColumn<qint64>("heldNext");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("expected");

        // -1: nothing held, or nothing asked for.
        QTest::newRow("nothing held") << qint64(-1) << qint64(12345) << true << qint64(0);
        // 30000 - 22001 leaves 7999 ms, inside the 8 s look-ahead; the next row leaves 8001 ms and
        // asks for nothing.
        QTest::newRow("near the end while moving") << qint64(30000) << qint64(22001) << true << qint64(30000);
        QTest::newRow("not yet near the end") << qint64(30000) << qint64(21999) << true << qint64(-1);
        QTest::newRow("near the end while paused") << qint64(30000) << qint64(25000) << false << qint64(-1);
        // The position is past the held end. Rounding down would give 0, which is already held, so
        // the request starts at the position itself.
        QTest::newRow("a short window behind") << qint64(10000) << qint64(12345) << true << qint64(12345);
    }

    void windowChoice()
    {
        QFETCH(qint64, heldNext);
        QFETCH(qint64, position);
        QFETCH(bool, playing);
        QFETCH(qint64, expected);

        Fixture f;
        if (heldNext > 0) {
            // From position 0 at least 10 s of the page remain, so its arrival triggers no
            // look-ahead.
            f.at(0, 600000, playing);
            f.answer(page(0, heldNext));
            QCOMPARE(f.repository.requests.size(), 0);
            // endSeek makes the choice by itself; no further feed is needed.
            f.controller.beginSeek();
            f.controller.endSeek(position);
        } else {
            f.at(position, 600000, playing);
        }
        if (expected < 0) {
            QCOMPARE(f.repository.requests.size(), 0);
            return;
        }
        QCOMPARE(f.repository.requests.size(), 1);
        QCOMPARE(f.repository.requests.first().startMs, expected);
        QCOMPARE(f.repository.requests.first().durationMs, qint64(600000));
    }

    // Only 5 s remain at 25000, which would normally trigger the look-ahead, but the held page
    // already ends at the duration.
    void theNextWindowStopsAtTheDuration()
    {
        Fixture f;
        f.at(25000, 30000);
        f.answer(page(0, 30000));
        QCOMPARE(f.repository.requests.size(), 0);
        QCOMPARE(f.controller.status(), QStringLiteral("已载入 3 条弹幕"));
    }

    // Replies that must not be kept for a request with start 0, duration 600000 and id ep1.
    void rejectedRepliesBackOff_data()
    {
        QTest::addColumn<DanmakuPage>("reply");
        QTest::newRow("next beyond the duration") << page(0, 600001);
        QTest::newRow("another start") << page(1000, 30000);
        QTest::newRow("another danmaku id") << page(0, 30000, 3, QStringLiteral("ep2"));
        QTest::newRow("91 items") << page(0, 30000, 91);
        DanmakuPage outside = page(0, 30000);
        // nextMs is exclusive: an item at exactly 30000 belongs to the following page.
        outside.items.last().timeMs = 30000;
        QTest::newRow("an item outside") << outside;
        // With no items, only the range itself can cause the rejection: a page that ends where it
        // starts covers nothing.
        QTest::newRow("next not after start") << page(0, 0, 0);
    }

    // A rejected page counts as a failed load: nothing is kept, start 0 is backed off and a retry
    // is offered.
    void rejectedRepliesBackOff()
    {
        QFETCH(DanmakuPage, reply);
        Fixture f;
        f.at(1000);
        f.answer(reply);
        QVERIFY(f.controller.pageStarts().isEmpty());
        QCOMPARE(f.controller.backedOffStarts(), QList<qint64>{0});
        QVERIFY(f.controller.canRetry());
        QCOMPARE(f.controller.status(), QStringLiteral("弹幕暂不可用，可重试"));

        // The load failed at clock 0, so 14999 ms is the last moment of the back-off. Both
        // positions, 15999 and 16000, still round down to start 0, and the back-off outlives the
        // large jump in position.
        f.clock->advance(14999);
        f.at(1000 + 14999);
        QCOMPARE(f.repository.requests.size(), 0);
        f.clock->advance(1);
        f.at(1000 + 15000);
        QCOMPARE(f.repository.requests.size(), 1);
        f.answer();
        QVERIFY(f.controller.backedOffStarts().isEmpty());
        QCOMPARE(f.controller.status(), QStringLiteral("已载入 3 条弹幕"));
    }

    // Every failed window waits out its 15 s, also the rest of a window a shorter page left open, which each later
    // position of the gap would otherwise ask for at once. Positions arrive four times a second while playing.
    void everyFailedWindowBacksOff_data()
    {
        QTest::addColumn<qint64>("heldNext");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("firstAsk");
        QTest::newRow("a whole window") << qint64(-1) << qint64(1000) << qint64(0);
        // The start stays 30000 while the position runs from 22000 to 37000, past the end of the
        // held page.
        QTest::newRow("the window after a full page") << qint64(30000) << qint64(22000) << qint64(30000);
        QTest::newRow("the gap after a short page") << qint64(10000) << qint64(11000) << qint64(11000);
    }

    void everyFailedWindowBacksOff()
    {
        QFETCH(qint64, heldNext);
        QFETCH(qint64, from);
        QFETCH(qint64, firstAsk);
        Fixture f;
        if (heldNext > 0) {
            f.at(0);
            f.answer(page(0, heldNext));
            f.controller.beginSeek();
            f.controller.endSeek(from);
        }
        // After a seek this repeats a position endSeek has already asked for, and the count must
        // stay at 1. In the first row it is the first feed and makes the request.
        f.at(from);
        QCOMPARE(f.repository.requests.size(), 1);
        QCOMPARE(f.repository.requests.first().startMs, firstAsk);
        f.fail();
        QVERIFY(f.controller.canRetry());
        // 14.75 s of playback: not one more request for that stretch.
        for (qint64 elapsed = 250; elapsed < 15000; elapsed += 250) {
            // Clock and position advance together, so no step looks like a jump.
            f.clock->advance(250);
            f.at(from + elapsed);
        }
        QCOMPARE(f.repository.requests.size(), 0);
        // The 60th step of 250 ms completes the 15 s.
        f.clock->advance(250);
        f.at(from + 15000);
        QCOMPARE(f.repository.requests.size(), 1);
    }

    // The overlay's signal: a new page, a pause, a seek or a change of rate; never a plain position tick.
    void theMotionSignalSkipsPlainTicks()
    {
        Fixture f;
        QSignalSpy motion(&f.controller, &DanmakuController::motionChanged);
        QSignalSpy changed(&f.controller, &DanmakuController::changed);
        f.at(1000);
        QCOMPARE(motion.size(), 1);
        f.answer();
        QCOMPARE(motion.size(), 2);
        // Sixteen ticks from 1250 to 5000, in step with the clock. Each may emit changed, but the
        // anchor set by the first feed still fits, so motionChanged stays silent.
        for (qint64 at = 1250; at <= 5000; at += 250) {
            f.clock->advance(250);
            f.at(at);
        }
        QCOMPARE(motion.size(), 2);
        QVERIFY(changed.size() > 15);
        QCOMPARE(f.controller.clockPositionMs(), 5000);
        f.clock->advance(1000);
        // The anchored clock runs on between ticks.
        QCOMPARE(f.controller.clockPositionMs(), 6000);
        // The pause anchors the position at 6000, so the next second on the clock adds nothing.
        f.at(6000, 600000, false);
        QCOMPARE(motion.size(), 3);
        f.clock->advance(1000);
        QCOMPARE(f.controller.clockPositionMs(), 6000);
        f.controller.beginSeek();
        QCOMPARE(motion.size(), 4);
    }

    // A wall-clock change moves neither the back-off nor the motion.
    void theClockIsMonotonic()
    {
        Fixture f;
        f.at(1000);
        f.fail();
        // A day is far more than 15 s: a back-off measured by the wall clock would be over at the
        // next feed.
        f.clock->setNow(f.clock->now().addDays(1));
        f.at(1000);
        QCOMPARE(f.repository.requests.size(), 0);
        QVERIFY(f.controller.canRetry());
    }

    void retryAsksAtOnce()
    {
        Fixture f;
        f.at(1000);
        f.fail();
        QSignalSpy changed(&f.controller, &DanmakuController::changed);
        // Asks from the position already known, with no feed and no clock step in between, and
        // ends the back-off early.
        f.controller.retry();
        QCOMPARE(f.repository.requests.size(), 1);
        QVERIFY(!f.controller.canRetry());
        QCOMPARE(f.controller.status(), QStringLiteral("正在加载弹幕"));
        QVERIFY(changed.size() > 0);
    }

    // At most six pages are held; the seventh pushes out the one farthest from the position.
    void theFarthestPageGoes()
    {
        Fixture f;
        // Seven windows answered in turn, each reached by a seek so that nothing else is asked for.
        const QList<qint64> starts{0, 30000, 60000, 90000, 120000, 150000, 180000};
        for (const qint64 start : starts) {
            f.controller.beginSeek();
            f.controller.endSeek(start + 100);
            f.at(start + 100, 600000, false);
            QCOMPARE(f.repository.requests.size(), 1);
            f.answer();
        }
        // The position is in the last window: the first is the farthest.
        QCOMPARE(f.controller.pageStarts().size(), 6);
        QVERIFY(!f.controller.pageStarts().contains(0));
        // Six pages of three items remain of the 21 items delivered.
        QCOMPARE(f.controller.items().size(), 18);
        QVERIFY(std::is_sorted(f.controller.items().cbegin(), f.controller.items().cend(),
                               [](const DanmakuItem &a, const DanmakuItem &b) { return a.timeMs < b.timeMs; }));
    }

    void repeatedIdsKeepTheFirst()
    {
        Fixture f;
        f.at(1000);
        DanmakuPage first = page(0, 30000, 2);
        f.answer(first);
        f.controller.beginSeek();
        f.controller.endSeek(31000);
        DanmakuPage second = page(30000, 60000, 2);
        // The item at 45000 takes the id c0-0, already held from time 0. Three of the four items
        // remain, and the first still has time 0.
        second.items[1].id = first.items[0].id;
        f.answer(second);
        QCOMPARE(f.controller.items().size(), 3);
        QCOMPARE(f.controller.items().first().timeMs, qint64(0));
    }

    // step is the change in the reported position, elapsed that of the clock. A step below 0 or
    // above 2000 ms is a jump and abandons the load. Otherwise a difference of more than 600 ms
    // only re-anchors: 2000 - 1399 = 601 does, 2000 - 1400 = 600 does not.
    void positionSteps_data()
    {
        QTest::addColumn<qint64>("step");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("reanchored");

        QTest::newRow("backwards") << qint64(-1) << qint64(0) << true << true;
        QTest::newRow("over 2,000 ms") << qint64(2001) << qint64(2001) << true << true;
        QTest::newRow("2,000 ms in step") << qint64(2000) << qint64(2000) << false << false;
        QTest::newRow("2,000 ms, 601 ms of drift") << qint64(2000) << qint64(1399) << false << true;
        QTest::newRow("2,000 ms, 600 ms of drift") << qint64(2000) << qint64(1400) << false << false;
    }

    void positionSteps()
    {
        QFETCH(qint64, step);
        QFETCH(qint64, elapsed);
        QFETCH(bool, cancelled);
        QFETCH(bool, reanchored);

        Fixture f;
        f.at(5000);
        QCOMPARE(f.repository.requests.size(), 1);
        const int revision = f.controller.motionRevision();
        f.clock->advance(elapsed);
        f.at(5000 + step);
        QCOMPARE(f.repository.cancels, cancelled ? 1 : 0);
        QCOMPARE(f.controller.motionRevision() != revision, reanchored);
        // An abandoned reply changes nothing; the new window is asked for.
        QCOMPARE(f.repository.requests.size(), cancelled ? 2 : 1);
        // Settles the oldest request, which after a jump is the abandoned one and otherwise the
        // live one. Pages therefore stay empty exactly in the cancelled rows.
        f.answer();
        QCOMPARE(f.controller.pageStarts().isEmpty(), cancelled);
    }

    // 86400000 ms is 24 h and still accepted; one more hides the overlay and stops loading. A rate
    // that is not positive and finite is held as 1.0 and hides nothing.
    void whatIsHeld_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<double>("heldRate");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("plain") << qint64(600000) << 1.5 << true << 1.5;
        QTest::newRow("unknown duration") << qint64(0) << 1.0 << false << 1.0;
        QTest::newRow("over 24 h") << qint64(86400001) << 1.0 << false << 1.0;
        QTest::newRow("24 h") << qint64(86400000) << 1.0 << true << 1.0;
        QTest::newRow("rate 0") << qint64(600000) << 0.0 << true << 1.0;
        QTest::newRow("negative rate") << qint64(600000) << -2.0 << true << 1.0;
        QTest::newRow("NaN rate") << qint64(600000) << nan << true << 1.0;
        QTest::newRow("infinite rate") << qint64(600000) << inf << true << 1.0;
    }

    void whatIsHeld()
    {
        QFETCH(qint64, duration);
        QFETCH(double, rate);
        QFETCH(bool, visible);
        QFETCH(double, heldRate);

        Fixture f;
        DanmakuController::Feed feed = f.feed(1000, duration);
        feed.rate = rate;
        f.controller.update(feed);
        QCOMPARE(f.controller.visible(), visible);
        QCOMPARE(f.controller.rate(), heldRate);
        QCOMPARE(f.repository.requests.size(), visible ? 1 : 0);
    }

    void seekingLoadsNothing()
    {
        Fixture f;
        f.at(1000);
        f.controller.beginSeek();
        QCOMPARE(f.repository.cancels, 1);
        QVERIFY(!f.controller.visible());
        // The page of the request that beginSeek abandoned arrives late and is not kept.
        f.answer();
        QVERIFY(f.controller.pageStarts().isEmpty());
        // A feed during a seek is ignored, so the position stays 1000 until endSeek sets it.
        f.at(95000);
        QCOMPARE(f.controller.positionMs(), qint64(1000));
        QCOMPARE(f.repository.requests.size(), 0);
        // 125000 rounds down to 120000, and the request goes out without waiting for a feed.
        f.controller.endSeek(125000);
        QCOMPARE(f.controller.positionMs(), qint64(125000));
        QCOMPARE(f.repository.requests.size(), 1);
        QCOMPARE(f.repository.requests.first().startMs, qint64(120000));
    }

    // There is room for eight failed windows. Starts 0 to 240000 make nine, so 0 goes. The clock
    // stands still, so none of them expires meanwhile.
    void theNinthFailureDropsTheOldest()
    {
        Fixture f;
        f.at(500);
        f.fail();
        for (int i = 1; i < 9; ++i) {
            f.controller.beginSeek();
            f.controller.endSeek(i * 30000 + 500);
            QCOMPARE(f.repository.requests.size(), 1);
            f.fail();
        }
        const QList<qint64> held = f.controller.backedOffStarts();
        QCOMPARE(held.size(), 8);
        QCOMPARE(held.first(), qint64(30000));
        QCOMPARE(held.last(), qint64(240000));
    }

    void durationChangeStartsOver()
    {
        Fixture f;
        f.at(1000);
        f.answer();
        f.controller.beginSeek();
        f.controller.endSeek(40000);
        f.fail();
        // Only the duration differs. The page at 0 and the back-off at 30000 both go, so this same
        // feed can ask again at once.
        f.at(40000, 500000);
        QVERIFY(f.controller.pageStarts().isEmpty());
        QVERIFY(f.controller.backedOffStarts().isEmpty());
        QCOMPARE(f.repository.requests.last().durationMs, qint64(500000));
    }

    void plansWithoutDanmaku_data()
    {
        QTest::addColumn<PlaybackPlan>("plan");
        QTest::addColumn<QString>("status");
        // Session and id stay set, so the local flag alone decides.
        PlaybackPlan local = onlinePlan();
        local.local = true;
        QTest::newRow("local") << local << QStringLiteral("本地播放不加载弹幕");
        QTest::newRow("no session") << onlinePlan(QString()) << QStringLiteral("本集暂不支持弹幕");
        QTest::newRow("no danmaku id") << onlinePlan(QStringLiteral("s1"), QString())
                                       << QStringLiteral("本集暂不支持弹幕");
    }

    void plansWithoutDanmaku()
    {
        QFETCH(PlaybackPlan, plan);
        QFETCH(QString, status);
        Fixture f(plan);
        f.at(1000);
        // An explicit retry does not get past a plan without danmaku either.
        f.controller.retry();
        QCOMPARE(f.repository.requests.size(), 0);
        QVERIFY(!f.controller.visible());
        QCOMPARE(f.controller.status(), status);
    }

    void statusTexts()
    {
        Fixture f(std::nullopt);
        QCOMPARE(f.controller.status(), QStringLiteral("等待播放"));
        f.controller.setPlan(onlinePlan());
        f.at(1000);
        QCOMPARE(f.controller.status(), QStringLiteral("正在加载弹幕"));
        // An empty page is a valid reply with its own text, unlike a rejected one.
        f.answer(page(0, 30000, 0));
        QCOMPARE(f.controller.status(), QStringLiteral("这段暂无弹幕"));
        // Switching off drops the loaded page, so switching on has to ask again; the last feed is
        // enough for that.
        f.controller.setEnabled(false);
        QCOMPARE(f.controller.status(), QStringLiteral("弹幕已关闭"));
        QVERIFY(f.controller.pageStarts().isEmpty());
        f.controller.setEnabled(true);
        QCOMPARE(f.repository.requests.size(), 1);
    }

    // A new plan, a switch change and disposal abandon the reply in flight.
    void supersededRepliesLeaveNoTrace()
    {
        Fixture f;
        f.at(1000);
        // The new plan has the same danmaku id, so comparing ids could not tell the old reply
        // apart; it is ignored because its request was abandoned.
        f.controller.setPlan(onlinePlan(QStringLiteral("s2")));
        QCOMPARE(f.repository.cancels, 1);
        QVERIFY(!f.controller.visible());
        f.answer();
        QVERIFY(f.controller.pageStarts().isEmpty());
        QVERIFY(!f.controller.loadingStart());

        f.at(1000);
        f.controller.dispose();
        // Created after dispose, so anything dispose itself emits is not counted.
        QSignalSpy changed(&f.controller, &DanmakuController::changed);
        f.answer();
        QVERIFY(f.controller.pageStarts().isEmpty());
        f.at(2000);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(f.repository.requests.size(), 0);
    }

    // The controller may go while its request is out.
    void aReplyAfterDestruction()
    {
        test::ManualClockScope clock;
        PageRepository repository;
        auto controller = std::make_unique<DanmakuController>(&repository);
        controller->setPlan(onlinePlan());
        DanmakuController::Feed feed;
        feed.allowed = true;
        feed.durationMs = 60000;
        controller->update(feed);
        QCOMPARE(repository.requests.size(), 1);
        // Destruction cancels the open request, but the reply below still arrives; handling it
        // must not touch the destroyed controller.
        controller.reset();
        QCOMPARE(repository.cancels, 1);
        repository.requests.takeFirst().reply.resolve(page(0, 30000));
        settle();
    }
};

// settle needs an application object to process events, but nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestDanmakuController)
#include "tst_danmaku_controller.moc"
