#include "support/player_screen_fixture.h"

#include <QRegularExpression>

// The recovery driver behind the player screen: the debounce, the stall check and the steps it carries out.
class TestPlaybackRecoveryDriver : public QObject
{
    Q_OBJECT

    using LinkScope = test::LanLinkScope;

private Q_SLOTS:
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
};

QTEST_GUILESS_MAIN(TestPlaybackRecoveryDriver)
#include "tst_playback_recovery_driver.moc"
