#include "core/catalog_updates.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

// Playing a drama straight from a tile on the demo core: the episode and position to continue with, the VIP
// question, what a switch of user or a failed save does meanwhile, and the drama announced without episodes.
namespace {

class RecordingToaster final : public Toaster
{
public:
    QStringList shown;
    void show(const QString &message, int durationMs) override
    {
        shown.append(message);
        Toaster::show(message, durationMs);
    }
};

// The administrator (with a PIN, so that a second user may exist) and "kid" without one.
Json twoOpenUsers()
{
    Json list = Json::array();
    list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
    list.push_back(test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false));
    return list;
}

} // namespace

class TestPlaybackLaunchScreen : public QObject
{
    Q_OBJECT

    NativeRepository m_repository;
    QList<Drama> m_firstPage;
    std::shared_ptr<MemoryPreferences> m_preferences;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<test::FakeServices> m_services;
    RecordingToaster m_toaster;
    QObject m_context;

    QCoro::Task<> launch(const Drama &drama)
    {
        return openPlaybackDirectly(&m_context, drama, &m_repository, m_store.get());
    }

    // The first drama past the specials whose detail ends in VIP episodes, and the index of its first VIP one.
    // Indices 8 to 10 and 12 are kept out: the long drama, and dramas left to other cases.
    std::pair<DramaDetail, qsizetype> vipTail()
    {
        for (qsizetype i = 11; i < m_firstPage.size(); ++i) {
            if (i == 12)
                continue;
            const DramaDetail detail = test::wait(m_repository.detail(m_firstPage.at(i)));
            for (qsizetype e = 0; e < detail.episodes.size(); ++e)
                if (detail.episodes.at(e).vip && e > 0)
                    return {detail, e};
        }
        return {};
    }

    void watch(const Drama &drama, qint64 episode, double position, double duration)
    {
        test::wait(m_store->saveWatch(WatchEntry{drama, episode, position, duration,
                                                 DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000, true)}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        test::wait(m_repository.initialize());
        m_firstPage = test::wait(m_repository.catalog(QStringLiteral("hongguo"))).items;
        QVERIFY(m_firstPage.size() >= 20);
        Toaster::setInstance(&m_toaster);
    }

    void cleanupTestCase() { Toaster::setInstance(nullptr); }

    void init()
    {
        m_preferences = test::storedRecord({{"profiles", json::dump(twoOpenUsers())}, {"forceLogin", false}});
        m_store = std::make_unique<LocalStore>(m_preferences);
        m_repository.setStore(m_store.get());
        m_services = std::make_unique<test::FakeServices>();
        m_toaster.shown.clear();
        DemoCoreControl::apply({{"delays", {{"detail", nullptr}}}, {"failures", {{"detail", nullptr}}}});
    }

    void cleanup()
    {
        // The library refreshes the screen started run on after it.
        test::wait(m_store->waitForQueuedWork());
        m_services.reset();
        m_repository.setStore(nullptr);
        m_store.reset();
    }

    // Where a plain drama starts: the first episode, the one left unfinished at its position, the next after
    // a finished one at 0.
    void resumePoint_data()
    {
        QTest::addColumn<qint64>("watchedEpisode");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("start");
        QTest::newRow("never watched") << qint64(0) << 0.0 << 0.0 << 0 << 0.0;
        QTest::newRow("left in episode 3") << qint64(3) << 12.5 << 30.0 << 2 << 12.5;
        QTest::newRow("episode 3 finished") << qint64(3) << 29.5 << 30.0 << 3 << 0.0;
    }
    void resumePoint()
    {
        QFETCH(qint64, watchedEpisode);
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(int, index);
        QFETCH(double, start);
        const Drama drama = m_firstPage.at(6);
        const qint64 covers = m_repository.updates()->coverRevision(drama.id);
        if (watchedEpisode > 0)
            watch(drama, watchedEpisode, position, duration);
        test::wait(launch(drama));
        QCOMPARE(m_services->dialogs.asked.size(), 0);
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        const auto &pushed = m_services->navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"));
        const PlayerLaunch launch = pushed.properties.value(QStringLiteral("launch")).value<PlayerLaunch>();
        QCOMPARE(launch.detail.drama.id, drama.id);
        QVERIFY(launch.detail.episodes.size() > 4);
        QCOMPARE(launch.index, index);
        QCOMPARE(launch.startPosition, start);
        QCOMPARE(launch.local, false);
        QCOMPARE(launch.allowOnline, true);
        QCOMPARE(launch.mediaItemId, QString());
        QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<QObject *>(), m_store.get());
        // The fresh record reached the published records with a cover retry, and the library.
        QCOMPARE(m_repository.updates()->coverRevision(drama.id), covers + 1);
        QVERIFY(m_toaster.shown.isEmpty());
    }

    // A VIP episode asks first: "取消" (or closing) opens nothing, "尝试播放" plays it.
    void vipEpisodeAsks_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("pushes");
        QTest::newRow("取消") << QVariant(false) << 0;
        QTest::newRow("closed") << QVariant() << 0;
        QTest::newRow("尝试播放") << QVariant(true) << 1;
    }
    void vipEpisodeAsks()
    {
        QFETCH(QVariant, answer);
        QFETCH(int, pushes);
        const auto [detail, vip] = vipTail();
        QVERIFY(vip > 0);
        watch(detail.drama, detail.episodes.at(vip).number, 5, 60);
        m_services->dialogs.script = {answer};
        test::wait(launch(detail.drama));
        QCOMPARE(m_services->dialogs.asked.size(), 1);
        QCOMPARE(m_services->dialogs.asked.first().title, QStringLiteral("这是一集 VIP 内容"));
        QCOMPARE(m_services->dialogs.asked.first().text, QStringLiteral("站源可能只提供试看或限制播放。"));
        QCOMPARE(m_services->navigator.pushes.size(), pushes);
        if (pushes)
            QCOMPARE(m_services->navigator.pushes.first().properties.value(QStringLiteral("launch")).value<PlayerLaunch>().index,
                     vip);
        QVERIFY(m_toaster.shown.isEmpty());
    }

    // A switch of user while the episodes load: nothing opens and nothing is said.
    void switchWhileLoadingShowsNothing()
    {
        DemoCoreControl::apply({{"delays", {{"detail", 300}}}});
        const qint64 covers = m_repository.updates()->coverRevision(m_firstPage.at(6).id);
        auto task = launch(m_firstPage.at(6));
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        test::wait(std::move(task));
        QCOMPARE(m_services->navigator.pushes.size(), 0);
        QVERIFY(m_toaster.shown.isEmpty());
        QCOMPARE(m_repository.updates()->coverRevision(m_firstPage.at(6).id), covers);
    }

    // The library refresh fails: its own message, and the player opens all the same.
    void failedSaveGoesOn()
    {
        // Followed, so that the fresh record is written.
        test::wait(m_store->toggleFavorite(m_firstPage.at(17)));
        m_preferences->faults = {MemoryPreferences::Fault::Fail};
        test::wait(launch(m_firstPage.at(17)));
        QCOMPARE(m_toaster.shown, QStringList{QStringLiteral("未能保存，请检查存储空间和权限后重试。")});
        QCOMPARE(m_services->navigator.pushes.size(), 1);
    }

    // Failures: the drama announced without episodes, and a failed detail read; the newest record is published
    // again with a cover retry.
    void failuresAreShown()
    {
        const Drama announced = m_firstPage.at(7);
        QVERIFY(announced.episodes > 0);
        const qint64 before = m_repository.updates()->coverRevision(announced.id);
        test::wait(launch(announced));
        QCOMPARE(m_toaster.shown, QStringList{QStringLiteral("暂时没有可播放的集数")});
        QCOMPARE(m_services->navigator.pushes.size(), 0);
        QCOMPARE(m_repository.updates()->coverRevision(announced.id), before + 2);

        DemoCoreControl::apply({{"failures", {{"detail", {{"error", "站源维护中"}, {"code", "busy"}}}}}});
        test::wait(launch(m_firstPage.at(15)));
        QCOMPARE(m_toaster.shown.last(), QStringLiteral("站源维护中"));
        QCOMPARE(m_repository.updates()->coverRevision(m_firstPage.at(15).id), 1);
        QVERIFY(m_services->navigator.pushes.isEmpty());
    }

    // Until the first launch has its player, a second from the same screen does nothing; another screen may.
    void secondLaunchIgnored()
    {
        DemoCoreControl::apply({{"delays", {{"detail", 200}}}});
        auto first = launch(m_firstPage.at(6));
        QVERIFY(playbackLaunching(&m_context));
        test::wait(launch(m_firstPage.at(14)));
        QObject other;
        auto elsewhere = openPlaybackDirectly(&other, m_firstPage.at(14), &m_repository, m_store.get());
        test::wait(std::move(first));
        test::wait(std::move(elsewhere));
        QVERIFY(!playbackLaunching(&m_context));
        QCOMPARE(m_services->navigator.pushes.size(), 2);
        QStringList played;
        for (const auto &pushed : m_services->navigator.pushes)
            played.append(pushed.properties.value(QStringLiteral("launch")).value<PlayerLaunch>().detail.drama.id);
        played.sort();
        QStringList expected{m_firstPage.at(6).id, m_firstPage.at(14).id};
        expected.sort();
        QCOMPARE(played, expected);
        // Through the seam the catalogue screens use.
        DirectPlaybackLauncher::install();
        test::wait(PlaybackLauncher::instance().openDirectly(&m_context, m_firstPage.at(6), &m_repository, m_store.get()));
        PlaybackLauncher::setInstance(nullptr);
        QCOMPARE(m_services->navigator.pushes.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackLaunchScreen)
#include "tst_playback_launch_screen.moc"
