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
#include <utility>

namespace RemoteKeys {

bool isActivate(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool isDismiss(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

int mediaKey(int key, quint32 nativeScanCode)
{
#if defined(Q_OS_LINUX)
    // The input layer's play/pause code, 164, numbered as X and Wayland number key codes (8 above it).
    constexpr quint32 playPauseCode = 164 + 8;
    if ((key == Qt::Key_MediaPlay || key == Qt::Key_MediaPause) && nativeScanCode == playPauseCode)
        return Qt::Key_MediaTogglePlayPause;
#else
    Q_UNUSED(nativeScanCode)
#endif
    return key;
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

void collectFocusStops(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (isFocusStop(item))
        out << item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectFocusStops(child, out);
}

// The item's own box: a text input's bounding rectangle is its text's, which may be a cursor's width.
QRectF ownRect(const QQuickItem *item)
{
    return QRectF(QPointF(0, 0), item->size());
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(ownRect(item));
}

// What an arrow may reach from `item`: the focus stops of the popup holding it, else of its window.
QList<QQuickItem *> reachableFrom(QQuickWindow *window, QQuickItem *item)
{
    QList<QQuickItem *> stops;
    QQuickItem *popup = Popups::enclosingItem(item);
    collectFocusStops(popup ? popup : window->contentItem(), stops);
    return stops;
}

QQuickItem *firstOf(const QList<QQuickItem *> &stops)
{
    QQuickItem *topmost = nullptr;
    QRectF top;
    for (QQuickItem *stop : stops) {
        const QRectF r = sceneRect(stop);
        if (!topmost || r.top() < top.top()) {
            topmost = stop;
            top = r;
        }
    }
    QQuickItem *first = topmost;
    QRectF at = top;
    for (QQuickItem *stop : stops) {
        const QRectF r = sceneRect(stop);
        const bool onTheLine = r.top() < top.top() + std::min(top.height(), r.height()) / 2;
        if (onTheLine && (r.left() < at.left() || (r.left() == at.left() && r.top() < at.top()))) {
            first = stop;
            at = r;
        }
    }
    return first;
}

// The stops of `stops` under `scope`; a page's content first, its title bar and footer only without any there.
QQuickItem *firstUnder(QQuickItem *scope, const QList<QQuickItem *> &stops)
{
    if (scope->inherits("QQuickPage")) {
        if (auto *content = scope->property("contentItem").value<QQuickItem *>()) {
            QList<QQuickItem *> inContent;
            for (QQuickItem *stop : stops) {
                if (content->isAncestorOf(stop))
                    inContent << stop;
            }
            if (!inContent.isEmpty())
                return firstOf(inContent);
        }
    }
    QList<QQuickItem *> under;
    for (QQuickItem *stop : stops) {
        if (scope == stop || scope->isAncestorOf(stop))
            under << stop;
    }
    return firstOf(under);
}

// The first stop around `from`: of the nearest item at or above it that holds any of `stops`.
QQuickItem *firstAround(QQuickItem *from, const QList<QQuickItem *> &stops)
{
    for (QQuickItem *scope = from; scope; scope = scope->parentItem()) {
        if (QQuickItem *first = firstUnder(scope, stops))
            return first;
    }
    return nullptr;
}

qreal centreDistance(const QRectF &a, const QRectF &b)
{
    const QPointF d = a.center() - b.center();
    return std::hypot(d.x(), d.y());
}

} // namespace

bool isFocusStop(const QQuickItem *item)
{
    return item && item->window() && item->activeFocusOnTab() && item->isVisible() && item->isEnabled()
           && item->width() > 0 && item->height() > 0;
}

QQuickItem *firstInReadingOrder(QQuickItem *scope)
{
    if (!scope)
        return nullptr;
    QList<QQuickItem *> stops;
    collectFocusStops(scope, stops);
    return firstUnder(scope, stops);
}

QQuickItem *replacementFor(QQuickItem *scope, const QString &name, const QRectF &rect)
{
    if (!scope)
        return nullptr;
    QList<QQuickItem *> stops;
    collectFocusStops(scope, stops);
    QQuickItem *nearest = nullptr;
    QQuickItem *namesake = nullptr;
    qreal nearestDistance = std::numeric_limits<qreal>::max();
    qreal namesakeDistance = nearestDistance;
    for (QQuickItem *stop : std::as_const(stops)) {
        const qreal distance = centreDistance(sceneRect(stop), rect);
        if (distance < nearestDistance) {
            nearest = stop;
            nearestDistance = distance;
        }
        if (!name.isEmpty() && stop->objectName() == name && distance < namesakeDistance) {
            namesake = stop;
            namesakeDistance = distance;
        }
    }
    return namesake ? namesake : nearest;
}

QQuickItem *directionalNeighbour(QQuickWindow *window, QQuickItem *from, int arrowKey)
{
    if (!window || !from)
        return nullptr;
    const bool vertical = arrowKey == Qt::Key_Up || arrowKey == Qt::Key_Down;
    const bool forward = arrowKey == Qt::Key_Down || arrowKey == Qt::Key_Right;
    if (!vertical && arrowKey != Qt::Key_Left && arrowKey != Qt::Key_Right)
        return nullptr;

    // Inside a popup, only its own controls: the page beneath is out of reach while it is open.
    const QList<QQuickItem *> candidates = reachableFrom(window, from);
    if (!isFocusStop(from))
        return firstAround(from, candidates);

    const QRectF origin = sceneRect(from);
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
    for (QQuickItem *candidate : candidates) {
        if (candidate == from)
            continue;
        const QRectF r = sceneRect(candidate);
        const qreal centreGap = forward ? (vertical ? r.center().y() - origin.center().y()
                                                    : r.center().x() - origin.center().x())
                                        : (vertical ? origin.center().y() - r.center().y()
                                                    : origin.center().x() - r.center().x());
        // Ahead: a control inside another (a field's button) or around it when its centre is, by more than a
        // quarter of the current one's length (a button at a field's end is beside it, not below); any other when
        // its centre is and its near edge lies at or past the current one's middle. Beside the current one (no
        // overlap across), also one that reaches further in the direction: a grid's first row beside a rail's
        // last button.
        const bool nested = from->isAncestorOf(candidate) || candidate->isAncestorOf(from);
        const bool inBand = overlapAcross(origin, r) > 0;
        const qreal gap = nested ? 0
                                 : forward ? along(r, false) - along(origin, true)
                                           : along(origin, false) - along(r, true);
        const qreal length = vertical ? origin.height() : origin.width();
        const bool ahead = nested ? centreGap > length / 4 : centreGap > 0 && gap >= -length / 2;
        const bool reachesFurther = forward ? along(r, true) > along(origin, true) : along(r, false) < along(origin, false);
        if (!ahead && (inBand || nested || !reachesFurther))
            continue;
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
        const QRectF r = item->mapRectToItem(at, ownRect(item));
        scrollBy(at, true, revealDelta(r.top(), r.bottom(), at->height()));
        const QRectF moved = item->mapRectToItem(at, ownRect(item));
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
    if (!next->hasActiveFocus())
        return false;
    // Any control, not only the kit's own targets, which reveal themselves: a list's footer button.
    revealAfterNextFrame(next);
    return true;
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

RemoteFocusKeeper::RemoteFocusKeeper(QQuickWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    if (window)
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &RemoteFocusKeeper::focusChanged);
    focusChanged();
}

RemoteFocusKeeper::~RemoteFocusKeeper() = default;

void RemoteFocusKeeper::setPages(QQuickItem *pages)
{
    if (m_pages == pages)
        return;
    disconnect(m_pageWatch);
    m_pages = pages;
    // A StackView, whose class is private to Qt.
    if (pages && pages->metaObject()->indexOfSignal("currentItemChanged()") >= 0)
        m_pageWatch = connect(pages, SIGNAL(currentItemChanged()), this, SLOT(pageChanged()));
    pageChanged();
}

// The page on show: the stack's current item, or what it loads when it is a Loader (the root's screens).
QQuickItem *RemoteFocusKeeper::shownPage() const
{
    QQuickItem *page = m_pages ? m_pages->property("currentItem").value<QQuickItem *>() : nullptr;
    if (page && page->inherits("QQuickLoader"))
        return page->property("item").value<QQuickItem *>();
    return page;
}

void RemoteFocusKeeper::pageChanged()
{
    disconnect(m_loaderWatch);
    QQuickItem *current = m_pages ? m_pages->property("currentItem").value<QQuickItem *>() : nullptr;
    if (current && current->inherits("QQuickLoader"))
        m_loaderWatch = connect(current, SIGNAL(itemChanged()), this, SLOT(loaderChanged()));
    loaderChanged();
}

void RemoteFocusKeeper::loaderChanged()
{
    QQuickItem *page = shownPage();
    if (!page)
        return;
    // After the frame that shows it: a page's own first focus (an autofocus, a focus: true) has been given by then.
    QPointer<QQuickItem> shown(page);
    NextFrame::after(page, this, [this, shown] {
        if (shown)
            firstFocus(shown);
    });
}

void RemoteFocusKeeper::firstFocus(QQuickItem *page)
{
    if (!m_window || shownPage() != page)
        return;
    QQuickItem *focused = m_window->activeFocusItem();
    if (isFocusStop(focused) || (focused && Popups::enclosingItem(focused)))
        return;
    // The focus on the page itself, on something of it that can no longer take it, or nowhere.
    // A control of a page being popped may hold the focus still; it counts as nowhere.
    const bool onPage = !focused || focused == page || page->isAncestorOf(focused) || focused->isAncestorOf(page)
                        || !onShownPages(focused);
    if (!onPage)
        return;
    QQuickItem *first = firstInReadingOrder(page);
    if (first)
        first->forceActiveFocus(Qt::OtherFocusReason);
    // A page whose content is still loading starts on its title bar, or nowhere: its content's first control
    // takes the focus once there, unless the focus has moved meanwhile.
    if (!first || !inContent(page, first))
        awaitContent(page, first ? first : m_window->activeFocusItem());
}

bool RemoteFocusKeeper::inContent(QQuickItem *page, QQuickItem *item)
{
    auto *content = page->inherits("QQuickPage") ? page->property("contentItem").value<QQuickItem *>() : page;
    return content && (content == item || content->isAncestorOf(item));
}

void RemoteFocusKeeper::awaitContent(QQuickItem *page, QQuickItem *holder)
{
    disconnect(m_contentWatch);
    QPointer<QQuickItem> shown(page);
    QPointer<QQuickItem> left(holder);
    m_contentWatch = connect(m_window, &QQuickWindow::afterAnimating, this, [this, shown, left] {
        QQuickItem *focused = m_window->activeFocusItem();
        if (!shown || shownPage() != shown || focused != left.data()) {
            disconnect(m_contentWatch);
            return;
        }
        QQuickItem *first = firstInReadingOrder(shown);
        if (first && inContent(shown, first)) {
            disconnect(m_contentWatch);
            first->forceActiveFocus(Qt::OtherFocusReason);
        }
    });
}

void RemoteFocusKeeper::focusChanged()
{
    QQuickItem *focused = m_window ? m_window->activeFocusItem() : nullptr;
    if (isFocusStop(focused)) {
        m_control = focused;
        m_controlParent = focused->parentItem();
        m_controlRect = QRectF(focused->position(), focused->size());
        m_controlSceneRect = sceneRect(focused);
        m_controlName = focused->objectName();
        return;
    }
    if (!m_control)
        return;
    // The control may be on its way out: nothing of it is read now, only once the frame has passed.
    QQuickItem *page = shownPage();
    const bool offShownPage = page && !page->isAncestorOf(m_control) && !Popups::enclosingItem(m_control);
    m_lost = Lost{m_control, m_controlParent, m_controlRect, m_controlSceneRect, m_controlName, focused, offShownPage};
    m_control = nullptr;
    const quint64 serial = ++m_serial;
    NextFrame::after(m_window->contentItem(), this, [this, serial] { restore(serial); });
}

void RemoteFocusKeeper::restore(quint64 serial)
{
    if (serial != m_serial || !m_window)
        return;
    const Lost lost = std::exchange(m_lost, Lost{});
    QQuickItem *focused = m_window->activeFocusItem();
    // Only a control that left the window (destroyed, or taken out of the scene to be destroyed later) hands the
    // focus on, and only if nothing took it meanwhile; a disabled one gets it back from Qt itself once enabled.
    const bool gone = !lost.control || !lost.control->window() || !lost.control->parentItem();
    if (!gone || focused != lost.holder.data() || isFocusStop(focused))
        return;
    // Its nearest neighbour would be whatever sits there on the next page, most often a title bar button.
    if (lost.offShownPage) {
        if (QQuickItem *page = shownPage())
            firstFocus(page);
        return;
    }
    const QRectF rect = lost.parent && lost.parent->window() ? lost.parent->mapRectToScene(lost.rect) : lost.sceneRect;
    QQuickItem *popup = focused ? Popups::enclosingItem(focused) : nullptr;
    QQuickItem *next = replacementFor(popup ? popup : m_window->contentItem(), lost.name, rect);
    if (next)
        next->forceActiveFocus(Qt::OtherFocusReason);
}
