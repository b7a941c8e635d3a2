/*
 * Pushes `HomeScreen.qml` into a real window and works it through clicks, keys, drags and direct
 * calls on its controller, then reads the results back from items found by object name.
 * `initTestCase` prepares the demo core, one store and one repository that all tests share, while
 * each data row opens its own window and `cleanup` closes it and lifts the core's delays and
 * failures. Whatever a test writes to the store therefore stays for the later ones. Most tests
 * call `open` and then `settle` before they look at tiles, since pushing the page and loading the
 * catalogue are both asynchronous. Screens are reached by property and method name, so renaming
 * one in QML breaks a test at run time, not at build time.
 */
#include "catalog/home_catalog.h"
#include "core/catalog_page.h"
#include "core/async.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_playback_launcher.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

// The home screen in a window over the demo core, in its three layouts: the navigation each offers, tiles with
// their follow badges, the catalogue's loading, failed and no-match states, the search with its suggestions and
// recent searches, the selection mode, and what the tabs, "推荐" and the feed's tiles are wired to. Each state is
// saved as a picture beside the test, for a person to look at.
namespace {

using test::findItem;

} // namespace

class TestHomePage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Optional, because both are built in `initTestCase` once the demo core is initialised, and
    // torn down in `cleanupTestCase`. The repository is given the store's address, so the store
    // has to outlive it; the declaration order gives the same result should the explicit teardown
    // not run.
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;
    test::FakePlaybackLauncher m_launcher;
    // Two catalogue titles the search test stores as recent searches, oldest first.
    QStringList m_titles;

    // Searches from the page on top of the stack, so an item of the page beneath is not found by
    // mistake.
    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_window.top(), name); }
    // Popups (the suggestions, the dialogs) are drawn in the window's overlay, outside the page.
    [[nodiscard]] QQuickItem *windowItem(const QString &name) const
    {
        return findItem(m_window.view->contentItem(), name);
    }
    // The page's controller is reached as a plain `QObject`, which is why the tests use `property`
    // and `invokeMethod` throughout. The catalogue object hangs off the controller in the same
    // way.
    [[nodiscard]] QObject *controller() const { return m_window.top()->property("controller").value<QObject *>(); }
    [[nodiscard]] QObject *catalog() const { return controller()->property("catalog").value<QObject *>(); }
    // Accepts null, so a test can ask for an item that is not built yet inside a retrying check
    // and have it count as not visible.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Shows the window in the given mode and pushes the home page onto it. The width chooses
    // between the narrow and wide layouts; "television" is a mode of its own and also gets a lower
    // window, 720 instead of 800.
    void open(const QString &mode, int width)
    {
        m_window.show(mode);
        // Makes the root item follow the window's size. Without it the resize would change the
        // window but not the page, and the layout under test would not be chosen.
        m_window.view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_window.view->resize(width, mode == u"television" ? 720 : 800);
        const QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)},
                                     {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository)}};
        // The push finishes later, so its result is dropped here and the two checks below wait for
        // its effects.
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"HomeScreen.qml"),
                                                     properties));
        // The window starts with a page of its own, so the home page makes two.
        QTRY_COMPARE(m_window.depth(), 2);
        // The stack is busy while its transition runs. Positions taken during it would be those of
        // a moving page, and a click computed from them could miss.
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
    }

    // Scene coordinates are those of the window's content, which is what the mouse functions of Qt
    // Test expect.
    [[nodiscard]] static QPoint centreOf(QQuickItem *target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    // A click of the pointer on the item, as a person clicks it.
    void click(QQuickItem *target)
    {
        QVERIFY(visible(target));
        QVERIFY2(QRect(0, 0, m_window.view->width(), m_window.view->height()).contains(centreOf(target)),
                 qPrintable(target->objectName()));
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, centreOf(target));
    }

    // A quick horizontal drag across the middle of the item: -1 to the left, 1 to the right.
    void swipe(QQuickItem *area, int direction)
    {
        const QPoint start = centreOf(area) - QPoint(direction * 120, 0);
        QTest::mousePress(m_window.view.get(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(m_window.view.get(), start + QPoint(direction * step * 30, 0), 4);
        // Released still moving, as a flick ends.
        QTest::mouseRelease(m_window.view.get(), Qt::LeftButton, {}, start + QPoint(direction * 270, 0), 4);
    }

    // Reads the list as displayed, with the recommendations entry in it, so a neighbour in this
    // list is the neighbour a swipe reaches.
    [[nodiscard]] QStringList categoryIds() const
    {
        QStringList ids;
        for (const QVariant &category : catalog()->property("categories").toList())
            ids.append(category.value<CatalogCategory>().id);
        return ids;
    }

    // The dramas and the categories load separately, and either may finish last. Both have to be
    // done before a test relies on tiles or on the category row.
    void settle()
    {
        QTRY_VERIFY(!catalog()->property("loading").toBool());
        QTRY_VERIFY(!catalog()->property("loadingCategories").toBool());
    }

private Q_SLOTS:
    // The order matters: the demo core is reset and pointed at the temporary directory first, then
    // the store and the repository are created, and only then can the catalogue be asked for.
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        // As start-up registers them.
        VideoEnhancementAssets::registerLicenses();
        m_store.emplace(test::administratorRecord(Json::object()));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        // Badges: one followed, one being watched with new episodes since.
        const CatalogPage first = test::wait(m_repository->catalog(QStringLiteral("hongguo")));
        // Index 6 is the highest used below; the check stops the run here instead of reading past
        // the end of a shorter page.
        QVERIFY(first.items.size() >= 8);
        m_titles = {first.items.at(3).title, first.items.at(6).title};
        // The record starts empty, so each toggle adds a follow. The third drama is followed first
        // and then marked as being watched, which gives the grid two different badges.
        test::wait(m_store->toggleFavorite(first.items.at(1)));
        test::wait(m_store->toggleFavorite(first.items.at(2)));
        test::wait(m_store->setFollowStatus(first.items.at(2), FollowStatus::Watching));
    }

    // Runs after each data row, also after a failed one. The window goes first so that no page is
    // still using the core or the store while they are put back in order.
    void cleanup()
    {
        m_window.view.reset();
        Toaster::instance().dismiss();
        // A null entry removes a delay or a failure. `states` sets both, and a row of it that
        // failed half-way would otherwise leave the core slow or failing for the next test.
        DemoCoreControl::apply(Json{{"delays", {{"catalog", nullptr}, {"cached", nullptr}}},
                                    {"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        // Store writes are queued; waiting here keeps one test's writes from landing in the middle
        // of the next.
        test::wait(m_store->waitForQueuedWork());
    }

    // The launcher is also cleared here because a failed check in `wiring` returns before its own
    // last line. The repository goes before the store it points to.
    void cleanupTestCase()
    {
        PlaybackLauncher::setInstance(nullptr);
        m_repository.reset();
        m_store.reset();
    }

    // Also serves `states` and `selection`. The third column names the navigation item expected in
    // that layout, which is what tells the layouts apart.
    void layouts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("navigation");
        QTest::newRow("narrow") << "light" << 420 << "bottom-nav";
        QTest::newRow("wide") << "light" << 1280 << "nav-rail";
        QTest::newRow("television") << "television" << 1280 << "tv-nav";
    }

    // The tiles with their badges, in each layout's navigation.
    void layouts()
    {
        QFETCH(QString, mode);
        QFETCH(int, width);
        QFETCH(QString, navigation);
        open(mode, width);
        settle();
        // Exactly one of the three may be visible: each is compared with the expected name, so a
        // second navigation left showing fails as well as a missing one.
        for (const char *name : {"bottom-nav", "nav-rail", "tv-nav"})
            QCOMPARE(visible(item(QString::fromLatin1(name))), navigation == QLatin1String(name));
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-grid"))));
        QVERIFY(visible(item(QStringLiteral("source-switch"))));
        QVERIFY(!item(QStringLiteral("source-switch"))->isEnabled());
        // Each row is at least 400 wide, so the button is expected in all three layouts.
        QCOMPARE(visible(item(QStringLiteral("catalog-refresh"))), width >= 400);
        QVERIFY(visible(item(QStringLiteral("open-rankings"))));
        QVERIFY(visible(item(QStringLiteral("toggle-search"))));
        QVERIFY(visible(item(QStringLiteral("select-catalog-dramas"))));
        if (mode == u"television") {
            // A remote control needs a starting point, so television mode must focus something by
            // itself. The focused item may be a child of the tab, hence the walk up through the
            // parents to the first "tv-nav-" name; it ends in null when focus is elsewhere.
            QTRY_VERIFY(m_window.view->activeFocusItem());
            QQuickItem *focused = m_window.view->activeFocusItem();
            while (focused && !focused->objectName().startsWith(QLatin1String("tv-nav-")))
                focused = focused->parentItem();
            QVERIFY(focused);
            QCOMPARE(focused->objectName(), QStringLiteral("tv-nav-0"));
        }
        m_window.grab(QStringLiteral("home-tiles-") + QTest::currentDataTag());

        // Scrolled part-way down: the tiles pass under the category row, which stays clear of them.
        if (mode != u"television") {
            QQuickItem *body = item(QStringLiteral("catalog-body"));
            QQuickItem *grid = item(QStringLiteral("catalog-grid"));
            auto *view = grid->property("view").value<QQuickItem *>();
            QVERIFY(view);
            // A Qt Quick view's content need not begin at 0, so the 150 is added to `originY`, and
            // the same origin takes it back to the top below.
            view->setProperty("contentY", view->property("originY").toReal() + 150);
            // Clipping is what hides a tile's upper part once it has moved out of the body. The
            // geometry check after it then proves that the body begins at or below the lower edge
            // of the category row.
            QVERIFY(body->clip());
            const QPointF chips = item(QStringLiteral("filters-hongguo"))->mapToScene(QPointF(0, 0));
            QVERIFY(body->mapToScene(QPointF(0, 0)).y() >= chips.y() + item(QStringLiteral("filters-hongguo"))->height());
            m_window.grab(QStringLiteral("home-scrolled-") + QTest::currentDataTag());
            view->setProperty("contentY", view->property("originY").toReal());
        }

        // Another tab: the library placeholders, the title "Kavelin".
        QMetaObject::invokeMethod(controller(), "selectTab", Q_ARG(int, 1));
        QTRY_VERIFY(visible(item(QStringLiteral("saved-tab-1"))));
        QVERIFY(visible(item(QStringLiteral("follow-lan-sync"))));
        QVERIFY(!visible(item(QStringLiteral("source-switch"))));
    }

    // "正在加载剧集", "暂时无法加载" with "重试" and "站源诊断", "没有找到匹配的短剧".
    void states_data() { layouts_data(); }
    // Walks one window through three states by changing how the core answers and retrying each
    // time. The order matters: each step first removes what the previous one set.
    void states()
    {
        QFETCH(QString, mode);
        QFETCH(int, width);
        // The delay covers both the catalogue and its cached copy, so neither can answer while the
        // loading state is checked and photographed.
        DemoCoreControl::apply(Json{{"delays", {{"catalog", 60000}, {"cached", 60000}}}});
        open(mode, width);
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-loading"))));
        m_window.grab(QStringLiteral("home-loading-") + QTest::currentDataTag());
        // Ends the load that is still waiting, so the retry below starts a new one under the new
        // settings.
        QMetaObject::invokeMethod(catalog(), "pauseCatalog");

        // Both requests fail, so no list can come from either and the failed panel is what
        // remains.
        DemoCoreControl::apply(Json{{"delays", {{"catalog", nullptr}, {"cached", nullptr}}},
                                    {"failures", {{"catalog", {{"error", "网络连接失败，请检查网络后重试"}}},
                                                  {"cached", {{"error", "缓存不可用"}}}}}});
        QMetaObject::invokeMethod(catalog(), "retry");
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-failed"))));
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-diagnose"))));
        m_window.grab(QStringLiteral("home-failed-") + QTest::currentDataTag());

        DemoCoreControl::apply(Json{{"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        // The text is set before the retry, so the list that now loads normally is met by a search
        // that no title matches. The result is the no-match panel and not an ordinary grid.
        catalog()->setProperty("searchText", QStringLiteral("完全不存在的剧名"));
        QMetaObject::invokeMethod(catalog(), "retry");
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-no-match"))));
        m_window.grab(QStringLiteral("home-no-match-") + QTest::currentDataTag());
    }

    // Column count and tile width both follow from the window's width, so a tile that fits at one
    // width can overflow at another.
    void televisionTilesHoldTheirLines_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("960") << 960;
        QTest::newRow("1280") << 1280;
        QTest::newRow("1600") << 1600;
        QTest::newRow("1920") << 1920;
    }

    // Each cell of the television grid holds its tile whole: the cover, the two title lines and the category line
    // inside the tile's frame, and the next row's tile below the frame, never over it.
    void televisionTilesHoldTheirLines()
    {
        QFETCH(int, width);
        open(QStringLiteral("television"), width);
        settle();
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-grid"))));
        QQuickItem *grid = item(QStringLiteral("catalog-grid"));
        // The grid's own measurements are read instead of being computed again, so the test checks
        // the laid-out tiles against the numbers the grid says it uses.
        const QVariantMap metrics = grid->property("metrics").toMap();
        const int columns = metrics.value(QStringLiteral("columns")).toInt();
        const qreal rowExtent = metrics.value(QStringLiteral("rowExtent")).toReal();
        auto *view = grid->property("view").value<QQuickItem *>();
        // `itemAtIndex` gives null for a tile that is not built, so callers check or retry.
        const auto tileAt = [view](int index) {
            QQuickItem *tile = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, tile), Q_ARG(int, index));
            return tile;
        };
        // The tile at index `columns` is the first of the second row, directly below tile 0. With
        // 8 columns, that is index 8.
        QTRY_VERIFY(tileAt(0) && tileAt(columns));
        QQuickItem *tile = tileAt(0);
        QCOMPARE(tile->height(), rowExtent);
        const qreal frame = tile->property("bottomPadding").toReal();
        // The padding holds the focus frame; what is left between the two sides must be exactly
        // the calculated tile width.
        QCOMPARE(tile->width() - tile->property("leftPadding").toReal() - tile->property("rightPadding").toReal(),
                 metrics.value(QStringLiteral("tileWidth")).toReal());
        for (const char *line : {"tileTitle", "tileSubtitle"}) {
            QQuickItem *text = findItem(tile, QString::fromLatin1(line));
            QVERIFY2(text, line);
            // The line's lower edge is brought into the tile's coordinates, where it can be
            // compared with the height less the frame. The half pixel allows for fractional text
            // heights.
            const qreal bottom = text->mapToItem(tile, QPointF(0, text->height())).y();
            QVERIFY2(bottom <= tile->height() - frame + 0.5,
                     qPrintable(QStringLiteral("%1 ends at %2 of %3").arg(line).arg(bottom).arg(tile->height())));
        }
        // In the upper tile's coordinates the next row must begin 14 or more below its lower edge,
        // so a focus frame drawn round one tile does not touch the other.
        const qreal nextTop = tileAt(columns)->mapToItem(tile, QPointF(0, 0)).y();
        QVERIFY2(nextTop >= tile->height() + 14 - 0.5, qPrintable(QString::number(nextTop)));

        // Focused, a tile whose title takes two lines (at the widths where one wraps) keeps its category line
        // inside the focus frame.
        int twoLines = -1;
        for (int index = 0; index < 2 * columns && twoLines < 0; ++index) {
            QQuickItem *title = tileAt(index) ? findItem(tileAt(index), QStringLiteral("tileTitle")) : nullptr;
            if (title && title->property("lineCount").toInt() == 2)
                twoLines = index;
        }
        // At a width where no title wraps there is nothing to focus, and the row ends with the
        // checks above.
        if (twoLines < 0)
            return;
        // An untyped parameter of a QML function is a `QVariant`, so the index is passed as one;
        // an `int` argument would not match the method.
        QMetaObject::invokeMethod(grid, "focusIndex", Q_ARG(QVariant, twoLines));
        QTRY_COMPARE(m_window.view->activeFocusItem(), tileAt(twoLines));
        QQuickItem *focused = tileAt(twoLines);
        QQuickItem *subtitle = findItem(focused, QStringLiteral("tileSubtitle"));
        QVERIFY(subtitle);
        QVERIFY(subtitle->mapToItem(focused, QPointF(0, subtitle->height())).y()
                <= focused->height() - focused->property("bottomPadding").toReal() + 0.5);
        m_window.grab(QStringLiteral("home-two-line-title-") + QTest::currentDataTag());
    }

    // The last row is television mode at a width of 640: the mode alone must choose the dialog,
    // however narrow the window is.
    void search_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << "light" << 420;
        QTest::newRow("wide") << "light" << 1280;
        QTest::newRow("television") << "television" << 1280;
        QTest::newRow("television-narrow") << "television" << 640;
    }

    // The toggle opens the field under the app bar, with the recent searches while it is empty and the core's
    // suggestions as the user types; in television mode it opens the dialog instead.
    void search()
    {
        QFETCH(QString, mode);
        QFETCH(int, width);
        // Remembered in order, so the second title is the most recent. The store is shared by the
        // rows and already holds both from the second row on; remembering them again must leave
        // the same order and no duplicates in front.
        for (const QString &title : std::as_const(m_titles))
            test::wait(m_store->rememberSearch(title));
        open(mode, width);
        settle();
        // Emits the button's signal directly, which works in each layout without depending on
        // where the button lies.
        QMetaObject::invokeMethod(item(QStringLiteral("toggle-search")), "clicked");
        if (mode == u"television") {
            QTRY_VERIFY(visible(windowItem(QStringLiteral("television-search-input"))));
            // The dialog replaces the field, so the two must not be open together.
            QVERIFY(!visible(item(QStringLiteral("catalog-search"))));
            QCOMPARE(windowItem(QStringLiteral("television-search-title"))->property("text").toString(),
                     QStringLiteral("搜索红果短剧"));
            // Index 1 proves that both remembered searches are listed, not just the latest.
            QVERIFY(visible(windowItem(QStringLiteral("television-search-recent-1"))));
            m_window.grab(QStringLiteral("home-search-") + QTest::currentDataTag());
            QMetaObject::invokeMethod(windowItem(QStringLiteral("television-search-cancel")), "clicked");
            QTRY_VERIFY(!visible(windowItem(QStringLiteral("television-search-input"))));
            return;
        }
        QTRY_VERIFY(visible(item(QStringLiteral("search-hongguo"))));
        QQuickItem *field = findItem(item(QStringLiteral("search-hongguo")), QStringLiteral("search-field"));
        // Focus arrives after the field has opened. The keys sent later go to the window, so
        // without focus they would be lost.
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("搜索红果"));
        QVERIFY(visible(item(QStringLiteral("recent-searches"))));
        QTRY_VERIFY(visible(item(QStringLiteral("recent-search-1"))));
        // The newest search comes first: `m_titles.last()` was remembered last and stands at index
        // 0.
        QCOMPARE(item(QStringLiteral("recent-search-0"))->property("label").toString(), m_titles.last());
        m_window.grab(QStringLiteral("home-search-recent-") + QTest::currentDataTag());

        // Key by key, as a keyboard types Han characters once composed.
        for (const QChar character : m_titles.first().left(2))
            QTest::sendKeyEvent(QTest::Click, m_window.view.get(), Qt::Key_unknown, QString(character), Qt::NoModifier);
        // Typing alone must reach the catalogue's search text; nothing is submitted here.
        QTRY_COMPARE(catalog()->property("searchText").toString(), m_titles.first().left(2));
        // The recent searches belong to the empty field, so the first character has to put them
        // away and leave room for the suggestions.
        QVERIFY(!visible(item(QStringLiteral("recent-searches"))));
        QTRY_VERIFY(windowItem(QStringLiteral("search-suggestion-0")));
        QTRY_VERIFY(visible(windowItem(QStringLiteral("search-suggestion-0"))));
        m_window.grab(QStringLiteral("home-search-suggestions-") + QTest::currentDataTag());

        // The toggle closes the field and empties the text.
        QMetaObject::invokeMethod(item(QStringLiteral("toggle-search")), "clicked");
        QTRY_VERIFY(!visible(item(QStringLiteral("search-hongguo"))));
        QCOMPARE(catalog()->property("searchText").toString(), QString());
    }

    // A search of some 300 characters submitted with Enter: afterwards the clear button still clears and gives
    // the field the keys, its tooltip goes with the pointer, and the app bar's search and sort buttons still
    // answer clicks.
    void longSearchThenClear_data()
    {
        // Crosses both widths with both ways of submitting, because the button and Enter may leave
        // the focus in different places before the text is cleared.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("byButton");
        QTest::newRow("narrow, Enter") << 420 << false;
        QTest::newRow("wide, Enter") << 1280 << false;
        QTest::newRow("narrow, button") << 420 << true;
        QTest::newRow("wide, button") << 1280 << true;
    }

    void longSearchThenClear()
    {
        QFETCH(int, width);
        QFETCH(bool, byButton);
        open(QStringLiteral("light"), width);
        settle();
        click(item(QStringLiteral("toggle-search")));
        QTRY_VERIFY(visible(item(QStringLiteral("search-hongguo"))));
        QQuickItem *field = findItem(item(QStringLiteral("search-hongguo")), QStringLiteral("search-field"));
        QTRY_VERIFY(field->hasActiveFocus());
        // One event is sent for each of the 300 characters, and the field is then compared with
        // the full text, so a dropped or reordered key shows up before the submit.
        const QString text = QString(u'剧').repeated(300);
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::Click, m_window.view.get(), Qt::Key_unknown, QString(character), Qt::NoModifier);
        QTRY_COMPARE(field->property("text").toString(), text);
        if (byButton)
            click(findItem(item(QStringLiteral("search-hongguo")), QStringLiteral("search-submit")));
        else
            QTest::keyClick(m_window.view.get(), Qt::Key_Return);
        // Waits for the submitted text and then for the load it starts, so the clear button is
        // tried on a settled page.
        QTRY_COMPARE(catalog()->property("searchText").toString(), text);
        settle();
        m_window.grab(QStringLiteral("home-long-search-") + QTest::currentDataTag());

        QQuickItem *clear = findItem(item(QStringLiteral("search-hongguo")), QStringLiteral("search-clear"));
        // The pointer rests on the button first, so it is hovered when the click clears the text.
        QTest::mouseMove(m_window.view.get(), centreOf(clear));
        QTRY_VERIFY(clear->property("hovered").toBool());
        click(clear);
        QTRY_COMPARE(field->property("text").toString(), QString());
        QTRY_COMPARE(catalog()->property("searchText").toString(), QString());
        QTRY_VERIFY(field->hasActiveFocus());
        // Nothing has clicked the field since the clear, so this character can only arrive if the
        // clear button handed over the focus.
        QTest::sendKeyEvent(QTest::Click, m_window.view.get(), Qt::Key_unknown, QStringLiteral("甜"), Qt::NoModifier);
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("甜"));
        // The pointer leaves: the tooltip goes with it.
        QTest::mouseMove(m_window.view.get(), QPoint(width / 2, 700));
        QTRY_VERIFY(!clear->property("hovered").toBool());

        // The sort button opens its sheet; the search toggle closes the field.
        click(item(QStringLiteral("catalog-sort")));
        // The sheet is a popup, hence the search from the window and not from the page.
        QTRY_VERIFY(visible(windowItem(QStringLiteral("catalog-view-title"))));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QObject *dialogs = m_window.view->rootObject()->findChild<QObject *>(QStringLiteral("dialogHost"));
        QVERIFY(dialogs);
        // The dialog host has to be gone before the next click, which it would otherwise receive
        // in place of the toggle.
        QTRY_VERIFY(!dialogs->property("visible").toBool());
        click(item(QStringLiteral("toggle-search")));
        QTRY_VERIFY(!visible(item(QStringLiteral("search-hongguo"))));
    }

    // "关于Kavelin" lists on request the licences start-up registered, package names and text, in a list that
    // scrolls.
    void aboutListsTheLicences()
    {
        open(QStringLiteral("light"), 1280);
        settle();
        QMetaObject::invokeMethod(controller(), "activateMenu", Q_ARG(QString, QStringLiteral("about")),
                                  Q_ARG(QString, QStringLiteral("1.0")));
        QTRY_VERIFY(visible(windowItem(QStringLiteral("aboutShowLicenses"))));
        // Until they are asked for, the licences stay out of the dialog, so its first view is
        // short.
        QVERIFY(!visible(windowItem(QStringLiteral("aboutLicenses"))));
        click(windowItem(QStringLiteral("aboutShowLicenses")));
        QQuickItem *list = windowItem(QStringLiteral("aboutLicenses"));
        QTRY_VERIFY(visible(list));
        QCOMPARE(list->property("count").toInt(), 2);
        QStringList packages;
        // Position mode 0 brings the entry to the beginning of the view. A list builds only the
        // entries near its visible part, so each one is scrolled to before it is looked up.
        for (int index = 0; index < 2; ++index) {
            // The first text is long: the second entry is built once the list is there.
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0)));
            QQuickItem *entry = nullptr;
            // The assignment sits inside the retrying check, so `entry` is looked up again on each
            // attempt and is valid once the check passes.
            QTRY_VERIFY((entry = findItem(list, QStringLiteral("aboutLicense-%1").arg(index))));
            packages.append(findItem(entry, QStringLiteral("aboutLicensePackages"))->property("text").toString());
            QVERIFY(findItem(entry, QStringLiteral("aboutLicenseText"))->property("text").toString().size() > 100);
        }
        // The names are collected by index, so this fixes the order of the two entries as well as
        // their content.
        QCOMPARE(packages, QStringList({"RAVU、FSRCNNX", "Anime4K"}));
        // The texts are long: the list scrolls inside the dialog.
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        // Together with the line above this shows that the list is held to a height and scrolls,
        // instead of stretching the dialog to fit the texts.
        QVERIFY(list->height() <= 320);
        m_window.grab(QStringLiteral("home-about-licences"));
        click(windowItem(QStringLiteral("aboutClose")));
        // The button has to be gone altogether, not merely hidden: closing the dialog destroys its
        // content.
        QTRY_VERIFY(!windowItem(QStringLiteral("aboutClose")));
    }

    // Choosing: the tiles show their mark, the app bar says "选择短剧", and the selection bar takes the bottom
    // navigation's place in the narrow layout, or sits below the catalogue in the others; "取消" gives the
    // navigation back.
    void selection_data() { layouts_data(); }
    void selection()
    {
        QFETCH(QString, mode);
        QFETCH(int, width);
        QFETCH(QString, navigation);
        open(mode, width);
        settle();
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-grid"))));
        QAbstractItemModel *model = catalog()->property("model").value<QAbstractItemModel *>();
        QStringList chosen;
        // Row 1 is left out on purpose: it sits between chosen tiles and serves below as the one
        // that must not be marked. `chosen` keeps the ids in this order, so `chosen.at(1)` is row
        // 2.
        for (const int row : {0, 2, 3}) {
            const QVariant drama = model->data(model->index(row, 0), HomeCatalogModel::DramaRole);
            chosen.append(drama.value<Drama>().id);
            QMetaObject::invokeMethod(catalog(), "selectDrama", Q_ARG(QVariant, drama));
        }
        // The narrow layout has a bar of its own, in the place of the bottom navigation; the other
        // two share one. The next checks hold that only the expected bar shows and that only the
        // bottom navigation gives way.
        const QString bar = navigation == u"bottom-nav" ? QStringLiteral("selection-bar")
                                                        : QStringLiteral("catalog-selection-bar");
        QTRY_VERIFY(visible(item(bar)));
        QVERIFY(!visible(item(bar == u"selection-bar" ? QStringLiteral("catalog-selection-bar")
                                                      : QStringLiteral("selection-bar"))));
        QCOMPARE(visible(item(navigation)), navigation != u"bottom-nav");
        QCOMPARE(findItem(item(bar), QStringLiteral("selection-bar-title"))->property("text").toString(),
                 QStringLiteral("已选 3 部"));
        QVERIFY(findItem(item(bar), QStringLiteral("download-selected-dramas"))->isEnabled());
        QCOMPARE(item(QStringLiteral("homeTitle"))->property("text").toString(), QStringLiteral("选择短剧"));
        QVERIFY(item(QStringLiteral("clear-catalog-selection"))->isEnabled());
        // A tile's object name is its drama's id. Its `selection` has three states: true when
        // chosen, false when it could be chosen, and undefined outside the selection mode, which
        // the last line of the test checks after "取消".
        QCOMPARE(item(chosen.at(1))->property("selection"), QVariant(true));
        const QVariant other = model->data(model->index(1, 0), HomeCatalogModel::DramaRole);
        QCOMPARE(item(other.value<Drama>().id)->property("selection"), QVariant(false));
        m_window.grab(QStringLiteral("home-selection-") + QTest::currentDataTag());

        QMetaObject::invokeMethod(item(QStringLiteral("cancel-catalog-selection")), "clicked");
        QTRY_VERIFY(!visible(item(bar)));
        QVERIFY(visible(item(navigation)));
        QVERIFY(!item(chosen.at(1))->property("selection").isValid());
    }

    // A catalogue tile plays through the home's launch; the library tabs are the saved library, following and
    // history; "推荐" builds the feed, whose tiles play through the home's launch too.
    void wiring()
    {
        // Installed before the page opens, so no tap can reach another launcher. The record is
        // emptied because the fake lives as long as the test class.
        PlaybackLauncher::setInstance(&m_launcher);
        m_launcher.launched.clear();
        open(QStringLiteral("light"), 1280);
        settle();
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-grid"))));
        QAbstractItemModel *model = catalog()->property("model").value<QAbstractItemModel *>();
        const Drama tapped = model->data(model->index(0, 0), HomeCatalogModel::DramaRole).value<Drama>();
        // Row 0 of the model and the tile named by its id must be the same drama; the launch is
        // then compared by that id.
        QMetaObject::invokeMethod(item(tapped.id), "tapped");
        QTRY_COMPARE(m_launcher.launched.size(), 1);
        QCOMPARE(m_launcher.launched.first().id, tapped.id);
        // Emptied again, so the count of 1 after the feed's tile cannot come from this launch.
        m_launcher.launched.clear();

        for (const int tab : {1, 2}) {
            QMetaObject::invokeMethod(controller(), "selectTab", Q_ARG(int, tab));
            QQuickItem *library = item(QStringLiteral("saved-tab-%1").arg(tab));
            QTRY_VERIFY(visible(library));
            // The class name of a QML type carries a generated ending, so only its beginning is
            // compared. Both tabs use the same type, and `history` is what separates tab 2 from
            // tab 1.
            QVERIFY(QByteArray(library->metaObject()->className()).startsWith("SavedLibrary"));
            QCOMPARE(library->property("history").toBool(), tab == 2);
        }
        QMetaObject::invokeMethod(controller(), "selectTab", Q_ARG(int, 0));

        QQuickItem *feed = item(QStringLiteral("recommendations"));
        // The feed's item is built on first use: it is absent until its category is chosen, so
        // opening the catalogue does not pay for it.
        QVERIFY(!feed->property("item").value<QObject *>());
        QMetaObject::invokeMethod(catalog(), "changeCategory", Q_ARG(QString, HomeCatalog::kRecommendationsId));
        QTRY_VERIFY(feed->property("item").value<QObject *>());
        QObject *screen = feed->property("item").value<QObject *>();
        QVERIFY(QByteArray(screen->metaObject()->className()).startsWith("RecommendationsScreen"));
        QVERIFY(visible(feed));
        QVERIFY(!visible(item(QStringLiteral("catalog-body"))));
        // The drama is made up and in no catalogue, so a launch with this id can only come from
        // the feed's own signal.
        Drama drama;
        drama.id = QStringLiteral("feed-drama");
        drama.title = QStringLiteral("推荐的剧");
        QMetaObject::invokeMethod(screen, "playRequested", Q_ARG(QVariant, QVariant::fromValue(drama)));
        QTRY_COMPARE(m_launcher.launched.size(), 1);
        QCOMPARE(m_launcher.launched.first().id, drama.id);

        // "推荐" takes the category swipe as the catalogue does: a quick drag to the left goes to the next
        // category, one to the right back to "推荐".
        const QStringList ids = categoryIds();
        const qsizetype at = ids.indexOf(HomeCatalog::kRecommendationsId);
        // The swipes need a category after "推荐"; were it the last, `at + 1` would be out of range.
        QVERIFY(at >= 0 && at + 1 < ids.size());
        // Starts one category past "推荐", so the drag to the right goes from `at + 1` back to `at`
        // over the catalogue, and the drag to the left makes the same step forward over the feed.
        QMetaObject::invokeMethod(catalog(), "changeCategory", Q_ARG(QString, ids.at(at + 1)));
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-body"))));
        settle();
        swipe(item(QStringLiteral("catalog-body")), 1);
        QTRY_COMPARE(catalog()->property("category").toString(), HomeCatalog::kRecommendationsId);
        QTRY_VERIFY(visible(feed));
        // A pause between the two drags, so that the second starts as a gesture of its own on a
        // page that has come to rest.
        QTest::qWait(300);
        swipe(feed, -1);
        QTRY_COMPARE(catalog()->property("category").toString(), ids.at(at + 1));
        PlaybackLauncher::setInstance(nullptr);
    }
};

// The page is drawn in a window, so this test needs the full application object, not the guiless
// one.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
