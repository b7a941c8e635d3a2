/*
 * Drives one PlayerScreen per test through a Fixture, whose player is a fake in all but one of the
 * tests that use a screen. A test makes or starts the screen, reports positions, errors, logs or
 * completion through that player, moves the fixture's clock by hand and calls settle() so that
 * queued steps can run. It then reads the outcome from the screen's state, the call logs of player
 * and repository, and the store's history. Saves pass through the store's writer, so what follows
 * from them is awaited with QTRY. A slot ending in _data supplies the rows for the slot it is
 * named after.
 */
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "support/player_screen_fixture.h"

#include <QRegularExpression>

// The player screen itself: its notifications and names, keys, the window's lifecycle, the next episode, seeks,
// preferences and danmaku, and what it makes of what its session, recovery driver and LAN bridge report (the
// texts it shows, the disposal, the recovery's and the LAN link's steps).
class TestPlayerScreen : public QObject
{
    Q_OBJECT

    using LinkScope = test::LanLinkScope;

private Q_SLOTS:
    // Each change notifies its own group, and `changed` follows every group.
    void eachChangeNotifiesItsGroup_data()
    {
        // The change column picks a branch in the test body; groups lists the signals that must
        // fire for it, no more and no fewer.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("another episode") << "episode" << QStringList{"stateChanged", "episodeChanged"};
        QTest::newRow("a panel") << "panel" << QStringList{"panelOpenChanged"};
        // Written to the store, which the favourite mark follows.
        QTest::newRow("the preferences") << "preferences"
                                         << QStringList{"stateChanged", "preferencesChanged", "favoriteChanged"};
        QTest::newRow("a failed save") << "save" << QStringList{"progressChanged"};
        QTest::newRow("the picture's shape") << "picture" << QStringList{"stateChanged"};
        QTest::newRow("the link's push") << "push" << QStringList{"lanChanged"};
        QTest::newRow("the favourite") << "favorite" << QStringList{"favoriteChanged"};
    }

    // Puts a spy on each group signal, makes one change, and compares the set of signals heard
    // with the set expected. An extra signal fails a row just as a missing one does: partsChanged
    // is watched although no row expects it.
    void eachChangeNotifiesItsGroup()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, groups);
        Fixture f;
        // Declared after the fixture, so it is destroyed before the f.link it points to.
        const LinkScope link(&f.link);
        f.start();
        const QStringList all{"stateChanged", "episodeChanged", "progressChanged", "preferencesChanged",
                              "panelOpenChanged", "favoriteChanged", "lanChanged", "partsChanged"};
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // The string constructor of QSignalSpy wants what SIGNAL() would produce, which is the
        // signature with the character 2 in front: "stateChanged" becomes "2stateChanged()". The
        // spies are made after f.start(), so the signals of starting up are not counted.
        for (const QString &group : all)
            spies.push_back(std::make_unique<QSignalSpy>(f.screen, qPrintable(u'2' + group + QStringLiteral("()"))));
        QSignalSpy changed(f.screen.data(), &PlayerScreen::changed);
        if (change == u"episode") {
            test::wait(f.screen->play(1));
        } else if (change == u"panel") {
            f.screen->setPanelOpen(true);
        } else if (change == u"preferences") {
            PlaybackPreferences preferences = f.screen->preferences();
            preferences.speed = 1.5;
            test::wait(f.screen->setPreferences(preferences));
        } else if (change == u"save") {
            f.player->reportPosition(20000);
            // The failing write does not throw out of the wait below; what the row expects of it
            // is a notification of the progress group.
            f.preferences->faults = {MemoryPreferences::Fault::Fail};
            test::wait(f.screen->saveProgress());
        } else if (change == u"picture") {
            // 1280 by 720 gives about 1.78, away from the 0.5625 the screen starts with, so the
            // shape really changes.
            f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        } else if (change == u"push") {
            f.link.show(true, QStringLiteral("客厅电视"));
        } else if (change == u"favorite") {
            test::wait(f.screen->toggleFavorite());
        }
        QStringList heard;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (!spies.at(i)->isEmpty())
                heard << all.at(i);
        }
        // Both lists are sorted so that the comparison ignores the order in which the groups
        // fired.
        heard.sort();
        groups.sort();
        QCOMPARE(heard, groups);
        // Asks only that changed fired at least once, not how often or at which point among the
        // groups.
        QVERIFY(!changed.isEmpty());
        FINISH(f);
    }

    // The screen names the episode it plays, to the controls and to the LAN link, whose host leaves with it.
    void theScreenNamesWhatPlays()
    {
        Fixture f;
        const LinkScope link(&f.link);
        f.start();
        QVERIFY(!f.screen->loading());
        QCOMPARE(f.screen->loadedIndex(), 0);
        QCOMPARE(f.screen->title(), QStringLiteral("逆袭千金归来 · 第 1 集"));
        QVERIFY(f.link.host.has_value());
        QCOMPARE(f.link.host->playing, QStringLiteral("逆袭千金归来 · 第 1 集"));
        FINISH(f);
        // The link belongs to the fixture and outlives the screen, so it can still be read after
        // the screen has been finished.
        QVERIFY(!f.link.host.has_value());
    }

    // The page goes while the player opens: the player is disposed only once the open step has ended, and the
    // screen deletes itself after that.
    void disposalWaitsForTheChainToDrain()
    {
        Fixture f;
        f.make();
        FakePlayer *player = f.player;
        // With holdOpens set, an open stays unfinished in heldOpens until the test resolves it. It
        // has to be set before start(), which makes the first open.
        player->holdOpens = true;
        f.screen->start();
        settle();
        QCOMPARE(player->heldOpens.size(), 1);
        f.screen->dispose();
        settle();
        QVERIFY(!f.screen.isNull());
        QVERIFY(!player->disposed());
        // Ending the held open is what lets the disposal go on. The raw player pointer must not be
        // used after the next line, because the player goes with the screen.
        player->heldOpens.takeFirst().resolve();
        QTRY_VERIFY(f.screen.isNull());
        // Deleted with the screen; what it logged before is gone too, so the session count tells the rest.
        QCOMPARE(f.repository.unreleased(), QString());
        QVERIFY(f.repository.calls.contains(QStringLiteral("release s1")));
    }

    // Shut-down while an episode plays: every screen is disposed and gone, and its last save is in the history
    // before the call returns.
    void closingAllLandsTheLastSave()
    {
        // The history is checked to be empty first, so the single row found later can only come
        // from closing. Reports are in milliseconds and history in seconds: 42000 is stored as
        // 42.0.
        Fixture f;
        f.start();
        f.player->reportDuration(60000);
        f.player->reportPosition(42000);
        QVERIFY(f.history().isEmpty());
        QVERIFY(PlayerScreen::closeAll(20000));
        QVERIFY(f.screen.isNull());
        test::wait(f.store.waitForQueuedWork());
        QCOMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().position, 42.0);
        // With no screen left the call succeeds even when given 0.
        QVERIFY(PlayerScreen::closeAll(0));
    }

    // The picture's shape is its displayed size turned by the rotation, for the layout and the danmaku.
    void thePictureShapeFollowsTheRotation_data()
    {
        // The params are the video properties as the player reports them: w and h, dw and dh, and
        // rotate in degrees. Where both pairs are present dw and dh win, so the second row expects
        // 1280 / 720 and not the 1.0 of its w and h. A turn by 90 or 270 swaps width and height,
        // while 180 leaves them as they are.
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<double>("ratio");
        QTest::newRow("coded size") << QVariantMap{{"w", 1280}, {"h", 720}} << 1280.0 / 720;
        QTest::newRow("display size first") << QVariantMap{{"w", 720}, {"h", 720}, {"dw", 1280}, {"dh", 720}}
                                            << 1280.0 / 720;
        QTest::newRow("turned by 90") << QVariantMap{{"w", 1280}, {"h", 720}, {"rotate", 90}} << 720.0 / 1280;
        QTest::newRow("turned by 270") << QVariantMap{{"dw", 1920}, {"dh", 1080}, {"rotate", 270}} << 1080.0 / 1920;
        QTest::newRow("upside down") << QVariantMap{{"w", 1280}, {"h", 720}, {"rotate", 180}} << 1280.0 / 720;
        // A width of 0 describes no picture, so the ratio must not become 0 / 720; the expected
        // 0.5625 is the value the screen had before the report.
        QTest::newRow("no picture keeps the last") << QVariantMap{{"w", 0}, {"h", 720}} << 0.5625;
    }

    void thePictureShapeFollowsTheRotation()
    {
        QFETCH(QVariantMap, params);
        QFETCH(double, ratio);
        Fixture f;
        f.start();
        // Pins the starting value that the row without a picture relies on.
        QCOMPARE(f.screen->aspectRatio(), 0.5625);
        f.player->reportVideoParams(params);
        QCOMPARE(f.screen->aspectRatio(), ratio);
        FINISH(f);
    }

    // libmpv with a video output that never gets its render context (a page made minimised and closed before it
    // was drawn): the open waits for the output, yet the disposal ends, lets the core go and gives the plan back.
    void disposalEndsWhenTheOutputNeverRenders()
    {
        MediaEngine::initialize();
        Fixture f;
        MpvPlayerOptions options;
        options.videoOutput = true;
        // The screen takes ownership of the player, so a raw pointer is kept to read its
        // properties while it lives. The screen is built here directly because f.make() would give
        // it the fake player.
        auto owned = std::make_unique<MpvPlayer>(options);
        MpvPlayer *player = owned.get();
        // The spy is attached before the player is handed over. It keeps its count after the
        // player is destroyed, so it can be read once the screen is gone.
        QSignalSpy released(player, &MpvPlayer::released);
        PlayerScreen::Parameters parameters;
        parameters.detail = sampleDetail();
        parameters.repository = &f.repository;
        parameters.store = &f.store;
        f.screen = new PlayerScreen(std::move(parameters), std::move(owned));
        f.screen->start();
        // The open set its options and waits for the output.
        QTRY_COMPARE(player->mpvProperty(QStringLiteral("network-timeout")).toDouble(), 20.0);
        // Still loading shows that the open has not ended, so the disposal below meets a step that
        // is waiting for something that will not come.
        QVERIFY(f.screen->loading());
        f.screen->dispose();
        QTRY_VERIFY(f.screen.isNull());
        QCOMPARE(released.size(), 1);
        QCOMPARE(f.repository.unreleased(), QString());
    }

    // The fault column names a branch in the test body, and failure is the text the user sees. An
    // AppFailure shows its own message; the FormatError of the second row is replaced by a general
    // text, so its raw message stays hidden. The localFailure flag is set for a local screen, and
    // also for an online one when the failure carries the code local_media.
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

    // Prepares the repository so that no playable plan comes back, starts the screen, and checks
    // the text, the flag and that loading has ended. The player must not have been asked to open
    // anything in any row.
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
        // No local file is found for any episode; this is what the "no local file" row fails on.
        f.repository.local = [](const Episode &) { return std::optional<PlaybackPlan>(); };
        PlayerScreen::Parameters parameters;
        parameters.local = local;
        f.make(parameters);
        // This fault is not an exception but a plan that arrives incomplete. The plan request is
        // held, and then answered by hand with a plan whose url was cleared.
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

    // The surface's keys act through the screen: episode steps answer their hint, a panel takes control away,
    // and F asks the page for full screen even then.
    void keysActThroughTheScreen()
    {
        // Keys go straight to the interactions object, without a window. The return value tells
        // whether the key was taken, which is not the same as whether it changed anything: at the
        // first episode the previous key is taken and only sets the hint.
        Fixture f;
        f.start();
        QTRY_VERIFY(!f.screen->loading());
        PlayerInteractions *interactions = f.screen->interactions();
        QVERIFY(interactions->key(Qt::Key_MediaPrevious, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("已经是第一集"));
        QSignalSpy rotations(f.screen, &PlayerScreen::rotateRequested);
        f.screen->setPanelOpen(true);
        // With a panel open the space key is refused and playback goes on, whereas F below is
        // still taken and emits rotateRequested.
        QVERIFY(!interactions->key(Qt::Key_Space, {}, false, true));
        QVERIFY(f.player->playing());
        QVERIFY(interactions->key(Qt::Key_F, {}, false, true));
        QCOMPARE(rotations.count(), 1);
        f.screen->setPanelOpen(false);
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("第 2 集"));
        // The index and the end of loading are awaited before the next press, so that each press
        // steps on from an episode that has settled: 0 to 1, then 1 to 2, which is the last.
        QTRY_COMPARE(f.screen->index(), 1);
        QTRY_VERIFY(!f.screen->loading());
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QTRY_COMPARE(f.screen->index(), 2);
        QTRY_VERIFY(!f.screen->loading());
        QVERIFY(interactions->key(Qt::Key_MediaNext, {}, false, true));
        QCOMPARE(interactions->hintText(), QStringLiteral("已经是最后一集"));
        FINISH(f);
    }

    // The rows fix the order of precedence. Closing gives Detached even for a visible window of an
    // active application, a suspended application gives Paused even in full screen, and a
    // minimised or hidden window gives Hidden. An application that is merely inactive still gives
    // Resumed, so playback survives the loss of focus.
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

    // playerLifecycle works from its three arguments alone, so neither a window nor a screen is
    // needed here. Enum values travel through the rows as ints and are cast back.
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
        // Starting hidden must pass "paused" to the player but leave playWhenReady true, since the
        // user has not asked for a pause.
        Fixture f;
        f.start({}, PlayerLifecycle::Hidden);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/1/s1.m3u8 paused")});
        QVERIFY(f.screen->playWhenReady());

        // A window that is visible but not focused counts as resumed, so the player can be started
        // here.
        f.screen->setLifecycle(playerLifecycle(QWindow::Windowed, Qt::ApplicationInactive, false));
        f.player->play();
        f.player->reportPosition(8000);
        // Cleared so that the next two checks see only what the lifecycle changes make the player
        // do.
        f.player->calls.clear();
        f.screen->setLifecycle(playerLifecycle(QWindow::Windowed, Qt::ApplicationActive, false));
        QVERIFY(f.player->calls.isEmpty());

        f.screen->setLifecycle(playerLifecycle(QWindow::Minimized, Qt::ApplicationInactive, false));
        QCOMPARE(f.player->calls, QStringList{QStringLiteral("pause")});
        QVERIFY(!f.screen->playWhenReady());
        // The save runs through the store's writer and may land after setLifecycle returns, hence
        // the retrying check. The 8000 ms reported above become 8.0 s.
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
        // Counted after the switch has settled, so any write made by the switch itself is not held
        // against the calls below.
        const int writes = f.preferences->writes;
        f.player->reportPosition(9000);
        // The refusals differ in form. A save and an open end quietly and are noticed only by the
        // unchanged counters, while setPreferences throws a StateError that its caller has to
        // handle.
        test::wait(f.screen->saveProgress(true));
        fireAndForget(f.screen->play(2));
        settle();
        QCOMPARE(f.preferences->writes, writes);
        // The one open is that of f.start(); play(2) added none.
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).size(), 1);
        try {
            test::wait(f.screen->setPreferences(PlaybackPreferences()));
            QFAIL("the preferences were written");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("当前用户已变更"));
        }
        FINISH(f);
    }

    // With 5 s buffered ahead, preparing starts at 2 s at the least, in the last 45 s, or from half way.
    void theNextEpisodeIsPreparedInTheLaterPart_data()
    {
        // The rows agree with max(2 s, min(duration - 45 s, duration / 2)). For 60 s that is
        // min(15, 30) = 15 s, for 600 s it is min(555, 300) = 300 s, and for 40 s it is min(-5,
        // 20) = -5, which is raised to 2 s.
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("from");
        QTest::newRow("40 s episode") << qint64(40000) << qint64(2000);
        QTest::newRow("60 s episode") << qint64(60000) << qint64(15000);
        QTest::newRow("10 min episode") << qint64(600000) << qint64(300000);
    }

    // Checks the two conditions separately, each missed by a single millisecond, and then both
    // together.
    void theNextEpisodeIsPreparedInTheLaterPart()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, from);
        Fixture f;
        f.start();
        PlaybackPreloader *const preloader = f.screen->preloader();
        f.player->reportDuration(duration);
        // Position one millisecond too early, with the full 5000 ms buffered ahead. The buffer is
        // reported first so that it is in place when the position arrives.
        f.player->reportBufferedPosition(from - 1 + 5000);
        f.player->reportPosition(from - 1);
        QVERIFY(!preloader->waiting());
        // Now the position is right but only 4999 ms lie ahead of it.
        f.player->reportBufferedPosition(from + 4999);
        f.player->reportPosition(from);
        QVERIFY(!preloader->waiting());
        // The buffer report alone has to start the wait; the position is not reported again.
        f.player->reportBufferedPosition(from + 5000);
        QVERIFY(preloader->waiting());
        QCOMPARE(preloader->status(), QStringLiteral("正在准备下一集"));
        // Waiting is not yet a request. The preload goes out only after a delay, which 600 ms on
        // the fixture's clock covers, and it asks for episode number 2 at quality 0, the one in
        // the preferences.
        f.clock->advance(600);
        settle();
        QCOMPARE(f.repository.calls.filter(QStringLiteral("preload")), QStringList{QStringLiteral("preload 2 q0")});
        FINISH(f);
    }

    // Near the end with a prepared plan, the automatic advance opens it without a resolve.
    void theAdvanceTakesThePreparedPlan()
    {
        Fixture f;
        // The size is shown in KB rounded up: 2049 bytes are just over 2 KB of 1024 bytes and
        // appear as 3 KB.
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
        // Cleared after the preparation, so the filter below would show any new resolve or preload
        // that the advance made.
        f.repository.calls.clear();
        // One second before the end of 60 s, close enough for the completion to count as a true
        // end and lead to the next episode.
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
        // Held requests stay open in heldPreloads, which gives the pause a request to interrupt.
        f.repository.holdPreloads = true;
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        f.player->reportPosition(50000);
        f.clock->advance(600);
        QVERIFY(f.screen->preloader()->loading());
        f.screen->togglePlayback();
        QCOMPARE(f.repository.calls.last(), QStringLiteral("cancelPreload"));
        QVERIFY(!f.screen->preloader()->loading());
        // The cancelled request still gets its answer, late and with a plan. The test lets it
        // arrive before it starts a second preparation.
        f.repository.heldPreloads.takeFirst().resolve(f.repository.preparedPlan(sampleDetail().episodes.at(1)));
        settle();

        f.repository.holdPreloads = false;
        f.screen->togglePlayback();
        f.player->reportPosition(51000);
        f.clock->advance(600);
        settle();
        // A copy, because the session is needed below to look up its release after the preloader
        // has dropped its own plan.
        const std::optional<PlaybackPlan> held = f.screen->preloader()->plan();
        QVERIFY(held.has_value());
        f.screen->togglePlayback();
        QVERIFY(f.screen->preloader()->plan().has_value());
        // A pause alone kept the plan; hiding the window gives it up, and its session has to be
        // released exactly once.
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
        // Taken before the change, while the plan exists; afterwards only the session name tells
        // which plan has to have been released.
        const QString held = f.screen->preloader()->plan()->session;
        PlaybackPreferences preferences = f.screen->preferences();
        preferences.quality = 480;
        test::wait(f.screen->setPreferences(preferences));
        settle();
        QCOMPARE(f.repository.released.value(held), 1);
        // The new quality reopens the episode, so duration, buffer and position are reported
        // afresh before a new preparation can be due.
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
        // The same reports as in the tests above would start a preparation on an online screen.
        // Here the only requests may be the two local lookups, one for each episode played.
        f.start(f.localFiles());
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

    void completion_data()
    {
        // The episode lasts 60000 ms in every row. An end at 58500, 1.5 s short, counts as
        // finished, while one at 50000, 10 s short, is taken for a broken stream. The cut column
        // adds a log line about missing data, and that outweighs the position: even at 60000 the
        // outcome is a recovery, on the last episode too.
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<int>("initialIndex");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("cut");
        QTest::newRow("true end advances") << qint64(58500) << false << 0 << "next" << false;
        QTest::newRow("early end recovers") << qint64(50000) << false << 0 << "recovery" << false;
        QTest::newRow("menu open pauses") << qint64(58500) << true << 0 << "pause" << false;
        QTest::newRow("last episode pauses") << qint64(59900) << false << 2 << "pause" << false;
        // Some of the file's data was cut off on the way: its end is no finished episode, whatever the position.
        QTest::newRow("an end on cut data recovers") << qint64(60000) << false << 0 << "recovery" << true;
        QTest::newRow("an end on cut data, last episode") << qint64(60000) << false << 2 << "recovery" << true;
    }

    // Feeds one end of file to the screen and checks which of three ways it goes: opening the next
    // episode, asking for a recovery, or pausing.
    void completion()
    {
        QFETCH(qint64, position);
        QFETCH(bool, panel);
        QFETCH(int, initialIndex);
        QFETCH(QString, outcome);
        QFETCH(bool, cut);
        Fixture f;
        PlayerScreen::Parameters parameters;
        parameters.index = initialIndex;
        f.make(parameters);
        // Connected between make() and start(), so that no request is missed.
        QSignalSpy recoveries(f.screen, &PlayerScreen::recoveryRequested);
        f.screen->start();
        settle();
        f.screen->setPanelOpen(panel);
        f.player->reportDuration(60000);
        f.player->reportBufferedPosition(60000);
        // The screen learns of cut data from the player's log. This one says that the stream ended
        // at byte 81920 of 163840.
        if (cut) {
            f.player->reportLog(QStringLiteral("ffmpeg"), QStringLiteral("v"),
                                QStringLiteral("http: Stream ends prematurely at 81920, should be 163840"));
        }
        f.player->reportPosition(position);
        // Cleared just before the end is reported, so everything found in the list is a reaction
        // to it.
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
            // The cut itself asked already, at once; the end asks for the same pending recovery.
            QCOMPARE(recoveries.size(), cut ? 2 : 1);
            // A pending recovery must leave the player alone: no pause, no open and no change of
            // episode yet.
            QVERIFY(f.screen->recoveryPending());
            QVERIFY(f.player->calls.isEmpty());
            QCOMPARE(f.screen->index(), initialIndex);
            // What is saved meanwhile stays short of the end.
            test::wait(f.screen->saveProgress());
            QTRY_COMPARE(f.history().size(), 1);
            QVERIFY(!f.history().first().finished());
        } else {
            // The pause has to be the first thing the player is told, and the wish to play ends
            // with it.
            QCOMPARE(f.player->calls.first(), QStringLiteral("pause"));
            QVERIFY(!f.screen->playWhenReady());
            QTRY_COMPARE(f.history().size(), 1);
        }
        FINISH(f);
    }

    // The panel is open when the episode ends, so the screen pauses instead of moving on. Playing
    // again then opens the same episode with a new session, s2 in place of s1, and without a start
    // position, so it begins from the top.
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

    // Positions are in milliseconds, steps in seconds. From 4 s a step of -10 would give -6 and is
    // held at 0; from 57 s a step of 10 would give 67 and is held at the duration, 60.
    void relativeSeeksClamp_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("seek");
        QTest::newRow("before the start") << qint64(4000) << -10 << "seek 0.000";
        QTest::newRow("past the end") << qint64(57000) << 10 << "seek 60.000";
        QTest::newRow("inside") << qint64(20000) << 10 << "seek 30.000";
    }

    // The duration is reported before the seek because it is the upper bound the target is held
    // to.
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
        // Both seeks stay open in the order they were made, so takeFirst() ends the one to 45 s
        // while the newer one to 20 s is still under way.
        f.player->holdSeeks = true;
        fireAndForget(f.screen->seekTo(45));
        fireAndForget(f.screen->seekTo(20));
        settle();
        QCOMPARE(f.player->heldSeeks.size(), 2);
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        // The wait must outlast the first landing, and no comments may be loaded for the 45 s that
        // are no longer wanted.
        QVERIFY(danmaku->seeking());
        QVERIFY(f.repository.danmakuCalls.isEmpty());
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        QVERIFY(!danmaku->seeking());
        QCOMPARE(danmaku->positionMs(), 20000);
        FINISH(f);
    }

    // The wait on seekTo returns normally although the player refuses the seek; the failure
    // reaches the user as a toast and not the caller as an exception.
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
        // Reported so that the reopening has a place to go back to: 15000 ms returns as
        // start=15.000 in the open below.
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
        // Automatic advance and preparation were switched off in the request, yet both are stored
        // as on; the other choices are kept as given. The screen must report the stored values,
        // not the requested ones.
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
        // With no local file the start fails as a local failure, and switchOnline() is what clears
        // it.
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

    // Follows the danmaku controller through a whole session in one test: playing, pausing, a
    // seek, switching off, another episode and a lock. Each part builds on the state left by the
    // one before, so the order matters.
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
        // Holding the seek keeps the controller in its waiting state long enough to look at it.
        f.player->holdSeeks = true;
        fireAndForget(f.screen->seekTo(45));
        settle();
        QVERIFY(danmaku->seeking());
        QVERIFY(!danmaku->visible());
        // While a seek is under way, positions from the player are ignored: the controller stays
        // at 3000, where it was, in spite of the reported 50000.
        f.player->reportPosition(50000);
        QCOMPARE(danmaku->positionMs(), 3000);
        f.player->heldSeeks.takeFirst().resolve();
        settle();
        QVERIFY(!danmaku->seeking());
        // The target of 45 s asks for comments from 30000 on, although the player last reported
        // 50000. At 3 s the request had started at 0.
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
        // Locking the store is how access is taken away here.
        f.store.lock();
        settle();
        QVERIFY(!danmaku->plan().has_value());
        FINISH(f);
    }

    // The player's trouble asks the recovery driver for a recovery, not for a failure: an open the player refuses
    // and an error do; a blank error does not.
    void thePlayersTroubleAsksForRecovery_data()
    {
        // The blank row sends nothing but spaces and a tab, which carries no message and must not
        // disturb playback.
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<bool>("asks");
        QTest::newRow("an open the player refuses") << "refused" << true;
        QTest::newRow("an error") << "error" << true;
        QTest::newRow("a blank error") << "blank" << false;
    }

    // A request for recovery shows as a recoveryRequested signal and a pending flag, while the
    // failure text stays empty: the user sees no failure yet.
    void thePlayersTroubleAsksForRecovery()
    {
        QFETCH(QString, trouble);
        QFETCH(bool, asks);
        Fixture f;
        f.make();
        // Set before start(), because the refused open is the first one.
        f.player->failOpens = trouble == u"refused";
        QSignalSpy recoveries(f.screen, &PlayerScreen::recoveryRequested);
        f.screen->start();
        settle();
        if (trouble == u"error")
            f.player->reportError(QStringLiteral("loading failed"));
        else if (trouble == u"blank")
            f.player->reportError(QStringLiteral(" \t "));
        QCOMPARE(recoveries.size(), asks ? 1 : 0);
        QCOMPARE(f.screen->recoveryPending(), asks);
        QVERIFY(f.screen->failure().isEmpty());
        if (!asks) {
            // Well past the 900 ms that bring on a recovery step in other tests, to show that none
            // is merely delayed.
            f.clock->advance(2000);
            settle();
            QVERIFY(!f.screen->recoveryPending());
            QCOMPARE(f.repository.calls.filter(QStringLiteral("fallback")), QStringList());
        }
        FINISH(f);
    }

    // Each recovery step loads with its text (another route, a fresh resolve) and the route in the title line;
    // the final text comes after three attempts online, at once for a local file, by whether online play is
    // allowed. "重试播放" then starts again where playback failed, with fresh counters.
    void theRecoveryShowsItsStepsAndFinalText_data()
    {
        // Online there are three steps: another route, a fresh resolve, another route. Route 2 is
        // what the screen reports after a switch, and 0 after a fresh resolve. The first plan has
        // session s1 and each step takes a new one, s2 to s4, so the retry opens s5. A local
        // screen has no steps, and its first failure is final.
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QList<int>>("routes");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("retried");
        const QString alternative = QStringLiteral("正在切换备用线路");
        QTest::newRow("online") << false << true
                                << QStringList{alternative, QStringLiteral("正在重新获取播放地址"), alternative}
                                << QList<int>{2, 0, 2}
                                << "自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。"
                                << "open https://media.test/1/s5.m3u8 start=4.000 play";
        QTest::newRow("download") << true << true << QStringList() << QList<int>()
                                  << "本地视频读取失败，请重试或重新下载；也可以手动改为在线播放。"
                                  << "open /media/1.mp4 start=4.000 play";
        QTest::newRow("media library item") << true << false << QStringList() << QList<int>()
                                            << "本地成品读取失败，请重试或重新生成。"
                                            << "open /media/1.mp4 start=4.000 play";
    }

    // Fails playback again and again, noting the loading text and the route of each step, until
    // the final text stands. Then it retries.
    void theRecoveryShowsItsStepsAndFinalText()
    {
        QFETCH(bool, local);
        QFETCH(bool, allowOnline);
        QFETCH(QStringList, statuses);
        QFETCH(QList<int>, routes);
        QFETCH(QString, failure);
        QFETCH(QString, retried);
        Fixture f;
        PlayerScreen::Parameters parameters = local ? f.localFiles() : PlayerScreen::Parameters();
        parameters.allowOnline = allowOnline;
        f.start(parameters);
        QStringList seen;
        // Notes the status only while loading, and once for a run of equal texts, so several
        // notifications within one step leave a single entry.
        const QMetaObject::Connection watch = connect(f.screen, &PlayerScreen::changed, [&f, &seen] {
            if (f.screen->loading() && (seen.isEmpty() || seen.last() != f.screen->status()))
                seen << f.screen->status();
        });
        // Each step runs to its end (through the store's writes) before the next failure.
        QList<int> seenRoutes;
        // Runs one round more than there are steps, and that last error brings the final text.
        // Online that makes four errors for three steps; for a local file the loop runs once.
        for (qsizetype attempt = 0; attempt <= statuses.size(); ++attempt) {
            f.player->reportPosition(4000);
            f.player->reportError(QStringLiteral("loading failed"));
            // Lets the delay between an error and its recovery step pass.
            f.clock->advance(900);
            QTRY_VERIFY(!f.screen->loading());
            // The last round ends in failure and plays no route, so none is noted for it.
            if (attempt < statuses.size())
                seenRoutes << f.screen->routeNumber();
        }
        QTRY_COMPARE(f.screen->failure(), failure);
        // Ends the recording, so the loading of the retry is not added to the steps.
        disconnect(watch);
        QCOMPARE(seen, statuses);
        QCOMPARE(seenRoutes, routes);
        QCOMPARE(f.screen->localFailure(), local);
        QVERIFY(!f.screen->loading());

        f.screen->retryPlayback();
        // The retry goes back to the 4000 ms reported before the failure, which shows as
        // start=4.000.
        QTRY_COMPARE(f.player->callsOf(QStringLiteral("open")).last(), retried);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        FINISH(f);
    }

    // A pause and play, or hiding and showing the window, restarts the stall count.
    void anInterruptionRestartsTheStallCount_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("pause") << false;
        QTest::newRow("hidden") << true;
    }

    // Lets the position stand still for 15 s, interrupts playback, and then measures how much
    // longer a stall has to last before the screen acts on it.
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
        // Playing again takes one toggle in both rows: after the pause it resumes, and after the
        // hiding it is needed too, since showing the window again does not restart playback.
        f.screen->togglePlayback();
        QVERIFY(f.player->playing());
        // By now the position has stood still for 15 + 20 = 35 s in all, but only 20 s count since
        // the interruption, and that is not yet enough. The next second makes the first attempt.
        f.clock->advance(20000);
        QCOMPARE(f.screen->recovery().attempts(), 0);
        f.clock->advance(1000);
        QCOMPARE(f.screen->recovery().attempts(), 1);
        // The close step first waits for the progress saves the ticks queued.
        QTRY_COMPARE(f.repository.calls.filter(QStringLiteral("fallback")),
                     QStringList{QStringLiteral("fallback s1")});
        FINISH(f);
    }

    // A hand-off the screen cannot play fails with the screen's text: one cancelled before the page or made for
    // another user is refused at start, and one whose plan has no url fails with the open's failure. Its plan
    // goes back and nothing opens.
    void aHandoffTheScreenCannotPlayFails_data()
    {
        // The failure column is what the receiver sees and result what the sender is told. For a
        // cancelled hand-off and one for another user the two texts differ; for a plan without a
        // url they are the same.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("result");
        QTest::newRow("cancelled before the page") << "cancelled" << "播放接收已取消"
                                                   << "failed 接收用户已变更，推送已取消";
        QTest::newRow("another user since") << "user" << "播放接收已取消" << "failed 接收用户已变更，推送已取消";
        QTest::newRow("a plan without a url") << "no url" << "站源未返回播放地址，请重试"
                                              << "failed 站源未返回播放地址，请重试";
    }

    void aHandoffTheScreenCannotPlayFails()
    {
        QFETCH(QString, situation);
        QFETCH(QString, failure);
        QFETCH(QString, result);
        Fixture f;
        // The plan is made by the test, as a sender's hand-off would bring it, and the screen has
        // to give its session back even though it never plays it.
        PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.at(1));
        if (situation == u"no url")
            plan.url.clear();
        // The hand-off carries the profile epoch it was made for; one more than the store's
        // current epoch stands for a change of user in between.
        LanIncomingPlayback incoming(sampleDetail(), 1, plan, f.store.profileEpoch() + (situation == u"user" ? 1 : 0),
                                     30);
        if (situation == u"cancelled")
            incoming.cancel();
        f.start(handoffParameters(&incoming));
        QCOMPARE(f.screen->failure(), failure);
        QCOMPARE(resultOf(incoming), result);
        QVERIFY(!f.screen->loading());
        QVERIFY(f.player->callsOf(QStringLiteral("open")).isEmpty());
        // Exactly one release: neither forgotten nor given back twice.
        QCOMPARE(f.repository.released.value(plan.session), 1);
        FINISH(f);
    }

    // What the receiver's user does before the confirmation detaches the hand-off and tells the sender why, once;
    // the LAN stop no longer reaches the player afterwards.
    void receiverActionsFailTheHandoffOnce_data()
    {
        // Each result begins with "failed", followed by the reason sent. Moving to another episode
        // and retrying count as the same reason, and so do a profile switch and a lock.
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

    // Acts as the receiver's user while the hand-off is still unconfirmed, then tries to change
    // the result a second time and to stop the player through the detached hand-off.
    void receiverActionsFailTheHandoffOnce()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        Fixture f;
        const auto incoming = startHandoff(f, 30, 60000);
        // Only 20 ms past the start at 30 s, which is too little progress to confirm the hand-off,
        // so the action below still comes before the confirmation.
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
        // This row has already finished the screen, so nothing is left to act on.
        if (action == u"close")
            return;

        // Later actions and positions inside the window change nothing.
        test::wait(f.screen->seekTo(31));
        // Steady progress like this could confirm a hand-off that is still attached; here the
        // first result has to stand.
        f.player->reportPosition(31000);
        f.player->reportPosition(31500);
        QCOMPARE(resultOf(*incoming), result);
        // Some actions leave the screen paused. It is asked to play again so that a pause from the
        // stop below would have something to act on.
        if (!f.screen->playWhenReady())
            f.screen->togglePlayback();
        f.player->calls.clear();
        // stop() hands out a callable and the second pair of parentheses runs it. It must complete
        // without pausing the player.
        test::wait(incoming->stop()());
        QVERIFY(f.player->callsOf(QStringLiteral("pause")).isEmpty());
        FINISH(f);
    }

    // The LAN link's stops, the host's, the hand-off's and a started push's, pause the player and save the
    // progress for the link; the screen confirms the hand-off as its player plays.
    void theLinksStopsPauseAndSave_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("the host's stop") << "host";
        QTest::newRow("the hand-off's stop") << "hand-off";
        QTest::newRow("a started push") << "push";
    }

    // Brings the screen to 32.5 s of the second episode by one of two ways, stops it through one
    // of the three stops, and expects the same result from each: paused, no wish to play, one
    // history row and a flush of the link.
    void theLinksStopsPauseAndSave()
    {
        QFETCH(QString, stop);
        Fixture f;
        const LinkScope link(&f.link);
        FakePush push;
        std::unique_ptr<LanIncomingPlayback> incoming;
        if (stop == u"hand-off") {
            incoming = startHandoff(f, 30, 60000);
            f.player->reportPosition(30020);
            QCOMPARE(resultOf(*incoming), QString());
        } else {
            f.start();
            // Moves to index 1 so that this path ends on the same episode as the hand-off; the
            // history calls it episode 2, since it counts from 1.
            test::wait(f.screen->play(1));
            settle();
        }
        f.player->reportPosition(32500);
        // At 30020 ms the result was still empty. The report of 32500 ms confirms the hand-off,
        // with the position in seconds.
        if (incoming)
            QCOMPARE(resultOf(*incoming), QStringLiteral("playing 32.500"));
        // Noted just before the stop, so flushes made during the setup do not count.
        const int flushes = f.link.flushes;
        if (stop == u"host") {
            test::wait(f.link.host->stop());
        } else if (stop == u"hand-off") {
            test::wait(incoming->stop()());
        } else {
            test::wait(f.screen->pushEpisode());
            QCOMPARE(push.started, QStringLiteral("started"));
            QVERIFY(!f.screen->panelOpen());
        }
        QVERIFY(!f.screen->playWhenReady());
        QCOMPARE(f.player->calls.last(), QStringLiteral("pause"));
        QTRY_COMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().episode, 2);
        QCOMPARE(f.history().first().position, 32.5);
        QVERIFY(f.link.flushes > flushes);
        FINISH(f);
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
        // A copy taken while the second episode is still opening, so this stop belongs to that
        // moment and not to the open that follows.
        const std::function<QCoro::Task<>()> stop = f.link.host->stop;
        bool stopped = false;
        // The lambda captures nothing and takes its values as parameters, because they are copied
        // into the coroutine's frame. The closure itself is a temporary that is gone after this
        // statement, so captures would dangle once the coroutine resumes. The task starts at once
        // and runs to its first suspension, which puts the stop in line before play(2) is called.
        auto stopping = [](std::function<QCoro::Task<>()> stop, bool *stopped) -> QCoro::Task<> {
            co_await stop();
            *stopped = true;
        }(stop, &stopped);
        fireAndForget(f.screen->play(2));
        // Cleared before the held open is released; otherwise the open for the third episode would
        // be held as well and the chain would not drain.
        f.player->holdOpens = false;
        f.player->heldOpens.takeFirst().resolve();
        test::wait(std::move(stopping));
        settle();
        // The stop has to finish even though it does nothing; whoever awaits it must not be left
        // hanging.
        QVERIFY(stopped);
        QVERIFY(f.player->callsOf(QStringLiteral("pause")).isEmpty());
        QVERIFY(f.screen->playWhenReady());
        // Session s3 follows s1 from the start and s2 from the overtaken open, and it plays
        // without having been paused.
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/3/s3.m3u8 play"));
        FINISH(f);
    }
};

// Runs on a QCoreApplication without a GUI, so no test here can rely on a real window: keys,
// visibility and lifecycle are passed in as plain values.
QTEST_GUILESS_MAIN(TestPlayerScreen)
#include "tst_player_screen.moc"
