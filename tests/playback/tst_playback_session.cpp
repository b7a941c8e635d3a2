#include "support/player_screen_fixture.h"

// The session behind the player screen: the open and close chain, the plan's lease and the saved progress.
class TestPlaybackSession : public QObject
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

    // The open hands the player the plan's kind of file and its key; the player sets its demuxer by them.
    void theOpenNamesItsKindOfFile_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("key");
        QTest::newRow("online") << false << QString();
        QTest::newRow("local") << true << QString();
        QTest::newRow("local with a key") << true << "00112233445566778899aabbccddeeff";
    }

    void theOpenNamesItsKindOfFile()
    {
        QFETCH(bool, local);
        QFETCH(QString, key);
        Fixture f;
        PlayerScreen::Parameters parameters;
        if (local) {
            f.repository.local = [key](const Episode &episode) {
                PlaybackPlan plan = PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number));
                plan.decryptionKey = key;
                return std::optional(plan);
            };
            parameters.local = true;
        }
        f.start(parameters);
        QCOMPARE(f.player->callsOf(QStringLiteral("open")).size(), 1);
        QCOMPARE(f.player->openedOptions.local, local);
        QCOMPARE(f.player->openedOptions.decryptionKey, key);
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
};

QTEST_GUILESS_MAIN(TestPlaybackSession)
#include "tst_playback_session.moc"
