#include "catalog/home_screen.h"
#include "core/completion.h"
#include "core/core_bridge.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "data/catalog/catalog_sort.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_playback_launcher.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

// The home screen's controller and its catalogue column on the demo core, with a real store and the dialog and
// page services faked: cached and network pages, pauses and late results, "加载更多", library updates, the back
// chain, the tabs of a user without the download right, the launch of a tile, the search, the multi-select, and
// the shell following the column and the store's sources.
namespace {

// The administrator has the test PIN, which unlocks a store built with the quick hash.
Json twoOpenUsers(bool kidDownloads)
{
    Json administrator = test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true);
    administrator["pinHash"] = json::toStd(test::quickHashNow(test::kAdministratorPin,
                                                              json::toQString(administrator["salt"].get<std::string>())));
    Json list = Json::array();
    list.push_back(administrator);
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
    test::FakePlaybackLauncher m_launcher;

    std::unique_ptr<HomeScreen> makeHome()
    {
        auto home = std::make_unique<HomeScreen>();
        home->setRepository(&m_repository);
        home->setStore(m_store.get());
        return home;
    }

    // A home screen and its catalogue column.
    struct Opened {
        std::unique_ptr<HomeScreen> home;
        HomeCatalogColumn *catalog = nullptr;
    };

    // Opens and waits for the first catalogue and the categories.
    Opened openedHome()
    {
        auto home = makeHome();
        HomeCatalogColumn *catalog = home->catalog();
        home->open();
        [&] { QTRY_VERIFY(!catalog->loading() && !catalog->loadingCategories()); }();
        return {std::move(home), catalog};
    }

    static void control(const Json &controls) { DemoCoreControl::apply(controls); }

    // Ends the screen and waits for the core to answer what closing sent: those requests time out on the test's
    // clock, which must outlive them.
    static void closeOnClock(std::unique_ptr<HomeScreen> &home, test::ManualClockScope &clock)
    {
        home.reset();
        QTRY_COMPARE(clock->pendingTimers(), 0);
    }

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
            test::storedRecord({{"profiles", json::dump(twoOpenUsers(false))}, {"forceLogin", false}}), test::quickHash);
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
        // A read the test left behind (a load superseded, or the one the screen ran again) ends here rather than
        // after the test, where its suspended frames would outlive the application.
        QTRY_COMPARE_WITH_TIMEOUT(CoreBridge::unfinishedExchanges(), 0, 30000);
        m_services.reset();
        m_repository.setStore(nullptr);
        m_store.reset();
    }

    // The first page from the network, then "加载更多" until the end; the grid shows the list in tiles.
    void firstPageThenMore()
    {
        auto [home, catalog] = openedHome();
        QCOMPARE(catalog->items().size(), 20);
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
        QCOMPARE(catalog->model()->rowCount(), 20);
        QVERIFY(!catalog->error());
        QCOMPARE(home->groupId(), QStringLiteral("hongguo"));
        QVERIFY(catalog->displayCategories().size() > 2);
        QCOMPARE(catalog->displayCategories().at(1).name, QStringLiteral("推荐"));
        QSignalSpy resets(catalog->model(), &QAbstractItemModel::modelReset);
        catalog->loadMore();
        QTRY_COMPARE(catalog->items().size(), 40);
        // The grid keeps its rows: the second page is appended.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(catalog->model()->rowCount(), 40);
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
        HomeCatalogColumn *catalog = home->catalog();
        home->open();
        QTRY_VERIFY(!catalog->items().isEmpty());
        const qsizetype cached = catalog->items().size();
        QCOMPARE(catalog->loading(), !fresh);
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
        QTRY_VERIFY(!catalog->loading());
        // The network's failure reaches only the stale path, and stays behind the list.
        QCOMPARE(catalog->error().value_or(QString()), fresh ? QString() : QStringLiteral("网络错误"));
        QCOMPARE(catalog->items().size(), cached);
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
    }

    // A failed first load shows its text; a failed "more" keeps the list and a second try goes on.
    void failures()
    {
        control({{"failures", {{"catalog", {{"error", "网络错误"}}}, {"cached", {{"error", "缓存不可用"}}}}}});
        auto failed = makeHome();
        failed->open();
        QTRY_VERIFY(!failed->catalog()->loading());
        QCOMPARE(failed->catalog()->body(), QStringLiteral("failed"));
        QVERIFY(!failed->catalog()->error().value_or(QString()).isEmpty());
        control({{"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        failed->catalog()->retry();
        QTRY_COMPARE(failed->catalog()->body(), QStringLiteral("grid"));

        auto [home, catalog] = openedHome();
        const qsizetype shown = catalog->items().size();
        QVERIFY(shown > 0);
        control({{"failures", {{"catalog", {{"error", "网络错误"}}}}}});
        catalog->loadMore();
        QTRY_VERIFY(catalog->error().has_value());
        QVERIFY(!catalog->loadingMore());
        QCOMPARE(catalog->items().size(), shown);
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
        control({{"failures", {{"catalog", nullptr}}}});
        catalog->loadMore();
        QTRY_COMPARE(catalog->items().size(), shown + 20);
    }

    // A load that a pause, or the screen's closing, overtook never writes the list.
    void overtakenLoadsNeverWrite()
    {
        control({{"delays", {{"catalog", 300}}}, {"cachedFresh", false}, {"failures", {{"cached", {{"error", "x"}}}}}});
        auto paused = makeHome();
        paused->open();
        QVERIFY(paused->catalog()->loading());
        paused->catalog()->pauseCatalog();
        auto closed = makeHome();
        closed->open();
        closed->close();
        QTest::qWait(600);
        QVERIFY(paused->catalog()->items().isEmpty());
        QVERIFY(!paused->catalog()->loading());
        QVERIFY(!paused->catalog()->error());
        QVERIFY(closed->catalog()->items().isEmpty());
    }

    // A launch during the first load pauses it; coming back with no page since, the catalogue loads again
    // instead of saying nothing matched.
    void launchDuringTheFirstLoadReloadsAfter()
    {
        control({{"delays", {{"catalog", 300}}}});
        auto home = makeHome();
        HomeCatalogColumn *catalog = home->catalog();
        home->open();
        QVERIFY(catalog->loading());
        m_launcher.hold = true;
        home->openDrama(QVariant::fromValue(Drama()));
        QVERIFY(!catalog->loading());
        QTest::qWait(500);
        QVERIFY(catalog->items().isEmpty());
        control({{"delays", {{"catalog", nullptr}}}});
        m_launcher.held->resolve();
        QTRY_VERIFY(!catalog->items().isEmpty());
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
    }

    // Until the launch has its player, more taps (plays or downloads) start nothing.
    void secondTapIgnored()
    {
        auto [home, catalog] = openedHome();
        const Drama drama = catalog->items().first();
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
        HomeCatalogColumn *catalog = home->catalog();
        home->open();
        QVERIFY(catalog->loadingCategories());
        // A library update's cache-only read arrives while the full read runs.
        auto cacheOnly = catalog->loadCategories(true);
        QTRY_VERIFY(!catalog->loadingCategories());
        test::wait(std::move(cacheOnly));
        QCOMPARE(catalog->categoryWarning().value_or(QString()), QStringLiteral("部分分类暂未加载，点击重试"));
        test::wait(catalog->loadCategories(true));
        QCOMPARE(catalog->categoryWarning().value_or(QString()), QStringLiteral("部分分类暂未加载，点击重试"));
        control({{"failures", {{"categories", nullptr}}}, {"delays", {{"categories", nullptr}}}});
        test::wait(catalog->loadCategories(false, true));
        QCOMPARE(catalog->categoryWarning(), std::nullopt);
    }

    // Two update reports 50 ms apart: one re-read of the cached catalogue.
    void updateReportsCoalesce()
    {
        // Before the screen, which keeps its timer on it.
        test::ManualClockScope clock;
        auto [home, catalog] = openedHome();
        const qsizetype shown = catalog->items().size();
        QSignalSpy applied(catalog, &HomeCatalogColumn::updatesApplied);
        catalog->catalogUpdated(QStringLiteral("hongguo"));
        clock->advance(50);
        catalog->catalogUpdated(QStringLiteral("huangdou"));
        clock->advance(60);
        QTest::qWait(50);
        QCOMPARE(applied.size(), 0);
        clock->advance(50);
        QTRY_COMPARE(applied.size(), 1);
        // Only the source the user may see is read.
        QCOMPARE(applied.first().first().toStringList(), QStringList{QStringLiteral("hongguo")});
        QTRY_VERIFY(!catalog->loading() && !catalog->loadingCategories());
        QTest::qWait(50);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(catalog->items().size(), shown);
        closeOnClock(home, clock);
    }

    // Television: Back goes to "发现" from another tab, then empties the search text, then leaves.
    void televisionBackChain()
    {
        auto [home, catalog] = openedHome();
        home->selectTab(2);
        QVERIFY(!home->handlesBack());
        QVERIFY(!home->back());
        home->setTelevision(true);
        QVERIFY(home->handlesBack());
        QVERIFY(home->back());
        QCOMPARE(home->tab(), 0);
        catalog->setSearchText(QStringLiteral("龙王"));
        QVERIFY(home->handlesBack());
        QVERIFY(home->back());
        QCOMPARE(catalog->searchText(), QString());
        QVERIFY(!home->handlesBack());
        QVERIFY(!home->back());
    }

    // The shell's own state that reads the column is announced with the column's changes: the back handling and
    // the published "更多" menu, whose "更新剧库" (at this width) is not offered over "推荐".
    void shellFollowsTheColumn_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("handlesBack");
        QTest::addColumn<QString>("firstItem");
        QTest::newRow("search text") << "search" << true << "update";
        QTest::newRow("selection") << "select" << true << "update";
        QTest::newRow("推荐") << "recommendations" << false << "sources";
    }
    void shellFollowsTheColumn()
    {
        QFETCH(QString, change);
        QFETCH(bool, handlesBack);
        QFETCH(QString, firstItem);
        auto [home, catalog] = openedHome();
        home->setTelevision(true);
        home->setAvailableWidth(399);
        const auto *menu = home->property("menu").value<KeyedListModel *>();
        QCOMPARE(menu->rows().first().key, QStringLiteral("update"));
        QVERIFY(!home->handlesBack());
        QSignalSpy changes(home.get(), &HomeScreen::changed);
        if (change == u"search")
            catalog->setSearchText(QStringLiteral("龙王"));
        else if (change == u"select")
            catalog->selectDrama(QVariant::fromValue(catalog->items().first()));
        else
            catalog->changeCategory(HomeCatalog::kRecommendationsId);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(home->handlesBack(), handlesBack);
        QCOMPARE(menu->rows().first().key, firstItem);
    }

    // The shell follows the store's sources: a lock leaves none, and the column empties without loading; the
    // unlock brings the source back, whose list the column reads again.
    void sourcesFollowTheStore()
    {
        auto [home, catalog] = openedHome();
        QSignalSpy groups(home.get(), &HomeScreen::groupsChanged);
        m_store->lock();
        QVERIFY(catalog->noSources());
        QVERIFY(catalog->items().isEmpty());
        QVERIFY(!catalog->loading() && !catalog->loadingMore() && !catalog->hasMore());
        QCOMPARE(catalog->model()->rowCount(), 0);
        QCOMPARE(groups.size(), 1);
        QVERIFY(home->property("groups").toList().isEmpty());

        test::wait(m_store->switchProfile(QStringLiteral("default"), test::kAdministratorPin));
        QVERIFY(!catalog->noSources());
        QTRY_VERIFY(!catalog->loading() && !catalog->loadingCategories());
        QVERIFY(!catalog->items().isEmpty());
        QCOMPARE(catalog->model()->rowCount(), catalog->items().size());
        QCOMPARE(catalog->body(), QStringLiteral("grid"));
        QCOMPARE(home->groupId(), QStringLiteral("hongguo"));
        QCOMPARE(groups.size(), 2);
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
        auto [home, catalog] = openedHome();
        QCOMPARE(home->offeredTabs().size(), tabs);
        QCOMPARE(home->property("tabs").toList().size(), tabs);
        QCOMPARE(catalog->downloads(), download);
        home->startSelecting();
        QCOMPARE(catalog->selecting(), download);
        // Back ends multi-select, also outside television mode.
        QCOMPARE(home->handlesBack(), download);
        QCOMPARE(home->back(), download);
        QVERIFY(!catalog->selecting());
    }

    // The store's library changes badges row by row; the sort changes the order, and nothing reloads.
    void storeChangesReachTheGrid()
    {
        auto [home, catalog] = openedHome();
        QSignalSpy resets(catalog->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(catalog->model(), &QAbstractItemModel::dataChanged);
        const Drama drama = catalog->items().at(3);
        test::wait(m_store->toggleFavorite(drama));
        QTRY_COMPARE(catalog->model()->badges().at(3), QStringLiteral("想看"));
        QCOMPARE(resets.size(), 0);
        QVERIFY(!changes.isEmpty());
        CatalogView view = m_store->catalogView();
        view.sort = CatalogSort::Name;
        test::wait(m_store->setCatalogView(view));
        QTRY_COMPARE(resets.size(), 1);
        QVERIFY(!catalog->loading());
        QCOMPARE(catalog->model()->rowCount(), catalog->items().size());
        QVERIFY(catalog->sortActive());
    }

    // The menu: "界面模式" asks with the current mode ticked and stores the choice; the shell's pages are asked
    // for through signals.
    void menu()
    {
        auto home = openedHome().home;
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

    // On an online-search group typing starts no load; a submit is remembered and searched trimmed; emptying the
    // field reloads the whole catalogue 300 ms after the last edit, and typing again within them keeps it from
    // happening. The recent searches are offered only while the field is open and empty.
    void searchOnlineGroup()
    {
        test::ManualClockScope clock;
        auto [home, catalog] = openedHome();
        const QString title = catalog->items().at(4).title;
        catalog->toggleSearch();
        QVERIFY(catalog->searchOpen());
        catalog->searchChanged(title.left(1));
        clock->advance(1000);
        QVERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), QString());

        catalog->submitSearch(QStringLiteral("  ") + title + QStringLiteral(" "));
        QCOMPARE(catalog->searchText(), title);
        QVERIFY(catalog->loading());
        QTRY_VERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), title);
        QVERIFY(std::any_of(catalog->items().cbegin(), catalog->items().cend(),
                            [&title](const Drama &drama) { return drama.title == title; }));
        test::wait(m_store->waitForQueuedWork());
        QCOMPARE(m_store->recentSearches().value(0), title);
        QCOMPARE(catalog->recentSearches(), QStringList());

        catalog->searchChanged(QString());
        QCOMPARE(catalog->recentSearches(), QStringList{title});
        clock->advance(299);
        QVERIFY(!catalog->loading());
        catalog->searchChanged(QStringLiteral("x"));
        clock->advance(299);
        catalog->searchChanged(QString());
        clock->advance(299);
        QVERIFY(!catalog->loading());
        clock->advance(1);
        QVERIFY(catalog->loading());
        QTRY_VERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), QString());
        QCOMPARE(catalog->items().size(), 20);

        // Closing the field with text empties it and reloads the same way.
        catalog->submitSearch(title);
        QTRY_VERIFY(!catalog->loading());
        catalog->toggleSearch();
        QVERIFY(!catalog->searchOpen());
        QCOMPARE(catalog->searchText(), QString());
        QCOMPARE(catalog->recentSearches(), QStringList());
        clock->advance(300);
        QVERIFY(catalog->loading());
        QTRY_VERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), QString());
        closeOnClock(home, clock);
    }

    // A paste longer than the field takes is cut at the field's limit, typed or submitted, so neither the filter
    // nor a search ever sees more.
    void aLongPasteIsCutAtTheField()
    {
        test::ManualClockScope clock;
        auto [home, catalog] = openedHome();
        catalog->toggleSearch();
        const QString paste = QStringLiteral("甜宠") + QString(100'000, u'x');
        catalog->searchChanged(paste);
        QCOMPARE(catalog->searchText(), paste.left(kMaxSearchTextLength));
        catalog->submitSearch(QStringLiteral("  ") + paste);
        QCOMPARE(catalog->searchText(), (QStringLiteral("  ") + paste).left(kMaxSearchTextLength).trimmed());
        QTRY_VERIFY(!catalog->loading());
        QVERIFY(catalog->loadedQuery().size() <= kMaxSearchTextLength);
        closeOnClock(home, clock);
    }

    // An edit while a search page or a further page loads abandons that load: nothing it brings is shown. The list
    // a new search emptied stays empty, so the column says nothing matched until the next submit.
    void editAbandonsRunningLoad_data()
    {
        QTest::addColumn<bool>("more");
        QTest::newRow("search") << false;
        QTest::newRow("more") << true;
    }
    void editAbandonsRunningLoad()
    {
        QFETCH(bool, more);
        test::ManualClockScope clock;
        auto [home, catalog] = openedHome();
        const QString title = catalog->items().at(4).title;
        const qsizetype shown = catalog->items().size();
        control({{"delays", {{"catalog", 300}}}});
        if (more)
            catalog->loadMore();
        else
            catalog->submitSearch(title);
        QVERIFY(catalog->loading() || catalog->loadingMore());
        catalog->searchChanged(title + QStringLiteral("x"));
        QVERIFY(!catalog->loading() && !catalog->loadingMore());
        QTest::qWait(700);
        QCOMPARE(catalog->loadedQuery(), QString());
        QCOMPARE(catalog->items().size(), more ? shown : 0);
        QCOMPARE(catalog->body(), more ? QStringLiteral("grid") : QStringLiteral("noMatch"));
        closeOnClock(home, clock);
    }

    // Television: the toggle asks in the dialog. Its "清空" ("") empties the search and reloads at once, with no
    // wait; closing it without an answer changes nothing.
    void televisionDialog_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("清空") << QVariant(QString()) << true;
        QTest::newRow("取消") << QVariant() << false;
    }
    void televisionDialog()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, reloads);
        test::ManualClockScope clock;
        auto [home, catalog] = openedHome();
        const QString title = catalog->items().at(4).title;
        catalog->submitSearch(title);
        QTRY_VERIFY(!catalog->loading());
        home->setTelevision(true);
        m_services->dialogs.script = {answer};
        catalog->toggleSearch();
        QCOMPARE(m_services->dialogs.asked.size(), 1);
        QCOMPARE(m_services->dialogs.asked.first().title,
                 PageNavigator::page(u"Kavelin/Catalog", u"TelevisionSearchDialog.qml").toString());
        QVERIFY(!catalog->searchOpen());
        if (reloads) {
            QTRY_VERIFY(catalog->loading());
        } else {
            QTest::qWait(100);
            QVERIFY(!catalog->loading());
        }
        QCOMPARE(catalog->searchText(), reloads ? QString() : title);
        QTRY_VERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), reloads ? QString() : title);
        closeOnClock(home, clock);
    }

    // From "推荐", opening the field or submitting a search goes back to the catalogue under "全部" and loads it.
    void searchLeavesRecommendations_data()
    {
        QTest::addColumn<bool>("submit");
        QTest::newRow("toggle") << false;
        QTest::newRow("submit") << true;
    }
    void searchLeavesRecommendations()
    {
        QFETCH(bool, submit);
        auto [home, catalog] = openedHome();
        const QString title = catalog->items().at(4).title;
        catalog->changeCategory(catalog->displayCategories().at(2).id);
        QTRY_VERIFY(!catalog->loading());
        catalog->changeCategory(HomeCatalog::kRecommendationsId);
        QVERIFY(catalog->showRecommendations());
        if (submit)
            catalog->submitSearch(title);
        else
            catalog->toggleSearch();
        QVERIFY(!catalog->showRecommendations());
        QCOMPARE(catalog->searchOpen(), !submit);
        QCOMPARE(catalog->category(), QString());
        QVERIFY(catalog->loading());
        QTRY_VERIFY(!catalog->loading());
        QCOMPARE(catalog->loadedQuery(), submit ? title : QString());
        QVERIFY(!catalog->items().isEmpty());
    }

    // The 51st drama is refused with the message and changes nothing; a chosen one can always be taken out, and
    // then another fits again, at the end.
    void selectionLimit()
    {
        auto [home, catalog] = openedHome();
        while (catalog->items().size() <= 50) {
            const qsizetype shown = catalog->items().size();
            catalog->loadMore();
            QTRY_VERIFY(catalog->items().size() > shown);
        }
        const QList<Drama> items = catalog->items();
        for (int i = 0; i < 50; ++i)
            catalog->selectDrama(QVariant::fromValue(items.at(i)));
        QVERIFY(catalog->selecting());
        QCOMPARE(catalog->selection()->count(), 50);
        Toaster::instance().dismiss();
        catalog->selectDrama(QVariant::fromValue(items.at(50)));
        QCOMPARE(catalog->selection()->count(), 50);
        QCOMPARE(Toaster::instance().message(), QStringLiteral("一次最多选择 50 部短剧，请分批下载"));
        Toaster::instance().dismiss();
        catalog->selectDrama(QVariant::fromValue(items.at(7)));
        QCOMPARE(catalog->selection()->count(), 49);
        QVERIFY(!catalog->selection()->contains(items.at(7).id));
        catalog->selectDrama(QVariant::fromValue(items.at(50)));
        QCOMPARE(catalog->selection()->count(), 50);
        QCOMPARE(catalog->selection()->dramas().last().id, items.at(50).id);
        QVERIFY(!Toaster::instance().showing());
    }

    // "清空" empties the choice and stays in the mode; every way out of the mode empties it too.
    void selectionExits_data()
    {
        QTest::addColumn<QString>("exit");
        QTest::newRow("清空") << "clear";
        QTest::newRow("取消") << "cancel";
        QTest::newRow("back") << "back";
        QTest::newRow("tab") << "tab";
        QTest::newRow("source") << "source";
        QTest::newRow("category") << "category";
        QTest::newRow("推荐") << "recommendations";
        QTest::newRow("search edit") << "edit";
        QTest::newRow("search submit") << "submit";
    }
    void selectionExits()
    {
        QFETCH(QString, exit);
        auto [home, catalog] = openedHome();
        for (int i = 0; i < 3; ++i)
            catalog->selectDrama(QVariant::fromValue(catalog->items().at(i)));
        QCOMPARE(catalog->selection()->count(), 3);
        QVERIFY(home->handlesBack());
        QSignalSpy changes(catalog->selection(), &DramaSelection::changed);
        if (exit == u"clear")
            catalog->clearSelected();
        else if (exit == u"cancel")
            catalog->cancelSelection();
        else if (exit == u"back")
            QVERIFY(home->back());
        else if (exit == u"tab")
            home->selectTab(1);
        else if (exit == u"source")
            home->changeSource(SourceSite::byId(QStringLiteral("huangdou")));
        else if (exit == u"category")
            catalog->changeCategory(catalog->displayCategories().at(2).id);
        else if (exit == u"recommendations")
            catalog->changeCategory(HomeCatalog::kRecommendationsId);
        else if (exit == u"edit")
            catalog->searchChanged(QStringLiteral("龙"));
        else if (exit == u"submit")
            catalog->submitSearch(QStringLiteral("龙"));
        QCOMPARE(catalog->selection()->count(), 0);
        QCOMPARE(catalog->selecting(), exit == u"clear");
        QCOMPARE(home->handlesBack(), exit == u"clear");
        QVERIFY(!changes.isEmpty());
    }

    // A library update brings fresher records: a chosen drama's record is replaced where it stands.
    void libraryUpdateRefreshesTheSelection()
    {
        auto [home, catalog] = openedHome();
        const QList<Drama> items = catalog->items();
        Drama stale = items.at(1);
        stale.title = QStringLiteral("旧名");
        catalog->selectDrama(QVariant::fromValue(items.at(0)));
        catalog->selectDrama(QVariant::fromValue(stale));
        catalog->selectDrama(QVariant::fromValue(items.at(2)));
        QSignalSpy applied(catalog, &HomeCatalogColumn::updatesApplied);
        catalog->catalogUpdated(QStringLiteral("hongguo"));
        QTRY_COMPARE(applied.size(), 1);
        const QList<Drama> chosen = catalog->selection()->dramas();
        QCOMPARE(chosen.size(), 3);
        QCOMPARE(chosen.at(0).id, items.at(0).id);
        QCOMPARE(chosen.at(1).id, items.at(1).id);
        QCOMPARE(chosen.at(1).title, items.at(1).title);
        QCOMPARE(chosen.at(2).id, items.at(2).id);
        QTRY_VERIFY(!catalog->loading() && !catalog->loadingCategories());
    }

    // "下一步" pauses the catalogue and opens the batch page with the dramas in the order chosen; coming back,
    // the mode and the choice are as they were.
    void batchDownloadKeepsTheSelection()
    {
        auto [home, catalog] = openedHome();
        const QList<Drama> items = catalog->items();
        for (const int i : {5, 0, 3})
            catalog->selectDrama(QVariant::fromValue(items.at(i)));
        bool pausedMeanwhile = false;
        m_services->navigator.whilePushed = [&](const test::FakeNavigator::Pushed &) {
            pausedMeanwhile = !catalog->loading() && catalog->selecting();
        };
        catalog->downloadSelected();
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        const test::FakeNavigator::Pushed pushed = m_services->navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Media", u"BatchDownloadScreen.qml"));
        QStringList ids;
        for (const Drama &drama : pushed.properties.value(QStringLiteral("request")).value<BatchDownloadRequest>().dramas)
            ids.append(drama.id);
        QCOMPARE(ids, (QStringList{items.at(5).id, items.at(0).id, items.at(3).id}));
        QVERIFY(pausedMeanwhile);
        QVERIFY(catalog->selecting());
        QCOMPARE(catalog->selection()->ids(), (QVariantList{items.at(5).id, items.at(0).id, items.at(3).id}));

        // Nothing chosen: no page.
        catalog->clearSelected();
        catalog->downloadSelected();
        QCOMPARE(m_services->navigator.pushes.size(), 1);
    }

    // The drama actions' "多选下载" chooses that drama; without the right, nothing can be chosen at all.
    void selectionNeedsTheRight_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("with") << true;
        QTest::newRow("without") << false;
    }
    void selectionNeedsTheRight()
    {
        QFETCH(bool, download);
        m_store = std::make_unique<LocalStore>(
            test::storedRecord({{"profiles", json::dump(twoOpenUsers(download))}, {"forceLogin", false}}));
        m_repository.setStore(m_store.get());
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        auto [home, catalog] = openedHome();
        const Drama drama = catalog->items().at(2);
        catalog->selectDrama(QVariant::fromValue(drama));
        QCOMPARE(catalog->selecting(), download);
        QCOMPARE(catalog->selection()->count(), download ? 1 : 0);
    }

    // "榜单" pauses the catalogue and pushes the rankings page by its address, for the group shown.
    void rankingsPage()
    {
        control({{"delays", {{"catalog", 300}}}});
        auto home = makeHome();
        HomeCatalogColumn *catalog = home->catalog();
        home->open();
        QVERIFY(catalog->loading());
        test::wait(home->showRankings());
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        const test::FakeNavigator::Pushed pushed = m_services->navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Catalog", u"RankingsPage.qml"));
        QCOMPARE(pushed.properties.value(QStringLiteral("initialGroupId")).toString(), QStringLiteral("hongguo"));
        QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<QObject *>(), m_store.get());
        // The first load the page paused runs again on the return.
        QVERIFY(catalog->loading());
        QTRY_VERIFY(!catalog->items().isEmpty());
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
