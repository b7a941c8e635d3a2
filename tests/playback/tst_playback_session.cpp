/*
 * Drives a playback session against a fixture whose repository, player, preferences and clock the
 * tests steer, and reads the outcome from recorded call strings, an event list and counters. An
 * open cancels first, asks the repository for a plan, and then passes that plan to the player;
 * loadedIndex() and plan() tell how far it came. Tests that set holdPlans answer the repository's
 * reply themselves, which lets another open or a disposal happen in between. The saving tests
 * report a position through the player, wait for saveProgress() and then look at the history, the
 * preference writes and the flushes.
 */
#include "support/playback_session_fixture.h"

#include <QPointer>
#include <QSignalSpy>

// The session of a player screen: the open and close chain, the plan's lease and the saved progress.
class TestPlaybackSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The open resolves the episode, or takes its local file, and hands the player the file, its kind, its key,
    // its headers and where it starts; the player sets its demuxer by them.
    void theOpenHandsThePlayerItsFile_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("start");
        // In whole milliseconds.
        QTest::addColumn<double>("engineStart");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("open");
        QTest::addColumn<int>("headers");
        // The repository's calls are joined with a bar, so each row pins their order too: the
        // cancel comes before the plan is asked for.
        const QString resolve = QStringLiteral("cancelPlayback|resolve 1 q0");
        const QString local = QStringLiteral("cancelPlayback|localPlayback 1");
        QTest::newRow("online, from the beginning")
            << false << QString() << 0.0 << 0.0 << resolve << "open https://media.test/1/s1.m3u8 play" << 1;
        // A start below zero reaches the player as 0.0, and its call then carries no start= part,
        // just as from the beginning.
        QTest::newRow("online, a negative start")
            << false << QString() << -3.0 << 0.0 << resolve << "open https://media.test/1/s1.m3u8 play" << 1;
        // 12.3456 s is 12345.6 ms, which rounds up to 12346 ms, so both the option and the call
        // string say 12.346.
        QTest::newRow("online, the start rounded to milliseconds")
            << false << QString() << 12.3456 << 12.346 << resolve
            << "open https://media.test/1/s1.m3u8 start=12.346 play" << 1;
        QTest::newRow("local") << true << QString() << 0.0 << 0.0 << local << "open /media/1.mp4 play" << 0;
        // The key does not appear in the player's call string, so the test compares it through
        // openedOptions. Local rows expect no headers.
        QTest::newRow("local with a key")
            << true << "00112233445566778899aabbccddeeff" << 0.0 << 0.0 << local << "open /media/1.mp4 play" << 0;
    }

    void theOpenHandsThePlayerItsFile()
    {
        QFETCH(bool, local);
        QFETCH(QString, key);
        QFETCH(double, start);
        QFETCH(double, engineStart);
        QFETCH(QString, calls);
        QFETCH(QString, open);
        QFETCH(int, headers);
        SessionFixture f;
        PlaybackParameters parameters;
        if (local) {
            // This answer has to be in place before start() runs the open; a local open without it
            // fails, as the "no file" row further down shows. The key is captured by value.
            f.repository.local = [key](const Episode &episode) {
                PlaybackPlan plan = PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number));
                plan.decryptionKey = key;
                return std::optional(plan);
            };
            parameters.local = true;
        }
        parameters.startPosition = start;
        f.start(parameters);
        QCOMPARE(f.repository.calls.join(u'|'), calls);
        QCOMPARE(f.player.callsOf(QStringLiteral("open")), QStringList{open});
        QCOMPARE(f.player.openedOptions.local, local);
        QCOMPARE(f.player.openedOptions.decryptionKey, key);
        QCOMPARE(f.player.openedOptions.headers.size(), headers);
        QCOMPARE(f.player.openedOptions.start, engineStart);
        // Indexes count from 0 and episode numbers from 1, so index 0 goes with "resolve 1".
        QCOMPARE(f.session->loadedIndex(), 0);
        QCOMPARE(f.session->plan()->url, f.player.openedUrl);
        FINISH(f);
    }

    // Episode 2 chosen while episode 1 still resolves: only episode 2 opens, after a cancel; 1's plan goes back
    // without the player ever having it.
    void theLastChoiceWinsWhileResolving()
    {
        SessionFixture f;
        f.repository.holdPlans = true;
        // make() builds the session without opening anything, so the two opens below are the only
        // ones in the call list.
        f.make();
        fireAndForget(f.open(0));
        settle();
        QCOMPARE(f.repository.heldPlans.size(), 1);
        fireAndForget(f.open(1));
        settle();
        QCOMPARE(f.repository.calls.join(u'|'),
                 QStringLiteral("cancelPlayback|resolve 1 q0|cancelPlayback|resolve 2 q0"));
        // Both replies are answered, the superseded one too, because its lease can only be given
        // back once its plan has arrived.
        f.repository.answerNext();
        f.repository.answerNext();
        settle();
        QCOMPARE(f.player.callsOf(QStringLiteral("open")),
                 QStringList{QStringLiteral("open https://media.test/2/s2.m3u8 play")});
        // Exactly one release: 0 would be a leaked lease, 2 a lease given back twice. The event
        // list has a close for each of the two opens, but "taken" for s2 alone.
        QCOMPARE(f.repository.released.value(QStringLiteral("s1")), 1);
        QCOMPARE(f.events, QStringList({QStringLiteral("close"), QStringLiteral("close"), QStringLiteral("taken s2"),
                                        QStringLiteral("opened s2")}));
        QCOMPARE(f.session->loadedIndex(), 1);
        FINISH(f);
    }

    // A plan still resolving when the screen goes comes back after the loader was closed.
    void disposalDuringAResolveReleasesTheLatePlan()
    {
        SessionFixture f;
        f.repository.holdPlans = true;
        f.start();
        f.dispose();
        settle();
        f.repository.answerNext();
        FINISH(f);
        // Checked after the finish, so that an open set off by the late plan would still be
        // caught.
        QVERIFY(f.player.callsOf(QStringLiteral("open")).isEmpty());
    }

    // At shut-down the repository may go before the screen has drained: a plan arriving afterwards is dropped
    // without touching it, and the open still ends.
    void aRepositoryGoneFirstIsLeftAlone()
    {
        SessionFixture f;
        // A repository of the test's own, handed over as a plain pointer, can be destroyed while
        // the fixture and its session live on.
        auto repository = std::make_unique<FakePlaybackRepository>();
        repository->holdPlans = true;
        PlaybackParameters parameters;
        parameters.repository = repository.get();
        f.start(parameters);
        QCOMPARE(repository->heldPlans.size(), 1);
        // The reply is copied out first, since heldPlans goes with the repository; the copy lets
        // the plan arrive after the reset.
        Completion<PlaybackPlan> reply = repository->heldPlans.first().reply;
        f.dispose();
        repository.reset();
        PlaybackPlan late;
        late.url = QStringLiteral("https://media.test/1/late.m3u8");
        late.session = QStringLiteral("late");
        reply.resolve(late);
        QVERIFY(f.finish());
        QVERIFY(f.player.callsOf(QStringLiteral("open")).isEmpty());
    }

    // An open that fails before the player reports it, and the plan, if any, goes back at once; one the player
    // fails keeps its plan until the recovery stops it.
    void aFailedOpenReportsItsFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("event");
        QTest::newRow("a resolve failure") << "resolve" << "failed 站源维护中，请稍后重试";
        QTest::newRow("a plan without a url") << "no url" << "failed 站源未返回播放地址，请重试";
        QTest::newRow("no local file") << "no file" << "failed 本地视频不可用，请重新下载或选择在线播放。";
        QTest::newRow("the player refuses it") << "player" << "failed in the player open failed";
    }

    void aFailedOpenReportsItsFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, event);
        SessionFixture f;
        PlaybackParameters parameters;
        if (fault == u"resolve")
            f.repository.planFailure = std::make_exception_ptr(AppFailure(QStringLiteral("站源维护中，请稍后重试")));
        // Holding the plan lets the test replace it with one that has no url. The faults are set
        // before start() because the open begins there.
        f.repository.holdPlans = fault == u"no url";
        if (fault == u"no file")
            parameters.local = true;
        f.player.failOpens = fault == u"player";
        f.start(parameters);
        if (fault == u"no url") {
            // Clearing the url of an otherwise normal plan leaves its session in place, so there
            // is still a lease to give back.
            PlaybackPlan empty = f.repository.makePlan(f.parameters().detail.episodes.first());
            empty.url.clear();
            f.repository.heldPlans.takeFirst().reply.resolve(empty);
            settle();
        }
        QCOMPARE(f.events.last(), event);
        QCOMPARE(f.events.filter(QStringLiteral("opened")), QStringList());
        QCOMPARE(f.session->loadedIndex(), -1);
        if (fault == u"player") {
            // The player has been handed this plan, so the session keeps it after the failure.
            // Clearing the calls next leaves "stop" as the one call stopFailed() may add.
            QCOMPARE(f.session->plan()->session, QStringLiteral("s1"));
            f.player.calls.clear();
            test::wait(f.session->stopFailed(f.session->currentOpen(), *f.session->plan()));
            QCOMPARE(f.player.calls, QStringList{QStringLiteral("stop")});
        } else {
            QVERIFY(f.player.callsOf(QStringLiteral("open")).isEmpty());
        }
        QVERIFY(!f.session->plan());
        FINISH(f);
    }

    void aTenthOfASecondIsSaved_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("entries");
        // The limit is inclusive: 50 ms leaves no entry, 100 ms leaves one with position 0.1.
        QTest::newRow("0.05 s") << qint64(50) << 0;
        QTest::newRow("0.1 s") << qint64(100) << 1;
    }

    void aTenthOfASecondIsSaved()
    {
        QFETCH(qint64, position);
        QFETCH(int, entries);
        SessionFixture f;
        f.start();
        // The player reports milliseconds and the history keeps seconds, so 60000 becomes a
        // duration of 60.0.
        f.player.reportDuration(60000);
        f.player.reportPosition(position);
        test::wait(f.session->saveProgress());
        QCOMPARE(f.history().size(), entries);
        if (entries > 0) {
            QCOMPARE(f.history().first().position, 0.1);
            QCOMPARE(f.history().first().duration, 60.0);
            QCOMPARE(f.history().first().episode, qint64(1));
        }
        FINISH(f);
    }

    // The same progress is written once; a flush still asks the LAN link to synchronise. The 5 s timer saves too.
    void anUnchangedKeyWritesOnce()
    {
        SessionFixture f;
        f.start();
        f.player.reportDuration(60000);
        f.player.reportPosition(7000);
        test::wait(f.session->saveProgress());
        const int writes = f.preferences->writes;
        // The position is still 7000, so nothing is written, yet the flush argument raises flushes
        // to 1.
        test::wait(f.session->saveProgress(true));
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(f.flushes, 1);

        f.player.reportPosition(12000);
        // The timer's save runs asynchronously, hence the retrying compare. It writes the new
        // position but asks for no flush, so flushes stays at 1.
        f.clock->advance(5000);
        QTRY_COMPARE(f.history().first().position, 12.0);
        QVERIFY(f.preferences->writes > writes);
        QCOMPARE(f.flushes, 1);
        FINISH(f);
    }

    void aMediaItemWritesOnlyTheMediaHistory()
    {
        SessionFixture f;
        PlaybackParameters parameters;
        parameters.mediaItemId = QStringLiteral("media-1");
        f.start(parameters);
        f.player.reportDuration(60000);
        f.player.reportPosition(20000);
        test::wait(f.session->saveProgress(true));
        const std::optional<WatchEntry> saved = f.store.mediaWatched(QStringLiteral("media-1"));
        QVERIFY(saved.has_value());
        QCOMPARE(saved->position, 20.0);
        QVERIFY(f.history().isEmpty());
        // Even a save that asks for a flush leaves the LAN link alone when the progress belongs to
        // a media item.
        QCOMPARE(f.flushes, 0);
        FINISH(f);
    }

    // A lock between building the entry and writing it drops the write.
    void aSwitchBeforeTheWriteDropsIt()
    {
        SessionFixture f;
        f.start();
        f.player.reportPosition(20000);
        // A QCoro task runs at once up to its first suspension, so the save is already under way
        // when the store locks; waiting for it lets it reach the write.
        QCoro::Task<> save = f.session->saveProgress();
        f.store.lock();
        QVERIFY(f.store.locked());
        test::wait(std::move(save));
        QVERIFY(f.history().isEmpty());
        FINISH(f);
    }

    void aSaveFailureIsShownUntilASaveSucceeds()
    {
        SessionFixture f;
        f.start();
        QSignalSpy changes(f.session.get(), &PlaybackSession::saveFailureChanged);
        f.player.reportPosition(20000);
        // One fault is queued, so the first save fails and the next goes through. The spy counts
        // one change for the message appearing and one for it clearing.
        f.preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(f.session->saveProgress());
        QCOMPARE(f.session->saveFailure(), QStringLiteral("观看进度尚未保存，请检查存储空间后重试。"));
        QCOMPARE(changes.size(), 1);
        // The same key is written again while the failure shows, and a success clears it.
        test::wait(f.session->saveProgress());
        QCOMPARE(f.session->saveFailure(), QString());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(f.history().size(), 1);
        FINISH(f);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackSession)
#include "tst_playback_session.moc"
