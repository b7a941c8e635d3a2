#pragma once

#include "core/clock.h"
#include "playback/player_interactions.h"

#include <QPointer>
#include <QQuickItem>

#include <optional>
#include <QtQml/qqmlregistration.h>

// The lowest layer of the desktop controls, over the whole picture: hands every raw mouse and touch point (its
// id, buttons and position) to the interactions, so that their pressed set is real, and tells taps from double
// taps. A single tap waits for the platform's double-click interval and is dropped when a second one comes.
class PlayerGestureSurface : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(PlayerInteractions *interactions READ interactions WRITE setInteractions NOTIFY interactionsChanged)
    // The arrow over the video; hidden with the chrome.
    Q_PROPERTY(bool cursorVisible READ cursorVisible WRITE setCursorVisible NOTIFY cursorVisibleChanged)

public:
    // The id of the mouse among the touch points.
    static constexpr int kMouseId = -1;

    explicit PlayerGestureSurface(QQuickItem *parent = nullptr);

    [[nodiscard]] PlayerInteractions *interactions() const { return m_interactions; }
    void setInteractions(PlayerInteractions *interactions);
    [[nodiscard]] bool cursorVisible() const { return m_cursorVisible; }
    void setCursorVisible(bool visible);

Q_SIGNALS:
    void interactionsChanged();
    void cursorVisibleChanged();
    // A pointer went down: the page focuses its surface.
    void pressed();
    void tapped();
    void doubleTapped();
    // The mouse moved over the picture.
    void hovered();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverEnterEvent(QHoverEvent *event) override;

private:
    void down(int id, Qt::MouseButtons buttons, QPointF position);
    void tap();
    void hoverAt(QPointF scenePosition);

    QPointer<PlayerInteractions> m_interactions;
    bool m_cursorVisible = true;
    bool m_mouseDown = false;
    QList<int> m_touches;
    std::optional<QPointF> m_lastHover;
    ScheduledCall m_singleTap;
};
