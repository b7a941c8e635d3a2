/*
 * Checks how remote-control keys move the focus through a grid whose items may not be built yet,
 * with no window or real view. Pure functions for the arrow step, the jump offset and the reveal
 * distance are checked by tables. The other tests drive a RemoteGridNavigator against FakeHost,
 * which records focus and jumps and holds back frame work until the test calls frame(). A typical
 * test sets which items are built, asks for a focus or sends a key, changes the built set as
 * scrolling would, then releases the frame and reads where the focus landed.
 */
#include "ui/remote_grid.h"
#include "ui/remote_focus.h"

#include <QSet>
#include <QTest>

#include <functional>
#include <vector>

namespace {

using Kind = RemoteGridStep::Kind;

// A grid view as the navigator sees it: which items are built, which has the focus, the scroll position,
// and frames released by the test.
class FakeHost : public RemoteGridHost
{
public:
    // Indexes that can take the focus now. A jump does not change this set, so a test fills in the
    // items that a scroll would have built.
    QSet<int> built;
    // -1 means that no grid item has the focus. Tests also write it directly, to take the focus
    // away without telling the navigator.
    int focusedIndex = -1;
    bool shown = true;
    qreal offset = 0;
    qreal viewport = 500;
    // Far beyond the last row of the 400-item lists, whose row 99 needs an offset of 16 + 99 * 210
    // + 200 - 500 = 20506, so jumps there are not cut short by the end.
    qreal maxOffset = 100000;
    QList<qreal> jumps;
    std::vector<std::function<void()>> frames;
    // Set by Fixture once both objects exist. While it is null, focus() only records the index.
    RemoteGridNavigator *navigator = nullptr;

    bool isShown() const override { return shown; }
    bool isBuilt(int index) const override { return built.contains(index); }
    bool hasFocus(int index) const override { return focusedIndex == index; }
    // Reports back through itemFocused() at once, inside the navigator's own call, so the
    // navigator must be ready for that before it asks for the focus.
    void focus(int index) override
    {
        focusedIndex = index;
        if (navigator)
            navigator->itemFocused(index);
    }
    bool scrollAttached() const override { return true; }
    qreal scrollOffset() const override { return offset; }
    qreal viewportExtent() const override { return viewport; }
    qreal maxScrollOffset() const override { return maxOffset; }
    void jumpTo(qreal to) override
    {
        offset = to;
        jumps << to;
    }
    // Work is only stored here. Nothing deferred happens until the test calls frame(), which lets
    // it check the state in between.
    void afterNextFrame(std::function<void()> work) override { frames.push_back(std::move(work)); }

    // Runs one frame's work. The list is taken out first, so work that asks for another frame
    // while running is kept for the next call and does not disturb the loop.
    void frame()
    {
        auto due = std::move(frames);
        // A moved-from vector is valid but its contents are unspecified, so it is emptied before
        // new work can be added.
        frames.clear();
        for (auto &work : due)
            work();
    }
};

// Item i gets the key "k<i>", so a key still tells an item's first place after the list is
// shortened or reordered.
QStringList keysOf(int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys << QStringLiteral("k%1").arg(i);
    return keys;
}

// A navigator wired to its host, with the geometry the offset tables use and all items built.
// Tests about items not yet built overwrite host.built afterwards.
struct Fixture {
    // Declared before the navigator, which is constructed from it; destruction runs the other way
    // round, so the host outlives the navigator.
    FakeHost host;
    RemoteGridNavigator navigator{host};

    explicit Fixture(int count, int columns = 4)
    {
        host.navigator = &navigator;
        // Padding 16, extent 200 and spacing 10 put the start of row r at 16 + 210 r.
        navigator.setGeometry(columns, 16, 200, 10);
        navigator.setKeys(keysOf(count));
        for (int i = 0; i < count; ++i)
            host.built.insert(i);
    }
};

} // namespace

// Lets a step be a column of test data. It has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(RemoteGridStep)

class TestRemoteGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A default step means the grid leaves the key alone, so the focus may go elsewhere; Consume
    // means the key is used up without a move.
    void arrowRules_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<RemoteGridStep>("step");
        // 10 items in 4 columns: rows 0-3, 4-7, 8-9.
        QTest::newRow("down from row 1") << int(Qt::Key_Down) << 5 << RemoteGridStep{Kind::Move, 9};
        // 6 + 4 = 10 is past the last index, but a row still follows, so the step goes to item 9
        // instead of being refused.
        QTest::newRow("down clamps into the last row") << int(Qt::Key_Down) << 6 << RemoteGridStep{Kind::Move, 9};
        QTest::newRow("down clamps from the row end") << int(Qt::Key_Down) << 7 << RemoteGridStep{Kind::Move, 9};
        QTest::newRow("down from row 0") << int(Qt::Key_Down) << 2 << RemoteGridStep{Kind::Move, 6};
        // Item 8 is already in the last row, so there is nothing to clamp into and the key is
        // passed on.
        QTest::newRow("down from the last row passes") << int(Qt::Key_Down) << 8 << RemoteGridStep{};
        QTest::newRow("down from the last item passes") << int(Qt::Key_Down) << 9 << RemoteGridStep{};
        QTest::newRow("up") << int(Qt::Key_Up) << 9 << RemoteGridStep{Kind::Move, 5};
        QTest::newRow("up from the first row passes") << int(Qt::Key_Up) << 2 << RemoteGridStep{};
        QTest::newRow("right") << int(Qt::Key_Right) << 1 << RemoteGridStep{Kind::Move, 2};
        // Unlike the left edge, the right edge keeps the key: the focus neither leaves the grid
        // nor wraps to item 4.
        QTest::newRow("right at a row end is consumed") << int(Qt::Key_Right) << 3 << RemoteGridStep{Kind::Consume, -1};
        // Item 9 is only in the second column, but no item follows it, so it counts as a row end.
        QTest::newRow("right at the last item is consumed") << int(Qt::Key_Right) << 9 << RemoteGridStep{Kind::Consume, -1};
        QTest::newRow("left") << int(Qt::Key_Left) << 5 << RemoteGridStep{Kind::Move, 4};
        QTest::newRow("left from the first column passes") << int(Qt::Key_Left) << 4 << RemoteGridStep{};
        QTest::newRow("other keys pass") << int(Qt::Key_Space) << 5 << RemoteGridStep{};
        QTest::newRow("return passes") << int(Qt::Key_Return) << 5 << RemoteGridStep{};
    }
    void arrowRules()
    {
        QFETCH(int, key);
        QFETCH(int, from);
        QFETCH(RemoteGridStep, step);
        QCOMPARE(remoteGridStep(key, from, 10, 4), step);
    }

    // Expected values are written out as the sum they come from. The 500.0 makes that sum a
    // double, which a qreal column requires.
    void jumpOffsets_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<qreal>("maxOffset");
        QTest::addColumn<qreal>("expected");
        // padding 16, extent 200, spacing 10, 4 columns, viewport 500: row r starts at 16 + 210 r.
        QTest::newRow("below: row bottom to the viewport bottom") << 40 << 0.0 << 5000.0 << 16 + 2100 + 200 - 500.0;
        // Row 2 starts at 436, equal to the offset. Taking it as below gives 136; taking it as
        // above would give 436.
        QTest::newRow("row starting exactly at the offset counts as below") << 8 << 436.0 << 5000.0 << 436 + 200 - 500.0;
        QTest::newRow("above: row top to the viewport top") << 4 << 1000.0 << 5000.0 << 226.0;
        // Row 10 would ask for 2116 + 200 - 500 = 1816, beyond the furthest offset of 1000.
        QTest::newRow("clamped at the end") << 40 << 0.0 << 1000.0 << 1000.0;
        // Row 0 ends at 216, and 216 - 500 = -284 is raised to 0.
        QTest::newRow("clamped at the start") << 0 << 0.0 << 5000.0 << 0.0;
    }
    void jumpOffsets()
    {
        QFETCH(int, index);
        QFETCH(qreal, offset);
        QFETCH(qreal, maxOffset);
        QFETCH(qreal, expected);
        QCOMPARE(remoteGridJumpOffset(index, 4, 16, 200, 10, offset, 500, maxOffset), expected);
    }

    // Edges are relative to the viewport's start, and the result is the distance to scroll:
    // positive towards the end, 0 when the item already fits.
    void revealDeltas_data()
    {
        QTest::addColumn<qreal>("nearEdge");
        QTest::addColumn<qreal>("farEdge");
        QTest::addColumn<qreal>("delta");
        // viewport 500
        QTest::newRow("inside") << 100.0 << 300.0 << 0.0;
        QTest::newRow("touching both ends") << 0.0 << 500.0 << 0.0;
        QTest::newRow("past the end: far edge to the end") << 400.0 << 620.0 << 120.0;
        QTest::newRow("before the start: near edge to the start") << -80.0 << 120.0 << -80.0;
        // The item is 600 long. Bringing its far edge to the end would take 200 and push its start
        // to -100, so the near edge wins with 100.
        QTest::newRow("longer than the viewport shows its start") << 100.0 << 700.0 << 100.0;
    }
    void revealDeltas()
    {
        QFETCH(qreal, nearEdge);
        QFETCH(qreal, farEdge);
        QFETCH(qreal, delta);
        QCOMPARE(revealDelta(nearEdge, farEdge, 500), delta);
    }

    void remoteKeys()
    {
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Select)})
            QVERIFY(RemoteKeys::isActivate(key));
        QVERIFY(!RemoteKeys::isActivate(Qt::Key_Space));
        QVERIFY(RemoteKeys::isDismiss(Qt::Key_Escape));
        QVERIFY(RemoteKeys::isDismiss(Qt::Key_Back));
        QVERIFY(!RemoteKeys::isDismiss(Qt::Key_Backspace));
    }

    // focusLeft() stops key handling but keeps the last key, so the place in the grid is
    // remembered.
    void keysPassWhileNoGridItemHasTheFocus()
    {
        Fixture grid(10);
        QVERIFY(!grid.navigator.handleKey(Qt::Key_Down)); // nothing focused yet
        grid.navigator.focusIndex(5);
        QCOMPARE(grid.host.focusedIndex, 5);
        QVERIFY(grid.navigator.handleKey(Qt::Key_Down));
        QCOMPARE(grid.host.focusedIndex, 9);
        // The focus moved on to the footer: the grid's last item no longer has it.
        grid.host.focusedIndex = -1;
        grid.navigator.focusLeft();
        QVERIFY(!grid.navigator.handleKey(Qt::Key_Up));
        QCOMPARE(grid.navigator.focusedKey(), QStringLiteral("k9"));
    }

    void movesThroughBuiltItems()
    {
        Fixture grid(10);
        grid.navigator.focusIndex(0);
        QVERIFY(grid.navigator.handleKey(Qt::Key_Right));
        QVERIFY(grid.navigator.handleKey(Qt::Key_Right));
        QVERIFY(grid.navigator.handleKey(Qt::Key_Right));
        QCOMPARE(grid.host.focusedIndex, 3);
        QVERIFY(grid.navigator.handleKey(Qt::Key_Right)); // consumed at the row end
        QCOMPARE(grid.host.focusedIndex, 3);
        QVERIFY(grid.navigator.handleKey(Qt::Key_Down));
        QCOMPARE(grid.host.focusedIndex, 7);
        QVERIFY(grid.navigator.handleKey(Qt::Key_Up));
        QCOMPARE(grid.host.focusedIndex, 3);
        QVERIFY(grid.host.jumps.isEmpty());
    }

    // The focus stays on item 0 until the frame, so it is never without a holder while the target
    // is being built.
    void focusingAnItemNotBuiltJumpsThenFocusesAfterTheFrame()
    {
        Fixture grid(400);
        grid.host.built = {0, 1, 2, 3, 4, 5, 6, 7};
        grid.navigator.focusIndex(0);
        grid.navigator.focusIndex(200); // row 50
        // Row 50 starts at 16 + 10500 = 10516, and its bottom meets the viewport's end at 10216.
        QCOMPARE(grid.host.jumps, QList<qreal>{16 + 50 * 210 + 200 - 500.0});
        QCOMPARE(grid.navigator.pendingKey(), QStringLiteral("k200"));
        QCOMPARE(grid.host.focusedIndex, 0);
        grid.host.built = {200, 201, 202, 203};
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, 200);
        QVERIFY(grid.navigator.pendingKey().isEmpty());
    }

    // Both targets are built by the time of the frame, so it is the order of the requests, not
    // what is available, that decides for 300.
    void twoQuickRequestsFocusOnlyTheLater()
    {
        Fixture grid(400);
        grid.host.built = {0};
        grid.navigator.focusIndex(0);
        grid.navigator.focusIndex(200);
        grid.navigator.focusIndex(300);
        grid.host.built = {200, 300};
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, 300);
    }

    // The host still has the focus on item 4 at the second key. Counting from there would give 8
    // again, and a quick double press would move only one row.
    void keysFromAPendingItemMoveOnFromIt()
    {
        Fixture grid(400);
        grid.host.built = {0, 1, 2, 3, 4, 5, 6, 7};
        grid.navigator.focusIndex(4);
        // Down twice before the first target is built: the second step starts from the pending item.
        grid.host.built = {4};
        QVERIFY(grid.navigator.handleKey(Qt::Key_Down));
        QCOMPARE(grid.navigator.pendingKey(), QStringLiteral("k8"));
        QVERIFY(grid.navigator.handleKey(Qt::Key_Down));
        QCOMPARE(grid.navigator.pendingKey(), QStringLiteral("k12"));
        grid.host.built = {4, 8, 12};
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, 12);
    }

    // Without k5, index 5 holds k6. With four keys left, index 9 is clamped to 3. An empty list
    // leaves nothing to focus.
    void lostFocusedKeyRefocusesItsOldPlace_data()
    {
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("newKeys");
        QTest::addColumn<int>("refocused");
        QStringList withoutK5 = keysOf(10);
        withoutK5.removeAt(5);
        QTest::newRow("the next item takes its place") << 5 << withoutK5 << 5;
        QTest::newRow("shorter list: the last item") << 9 << keysOf(4) << 3;
        QTest::newRow("empty list: nothing") << 5 << QStringList() << -1;
    }
    void lostFocusedKeyRefocusesItsOldPlace()
    {
        QFETCH(int, focused);
        QFETCH(QStringList, newKeys);
        QFETCH(int, refocused);
        Fixture grid(10);
        grid.navigator.focusIndex(focused);
        const quint64 before = grid.navigator.generation();
        // focusLeft() is not called, so to the navigator the grid still holds the focus. That is
        // what separates this from the focus moving elsewhere.
        grid.host.focusedIndex = -1; // the focused item was destroyed
        grid.navigator.setKeys(newKeys);
        QVERIFY(grid.navigator.focusedKey().isEmpty());
        QVERIFY(grid.navigator.generation() > before);
        grid.host.built.clear();
        for (int i = 0; i < newKeys.size(); ++i)
            grid.host.built.insert(i);
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, refocused);
        if (refocused >= 0)
            QCOMPARE(grid.navigator.focusedKey(), newKeys.at(refocused));
    }

    // The same loss of the focused key as above, but focusLeft() came first, so the grid must not
    // pull the focus back from where it went.
    void keyListChangeWithoutTheFocusRefocusesNothing()
    {
        Fixture grid(10);
        grid.navigator.focusIndex(5);
        grid.host.focusedIndex = -1;
        grid.navigator.focusLeft(); // the focus went to a side menu
        grid.navigator.setKeys(keysOf(3));
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, -1);
    }

    // The focus is tied to the key, not to the list. As k1 is still there, no refocusing is
    // queued.
    void keptFocusedKeySurvivesAReorder()
    {
        Fixture grid(4);
        grid.navigator.focusIndex(1);
        grid.navigator.setKeys({QStringLiteral("k3"), QStringLiteral("k1"), QStringLiteral("k0")});
        QCOMPARE(grid.navigator.focusedKey(), QStringLiteral("k1"));
        QVERIFY(grid.host.frames.empty());
    }

    // Index 42 is beyond the ten items and becomes 9. Until the frame, start() leaves the focus
    // untouched.
    void autofocusWaitsForTheFirstFrameAndClamps()
    {
        Fixture grid(10);
        grid.navigator.start(true, 42);
        QCOMPARE(grid.host.focusedIndex, -1);
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, 9);
    }

    // Item 300 is built when the frame comes, so only the hidden state can keep it from taking the
    // focus.
    void hiddenGridIgnoresLateFrames()
    {
        Fixture grid(400);
        grid.host.built = {0};
        grid.navigator.focusIndex(300);
        grid.host.shown = false;
        grid.host.built = {300};
        grid.host.frame();
        QCOMPARE(grid.host.focusedIndex, -1);
    }

    // The host outlives the navigator here and still holds its queued work. Item 0 is built, so
    // work that went on regardless would show up as a focus on 0.
    void destroyedNavigatorDropsItsFrames()
    {
        FakeHost host;
        {
            RemoteGridNavigator navigator(host);
            navigator.setKeys(keysOf(10));
            navigator.start(true, 0);
        }
        host.built = {0};
        host.frame(); // must not touch the destroyed navigator
        QCOMPARE(host.focusedIndex, -1);
    }
};

// No window system is needed: FakeHost takes the view's place and keys are passed as plain
// numbers.
QTEST_GUILESS_MAIN(TestRemoteGrid)
#include "tst_remote_grid.moc"
