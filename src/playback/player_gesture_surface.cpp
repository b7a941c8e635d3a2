/*
 * Feeds mouse and touch points to PlayerInteractions as one stream of pointer events, and turns
 * them into press, tap, double tap and hover signals. Both kinds of input enter through down() and
 * finish in tap(), which is called after pointerUp() so that the interactions can update their tap
 * suppression before a tap is announced. A lost grab ends in pointerCancel() without a tap.
 */
#include "playback/player_gesture_surface.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>

PlayerGestureSurface::PlayerGestureSurface(QQuickItem *parent) : QQuickItem(parent)
{
    // A Quick item accepts no mouse buttons by default, so without this no press would arrive.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setAcceptTouchEvents(true);
    setCursor(QCursor(Qt::ArrowCursor));
}

void PlayerGestureSurface::setInteractions(PlayerInteractions *interactions)
{
    if (m_interactions == interactions)
        return;
    // Pointers already down are not replayed: the new object sees their next move or release
    // without a pointerDown().
    m_interactions = interactions;
    Q_EMIT interactionsChanged();
}

void PlayerGestureSurface::setCursorVisible(bool visible)
{
    if (m_cursorVisible == visible)
        return;
    m_cursorVisible = visible;
    setCursor(QCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor));
    Q_EMIT cursorVisibleChanged();
}

void PlayerGestureSurface::down(int id, Qt::MouseButtons buttons, QPointF position)
{
    Q_EMIT pressed();
    if (m_interactions)
        m_interactions->pointerDown({id, buttons, position});
}

void PlayerGestureSurface::tap()
{
    // Pairs taps by time alone, not by position. With an interval of 400 ms, taps at 0 and 250 ms
    // give one doubleTapped() at 250, while taps at 0 and 500 ms give tapped() at 400 and 900.
    if (m_singleTap.active()) {
        m_singleTap.cancel();
        Q_EMIT doubleTapped();
        return;
    }
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    m_singleTap = ScheduledCall(interval, this, [this] { Q_EMIT tapped(); });
}

void PlayerGestureSurface::mousePressEvent(QMouseEvent *event)
{
    // A touch the platform also sends as a mouse is handled as the touch.
    if (event->source() != Qt::MouseEventNotSynthesized) {
        event->ignore();
        return;
    }
    event->accept();
    m_mouseDown = true;
    down(kMouseId, event->buttons(), event->position());
}

void PlayerGestureSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Counts as one more press, because tap() pairs the releases itself and does not rely on Qt's
    // double-click detection.
    mousePressEvent(event);
}

void PlayerGestureSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (m_interactions)
        m_interactions->pointerMove({kMouseId, event->buttons(), event->position()});
    Q_EMIT hovered();
}

void PlayerGestureSurface::mouseReleaseEvent(QMouseEvent *event)
{
    // The pointer stays down until its last button is up.
    if (event->buttons() != Qt::NoButton)
        return;
    // Cleared on release, so that an ungrab following it finds nothing to cancel.
    m_mouseDown = false;
    if (m_interactions)
        m_interactions->pointerUp({kMouseId, Qt::NoButton, event->position()});
    // The button released last decides: with left and right both down, a tap comes only if left
    // goes up last.
    if (event->button() == Qt::LeftButton)
        tap();
}

void PlayerGestureSurface::mouseUngrabEvent()
{
    if (!m_mouseDown)
        return;
    m_mouseDown = false;
    if (m_interactions)
        m_interactions->pointerCancel({kMouseId, Qt::NoButton, {}});
}

void PlayerGestureSurface::touchEvent(QTouchEvent *event)
{
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        touchUngrabEvent();
        return;
    }
    for (const QEventPoint &point : event->points()) {
        const int id = point.id();
        switch (point.state()) {
        case QEventPoint::Pressed:
            m_touches << id;
            down(id, Qt::LeftButton, point.position());
            break;
        case QEventPoint::Updated:
            if (m_interactions)
                m_interactions->pointerMove({id, Qt::LeftButton, point.position()});
            break;
        case QEventPoint::Released:
            m_touches.removeAll(id);
            if (m_interactions)
                m_interactions->pointerUp({id, Qt::NoButton, point.position()});
            // Two fingers lifted in one event give no tap. Lifted one after the other, the last
            // one does signal a tap, but pointerUp() has by then suppressed it in the
            // interactions.
            if (m_touches.isEmpty() && event->points().size() == 1)
                tap();
            break;
        default:
            break;
        }
    }
}

void PlayerGestureSurface::touchUngrabEvent()
{
    // Emptied before the first call, so that each touch is cancelled at most once even if another
    // ungrab follows.
    const QList<int> touches = std::exchange(m_touches, {});
    for (const int id : touches) {
        if (m_interactions)
            m_interactions->pointerCancel({id, Qt::NoButton, {}});
    }
}

void PlayerGestureSurface::hoverMoveEvent(QHoverEvent *event)
{
    event->ignore();
    hoverAt(event->scenePosition());
}

void PlayerGestureSurface::hoverEnterEvent(QHoverEvent *event)
{
    event->ignore();
    hoverAt(event->scenePosition());
}

// Compares scene coordinates, since the item's own would change if it moved under a still pointer.
// The first hover counts because m_lastHover starts empty.
void PlayerGestureSurface::hoverAt(QPointF scenePosition)
{
    // The scene sends hover again after each frame that changed under a resting pointer; only a real move counts.
    if (m_lastHover == scenePosition)
        return;
    m_lastHover = scenePosition;
    Q_EMIT hovered();
}
