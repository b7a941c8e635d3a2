#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/playback_preloader.h"
#include "playback/player_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>

#include <clocale>

// Recovery and the prepared next episode on real libmpv (frames decoded and dropped, no sound) and the demo
// core's streams, with its stream faults.
namespace {

// Counts the plan requests the screen makes.
class CountingRepository final : public NativeRepository
{
public:
    QStringList calls;

    QCoro::Task<PlaybackPlan> resolve(Drama drama, Episode episode, int quality) override
    {
        calls << QStringLiteral("resolve %1").arg(episode.number);
        return NativeRepository::resolve(std::move(drama), std::move(episode), quality);
    }

    QCoro::Task<PlaybackPlan> fallback(PlaybackPlan plan) override
    {
        calls << QStringLiteral("fallback %1").arg(plan.routeIndex);
        return NativeRepository::fallback(std::move(plan));
    }

    QCoro::Task<std::optional<PlaybackPlan>> preload(Drama drama, Episode episode, int quality) override
    {
        calls << QStringLiteral("preload %1").arg(episode.number);
        return NativeRepository::preload(std::move(drama), std::move(episode), quality);
    }
};

constexpr int kClipSeconds = 8;

} // namespace

class TestPlayerRecoveryDemo : public QObject
{
    Q_OBJECT

    std::optional<LocalStore> m_store;
    std::optional<CountingRepository> m_repository;
    QList<Drama> m_dramas;

    struct Session {
        QPointer<PlayerScreen> screen;
        MpvPlayer *player = nullptr;
    };
    // Closed by cleanup() as well, so a failed test leaves nothing playing into the next.
    QPointer<PlayerScreen> m_open;
    // A test's manual clock, put back only once its screen is gone.
    std::optional<test::ManualClockScope> m_clock;

    Session open(const Drama &drama)
    {
        PlayerScreen::Parameters parameters;
        parameters.detail = test::wait(m_repository->detail(drama));
        parameters.repository = &*m_repository;
        parameters.store = &*m_store;
        auto player = test::silentPlayer(false);
        Session session{nullptr, player.get()};
        session.screen = new PlayerScreen(std::move(parameters), std::move(player));
        session.screen->start();
        m_open = session.screen;
        return session;
    }

    static bool close(Session &session)
    {
        session.screen->dispose();
        return QTest::qWaitFor([&] { return session.screen.isNull(); }, 10000);
    }

    [[nodiscard]] QString sourceIdOf(int index) const { return m_dramas.at(index).sourceId; }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        MediaEngine::initialize();
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(kClipSeconds);
        m_store.emplace(test::administratorRecord(Json::object({{"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        test::wait(m_repository->initialize());
        QVERIFY(DemoCoreControl::waitForMedia(240000));
        m_dramas = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items;
        QVERIFY(m_dramas.size() > 6);
    }

    void init() { m_repository->calls.clear(); }

    void cleanup()
    {
        if (m_open) {
            m_open->dispose();
            QVERIFY(QTest::qWaitFor([this] { return m_open.isNull(); }, 10000));
        }
        m_clock.reset();
        DemoCoreControl::apply(Json{{"streamFaults", nullptr}, {"routeCounts", nullptr}});
    }

    // The drama whose first route answers 503 plays on its second, and the title line can say so.
    void theBrokenDramaPlaysOnItsSecondRoute()
    {
        Session session = open(m_dramas.at(3));
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->routeNumber() == 2 && session.player->position() > 500, 20000);
        QVERIFY(session.screen->failure().isEmpty());
        QCOMPARE(m_repository->calls.mid(0, 2),
                 QStringList({QStringLiteral("resolve 1"), QStringLiteral("fallback 0")}));
        QVERIFY(close(session));
    }

    // The first route refuses its segments from the second on: the demuxer holds the first 2 s, skips the
    // rest without an error and ends the file. Told by the log, the screen takes the second route before the
    // player has played out what it holds.
    void refusedSegmentsSwitchBeforeTheHeldDataRunsOut()
    {
        DemoCoreControl::apply(Json{{"streamFaults", Json::array({{{"drama", json::toStd(sourceIdOf(6))},
                                                                   {"route", 0}, {"fromSegment", 1}}})}});
        Session session = open(m_dramas.at(6));
        const QObject watch;
        qint64 leftAt = -1;
        bool endedOnFirstRoute = false;
        connect(session.player, &Player::completedChanged, &watch, [&](bool completed) {
            if (completed && session.screen->routeNumber() == 0)
                endedOnFirstRoute = true;
        });
        connect(session.screen, &PlayerScreen::changed, &watch, [&] {
            if (leftAt < 0 && session.screen->status() == QStringLiteral("正在切换备用线路"))
                leftAt = session.player->position();
        });
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->routeNumber() == 2 && session.player->position() > leftAt + 300,
                                 20000);
        QVERIFY(!endedOnFirstRoute);
        QVERIFY2(leftAt >= 0 && leftAt < 2000, qPrintable(QString::number(leftAt)));
        QCOMPARE(m_repository->calls.mid(0, 2),
                 QStringList({QStringLiteral("resolve 1"), QStringLiteral("fallback 0")}));
        QVERIFY(session.screen->failure().isEmpty());
        QVERIFY(close(session));
    }

    // The first route stops answering from its third segment (a stall in the second holds the open itself,
    // whose stream probe reads past the first 2 s, and the screen is still loading): the picture stands still
    // while playback is wanted, and once the clock has run 20 s past the frozen position the second route takes
    // over there.
    void aStallRecoversOnTheSecondRoute()
    {
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", json::toStd(sourceIdOf(6))}, {"route", 0},
                                           {"fromSegment", 2}, {"mode", "stall"}}})}});
        ManualClock &clock = m_clock.emplace().clock();
        Session session = open(m_dramas.at(6));
        QTRY_VERIFY_WITH_TIMEOUT(session.player->position() > 0, 20000);
        qint64 frozen = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const qint64 before = session.player->position();
                QTest::qWait(300);
                frozen = session.player->position();
                return frozen == before && frozen > 0;
            },
            20000));
        QCOMPARE(session.screen->routeNumber(), 0);
        // The stall is told on the manual clock, a second at a time; each second gets the time a loaded machine
        // needs to act on it.
        const auto fallbackAsked = [&] { return !m_repository->calls.filter(QStringLiteral("fallback")).isEmpty(); };
        for (int second = 0; second < 25 && !fallbackAsked(); ++second) {
            clock.advance(1000);
            (void)QTest::qWaitFor(fallbackAsked, 500);
        }
        QTRY_COMPARE(m_repository->calls.filter(QStringLiteral("fallback")), QStringList{QStringLiteral("fallback 0")});
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->routeNumber() == 2 && session.player->position() > frozen + 300,
                                 20000);
        QVERIFY(close(session));
    }

    // A first segment that is accepted and never answered holds the open itself. The screen shows its loading mark
    // from the first moment to the next route, and the stall counts while it loads: on the manual clock the
    // second route is asked for within the stall check's 20 s, not after the player's network time-outs.
    void aStallWhileLoadingRecoversWithinTheStallCheck()
    {
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", json::toStd(sourceIdOf(6))}, {"route", 0},
                                           {"fromSegment", 0}, {"mode", "stall"}}})}});
        ManualClock &clock = m_clock.emplace().clock();
        Session session = open(m_dramas.at(6));
        const QObject watch;
        bool markGone = false;
        const auto check = [&] {
            if (session.screen && session.screen->routeNumber() == 0 && !session.screen->waiting())
                markGone = true;
        };
        connect(session.screen, &PlayerScreen::changed, &watch, check);
        connect(session.player, &Player::playingChanged, &watch, check);
        connect(session.player, &Player::bufferingChanged, &watch, check);
        check();
        QVERIFY(session.screen->waiting());
        const auto fallbackAsked = [&] { return !m_repository->calls.filter(QStringLiteral("fallback")).isEmpty(); };
        // Let the player reach the held segment, then tell the time a second at a time.
        QTest::qWait(1000);
        int seconds = 0;
        for (; seconds < 40 && !fallbackAsked(); ++seconds) {
            clock.advance(1000);
            (void)QTest::qWaitFor(fallbackAsked, 500);
        }
        QVERIFY2(fallbackAsked(), "no recovery");
        QVERIFY2(seconds <= 21, qPrintable(QString::number(seconds)));
        QVERIFY(!markGone);
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->routeNumber() == 2 && session.player->position() > 300, 20000);
        QVERIFY(!session.screen->waiting());
        QVERIFY(session.screen->failure().isEmpty());
        QVERIFY(close(session));
    }

    // Segments cut off mid-body on the first route: the log's "Stream ends prematurely" is a shortfall, and the
    // second route takes over before the episode has run through on half its data.
    void aCutSegmentSwitchesToTheSecondRoute()
    {
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", json::toStd(sourceIdOf(6))}, {"route", 0},
                                           {"fromSegment", 1}, {"mode", "truncate"}}})}});
        Session session = open(m_dramas.at(6));
        const QObject watch;
        bool endedOnFirstRoute = false;
        connect(session.player, &Player::completedChanged, &watch, [&](bool completed) {
            if (completed && session.screen->routeNumber() == 0)
                endedOnFirstRoute = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->routeNumber() == 2 && session.player->position() > 300, 30000);
        QVERIFY(!endedOnFirstRoute);
        QCOMPARE(m_repository->calls.mid(0, 2),
                 QStringList({QStringLiteral("resolve 1"), QStringLiteral("fallback 0")}));
        QVERIFY(session.screen->failure().isEmpty());
        QVERIFY(close(session));
    }

    // Cut on every route: the attempts end in the final text, the player never advances, and the history never
    // records the episode as finished.
    void cutSegmentsOnEveryRouteEndInTheFailurePanel()
    {
        const Drama &drama = m_dramas.at(5);
        const std::string id = json::toStd(drama.sourceId);
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", id}, {"route", 0}, {"fromSegment", 0}, {"mode", "truncate"}},
                                          {{"drama", id}, {"route", 1}, {"fromSegment", 0}, {"mode", "truncate"}}})}});
        Session session = open(drama);
        QTRY_VERIFY_WITH_TIMEOUT(!session.screen->failure().isEmpty(), 60000);
        QCOMPARE(session.screen->failure(),
                 QStringLiteral("自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。"));
        QCOMPARE(session.screen->index(), 0);
        QCOMPARE(m_repository->calls.filter(QStringLiteral("resolve")).size(), 2);
        QVERIFY(close(session));
        test::wait(m_store->waitForQueuedWork());
        const std::optional<WatchEntry> entry = test::wait(m_store->watched(drama.id));
        QVERIFY(!entry || entry->episode != 1 || !entry->finished());
    }

    // Every route refuses its segments: three attempts (a route, a fresh resolve, its other route), then the
    // final text. With one route only, the fresh resolve comes first.
    void failuresOnEveryRouteEndWithTheFinalText_data()
    {
        QTest::addColumn<int>("routes");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("two routes") << 2
                                    << QStringList{"resolve 1", "fallback 0", "resolve 1", "fallback 0"};
        QTest::newRow("one route") << 1 << QStringList{"resolve 1", "resolve 1"};
    }

    void failuresOnEveryRouteEndWithTheFinalText()
    {
        QFETCH(int, routes);
        QFETCH(QStringList, calls);
        const std::string drama = json::toStd(sourceIdOf(6));
        DemoCoreControl::apply(Json{
            {"routeCounts", {{drama, routes}}},
            {"streamFaults", Json::array({{{"drama", drama}, {"route", 0}, {"fromSegment", 0}},
                                          {{"drama", drama}, {"route", 1}, {"fromSegment", 0}}})}});
        Session session = open(m_dramas.at(6));
        QTRY_VERIFY_WITH_TIMEOUT(!session.screen->failure().isEmpty(), 40000);
        QCOMPARE(session.screen->failure(),
                 QStringLiteral("自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。"));
        QCOMPARE(m_repository->calls, calls);
        QVERIFY(!session.screen->loading());
        QVERIFY(close(session));
    }

    // Near the end the next episode is prepared; the automatic advance opens it without a resolve.
    void theAdvanceUsesThePreparedEpisode()
    {
        Session session = open(m_dramas.at(6));
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->preloader()->plan().has_value(), 20000);
        QVERIFY(session.screen->preloader()->status().startsWith(QStringLiteral("下一集已准备 · 预取 ")));
        QTRY_VERIFY_WITH_TIMEOUT(session.screen->loadedIndex() == 1 && session.player->position() > 300, 30000);
        QCOMPARE(m_repository->calls.mid(0, 2), QStringList({QStringLiteral("resolve 1"), QStringLiteral("preload 2")}));
        QCOMPARE(m_repository->calls.filter(QStringLiteral("resolve")), QStringList{QStringLiteral("resolve 1")});
        QVERIFY(close(session));
    }
};

QTEST_GUILESS_MAIN(TestPlayerRecoveryDemo)
#include "tst_player_recovery_demo.moc"
