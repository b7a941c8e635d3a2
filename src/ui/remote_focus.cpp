#include "ui/remote_focus.h"

#include "ui/next_frame.h"
#include "ui/popups.h"

#include <QJSEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace RemoteKeys {

bool isActivate(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool isDismiss(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

} // namespace RemoteKeys

qreal revealDelta(qreal nearEdge, qreal farEdge, qreal viewportLength)
{
    if (farEdge - nearEdge >= viewportLength)
        return nearEdge;
    if (farEdge > viewportLength)
        return farEdge - viewportLength;
    if (nearEdge < 0)
        return nearEdge;
    return 0;
}

namespace {

bool isFlickable(QObject *object)
{
    return object->inherits("QQuickFlickable");
}

// Moves one axis of a Flickable by `delta`, within its scroll range.
void scrollBy(QQuickItem *flickable, bool vertical, qreal delta)
{
    if (qFuzzyIsNull(delta))
        return;
    const char *position = vertical ? "contentY" : "contentX";
    const qreal origin = flickable->property(vertical ? "originY" : "originX").toReal();
    const qreal startMargin = flickable->property(vertical ? "topMargin" : "leftMargin").toReal();
    const qreal endMargin = flickable->property(vertical ? "bottomMargin" : "rightMargin").toReal();
    const qreal content = flickable->property(vertical ? "contentHeight" : "contentWidth").toReal();
    const qreal viewport = vertical ? flickable->height() : flickable->width();
    const qreal lowest = origin - startMargin;
    const qreal highest = std::max(lowest, origin + content + endMargin - viewport);
    const qreal current = flickable->property(position).toReal();
    const qreal target = std::clamp(current + delta, lowest, highest);
    if (!qFuzzyCompare(current, target))
        flickable->setProperty(position, target);
}

bool focusable(QQuickItem *item)
{
    return item->activeFocusOnTab() && item->isVisible() && item->isEnabled() && item->width() > 0
           && item->height() > 0;
}

void collectFocusable(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (focusable(item))
        out << item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectFocusable(child, out);
}

} // namespace

QQuickItem *directionalNeighbour(QQuickWindow *window, QQuickItem *from, int arrowKey)
{
    if (!window || !from)
        return nullptr;
    const bool vertical = arrowKey == Qt::Key_Up || arrowKey == Qt::Key_Down;
    const bool forward = arrowKey == Qt::Key_Down || arrowKey == Qt::Key_Right;
    if (!vertical && arrowKey != Qt::Key_Left && arrowKey != Qt::Key_Right)
        return nullptr;

    // Inside a popup, only its own controls: the page beneath is out of reach while it is open.
    QList<QQuickItem *> candidates;
    QQuickItem *popup = Popups::enclosingItem(from);
    collectFocusable(popup ? popup : window->contentItem(), candidates);
    const QRectF origin = from->mapRectToScene(from->boundingRect());
    const auto along = [&](const QRectF &r, bool far) {
        return vertical ? (far ? r.bottom() : r.top()) : (far ? r.right() : r.left());
    };
    const auto across = [&](const QRectF &r) { return vertical ? r.center().x() : r.center().y(); };
    const auto overlapAcross = [&](const QRectF &a, const QRectF &b) {
        return vertical ? std::min(a.right(), b.right()) - std::max(a.left(), b.left())
                        : std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    };

    QQuickItem *best = nullptr;
    bool bestInBand = false;
    qreal bestScore = std::numeric_limits<qreal>::max();
    for (QQuickItem *candidate : std::as_const(candidates)) {
        if (candidate == from || from->isAncestorOf(candidate) || candidate->isAncestorOf(from))
            continue;
        const QRectF r = candidate->mapRectToScene(candidate->boundingRect());
        // Ahead in the direction: its near edge at or past the middle of the current item.
        const qreal gap = forward ? along(r, false) - along(origin, true) : along(origin, false) - along(r, true);
        const qreal centreGap = forward ? (vertical ? r.center().y() - origin.center().y()
                                                    : r.center().x() - origin.center().x())
                                        : (vertical ? origin.center().y() - r.center().y()
                                                    : origin.center().x() - r.center().x());
        if (centreGap <= 0 || gap < -(vertical ? origin.height() : origin.width()) / 2)
            continue;
        const bool inBand = overlapAcross(origin, r) > 0;
        const qreal sideways = std::abs(across(r) - across(origin));
        const qreal score = inBand ? std::max<qreal>(gap, 0) * 4 + sideways : std::hypot(std::max<qreal>(gap, 0), sideways);
        if ((inBand && !bestInBand) || (inBand == bestInBand && score < bestScore)) {
            best = candidate;
            bestInBand = inBand;
            bestScore = score;
        }
    }
    return best;
}

RemoteFocus *RemoteFocus::create(QQmlEngine *, QJSEngine *)
{
    static RemoteFocus *focus = [] {
        auto *created = new RemoteFocus;
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return focus;
}

void RemoteFocus::reveal(QQuickItem *item)
{
    if (!item)
        return;
    for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        if (!isFlickable(at))
            continue;
        const QRectF r = item->mapRectToItem(at, item->boundingRect());
        scrollBy(at, true, revealDelta(r.top(), r.bottom(), at->height()));
        const QRectF moved = item->mapRectToItem(at, item->boundingRect());
        scrollBy(at, false, revealDelta(moved.left(), moved.right(), at->width()));
    }
}

void RemoteFocus::revealAfterNextFrame(QQuickItem *item)
{
    if (!item)
        return;
    QPointer<QQuickItem> target(item);
    NextFrame::after(item, item, [target] {
        if (target && target->hasActiveFocus() && target->window())
            reveal(target);
    });
}

namespace {

void shutOut(QQuickItem *item)
{
    if (item->metaObject()->indexOfProperty("focusPolicy") >= 0)
        item->setProperty("focusPolicy", int(Qt::NoFocus));
    item->setActiveFocusOnTab(false);
}

// Keeps every item below its root out of focus traversal as the subtree changes: children are shut out as they
// arrive (a Loader's item, a button built on demand), and an item that turns traversable again (a control whose
// focus policy a binding sets anew) is shut out once more.
class TraversalFence : public QObject
{
public:
    static constexpr const char *kName = "traversalFence";

    explicit TraversalFence(QQuickItem *root) : QObject(root), m_root(root)
    {
        setObjectName(QLatin1String(kName));
        connect(root, &QQuickItem::childrenChanged, this, [this] { watchChildren(m_root); });
        watchChildren(root);
    }

private:
    void watchChildren(QQuickItem *parent)
    {
        const auto children = parent->childItems();
        for (QQuickItem *child : children)
            watch(child);
    }

    void watch(QQuickItem *item)
    {
        if (m_watched.contains(item))
            return;
        m_watched.insert(item);
        shutOut(item);
        connect(item, &QQuickItem::childrenChanged, this, [this, item] { watchChildren(item); });
        connect(item, &QQuickItem::activeFocusOnTabChanged, this, [this, item](bool traversable) {
            if (traversable && m_root->isAncestorOf(item))
                shutOut(item);
        });
        connect(item, &QObject::destroyed, this, [this, item] { m_watched.remove(item); });
        watchChildren(item);
    }

    QQuickItem *m_root;
    QSet<QQuickItem *> m_watched;
};

} // namespace

void RemoteFocus::excludeFromTraversal(QQuickItem *item)
{
    if (item && !item->findChild<QObject *>(QLatin1String(TraversalFence::kName), Qt::FindDirectChildrenOnly))
        new TraversalFence(item);
}

bool RemoteFocus::moveFocus(QQuickItem *anyItemInWindow, int arrowKey)
{
    QQuickWindow *window = anyItemInWindow ? anyItemInWindow->window() : nullptr;
    if (!window)
        return false;
    QQuickItem *from = window->activeFocusItem();
    if (!from)
        return false;
    QQuickItem *next = directionalNeighbour(window, from, arrowKey);
    if (!next)
        return false;
    next->forceActiveFocus(Qt::OtherFocusReason);
    return next->hasActiveFocus();
}

namespace {

// Whether an item of the page stack's pages still shows: every stack between it and the window shows that page.
bool onShownPages(QQuickItem *item)
{
    for (QQuickItem *child = item; child && child->parentItem(); child = child->parentItem()) {
        QQuickItem *parent = child->parentItem();
        if (parent->inherits("QQuickStackView") && parent->property("currentItem").value<QQuickItem *>() != child)
            return false;
    }
    return true;
}

} // namespace

bool RemoteFocus::returnFocus(QQuickItem *target)
{
    QQuickWindow *window = target ? target->window() : nullptr;
    if (!window || !target->isVisible() || !target->isEnabled() || !onShownPages(target))
        return false;
    QQuickItem *holder = window->activeFocusItem();
    const bool unclaimed = !holder || holder == window->contentItem() || Popups::enclosingItem(holder);
    if (!unclaimed)
        return false;
    target->forceActiveFocus(Qt::PopupFocusReason);
    return target->hasActiveFocus();
}
