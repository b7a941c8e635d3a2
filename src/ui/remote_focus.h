#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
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
// What a media key means. Under X11 and Wayland the one play/pause key of a keyboard or a remote arrives with
// the play symbol (pause on its shifted level), as a separate play key does; only its key code tells them
// apart, so with that code it is the play/pause key. Every other key is returned as it came.
[[nodiscard]] int mediaKey(int key, quint32 nativeScanCode);
} // namespace RemoteKeys

// How far to scroll so that a span [near, far] (in viewport coordinates, 0 = start of the viewport) becomes
// visible: forward just enough to bring its far edge to the end, backward just enough to bring its near edge
// to the start, and not at all when it is already inside. A span longer than the viewport shows its start.
[[nodiscard]] qreal revealDelta(qreal nearEdge, qreal farEdge, qreal viewportLength);

// A focus stop of the remote: an item that takes the focus in traversal and is shown, enabled and not empty.
// Anything else that holds the focus (a page, a focus scope, a control since hidden) is not one.
[[nodiscard]] bool isFocusStop(const QQuickItem *item);

// The first focus stop under `scope` in reading order: the topmost line first (items whose tops lie within
// half a height of the topmost one's), left to right along it. A page's content comes before its title bar.
// Returns nullptr when `scope` holds none.
[[nodiscard]] QQuickItem *firstInReadingOrder(QQuickItem *scope);

// Where an arrow moves the focus from `from`, among the focus stops of its window (of the popup holding `from`,
// when it is inside one). From a focus stop: by position on screen, first those that overlap it across the
// direction, nearest first; else the nearest by distance. From anything else (a page, a container, a control
// since hidden): the first focus stop in reading order of the nearest item around it that holds any, whatever
// the direction. Returns nullptr when there is none.
[[nodiscard]] QQuickItem *directionalNeighbour(QQuickWindow *window, QQuickItem *from, int arrowKey);

// Where the focus goes when the focus stop that had it was destroyed (rebuilt by a repeater, say): among the
// focus stops of `scope`, the nearest to `rect` (scene coordinates) of those named `name`, else the nearest of
// all. Returns nullptr when `scope` holds none.
[[nodiscard]] QQuickItem *replacementFor(QQuickItem *scope, const QString &name, const QRectF &rect);

// Keeps the remote's focus on a control in a window: a pushed page that shows with the focus on itself (or on
// nothing) hands it to its first control in reading order, and a focused control that is destroyed hands it to
// its replacement (the control of the same name nearest to where it was) or else to its nearest neighbour,
// never to the page. A focus that went anywhere else meanwhile is left there. The window's keys run one in
// television mode.
class RemoteFocusKeeper : public QObject
{
    Q_OBJECT

public:
    RemoteFocusKeeper(QQuickWindow *window, QObject *parent = nullptr);
    ~RemoteFocusKeeper() override;

    // The page stack (a StackView) whose pages get their first focus.
    void setPages(QQuickItem *pages);

private Q_SLOTS:
    void pageChanged();
    void loaderChanged();

private:
    [[nodiscard]] QQuickItem *shownPage() const;
    void focusChanged();
    void restore(quint64 serial);
    void firstFocus(QQuickItem *page);
    [[nodiscard]] static bool inContent(QQuickItem *page, QQuickItem *item);
    void awaitContent(QQuickItem *page, QQuickItem *holder);

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_pages;
    QMetaObject::Connection m_pageWatch;
    QMetaObject::Connection m_loaderWatch;
    QMetaObject::Connection m_contentWatch;
    // The control that has the focus, where it lies in its parent's coordinates, and its name.
    QPointer<QQuickItem> m_control;
    QPointer<QQuickItem> m_controlParent;
    QRectF m_controlRect;
    QRectF m_controlSceneRect;
    QString m_controlName;
    // The control that lost the focus to a non-control, and what took the focus then.
    struct Lost {
        QPointer<QQuickItem> control;
        QPointer<QQuickItem> parent;
        QRectF rect;
        QRectF sceneRect;
        QString name;
        QPointer<QQuickItem> holder;
        // Lost off the page on show (its page was popped or replaced): that page's first focus decides instead.
        bool offShownPage = false;
    };
    Lost m_lost;
    quint64 m_serial = 0;
};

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
    // Moves the focus from the window's focused item to its neighbour in the arrow direction and scrolls that into
    // view after the next frame; false when the key is not an arrow or there is no neighbour.
    Q_INVOKABLE static bool moveFocus(QQuickItem *anyItemInWindow, int arrowKey);
    // Gives the focus back to `target`, which had it before a popup took it, unless meanwhile another item
    // outside every popup took the focus, or `target` can no longer take it: hidden, disabled, or on a page its
    // stack has left (a page still sliding out is visible, and would hand the focus to the stack once gone).
    // True when `target` has the focus afterwards.
    Q_INVOKABLE static bool returnFocus(QQuickItem *target);

private:
    RemoteFocus() = default;
};
