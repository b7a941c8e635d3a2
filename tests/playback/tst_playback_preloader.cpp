/*
 * Exercises PlaybackPreloader through its public calls and checks the outcome by its status and
 * error texts, by the plan it holds, and by the calls and releases the fake repository has logged.
 * A typical test asks for an episode, moves the manual clock past the start delay and lets the
 * event loop run, since the answer is not there before that. Tests that need the answer at a
 * chosen moment set holdPreloads and resolve the entry in heldPreloads themselves. Ownership runs
 * through the checks: a session the preloader lets go of must show up in released, unless take
 * passed it on.
 */
#include "playback/playback_preloader.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/scopes.h"

#include <QSignalSpy>
#include <QTest>

// The preloader on a repository that logs its calls, with time on a manual clock.
namespace {

// Id and number both follow from the argument, so two calls with 2 describe the same episode "e2"
// and a test can build it anew for prepare and for take.
Episode episodeOf(int number)
{
    Episode episode;
    episode.id = QStringLiteral("e%1").arg(number);
    episode.number = number;
    return episode;
}

// Lets the answers of the fake repository land.
void settle()
{
    // An answer may need more than one turn of the event loop before its effects show. The waits
    // run on real time and do not advance the manual clock.
    for (int i = 0; i < 3; ++i)
        QTest::qWait(1);
}

// The order of the members matters: the clock scope is set up before the preloader exists, and the
// repository before the preloader that keeps working with its address. Destruction runs the other
// way round, so the preloader goes first.
struct Fixture {
    test::ManualClockScope clock;
    FakePlaybackRepository repository;
    Drama drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    PlaybackPreloader preloader{&repository};

    // Prepares episode `number` and runs the 600 ms start.
    void prepared(int number, int quality = 0)
    {
        preloader.prepare(drama, episodeOf(number), quality);
        // The clock moves by 600 ms even when prepare started nothing, which tests that add up
        // times have to count in.
        clock->advance(PlaybackPreloader::kStartDelayMs);
        settle();
    }

    // The filter is a case-sensitive substring match: "preload 2 q0" counts, "cancelPreload" does
    // not. The cast to int lets QCOMPARE take plain int literals.
    [[nodiscard]] int preloads() const { return int(repository.calls.filter(QStringLiteral("preload ")).size()); }
};

} // namespace

class TestPlaybackPreloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyJoinsItsPartsWithNul()
    {
        const Drama drama = makeDrama(QStringLiteral("hongguo:7001"));
        // The separator keeps neighbouring parts apart: joined directly, episode 3 at quality 720
        // and episode 37 at quality 20 would both read 3720. The closing "0" stands for the flag
        // passed as false.
        QCOMPARE(PlaybackPreloader::keyOf(drama, episodeOf(3), 720, false),
                 QStringLiteral("hongguo:7001") + QChar(0) + QStringLiteral("3") + QChar(0) + QStringLiteral("720")
                     + QChar(0) + QStringLiteral("0"));
        QVERIFY(PlaybackPreloader::keyOf(drama, episodeOf(3), 720, true)
                != PlaybackPreloader::keyOf(drama, episodeOf(3), 720, false));
    }

    // The status of a held plan by its prefetched bytes, and before and while it is prepared.
    void statusTexts_data()
    {
        // A cell must have exactly the type of its column, hence the qint64 casts; a bare 0 would
        // be an int and QTest would abort. Text literals are the exception and are turned into
        // QString.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing prefetched") << qint64(0) << "下一集播放地址已准备";
        QTest::newRow("one byte") << qint64(1) << "下一集已准备 · 预取 1 KB";
        QTest::newRow("exactly 1 KB") << qint64(1024) << "下一集已准备 · 预取 1 KB";
        QTest::newRow("2,049 bytes rounds up") << qint64(2049) << "下一集已准备 · 预取 3 KB";
    }

    void statusTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, status);
        Fixture f;
        f.repository.preloadBytes = bytes;
        // With the answer held back, the status can be read while the request is still running.
        f.repository.holdPreloads = true;
        QCOMPARE(f.preloader.status(), QStringLiteral("播放后段提前准备下一集"));
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        QCOMPARE(f.preloader.status(), QStringLiteral("正在准备下一集"));
        f.clock->advance(PlaybackPreloader::kStartDelayMs);
        // The request goes out inside the clock's advance, before any turn of the event loop.
        // Comparing the whole log also shows that prepare itself called nothing on the repository.
        QCOMPARE(f.repository.calls, QStringList{QStringLiteral("preload 2 q0")});
        QCOMPARE(f.preloader.status(), QStringLiteral("正在准备下一集"));
        f.repository.heldPreloads.takeFirst().resolve(f.repository.preparedPlan(episodeOf(2)));
        settle();
        QCOMPARE(f.preloader.status(), status);
        f.preloader.dispose();
        settle();
        QCOMPARE(f.repository.unreleased(), QString());
    }

    void aLocalPlanReadsAsDownloaded()
    {
        Fixture f;
        f.repository.holdPreloads = true;
        f.prepared(2);
        PlaybackPlan plan = PlaybackPlan::localFile(QStringLiteral("/media/2.mp4"));
        f.repository.heldPreloads.takeFirst().resolve(plan);
        settle();
        QCOMPARE(f.preloader.status(), QStringLiteral("下一集已下载"));
    }

    // Nothing starts before 600 ms; repeated asks while waiting or holding start nothing more.
    void startsAfterItsDelayOnce()
    {
        Fixture f;
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        f.clock->advance(PlaybackPreloader::kStartDelayMs - 1);
        // This second ask comes at 599 ms and must not restart the delay. If it did, the request
        // would start at 1199 ms and the count after the next millisecond would still be 0.
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        QCOMPARE(f.preloads(), 0);
        f.clock->advance(1);
        settle();
        QCOMPARE(f.preloads(), 1);
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        f.clock->advance(PlaybackPreloader::kStartDelayMs);
        QCOMPARE(f.preloads(), 1);
        QVERIFY(f.preloader.plan().has_value());
    }

    // An expiry 4 s away is under the 5 s margin: the plan goes back at once, and the next try waits 30 s.
    void aPlanAboutToExpireIsReleasedAndBacksOff()
    {
        Fixture f;
        f.repository.preloadExpiresInMs = 4000;
        f.prepared(2);
        QVERIFY(!f.preloader.plan());
        QCOMPARE(f.preloader.error(), QStringLiteral("下一集播放凭证即将过期"));
        QCOMPARE(f.preloader.status(), QStringLiteral("下一集预加载暂不可用，切集时会重新获取"));
        QCOMPARE(f.repository.unreleased(), QString());

        // On the clock: the plan is turned down at 600 ms, so this advance leads to 29999. The ask
        // made there starts nothing, although prepared moves on to 30599. One more millisecond
        // gives 30600, exactly 30000 after the refusal, and that ask goes through.
        f.clock->advance(PlaybackPreloader::kBackOffMs - PlaybackPreloader::kStartDelayMs - 1);
        f.prepared(2);
        QCOMPARE(f.preloads(), 1);
        f.clock->advance(1);
        f.prepared(2);
        QCOMPARE(f.preloads(), 2);
    }

    // Held at most 120 s, and never later than 5 s before the plan expires.
    void aHeldPlanIsUsableUntilItsLimit_data()
    {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<qint64>("usableMs");
        // An expiry of 0 means that none is known, not that the plan has run out. Otherwise the
        // smaller limit wins: 3600000 - 5000 is above 120000, so the cap holds, while 60000 - 5000
        // gives 55000.
        QTest::newRow("no expiry") << qint64(0) << qint64(120000);
        QTest::newRow("expiry far away") << qint64(3600000) << qint64(120000);
        QTest::newRow("expiry in a minute") << qint64(60000) << qint64(55000);
    }

    void aHeldPlanIsUsableUntilItsLimit()
    {
        QFETCH(qint64, expiresIn);
        QFETCH(qint64, usableMs);
        Fixture f;
        f.repository.preloadExpiresInMs = expiresIn;
        f.prepared(2);
        QVERIFY(f.preloader.plan().has_value());
        // Copied while the plan is held, because plan() is empty later and must not be
        // dereferenced then.
        const QString session = f.preloader.plan()->session;
        // The limit counts from the arrival of the plan at 600 ms, not from the ask at 0. In the
        // 55000 row the plan is still there at 55599 and gone at 55600.
        f.clock->advance(usableMs - 1);
        QCOMPARE(f.preloader.status(), QStringLiteral("下一集播放地址已准备"));
        f.clock->advance(1);
        QCOMPARE(f.preloader.status(), QStringLiteral("播放后段提前准备下一集"));
        QVERIFY(!f.preloader.take(f.drama, episodeOf(2), false, 0));
        settle();
        QCOMPARE(f.repository.released.value(session), 1);
    }

    // An expired plan found by the next ask goes back and a fresh one is prepared.
    void anExpiredPlanIsPreparedAgain()
    {
        Fixture f;
        f.prepared(2);
        const QString first = f.preloader.plan()->session;
        // This reaches the limit exactly. The ask that follows has the same key as the first, and
        // would be ignored if the plan were still usable.
        f.clock->advance(PlaybackPreloader::kHoldMs);
        f.prepared(2);
        QCOMPARE(f.repository.released.value(first), 1);
        QCOMPARE(f.preloads(), 2);
        QVERIFY(f.preloader.plan()->session != first);
        f.preloader.clear();
        settle();
        QCOMPARE(f.repository.unreleased(), QString());
    }

    // take hands over only the held episode with the flag it was prepared with; the caller then owns it.
    void take_data()
    {
        QTest::addColumn<int>("episode");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the held episode") << 2 << false << 0 << true;
        QTest::newRow("another episode") << 3 << false << 0 << false;
        QTest::newRow("switched online") << 2 << true << 0 << false;
        QTest::newRow("another quality") << 2 << false << 720 << false;
    }

    void take()
    {
        QFETCH(int, episode);
        QFETCH(bool, online);
        QFETCH(int, quality);
        QFETCH(bool, taken);
        Fixture f;
        f.prepared(2);
        const QString session = f.preloader.plan()->session;
        // The lease lives to the end of the test, so in the matching row the session is still out
        // when the releases are counted.
        const PlanLease plan = f.preloader.take(f.drama, episodeOf(episode), online, quality);
        settle();
        QCOMPARE(bool(plan), taken);
        // Holds for a mismatch too: take empties the preloader either way, and a plan that does
        // not fit is given back instead of being kept for a later call.
        QVERIFY(!f.preloader.plan());
        QCOMPARE(f.repository.released.value(session), taken ? 0 : 1);
        QCOMPARE(f.preloader.status(), QStringLiteral("播放后段提前准备下一集"));
    }

    // A pause stops a running request (its late answer goes back) but keeps a held plan.
    void pauseStopsTheRequestAndKeepsThePlan()
    {
        Fixture f;
        f.repository.holdPreloads = true;
        f.prepared(2);
        QVERIFY(f.preloader.loading());
        f.preloader.pause();
        QVERIFY(!f.preloader.loading());
        QCOMPARE(f.repository.calls.last(), QStringLiteral("cancelPreload"));
        // The cancelled request answers all the same. Its plan must not become the held one, yet
        // its session has to be returned.
        f.repository.heldPreloads.takeFirst().resolve(f.repository.preparedPlan(episodeOf(2)));
        settle();
        QVERIFY(!f.preloader.plan());
        QCOMPARE(f.repository.unreleased(), QString());

        // A pending start is dropped as well.
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        QVERIFY(f.preloader.waiting());
        f.preloader.pause();
        f.clock->advance(PlaybackPreloader::kStartDelayMs);
        QCOMPARE(f.preloads(), 1);

        // The ask below succeeds shortly after two pauses, so a pause starts no back-off, unlike a
        // failure.
        f.repository.holdPreloads = false;
        f.prepared(2);
        QVERIFY(f.preloader.plan().has_value());
        f.preloader.pause();
        QVERIFY(f.preloader.plan().has_value());
        // Three pauses, one cancel: it came from the first, while a request was running. Neither
        // the waiting start nor the held plan led to another.
        QCOMPARE(f.repository.calls.filter(QStringLiteral("cancelPreload")).size(), 1);
    }

    // A new key (here another quality) drops what was held; the next ask prepares with the new key.
    void aNewKeyClearsThePlan()
    {
        Fixture f;
        f.prepared(2, 0);
        const QString session = f.preloader.plan()->session;
        // One ask does both steps: it returns the plan prepared for quality 0 and, after the
        // delay, requests quality 720.
        f.prepared(2, 720);
        QCOMPARE(f.repository.released.value(session), 1);
        QCOMPARE(f.repository.calls.filter(QStringLiteral("preload ")),
                 QStringList({QStringLiteral("preload 2 q0"), QStringLiteral("preload 2 q720")}));
        QVERIFY(f.preloader.take(f.drama, episodeOf(2), false, 720));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("the core's failure") << "failure" << "请求过于频繁";
        QTest::newRow("no answer") << "none" << "未取得预加载结果";
        QTest::newRow("no address") << "empty" << "未取得预加载结果";
    }

    // A failure only shows in the status and backs off; a clear forgets the back-off.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        Fixture f;
        // The "failure" row lets the repository fail by itself. The other two hold the answer so
        // that the test can resolve it with no plan or with one lacking its address.
        f.repository.holdPreloads = kind != QStringLiteral("failure");
        if (!f.repository.holdPreloads)
            f.repository.preloadFailure = AppFailure(error);
        f.prepared(2);
        if (kind == QStringLiteral("none")) {
            f.repository.heldPreloads.takeFirst().resolve(std::nullopt);
        } else if (kind == QStringLiteral("empty")) {
            PlaybackPlan plan = f.repository.preparedPlan(episodeOf(2));
            // Such a plan is useless for playback but still carries a session, which the check on
            // unreleased() below expects to be given back.
            plan.url.clear();
            f.repository.heldPreloads.takeFirst().resolve(plan);
        }
        settle();
        QCOMPARE(f.preloader.error(), error);
        QCOMPARE(f.preloader.status(), QStringLiteral("下一集预加载暂不可用，切集时会重新获取"));
        QCOMPARE(f.repository.unreleased(), QString());
        // Falls into the back-off, so 600 ms pass without a second request.
        f.prepared(2);
        QCOMPARE(f.preloads(), 1);
        f.repository.holdPreloads = false;
        f.preloader.clear();
        f.prepared(2);
        // Counts the requests; how the second one ends is not checked.
        QCOMPARE(f.preloads(), 2);
    }

    // Disposal releases the held plan and an answer still on its way, and announces nothing more.
    void disposeReleasesEverything()
    {
        Fixture f;
        f.prepared(2);
        f.repository.holdPreloads = true;
        f.prepared(3);
        // Attached after the set-up, so the count of 0 covers dispose itself, the late answer and
        // the ask made afterwards.
        QSignalSpy changes(&f.preloader, &PlaybackPreloader::changed);
        f.preloader.dispose();
        f.repository.heldPreloads.takeFirst().resolve(f.repository.preparedPlan(episodeOf(3)));
        settle();
        f.preloader.prepare(f.drama, episodeOf(2), 0);
        f.clock->advance(PlaybackPreloader::kStartDelayMs);
        QCOMPARE(changes.size(), 0);
        // The two requests are those for episodes 2 and 3; the ask after disposal adds none, even
        // once its delay has passed.
        QCOMPARE(f.preloads(), 2);
        QCOMPARE(f.repository.unreleased(), QString());
    }
};

QTEST_GUILESS_MAIN(TestPlaybackPreloader)
#include "tst_playback_preloader.moc"
