#include "ui/remote_tile.h"

#include "ui/remote_focus.h"

#include <QCursor>

RemoteTile::RemoteTile(QQuickItem *parent) : QQuickItem(parent)
{
    setEnabled(false);
}

void RemoteTile::setHasAction(bool hasAction)
{
    if (hasAction == m_hasAction)
        return;
    m_hasAction = hasAction;
    setEnabled(hasAction);
    setActiveFocusOnTab(hasAction);
    setAcceptedMouseButtons(hasAction ? Qt::LeftButton : Qt::NoButton);
    if (hasAction)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    Q_EMIT hasActionChanged();
}

void RemoteTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space && !RemoteKeys::isActivate(event->key())) {
        event->ignore();
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        Q_EMIT activated();
}

void RemoteTile::mousePressEvent(QMouseEvent *event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    m_pressed = true;
    event->accept();
}

void RemoteTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = m_pressed && contains(event->position());
    m_pressed = false;
    event->accept();
    if (tapped)
        Q_EMIT activated();
}

void RemoteTile::mouseUngrabEvent()
{
    // A flick took the press over.
    m_pressed = false;
}

void RemoteTile::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    Q_EMIT focusGained();
    RemoteFocus::revealAfterNextFrame(this);
}
