#include "core/async.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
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
// their follow badges, and the catalogue's loading, failed and no-match states. Each state is saved as a picture
// beside the test, for a person to look at.
namespace {

using test::findItem;

} // namespace

class TestHomePage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_window.top(), name); }
    [[nodiscard]] QObject *controller() const { return m_window.top()->property("controller").value<QObject *>(); }
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    void open(const QString &mode, int width)
    {
        m_window.show(mode);
        m_window.view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_window.view->resize(width, mode == u"television" ? 720 : 800);
        const QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)},
                                     {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository)}};
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"HomeScreen.qml"),
                                                     properties));
        QTRY_COMPARE(m_window.depth(), 2);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
    }

    void settle()
    {
        QTRY_VERIFY(!controller()->property("loading").toBool());
        QTRY_VERIFY(!controller()->property("loadingCategories").toBool());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store.emplace(test::administratorRecord(Json::object()));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        // Badges: one followed, one being watched with new episodes since.
        const CatalogPage first = test::wait(m_repository->catalog(QStringLiteral("hongguo")));
        QVERIFY(first.items.size() >= 8);
        test::wait(m_store->toggleFavorite(first.items.at(1)));
        test::wait(m_store->toggleFavorite(first.items.at(2)));
        test::wait(m_store->setFollowStatus(first.items.at(2), FollowStatus::Watching));
    }

    void cleanup()
    {
        m_window.view.reset();
        Toaster::instance().dismiss();
        DemoCoreControl::apply(Json{{"delays", {{"catalog", nullptr}, {"cached", nullptr}}},
                                    {"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        test::wait(m_store->waitForQueuedWork());
    }

    void cleanupTestCase()
    {
        m_repository.reset();
        m_store.reset();
    }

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
        for (const char *name : {"bottom-nav", "nav-rail", "tv-nav"})
            QCOMPARE(visible(item(QString::fromLatin1(name))), navigation == QLatin1String(name));
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-grid"))));
        QVERIFY(visible(item(QStringLiteral("source-switch"))));
        QVERIFY(!item(QStringLiteral("source-switch"))->isEnabled());
        QCOMPARE(visible(item(QStringLiteral("catalog-refresh"))), width >= 400);
        QVERIFY(visible(item(QStringLiteral("open-rankings"))));
        QVERIFY(visible(item(QStringLiteral("toggle-search"))));
        QVERIFY(visible(item(QStringLiteral("select-catalog-dramas"))));
        if (mode == u"television") {
            QTRY_VERIFY(m_window.view->activeFocusItem());
            QQuickItem *focused = m_window.view->activeFocusItem();
            while (focused && !focused->objectName().startsWith(QLatin1String("tv-nav-")))
                focused = focused->parentItem();
            QVERIFY(focused);
            QCOMPARE(focused->objectName(), QStringLiteral("tv-nav-0"));
        }
        m_window.grab(QStringLiteral("home-tiles-") + QTest::currentDataTag());

        // Another tab: the library placeholders, the title "Kavelin".
        QMetaObject::invokeMethod(controller(), "selectTab", Q_ARG(int, 1));
        QTRY_VERIFY(visible(item(QStringLiteral("saved-tab-1"))));
        QVERIFY(visible(item(QStringLiteral("follow-lan-sync"))));
        QVERIFY(!visible(item(QStringLiteral("source-switch"))));
    }

    // "正在加载剧集", "暂时无法加载" with "重试" and "站源诊断", "没有找到匹配的短剧".
    void states_data() { layouts_data(); }
    void states()
    {
        QFETCH(QString, mode);
        QFETCH(int, width);
        DemoCoreControl::apply(Json{{"delays", {{"catalog", 60000}, {"cached", 60000}}}});
        open(mode, width);
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-loading"))));
        m_window.grab(QStringLiteral("home-loading-") + QTest::currentDataTag());
        QMetaObject::invokeMethod(controller(), "pauseCatalog");

        DemoCoreControl::apply(Json{{"delays", {{"catalog", nullptr}, {"cached", nullptr}}},
                                    {"failures", {{"catalog", {{"error", "网络连接失败，请检查网络后重试"}}},
                                                  {"cached", {{"error", "缓存不可用"}}}}}});
        QMetaObject::invokeMethod(controller(), "retry");
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-failed"))));
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-diagnose"))));
        m_window.grab(QStringLiteral("home-failed-") + QTest::currentDataTag());

        DemoCoreControl::apply(Json{{"failures", {{"catalog", nullptr}, {"cached", nullptr}}}});
        controller()->setProperty("searchText", QStringLiteral("完全不存在的剧名"));
        QMetaObject::invokeMethod(controller(), "retry");
        QTRY_VERIFY(visible(item(QStringLiteral("catalog-no-match"))));
        m_window.grab(QStringLiteral("home-no-match-") + QTest::currentDataTag());
    }
};

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
