#pragma once

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class QQuickItem;
class QQuickWindow;

// Remote-control keys as Qt delivers them on a desktop. Qt 6 has no game-controller module: a remote's centre
// key and a controller's A button reach the application as Return, Enter or Select (keyboard-emulating
// remotes and controller mappers send those), the back key as Escape or Back.
namespace RemoteKeys {
[[nodiscard]] bool isActivate(int key);
[[nodiscard]] bool isDismiss(int key);
} // namespace RemoteKeys

// How far to scroll so that a span [near, far] (in viewport coordinates, 0 = start of the viewport) becomes
// visible: forward just enough to bring its far edge to the end, backward just enough to bring its near edge
// to the start, and not at all when it is already inside. A span longer than the viewport shows its start.
[[nodiscard]] qreal revealDelta(qreal nearEdge, qreal farEdge, qreal viewportLength);

// The next item in an arrow direction among the focusable, visible and enabled items of a window (of the popup
// holding `from`, when it is inside one), by position on screen: first those that overlap the current one across
// the direction, nearest first; else the nearest by distance. Returns nullptr when there is none.
[[nodiscard]] QQuickItem *directionalNeighbour(QQuickWindow *window, QQuickItem *from, int arrowKey);

// The focus kit's helpers for views.
class RemoteFocus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static RemoteFocus *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE [[nodiscard]] static bool isActivateKey(int key) { return RemoteKeys::isActivate(key); }
    Q_INVOKABLE [[nodiscard]] static bool isDismissKey(int key) { return RemoteKeys::isDismiss(key); }

    // Scrolls every enclosing Flickable so that `item` is visible (both directions).
    Q_INVOKABLE static void reveal(QQuickItem *item);
    // reveal() after the next frame, if the item still has the focus then.
    Q_INVOKABLE static void revealAfterNextFrame(QQuickItem *item);
    // Takes `item`'s descendants out of focus traversal, so that only the item itself can take the focus, and
    // keeps them out as they change.
    Q_INVOKABLE static void excludeFromTraversal(QQuickItem *item);
    // Moves the focus from the window's focused item to its neighbour in the arrow direction; false when the
    // key is not an arrow or there is no neighbour.
    Q_INVOKABLE static bool moveFocus(QQuickItem *anyItemInWindow, int arrowKey);
    // Gives the focus back to `target`, which had it before a popup took it, unless meanwhile another item
    // outside every popup took the focus, or `target` can no longer take it: hidden, disabled, or on a page its
    // stack has left (a page still sliding out is visible, and would hand the focus to the stack once gone).
    // True when `target` has the focus afterwards.
    Q_INVOKABLE static bool returnFocus(QQuickItem *target);

private:
    RemoteFocus() = default;
};
