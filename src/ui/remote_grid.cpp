/*
 * Keeps remote-control focus in an item view by key rather than by item, so that it survives rows
 * being removed, scrolled away or reused. Two free functions work out arrow steps and scroll
 * targets. The navigator holds the key list with the focused and pending keys, and reaches the
 * view through its host. The controller is that host: it reads the keys from the model and turns
 * the window's focus changes into calls on the navigator. A move sets the pending key, scrolls if
 * the target is not built, focuses it at once or after the next frame, and then records it as
 * focused.
 */
#include "ui/remote_grid.h"

#include "ui/next_frame.h"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

// Pure index arithmetic. With 10 items in 4 columns, Down from 7 aims at 11 and is clamped to 9,
// the end of the short last row; Up from 2 gives -2, which the range check at the end turns into
// the default step.
RemoteGridStep remoteGridStep(int key, int index, int count, int columns)
{
    using Kind = RemoteGridStep::Kind;
    if (count <= 0 || index < 0 || index >= count || columns <= 0)
        return {};
    const auto row = [columns](int x) { return x / columns; };
    const auto column = [columns](int x) { return x % columns; };
    int target = -1;
    switch (key) {
    case Qt::Key_Down:
        // Without this test the clamp below would turn Down on the last row into a sideways move:
        // from 8 of 10 in 4 columns, 12 would become 9.
        if (row(index) == row(count - 1))
            return {};
        target = std::clamp(index + columns, 0, count - 1);
        break;
    case Qt::Key_Up:
        target = index - columns;
        break;
    case Qt::Key_Right:
        // The right edge swallows the key, so the focus does not wrap to the next row. The last
        // item counts as an edge even in the middle of its row.
        if (column(index) == columns - 1 || index == count - 1)
            return {Kind::Consume, -1};
        target = index + 1;
        break;
    case Qt::Key_Left:
        if (column(index) == 0)
            return {};
        target = index - 1;
        break;
    default:
        return {};
    }
    if (target < 0 || target >= count)
        return {};
    return {Kind::Move, target};
}

// Scrolls by the least amount that shows the whole row. Index 13 in 5 columns is row 2; with
// padding 10, extent 100 and spacing 20 its top is 250. From offset 0 in a viewport of 300 the
// row's end is aligned, giving 50; from offset 400 its top is aligned, giving 250.
qreal remoteGridJumpOffset(int index, int columns, qreal paddingTop, qreal extent, qreal spacing, qreal offset,
                           qreal viewport, qreal maxOffset)
{
    const int row = index / std::max(columns, 1);
    const qreal top = paddingTop + row * (extent + spacing);
    const qreal wanted = top >= offset ? top + extent - viewport : top;
    // std::clamp needs its bounds in order, so a negative maxOffset is raised to 0 first.
    return std::clamp(wanted, qreal(0), std::max(maxOffset, qreal(0)));
}

RemoteGridNavigator::RemoteGridNavigator(RemoteGridHost &host) : m_host(host) {}

RemoteGridNavigator::~RemoteGridNavigator()
{
    // Work still queued with the host holds a bare `this`. Outdating its generation and clearing
    // the shared flag makes it do nothing when it runs after this point.
    m_focusSteps.supersede();
    *m_alive = false;
}

void RemoteGridNavigator::setGeometry(int columns, qreal paddingTop, qreal extent, qreal spacing)
{
    // At least one column, so that a grid without a column count yet still steps and scrolls as a
    // single column.
    m_columns = std::max(columns, 1);
    m_paddingTop = paddingTop;
    m_extent = extent;
    m_spacing = spacing;
}

// The queued wrapper holds the token weakly, so it does not keep it alive, and it runs the work
// only while the token exists and is still true.
void RemoteGridNavigator::later(std::function<void()> work)
{
    std::weak_ptr<bool> alive = m_alive;
    m_host.afterNextFrame([alive, work = std::move(work)] {
        if (auto token = alive.lock(); token && *token)
            work();
    });
}

// Focus follows the key: if the focused key is still in the new list, a changed index needs no
// action here. If it is gone, the item now at its old index is focused after the next frame.
void RemoteGridNavigator::setKeys(const QStringList &keys)
{
    if (keys == m_keys)
        return;
    const QStringList old = std::exchange(m_keys, keys);
    if (!m_pendingKey.isEmpty() && !m_keys.contains(m_pendingKey))
        m_pendingKey.clear();
    if (m_focusedKey.isEmpty() || m_keys.contains(m_focusedKey))
        return;
    // The focused item went away: the one that took its place gets the focus, if the grid had it.
    const int oldIndex = int(old.indexOf(m_focusedKey));
    // Read before the state is cleared. focusLeft() keeps the focused key, so without this flag a
    // removed row would pull the focus back into a grid it had already left.
    const bool hadFocus = m_focusInside;
    m_focusedKey.clear();
    m_pendingKey.clear();
    m_focusInside = false;
    // Steps queued earlier by focusIndex() or focusedItemLost() compare generations, so they now
    // give way to the refocus below.
    m_focusSteps.supersede();
    if (!hadFocus || m_keys.isEmpty())
        return;
    later([this, oldIndex] {
        if (!m_host.isShown() || m_keys.isEmpty())
            return;
        // Clamped against the list as it is by then. If the last of 4 items was removed, old index
        // 3 becomes 2.
        focusIndex(std::clamp(oldIndex, 0, int(m_keys.size()) - 1));
    });
}

// Acts only while the recorded item really has the focus in the view; otherwise the key is
// reported as not handled.
bool RemoteGridNavigator::handleKey(int key)
{
    if (m_focusedKey.isEmpty())
        return false;
    const int focused = int(m_keys.indexOf(m_focusedKey));
    if (focused < 0 || !m_host.hasFocus(focused))
        return false;
    // Steps count from the pending target, so that quick presses add up while an item is still
    // being built. With 4 columns, focus on 2 and 6 pending, Down goes to 10, not to 6 again.
    const int index = m_pendingKey.isEmpty() ? focused : int(m_keys.indexOf(m_pendingKey));
    if (index < 0)
        return false;
    const RemoteGridStep step = remoteGridStep(key, index, int(m_keys.size()), m_columns);
    switch (step.kind) {
    case RemoteGridStep::Kind::Pass:
        return false;
    case RemoteGridStep::Kind::Consume:
        return true;
    case RemoteGridStep::Kind::Move:
        focusIndex(step.target);
        return true;
    }
    return false;
}

// Tries three times, each later than the last: the item as it stands, the item after a jump to its
// row, and the item after the next frame. An index outside the list leaves everything as it was.
void RemoteGridNavigator::focusIndex(int index)
{
    if (index < 0 || index >= m_keys.size())
        return;
    // Each request takes a new generation, so that an older one still waiting for its frame cannot
    // take the focus back from it.
    const quint64 generation = m_focusSteps.next();
    const QString key = m_keys.at(index);
    m_pendingKey = key;
    if (m_host.isBuilt(index)) {
        focusBuilt(index);
        return;
    }
    // Jumping needs a view with a height; the host's scroll functions rely on this check having
    // passed.
    if (m_host.scrollAttached()) {
        m_host.jumpTo(remoteGridJumpOffset(index, m_columns, m_paddingTop, m_extent, m_spacing,
                                           m_host.scrollOffset(), m_host.viewportExtent(),
                                           m_host.maxScrollOffset()));
        // Views that build rows as soon as they scroll have the item now; waiting for the frame would let
        // work queued for that frame (the previous item's reveal) scroll it away again.
        if (m_host.isBuilt(index)) {
            focusBuilt(index);
            return;
        }
    }
    later([this, generation, key] {
        if (!m_host.isShown() || generation != m_focusSteps.value())
            return;
        // The key is looked up again because rows may have been inserted, moved or removed during
        // the wait, which would make the old index point at another item.
        const int now = int(m_keys.indexOf(key));
        if (now < 0 || !m_host.isBuilt(now))
            return;
        focusBuilt(now);
    });
}

void RemoteGridNavigator::focusBuilt(int index)
{
    m_host.focus(index);
    m_pendingKey.clear();
    // An item that had the focus already hears of no change; the grid takes note all the same.
    if (m_host.hasFocus(index))
        itemFocused(index);
}

// Waits a frame before the first focus, then checks again that the grid is shown and has items. An
// initial index beyond the end falls on the last item.
void RemoteGridNavigator::start(bool autofocus, int initialIndex)
{
    if (!autofocus || m_keys.isEmpty())
        return;
    later([this, initialIndex] {
        if (!m_host.isShown() || m_keys.isEmpty())
            return;
        focusIndex(std::clamp(initialIndex, 0, int(m_keys.size()) - 1));
    });
}

void RemoteGridNavigator::itemFocused(int index)
{
    if (index < 0 || index >= m_keys.size())
        return;
    m_focusedKey = m_keys.at(index);
    m_focusInside = true;
}

// Leaves the focused key in place, so the grid still remembers its last item; only the claim to
// the focus is dropped.
void RemoteGridNavigator::focusLeft()
{
    m_focusInside = false;
}

// Asks for the same key again once the view has had a frame to rebuild its item. The generation is
// read, not advanced, so a focusIndex() call made meanwhile wins.
void RemoteGridNavigator::focusedItemLost()
{
    if (!m_focusInside || m_focusedKey.isEmpty())
        return;
    // A key list that drops the focused key supersedes the focus steps and sees to the focus itself; a focus that
    // went elsewhere meanwhile stays there.
    const quint64 generation = m_focusSteps.value();
    const QString key = m_focusedKey;
    later([this, generation, key] {
        if (!m_host.isShown() || generation != m_focusSteps.value() || !m_focusInside || m_focusedKey != key)
            return;
        const int index = int(m_keys.indexOf(key));
        if (index >= 0)
            focusIndex(index);
    });
}

RemoteGridController::RemoteGridController(QObject *parent) : QObject(parent), m_navigator(*this) {}

RemoteGridController::~RemoteGridController()
{
    // QObject cuts connections only in its own destructor, after this class's members are gone.
    // Cutting these here keeps a late focus or position signal from reaching a destroyed
    // navigator.
    disconnect(m_focusWatch);
    watchFocusedCell(nullptr);
}

void RemoteGridController::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    watchFocusedCell(nullptr);
    m_view = view;
    if (m_view)
        connect(m_view, &QQuickItem::windowChanged, this, &RemoteGridController::watchWindow);
    // Called directly as well, since windowChanged does not fire for a view that is already in a
    // window.
    watchWindow();
    Q_EMIT viewChanged();
}

void RemoteGridController::watchWindow()
{
    QQuickWindow *window = m_view ? m_view->window() : nullptr;
    if (window == m_window)
        return;
    disconnect(m_focusWatch);
    m_window = window;
    if (window)
        m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this,
                               &RemoteGridController::onActiveFocusItemChanged);
}

void RemoteGridController::onActiveFocusItemChanged()
{
    if (!m_view || !m_window)
        return;
    QQuickItem *focused = m_window->activeFocusItem();
    auto *content = m_view->property("contentItem").value<QQuickItem *>();
    if (!focused || !content)
        return;
    // Focus resting on the view itself means its focused item was just destroyed: neither in nor out. The
    // view would give it to its current item when it rebuilds; the holder keeps it until the grid refocuses.
    if (focused == m_view || focused == content) {
        watchFocusedCell(nullptr);
        // This changes the window's focus item and so re-enters this function, where the holder is
        // recognised and ignored. The navigator therefore still counts the focus as inside when it
        // is told of the loss.
        if (m_focusHolder)
            m_focusHolder->forceActiveFocus(Qt::OtherFocusReason);
        m_navigator.focusedItemLost();
        return;
    }
    if (focused == m_focusHolder)
        return;
    QQuickItem *cell = focused;
    // The focus may be on a control deep inside an item, so this climbs to the direct child of the
    // content item. It ends at null when the focus lies outside the view.
    while (cell && cell->parentItem() != content)
        cell = cell->parentItem();
    const QString before = m_navigator.focusedKey();
    QQuickItem *watched = nullptr;
    if (!cell) {
        m_navigator.focusLeft();
    } else {
        const QPointF centre = cell->mapToItem(content, cell->boundingRect().center());
        int index = -1;
        QMetaObject::invokeMethod(m_view, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, centre.x()),
                                  Q_ARG(qreal, centre.y()));
        // The lookup by position is confirmed by identity: a child of the content item that is not
        // the item at that index counts as outside the grid.
        if (index >= 0 && itemAt(index) == cell) {
            m_navigator.itemFocused(index);
            watched = cell;
        } else {
            m_navigator.focusLeft();
        }
    }
    watchFocusedCell(watched);
    if (m_navigator.focusedKey() != before)
        Q_EMIT focusChanged();
}

// Follows the position of the focused cell, because a view that reuses an item for another index
// moves it. At most one cell is watched; null stops watching.
void RemoteGridController::watchFocusedCell(QQuickItem *cell)
{
    if (cell == m_focusedCell)
        return;
    disconnect(m_cellMovedX);
    disconnect(m_cellMovedY);
    m_focusedCell = cell;
    if (!cell)
        return;
    m_cellMovedX = connect(cell, &QQuickItem::xChanged, this, &RemoteGridController::checkFocusedCell);
    m_cellMovedY = connect(cell, &QQuickItem::yChanged, this, &RemoteGridController::checkFocusedCell);
}

void RemoteGridController::checkFocusedCell()
{
    QQuickItem *cell = m_focusedCell;
    if (!cell || !cell->hasActiveFocus())
        return;
    const int index = int(m_navigator.keys().indexOf(m_navigator.focusedKey()));
    // An ordinary move, such as a relayout, leaves the focused key on the same item and needs
    // nothing.
    if (index >= 0 && itemAt(index) == cell)
        return;
    // A view that reuses its items has handed the focused one to another key while it scrolled away: the focus
    // belongs to the key, so the item lets it go and the grid takes it back as for an item destroyed.
    cell->setFocus(false);
}

void RemoteGridController::setModel(const QJSValue &model)
{
    if (model.strictlyEquals(m_model))
        return;
    m_model = model;
    // Null for a plain array, which stops watching the previous item model and makes readKeys()
    // take its array branch.
    watchItems(qobject_cast<QAbstractItemModel *>(model.toQObject()));
    readKeys();
    Q_EMIT modelChanged();
}

void RemoteGridController::setKeyRole(const QString &role)
{
    if (m_keyRole == role)
        return;
    m_keyRole = role;
    readKeys();
    Q_EMIT keyRoleChanged();
}

void RemoteGridController::watchItems(QAbstractItemModel *items)
{
    if (m_items == items)
        return;
    if (m_items)
        disconnect(m_items, nullptr, this, nullptr);
    m_items = items;
    if (!items)
        return;
    // Before the rows go, so that the grid knows which item went away before the view does.
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (parent.isValid())
                    return;
                // The model still holds the rows at this point, so the new list is cut from the
                // navigator's. With keys A, B, C, D and rows 1 to 2 going, A and D remain.
                QStringList keys = m_navigator.keys();
                keys.remove(first, std::min<qsizetype>(last - first + 1, keys.size() - first));
                setKeys(keys);
            });
    connect(items, &QAbstractItemModel::rowsInserted, this, &RemoteGridController::readKeys);
    connect(items, &QAbstractItemModel::rowsMoved, this, &RemoteGridController::readKeys);
    connect(items, &QAbstractItemModel::modelReset, this, &RemoteGridController::readKeys);
    connect(items, &QAbstractItemModel::layoutChanged, this, &RemoteGridController::readKeys);
    // Only a change of the key role moves keys; covers and titles change far more often.
    connect(items, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                // An empty role list means in Qt that any role may have changed.
                if (roles.isEmpty() || roles.contains(keyRoleId()))
                    readKeys();
            });
    connect(items, &QObject::destroyed, this, &RemoteGridController::readKeys);
}

// Without a key role the display role supplies the keys. A name the model does not know gives -1.
int RemoteGridController::keyRoleId() const
{
    if (!m_items || m_keyRole.isEmpty())
        return Qt::DisplayRole;
    return m_items->roleNames().key(m_keyRole.toUtf8(), -1);
}

// Rebuilds the whole list from the top-level rows or the array; any other model gives an empty
// one. Keys should be distinct, since the navigator finds an index with indexOf, which stops at
// the first match.
void RemoteGridController::readKeys()
{
    QStringList keys;
    if (m_items) {
        const int role = keyRoleId();
        const int rows = m_items->rowCount();
        keys.reserve(rows);
        for (int row = 0; row < rows; ++row)
            keys << m_items->data(m_items->index(row, 0), role).toString();
    } else if (m_model.isArray()) {
        const quint32 length = m_model.property(QStringLiteral("length")).toUInt();
        keys.reserve(length);
        for (quint32 i = 0; i < length; ++i) {
            const QJSValue entry = m_model.property(i);
            // With key role "id", an entry {id: 7} gives "7"; without a role the entry itself is
            // turned into text.
            keys << (m_keyRole.isEmpty() ? entry : entry.property(m_keyRole)).toString();
        }
    }
    setKeys(keys);
}

void RemoteGridController::setKeys(const QStringList &keys)
{
    if (keys == m_navigator.keys())
        return;
    const QString focusedBefore = m_navigator.focusedKey();
    m_navigator.setKeys(keys);
    Q_EMIT keysChanged();
    // The navigator clears the focused key when its item is gone, and this tells listeners so.
    if (m_navigator.focusedKey() != focusedBefore)
        Q_EMIT focusChanged();
}

// The navigator gets the new values before the signal goes out, so a handler that moves the focus
// already works with them.
void RemoteGridController::pushGeometry()
{
    m_navigator.setGeometry(m_columns, m_topPadding, m_extent, m_spacing);
    Q_EMIT geometryChanged();
}

void RemoteGridController::setColumns(int columns)
{
    if (m_columns == columns)
        return;
    m_columns = columns;
    pushGeometry();
}

void RemoteGridController::setExtent(qreal extent)
{
    // The comparison is relative, so any step from or to zero counts as a change.
    if (qFuzzyCompare(m_extent, extent))
        return;
    m_extent = extent;
    pushGeometry();
}

void RemoteGridController::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    pushGeometry();
}

void RemoteGridController::setTopPadding(qreal padding)
{
    if (qFuzzyCompare(m_topPadding, padding))
        return;
    m_topPadding = padding;
    pushGeometry();
}

// Signals a change of the pending key only. A target that is already built sets and clears it
// within the call, and that move is announced by onActiveFocusItemChanged() instead.
bool RemoteGridController::handleKey(int key)
{
    const QString pendingBefore = m_navigator.pendingKey();
    const bool consumed = m_navigator.handleKey(key);
    if (m_navigator.pendingKey() != pendingBefore)
        Q_EMIT focusChanged();
    return consumed;
}

void RemoteGridController::focusIndex(int index)
{
    m_navigator.focusIndex(index);
    Q_EMIT focusChanged();
}

void RemoteGridController::start(bool autofocus, int initialIndex)
{
    m_navigator.start(autofocus, initialIndex);
}

// Null when there is no view or it has not built an item for the index; isBuilt(), hasFocus() and
// focus() all rest on this.
QQuickItem *RemoteGridController::itemAt(int index) const
{
    if (!m_view)
        return nullptr;
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(m_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
    return item;
}

bool RemoteGridController::isShown() const
{
    return m_view && m_view->window() && m_view->isVisible();
}

bool RemoteGridController::isBuilt(int index) const
{
    return itemAt(index) != nullptr;
}

bool RemoteGridController::hasFocus(int index) const
{
    QQuickItem *item = itemAt(index);
    return item && item->hasActiveFocus();
}

void RemoteGridController::focus(int index)
{
    if (QQuickItem *item = itemAt(index))
        item->forceActiveFocus(Qt::OtherFocusReason);
}

bool RemoteGridController::scrollAttached() const
{
    return m_view && m_view->height() > 0;
}

// Distance from the very start of the content, top margin included. With originY -50 and topMargin
// 20 the view rests at contentY -70, which gives 0.
qreal RemoteGridController::scrollOffset() const
{
    return m_view->property("contentY").toReal() - m_view->property("originY").toReal()
           + m_view->property("topMargin").toReal();
}

qreal RemoteGridController::viewportExtent() const
{
    return m_view->height();
}

// Content 1000 high with margins 20 and 30 in a view of 400 can scroll by 650; content that fits
// gives 0.
qreal RemoteGridController::maxScrollOffset() const
{
    const qreal total = m_view->property("contentHeight").toReal() + m_view->property("topMargin").toReal()
                        + m_view->property("bottomMargin").toReal();
    return std::max<qreal>(0, total - m_view->height());
}

void RemoteGridController::jumpTo(qreal offset)
{
    // A flick still running would go on moving contentY and carry the view away from the target
    // row.
    QMetaObject::invokeMethod(m_view, "cancelFlick");
    // The inverse of scrollOffset(): both have to treat originY and topMargin alike, or a jump
    // would miss its row by the difference.
    m_view->setProperty("contentY",
                        offset + m_view->property("originY").toReal() - m_view->property("topMargin").toReal());
}

void RemoteGridController::afterNextFrame(std::function<void()> work)
{
    NextFrame::after(m_view, this, std::move(work));
}
