#include "core/async.h"
#include "playback/danmaku_controller.h"
#include "playback/player_interactions.h"
#include "playback/player_screen.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/fake_lan_link.h"
#include "support/fake_player.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The player screen on a scripted player, a repository that logs its plans and a real store in memory.
namespace {

using test::FakePush;
using test::RecordingLink;

class RecordingToaster final : public Toaster
{
public:
    QStringList shown;
    void show(const QString &message, int durationMs) override
    {
        shown << message;
        Toaster::show(message, durationMs);
    }
};

// "playing <seconds>", "failed <message>", or empty while the hand-off has no result.
QString resultOf(const LanIncomingPlayback &incoming)
{
    if (!incoming.resultValue())
        return {};
    const Json &value = *incoming.resultValue();
    if (value["state"] == "playing")
        return QStringLiteral("playing ") + QString::number(value["position"].get<double>(), 'f', 3);
    return QStringLiteral("failed ") + QString::fromStdString(value["message"].get<std::string>());
}

DramaDetail sampleDetail(int episodes = 3)
{
    DramaDetail detail;
    detail.drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    detail.drama.episodes = episodes;
    for (int i = 1; i <= episodes; ++i) {
        Episode episode;
        episode.id = QStringLiteral("e%1").arg(i);
        episode.number = i;
        episode.title = QStringLiteral("第%1集").arg(i);
        detail.episodes << episode;
    }
    return detail;
}

// Lets queued calls and the turns of the serial chain run.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QTest::qWait(1);
}

struct Fixture {
    Fixture()
    {
        repository.onRelease = [this](const QString &session) {
            if (screen && !screen->disposed() && screen->plan() && screen->plan()->session == session)
                releasedWhileOpen << session;
        };
    }

    ~Fixture()
    {
        if (screen)
            screen->dispose();
    }

    PlayerScreen *make(PlayerScreen::Parameters parameters = {},
                       PlayerLifecycle lifecycle = PlayerLifecycle::Resumed)
    {
        if (parameters.detail.episodes.isEmpty())
            parameters.detail = sampleDetail();
        parameters.repository = &repository;
        parameters.store = &store;
        auto owned = std::make_unique<FakePlayer>();
        player = owned.get();
        screen = new PlayerScreen(std::move(parameters), std::move(owned), lifecycle);
        return screen;
    }

    PlayerScreen *start(PlayerScreen::Parameters parameters = {}, PlayerLifecycle lifecycle = PlayerLifecycle::Resumed)
    {
        make(std::move(parameters), lifecycle)->start();
        settle();
        return screen;
    }

    // Disposes the screen and waits until it has deleted itself; then every session it was handed is back.
    bool finish()
    {
        screen->dispose();
        if (!QTest::qWaitFor([this] { return screen.isNull(); }, 20000))
            return false;
        settle();
        return true;
    }

    [[nodiscard]] QList<WatchEntry> history() const
    {
        QList<WatchEntry> entries;
        for (const auto &[id, entry] : LocalStoreTestAccess::history(store))
            entries << entry;
        return entries;
    }

    test::ManualClockScope clock;
    RecordingToaster toaster;
    test::InstanceScope<Toaster> installToaster{&toaster};
    RecordingLink link;
    std::shared_ptr<MemoryPreferences> preferences = test::storedRecord(Json::object(
        {{"profiles", test::twoUsers()}, {"forceLogin", false}, {"activeProfile", "default"}}));
    LocalStore store{preferences};
    FakePlaybackRepository repository;
    FakePlayer *player = nullptr;
    QPointer<PlayerScreen> screen;
    QStringList releasedWhileOpen;
};

// A hand-off of the second episode from `start` seconds, opened by the fixture's screen; the picture runs.
std::unique_ptr<LanIncomingPlayback> startHandoff(Fixture &f, double start, qint64 durationMs = 0)
{
    const PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.at(1));
    auto incoming = std::make_unique<LanIncomingPlayback>(sampleDetail(), 1, plan, f.store.profileEpoch(), start);
    PlayerScreen::Parameters parameters;
    parameters.index = 1;
    parameters.startPosition = start;
    parameters.incoming = incoming.get();
    f.start(parameters);
    if (durationMs > 0)
        f.player->reportDuration(durationMs);
    // Before the first frame the engine reports no position yet.
    f.player->reportPosition(0);
    f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
    return incoming;
}

// Checks, after a scenario, that every session went back once and none while it played.
#define FINISH(fixture)                                                         \
    do {                                                                        \
        QVERIFY((fixture).finish());                                            \
        QCOMPARE((fixture).repository.unreleased(), QString());                 \
        QCOMPARE((fixture).releasedWhileOpen, QStringList());                   \
    } while (false)

} // namespace

class TestPlayerScreen : public QObject
{
    Q_OBJECT

    using LinkScope = test::LanLinkScope;

private Q_SLOTS:
    void opensTheFirstEpisodeAsAnOnlineFile()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        QCOMPARE(f.repository.calls.join(u'|'), QStringLiteral("cancelPlayback|resolve 1 q0"));
        // The player sets the demuxer's options for an online file without a key.
        QVERIFY(!f.player->openedOptions.local);
        QCOMPARE(f.player->openedOptions.decryptionKey, QString());
        QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/1/s1.m3u8 play")});
        QCOMPARE(f.player->openedOptions.headers.size(), 1);
        QVERIFY(!f.screen->loading());
        QCOMPARE(f.screen->loadedIndex(), 0);
        QCOMPARE(f.screen->title(), QStringLiteral("逆袭千金归来 · 第 1 集"));
        QVERIFY(f.link.host.has_value());
        QCOMPARE(f.link.host->playing, QStringLiteral("逆袭千金归来 · 第 1 集"));
        FINISH(f);
        QVERIFY(!f.link.host.has_value());
    }

    // The surface's keys act through the screen: episode steps answer their hint, a panel takes control away,
    // and F asks the page for full screen even then.
    void keysActThroughTheScreen()
    {
        Fixture f;
        f.start();
        QTRY_VERIFY(!f.screen->loading());
        PlayerInteractions *interactions = f.screen->interactions();
        QVERIFY(interactions->key(Qt::Key_MediaPrevious, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("已经是第一集"));
        QSignalSpy rotations(f.screen, &PlayerScreen::rotateRequested);
        f.screen->setPanelOpen(true);
        QVERIFY(!interactions->key(Qt::Key_Space, {}, false, true));
        QVERIFY(f.player->playing());
        QVERIFY(interactions->key(Qt::Key_F, {}, false, true));
        QCOMPARE(rotations.count(), 1);
        f.screen->setPanelOpen(false);
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("第 2 集"));
        QTRY_COMPARE(f.screen->index(), 1);
        QTRY_VERIFY(!f.screen->loading());
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QTRY_COMPARE(f.screen->index(), 2);
        QTRY_VERIFY(!f.screen->loading());
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("已经是最后一集"));
        FINISH(f);
    }

    void startPosition_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("open");
        QTest::newRow("beginning") << 0.0 << "open https://media.test/1/s1.m3u8 play";
        QTest::newRow("negative") << -3.0 << "open https://media.test/1/s1.m3u8 play";
        QTest::newRow("rounded to milliseconds") << 12.3456 << "open https://media.test/1/s1.m3u8 start=12.346 play";
    }

    void startPosition()
    {
        QFETCH(double, start);
        QFETCH(QString, open);
        Fixture f;
        PlayerScreen::Parameters parameters;
        parameters.startPosition = start;
        f.start(parameters);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")), QStringList{open});
        FINISH(f);
    }

    // Episode 2 chosen while episode 1 still resolves: only episode 2 opens, after a cancel; 1's plan goes back.
    void theLastChoiceWinsWhileResolving()
    {
        Fixture f;
        f.repository.holdPlans = true;
        f.start();
        QCOMPARE(f.repository.heldPlans.size(), 1);
        fireAndForget(f.screen->play(1));
        settle();
        QCOMPARE(f.repository.calls.join(u'|'),
                 QStringLiteral("cancelPlayback|resolve 1 q0|cancelPlayback|resolve 2 q0"));
        f.repository.answerNext();
        f.repository.answerNext();
        settle();
        QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/2/s2.m3u8 play")});
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 1);
        QCOMPARE(f.screen->index(), 1);
        QCOMPARE(f.screen->loadedIndex(), 1);
        FINISH(f);
    }

    // The page goes while the player opens: the player is disposed only once the open step has ended, and the
    // screen deletes itself after that.
    void disposalWaitsForTheChainToDrain()
    {
        Fixture f;
        f.make();
        FakePlayer *player = f.player;
        player->holdOpens = true;
        f.screen->start();
        settle();
        QCOMPARE(player->heldOpens.size(), 1);
        f.screen->dispose();
        settle();
        QVERIFY(!f.screen.isNull());
        QVERIFY(!player->disposed());
        player->heldOpens.takeFirst().resolve();
        QTRY_VERIFY(f.screen.isNull());
        // Deleted with the screen; what it logged before is gone too, so the session count tells the rest.
        QCOMPARE(f.repository.unreleased(), QString());
        QVERIFY(f.repository.calls.contains(QStringLiteral("release s1")));
    }

    // A plan still resolving when the page goes comes back after the loader was closed.
    void disposalDuringAResolveReleasesTheLatePlan()
    {
        Fixture f;
        f.repository.holdPlans = true;
        f.start();
        f.screen->dispose();
        settle();
        f.repository.answerNext();
        QTRY_VERIFY(f.screen.isNull());
        QCOMPARE(f.repository.unreleased(), QString());
    }

    // At shut-down the repository may go before the screen has drained: a plan arriving afterwards is dropped
    // without touching it, and the screen still ends.
    void aRepositoryGoneFirstIsLeftAlone()
    {
        Fixture f;
        auto repository = std::make_unique<FakePlaybackRepository>();
        repository->holdPlans = true;
        PlayerScreen::Parameters parameters;
        parameters.detail = sampleDetail();
        parameters.repository = repository.get();
        parameters.store = &f.store;
        QPointer<PlayerScreen> screen = new PlayerScreen(std::move(parameters), std::make_unique<FakePlayer>());
        screen->start();
        settle();
        QCOMPARE(repository->heldPlans.size(), 1);
        Completion<PlaybackPlan> reply = repository->heldPlans.first().reply;
        screen->dispose();
        repository.reset();
        PlaybackPlan late;
        late.url = QStringLiteral("https://media.test/1/late.m3u8");
        late.session = QStringLiteral("late");
        reply.resolve(late);
        QTRY_VERIFY(screen.isNull());
    }

    void aHandoffPlanPlaysWithoutResolve()
    {
        Fixture f;
        Episode second;
        second.number = 2;
        const PlaybackPlan plan = f.repository.makePlan(second);
        LanIncomingPlayback incoming(sampleDetail(), 1, plan, f.store.profileEpoch(), 30);
        PlayerScreen::Parameters parameters;
        parameters.index = 1;
        parameters.startPosition = 30;
        parameters.incoming = &incoming;
        f.start(parameters);
        QVERIFY(incoming.adopted());
        QVERIFY(bool(incoming.stop()));
        QCOMPARE(f.repository.calls.join(u'|'), QStringLiteral("cancelPlayback"));
        QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/2/s1.m3u8 start=30.000 play")});
        QVERIFY(!incoming.hasResult());

        // The hand-off is confirmed once the picture runs at the asked position.
        f.player->reportDuration(60000);
        f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        f.player->reportPosition(30020);
        QVERIFY(!incoming.hasResult());
        f.player->reportPosition(30200);
        QVERIFY(incoming.hasResult());
        QCOMPARE(QString::fromStdString((*incoming.resultValue())["state"].get<std::string>()),
                 QStringLiteral("playing"));

        // The LAN stop pauses and saves.
        test::wait(incoming.stop()());
        QVERIFY(!f.screen->playWhenReady());
        QCOMPARE(f.player->calls.last(), QStringLiteral("pause"));
        QTRY_COMPARE(f.history().size(), 1);
        FINISH(f);
    }

    void aHandoffRefusedAtStart_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancelled before the page") << true;
        QTest::newRow("another user since") << false;
    }

    void aHandoffRefusedAtStart()
    {
        QFETCH(bool, cancelled);
        Fixture f;
        const PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.first());
        LanIncomingPlayback incoming(sampleDetail(), 0, plan, f.store.profileEpoch() + (cancelled ? 0 : 1));
        if (cancelled)
            incoming.cancel();
        PlayerScreen::Parameters parameters;
        parameters.incoming = &incoming;
        f.start(parameters);
        QCOMPARE(f.screen->failure(), QStringLiteral("播放接收已取消"));
        QVERIFY(!f.screen->loading());
        QVERIFY(f.player->callsOf(QStringLiteral("open")).isEmpty());
        QCOMPARE(QString::fromStdString((*incoming.resultValue())["message"].get<std::string>()),
                 QStringLiteral("接收用户已变更，推送已取消"));
        QCOMPARE(f.repository.released.value(plan.session), 1);
        FINISH(f);
    }

    void lifecycleOfTheWindow_data()
    {
        QTest::addColumn<int>("visibility");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<int>("lifecycle");
        QTest::newRow("focused") << int(QWindow::Windowed) << int(Qt::ApplicationActive) << false
                                 << int(PlayerLifecycle::Resumed);
        QTest::newRow("focus lost") << int(QWindow::Maximized) << int(Qt::ApplicationInactive) << false
                                    << int(PlayerLifecycle::Resumed);
        QTest::newRow("minimised") << int(QWindow::Minimized) << int(Qt::ApplicationInactive) << false
                                   << int(PlayerLifecycle::Hidden);
        QTest::newRow("hidden") << int(QWindow::Hidden) << int(Qt::ApplicationActive) << false
                                << int(PlayerLifecycle::Hidden);
        QTest::newRow("suspended") << int(QWindow::FullScreen) << int(Qt::ApplicationSuspended) << false
                                   << int(PlayerLifecycle::Paused);
        QTest::newRow("closing") << int(QWindow::Windowed) << int(Qt::ApplicationActive) << true
                                 << int(PlayerLifecycle::Detached);
    }

    void lifecycleOfTheWindow()
    {
        QFETCH(int, visibility);
        QFETCH(int, state);
        QFETCH(bool, closing);
        QFETCH(int, lifecycle);
        QCOMPARE(int(playerLifecycle(QWindow::Visibility(visibility), Qt::ApplicationState(state), closing)),
                 lifecycle);
    }

    // Minimised: an open completes paused and the wish to play stays; losing the focus pauses nothing;
    // minimising while playing pauses and saves.
    void aHiddenWindowOpensPaused()
    {
        Fixture f;
        f.start({}, PlayerLifecycle::Hidden);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/1/s1.m3u8 paused")});
        QVERIFY(f.screen->playWhenReady());

        f.screen->setLifecycle(playerLifecycle(QWindow::Windowed, Qt::ApplicationInactive, false));
        f.player->play();
        f.player->reportPosition(8000);
        f.player->calls.clear();
        f.screen->setLifecycle(playerLifecycle(QWindow::Windowed, Qt::ApplicationActive, false));
        QVERIFY(f.player->calls.isEmpty());

        f.screen->setLifecycle(playerLifecycle(QWindow::Minimized, Qt::ApplicationInactive, false));
        QCOMPARE(f.player->calls, QStringList{QStringLiteral("pause")});
        QVERIFY(!f.screen->playWhenReady());
        QTRY_COMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().position, 8.0);
        FINISH(f);
    }

    // Another user: the player pauses, and later saves, opens and preference writes are refused.
    void aProfileSwitchStopsTheScreen()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(5000);
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        settle();
        QCOMPARE(f.player->calls.last(), QStringLiteral("pause"));
        QVERIFY(!f.screen->playWhenReady());
        const int writes = f.preferences->writes;
        f.player->reportPosition(9000);
        test::wait(f.screen->saveProgress(true));
        fireAndForget(f.screen->play(2));
        settle();
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).size(), 1);
        try {
            test::wait(f.screen->setPreferences(PlaybackPreferences()));
            QFAIL("the preferences were written");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("当前用户已变更"));
        }
        FINISH(f);
    }

    void failureTexts_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("localFailure");

        QTest::newRow("core failure") << false << "app" << "站源维护中，请稍后重试" << false;
        QTest::newRow("other failure") << false << "other" << "无法播放这一集，请重试或换一集。" << false;
        QTest::newRow("no url") << false << "noUrl" << "站源未返回播放地址，请重试" << false;
        QTest::newRow("local media code online") << false << "localCode"
                                                 << "本地视频不可用，请重新下载或选择在线播放。" << true;
        QTest::newRow("no local file") << true << "none" << "本地视频不可用，请重新下载或选择在线播放。" << true;
        QTest::newRow("local core failure") << true << "app" << "站源维护中，请稍后重试" << true;
    }

    void failureTexts()
    {
        QFETCH(bool, local);
        QFETCH(QString, fault);
        QFETCH(QString, failure);
        QFETCH(bool, localFailure);
        Fixture f;
        if (fault == QStringLiteral("app"))
            f.repository.planFailure = std::make_exception_ptr(AppFailure(QStringLiteral("站源维护中，请稍后重试")));
        else if (fault == QStringLiteral("other"))
            f.repository.planFailure = std::make_exception_ptr(FormatError(QStringLiteral("坏数据")));
        else if (fault == QStringLiteral("localCode"))
            f.repository.planFailure = std::make_exception_ptr(
                AppFailure(QStringLiteral("本地视频不可用，请重新下载或选择在线播放。"), QStringLiteral("local_media")));
        else if (fault == QStringLiteral("noUrl"))
            f.repository.planFailure = {};
        f.repository.local = [](const Episode &) { return std::optional<PlaybackPlan>(); };
        PlayerScreen::Parameters parameters;
        parameters.local = local;
        f.make(parameters);
        if (fault == QStringLiteral("noUrl")) {
            // A plan without a url: it goes back before anything opens.
            f.repository.holdPlans = true;
            f.screen->start();
            settle();
            Episode first;
            first.number = 1;
            PlaybackPlan empty = f.repository.makePlan(first);
            empty.url.clear();
            f.repository.heldPlans.takeFirst().reply.resolve(empty);
        } else {
            f.screen->start();
        }
        settle();
        QCOMPARE(f.screen->failure(), failure);
        QCOMPARE(f.screen->localFailure(), localFailure);
        QVERIFY(!f.screen->loading());
        QVERIFY(f.player->callsOf(QStringLiteral("open")).isEmpty());
        FINISH(f);
    }

    // The player failing to open a plan it was given asks for a recovery instead of showing a failure.
    void aFailedOpenAsksForRecovery()
    {
        Fixture f;
        f.make();
        f.player->failOpens = true;
        QSignalSpy recoveries(f.screen, &PlayerScreen::recoveryRequested);
        f.screen->start();
        settle();
        QCOMPARE(recoveries.size(), 1);
        QVERIFY(f.screen->failure().isEmpty());
        QVERIFY(f.screen->recoveryPending());
        FINISH(f);
    }

    // An error: after 900 ms the next route of the session is asked for, with its loading text; the failed
    // route's session goes back only once the fallback has answered, and the new route plays where it failed.
    void anErrorSwitchesToTheNextRoute()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(7250);
        f.repository.holdPlans = true;
        f.player->reportError(QStringLiteral("loading failed"));
        f.player->reportError(QStringLiteral("loading failed"));
        QVERIFY(f.screen->recoveryPending());
        f.clock->advance(899);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.clock->advance(1);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        // The close step saves the progress through the store first.
        QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                     QStringList{QStringLiteral("fallback s1")});
        QVERIFY(f.screen->loading());
        QCOMPARE(f.screen->status(), QStringLiteral("正在切换备用线路"));
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 0);
        f.repository.answerNext();
        settle();
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 1);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/1/s2.m3u8 start=7.250 play"));
        QVERIFY(!f.screen->loading());
        QCOMPARE(f.screen->routeNumber(), 2);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        FINISH(f);
    }

    void aBlankErrorAsksForNothing()
    {
        Fixture f;
        f.start();
        f.player->reportError(QStringLiteral(" \t "));
        f.clock->advance(2000);
        settle();
        QVERIFY(!f.screen->recoveryPending());
        QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")), QStringList());
        FINISH(f);
    }

    // Playback that gained more than 300 ms during the debounce, with a picture and not buffering, came back.
    void playbackThatCameBackIsLeftAlone_data()
    {
        QTest::addColumn<qint64>("gained");
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("0.3 s gained") << qint64(300) << false << true;
        QTest::newRow("0.31 s gained") << qint64(310) << false << false;
        QTest::newRow("0.31 s gained, buffering") << qint64(310) << true << true;
    }

    void playbackThatCameBackIsLeftAlone()
    {
        QFETCH(qint64, gained);
        QFETCH(bool, buffering);
        QFETCH(bool, recovers);
        Fixture f;
        f.start();
        f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        f.player->reportPosition(5000);
        f.player->reportError(QStringLiteral("demuxer error"));
        f.player->reportPosition(5000 + gained);
        f.player->reportBuffering(buffering);
        f.clock->advance(900);
        QCOMPARE(f.screen->recovery().attempts(), recovers ? 1 : 0);
        QVERIFY(!f.screen->recoveryPending());
        if (recovers)
            QTRY_VERIFY(f.repository.calls.contains(QStringLiteral("fallback s1")));
        FINISH(f);
    }

    // The log's two signs of a stream that ends early, a refused request and the demuxer's end, with the data
    // held ending more than 2 s before the episode's end: the next route is asked for 900 ms later, although the
    // player meanwhile plays on through what it holds. Steps: "refuse" and "eof" as libmpv logs them, "server
    // 404", "held <ms>" the demuxer's cache end, "duration <ms>", "open" a user open of the next episode.
    void aStreamThatEndsShortRecoversEarly_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("recovers");
        const QString known = QStringLiteral("duration 12000");
        QTest::newRow("a refusal only") << QStringList{known, "held 2000", "refuse"} << false << false;
        QTest::newRow("the demuxer's end only") << QStringList{known, "held 2000", "eof"} << false << false;
        QTest::newRow("both, data 10 s short") << QStringList{known, "held 2000", "refuse", "eof"} << false << true;
        QTest::newRow("both, the error text, the end first")
            << QStringList{known, "held 2000", "eof", "server 404"} << false << true;
        QTest::newRow("both, data to 2 s before the end")
            << QStringList{known, "held 10000", "refuse", "eof"} << false << false;
        QTest::newRow("both, data 2.001 s short")
            << QStringList{known, "held 9999", "refuse", "eof"} << false << true;
        QTest::newRow("both, the duration known only after them")
            << QStringList{"held 2000", "refuse", "eof", known} << false << true;
        QTest::newRow("both, the data filled in during the debounce")
            << QStringList{known, "held 2000", "refuse", "eof", "held 12000"} << false << false;
        QTest::newRow("both, a local plan") << QStringList{known, "held 2000", "refuse", "eof"} << true << false;
        QTest::newRow("a refusal, then a new open")
            << QStringList{known, "held 2000", "refuse", "open", known, "held 2000", "eof"} << false << false;
    }

    void aStreamThatEndsShortRecoversEarly()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, local);
        QFETCH(bool, recovers);
        Fixture f;
        PlayerScreen::Parameters parameters;
        if (local) {
            f.repository.local = [](const Episode &episode) {
                return std::optional(PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number)));
            };
            parameters.local = true;
        }
        f.start(parameters);
        f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        for (const QString &step : std::as_const(steps)) {
            const qint64 value = step.section(u' ', 1).toLongLong();
            if (step == QLatin1String("refuse"))
                f.player->reportLog("ffmpeg", "warn", "http: HTTP error 503 Service Unavailable");
            else if (step == QLatin1String("server 404"))
                f.player->reportLog("ffmpeg", "error", "Failed to open segment: Server returned 404 Not Found");
            else if (step == QLatin1String("eof"))
                f.player->reportLog("lavf", "v", "EOF reached.");
            else if (step.startsWith(QLatin1String("held ")))
                f.player->reportBufferedPosition(value);
            else if (step.startsWith(QLatin1String("duration ")))
                f.player->reportDuration(value);
            else if (step == QLatin1String("open")) {
                fireAndForget(f.screen->play(1));
                QTRY_COMPARE(f.screen->loadedIndex(), 1);
            }
        }
        const int episode = f.screen->index();
        // Playing on through the held data, as it would come back by itself.
        f.player->reportPosition(1000);
        f.clock->advance(899);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.player->reportPosition(1900);
        f.clock->advance(1);
        QCOMPARE(f.screen->recovery().attempts(), recovers ? 1 : 0);
        QVERIFY(!f.screen->recoveryPending());
        if (recovers) {
            QCOMPARE(f.screen->status(), QStringLiteral("正在切换备用线路"));
            QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                         QStringList{QStringLiteral("fallback s1")});
            QTRY_COMPARE(f.screen->routeNumber(), 2);
        } else {
            settle();
            QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")), QStringList());
            QVERIFY(f.screen->failure().isEmpty());
            QCOMPARE(f.screen->index(), episode);
        }
        FINISH(f);
    }

    // An error while the window is hidden waits; 900 ms after it is shown again the recovery runs.
    void anErrorWhileHiddenWaitsForTheWindow()
    {
        Fixture f;
        f.start();
        f.screen->setLifecycle(PlayerLifecycle::Hidden);
        f.player->reportError(QStringLiteral("loading failed"));
        f.clock->advance(5000);
        settle();
        QVERIFY(f.screen->recoveryPending());
        QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")), QStringList());
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.screen->setLifecycle(PlayerLifecycle::Resumed);
        f.clock->advance(899);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.clock->advance(1);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                     QStringList{QStringLiteral("fallback s1")});
        FINISH(f);
    }

    // Another episode chosen during the debounce wins: the pending recovery does nothing.
    void aUserOpenDuringTheDebounceWins()
    {
        Fixture f;
        f.start();
        f.player->reportError(QStringLiteral("loading failed"));
        f.clock->advance(500);
        fireAndForget(f.screen->play(1));
        settle();
        f.clock->advance(1000);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        QTRY_COMPARE(f.screen->loadedIndex(), 1);
        QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")), QStringList());
        QVERIFY(f.screen->failure().isEmpty());
        FINISH(f);
    }

    // Two routes: the second route, one fresh resolve, its second route, then the final text after three
    // attempts, with the progress saved and the player stopped. "重试播放" starts again with fresh counters.
    void threeAttemptsThenTheFinalText()
    {
        Fixture f;
        f.start();
        const QString flushes = QString::number(f.link.flushes);
        QStringList statuses;
        const QMetaObject::Connection watch = connect(f.screen, &PlayerScreen::changed, [&f, &statuses] {
            if (f.screen->loading() && (statuses.isEmpty() || statuses.last() != f.screen->status()))
                statuses << f.screen->status();
        });
        // Each step runs to its end (through the store's writes) before the next failure.
        const auto fail = [&f] {
            f.player->reportPosition(4000);
            f.player->reportError(QStringLiteral("loading failed"));
            f.clock->advance(900);
            return QTest::qWaitFor([&f] { return !f.screen->loading(); }, 20000);
        };
        QVERIFY(fail());
        QVERIFY(fail());
        QVERIFY(fail());
        QCOMPARE(statuses, QStringList({QStringLiteral("正在切换备用线路"), QStringLiteral("正在重新获取播放地址"),
                                        QStringLiteral("正在切换备用线路")}));
        disconnect(watch);
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(resolve|fallback)"))),
                 QStringList({QStringLiteral("resolve 1 q0"), QStringLiteral("fallback s1"),
                              QStringLiteral("resolve 1 q0"), QStringLiteral("fallback s3")}));
        QCOMPARE(f.screen->recovery().attempts(), 3);
        f.player->calls.clear();
        QVERIFY(fail());
        QTRY_VERIFY(!f.screen->failure().isEmpty());
        QCOMPARE(f.screen->failure(),
                 QStringLiteral("自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。"));
        QVERIFY(!f.screen->localFailure());
        QVERIFY(!f.screen->loading());
        QCOMPARE(f.player->calls, QStringList{QStringLiteral("stop")});
        QVERIFY(!f.screen->plan());
        QCOMPARE(f.repository.released.value(QStringLiteral("s4")), 1);
        QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")).size(), 2);
        QTRY_COMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().position, 4.0);
        QCOMPARE(QString::number(f.link.flushes), flushes);

        f.screen->retryPlayback();
        QTRY_COMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                     QStringLiteral("open https://media.test/1/s5.m3u8 start=4.000 play"));
        QCOMPARE(f.screen->recovery().attempts(), 0);
        QVERIFY(fail());
        QTRY_COMPARE(f.repository.calls.last(), QStringLiteral("release s5"));
        QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")).size(), 3);
        FINISH(f);
    }

    // The page goes while the final stop still saves: the failed plan goes back once, by the disposal, and the
    // stop step that resumes afterwards finds nothing left to give back.
    void disposalDuringTheFinalStopReleasesThePlanOnce()
    {
        Fixture f;
        f.start();
        const auto fail = [&f](qint64 position) {
            f.player->reportPosition(position);
            f.player->reportError(QStringLiteral("loading failed"));
            f.clock->advance(900);
        };
        for (qint64 position : {4000, 5000, 6000}) {
            fail(position);
            QVERIFY(QTest::qWaitFor([&f] { return !f.screen->loading(); }, 20000));
        }
        QCOMPARE(f.screen->recovery().attempts(), 3);
        const QString failed = f.screen->plan()->session;
        Completion<void> hold;
        f.preferences->hold = hold;
        const int writes = f.preferences->writes;
        fail(7000);
        QTRY_VERIFY(f.preferences->writes > writes);
        f.screen->dispose();
        hold.resolve();
        QTRY_VERIFY(f.screen.isNull());
        settle();
        QCOMPARE(f.repository.released.value(failed), 1);
        QCOMPARE(f.repository.unreleased(), QString());
    }

    // A local plan is not recovered: it goes straight to its final text, by whether online play is allowed.
    void aLocalPlanStopsAtOnce_data()
    {
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<QString>("failure");
        QTest::newRow("download") << true << "本地视频读取失败，请重试或重新下载；也可以手动改为在线播放。";
        QTest::newRow("media library item") << false << "本地成品读取失败，请重试或重新生成。";
    }

    void aLocalPlanStopsAtOnce()
    {
        QFETCH(bool, allowOnline);
        QFETCH(QString, failure);
        Fixture f;
        f.repository.local = [](const Episode &episode) {
            return std::optional(PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number)));
        };
        PlayerScreen::Parameters parameters;
        parameters.local = true;
        parameters.allowOnline = allowOnline;
        f.start(parameters);
        f.player->reportError(QStringLiteral("file unreadable"));
        f.clock->advance(900);
        settle();
        QCOMPARE(f.screen->failure(), failure);
        QVERIFY(f.screen->localFailure());
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(resolve|fallback|local)"))),
                 QStringList{QStringLiteral("localPlayback 1")});
        FINISH(f);
    }

    // The stall check: recovered once the position has stood still for 20 s of ticks while playing.
    void aStallOfTwentySecondsRecovers()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(6000);
        // The first tick sees the position; twenty seconds later it is a stall.
        f.clock->advance(1000 + 19000);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.clock->advance(1000);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        // The close step first waits for the progress saves the ticks queued.
        QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                     QStringList{QStringLiteral("fallback s1")});
        QTRY_COMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                     QStringLiteral("open https://media.test/1/s2.m3u8 start=6.000 play"));
        FINISH(f);
    }

    // A pause and play, or hiding and showing the window, restarts the count.
    void anInterruptionRestartsTheStallCount_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("pause") << false;
        QTest::newRow("hidden") << true;
    }

    void anInterruptionRestartsTheStallCount()
    {
        QFETCH(bool, hide);
        Fixture f;
        f.start();
        f.player->reportPosition(6000);
        f.clock->advance(15000);
        if (hide) {
            f.screen->setLifecycle(PlayerLifecycle::Hidden);
            f.screen->setLifecycle(PlayerLifecycle::Resumed);
        } else {
            f.screen->togglePlayback();
        }
        f.screen->togglePlayback();
        QVERIFY(f.player->playing());
        f.clock->advance(20000);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.clock->advance(1000);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        // The close step first waits for the progress saves the ticks queued.
        QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                     QStringList{QStringLiteral("fallback s1")});
        FINISH(f);
    }

    // With 5 s buffered ahead, preparing starts at 2 s at the least, in the last 45 s, or from half way.
    void theNextEpisodeIsPreparedInTheLaterPart_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("from");
        QTest::newRow("40 s episode") << qint64(40000) << qint64(2000);
        QTest::newRow("60 s episode") << qint64(60000) << qint64(15000);
        QTest::newRow("10 min episode") << qint64(600000) << qint64(300000);
    }

    void theNextEpisodeIsPreparedInTheLaterPart()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, from);
        Fixture f;
        f.start();
        PlaybackPreloader *const preloader = f.screen->preloader();
        f.player->reportDuration(duration);
        f.player->reportBufferedPosition(from - 1 + 5000);
        f.player->reportPosition(from - 1);
        QVERIFY(!preloader->waiting());
        f.player->reportBufferedPosition(from + 4999);
        f.player->reportPosition(from);
        QVERIFY(!preloader->waiting());
        f.player->reportBufferedPosition(from + 5000);
        QVERIFY(preloader->waiting());
        QCOMPARE(preloader->status(), QStringLiteral("正在准备下一集"));
        f.clock->advance(600);
        settle();
        QCOMPARE(f.repository.calls.filter(QStringLiteral("preload")), QStringList{QStringLiteral("preload 2 q0")});
        FINISH(f);
    }

    // Near the end with a prepared plan, the automatic advance opens it without a resolve.
    void theAdvanceTakesThePreparedPlan()
    {
        Fixture f;
        f.repository.preloadBytes = 2049;
        f.start();
        QSignalSpy changes(f.screen, &PlayerScreen::changed);
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        settle();
        QCOMPARE(f.screen->preloader()->status(), QStringLiteral("下一集已准备 · 预取 3 KB"));
        QVERIFY(!changes.isEmpty());
        f.repository.calls.clear();
        f.player->reportPosition(59000);
        f.player->reportCompleted(true);
        QTRY_COMPARE(f.screen->loadedIndex(), 1);
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(resolve|preload)"))), QStringList());
        QVERIFY(f.repository.calls.contains(QStringLiteral("cancelPlayback")));
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/2/s2.m3u8 play"));
        FINISH(f);
    }

    // A pause stops a request under way and keeps a held plan; hiding the window drops the plan.
    void pausingAndHidingThePreparation()
    {
        Fixture f;
        f.start();
        f.repository.holdPreloads = true;
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        QVERIFY(f.screen->preloader()->loading());
        f.screen->togglePlayback();
        QCOMPARE(f.repository.calls.last(), QStringLiteral("cancelPreload"));
        QVERIFY(!f.screen->preloader()->loading());
        f.repository.heldPreloads.takeFirst().resolve(f.repository.preparedPlan(sampleDetail().episodes.at(1)));
        settle();

        f.repository.holdPreloads = false;
        f.screen->togglePlayback();
        f.player->reportPosition(51000);
        f.clock->advance(600);
        settle();
        const std::optional<PlaybackPlan> held = f.screen->preloader()->plan();
        QVERIFY(held.has_value());
        f.screen->togglePlayback();
        QVERIFY(f.screen->preloader()->plan().has_value());
        f.screen->setLifecycle(PlayerLifecycle::Hidden);
        settle();
        QVERIFY(!f.screen->preloader()->plan());
        QCOMPARE(f.repository.released.value(held->session), 1);
        FINISH(f);
    }

    // A quality change clears the prepared plan, and the next preparation asks for the new quality.
    void aQualityChangeClearsThePreparation()
    {
        Fixture f;
        f.start();
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        settle();
        const QString held = f.screen->preloader()->plan()->session;
        PlaybackPreferences preferences = f.screen->preferences();
        preferences.quality = 480;
        test::wait(f.screen->setPreferences(preferences));
        settle();
        QCOMPARE(f.repository.released.value(held), 1);
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        settle();
        QCOMPARE(f.repository.calls.filter(QStringLiteral("preload")),
                 QStringList({QStringLiteral("preload 2 q0"), QStringLiteral("preload 2 q480")}));
        FINISH(f);
    }

    // A local screen neither prepares nor takes a prepared plan.
    void aLocalScreenNeverPrepares()
    {
        Fixture f;
        f.repository.local = [](const Episode &episode) {
            return std::optional(PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number)));
        };
        PlayerScreen::Parameters parameters;
        parameters.local = true;
        f.start(parameters);
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        settle();
        f.player->reportPosition(59000);
        f.player->reportCompleted(true);
        QTRY_COMPARE(f.screen->loadedIndex(), 1);
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(preload|resolve|local)"))),
                 QStringList({QStringLiteral("localPlayback 1"), QStringLiteral("localPlayback 2")}));
        FINISH(f);
    }

    void aTenthOfASecondIsSaved_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("entries");
        QTest::newRow("0.05 s") << qint64(50) << 0;
        QTest::newRow("0.1 s") << qint64(100) << 1;
    }

    void aTenthOfASecondIsSaved()
    {
        QFETCH(qint64, position);
        QFETCH(int, entries);
        Fixture f;
        f.start();
        f.player->reportDuration(60000);
        f.player->reportPosition(position);
        test::wait(f.screen->saveProgress());
        QCOMPARE(f.history().size(), entries);
        if (entries > 0) {
            QCOMPARE(f.history().first().position, 0.1);
            QCOMPARE(f.history().first().duration, 60.0);
            QCOMPARE(f.history().first().episode, qint64(1));
        }
        FINISH(f);
    }

    // The same progress is written once; a flush still reaches the LAN link. The 5 s timer saves too.
    void anUnchangedKeyWritesOnce()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        f.player->reportDuration(60000);
        f.player->reportPosition(7000);
        test::wait(f.screen->saveProgress());
        const int writes = f.preferences->writes;
        test::wait(f.screen->saveProgress(true));
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(f.link.flushes, 1);

        f.player->reportPosition(12000);
        f.clock->advance(5000);
        QTRY_COMPARE(f.history().first().position, 12.0);
        QVERIFY(f.preferences->writes > writes);
        QCOMPARE(f.link.flushes, 1);
        FINISH(f);
    }

    void aMediaItemWritesOnlyTheMediaHistory()
    {
        Fixture f;
        const LinkScope link(&f.link);
        PlayerScreen::Parameters parameters;
        parameters.mediaItemId = QStringLiteral("media-1");
        f.start(parameters);
        f.player->reportDuration(60000);
        f.player->reportPosition(20000);
        test::wait(f.screen->saveProgress(true));
        const std::optional<WatchEntry> saved = f.store.mediaWatched(QStringLiteral("media-1"));
        QVERIFY(saved.has_value());
        QCOMPARE(saved->position, 20.0);
        QVERIFY(f.history().isEmpty());
        QCOMPARE(f.link.flushes, 0);
        FINISH(f);
    }

    // A lock between building the entry and writing it drops the write.
    void aSwitchBeforeTheWriteDropsIt()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(20000);
        QCoro::Task<> save = f.screen->saveProgress();
        f.store.lock();
        QVERIFY(f.store.locked());
        test::wait(std::move(save));
        QVERIFY(f.history().isEmpty());
        FINISH(f);
    }

    void aSaveFailureShowsTheBanner()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(20000);
        f.preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(f.screen->saveProgress());
        QCOMPARE(f.screen->saveFailure(), QStringLiteral("观看进度尚未保存，请检查存储空间后重试。"));
        // The same key is written again while the banner shows, and a success clears it.
        test::wait(f.screen->saveProgress());
        QCOMPARE(f.screen->saveFailure(), QString());
        QCOMPARE(f.history().size(), 1);
        FINISH(f);
    }

    void completion_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<int>("initialIndex");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("true end advances") << qint64(58500) << false << 0 << "next";
        QTest::newRow("early end recovers") << qint64(50000) << false << 0 << "recovery";
        QTest::newRow("menu open pauses") << qint64(58500) << true << 0 << "pause";
        QTest::newRow("last episode pauses") << qint64(59900) << false << 2 << "pause";
    }

    void completion()
    {
        QFETCH(qint64, position);
        QFETCH(bool, panel);
        QFETCH(int, initialIndex);
        QFETCH(QString, outcome);
        Fixture f;
        PlayerScreen::Parameters parameters;
        parameters.index = initialIndex;
        f.make(parameters);
        QSignalSpy recoveries(f.screen, &PlayerScreen::recoveryRequested);
        f.screen->start();
        settle();
        f.screen->setPanelOpen(panel);
        f.player->reportDuration(60000);
        f.player->reportPosition(position);
        f.player->calls.clear();
        f.player->reportCompleted(true);
        settle();
        if (outcome == QStringLiteral("next")) {
            // The close step saves first, through the store's writer.
            QTRY_COMPARE(f.player->callsOf(QStringLiteral("open")).size(), 1);
            QCOMPARE(f.screen->index(), 1);
            QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                     QStringList{QStringLiteral("open https://media.test/2/s2.m3u8 play")});
            QVERIFY(f.screen->playWhenReady());
            QCOMPARE(f.history().first().position, position / 1000.0);
        } else if (outcome == QStringLiteral("recovery")) {
            QCOMPARE(recoveries.size(), 1);
            QVERIFY(f.player->calls.isEmpty());
        } else {
            QCOMPARE(f.player->calls.first(), QStringLiteral("pause"));
            QVERIFY(!f.screen->playWhenReady());
            QTRY_COMPARE(f.history().size(), 1);
        }
        FINISH(f);
    }

    void playOnACompletedEpisodeRestartsIt()
    {
        Fixture f;
        f.start();
        f.player->reportDuration(60000);
        f.player->reportPosition(60000);
        f.screen->setPanelOpen(true);
        f.player->reportCompleted(true);
        settle();
        f.screen->setPanelOpen(false);
        QVERIFY(!f.player->playing());
        f.player->calls.clear();
        f.screen->togglePlayback();
        // The close step first saves through the store's writer.
        QTRY_COMPARE(f.player->callsOf(QStringLiteral("open")),
                     QStringList{QStringLiteral("open https://media.test/1/s2.m3u8 play")});
        QCOMPARE(f.screen->index(), 0);
        FINISH(f);
    }

    void relativeSeeksClamp_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("seek");
        QTest::newRow("before the start") << qint64(4000) << -10 << "seek 0.000";
        QTest::newRow("past the end") << qint64(57000) << 10 << "seek 60.000";
        QTest::newRow("inside") << qint64(20000) << 10 << "seek 30.000";
    }

    void relativeSeeksClamp()
    {
        QFETCH(qint64, position);
        QFETCH(int, step);
        QFETCH(QString, seek);
        Fixture f;
        f.start();
        f.player->reportDuration(60000);
        f.player->reportPosition(position);
        f.screen->seek(step);
        settle();
        QCOMPARE(f.player->callsOf(QStringLiteral("seek")), QStringList{seek});
        FINISH(f);
    }

    // Only the newest seek ends the danmaku's wait: an earlier one that lands after it leaves the danmaku waiting.
    void anEarlierSeekLandingLateLeavesTheDanmakuWaiting()
    {
        Fixture f;
        f.start();
        DanmakuController *danmaku = f.screen->danmaku();
        f.player->reportDuration(60000);
        f.player->reportPosition(3000);
        settle();
        f.repository.danmakuCalls.clear();
        f.player->holdSeeks = true;
        fireAndForget(f.screen->seekTo(45));
        fireAndForget(f.screen->seekTo(20));
        settle();
        QCOMPARE(f.player->heldSeeks.size(), 2);
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        QVERIFY(danmaku->seeking());
        QVERIFY(f.repository.danmakuCalls.isEmpty());
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        QVERIFY(!danmaku->seeking());
        QCOMPARE(danmaku->positionMs(), 20000);
        FINISH(f);
    }

    void aFailedSeekIsNoticed()
    {
        Fixture f;
        f.start();
        f.player->failSeeks = true;
        test::wait(f.screen->seekTo(10));
        QCOMPARE(f.toaster.shown, QStringList{QStringLiteral("跳转失败，请重试")});
        FINISH(f);
    }

    // The preferences go to the store with automatic advance and preparation on; a new quality reopens.
    void preferencesAreStoredAndApplied()
    {
        Fixture f;
        f.start();
        f.player->reportPosition(15000);
        PlaybackPreferences chosen;
        chosen.speed = 1.5;
        chosen.quality = 480;
        chosen.autoAdvance = false;
        chosen.preload = false;
        chosen.danmaku = false;
        test::wait(f.screen->setPreferences(chosen));
        settle();
        const PlaybackPreferences stored = f.store.playbackPreferences();
        QCOMPARE(stored.speed, 1.5);
        QCOMPARE(stored.quality, 480);
        QVERIFY(stored.autoAdvance);
        QVERIFY(stored.preload);
        QVERIFY(!stored.danmaku);
        QCOMPARE(f.screen->preferences(), stored);
        QVERIFY(f.player->calls.contains(QStringLiteral("rate 1.5")));
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/1/s2.m3u8 start=15.000 play"));
        QCOMPARE(f.repository.calls.last(), QStringLiteral("resolve 1 q480"));
        FINISH(f);
    }

    // "改为在线播放" resolves the episode online; another episode returns to local files.
    void theOnlineOverrideHoldsForItsEpisode()
    {
        Fixture f;
        f.repository.local = [](const Episode &) { return std::optional<PlaybackPlan>(); };
        PlayerScreen::Parameters parameters;
        parameters.local = true;
        f.start(parameters);
        QVERIFY(f.screen->localFailure());
        test::wait(f.screen->switchOnline());
        settle();
        QVERIFY(f.screen->failure().isEmpty());
        QVERIFY(f.repository.calls.contains(QStringLiteral("resolveOnline 1 q0")));
        test::wait(f.screen->play(1));
        settle();
        QCOMPARE(f.repository.calls.last(), QStringLiteral("localPlayback 2"));
        FINISH(f);
    }

    void theDanmakuControllerFollowsThePlayer()
    {
        Fixture f;
        f.start();
        DanmakuController *danmaku = f.screen->danmaku();
        QVERIFY(danmaku->supported());
        f.player->reportDuration(60000);
        f.player->reportPosition(3000);
        QVERIFY(danmaku->visible());
        QVERIFY(danmaku->moving());
        QCOMPARE(danmaku->positionMs(), 3000);
        QCOMPARE(f.repository.danmakuCalls, QStringList{QStringLiteral("s1 0 60000")});
        settle();
        QCOMPARE(danmaku->status(), QStringLiteral("这段暂无弹幕"));
        f.screen->togglePlayback();
        QVERIFY(!danmaku->moving());

        // A seek takes its target, which lies in a window not held yet.
        f.repository.danmakuCalls.clear();
        f.player->holdSeeks = true;
        fireAndForget(f.screen->seekTo(45));
        settle();
        QVERIFY(danmaku->seeking());
        QVERIFY(!danmaku->visible());
        f.player->reportPosition(50000);
        QCOMPARE(danmaku->positionMs(), 3000);
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        QVERIFY(!danmaku->seeking());
        QCOMPARE(f.repository.danmakuCalls, QStringList{QStringLiteral("s1 30000 60000")});

        // Switching danmaku off clears what was loaded.
        PlaybackPreferences chosen = f.screen->preferences();
        chosen.danmaku = false;
        test::wait(f.screen->setPreferences(chosen));
        QVERIFY(!danmaku->enabled());
        QVERIFY(danmaku->pageStarts().isEmpty());
        QCOMPARE(danmaku->status(), QStringLiteral("弹幕已关闭"));

        // A new episode binds its own plan; access taken away unbinds it.
        test::wait(f.screen->play(1));
        settle();
        QCOMPARE(danmaku->plan()->session, f.screen->plan()->session);
        f.store.lock();
        settle();
        QVERIFY(!danmaku->plan().has_value());
        FINISH(f);
    }

    // The confirmation waits for the first playing position inside start - 0.5 .. start + 20 s and sends the first
    // one at least 0.15 s past it; a start beyond the episode fails as soon as the duration is known.
    void theHandoffConfirmsInsideItsWindow_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<QStringList>("results");
        QTest::newRow("at its start") << 30.0 << qint64(60000) << QList<qint64>{30020, 30160, 30170, 30400}
                                      << QStringList{"", "", "playing 30.170", "playing 30.170"};
        QTest::newRow("before the window waits") << 30.0 << qint64(60000) << QList<qint64>{25000, 25500, 29600, 29800}
                                                 << QStringList{"", "", "", "playing 29.800"};
        QTest::newRow("beyond the window never") << 30.0 << qint64(60000) << QList<qint64>{51000, 52000, 58000}
                                                 << QStringList{"", "", ""};
        QTest::newRow("duration not known yet") << 30.0 << qint64(0) << QList<qint64>{30000, 30150}
                                                << QStringList{"", "playing 30.150"};
        QTest::newRow("within 2 s past the end") << 61.9 << qint64(60000) << QList<qint64>{61900, 62100}
                                                 << QStringList{"", "playing 62.100"};
        QTest::newRow("past the end") << 62.5 << qint64(60000) << QList<qint64>{62500, 62700}
                                      << QStringList{"failed 续播位置超过接收端分集时长",
                                                     "failed 续播位置超过接收端分集时长"};
    }

    void theHandoffConfirmsInsideItsWindow()
    {
        QFETCH(double, start);
        QFETCH(qint64, duration);
        QFETCH(QList<qint64>, positions);
        QFETCH(QStringList, results);
        Fixture f;
        const auto incoming = startHandoff(f, start, duration);
        if (duration > 0 && start > double(duration) / 1000 + 2)
            QCOMPARE(resultOf(*incoming), results.first());
        for (qsizetype i = 0; i < positions.size(); ++i) {
            f.player->reportPosition(positions.at(i));
            QCOMPARE(resultOf(*incoming), results.at(i));
        }
        // The result is final: a later seek reaches nobody.
        if (!results.last().isEmpty()) {
            test::wait(f.screen->seekTo(5));
            QCOMPARE(resultOf(*incoming), results.last());
        }
        FINISH(f);
    }

    // Positions count only while the picture runs: playing, not buffering, with a picture.
    void theConfirmationWaitsForARunningPicture()
    {
        Fixture f;
        const PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.at(1));
        LanIncomingPlayback incoming(sampleDetail(), 1, plan, f.store.profileEpoch(), 30);
        PlayerScreen::Parameters parameters;
        parameters.index = 1;
        parameters.startPosition = 30;
        parameters.incoming = &incoming;
        f.start(parameters);
        f.player->reportPosition(30020);
        f.player->reportPosition(30300);
        QCOMPARE(resultOf(incoming), QString());
        f.player->reportBuffering(true);
        f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        f.player->reportPosition(30400);
        QCOMPARE(resultOf(incoming), QString());
        // Remembered once the buffering ends, at 30.4 s, not at the earlier positions.
        f.player->reportBuffering(false);
        f.player->reportPosition(30500);
        QCOMPARE(resultOf(incoming), QString());
        f.player->reportPlaying(false);
        f.player->reportPosition(30700);
        QCOMPARE(resultOf(incoming), QString());
        f.player->reportPlaying(true);
        QCOMPARE(resultOf(incoming), QStringLiteral("playing 30.700"));
        FINISH(f);
    }

    // What the receiver's user does before the confirmation detaches the hand-off and tells the sender why, once;
    // the LAN stop no longer reaches the player afterwards.
    void receiverActionsFailTheHandoffOnce_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        QTest::newRow("seek") << "seek" << "failed 接收端已调整播放位置";
        QTest::newRow("play or pause") << "toggle" << "failed 接收端已操作播放";
        QTest::newRow("another episode") << "episode" << "failed 接收端已更换播放内容";
        QTest::newRow("retry") << "retry" << "failed 接收端已更换播放内容";
        QTest::newRow("profile switch") << "switch" << "failed 接收端用户已变更";
        QTest::newRow("lock") << "lock" << "failed 接收端用户已变更";
        QTest::newRow("closing the player") << "close" << "failed 接收端已退出播放";
    }

    void receiverActionsFailTheHandoffOnce()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        Fixture f;
        const auto incoming = startHandoff(f, 30, 60000);
        f.player->reportPosition(30020);
        if (action == u"seek")
            test::wait(f.screen->seekTo(40));
        else if (action == u"toggle")
            f.screen->togglePlayback();
        else if (action == u"episode")
            test::wait(f.screen->play(2));
        else if (action == u"retry")
            test::wait(f.screen->retry());
        else if (action == u"switch")
            test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        else if (action == u"lock")
            f.store.lock();
        else if (action == u"close")
            QVERIFY(f.finish());
        settle();
        QCOMPARE(resultOf(*incoming), result);
        if (action == u"close")
            return;

        // Later actions and positions inside the window change nothing.
        test::wait(f.screen->seekTo(31));
        f.player->reportPosition(31000);
        f.player->reportPosition(31500);
        QCOMPARE(resultOf(*incoming), result);
        if (!f.screen->playWhenReady())
            f.screen->togglePlayback();
        f.player->calls.clear();
        test::wait(incoming->stop()());
        QVERIFY(f.player->callsOf(QStringLiteral("pause")).isEmpty());
        FINISH(f);
    }

    // A hand-off plan the player cannot open gives the sender the failure the panel shows.
    void aFailedOpenFailsTheHandoffWithItsText()
    {
        Fixture f;
        PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.at(1));
        plan.url.clear();
        LanIncomingPlayback incoming(sampleDetail(), 1, plan, f.store.profileEpoch(), 30);
        PlayerScreen::Parameters parameters;
        parameters.index = 1;
        parameters.incoming = &incoming;
        f.start(parameters);
        QCOMPARE(f.screen->failure(), QStringLiteral("站源未返回播放地址，请重试"));
        QCOMPARE(resultOf(incoming), QStringLiteral("failed 站源未返回播放地址，请重试"));
        FINISH(f);
    }

    // The host in the link names the episode that plays; each open takes a fresh token, and the link's detach of
    // an older token leaves the newer host alone. The host's stop pauses and saves.
    void theHostFollowsTheEpisode()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        QVERIFY(f.link.host);
        const QString first = f.link.host->token;
        test::wait(f.screen->play(2));
        settle();
        QCOMPARE(f.link.host->playing, QStringLiteral("逆袭千金归来 · 第 3 集"));
        QVERIFY(f.link.host->token != first);
        f.link.detachPlayback(first);
        QVERIFY(f.link.host);

        f.player->reportPosition(12000);
        const int flushes = f.link.flushes;
        test::wait(f.link.host->stop());
        QVERIFY(!f.screen->playWhenReady());
        QCOMPARE(f.player->calls.last(), QStringLiteral("pause"));
        QCOMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().position, 12.0);
        QVERIFY(f.link.flushes > flushes);
        FINISH(f);
        QVERIFY(!f.link.host);
    }

    // A LAN stop waiting in the chain behind an open does nothing once a newer open has started.
    void aStopQueuedBehindAnOpenForAnotherEpisodeDoesNothing()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        f.player->holdOpens = true;
        fireAndForget(f.screen->play(1));
        settle();
        QCOMPARE(f.player->heldOpens.size(), 1);
        const std::function<QCoro::Task<>()> stop = f.link.host->stop;
        bool stopped = false;
        auto stopping = [](std::function<QCoro::Task<>()> stop, bool *stopped) -> QCoro::Task<> {
            co_await stop();
            *stopped = true;
        }(stop, &stopped);
        fireAndForget(f.screen->play(2));
        f.player->holdOpens = false;
        f.player->heldOpens.takeFirst().resolve();
        test::wait(std::move(stopping));
        settle();
        QVERIFY(stopped);
        QVERIFY(f.player->callsOf(QStringLiteral("pause")).isEmpty());
        QVERIFY(f.screen->playWhenReady());
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/3/s3.m3u8 play"));
        FINISH(f);
    }

    // The push is offered with a LAN link, and never for a media library file; it runs only on a shown episode
    // with no panel open.
    void thePushIsOfferedWhereItApplies_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("runs");
        QTest::newRow("online episode") << "online" << true << 1;
        QTest::newRow("downloaded episode") << "local" << true << 1;
        QTest::newRow("media library file") << "media" << false << 0;
        QTest::newRow("no LAN link") << "no link" << false << 0;
        QTest::newRow("panel open") << "panel" << true << 0;
        QTest::newRow("still loading") << "loading" << true << 0;
        QTest::newRow("failure shown") << "failure" << true << 0;
    }

    void thePushIsOfferedWhereItApplies()
    {
        QFETCH(QString, situation);
        QFETCH(bool, available);
        QFETCH(int, runs);
        Fixture f;
        FakePush push;
        std::optional<LinkScope> link;
        if (situation != u"no link")
            link.emplace(&f.link);
        PlayerScreen::Parameters parameters;
        parameters.local = situation == u"local";
        f.repository.local = [&f](const Episode &episode) {
            PlaybackPlan plan = f.repository.makePlan(episode);
            plan.local = true;
            return std::optional<PlaybackPlan>(plan);
        };
        if (situation == u"media")
            parameters.mediaItemId = QStringLiteral("item-1");
        f.repository.holdPlans = situation == u"loading";
        if (situation == u"failure")
            f.repository.planFailure = std::make_exception_ptr(AppFailure(QStringLiteral("站源维护中，请稍后重试")));
        f.start(parameters);
        if (situation == u"panel")
            f.screen->setPanelOpen(true);
        QCOMPARE(f.screen->pushAvailable(), available);
        test::wait(f.screen->pushEpisode());
        QCOMPARE(push.runs, runs);
        if (situation == u"loading")
            f.repository.answerNext();
        FINISH(f);
    }

    // The tool shows the link's push and its device as they change.
    void thePushStateFollowsTheLink()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        QVERIFY(!f.screen->pushing());
        QCOMPARE(f.screen->pushDeviceName(), QString());
        QSignalSpy changed(f.screen.data(), &PlayerScreen::changed);
        f.link.show(true, QStringLiteral("客厅电视"));
        QVERIFY(!changed.isEmpty());
        QVERIFY(f.screen->pushing());
        QCOMPARE(f.screen->pushDeviceName(), QStringLiteral("客厅电视"));
        FINISH(f);
    }

    // The receiver plays: the push describes the shown episode where it is, the panel is marked open meanwhile,
    // and the start pauses the local player and saves its progress for the link.
    void aStartedPushPausesAndSaves()
    {
        Fixture f;
        const LinkScope link(&f.link);
        FakePush push;
        push.hold = true;
        f.start();
        test::wait(f.screen->play(1));
        settle();
        f.player->reportPosition(12500);
        const int flushes = f.link.flushes;
        fireAndForget(f.screen->pushEpisode());
        settle();
        QCOMPARE(push.runs, 1);
        QCOMPARE(push.seenController, &f.link);
        QVERIFY(push.currentAtStart);
        QCOMPARE(push.intent.drama.id, QStringLiteral("hongguo:7001"));
        QCOMPARE(push.intent.episodeId, QStringLiteral("e2"));
        QCOMPARE(push.intent.episode, 2);
        QCOMPARE(push.intent.position, 12.5);
        QVERIFY(push.intent.playing);
        QVERIFY(f.screen->panelOpen());
        // A second push waits for the first.
        test::wait(f.screen->pushEpisode());
        QCOMPARE(push.runs, 1);

        push.released.resolve();
        QTRY_COMPARE(push.started, QStringLiteral("started"));
        QTRY_VERIFY(!f.screen->panelOpen());
        QVERIFY(!f.screen->playWhenReady());
        QCOMPARE(f.player->calls.last(), QStringLiteral("pause"));
        QCOMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().episode, 2);
        QVERIFY(f.link.flushes > flushes);
        FINISH(f);
    }

    // Another episode chosen while the push waits: its start fails, the local player keeps playing.
    void anEpisodeChangeWhileThePushWaitsFailsItsStart()
    {
        Fixture f;
        const LinkScope link(&f.link);
        FakePush push;
        push.hold = true;
        f.start();
        fireAndForget(f.screen->pushEpisode());
        settle();
        test::wait(f.screen->play(2));
        settle();
        push.released.resolve();
        QTRY_COMPARE(push.started, QStringLiteral("本机播放内容已变更"));
        QTRY_VERIFY(!f.screen->panelOpen());
        QVERIFY(f.player->callsOf(QStringLiteral("pause")).isEmpty());
        QVERIFY(f.screen->playWhenReady());
        QVERIFY(f.player->playing());
        QVERIFY(!f.screen->panelOpen());
        FINISH(f);
    }

    // Another user while the push waits: its start fails before it stops or saves anything.
    void anotherUserWhileThePushWaitsFailsItsStart()
    {
        Fixture f;
        const LinkScope link(&f.link);
        FakePush push;
        push.hold = true;
        f.start();
        f.player->reportPosition(12500);
        fireAndForget(f.screen->pushEpisode());
        settle();
        test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        settle();
        push.released.resolve();
        QTRY_COMPARE(push.started, QStringLiteral("本机播放内容已变更"));
        QTRY_VERIFY(!f.screen->panelOpen());
        QVERIFY(f.history().isEmpty());
        FINISH(f);
    }

    // A push flow that fails shows its message.
    void aFailedPushIsNoticed()
    {
        Fixture f;
        const LinkScope link(&f.link);
        FakePush push;
        push.failure = std::make_exception_ptr(StateError(QStringLiteral("连接已断开，请重新连接")));
        f.start();
        test::wait(f.screen->pushEpisode());
        QCOMPARE(f.toaster.shown, QStringList{QStringLiteral("连接已断开，请重新连接")});
        QVERIFY(!f.screen->panelOpen());
        QVERIFY(f.screen->playWhenReady());
        FINISH(f);
    }
};

QTEST_GUILESS_MAIN(TestPlayerScreen)
#include "tst_player_screen.moc"
