#include "playback/playback_lan_bridge.h"
#include "support/playback_session_fixture.h"

#include <optional>

namespace {

using LinkScope = test::LanLinkScope;

// The LAN bridge on a real session, with the fixture's link installed. The fixture stands where the screen
// stands: each open renews the host, an opened file attaches it, every change of the player asks for the
// hand-off's confirmation, a flushing save reaches the link and the disposal disposes of the bridge. The host
// names the shown episode "第 <n> 集"; the push resumes where the player is. The other callbacks are logged in
// `steps`: "stop", "cancel", "panel open", "panel closed", "notice <text>".
struct BridgeFixture : SessionFixture {
    BridgeFixture()
    {
        built = [this] { build(); };
        opening = [this](bool) { bridge->renewHost(); };
        opened = [this] {
            bridge->attach();
            bridge->acknowledgeHandoff();
        };
        flushed = [this] { bridge->flush(); };
        disposing = [this] { bridge->dispose(); };
    }

    // A hand-off of the second episode from `start` seconds, adopted and opened; then the player's first reports.
    std::unique_ptr<LanIncomingPlayback> startHandoff(double start, qint64 durationMs = 0, bool picture = true)
    {
        auto incoming = makeHandoff(*this, start);
        this->start(handoffParameters(incoming.get()));
        reportHandoffStart(player, durationMs, picture);
        return incoming;
    }

    std::unique_ptr<PlaybackLanBridge> bridge;
    // The link is the application's unless a test takes it away.
    std::optional<LinkScope> linked{std::in_place, &link};

private:
    void build()
    {
        PlaybackLanBridge::Callbacks callbacks;
        callbacks.title = [this] {
            return QStringLiteral("第 %1 集").arg(parameters().detail.episodes.at(state.index).number);
        };
        callbacks.position = [this] { return double(player.position()) / 1000; };
        callbacks.stop = [this] {
            steps << QStringLiteral("stop");
            return nothingToAwait();
        };
        callbacks.setPanelOpen = [this](bool open) {
            steps << (open ? QStringLiteral("panel open") : QStringLiteral("panel closed"));
            state.panelOpen = open;
        };
        callbacks.cancelInteractions = [this] { steps << QStringLiteral("cancel"); };
        callbacks.notice = [this](const QString &text) { steps << QStringLiteral("notice ") + text; };
        bridge = std::make_unique<PlaybackLanBridge>(parameters(), state, user, *session, &player, activity,
                                                     std::move(callbacks));
        PlaybackLanBridge *const asked = bridge.get();
        QObject::connect(&player, &Player::positionChanged, asked, &PlaybackLanBridge::acknowledgeHandoff);
        QObject::connect(&player, &Player::durationChanged, asked, &PlaybackLanBridge::acknowledgeHandoff);
        QObject::connect(&player, &Player::playingChanged, asked, &PlaybackLanBridge::acknowledgeHandoff);
        QObject::connect(&player, &Player::bufferingChanged, asked, &PlaybackLanBridge::acknowledgeHandoff);
        QObject::connect(&player, &Player::videoParamsChanged, asked, &PlaybackLanBridge::acknowledgeHandoff);
        if (parameters().incoming)
            bridge->adoptHandoff();
    }
};

} // namespace

// The LAN bridge of a player screen: the host, the hand-off's confirmation and failure, the push.
class TestPlaybackLanBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The hand-off's plan opens without a resolve; it is confirmed once the picture runs at the asked position,
    // and the link's stop reaches the screen.
    void anAdoptedHandoffPlaysAndConfirms()
    {
        BridgeFixture f;
        const auto incoming = f.startHandoff(30, 60000);
        QVERIFY(incoming->adopted());
        QVERIFY(bool(incoming->stop()));
        QCOMPARE(f.repository.calls.join(u'|'), QStringLiteral("cancelPlayback"));
        QCOMPARE(f.player.callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/2/s1.m3u8 start=30.000 play")});
        QVERIFY(!incoming->hasResult());
        f.player.reportPosition(30020);
        QVERIFY(!incoming->hasResult());
        f.player.reportPosition(30200);
        QCOMPARE(resultOf(*incoming), QStringLiteral("playing 30.200"));
        test::wait(incoming->stop()());
        QCOMPARE(f.steps, QStringList{QStringLiteral("stop")});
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
        BridgeFixture f;
        const auto incoming = f.startHandoff(start, duration);
        if (duration > 0 && start > double(duration) / 1000 + 2)
            QCOMPARE(resultOf(*incoming), results.first());
        for (qsizetype i = 0; i < positions.size(); ++i) {
            f.player.reportPosition(positions.at(i));
            QCOMPARE(resultOf(*incoming), results.at(i));
        }
        // The result is final: a later action of the receiver's user reaches nobody.
        if (!results.last().isEmpty()) {
            f.bridge->detachHandoff(QStringLiteral("接收端已调整播放位置"));
            QCOMPARE(resultOf(*incoming), results.last());
        }
        FINISH(f);
    }

    // Positions count only while the picture runs: playing, not buffering, with a picture.
    void theConfirmationWaitsForARunningPicture()
    {
        BridgeFixture f;
        const auto incoming = f.startHandoff(30, 0, false);
        f.player.reportPosition(30020);
        f.player.reportPosition(30300);
        QCOMPARE(resultOf(*incoming), QString());
        f.player.reportBuffering(true);
        f.player.reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        f.player.reportPosition(30400);
        QCOMPARE(resultOf(*incoming), QString());
        // Remembered once the buffering ends, at 30.4 s, not at the earlier positions.
        f.player.reportBuffering(false);
        f.player.reportPosition(30500);
        QCOMPARE(resultOf(*incoming), QString());
        f.player.reportPlaying(false);
        f.player.reportPosition(30700);
        QCOMPARE(resultOf(*incoming), QString());
        f.player.reportPlaying(true);
        QCOMPARE(resultOf(*incoming), QStringLiteral("playing 30.700"));
        FINISH(f);
    }

    // The hand-off fails once: a later failure and later positions inside the window change nothing. Once the
    // receiver's user acted, or the screen went, the link's stop no longer reaches the screen; a failure the
    // screen reports leaves it attached.
    void aHandoffFailsOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("stops");
        QTest::newRow("the receiver's user acted") << "detach" << "failed 接收端已操作播放" << false;
        QTest::newRow("the screen's failure") << "fail" << "failed 站源未返回播放地址，请重试" << true;
        QTest::newRow("the screen went") << "dispose" << "failed 接收端已退出播放" << false;
    }

    void aHandoffFailsOnce()
    {
        QFETCH(QString, fault);
        QFETCH(QString, result);
        QFETCH(bool, stops);
        BridgeFixture f;
        const auto incoming = f.startHandoff(30, 60000);
        f.player.reportPosition(30020);
        if (fault == u"detach")
            f.bridge->detachHandoff(QStringLiteral("接收端已操作播放"));
        else if (fault == u"fail")
            f.bridge->failHandoff(QStringLiteral("站源未返回播放地址，请重试"));
        else
            f.dispose();
        QCOMPARE(resultOf(*incoming), result);
        test::wait(incoming->stop()());
        QCOMPARE(f.steps.contains(QStringLiteral("stop")), stops);

        f.bridge->detachHandoff(QStringLiteral("接收端已调整播放位置"));
        f.player.reportPosition(31000);
        f.player.reportPosition(31500);
        QCOMPARE(resultOf(*incoming), result);
        FINISH(f);
    }

    // The host in the link names the episode that plays; each open takes a fresh token, and the link's detach of
    // an older token leaves the newer host alone. The host's stop reaches the screen, the bridge's flush reaches
    // the link, and the disposal takes the host out of the link.
    void theHostFollowsTheEpisode()
    {
        BridgeFixture f;
        f.start();
        QVERIFY(f.link.host);
        QCOMPARE(f.link.host->playing, QStringLiteral("第 1 集"));
        const QString first = f.link.host->token;
        test::wait(f.open(2));
        settle();
        QCOMPARE(f.link.host->playing, QStringLiteral("第 3 集"));
        QVERIFY(f.link.host->token != first);
        f.link.detachPlayback(first);
        QVERIFY(f.link.host);

        test::wait(f.link.host->stop());
        QCOMPARE(f.steps, QStringList{QStringLiteral("stop")});
        const int flushes = f.link.flushes;
        f.bridge->flush();
        QCOMPARE(f.link.flushes, flushes + 1);
        FINISH(f);
        QVERIFY(!f.link.host);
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
        BridgeFixture f;
        FakePush push;
        if (situation == u"no link")
            f.linked.reset();
        PlaybackParameters parameters;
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
        // The screen marks a panel open.
        f.state.panelOpen = situation == u"panel";
        QCOMPARE(f.bridge->pushAvailable(), available);
        test::wait(f.bridge->pushEpisode());
        QCOMPARE(push.runs, runs);
        if (situation == u"loading")
            f.repository.answerNext();
        FINISH(f);
    }

    // The tool shows the link's push and its device as they change.
    void thePushStateFollowsTheLink()
    {
        BridgeFixture f;
        f.start();
        QVERIFY(!f.bridge->pushing());
        QCOMPARE(f.bridge->pushDeviceName(), QString());
        f.link.show(true, QStringLiteral("客厅电视"));
        QVERIFY(f.bridge->pushing());
        QCOMPARE(f.bridge->pushDeviceName(), QStringLiteral("客厅电视"));
        FINISH(f);
    }

    // The receiver plays: the push describes the shown episode where it is, the interactions are cancelled and
    // the panel is marked open meanwhile, and the start stops the local playback for the link.
    void aStartedPushStopsThePlayback()
    {
        BridgeFixture f;
        FakePush push;
        push.hold = true;
        f.start();
        test::wait(f.open(1));
        settle();
        f.player.reportPosition(12500);
        fireAndForget(f.bridge->pushEpisode());
        settle();
        QCOMPARE(push.runs, 1);
        QCOMPARE(push.seenController, &f.link);
        QVERIFY(push.currentAtStart);
        QCOMPARE(push.intent.drama.id, QStringLiteral("hongguo:7001"));
        QCOMPARE(push.intent.episodeId, QStringLiteral("e2"));
        QCOMPARE(push.intent.episode, 2);
        QCOMPARE(push.intent.position, 12.5);
        QVERIFY(push.intent.playing);
        QCOMPARE(f.steps, QStringList({QStringLiteral("cancel"), QStringLiteral("panel open")}));
        // A second push waits for the first.
        test::wait(f.bridge->pushEpisode());
        QCOMPARE(push.runs, 1);

        push.released.resolve();
        QTRY_COMPARE(push.started, QStringLiteral("started"));
        QTRY_VERIFY(!f.state.panelOpen);
        QCOMPARE(f.steps, QStringList({QStringLiteral("cancel"), QStringLiteral("panel open"), QStringLiteral("stop"),
                                       QStringLiteral("panel closed")}));
        FINISH(f);
    }

    // What plays changes while the push waits: its start fails before it stops or saves anything, and the local
    // player plays on.
    void thePushStartFailsOnceWhatPlaysChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another episode") << "episode";
        QTest::newRow("another user") << "user";
    }

    void thePushStartFailsOnceWhatPlaysChanged()
    {
        QFETCH(QString, change);
        BridgeFixture f;
        FakePush push;
        push.hold = true;
        f.start();
        f.player.reportPosition(12500);
        fireAndForget(f.bridge->pushEpisode());
        settle();
        if (change == u"episode")
            test::wait(f.open(2));
        else
            test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
        settle();
        const int writes = f.preferences->writes;
        push.released.resolve();
        QTRY_COMPARE(push.started, QStringLiteral("本机播放内容已变更"));
        QTRY_VERIFY(!f.state.panelOpen);
        QVERIFY(!f.steps.contains(QStringLiteral("stop")));
        QVERIFY(f.player.callsOf(QStringLiteral("pause")).isEmpty());
        QVERIFY(f.player.playing());
        QCOMPARE(f.preferences->writes, writes);
        FINISH(f);
    }

    // A push flow that fails shows its message.
    void aFailedPushIsNoticed()
    {
        BridgeFixture f;
        FakePush push;
        push.failure = std::make_exception_ptr(StateError(QStringLiteral("连接已断开，请重新连接")));
        f.start();
        test::wait(f.bridge->pushEpisode());
        QCOMPARE(f.steps, QStringList({QStringLiteral("cancel"), QStringLiteral("panel open"),
                                       QStringLiteral("notice 连接已断开，请重新连接"),
                                       QStringLiteral("panel closed")}));
        QVERIFY(!f.state.panelOpen);
        FINISH(f);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackLanBridge)
#include "tst_playback_lan_bridge.moc"
