#include "catalog/home_screen.h"
#include "core/completion.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The home screen's controller on the demo core, with a real store and the dialog and page services faked:
// cached and network pages, pauses and late results, "加载更多", library updates, the back chain, the tabs of
// a user without the download right, and the launch of a tile.
namespace {

// Plays nothing; a launch it holds stays "launching" until released.
class FakeLauncher final : public PlaybackLauncher
{
public:
    QList<Drama> launched;
    bool hold = false;
    std::optional<Completion<void>> held;
    const QObject *running = nullptr;

    QCoro::Task<> openDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository>,
                               QPointer<LocalStore>) override
    {
        launched.append(drama);
        if (!hold)
            co_return;
        running = context.data();
        held.emplace();
        const Completion<void> released = *held;
        co_await released;
        running = nullptr;
    }
    [[nodiscard]] bool launching(const QObject *context) const override { return context && context == running; }
};

Json twoOpenUsers(bool kidDownloads)
{
    Json list = Json::array();
    list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
    Json kid = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
    kid["download"] = kidDownloads;
    list.push_back(kid);
    return list;
}

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT

    NativeRepository m_repository;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<test::FakeServices> m_services;
    FakeLauncher m_launcher;

    std::unique_ptr<HomeScreen> makeHome()
    {
        auto home = std::make_unique<HomeScreen>();
        home->setRepository(&m_repository);
        home->setStore(m_store.get());
        return home;
    }

    // Opens and waits for the first catalogue and the categories.
    std::unique_ptr<HomeScreen> openedHome()
    {
        auto home = makeHome();
        home->open();
        [&] { QTRY_VERIFY(!home->loading() && !home->loadingCategories()); }();
        return home;
    }

    static void control(const Json &controls) { DemoCoreControl::apply(controls); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        test::wait(m_repository.initialize());
        PlaybackLauncher::setInstance(&m_launcher);
    }

    void cleanupTestCase() { PlaybackLauncher::setInstance(nullptr); }

    void init()
    {
        m_store = std::make_unique<LocalStore>(
            test::storedRecord({{"profiles", json::dump(twoOpenUsers(false))}, {"forceLogin", false}}));
        m_repository.setStore(m_store.get());
        m_services = std::make_unique<test::FakeServices>();
        m_launcher.launched.clear();
        m_launcher.hold = false;
        control({{"delays", {{"catalog", nullptr}, {"categories", nullptr}}},
                 {"failures", {{"catalog", nullptr}, {"categories", nullptr}, {"cached", nullptr}}},
                 {"cachedFresh", nullptr}});
    }

    void cleanup()
    {
        // The library refreshes the screen started run on after it.
        test::wait(m_store->waitForQueuedWork());
        m_services.reset();
        m_repository.setStore(nullptr);
        m_store.reset();
    }

    // The first page from the network, then "加载更多" until the end; the grid shows the list in tiles.
    void firstPageThenMore()
    {
        auto home = openedHome();
        QCOMPARE(home->items().size(), 20);
        QCOMPARE(home->body(), QStringLiteral("grid"));
        QCOMPARE(home->model()->rowCount(), 20);
        QVERIFY(!home->error());
        QCOMPARE(home->groupId(), QStringLiteral("hongguo"));
        QVERIFY(home->displayCategories().size() > 2);
        QCOMPARE(home->displayCategories().at(1).name, QStringLiteral("推荐"));
        QSignalSpy resets(home->model(), &QAbstractItemModel::modelReset);
        home->loadMore();
        QTRY_COMPARE(home->items().size(), 40);
        // The grid keeps its rows: the second page is appended.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(home->model()->rowCount(), 40);
    }

    // A stale cached page shows at once and keeps loading until the network page; a fresh one ends the load by
    // itself, and the network is not asked.
    void cachedPages_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::newRow("stale, then the network") << false;
        QTest::newRow("fresh alone") << true;
    }
    void cachedPages()
    {
        QFETCH(bool, fresh);
        // Served once, so the core's cache holds the first page.
        openedHome();
        control({{"cachedFresh", fresh}, {"delays", {{"catalog", 400}}}, {"failures", {{"catalog", {{"error", "网络错误"}}}}}});
        auto home = makeHome();
        home->open();
        QTRY_VERIFY(!home->items().isEmpty());
        const qsizetype cached = home->items().size();
        QCOMPARE(home->loading(), !fresh);
        QCOMPARE(home->body(), QStringLiteral("grid"));
        QTRY_VERIFY(!home->loading());
        // The network's failure reaches only the stale path, and stays behind the list.
        QCOMPARE(home->error().value_or(QString()), fresh ? QString() : QStringLiteral("网络错误"));
        QCOMPARE(home->items().size(), cached);
        QCOMPARE(home->body(), QStringLiteral("grid"));
    }

    // A failed first load shows its text; a failed "more" keeps the list and a second try goes on.
    void failures()
    {
        control({{"failures", {{"catalog", {{"error", "网络错误"}}}, {"cached", {{"error", "缓存不可用"}}}}}});
        auto failed = makeHome();
        failed->open();
        QTRY_VERIFY(!failed->loading());
        QCOMPARE(failed->body(), QStringLiteral("failed"));
        QVERIFY(!failed->error().value_or(QString()).isEmpty());
        control({{"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        failed->retry();
        QTRY_COMPARE(failed->body(), QStringLiteral("grid"));

        auto home = openedHome();
        const qsizetype shown = home->items().size();
        QVERIFY(shown > 0);
        control({{"failures", {{"catalog", {{"error", "网络错误"}}}}}});
        home->loadMore();
        QTRY_VERIFY(home->error().has_value());
        QVERIFY(!home->loadingMore());
        QCOMPARE(home->items().size(), shown);
        QCOMPARE(home->body(), QStringLiteral("grid"));
        control({{"failures", {{"catalog", nullptr}}}});
        home->loadMore();
        QTRY_COMPARE(home->items().size(), shown + 20);
    }

    // A load that a pause, or the screen's closing, overtook never writes the list.
    void overtakenLoadsNeverWrite()
    {
        control({{"delays", {{"catalog", 300}}}, {"cachedFresh", false}, {"failures", {{"cached", {{"error", "x"}}}}}});
        auto paused = makeHome();
        paused->open();
        QVERIFY(paused->loading());
        paused->pauseCatalog();
        auto closed = makeHome();
        closed->open();
        closed->close();
        QTest::qWait(600);
        QVERIFY(paused->items().isEmpty());
        QVERIFY(!paused->loading());
        QVERIFY(!paused->error());
        QVERIFY(closed->items().isEmpty());
    }

    // A launch during the first load pauses it; coming back with no page since, the catalogue loads again
    // instead of saying nothing matched.
    void launchDuringTheFirstLoadReloadsAfter()
    {
        control({{"delays", {{"catalog", 300}}}});
        auto home = makeHome();
        home->open();
        QVERIFY(home->loading());
        m_launcher.hold = true;
        home->openDrama(QVariant::fromValue(Drama()));
        QVERIFY(!home->loading());
        QTest::qWait(500);
        QVERIFY(home->items().isEmpty());
        control({{"delays", {{"catalog", nullptr}}}});
        m_launcher.held->resolve();
        QTRY_VERIFY(!home->items().isEmpty());
        QCOMPARE(home->body(), QStringLiteral("grid"));
    }

    // Until the launch has its player, more taps (plays or downloads) start nothing.
    void secondTapIgnored()
    {
        auto home = openedHome();
        const Drama drama = home->items().first();
        m_launcher.hold = true;
        home->openDrama(QVariant::fromValue(drama));
        home->openDrama(QVariant::fromValue(drama));
        home->downloadDrama(QVariant::fromValue(drama));
        QCOMPARE(m_launcher.launched.size(), 1);
        QCOMPARE(m_launcher.launched.first().id, drama.id);
        QCOMPARE(m_services->navigator.pushes.size(), 0);
        m_launcher.held->resolve();
        QTRY_VERIFY(!m_launcher.launching(home.get()));
        m_launcher.hold = false;
        // The download opens the detail page by its address, and one at a time too.
        home->downloadDrama(QVariant::fromValue(drama));
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        QCOMPARE(m_services->navigator.pushes.first().page, PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"));
        QCOMPARE(m_services->navigator.pushes.first().properties.value(QStringLiteral("download")).toBool(), true);
        QCOMPARE(m_services->navigator.pushes.first().properties.value(QStringLiteral("drama")).value<Drama>().id, drama.id);
    }

    // Categories that could not be read keep their warning through cache-only reads, and a running full read is
    // not dropped by one.
    void categoryWarningStands()
    {
        control({{"failures", {{"categories", {{"error", "分类失败"}}}}}, {"delays", {{"categories", 200}}}});
        auto home = makeHome();
        home->open();
        QVERIFY(home->loadingCategories());
        // A library update's cache-only read arrives while the full read runs.
        auto cacheOnly = home->loadCategories(true);
        QTRY_VERIFY(!home->loadingCategories());
        test::wait(std::move(cacheOnly));
        QCOMPARE(home->categoryWarning().value_or(QString()), QStringLiteral("部分分类暂未加载，点击重试"));
        test::wait(home->loadCategories(true));
        QCOMPARE(home->categoryWarning().value_or(QString()), QStringLiteral("部分分类暂未加载，点击重试"));
        control({{"failures", {{"categories", nullptr}}}, {"delays", {{"categories", nullptr}}}});
        test::wait(home->loadCategories(false, true));
        QCOMPARE(home->categoryWarning(), std::nullopt);
    }

    // Two update reports 50 ms apart: one re-read of the cached catalogue.
    void updateReportsCoalesce()
    {
        // Before the screen, which keeps its timer on it.
        test::ManualClockScope clock;
        auto home = openedHome();
        const qsizetype shown = home->items().size();
        QSignalSpy applied(home.get(), &HomeScreen::updatesApplied);
        home->catalogUpdated(QStringLiteral("hongguo"));
        clock->advance(50);
        home->catalogUpdated(QStringLiteral("huangdou"));
        clock->advance(60);
        QTest::qWait(50);
        QCOMPARE(applied.size(), 0);
        clock->advance(50);
        QTRY_COMPARE(applied.size(), 1);
        // Only the source the user may see is read.
        QCOMPARE(applied.first().first().toStringList(), QStringList{QStringLiteral("hongguo")});
        QTRY_VERIFY(!home->loading() && !home->loadingCategories());
        QTest::qWait(50);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(home->items().size(), shown);
    }

    // Television: Back goes to "发现" from another tab, then empties the search text, then leaves.
    void televisionBackChain()
    {
        auto home = openedHome();
        home->selectTab(2);
        QVERIFY(!home->handlesBack());
        QVERIFY(!home->back());
        home->setTelevision(true);
        QVERIFY(home->handlesBack());
        QVERIFY(home->back());
        QCOMPARE(home->tab(), 0);
        home->setSearchText(QStringLiteral("龙王"));
        QVERIFY(home->handlesBack());
        QVERIFY(home->back());
        QCOMPARE(home->searchText(), QString());
        QVERIFY(!home->handlesBack());
        QVERIFY(!home->back());
    }

    // Without the download right: three tabs, no "多选下载", no download choice.
    void tabsFollowTheDownloadRight_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("tabs");
        QTest::newRow("with") << true << 4;
        QTest::newRow("without") << false << 3;
    }
    void tabsFollowTheDownloadRight()
    {
        QFETCH(bool, download);
        QFETCH(int, tabs);
        m_store = std::make_unique<LocalStore>(
            test::storedRecord({{"profiles", json::dump(twoOpenUsers(download))}, {"forceLogin", false}}));
        m_repository.setStore(m_store.get());
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        auto home = openedHome();
        QCOMPARE(home->offeredTabs().size(), tabs);
        QCOMPARE(home->property("tabs").toList().size(), tabs);
        QCOMPARE(home->downloads(), download);
        home->startSelecting();
        QCOMPARE(home->selecting(), download);
        // Back ends multi-select, also outside television mode.
        QCOMPARE(home->handlesBack(), download);
        QCOMPARE(home->back(), download);
        QVERIFY(!home->selecting());
    }

    // The store's library changes badges row by row; the sort changes the order, and nothing reloads.
    void storeChangesReachTheGrid()
    {
        auto home = openedHome();
        QSignalSpy resets(home->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(home->model(), &QAbstractItemModel::dataChanged);
        const Drama drama = home->items().at(3);
        test::wait(m_store->toggleFavorite(drama));
        QTRY_COMPARE(home->model()->badges().at(3), QStringLiteral("想看"));
        QCOMPARE(resets.size(), 0);
        QVERIFY(!changes.isEmpty());
        CatalogView view = m_store->catalogView();
        view.sort = CatalogSort::Name;
        test::wait(m_store->setCatalogView(view));
        QTRY_COMPARE(resets.size(), 1);
        QVERIFY(!home->loading());
        QCOMPARE(home->model()->rowCount(), home->items().size());
        QVERIFY(home->sortActive());
    }

    // The menu: "界面模式" asks with the current mode ticked and stores the choice; the shell's pages are asked
    // for through signals.
    void menu()
    {
        auto home = openedHome();
        QStringList values;
        for (const QVariant &item : home->menuItems())
            values.append(item.toMap().value(QStringLiteral("value")).toString());
        QCOMPARE(values, (QStringList{"sources", "users", "settings", "display", "about"}));
        home->setAvailableWidth(399);
        QCOMPARE(home->menuItems().first().toMap().value(QStringLiteral("value")).toString(), QStringLiteral("update"));

        m_services->dialogs.script = {QStringLiteral("television")};
        home->activateMenu(QStringLiteral("display"));
        QTRY_COMPARE(m_store->displayMode(), QStringLiteral("television"));
        QCOMPARE(m_services->dialogs.asked.first().title, QStringLiteral("界面模式"));
        QSignalSpy profiles(home.get(), &HomeScreen::profilesRequested);
        home->activateMenu(QStringLiteral("users"));
        QCOMPARE(profiles.size(), 1);
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
