#include "playback/playback_recovery_driver.h"
#include "support/playback_session_fixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// The recovery driver on a real session. The fixture stands where the screen stands: it tells the driver of each
// open, taken plan and opened file, a reopen opens the shown episode again from where the step resumes (onto the
// session's next route for another route), and the final stop stops the failed plan through the session. The
// steps are logged in `steps`: "leave", "alternative from 7.250", "refresh from 4.000",
// "stopped <url> at 4.000".
struct DriverFixture : SessionFixture {
    DriverFixture()
    {
        built = [this] { build(); };
        opening = [this](bool userOpen) { driver->openStarted(userOpen); };
        taken = [this](const PlaybackPlan &plan) { driver->planTaken(plan.local); };
        opened = [this] { driver->resetHealth(); };
        disposing = [this] { driver->stop(); };
    }

    // The player fails at `position` ms; true once the step the driver took 900 ms later has opened again.
    bool failAt(qint64 position)
    {
        player.reportPosition(position);
        driver->queue();
        clock->advance(900);
        return QTest::qWaitFor([this] { return !state.loading; }, 20000);
    }

    [[nodiscard]] QStringList fallbacks() const { return repository.calls.filter(QStringLiteral("fallback")); }

    // The attempts counted once `ms` more have passed.
    int attemptsAfter(qint64 ms)
    {
        clock->advance(ms);
        return driver->recovery().attempts();
    }

    std::unique_ptr<PlaybackRecoveryDriver> driver;

private:
    void build()
    {
        PlaybackRecoveryDriver::Callbacks callbacks;
        callbacks.leave = [this] {
            steps << QStringLiteral("leave");
            state.opened = false;
        };
        callbacks.position = [this] { return double(player.position()) / 1000; };
        callbacks.reopen = [this](PlaybackRecoveryAction action, double position) {
            return reopen(action, position);
        };
        callbacks.stop = [this](PlaybackPlan plan, double position) { return stopFailed(std::move(plan), position); };
        driver = std::make_unique<PlaybackRecoveryDriver>(state, *session, &player, activity, std::move(callbacks));
        driver->start();
    }

    QCoro::Task<> reopen(PlaybackRecoveryAction action, double position)
    {
        const bool alternative = action == PlaybackRecoveryAction::Alternative;
        steps << (alternative ? QStringLiteral("alternative") : QStringLiteral("refresh"))
                     + QStringLiteral(" from ") + QString::number(position, 'f', 3);
        ScreenOpen opening;
        opening.position = position;
        opening.nextRoute = alternative;
        opening.userOpen = false;
        co_await open(state.index, std::move(opening));
    }

    QCoro::Task<> stopFailed(PlaybackPlan plan, double position)
    {
        const StaleStepGuard step = session->currentOpen();
        co_await session->stopFailed(step, plan);
        if (!step.holds())
            co_return;
        state.failure = QStringLiteral("stopped");
        steps << QStringLiteral("stopped %1 at %2").arg(plan.url, QString::number(position, 'f', 3));
    }
};

} // namespace

// The recovery driver of a player screen: the debounce, the stall check and the steps it carries out.
class TestPlaybackRecoveryDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A request counts while the player has the open's plan and no failure shows: it is announced and waits.
    void aRequestCountsWhileOpened_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("counts");
        QTest::newRow("opened") << true << QString() << true;
        QTest::newRow("not opened") << false << QString() << false;
        QTest::newRow("a failure shown") << true << "无法播放这一集，请重试或换一集。" << false;
    }

    void aRequestCountsWhileOpened()
    {
        QFETCH(bool, opened);
        QFETCH(QString, failure);
        QFETCH(bool, counts);
        DriverFixture f;
        f.start();
        f.state.opened = opened;
        f.state.failure = failure;
        QSignalSpy requests(f.driver.get(), &PlaybackRecoveryDriver::requested);
        f.driver->queue();
        QCOMPARE(requests.size(), counts ? 1 : 0);
        QCOMPARE(f.driver->pending(), counts);
        QCOMPARE(f.attemptsAfter(900), counts ? 1 : 0);
        QTRY_COMPARE(f.fallbacks().size(), counts ? 1 : 0);
        FINISH(f);
    }

    // After 900 ms the next route of the session is asked for; the failed route's session goes back only once the
    // fallback has answered, and the new route plays where it failed.
    void aRequestSwitchesToTheNextRoute()
    {
        DriverFixture f;
        f.start();
        f.player.reportPosition(7250);
        f.repository.holdPlans = true;
        f.driver->queue();
        f.driver->queue();
        QVERIFY(f.driver->pending());
        QCOMPARE(f.attemptsAfter(899), 0);
        QCOMPARE(f.attemptsAfter(1), 1);
        // The close step saves the progress through the store first.
        QTRY_COMPARE(f.fallbacks(), QStringList{QStringLiteral("fallback s1")});
        QCOMPARE(f.steps, QStringList({QStringLiteral("leave"), QStringLiteral("alternative from 7.250")}));
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 0);
        f.repository.answerNext();
        settle();
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 1);
        QCOMPARE(f.player.callsOf(QStringLiteral("open")).last(),
                 QStringLiteral("open https://media.test/1/s2.m3u8 start=7.250 play"));
        QVERIFY(!f.state.loading);
        QCOMPARE(f.session->plan()->routeIndex, 1);
        QCOMPARE(f.driver->recovery().attempts(), 1);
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
        DriverFixture f;
        f.start();
        f.player.reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        f.player.reportPosition(5000);
        f.driver->queue();
        f.player.reportPosition(5000 + gained);
        f.player.reportBuffering(buffering);
        QCOMPARE(f.attemptsAfter(900), recovers ? 1 : 0);
        QVERIFY(!f.driver->pending());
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
        QTest::newRow("a body cut off, the data held to the end")
            << QStringList{known, "held 12000", "cut"} << false << true;
        QTest::newRow("a body cut off before the duration is known") << QStringList{"cut", known} << false << true;
        QTest::newRow("a body cut off, a local plan") << QStringList{known, "held 2000", "cut"} << true << false;
        QTest::newRow("a refusal, then a new open")
            << QStringList{known, "held 2000", "refuse", "open", known, "held 2000", "eof"} << false << false;
    }

    void aStreamThatEndsShortRecoversEarly()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, local);
        QFETCH(bool, recovers);
        DriverFixture f;
        f.start(local ? f.localFiles() : PlaybackParameters());
        f.player.reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
        // As the screen passes on the player's log and each new duration.
        for (const QString &step : std::as_const(steps)) {
            const qint64 value = step.section(u' ', 1).toLongLong();
            if (step == QLatin1String("refuse")) {
                f.driver->handleLog(QStringLiteral("ffmpeg"),
                                    QStringLiteral("http: HTTP error 503 Service Unavailable"));
            } else if (step == QLatin1String("server 404")) {
                f.driver->handleLog(QStringLiteral("ffmpeg"),
                                    QStringLiteral("Failed to open segment: Server returned 404 Not Found"));
            } else if (step == QLatin1String("cut")) {
                f.driver->handleLog(QStringLiteral("ffmpeg"),
                                    QStringLiteral("http: Stream ends prematurely at 81920, should be 163840"));
            } else if (step == QLatin1String("eof")) {
                f.driver->handleLog(QStringLiteral("lavf"), QStringLiteral("EOF reached."));
            } else if (step.startsWith(QLatin1String("held "))) {
                f.player.reportBufferedPosition(value);
            } else if (step.startsWith(QLatin1String("duration "))) {
                f.player.reportDuration(value);
                f.driver->checkShortfall();
            } else if (step == QLatin1String("open")) {
                fireAndForget(f.open(1));
                QTRY_COMPARE(f.session->loadedIndex(), 1);
            }
        }
        // Playing on through the held data, as it would come back by itself.
        f.player.reportPosition(1000);
        QCOMPARE(f.attemptsAfter(899), 0);
        f.player.reportPosition(1900);
        QCOMPARE(f.attemptsAfter(1), recovers ? 1 : 0);
        QVERIFY(!f.driver->pending());
        if (recovers) {
            QCOMPARE(f.steps, QStringList({QStringLiteral("leave"), QStringLiteral("alternative from 1.900")}));
            QTRY_COMPARE(f.fallbacks(), QStringList{QStringLiteral("fallback s1")});
            QTRY_COMPARE(f.session->plan()->routeIndex, 1);
        } else {
            settle();
            QCOMPARE(f.fallbacks(), QStringList());
            QCOMPARE(f.steps, QStringList());
        }
        FINISH(f);
    }

    // A request while the window is hidden waits; 900 ms after the screen shows it again the recovery runs.
    void aRequestWhileHiddenWaitsForTheWindow()
    {
        DriverFixture f;
        f.start();
        f.state.visible = false;
        f.driver->queue();
        f.clock->advance(5000);
        settle();
        QVERIFY(f.driver->pending());
        QCOMPARE(f.fallbacks(), QStringList());
        QCOMPARE(f.driver->recovery().attempts(), 0);
        f.state.visible = true;
        // What the screen asks of the driver once the window is shown again.
        f.driver->queueFor(false, false);
        QCOMPARE(f.attemptsAfter(899), 0);
        QCOMPARE(f.attemptsAfter(1), 1);
        QTRY_COMPARE(f.fallbacks(), QStringList{QStringLiteral("fallback s1")});
        FINISH(f);
    }

    // Another episode chosen during the debounce wins: the pending recovery does nothing.
    void aUserOpenDuringTheDebounceWins()
    {
        DriverFixture f;
        f.start();
        f.driver->queue();
        f.clock->advance(500);
        fireAndForget(f.open(1));
        settle();
        QCOMPARE(f.attemptsAfter(1000), 0);
        QTRY_COMPARE(f.session->loadedIndex(), 1);
        QCOMPARE(f.fallbacks(), QStringList());
        QCOMPARE(f.steps, QStringList());
        FINISH(f);
    }

    // Two routes: the second route, one fresh resolve, its second route, then the final stop after three
    // attempts, with the progress saved and the player stopped. A user's open starts again with fresh counters.
    void threeAttemptsThenTheFinalStop()
    {
        DriverFixture f;
        f.start();
        // Each step runs to its end (through the store's writes) before the next failure.
        QVERIFY(f.failAt(4000));
        QVERIFY(f.failAt(4000));
        QVERIFY(f.failAt(4000));
        const QString leave = QStringLiteral("leave");
        QCOMPARE(f.steps, QStringList({leave, QStringLiteral("alternative from 4.000"), leave,
                                       QStringLiteral("refresh from 4.000"), leave,
                                       QStringLiteral("alternative from 4.000")}));
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(resolve|fallback)"))),
                 QStringList({QStringLiteral("resolve 1 q0"), QStringLiteral("fallback s1"),
                              QStringLiteral("resolve 1 q0"), QStringLiteral("fallback s3")}));
        QCOMPARE(f.driver->recovery().attempts(), 3);
        // The final stop saves without asking the LAN link to synchronise.
        const int flushes = f.flushes;
        f.player.calls.clear();
        QVERIFY(f.failAt(4000));
        QTRY_COMPARE(f.steps.last(), QStringLiteral("stopped https://media.test/1/s4.m3u8 at 4.000"));
        QCOMPARE(f.player.calls, QStringList{QStringLiteral("stop")});
        QVERIFY(!f.session->plan());
        QCOMPARE(f.repository.released.value(QStringLiteral("s4")), 1);
        QCOMPARE(f.fallbacks().size(), 2);
        QTRY_COMPARE(f.history().size(), 1);
        QCOMPARE(f.history().first().position, 4.0);
        QCOMPARE(f.flushes, flushes);

        ScreenOpen retry;
        retry.position = 4;
        fireAndForget(f.open(0, std::move(retry)));
        QTRY_COMPARE(f.player.callsOf(QStringLiteral("open")).last(),
                     QStringLiteral("open https://media.test/1/s5.m3u8 start=4.000 play"));
        QCOMPARE(f.driver->recovery().attempts(), 0);
        QVERIFY(f.failAt(4000));
        QTRY_COMPARE(f.repository.calls.last(), QStringLiteral("release s5"));
        QCOMPARE(f.fallbacks().size(), 3);
        FINISH(f);
    }

    // The screen goes while the final stop still saves: the failed plan goes back once, by the disposal, and the
    // stop step that resumes afterwards finds nothing left to give back.
    void disposalDuringTheFinalStopReleasesThePlanOnce()
    {
        DriverFixture f;
        f.start();
        for (qint64 position : {4000, 5000, 6000})
            QVERIFY(f.failAt(position));
        QCOMPARE(f.driver->recovery().attempts(), 3);
        const QString failed = f.session->plan()->session;
        Completion<void> hold;
        f.preferences->hold = hold;
        const int writes = f.preferences->writes;
        QVERIFY(f.failAt(7000));
        QTRY_VERIFY(f.preferences->writes > writes);
        f.dispose();
        hold.resolve();
        QVERIFY(f.finish());
        QCOMPARE(f.repository.released.value(failed), 1);
        QCOMPARE(f.repository.unreleased(), QString());
        QCOMPARE(f.steps.filter(QStringLiteral("stopped")), QStringList());
    }

    // A local plan is not recovered: it goes straight to the final stop.
    void aLocalPlanStopsAtOnce()
    {
        DriverFixture f;
        f.start(f.localFiles());
        f.driver->queue();
        f.clock->advance(900);
        QTRY_COMPARE(f.steps, QStringList({QStringLiteral("leave"), QStringLiteral("stopped /media/1.mp4 at 0.000")}));
        QCOMPARE(f.driver->recovery().attempts(), 0);
        QCOMPARE(f.repository.calls.filter(QRegularExpression(QStringLiteral("^(resolve|fallback|local)"))),
                 QStringList{QStringLiteral("localPlayback 1")});
        FINISH(f);
    }

    // The stall check: recovered once the position has stood still for 20 s of ticks while playing; a reset of
    // the health (the screen's pause and play, or its window hidden and shown) starts the count again.
    // Also while the screen still loads once the player has the plan: a segment that never answers holds the
    // file's open itself.
    void theStallCheck_data()
    {
        QTest::addColumn<qint64>("resetAfter");
        QTest::addColumn<bool>("loading");
        QTest::newRow("twenty seconds still") << qint64(0) << false;
        QTest::newRow("reset after fifteen seconds") << qint64(15000) << false;
        QTest::newRow("twenty seconds still while loading") << qint64(0) << true;
    }

    void theStallCheck()
    {
        QFETCH(qint64, resetAfter);
        QFETCH(bool, loading);
        DriverFixture f;
        f.start();
        f.state.loading = loading;
        f.player.reportPosition(6000);
        if (resetAfter > 0) {
            f.clock->advance(resetAfter);
            f.driver->resetHealth();
        }
        // The first tick sees the position; twenty seconds later it is a stall.
        QCOMPARE(f.attemptsAfter(1000 + 19000), 0);
        QCOMPARE(f.attemptsAfter(1000), 1);
        // The close step first waits for the progress saves the ticks queued.
        QTRY_COMPARE(f.fallbacks(), QStringList{QStringLiteral("fallback s1")});
        QTRY_COMPARE(f.player.callsOf(QStringLiteral("open")).last(),
                     QStringLiteral("open https://media.test/1/s2.m3u8 start=6.000 play"));
        FINISH(f);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackRecoveryDriver)
#include "tst_playback_recovery_driver.moc"
