#include "catalog/home_screen.h"
#include "core/completion.h"
#include "core/core_bridge.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_playback_launcher.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

// The home screen's controller on the demo core, with a real store and the dialog and page services faked:
// cached and network pages, pauses and late results, "加载更多", library updates, the back chain, the tabs of
// a user without the download right, the launch of a tile, the search and the multi-select.
namespace {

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
    test::FakePlaybackLauncher m_launcher;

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
        closeOnClock(home, clock);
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

    // On an online-search group typing starts no load; a submit is remembered and searched trimmed; emptying the
    // field reloads the whole catalogue 300 ms after the last edit, and typing again within them keeps it from
    // happening. The recent searches are offered only while the field is open and empty.
    void searchOnlineGroup()
    {
        test::ManualClockScope clock;
        auto home = openedHome();
        const QString title = home->items().at(4).title;
        home->toggleSearch();
        QVERIFY(home->searchOpen());
        home->searchChanged(title.left(1));
        clock->advance(1000);
        QVERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), QString());

        home->submitSearch(QStringLiteral("  ") + title + QStringLiteral(" "));
        QCOMPARE(home->searchText(), title);
        QVERIFY(home->loading());
        QTRY_VERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), title);
        QVERIFY(std::any_of(home->items().cbegin(), home->items().cend(),
                            [&title](const Drama &drama) { return drama.title == title; }));
        test::wait(m_store->waitForQueuedWork());
        QCOMPARE(m_store->recentSearches().value(0), title);
        QCOMPARE(home->recentSearches(), QStringList());

        home->searchChanged(QString());
        QCOMPARE(home->recentSearches(), QStringList{title});
        clock->advance(299);
        QVERIFY(!home->loading());
        home->searchChanged(QStringLiteral("x"));
        clock->advance(299);
        home->searchChanged(QString());
        clock->advance(299);
        QVERIFY(!home->loading());
        clock->advance(1);
        QVERIFY(home->loading());
        QTRY_VERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), QString());
        QCOMPARE(home->items().size(), 20);

        // Closing the field with text empties it and reloads the same way.
        home->submitSearch(title);
        QTRY_VERIFY(!home->loading());
        home->toggleSearch();
        QVERIFY(!home->searchOpen());
        QCOMPARE(home->searchText(), QString());
        QCOMPARE(home->recentSearches(), QStringList());
        clock->advance(300);
        QVERIFY(home->loading());
        QTRY_VERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), QString());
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
        auto home = openedHome();
        const QString title = home->items().at(4).title;
        const qsizetype shown = home->items().size();
        control({{"delays", {{"catalog", 300}}}});
        if (more)
            home->loadMore();
        else
            home->submitSearch(title);
        QVERIFY(home->loading() || home->loadingMore());
        home->searchChanged(title + QStringLiteral("x"));
        QVERIFY(!home->loading() && !home->loadingMore());
        QTest::qWait(700);
        QCOMPARE(home->loadedQuery(), QString());
        QCOMPARE(home->items().size(), more ? shown : 0);
        QCOMPARE(home->body(), more ? QStringLiteral("grid") : QStringLiteral("noMatch"));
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
        auto home = openedHome();
        const QString title = home->items().at(4).title;
        home->submitSearch(title);
        QTRY_VERIFY(!home->loading());
        home->setTelevision(true);
        m_services->dialogs.script = {answer};
        home->toggleSearch();
        QCOMPARE(m_services->dialogs.asked.size(), 1);
        QCOMPARE(m_services->dialogs.asked.first().title,
                 PageNavigator::page(u"Kavelin/Catalog", u"TelevisionSearchDialog.qml").toString());
        QVERIFY(!home->searchOpen());
        if (reloads) {
            QTRY_VERIFY(home->loading());
        } else {
            QTest::qWait(100);
            QVERIFY(!home->loading());
        }
        QCOMPARE(home->searchText(), reloads ? QString() : title);
        QTRY_VERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), reloads ? QString() : title);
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
        auto home = openedHome();
        const QString title = home->items().at(4).title;
        home->changeCategory(home->displayCategories().at(2).id);
        QTRY_VERIFY(!home->loading());
        home->changeCategory(HomeCatalog::kRecommendationsId);
        QVERIFY(home->showRecommendations());
        if (submit)
            home->submitSearch(title);
        else
            home->toggleSearch();
        QVERIFY(!home->showRecommendations());
        QCOMPARE(home->searchOpen(), !submit);
        QCOMPARE(home->category(), QString());
        QVERIFY(home->loading());
        QTRY_VERIFY(!home->loading());
        QCOMPARE(home->loadedQuery(), submit ? title : QString());
        QVERIFY(!home->items().isEmpty());
    }

    // The 51st drama is refused with the message and changes nothing; a chosen one can always be taken out, and
    // then another fits again, at the end.
    void selectionLimit()
    {
        auto home = openedHome();
        while (home->items().size() <= 50) {
            const qsizetype shown = home->items().size();
            home->loadMore();
            QTRY_VERIFY(home->items().size() > shown);
        }
        const QList<Drama> items = home->items();
        for (int i = 0; i < 50; ++i)
            home->selectDrama(QVariant::fromValue(items.at(i)));
        QVERIFY(home->selecting());
        QCOMPARE(home->selection()->count(), 50);
        Toaster::instance().dismiss();
        home->selectDrama(QVariant::fromValue(items.at(50)));
        QCOMPARE(home->selection()->count(), 50);
        QCOMPARE(Toaster::instance().message(), QStringLiteral("一次最多选择 50 部短剧，请分批下载"));
        Toaster::instance().dismiss();
        home->selectDrama(QVariant::fromValue(items.at(7)));
        QCOMPARE(home->selection()->count(), 49);
        QVERIFY(!home->selection()->contains(items.at(7).id));
        home->selectDrama(QVariant::fromValue(items.at(50)));
        QCOMPARE(home->selection()->count(), 50);
        QCOMPARE(home->selection()->dramas().last().id, items.at(50).id);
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
        auto home = openedHome();
        for (int i = 0; i < 3; ++i)
            home->selectDrama(QVariant::fromValue(home->items().at(i)));
        QCOMPARE(home->selection()->count(), 3);
        QVERIFY(home->handlesBack());
        QSignalSpy changes(home->selection(), &DramaSelection::changed);
        if (exit == u"clear")
            home->clearSelected();
        else if (exit == u"cancel")
            home->cancelSelection();
        else if (exit == u"back")
            QVERIFY(home->back());
        else if (exit == u"tab")
            home->selectTab(1);
        else if (exit == u"source")
            home->changeSource(SourceSite::byId(QStringLiteral("huangdou")));
        else if (exit == u"category")
            home->changeCategory(home->displayCategories().at(2).id);
        else if (exit == u"recommendations")
            home->changeCategory(HomeCatalog::kRecommendationsId);
        else if (exit == u"edit")
            home->searchChanged(QStringLiteral("龙"));
        else if (exit == u"submit")
            home->submitSearch(QStringLiteral("龙"));
        QCOMPARE(home->selection()->count(), 0);
        QCOMPARE(home->selecting(), exit == u"clear");
        QCOMPARE(home->handlesBack(), exit == u"clear");
        QVERIFY(!changes.isEmpty());
    }

    // A library update brings fresher records: a chosen drama's record is replaced where it stands.
    void libraryUpdateRefreshesTheSelection()
    {
        auto home = openedHome();
        const QList<Drama> items = home->items();
        Drama stale = items.at(1);
        stale.title = QStringLiteral("旧名");
        home->selectDrama(QVariant::fromValue(items.at(0)));
        home->selectDrama(QVariant::fromValue(stale));
        home->selectDrama(QVariant::fromValue(items.at(2)));
        QSignalSpy applied(home.get(), &HomeScreen::updatesApplied);
        home->catalogUpdated(QStringLiteral("hongguo"));
        QTRY_COMPARE(applied.size(), 1);
        const QList<Drama> chosen = home->selection()->dramas();
        QCOMPARE(chosen.size(), 3);
        QCOMPARE(chosen.at(0).id, items.at(0).id);
        QCOMPARE(chosen.at(1).id, items.at(1).id);
        QCOMPARE(chosen.at(1).title, items.at(1).title);
        QCOMPARE(chosen.at(2).id, items.at(2).id);
        QTRY_VERIFY(!home->loading() && !home->loadingCategories());
    }

    // "下一步" pauses the catalogue and opens the batch page with the dramas in the order chosen; coming back,
    // the mode and the choice are as they were.
    void batchDownloadKeepsTheSelection()
    {
        auto home = openedHome();
        const QList<Drama> items = home->items();
        for (const int i : {5, 0, 3})
            home->selectDrama(QVariant::fromValue(items.at(i)));
        bool pausedMeanwhile = false;
        m_services->navigator.whilePushed = [&](const test::FakeNavigator::Pushed &) {
            pausedMeanwhile = !home->loading() && home->selecting();
        };
        home->downloadSelected();
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        const test::FakeNavigator::Pushed pushed = m_services->navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Media", u"BatchDownloadScreen.qml"));
        QStringList ids;
        for (const Drama &drama : pushed.properties.value(QStringLiteral("request")).value<BatchDownloadRequest>().dramas)
            ids.append(drama.id);
        QCOMPARE(ids, (QStringList{items.at(5).id, items.at(0).id, items.at(3).id}));
        QVERIFY(pausedMeanwhile);
        QVERIFY(home->selecting());
        QCOMPARE(home->selection()->ids(), (QVariantList{items.at(5).id, items.at(0).id, items.at(3).id}));

        // Nothing chosen: no page.
        home->clearSelected();
        home->downloadSelected();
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
        auto home = openedHome();
        const Drama drama = home->items().at(2);
        home->selectDrama(QVariant::fromValue(drama));
        QCOMPARE(home->selecting(), download);
        QCOMPARE(home->selection()->count(), download ? 1 : 0);
    }

    // "榜单" pauses the catalogue and pushes the rankings page by its address, for the group shown.
    void rankingsPage()
    {
        control({{"delays", {{"catalog", 300}}}});
        auto home = makeHome();
        home->open();
        QVERIFY(home->loading());
        test::wait(home->showRankings());
        QCOMPARE(m_services->navigator.pushes.size(), 1);
        const test::FakeNavigator::Pushed pushed = m_services->navigator.pushes.first();
        QCOMPARE(pushed.page, PageNavigator::page(u"Kavelin/Catalog", u"RankingsPage.qml"));
        QCOMPARE(pushed.properties.value(QStringLiteral("initialGroupId")).toString(), QStringLiteral("hongguo"));
        QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<QObject *>(), m_store.get());
        // The first load the page paused runs again on the return.
        QVERIFY(home->loading());
        QTRY_VERIFY(!home->items().isEmpty());
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
