/*
 * Drives the filter sheet and the chip strip with mouse and key events and checks what they hand
 * back. initTestCase() writes the QML host to a temporary file once; a test then loads it into a
 * fresh window with open(), and the sheet tests call ask() to show the sheet and get a slot for
 * its answer. Chips are found by object name, and selectedChips() reads which of them are lit. The
 * strip reports through the host's `chosen` list, the sheet through an awaited optional. cleanup()
 * ends a pending request before it drops the window and the slots, in that order.
 */
#include "catalog/catalog_filters.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <list>
#include <memory>
#include <optional>

// The sort and filter sheet and the category strip in a window, with the window's keys and dialog host as the
// root installs them.
namespace {

// `chosen` is replaced by a new array on each report, because pushing into the array held by a var
// property would not signal a change. The handler leaves selectedId alone, so a test can tell a
// report from a change of selection. The 900 by 640 window and the 600 wide strip are sizes that
// the press outside the sheet and the scroll checks build on.
const char kHost[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Catalog
ThemedLayout {
    id: layout
    width: 900; height: 640
    property bool tv: false
    property var categories: []
    property string selectedId: ""
    property var chosen: []
    television: tv
    theme: tv ? AppTheme.televisionTheme(AppTheme.dark) : AppTheme.light
    WindowKeys { window: layout.Window.window; television: layout.tv }
    CatalogFilters {
        objectName: "strip"
        y: 20
        width: 600
        categories: layout.categories
        selectedId: layout.selectedId
        onSelected: (id) => layout.chosen = layout.chosen.concat([id])
    }
    DialogHost {}
}
)";

// Two layers of optional keep three outcomes apart: the outer one is empty while the sheet is
// still open, the inner one is empty when it was dismissed, and both are filled when a view was
// applied. `into` is written when the task ends, so it must outlive the coroutine.
QCoro::Task<> keep(QCoro::Task<std::optional<CatalogView>> task, std::optional<std::optional<CatalogView>> *into)
{
    *into = co_await std::move(task);
}

using test::findItem;

// Ids run from c0 to c19, so "none" and "c99" match no chip, and the row is long enough to scroll
// inside the strip.
QVariantList twentyCategories()
{
    QVariantList list;
    for (int i = 0; i < 20; ++i)
        list << QVariantMap{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                            {QStringLiteral("name"), QStringLiteral("分类%1").arg(i)}};
    return list;
}

} // namespace

// Window and result slots belong to one test row; the temporary directory with Host.qml lasts as
// long as the object, since every open() loads from it.
class TestCatalogViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QQuickView> m_view;

    void open(bool television, const QVariantList &categories = {}, const QString &selectedId = {})
    {
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // These values have to be set before setSource(), which creates the root object with them.
        // The strip therefore sees its categories and selection from the start and not as a later
        // change, which is what the tests of a new selection go on to make.
        m_view->setInitialProperties({{QStringLiteral("tv"), television},
                                      {QStringLiteral("categories"), categories},
                                      {QStringLiteral("selectedId"), selectedId}});
        m_view->setSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Host.qml"))));
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_view->errors().value(0).toString()));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // Exposure alone is not enough: items get active focus only in an active window, and the
        // television rows check hasActiveFocus().
        m_view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_view->contentItem(), name); }
    [[nodiscard]] QObject *host() const { return m_view->rootObject()->findChild<QObject *>(QStringLiteral("dialogHost")); }
    [[nodiscard]] QQuickItem *chips() const { return item(QStringLiteral("catalog-categories")); }

    // The press is aimed in scene coordinates, so it takes the path of a real one and reaches
    // whatever lies on top there. An item of 100 by 40 placed at (20, 60) is pressed at (70, 80).
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre);
    }

    // Opens the sheet on `view` and waits until it is fully open.
    std::optional<std::optional<CatalogView>> *ask(const CatalogView &view)
    {
        auto *result = new std::optional<std::optional<CatalogView>>;
        // m_results owns the slot from here on; the pointer handed to the test and to keep() stays
        // valid until cleanup() clears the list. The coroutine is started and not awaited, so that
        // the test can act on the open sheet.
        m_results.emplace_back(result);
        (void)keep(chooseCatalogView(view), result);
        // QTRY_VERIFY leaves with a bare return, which does not compile in a function that returns
        // a value; the lambda gives it a void one.
        [&] { QTRY_VERIFY(host() && host()->property("opened").toBool()); }();
        return result;
    }

    // Each slot has its own heap allocation, so asking a second time in one test, as
    // reopenedSheetStartsOver() does, does not move the first.
    std::list<std::unique_ptr<std::optional<std::optional<CatalogView>>>> m_results;

    // Walks the item tree level by level: the queue is read at the front and children join at the
    // back, so names come out by depth and then in child order. The expected lists depend on that
    // order, sort chips before release chips. Items without a `selected` property read as false,
    // and an item under a hidden parent counts as not visible.
    [[nodiscard]] QStringList selectedChips(const QString &prefix) const
    {
        QStringList names;
        QList<QQuickItem *> pending{m_view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *next = pending.takeFirst();
            if (next->objectName().startsWith(prefix) && next->isVisible() && next->property("selected").toBool())
                names << next->objectName();
            pending << next->childItems();
        }
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be chosen before the first QML that imports Qt Quick Controls is
        // loaded, so it is set here and not in open().
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Host.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes reach the disk when `file` closes at the end of this function, ahead of the
        // first open().
        file.write(kHost);
    }

    void cleanup()
    {
        // Ending the request can resume keep(), which writes through its pointer, so the slots may
        // be cleared only after this. The view goes in between, while the slots still exist.
        Dialogs::instance().dismiss(Dialogs::instance().request());
        m_view.reset();
        m_results.clear();
    }

    void dismissingAfterChangesGivesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("back") << QStringLiteral("back");
        QTest::newRow("press outside") << QStringLiteral("outside");
    }

    void dismissingAfterChangesGivesNothing()
    {
        QFETCH(QString, how);
        open(false);
        auto *result = ask(CatalogView{});
        click(item(QStringLiteral("catalog-sort-heat")));
        click(item(QStringLiteral("catalog-release-finished")));
        QCOMPARE(selectedChips(QStringLiteral("catalog-")),
                 (QStringList{QStringLiteral("catalog-sort-heat"), QStringLiteral("catalog-release-finished")}));
        // The last case presses at (450, 5), halfway across the 900 wide window and 5 pixels below
        // its top edge, outside the sheet.
        if (how == u"escape")
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
        else if (how == u"back")
            QTest::keyClick(m_view.get(), Qt::Key_Back);
        else
            QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(450, 5));
        QTRY_VERIFY(result->has_value());
        QVERIFY(!result->value().has_value());
    }

    // The sheet is built once; a later request starts from its own view, not from what was left unapplied.
    void reopenedSheetStartsOver()
    {
        open(false);
        CatalogView view;
        view.sort = CatalogSort::Name;
        auto *dismissed = ask(view);
        // The title's parent stands for the sheet object; finding the same pointer after the
        // second request shows that the sheet was reused.
        QQuickItem *sheet = item(QStringLiteral("catalog-view-title"))->parentItem();
        click(item(QStringLiteral("catalog-sort-date")));
        click(item(QStringLiteral("catalog-release-ongoing")));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        // Waiting for the host to disappear matters as much as the result: ask() looks at
        // `opened`, and a sheet still on its way out must not be taken for the new one.
        QTRY_VERIFY(dismissed->has_value() && !host()->property("visible").toBool());

        view.release = QStringLiteral("finished");
        auto *applied = ask(view);
        QCOMPARE(item(QStringLiteral("catalog-view-title"))->parentItem(), sheet);
        QCOMPARE(selectedChips(QStringLiteral("catalog-")),
                 (QStringList{QStringLiteral("catalog-sort-name"), QStringLiteral("catalog-release-finished")}));
        click(item(QStringLiteral("catalog-view-apply")));
        QTRY_VERIFY(applied->has_value());
        // An empty inner optional compares unequal to any view, so this one check covers both that
        // something was applied and that it is right.
        QVERIFY(applied->value() == view);
    }

    void applyGivesTheWorkingCopy_data()
    {
        QTest::addColumn<bool>("television");
        QTest::addColumn<QStringList>("taps");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("release");
        QTest::newRow("no change") << false << QStringList() << "views" << "unknown";
        QTest::newRow("no change, television") << true << QStringList() << "views" << "unknown";
        QTest::newRow("tapping the selected chips keeps them")
            << false << QStringList{"catalog-sort-views", "catalog-release-unknown"} << "views" << "unknown";
        // Starts from views and unknown like the other rows. The second sort tap replaces the
        // first, giving season, and the "all" chip stands for an empty release.
        QTest::newRow("changed twice")
            << false << QStringList{"catalog-sort-name", "catalog-release-all", "catalog-sort-season"} << "season" << "";
    }

    void applyGivesTheWorkingCopy()
    {
        QFETCH(bool, television);
        QFETCH(QStringList, taps);
        QFETCH(QString, sort);
        QFETCH(QString, release);
        open(television);
        CatalogView view;
        view.sort = CatalogSort::Views;
        view.release = QStringLiteral("unknown");
        // No chip is tapped for this flag, and `expected` copies it from `view`, so the final
        // comparison fails if the sheet loses a field it does not show changing.
        view.allSources = true;
        auto *result = ask(view);
        QCOMPARE(selectedChips(QStringLiteral("catalog-")),
                 (QStringList{QStringLiteral("catalog-sort-views"), QStringLiteral("catalog-release-unknown")}));
        for (const QString &name : taps)
            click(item(name));
        QQuickItem *apply = item(television ? QStringLiteral("catalog-view-apply-tv") : QStringLiteral("catalog-view-apply"));
        QVERIFY(apply && apply->isVisible());
        if (television) {
            // The remote focus starts on the order in force and reaches "应用" by the arrows.
            QTRY_VERIFY(item(QStringLiteral("catalog-sort-views"))->hasActiveFocus());
            // The number of rows between the focused chip and the button is left open, up to four
            // presses; the loop stops as soon as the button has focus, so that no press carries it
            // further.
            for (int i = 0; i < 4 && !apply->hasActiveFocus(); ++i)
                QTest::keyClick(m_view.get(), Qt::Key_Down);
            QVERIFY(apply->hasActiveFocus());
            QTest::keyClick(m_view.get(), Qt::Key_Return);
        } else {
            click(apply);
        }
        QTRY_VERIFY(result->has_value());
        QVERIFY(result->value().has_value());
        CatalogView expected = view;
        // The name is dereferenced unchecked, so a data row may use only names that
        // catalogSortFromName() knows.
        expected.sort = *catalogSortFromName(sort);
        expected.release = release;
        QVERIFY(*result->value() == expected);
    }

    void unknownSelectionSelectsNothingAndStaysPut()
    {
        open(false, twentyCategories(), QStringLiteral("none"));
        QCOMPARE(selectedChips(QStringLiteral("category-")), QStringList());
        // A wrong scroll would take time to show, so the position is read only after a pause;
        // checked at once, 0 would prove nothing.
        QTest::qWait(400);
        QCOMPARE(chips()->property("contentX").toReal(), 0.0);

        // Scrolled to a chip, then to an id without one: it stays where it is.
        m_view->rootObject()->setProperty("selectedId", QStringLiteral("c15"));
        // Being past 0 could be true in the middle of the scroll, hence the check on `moving` and
        // the further pause before the offset is taken as the resting place.
        QTRY_VERIFY(chips()->property("contentX").toReal() > 0 && !chips()->property("moving").toBool());
        QTest::qWait(400);
        const qreal offset = chips()->property("contentX").toReal();
        m_view->rootObject()->setProperty("selectedId", QStringLiteral("c99"));
        QTest::qWait(400);
        QCOMPARE(selectedChips(QStringLiteral("category-")), QStringList());
        QVERIFY(qAbs(chips()->property("contentX").toReal() - offset) < 1);
    }

    void newSelectionComesToPointFourOfTheRow()
    {
        open(false, twentyCategories(), QStringLiteral("c0"));
        m_view->rootObject()->setProperty("selectedId", QStringLiteral("c10"));
        // The row builds the chip once it scrolls towards it.
        QQuickItem *chip = nullptr;
        QTRY_VERIFY((chip = item(QStringLiteral("category-c10"))) != nullptr);
        QCOMPARE(selectedChips(QStringLiteral("category-")), QStringList{QStringLiteral("category-c10")});
        // A chip just built may not have its width yet: the place it should reach is read on every look.
        const auto wanted = [&] { return (chips()->width() - chip->width()) * 0.4; };
        const auto at = [&] { return chip->mapToItem(chips(), QPointF(0, 0)).x(); };
        // The free space, row width less chip width, is split 0.4 to 0.6: in a row of 600 a chip
        // of 80 should rest with its left edge at 520 * 0.4 = 208. The position is measured
        // against the row and not its content, so it changes as the row scrolls.
        QTRY_VERIFY2(qAbs(at() - wanted()) < 1,
                     qPrintable(QStringLiteral("at %1 of %2, wanted %3, content %4")
                                    .arg(at())
                                    .arg(chips()->width())
                                    .arg(wanted())
                                    .arg(chips()->property("contentWidth").toReal())));
    }

    void choosingAChipReports_data()
    {
        QTest::addColumn<bool>("television");
        QTest::newRow("standard") << false;
        QTest::newRow("television") << true;
    }

    // Arrows cross the chips in television mode; Return or a tap chooses one, also the selected one.
    void choosingAChipReports()
    {
        QFETCH(bool, television);
        open(television, twentyCategories(), QStringLiteral("c2"));
        QVariantList expected;
        if (television) {
            // Not focused first.
            QVERIFY(!m_view->activeFocusItem() || !m_view->activeFocusItem()->objectName().startsWith(u"category-"));
            item(QStringLiteral("category-c0"))->forceActiveFocus();
            QTest::keyClick(m_view.get(), Qt::Key_Right);
            QTest::keyClick(m_view.get(), Qt::Key_Right);
            QVERIFY(item(QStringLiteral("category-c2"))->hasActiveFocus());
            QTest::keyClick(m_view.get(), Qt::Key_Return);
            QTest::keyClick(m_view.get(), Qt::Key_Right);
            QTest::keyClick(m_view.get(), Qt::Key_Return);
            QTest::keyClick(m_view.get(), Qt::Key_Left);
            QTest::keyClick(m_view.get(), Qt::Key_Left);
            QTest::keyClick(m_view.get(), Qt::Key_Enter);
            // From c0 two steps right reach c2, which is reported although already selected; one
            // more gives c3, and two back give c1, chosen with the keypad's Enter.
            expected = {QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c1")};
        } else {
            click(item(QStringLiteral("category-c2")));
            click(item(QStringLiteral("category-c0")));
            expected = {QStringLiteral("c2"), QStringLiteral("c0")};
        }
        QTRY_COMPARE(m_view->rootObject()->property("chosen").toList(), expected);
        // Choosing reports; the host decides what is selected.
        QCOMPARE(selectedChips(QStringLiteral("category-")), QStringList{QStringLiteral("category-c2")});
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included after it or the program does not link.
QTEST_MAIN(TestCatalogViews)
#include "tst_catalog_views.moc"
