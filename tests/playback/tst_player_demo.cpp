/*
 * Plays the demo core's episodes through the real player screen and checks which streams start,
 * which options reach mpv, how danmaku load and what gets refused. The store, the repository and
 * the list of dramas are set up once in initTestCase() and shared by the tests. Most tests open a
 * Session, watch its player or screen with generous timeouts because real media is decoded, and
 * close it again; one drives players directly with a plan it resolved itself. Answers of the core
 * are changed through DemoCoreControl while the tests run.
 */
#include "core/native_repository.h"
#include "playback/danmaku/danmaku_controller.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <clocale>

// The player screen on real libmpv (frames decoded and dropped, no sound) and the demo core's streams.
namespace {

// Hands out the online plan of an episode as if it were a local file, to see the local whitelist at work.
class HttpAsLocalRepository final : public NativeRepository
{
public:
    // Only the local flag changes; the address and the rest of the plan stay those of the online
    // stream. The drama and the episode are taken by value, so they stay valid while the coroutine
    // is suspended.
    QCoro::Task<std::optional<PlaybackPlan>> localPlayback(Drama drama, Episode episode) override
    {
        PlaybackPlan plan = co_await resolve(std::move(drama), std::move(episode), 0);
        plan.local = true;
        co_return plan;
    }
};

} // namespace

class TestPlayerDemo : public QObject
{
    Q_OBJECT

    std::optional<LocalStore> m_store;
    // Holds a pointer to the store, so it is declared after it and destroyed before it.
    std::optional<NativeRepository> m_repository;
    // The tests pick by index: 0 is the AES-128 HLS drama, 1 the CENC MP4 and 2 the plain MP4.
    QList<Drama> m_dramas;

    // The screen owns the player, so the plain pointer is good only while the screen lives. The
    // QPointer turns null when the screen is deleted, which is what close() waits for.
    struct Session {
        QPointer<PlayerScreen> screen;
        MpvPlayer *player = nullptr;
    };

    Session open(AppRepository *repository, const Drama &drama, bool local = false)
    {
        PlayerScreen::Parameters parameters;
        parameters.detail = test::wait(repository->detail(drama));
        parameters.local = local;
        parameters.repository = repository;
        parameters.store = &*m_store;
        auto player = test::silentPlayer(false);
        // The pointer is taken here because the next line moves the player into the screen.
        Session session{nullptr, player.get()};
        session.screen = new PlayerScreen(std::move(parameters), std::move(player));
        session.screen->start();
        return session;
    }

    // Waits until the screen is really gone, for up to 10 s, so that a check made afterwards, such
    // as the one on the watch history, sees what the screen left behind.
    static bool close(Session &session)
    {
        session.screen->dispose();
        return QTest::qWaitFor([&] { return session.screen.isNull(); }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv refuses to start unless numbers use the C locale, and a Qt application may have
        // taken over the system's, so this comes before the engine is initialized.
        std::setlocale(LC_NUMERIC, "C");
        MediaEngine::initialize();
        // Must come before the path is asked for: in test mode the folder removed below is the
        // test's own and not the user's data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        m_store.emplace(test::administratorRecord(Json::object({{"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        test::wait(m_repository->initialize());
        QVERIFY(DemoCoreControl::waitForMedia(180000));
        m_dramas = test::wait(m_repository->catalog(QStringLiteral("hongguo"))).items;
        // Makes the fixed indexes 0 to 2 used by the tests valid.
        QVERIFY(m_dramas.size() > 3);
    }

    // Runs after every test and data row, failed ones included, so a local answer set for one row
    // does not carry over to the next.
    void cleanup() { DemoCoreControl::apply(Json{{"localPlayback", nullptr}}); }

    // AES-128 HLS, CENC MP4 and plain MP4 play through their plans; the history gets the episode at the end.
    void streamsPlay_data()
    {
        QTest::addColumn<int>("drama");
        // Tells whether mpv must be given a decryption key. An HLS playlist names its own key, so
        // only the CENC file needs one in the demuxer options.
        QTest::addColumn<bool>("key");
        QTest::newRow("AES-128 HLS") << 0 << false;
        QTest::newRow("CENC MP4") << 1 << true;
        QTest::newRow("MP4") << 2 << false;
    }

    void streamsPlay()
    {
        QFETCH(int, drama);
        QFETCH(bool, key);
        Session session = open(&*m_repository, m_dramas.at(drama));
        QSignalSpy errors(session.player, &Player::errorOccurred);
        QTRY_VERIFY_WITH_TIMEOUT(session.player->position() > 800, 20000);
        QVERIFY(errors.isEmpty());
        QCOMPARE(session.player->mpvProperty(QStringLiteral("network-timeout")).toDouble(), 20.0);
        const QVariantMap demuxer = session.player->mpvProperty(QStringLiteral("demuxer-lavf-o")).toMap();
        QCOMPARE(demuxer.value(QStringLiteral("protocol_whitelist")).toString(),
                 QStringLiteral("http,https,tcp,tls,crypto,data,file"));
        QCOMPARE(demuxer.contains(QStringLiteral("decryption_key")), key);
        QVERIFY(close(session));
        // Read only after close(). The history counts in seconds and the player in milliseconds,
        // so the 800 ms seen above must show up as more than 0.8.
        const auto &history = LocalStoreTestAccess::history(*m_store);
        const WatchEntry *entry = history.find(m_dramas.at(drama).id);
        QVERIFY(entry != nullptr);
        QVERIFY(entry->position > 0.8);
    }

    // A "hongguo" episode's comments arrive while it plays; the request names its window and the episode's
    // duration; a failed window offers a retry; switching danmaku off clears them.
    void danmakuComesWithTheEpisode()
    {
        // Makes the window that starts at 0 fail, so the first request ends in the retry state.
        DemoCoreControl::apply(Json{{"danmakuPerWindow", 30}, {"danmakuFailures", {0}}});
        Session session = open(&*m_repository, m_dramas.at(2));
        DanmakuController *danmaku = session.screen->danmaku();
        QTRY_VERIFY_WITH_TIMEOUT(danmaku->canRetry(), 20000);
        // Held before the short clip ends and the next episode opens.
        if (session.player->playing())
            session.screen->togglePlayback();
        QCOMPARE(danmaku->status(), QStringLiteral("弹幕暂不可用，可重试"));
        // Does two things in one call: it lifts the failure so that retry() can succeed, and its
        // answer carries the last danmaku request for the checks below.
        Json sent = DemoCoreControl::apply(Json{{"danmakuFailures", nullptr}})["lastDanmaku"];
        QVERIFY(sent["startMs"].is_number_integer() && sent["durationMs"].is_number_integer());
        QCOMPARE(sent["startMs"].get<qint64>(), qint64(0));
        QCOMPARE(sent["durationMs"].get<qint64>(), session.player->duration());
        QCOMPARE(sent["playbackSession"].get<std::string>(), session.screen->plan()->session.toStdString());

        danmaku->retry();
        QTRY_VERIFY_WITH_TIMEOUT(danmaku->itemCount() > 0, 10000);
        QCOMPARE(danmaku->status(), QStringLiteral("已载入 %1 条弹幕").arg(danmaku->itemCount()));
        // The window's 30 comments and the two faulty entries the reader mends (a line break, an overlong text).
        QCOMPARE(danmaku->itemCount(), 32);

        // A seek inside the held window keeps its comments and asks for nothing.
        const int revision = danmaku->itemsRevision();
        test::wait(session.screen->seekTo(1));
        QCOMPARE(danmaku->itemsRevision(), revision);
        QVERIFY(danmaku->visible() || session.player->completed());

        PlaybackPreferences off = session.screen->preferences();
        off.danmaku = false;
        test::wait(session.screen->setPreferences(off));
        QCOMPARE(danmaku->itemCount(), 0);
        QCOMPARE(danmaku->status(), QStringLiteral("弹幕已关闭"));
        // The same copy is switched on again, so the session ends with danmaku enabled, as it
        // began.
        off.danmaku = true;
        test::wait(session.screen->setPreferences(off));
        QVERIFY(close(session));
        DemoCoreControl::apply(Json{{"danmakuPerWindow", 18}});
    }

    // The server refuses the stream without the plan's headers.
    void theHeadersAreWhatTheServerChecks()
    {
        const Drama drama = m_dramas.at(2);
        const DramaDetail detail = test::wait(m_repository->detail(drama));
        const PlaybackPlan plan = test::wait(m_repository->resolve(drama, detail.episodes.first(), 0));
        auto bare = test::silentPlayer(false);
        QSignalSpy errors(bare.get(), &Player::errorOccurred);
        // The same address is opened twice, first with empty options and then with the plan's
        // headers, so the headers alone make the difference.
        test::wait(bare->open(plan.url, MpvOpenOptions{}));
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 20000);
        QCOMPARE(bare->position(), 0);

        auto headed = test::silentPlayer(false);
        MpvOpenOptions options;
        for (const auto &[name, value] : plan.headers)
            options.headers.append({name, value});
        test::wait(headed->open(plan.url, options));
        QTRY_VERIFY_WITH_TIMEOUT(headed->position() > 300, 20000);
        // No screen took charge of this plan, so the test hands its session back itself.
        test::wait(m_repository->release(plan.session));
    }

    // A local plan reads files only: an http stream behind it fails and asks for a recovery, as does a
    // missing file; the episode's files on disk play.
    void localPlansReadFilesOnly_data()
    {
        // "http" picks the repository that disguises online plans; the other answers go to the
        // demo core as its "localPlayback" setting.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("drama");
        QTest::addColumn<bool>("plays");
        QTest::newRow("http behind a local plan") << "http" << 0 << false;
        QTest::newRow("missing file") << "missing" << 2 << false;
        QTest::newRow("HLS with its key on disk") << "clip" << 0 << true;
        QTest::newRow("MP4 on disk") << "clip" << 2 << true;
    }

    void localPlansReadFilesOnly()
    {
        QFETCH(QString, answer);
        QFETCH(int, drama);
        QFETCH(bool, plays);
        // Declared before the session because the screen is given a pointer to it; close() at the
        // end has the screen gone before this is destroyed.
        HttpAsLocalRepository httpAsLocal;
        httpAsLocal.setStore(&*m_store);
        AppRepository *repository = &*m_repository;
        if (answer == QStringLiteral("http"))
            repository = &httpAsLocal;
        else
            DemoCoreControl::apply(Json{{"localPlayback", json::toStd(answer)}});
        Session session = open(repository, m_dramas.at(drama), true);
        QSignalSpy recoveries(session.screen.data(), &PlayerScreen::recoveryRequested);
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(session.player->position() > 500, 20000);
            // No network protocol is in the list. An encrypted HLS episode on disk still plays
            // because crypto stays allowed.
            QCOMPARE(session.player->mpvProperty(QStringLiteral("demuxer-lavf-o"))
                         .toMap()
                         .value(QStringLiteral("protocol_whitelist"))
                         .toString(),
                     QStringLiteral("file,crypto,data"));
            QVERIFY(recoveries.isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!recoveries.isEmpty(), 20000);
            QCOMPARE(session.player->position(), 0);
        }
        QVERIFY(close(session));
    }
};

// A core application is enough, since the screen is driven from C++ and no window is opened.
QTEST_GUILESS_MAIN(TestPlayerDemo)
#include "tst_player_demo.moc"
