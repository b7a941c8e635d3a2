#include "support/player_screen_fixture.h"

// The LAN bridge behind the player screen: the host, the hand-off's confirmation and failure, the push.
class TestPlaybackLanBridge : public QObject
{
    Q_OBJECT

    using LinkScope = test::LanLinkScope;

private Q_SLOTS:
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

QTEST_GUILESS_MAIN(TestPlaybackLanBridge)
#include "tst_playback_lan_bridge.moc"
