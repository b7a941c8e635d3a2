/*
 * Sends one drama through four ways of opening the player and checks the single page each pushes
 * on a fake navigator. The drama is picked once from the demo core and shared by the rows, while
 * the store and the fake services are rebuilt around each row. The repository outlives those
 * stores, so each one is attached before a row and detached before it is destroyed. Two openers
 * learn where to start from a saved watch record, and the other two carry index and position in
 * the launch itself.
 */
#include "catalog/detail_screen.h"
#include "core/catalog_updates.h"
#include "core/lan_incoming_playback.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/player_page_opening.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// Every way the program opens the player, over the demo core: what each hands the page arrives whole, field by
// field, through the navigator, with nothing beside the launch and the two services.
class TestPlaybackLauncher : public QObject
{
    Q_OBJECT

    NativeRepository m_repository;
    // Declared before the scope that points at it: members are destroyed in reverse order, so the
    // scope ends while the launcher still exists.
    DirectPlaybackLauncher m_launcher;
    test::InstanceScope<PlaybackLauncher> m_launcherScope{&m_launcher};
    // The repository gets this store as a raw pointer, so it must be detached there before the
    // store goes.
    std::unique_ptr<LocalStore> m_store;
    // Rebuilt for each row, so the push count of one row never includes a page from an earlier
    // one.
    std::unique_ptr<test::FakeServices> m_services;
    // A drama whose first episodes are free, so that no opener asks before playing.
    DramaDetail m_detail;

    // Waits for the save to finish, so an opener started next can find the record. The timestamp
    // is fixed and keeps the record independent of the clock.
    void watch(qint64 episode, double position)
    {
        test::wait(m_store->saveWatch(WatchEntry{m_detail.drama, episode, position, 600,
                                                 DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000, true)}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the path lookup below: without test mode the removal would hit the
        // user's real application data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        test::wait(m_repository.initialize());
        const QList<Drama> page = test::wait(m_repository.catalog(QStringLiteral("hongguo"))).items;
        for (const Drama &drama : page) {
            const DramaDetail detail = test::wait(m_repository.detail(drama));
            // The rows use indexes up to 3, hence four episodes. The size test also comes first to
            // keep at(0) and at(1) in range.
            if (detail.episodes.size() >= 4 && !detail.episodes.at(0).vip && !detail.episodes.at(1).vip) {
                m_detail = detail;
                break;
            }
        }
        // With no fitting drama this fails, and Qt Test then runs none of the test functions,
        // which would index an empty episode list.
        QVERIFY(!m_detail.drama.id.isEmpty());
    }

    void init()
    {
        m_store = std::make_unique<LocalStore>(test::administratorRecord({{"forceLogin", false}}));
        m_repository.setStore(m_store.get());
        m_services = std::make_unique<test::FakeServices>();
    }

    // The order matters: queued work ends while the store is alive, then the repository lets go of
    // the store, and only then is it deleted.
    void cleanup()
    {
        test::wait(m_store->waitForQueuedWork());
        m_services.reset();
        m_repository.setStore(nullptr);
        m_store.reset();
    }

    void eachOpenerHandsThePageItsWholeLaunch_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("allowOnline");
        QTest::addColumn<QString>("mediaItemId");
        QTest::addColumn<bool>("incoming");
        QTest::newRow("detail screen, resuming") << "detail" << 1 << 12.5 << false << true << QString() << false;
        QTest::newRow("direct launch") << "direct" << 1 << 12.5 << false << true << QString() << false;
        QTest::newRow("hand-off") << "handOff" << 2 << 21.5 << false << true << QString() << true;
        QTest::newRow("a downloaded file") << "local" << 3 << 4.0 << true << false << QStringLiteral("media-7")
                                           << false;
    }
    void eachOpenerHandsThePageItsWholeLaunch()
    {
        QFETCH(QString, opener);
        QFETCH(int, index);
        QFETCH(double, start);
        QFETCH(bool, local);
        QFETCH(bool, allowOnline);
        QFETCH(QString, mediaItemId);
        QFETCH(bool, incoming);
        // Built for every row but used by the hand-off alone. It has to live to the end of the
        // function, where its address is compared with what the launch carries.
        LanIncomingPlayback handOff(m_detail, index, m_store->profileEpoch(), start);
        QObject context;
        DetailScreen screen;

        if (opener == u"detail") {
            // The record is keyed by episode number, not by list position, so the opener has to
            // turn the number back into the index the row expects.
            watch(m_detail.episodes.at(index).number, start);
            screen.setDrama(m_detail.drama);
            screen.setRepository(&m_repository);
            screen.setStore(m_store.get());
            screen.open();
            // Resuming is asked for only once the screen has finished loading the drama.
            QTRY_VERIFY(!screen.loading());
            screen.playResume();
        } else if (opener == u"direct") {
            watch(m_detail.episodes.at(index).number, start);
            test::wait(openPlaybackDirectly(&context, m_detail.drama, &m_repository, m_store.get()));
        } else if (opener == u"handOff") {
            // What the root does with the navigator's hand-off.
            test::wait(PlaybackLauncher::instance().open(PlayerLaunch::handOff(handOff), &m_repository, m_store.get()));
        } else {
            // Starts as an online launch and is then turned into a local one, so the flags and the
            // media id are what set this row apart.
            PlayerLaunch launch = PlayerLaunch::online(m_detail, index, start);
            launch.local = true;
            launch.allowOnline = false;
            launch.mediaItemId = mediaItemId;
            test::openPlayerPage(launch, &m_repository, m_store.get());
        }

        const QList<test::FakeNavigator::Pushed> &pushes = m_services->navigator.pushes;
        // The list is held by reference and polled, because a push may come after the opener has
        // returned; first() below needs it to be non-empty.
        QTRY_COMPARE(pushes.size(), 1);
        QCOMPARE(pushes.first().page, PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"));
        const QVariantMap properties = pushes.first().properties;
        const QStringList keys = properties.keys();
        // Compared as a set, so key order is irrelevant but one property too many fails as surely
        // as one missing.
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()),
                 (QSet<QString>{QStringLiteral("launch"), QStringLiteral("repository"), QStringLiteral("store")}));
        QCOMPARE(properties.value(QStringLiteral("repository")).value<QObject *>(), &m_repository);
        QCOMPARE(properties.value(QStringLiteral("store")).value<QObject *>(), m_store.get());
        const QVariant value = properties.value(QStringLiteral("launch"));
        // Checked before the conversion, since value() on an unrelated type would give a default
        // launch and a misleading mismatch further down.
        QCOMPARE(value.metaType(), QMetaType::fromType<PlayerLaunch>());
        const PlayerLaunch launch = value.value<PlayerLaunch>();
        QCOMPARE(launch.detail.drama.id, m_detail.drama.id);
        QCOMPARE(launch.detail.episodes, m_detail.episodes);
        QCOMPARE(launch.index, index);
        QCOMPARE(launch.startPosition, start);
        QCOMPARE(launch.local, local);
        QCOMPARE(launch.allowOnline, allowOnline);
        QCOMPARE(launch.mediaItemId, mediaItemId);
        // Identity, not equality: the hand-off row must carry this very object, and the other rows
        // null.
        QCOMPARE(launch.incoming.data(), incoming ? &handOff : nullptr);
    }

    // Without its services the launcher opens no page: one that could not play would be an empty page.
    void noPageWithoutItsServices()
    {
        // Each call leaves out one service and is awaited to its end before the push list is read.
        test::wait(PlaybackLauncher::instance().open(PlayerLaunch::online(m_detail, 0), &m_repository, nullptr));
        test::wait(PlaybackLauncher::instance().open(PlayerLaunch::online(m_detail, 0), nullptr, m_store.get()));
        QVERIFY(m_services->navigator.pushes.isEmpty());
    }
};

QTEST_MAIN(TestPlaybackLauncher)
#include "tst_playback_launcher.moc"
