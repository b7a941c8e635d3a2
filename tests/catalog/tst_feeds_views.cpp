#include "core/native_repository.h"
#include "core/ranking.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_navigator.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/keyed_list_model.h"

#include <QQmlComponent>
#include <QQmlListReference>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The recommendation feed and the rankings as the discover tab holds them, in a window over the demo core:
// what a press does, the demo's four boards paged to their end, a warning line, the focus alignment of a row.
// Each state is saved as a picture beside the test, standard and television, for a person to look at.
namespace {

using test::findItem;

bool visible(QQuickItem *item)
{
    return item && item->isVisible();
}

// The visible items at or under `item` whose names begin with `prefix`, by the visual tree.
QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &prefix)
{
    QList<QQuickItem *> found;
    if (!item || !item->isVisible())
        return found;
    if (item->objectName().startsWith(prefix))
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        found += itemsNamed(child, prefix);
    return found;
}

} // namespace

class TestFeedsViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;
    std::unique_ptr<QQuickItem> m_view;

    // The view's items and those it gave its page's app bar.
    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = findItem(m_view.get(), name);
        return found || !m_window.view ? found : findItem(m_window.top(), name);
    }
    [[nodiscard]] QObject *controller() const { return m_view->property("controller").value<QObject *>(); }
    [[nodiscard]] QVariant state(const char *name) const { return controller()->property(name); }

    // The view inside the window's page, as the discover tab holds it.
    void show(const QString &mode, const QString &type, QVariantMap properties = {})
    {
        m_window.show(mode);
        QQuickItem *frame = m_window.top();
        QVERIFY(frame);
        frame->setProperty("title", QStringLiteral("发现"));
        properties.insert(QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store));
        properties.insert(QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository));
        QQmlComponent component(m_window.view->engine());
        component.setData(QStringLiteral("import Kavelin.Catalog\n%1 {}\n").arg(type).toUtf8(), QUrl());
        auto *view = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        QVERIFY2(view, qPrintable(component.errorString()));
        m_view.reset(view);
        m_view->setParentItem(frame->property("contentItem").value<QQuickItem *>());
        // What a view gives its page's app bar goes there, as its page puts it.
        if (auto *title = view->property("titleControl").value<QQuickItem *>()) {
            frame->setProperty("title", view->property("controller").value<QObject *>()->property("title"));
            frame->setProperty("titleControl", QVariant::fromValue(title));
            QQmlListReference actions(frame, "actions");
            actions.append(view->property("refreshAction").value<QObject *>());
        }
    }

    void click(QQuickItem *target)
    {
        QVERIFY(visible(target));
        QVERIFY(target->isEnabled());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QVERIFY2(QRectF(0, 0, m_window.view->width(), m_window.view->height()).contains(centre),
                 qPrintable(target->objectName()));
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state("loading").toBool() && !state("loadingMore").toBool(), 20000);
    }

    // Scrolls a flickable to its end, as a user would before looking at the last row.
    static void toEnd(QQuickItem *flickable)
    {
        QVERIFY(flickable);
        const qreal end = flickable->property("originY").toReal() + flickable->property("contentHeight").toReal()
                          + flickable->property("bottomMargin").toReal() - flickable->height();
        flickable->setProperty("contentY", std::max(end, flickable->property("originY").toReal()
                                                              - flickable->property("topMargin").toReal()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store.emplace(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
    }

    void init() { DemoCoreControl::reset(); }

    void cleanup()
    {
        m_view.reset();
        m_window.view.reset();
        PageNavigator::setInstance(nullptr);
        DemoCoreControl::apply(Json{{"reset", true}});
    }

    void cleanupTestCase()
    {
        m_repository.reset();
        m_store.reset();
    }

    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("standard") << "light";
        QTest::newRow("television") << "television";
    }

    void feed_data() { modes_data(); }

    void feed()
    {
        QFETCH(QString, mode);
        show(mode, QStringLiteral("RecommendationsScreen"));
        QTRY_VERIFY(visible(item(QStringLiteral("recommendations-grid"))));
        settle();
        QCOMPARE(item(QStringLiteral("recommendations-count"))->property("text").toString(),
                 QStringLiteral("公开推荐 · 已加载 12 部"));
        QVERIFY(visible(item(QStringLiteral("category-short_play"))));
        QVERIFY(visible(item(QStringLiteral("recommendations-refresh"))));

        // A tile asks the host to play its drama.
        QSignalSpy plays(m_view.get(), SIGNAL(playRequested(QVariant)));
        QQuickItem *grid = item(QStringLiteral("recommendations-grid"));
        QTRY_VERIFY(!itemsNamed(grid, QStringLiteral("recommendation-hongguo:")).isEmpty());
        QQuickItem *tile = itemsNamed(grid, QStringLiteral("recommendation-hongguo:")).first();
        click(tile);
        QTRY_COMPARE(plays.size(), 1);
        // In television mode the tapped tile took the focus and is brought into view after the next frame.
        QTest::qWait(100);
        QCOMPARE(QStringLiteral("recommendation-") + plays.first().first().value<Drama>().id, tile->objectName());

        QQuickItem *view = grid->property("view").value<QQuickItem *>();
        toEnd(view);
        m_window.grab(QStringLiteral("feed-") + mode);
        QTRY_VERIFY(visible(item(QStringLiteral("recommendations-more"))));

        // "继续推荐" fails: the list stays, with the message and its retry above it.
        DemoCoreControl::apply(Json{{"failures", {{"recommendations", {{"error", "推荐服务繁忙，请稍后再试"}}}}}});
        click(item(QStringLiteral("recommendations-more")));
        settle();
        QVERIFY(visible(item(QStringLiteral("recommendations-message"))));
        QCOMPARE(item(QStringLiteral("recommendations-message-text"))->property("text").toString(),
                 QStringLiteral("推荐服务繁忙，请稍后再试"));
        QCOMPARE(controller()->property("dramas").value<QObject *>()->property("count").toInt(), 12);
        m_window.grab(QStringLiteral("feed-message-") + mode);

        // Another kind fails with nothing listed: the panel.
        QMetaObject::invokeMethod(controller(), "select", Q_ARG(QString, QStringLiteral("ai_series")));
        settle();
        QTRY_VERIFY(visible(item(QStringLiteral("recommendations-failed"))));
        QVERIFY(!visible(item(QStringLiteral("recommendations-message"))));
        m_window.grab(QStringLiteral("feed-failed-") + mode);

        DemoCoreControl::apply(Json{{"failures", {{"recommendations", nullptr}}}});
        click(findItem(item(QStringLiteral("recommendations-failed")), QStringLiteral("statusRetry")));
        QTRY_VERIFY(visible(item(QStringLiteral("recommendations-grid"))));
        settle();
        // To the end of the round.
        for (int batch = 0; batch < 3 && state("hasMore").toBool(); ++batch) {
            toEnd(view);
            QTRY_VERIFY(visible(item(QStringLiteral("recommendations-more"))));
            click(item(QStringLiteral("recommendations-more")));
            settle();
        }
        QVERIFY(!state("hasMore").toBool());
        toEnd(view);
        QTRY_VERIFY(visible(item(QStringLiteral("recommendations-end"))));
        QCOMPARE(item(QStringLiteral("recommendations-end"))->property("text").toString(),
                 QStringLiteral("本轮推荐已看完，刷新获取新推荐"));
        m_window.grab(QStringLiteral("feed-end-") + mode);
    }

    void rankings_data() { modes_data(); }

    void rankings()
    {
        QFETCH(QString, mode);
        // The first reply is held until the loading state has been looked at, however slow the machine.
        DemoCoreControl::apply(Json{{"holds", {{"rankings", true}}}});
        show(mode, QStringLiteral("RankingsScreen"), {{QStringLiteral("initialGroupId"), QStringLiteral("hongguo")}});
        QTRY_VERIFY(visible(item(QStringLiteral("rankings-loading"))));
        QTRY_COMPARE(item(QStringLiteral("rankings-loading-text"))->property("text").toString(),
                     QStringLiteral("正在获取榜单，数据未完整返回时会自动重试"));
        m_window.grab(QStringLiteral("rankings-loading-") + mode);
        DemoCoreControl::apply(Json{{"holds", {{"rankings", false}}}});
        settle();

        // The demo's four boards, the last one filed under its source by the board table.
        QQuickItem *strip = item(QStringLiteral("ranking-boards-hongguo"));
        QVERIFY(visible(strip));
        QCOMPARE(findItem(strip, QStringLiteral("catalog-categories"))->property("count").toInt(), 4);
        QVERIFY(findItem(strip, QStringLiteral("category-hongguo-ai")));
        QCOMPARE(item(QStringLiteral("ranking-title-text"))->property("text").toString(), QStringLiteral("红果榜单"));
        QVERIFY(!item(QStringLiteral("ranking-title"))->isEnabled());
        // One title row: the title menu and "更新榜单" sit in the app bar, in the plain title's place.
        QVERIFY(!visible(item(QStringLiteral("frameTitle"))));
        QQuickItem *bar = item(QStringLiteral("frameTitleControl"));
        QVERIFY(visible(bar));
        QCOMPARE(item(QStringLiteral("ranking-title"))->parentItem(), bar);
        QCOMPARE(item(QStringLiteral("rankings-refresh"))->parentItem(), item(QStringLiteral("frameActions")));
        QVERIFY(item(QStringLiteral("ranking-title"))->mapToScene(QPointF()).y() < 64);

        QQuickItem *list = item(QStringLiteral("ranking-hongguo-hot"));
        QVERIFY(visible(list));
        QTRY_VERIFY(!itemsNamed(list, QStringLiteral("rank-4-")).isEmpty());
        QStringList ranks;
        QQuickItem *fourth = nullptr;
        QQuickItem *first = nullptr;
        for (QQuickItem *row : itemsNamed(list, QStringLiteral("rank-"))) {
            if (row->objectName().count(u'-') < 2)
                continue;
            const QString rank = row->objectName().section(u'-', 1, 1);
            ranks.append(rank);
            if (rank == u"1")
                first = row;
            if (rank == u"4")
                fourth = row;
        }
        QVERIFY2(ranks.contains(QStringLiteral("1")) && ranks.contains(QStringLiteral("4")), qPrintable(ranks.join(u',')));
        QVERIFY(first && fourth);
        const auto *entries = qobject_cast<const KeyedListModel *>(controller()->property("entries").value<QObject *>());
        QVERIFY(entries);
        QCOMPARE(entries->count(), 20);
        for (int rank = 1; rank <= 10; ++rank)
            QCOMPARE(entries->rows().at(rank - 1).entry.value<RankingItem>().rank, qint64(rank));
        const QColor primary = m_view->property("theme").value<QObject *>()->property("primary").value<QColor>();
        QCOMPARE(findItem(first, QStringLiteral("rank-number"))->property("color").value<QColor>(), primary);
        QVERIFY(findItem(fourth, QStringLiteral("rank-number"))->property("color").value<QColor>() != primary);
        m_window.grab(QStringLiteral("rankings-board-") + mode);
        const qreal rowStep = first->height() + list->property("spacing").toReal();
        // Down to the tenth row, the last of them at the bottom.
        list->setProperty("contentY", 10 * rowStep - list->height());
        m_window.grab(QStringLiteral("rankings-board-down-") + mode);

        // A row taking the focus stands at 0.4 of the list.
        QVERIFY(!itemsNamed(list, QStringLiteral("rank-6-")).isEmpty());
        QQuickItem *row = itemsNamed(list, QStringLiteral("rank-6-")).first();
        row->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(row->hasActiveFocus());
        const qreal within = row->mapToItem(list, QPointF(0, 0)).y();
        QCOMPARE(qRound(within), qRound((list->height() - row->height()) * 0.4));

        // A row opens the drama's detail page, not for download. The rows scrolled away are gone by now.
        list->setProperty("contentY", list->property("originY").toReal() - list->property("topMargin").toReal());
        QTRY_VERIFY(!itemsNamed(list, QStringLiteral("rank-1-")).isEmpty());
        first = itemsNamed(list, QStringLiteral("rank-1-")).first();
        test::FakeNavigator navigator;
        PageNavigator::setInstance(&navigator);
        click(first);
        QTRY_COMPARE(navigator.pushes.size(), 1);
        PageNavigator::setInstance(nullptr);
        QCOMPARE(navigator.pushes.first().page, PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"));
        QCOMPARE(navigator.pushes.first().properties.value(QStringLiteral("download")), QVariant(false));

        // Paged to the end: 50 entries, then "已显示全部榜单". A scroll to the end asks for the next page only once
        // the view has laid the last one out, so it is repeated until no page is left.
        const auto pagedToTheEnd = [&] {
            toEnd(list);
            return !state("hasMore").toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(pagedToTheEnd(), 60000);
        settle();
        toEnd(list);
        QTRY_VERIFY_WITH_TIMEOUT(visible(item(QStringLiteral("rankings-end"))), 20000);
        QCOMPARE(item(QStringLiteral("rankings-end"))->property("text").toString(), QStringLiteral("已显示全部榜单"));
        QCOMPARE(controller()->property("entries").value<QObject *>()->property("count").toInt(), 50);
        m_window.grab(QStringLiteral("rankings-end-") + mode);

        // A warning of the core stands above the entries, with its retry.
        DemoCoreControl::apply(Json{{"warnings", {{"rankings", "部分榜单数据未返回，已显示可用内容"}}}});
        click(item(QStringLiteral("rankings-refresh")));
        settle();
        QTRY_VERIFY(visible(item(QStringLiteral("rankings-error"))));
        QCOMPARE(item(QStringLiteral("rankings-error-text"))->property("text").toString(),
                 QStringLiteral("部分榜单数据未返回，已显示可用内容"));
        QVERIFY(item(QStringLiteral("rankings-retry"))->isEnabled());
        m_window.grab(QStringLiteral("rankings-error-") + mode);
        DemoCoreControl::apply(Json{{"warnings", {{"rankings", nullptr}}}});
        click(item(QStringLiteral("rankings-retry")));
        settle();
        QTRY_VERIFY(!visible(item(QStringLiteral("rankings-error"))));
    }
};

QTEST_MAIN(TestFeedsViews)
#include "tst_feeds_views.moc"
