/*
 * Drives an EpisodeBrowser in a real QQuickView and checks where its tiles, focus and scroll
 * position end up. init() holds NextFrame before a view exists, so work put off to a later frame
 * waits until a test releases it with frames() or settle(). open() passes the inputs to the host,
 * activates the window and waits for the first tile. The tests then act on host properties, on
 * items found by object name or with mouse and keys, and read the outcome from the items and from
 * state(). The jump tests also install a FakeDialogs whose script gives the answers.
 */
#include "core/drama.h"
#include "support/test_support.h"
#include "ui/episode_browser.h"
#include "ui/episode_browser_state.h"
#include "ui/next_frame.h"

#include "support/fake_dialogs.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

// The episode views in a window, keys and frames as a user and the scene graph give them: the range bar's
// controls, moving through a range, rebuilding and focusing after a locate, the jump dialog and the scroll to the
// focused row. Frames are held, so each step's scroll and focus are seen one frame at a time.
namespace {

// The properties of `root` are the tests' inputs and reach the browser through bindings, so a
// change to the root works like a change by the browser's owner. currentEpisode and
// selectedEpisodes have no value here and stay undefined until a test sets them. selectedIndex
// starts at -1, so a selection that did not happen cannot be mistaken for the first episode.
const char kHost[] = R"(import QtQuick
import Kavelin.Ui
ThemedLayout {
    id: root
    width: 640; height: 420
    property bool tv: false
    property var episodes: []
    property var currentEpisode
    property var selectedEpisodes
    property bool compact: false
    property int selectedIndex: -1
    readonly property alias browser: browser
    television: tv
    theme: tv ? AppTheme.televisionTheme(AppTheme.dark) : AppTheme.light
    WindowKeys { window: root.Window.window; television: root.tv }
    EpisodeBrowser {
        id: browser
        anchors.fill: parent
        episodes: root.episodes
        currentEpisode: root.currentEpisode
        selectedEpisodes: root.selectedEpisodes
        compact: root.compact
        onSelected: (index) => root.selectedIndex = index
    }
}
)";

QVariantList sequence(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        Episode episode;
        episode.number = i + 1;
        // One episode in seven is VIP, beginning with number 7, where i is 6.
        episode.vip = i % 7 == 6;
        list << QVariant::fromValue(episode);
    }
    return list;
}

} // namespace

class TestEpisodeBrowserView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty until open() fills it, and the helpers below use it without a check, so they may be
    // called after open() and before cleanup().
    std::unique_ptr<QQuickView> m_view;

    [[nodiscard]] QQuickItem *browser() const
    {
        return m_view->rootObject()->property("browser").value<QQuickItem *>();
    }
    [[nodiscard]] EpisodeBrowserState *state() const
    {
        return browser()->property("browserState").value<EpisodeBrowserState *>();
    }
    // Looked up again on each call: a change of range or located episode can replace the grid, and
    // a pointer kept from before would then not be the one on display.
    [[nodiscard]] QQuickItem *grid() const { return browser()->property("grid").value<QQuickItem *>(); }
    [[nodiscard]] QQuickItem *gridView() const { return grid()->property("view").value<QQuickItem *>(); }
    // By the visual tree: a view's delegates have no object parent.
    [[nodiscard]] static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        // Depth first, with the item itself tested before its children, so the first match in
        // child order wins. Hidden items are found as well, which lets tests ask them for
        // isVisible(); the result is null when nothing matches.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    [[nodiscard]] QQuickItem *find(const QString &name) const { return findIn(m_view->contentItem(), name); }
    // An empty string when no item has focus, so comparing with a tile's name is possible without
    // a null check.
    [[nodiscard]] QString focusedName() const
    {
        QQuickItem *item = m_view->activeFocusItem();
        return item ? item->objectName() : QString();
    }
    // The distance from the top of the content, 0 at rest. A flickable at its top has contentY
    // equal to originY minus the top margin, for example -6 with an origin of 0 and a margin of 6,
    // so both have to be taken out.
    [[nodiscard]] qreal scrolled() const
    {
        return gridView()->property("contentY").toReal() - gridView()->property("originY").toReal()
               + gridView()->property("topMargin").toReal();
    }

    // The numbers of the tiles in the viewport, and of those marked among them: the grid reuses tiles, so one may
    // have shown another episode before.
    [[nodiscard]] std::pair<QList<int>, QList<int>> tilesInView() const
    {
        QList<int> shown;
        QList<int> marked;
        auto *content = gridView()->property("contentItem").value<QQuickItem *>();
        const QRectF viewport(0, 0, gridView()->width(), gridView()->height());
        for (QQuickItem *tile : content->childItems()) {
            // The content item may hold children that are not tiles, and reused tiles that are
            // hidden at the moment; neither counts as shown.
            if (!tile->isVisible() || !tile->objectName().startsWith(u"episode-"))
                continue;
            const QRectF at = tile->mapRectToItem(gridView(), tile->boundingRect());
            if (!at.intersects(viewport))
                continue;
            const int number = tile->property("number").toInt();
            // A reused tile has to change its name and its number together. If they disagree, both
            // lists come back empty, and the caller's check that something is shown fails.
            if (tile->objectName() != QStringLiteral("episode-%1").arg(number))
                return {};
            shown << number;
            if (tile->property("current").toBool())
                marked << number;
        }
        // Children do not come in the order of their positions; sorted, the numbers can be checked
        // for gaps by their first and last.
        std::sort(shown.begin(), shown.end());
        return {shown, marked};
    }

    // Releases held frames, letting the window draw between them, until `done` holds or ten frames passed.
    static bool frames(const std::function<bool()> &done)
    {
        // The condition is tested before each frame, so none is released when it holds from the
        // start. `done` may run many times and must bear that.
        for (int i = 0; i < 10 && !done(); ++i) {
            QTest::qWait(20);
            NextFrame::frame();
        }
        return done();
    }

    // Releases frames until no work waits for one.
    static void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(20);
            // Work done in one frame may queue more for the next, so both the frame just released
            // and the queue have to be empty. After ten rounds it returns all the same, without
            // failing the test.
            if (NextFrame::frame() == 0 && NextFrame::pending() == 0)
                return;
        }
    }

    void open(int episodes, const QVariant &current, bool television = false, bool compact = false)
    {
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        QVariantMap properties{{QStringLiteral("episodes"), sequence(episodes)},
                               {QStringLiteral("tv"), television},
                               {QStringLiteral("compact"), compact}};
        // Left out when there is none, so that the property stays undefined in the host instead of
        // receiving a value.
        if (current.isValid())
            properties.insert(QStringLiteral("currentEpisode"), current);
        m_view->setInitialProperties(properties);
        m_view->setSource(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("Host.qml"))));
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_view->errors().value(0).toString()));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // An item has active focus, and keys reach it, while its window is active, so the tests on
        // focus depend on this wait.
        m_view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        QVERIFY(frames([this] {
            // Tiles may be built some frames after the window is shown. An empty list has no first
            // tile, so there the grid alone is enough.
            return grid() && (state()->keys().isEmpty() || find(QStringLiteral("episode-") + state()->keys().first()) != nullptr);
        }));
    }

    void jumpWith(QList<QVariant> script, test::FakeDialogs &dialogs)
    {
        // The answers are used up in order, and the wait at the end lasts until the last one was
        // taken. A script with more answers than the dialog asks for would therefore time out.
        dialogs.script = std::move(script);
        QQuickItem *jump = find(QStringLiteral("episode-jump"));
        QVERIFY(jump);
        QVERIFY(jump->isEnabled());
        // Raises the button's signal by name, which runs its handler without a pointer having to
        // hit it; that is why isEnabled() is checked by hand first.
        QMetaObject::invokeMethod(jump, "clicked");
        QTRY_VERIFY(dialogs.script.isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Host.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kHost);
    }

    // Held before open() creates the view, so that even the work put off by its first layout waits
    // for a test.
    void init() { NextFrame::hold(true); }

    void cleanup()
    {
        // The view goes before the hold is lifted, the reverse of how they were set up, so that no
        // view here lives without the hold.
        m_view.reset();
        NextFrame::hold(false);
    }

    void rangeBar_data()
    {
        QTest::addColumn<int>("episodes");
        QTest::addColumn<QVariant>("current");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<bool>("locateCurrent");
        QTest::addColumn<bool>("jump");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        // Number 1 is current but not in the empty list, so there is nothing to locate and nothing
        // to jump to.
        QTest::newRow("empty") << 0 << QVariant(1) << "选集 · 0 集" << false << false << false << false << false;
        // 50 episodes fill exactly one range: the drop-down is hidden and both arrows are off,
        // while locating and jumping still work.
        QTest::newRow("50, current") << 50 << QVariant(50) << "选集 · 50 集" << true << true << false << false << false;
        QTest::newRow("51 on range 0") << 51 << QVariant() << "选集 · 51 集" << false << true << true << false << true;
        QTest::newRow("51 on the last range")
            << 51 << QVariant(51) << "选集 · 51 集" << true << true << true << true << false;
        // Number 60 is on range 1 of 0 to 2, the one row with a neighbour on both sides.
        QTest::newRow("120 in the middle") << 120 << QVariant(60) << "选集 · 120 集" << true << true << true << true
                                           << true;
        // A current episode that is not in the list leaves the browser on range 0 and hides the
        // button that would locate it.
        QTest::newRow("current missing") << 120 << QVariant(500) << "选集 · 120 集" << false << true << true << false
                                         << true;
    }

    void rangeBar()
    {
        QFETCH(int, episodes);
        QFETCH(QVariant, current);
        QFETCH(QString, heading);
        QFETCH(bool, locateCurrent);
        QFETCH(bool, jump);
        QFETCH(bool, ranges);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        open(episodes, current);
        QCOMPARE(find(QStringLiteral("episode-heading"))->property("text").toString(), heading);
        QCOMPARE(find(QStringLiteral("episode-locate-current"))->isVisible(), locateCurrent);
        QCOMPARE(find(QStringLiteral("episode-jump"))->isEnabled(), jump);
        QQuickItem *range = find(QStringLiteral("episode-range"));
        QCOMPARE(range->isVisible(), ranges);
        QCOMPARE(find(QStringLiteral("episode-previous-range"))->isEnabled(), previous);
        QCOMPARE(find(QStringLiteral("episode-next-range"))->isEnabled(), next);
        // Without ranges the drop-down is hidden, so its count and index are left unchecked.
        if (ranges) {
            QCOMPARE(range->property("count").toInt(), EpisodeRanges::count(episodes));
            QCOMPARE(range->property("currentIndex").toInt(), state()->page());
        }
    }

    // The current episode may arrive after the bar was built, in the same turn as the bar is resized (as when
    // the drama page shows its loaded episodes): "定位当前" still sits between the heading and the jump button.
    void lateCurrentEpisode_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("width");
        // 640 is the host's own width, so this row resizes nothing.
        QTest::newRow("alone") << 113 << 640;
        QTest::newRow("with a resize") << 113 << 520;
        QTest::newRow("with the episodes and a resize") << 0 << 520;
    }

    void lateCurrentEpisode()
    {
        QFETCH(int, before);
        QFETCH(int, width);
        open(before, QVariant());
        QVERIFY(!find(QStringLiteral("episode-locate-current"))->isVisible());
        // Created after open() and before the changes, so that it counts just the frames that
        // follow them.
        QSignalSpy swapped(m_view.get(), &QQuickWindow::frameSwapped);
        QQuickItem *root = m_view->rootObject();
        // The three changes are made without returning to the event loop, so the bar meets them
        // together and not one layout at a time.
        root->setProperty("episodes", sequence(113));
        root->setProperty("currentEpisode", 5);
        root->setWidth(width);
        // A swapped frame means the items were laid out and drawn with the new values, so the
        // positions read below are settled.
        QTRY_VERIFY(!swapped.isEmpty());

        QQuickItem *bar = find(QStringLiteral("episode-range-bar"));
        // Left and right edge in the bar's own coordinates, whichever nested row holds the item;
        // otherwise the edges could not be compared with each other.
        const auto span = [bar](const QString &name) {
            QQuickItem *item = findIn(bar, name);
            const QPointF left = item->mapToItem(bar, QPointF(0, 0));
            return std::pair{left.x(), left.x() + item->width()};
        };
        QQuickItem *heading = findIn(bar, QStringLiteral("episode-heading"));
        QVERIFY(findIn(bar, QStringLiteral("episode-locate-current"))->isVisible());
        const auto [headingLeft, headingRight] = span(QStringLiteral("episode-heading"));
        const auto [locateLeft, locateRight] = span(QStringLiteral("episode-locate-current"));
        const auto [jumpLeft, jumpRight] = span(QStringLiteral("episode-jump"));
        const QString where = QStringLiteral("heading %1-%2, locate %3-%4, jump %5-%6, bar %7")
                                  .arg(headingLeft).arg(headingRight).arg(locateLeft).arg(locateRight)
                                  .arg(jumpLeft).arg(jumpRight).arg(bar->width());
        // contentWidth is the width the text takes, which can exceed that of its item when the
        // item is squeezed; the text would then run into the button beside it.
        QVERIFY2(headingLeft + heading->property("contentWidth").toReal() <= headingRight, qPrintable(where));
        QVERIFY2(headingRight <= locateLeft, qPrintable(where));
        QVERIFY2(locateRight <= jumpLeft, qPrintable(where));
        QVERIFY2(jumpRight <= bar->width(), qPrintable(where));
    }

    // However narrow the bar (the player's side panel), the heading and the widest range label stay whole: the
    // heading takes a line above its buttons and the range arrows give way; with room again the arrows return.
    void aNarrowBarCutsNoLabel_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::addColumn<bool>("arrows");
        QTest::newRow("wide") << 640 << false << true;
        QTest::newRow("beside the video") << 240 << true << false;
        QTest::newRow("narrowest panel") << 210 << true << false;
    }

    void aNarrowBarCutsNoLabel()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        QFETCH(bool, arrows);
        // On the last range, whose label "第 101–113 集" is the widest.
        open(113, QVariant(113));
        QQuickItem *root = m_view->rootObject();
        // A failed check inside this lambda leaves the lambda and not the test, so the second call
        // below first asks whether the test has failed already.
        const auto check = [&](int at, bool expectStacked, bool expectArrows) {
            root->setWidth(at);
            // The bar may need several frames to fit itself to the new width, and measuring before
            // that would see the old layout.
            settle();
            QQuickItem *bar = find(QStringLiteral("episode-range-bar"));
            QQuickItem *heading = findIn(bar, QStringLiteral("episode-heading"));
            QQuickItem *jump = findIn(bar, QStringLiteral("episode-jump"));
            QQuickItem *range = findIn(bar, QStringLiteral("episode-range"));
            auto *label = range->property("contentItem").value<QQuickItem *>();
            const QString where = QStringLiteral("at %1").arg(at);
            QCOMPARE(range->property("displayText").toString(), QStringLiteral("第 101–113 集"));
            QVERIFY2(!heading->property("truncated").toBool(), qPrintable(where));
            // The room for the label is its width less both paddings; a text wider than that would
            // be cut or run under the indicator.
            QVERIFY2(label->property("contentWidth").toReal()
                         <= label->width() - label->property("leftPadding").toReal()
                                - label->property("rightPadding").toReal(),
                     qPrintable(where));
            // Stacked, the jump button sits under the heading's text, not beside it.
            const qreal textBottom
                = heading->mapToItem(bar, QPointF(0, heading->property("contentHeight").toReal())).y();
            // Measured against the bottom of the text and not of the heading item, which may be
            // taller than its text.
            QCOMPARE(jump->mapToItem(bar, QPointF(0, 0)).y() >= textBottom, expectStacked);
            QCOMPARE(findIn(bar, QStringLiteral("episode-previous-range"))->isVisible(), expectArrows);
            QCOMPARE(findIn(bar, QStringLiteral("episode-next-range"))->isVisible(), expectArrows);
            QVERIFY2(range->mapToItem(bar, QPointF(range->width(), 0)).x() <= bar->width(), qPrintable(where));
        };
        check(width, stacked, arrows);
        // Goes back to the full width in the same window, so a bar that stacked once and stayed
        // that way is found out.
        if (!QTest::currentTestFailed())
            check(640, false, true);
    }

    // A range's tiles are all built once shown, and a resize that reshapes the grid (as the player's side panel
    // turning into the panel under the video) moves them rather than building them again; the current one is
    // scrolled back to about the middle.
    void resizeKeepsTheTiles()
    {
        // Number 1235 is at position 1234, so the range shown is 24, which holds 1201 to 1250.
        open(2000, 1235);
        QHash<int, QQuickItem *> tiles;
        QVERIFY(frames([&] {
            for (int number = 1201; number <= 1250; ++number) {
                // The assignment is meant: it records each tile while testing it, and a missing
                // one ends this pass, to be tried again after the next frame.
                if (!(tiles[number] = find(QStringLiteral("episode-%1").arg(number))))
                    return false;
            }
            return true;
        }));
        QQuickItem *root = m_view->rootObject();
        // The last size is the host's original one, so the grid also has to find its way back to
        // its first shape.
        for (const QSizeF size : {QSizeF(400, 288), QSizeF(312, 600), QSizeF(640, 420)}) {
            root->setSize(size);
            settle();
            // Compares pointers, so a tile that was built anew under the same name fails.
            for (int number = 1201; number <= 1250; ++number)
                QCOMPARE(find(QStringLiteral("episode-%1").arg(number)), tiles.value(number));
            QQuickItem *current = tiles.value(1235);
            const qreal middle = current->mapToItem(gridView(), QPointF(0, current->height() / 2)).y();
            // One row's height is allowed, since the scroll may be stopped by either end of the
            // range.
            QVERIFY2(qAbs(middle - gridView()->height() / 2) <= state()->rowHeight(),
                     qPrintable(QStringLiteral("%1 in %2 at %3x%4").arg(middle).arg(gridView()->height())
                                    .arg(size.width()).arg(size.height())));
        }
    }

    // Previous and next move a range at a time and keep the drop-down on the range shown.
    void previousAndNext()
    {
        open(120, 1);
        QQuickItem *range = find(QStringLiteral("episode-range"));
        QMetaObject::invokeMethod(find(QStringLiteral("episode-next-range")), "clicked");
        QCOMPARE(state()->page(), 1);
        // Moving by range also locates the first episode of the range reached, here position 50
        // with number 51.
        QCOMPARE(state()->locatedEpisode(), QVariant(qint64(51)));
        // Raises the signal a user's choice would raise, with the index of the range chosen; the
        // drop-down's own currentIndex is not touched by this.
        QMetaObject::invokeMethod(range, "activated", Q_ARG(int, 2));
        QCOMPARE(state()->page(), 2);
        QMetaObject::invokeMethod(find(QStringLiteral("episode-previous-range")), "clicked");
        QCOMPARE(state()->page(), 1);
        // Range 1 was reached by the arrow, so the drop-down has to follow the state and not its
        // own last choice.
        QCOMPARE(range->property("currentIndex").toInt(), 1);
        QVERIFY(frames([this] { return find(QStringLiteral("episode-51")) != nullptr; }));
        // Number 50 is the last of range 0; finding it would mean that tiles of another range are
        // still there.
        QVERIFY(!find(QStringLiteral("episode-50")));

        QMetaObject::invokeMethod(find(QStringLiteral("episode-55")), "activated");
        // The tile is the fifth of its range, but the selection reports the position in the whole
        // list: 50 + 4 = 54.
        QCOMPARE(m_view->rootObject()->property("selectedIndex").toInt(), 54);
    }

    // A tile under the pointer: the hand, a tap selects its episode and focuses it, a drag that starts on it
    // scrolls the grid and selects nothing.
    void tilesUnderThePointer()
    {
        // The compact form puts all 2000 episodes into one grid, which is long enough to be
        // dragged.
        open(2000, QVariant(), false, true);
        settle();
        QQuickItem *tile = find(QStringLiteral("episode-12"));
        QVERIFY(tile);
        QCOMPARE(tile->cursor().shape(), Qt::PointingHandCursor);
        const QPoint centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint();
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre);
        QCOMPARE(m_view->rootObject()->property("selectedIndex").toInt(), 11);
        QCOMPARE(focusedName(), QStringLiteral("episode-12"));

        // Put back to -1, so that a selection made by the drag could not hide behind the one from
        // the tap.
        m_view->rootObject()->setProperty("selectedIndex", -1);
        const qreal before = scrolled();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, centre);
        // Ten moves of 20 px, 16 ms apart, carry the pointer 200 px up. One big jump would not
        // look like a drag followed step by step.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(m_view.get(), centre - QPoint(0, 20 * step), 16);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, centre - QPoint(0, 200), 16);
        // Half of the 200 px is enough, because part of the way is spent before the movement is
        // recognised as a drag.
        QVERIFY(scrolled() > before + 100);
        QCOMPARE(m_view->rootObject()->property("selectedIndex").toInt(), -1);
    }

    void arrowsMoveThroughARangeAndUpReachesTheBar()
    {
        open(120, 3, true);
        QQuickItem *first = find(QStringLiteral("episode-1"));
        // Focus is placed by hand, so the steps below do not depend on the tile that open() left
        // focused.
        first->forceActiveFocus();
        const int columns = state()->columns();
        // With a single column, Right and Down would lead to the same tile and the test could not
        // tell them apart.
        QVERIFY(columns > 1);
        QTest::keyClick(m_view.get(), Qt::Key_Right);
        QCOMPARE(focusedName(), QStringLiteral("episode-2"));
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        // One row down is as many episodes further as there are columns: with four, from 2 to 6.
        QCOMPARE(focusedName(), QStringLiteral("episode-%1").arg(2 + columns));
        QTest::keyClick(m_view.get(), Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("episode-2"));
        QTest::keyClick(m_view.get(), Qt::Key_Up);
        QQuickItem *bar = find(QStringLiteral("episode-range-bar"));
        // Whichever control of the bar takes the focus will do, so the check asks for a descendant
        // and not for a name.
        QVERIFY2(bar->isAncestorOf(m_view->activeFocusItem()), qPrintable(focusedName()));
    }

    // Television: a range chosen in the drop-down builds a new grid, which focuses its first tile.
    void rangeChoiceFocusesItsFirstTile()
    {
        open(120, 3, true);
        QQuickItem *before = grid();
        // The grid's name is made of the range and the located number, "none" at first, so each
        // later name tells which grid is on display.
        QCOMPARE(before->objectName(), QStringLiteral("episode-page-0-none"));
        QMetaObject::invokeMethod(find(QStringLiteral("episode-range")), "activated", Q_ARG(int, 2));
        QCOMPARE(grid()->objectName(), QStringLiteral("episode-page-2-101"));
        // A different object, not the old grid under a new name.
        QVERIFY(grid() != before);
        QVERIFY2(frames([this] { return focusedName() == QStringLiteral("episode-101"); }), qPrintable(focusedName()));
    }

    void televisionJumpFocusesTheEpisode()
    {
        test::FakeDialogs dialogs;
        Dialogs::setInstance(&dialogs);
        // A failing check returns from the test at once, and the guard still takes the fake out of
        // its global place. It is declared after `dialogs` and so runs before that object is
        // destroyed.
        const auto restore = qScopeGuard([] { Dialogs::setInstance(nullptr); });
        open(120, 3, true);
        // An empty answer, a number not in the list and one too long for an integer are refused in
        // turn; 110 is then accepted.
        jumpWith({QString(), QStringLiteral("4000"), QStringLiteral("99999999999999999999"), QStringLiteral("110")},
                 dialogs);
        // One question but three refusals: a refused answer keeps the same dialog open instead of
        // asking anew.
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked.first().title, QStringLiteral("跳转到指定集数"));
        QCOMPARE(dialogs.asked.first().text, QStringLiteral("集数"));
        QCOMPARE(dialogs.refusals, QStringList(3, QStringLiteral("没有找到这一集，请输入已有集数")));
        // Number 110 is at position 109, which is range 2.
        QTRY_COMPARE(grid()->objectName(), QStringLiteral("episode-page-2-110"));
        QVERIFY2(frames([this] { return focusedName() == QStringLiteral("episode-110"); }), qPrintable(focusedName()));
    }

    // Standard mode: the found row comes near the middle, after the frame that laid it out, and the focus stays.
    void standardJumpScrollsOnce()
    {
        test::FakeDialogs dialogs;
        Dialogs::setInstance(&dialogs);
        const auto restore = qScopeGuard([] { Dialogs::setInstance(nullptr); });
        open(120, 1);
        QQuickItem *focused = m_view->activeFocusItem();
        jumpWith({QStringLiteral("46")}, dialogs);
        QTRY_COMPARE(grid()->objectName(), QStringLiteral("episode-page-0-46"));
        // The grid already has its new name, but the scroll waits for a frame, and frames are
        // held.
        QCOMPARE(scrolled(), 0.0);
        QVERIFY(frames([this] { return scrolled() > 0; }));
        const qreal height = gridView()->height();
        // The largest offset is rebuilt from the view: its content plus both insets, less the gap
        // that follows the last row, less the viewport.
        const qreal maxOffset = gridView()->property("contentHeight").toReal() + state()->topInset()
                                + state()->bottomInset() - state()->spacing() - height;
        // 45 is the position of number 46, and within range 0 also its place in the grid.
        QCOMPARE(scrolled(), pagedScrollTarget(45, state()->columns(), state()->rowHeight(), height, maxOffset));
        QQuickItem *tile = find(QStringLiteral("episode-46"));
        QVERIFY(tile);
        const qreal middle = tile->mapToItem(gridView(), QPointF(0, tile->height() / 2)).y();
        QVERIFY2(qAbs(middle - height / 2) <= state()->rowHeight(), qPrintable(QString::number(middle)));
        QCOMPARE(m_view->activeFocusItem(), focused);

        // The same signature does not scroll again: a new selection redraws the tiles only.
        gridView()->setProperty("contentY", gridView()->property("originY").toReal() - state()->topInset());
        // Set on the browser itself, which replaces the host's binding for the rest of this test.
        browser()->setProperty("selectedEpisodes", QVariantList{46});
        // Read without a frame in between, so the mark has to change in the same turn.
        QVERIFY(find(QStringLiteral("episode-46"))->property("current").toBool());
        // Two frames with a turn of the event loop between them give a scroll that was queued
        // after all the chance to show itself.
        NextFrame::frame();
        QTest::qWait(20);
        NextFrame::frame();
        QCOMPARE(scrolled(), 0.0);
    }

    void jumpAfterTheBarWentAwayDoesNothing()
    {
        test::FakeDialogs dialogs;
        Dialogs::setInstance(&dialogs);
        const auto restore = qScopeGuard([] { Dialogs::setInstance(nullptr); });
        open(120, 1);
        // Runs while the dialog waits for its answer, so the browser is hidden by the time 110 is
        // given.
        dialogs.whileOpen = [this] { browser()->setVisible(false); };
        jumpWith({QStringLiteral("110")}, dialogs);
        // There is no change to wait for, so a fixed time is given in which a late answer could
        // still take effect; it would show as page 2.
        QTest::qWait(50);
        QCOMPARE(state()->locatedEpisode(), QVariant());
        QCOMPARE(state()->page(), 0);
    }

    void compactScroll_data()
    {
        QTest::addColumn<QVariant>("current");
        QTest::addColumn<bool>("top");
        QTest::newRow("current in the middle") << QVariant(1500) << false;
        // 5000 is not among the 2000 episodes, so the focus falls back to the first position as if
        // there were no current one.
        QTest::newRow("current missing: the top row") << QVariant(5000) << true;
        QTest::newRow("no current: the top row") << QVariant() << true;
    }

    void compactScroll()
    {
        QFETCH(QVariant, current);
        QFETCH(bool, top);
        open(2000, current, false, true);
        // The compact form shows the row of range buttons in place of the range bar.
        QVERIFY(!find(QStringLiteral("episode-range-bar"))->isVisible());
        QVERIFY(find(QStringLiteral("episode-ranges"))->isVisible());
        settle();
        if (top) {
            QCOMPARE(scrolled(), 0.0);
            QCOMPARE(state()->focusIndex(), 0);
            QVERIFY(find(QStringLiteral("episode-1")));
            return;
        }
        QQuickItem *tile = find(QStringLiteral("episode-1500"));
        QVERIFY(tile);
        QVERIFY(tile->property("current").toBool());
        const qreal middle = tile->mapToItem(gridView(), QPointF(0, tile->height() / 2)).y();
        // One pixel is enough here: episode 1500 is far from both ends, so no limit keeps its row
        // from the middle.
        QVERIFY2(qAbs(middle - gridView()->height() / 2) <= 1, qPrintable(QString::number(middle)));
        // Number 1500 is at position 1499, and 1499 / 50 is range 29.
        QCOMPARE(state()->focusedRange(), 29);
    }

    // The player moving on in a grid already laid out scrolls in the same turn; anything that lays the grid out
    // again (a new size, a new range) still waits for the frame that does it.
    void currentEpisodeMoveScrolls_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("compact, to the last") << true << 2000 << 640 << true;
        QTest::newRow("compact, with a resize") << true << 2000 << 520 << false;
        // From 1205 to 1246 the range stays 24, holding 1201 to 1250, so the grid stays too; 1300
        // in the next row belongs to range 25.
        QTest::newRow("paged, within the range") << false << 1246 << 640 << true;
        QTest::newRow("paged, to another range") << false << 1300 << 640 << false;
    }

    void currentEpisodeMoveScrolls()
    {
        QFETCH(bool, compact);
        QFETCH(int, next);
        QFETCH(int, width);
        QFETCH(bool, atOnce);
        open(2000, 1205, false, compact);
        settle();
        QQuickItem *root = m_view->rootObject();
        root->setWidth(width);
        root->setProperty("currentEpisode", next);
        // Read in the same turn as the two changes: an empty queue means that nothing was put off
        // to a later frame.
        QCOMPARE(NextFrame::pending() == 0, atOnce);
        const qreal now = scrolled();
        settle();
        // A scroll made at once also has to be final, so releasing frames must not move it any
        // more.
        if (atOnce)
            QCOMPARE(scrolled(), now);
        QVERIFY(frames([&] { return find(QStringLiteral("episode-%1").arg(next)) != nullptr; }));
        QQuickItem *tile = find(QStringLiteral("episode-%1").arg(next));
        QVERIFY(tile->property("current").toBool());
        // Every tile in view shows its own episode, and only the new current one is marked.
        const auto [shown, marked] = tilesInView();
        QVERIFY(!shown.isEmpty());
        // Holds when the sorted numbers have no gap: 1990 to 2000 have to be 11 tiles. A reused
        // tile that still showed another episode would break this.
        QCOMPARE(shown.size(), shown.last() - shown.first() + 1);
        QVERIFY(shown.contains(next));
        QCOMPARE(marked, QList<int>{next});
        const qreal bottom = tile->mapToItem(gridView(), QPointF(0, tile->height())).y();
        // The tile's lower edge has to lie within the viewport, with one pixel left for rounding.
        QVERIFY2(bottom > 0 && bottom <= gridView()->height() + 1, qPrintable(QString::number(bottom)));
        // The last episode has to end up at the very end of the content: its height and both
        // margins, less the viewport.
        if (compact && next == 2000)
            QCOMPARE(scrolled(), gridView()->property("contentHeight").toReal()
                                     + gridView()->property("topMargin").toReal()
                                     + gridView()->property("bottomMargin").toReal() - gridView()->height());
    }

    // The compact range row: none for 50, a press locates the range's first episode and fills its button.
    void compactRangeButtons()
    {
        open(50, 1, false, true);
        QVERIFY(!find(QStringLiteral("episode-ranges"))->isVisible());
        // Replaces the first window with a second one, this time in television mode, which moves
        // the focus after a locate.
        open(2000, 1, true, true);
        // The names count from 0, so "episode-range-2" is the third range and starts at position
        // 100.
        QQuickItem *third = find(QStringLiteral("episode-range-2"));
        QVERIFY(third);
        QCOMPARE(third->property("text").toString(), QStringLiteral("101-150"));
        QVERIFY(find(QStringLiteral("episode-range-0"))->property("filled").toBool());
        QMetaObject::invokeMethod(third, "activated");
        QCOMPARE(grid()->objectName(), QStringLiteral("episode-continuous-101"));
        QVERIFY(third->property("filled").toBool());
        QVERIFY2(frames([this] { return focusedName() == QStringLiteral("episode-101"); }), qPrintable(focusedName()));
        // Locating an episode does not make it the current one: 101 has the focus, but number 1
        // stays current.
        QVERIFY(!find(QStringLiteral("episode-101"))->property("current").toBool());
    }
};

int main(int argc, char **argv)
{
    // Both settings concern the whole process and have to be made before the first window and the
    // first Controls type, which open() brings in.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    TestEpisodeBrowserView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_episode_browser_view.moc"
