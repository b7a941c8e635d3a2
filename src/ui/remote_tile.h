#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The behaviour of a RemoteTarget on a bare item, for grids that build thousands of tiles while scrolling: a
// strong focus (a press or Tab), activation by a tap, Space or a select key, a pointing hand over it, and on
// gaining the focus `focusGained()` and a scroll into view after the next frame. Without `hasAction` it is
// disabled and never takes the focus. The look (RemoteFrame and the content) is the QML subclass's.
class RemoteTile : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasAction READ hasAction WRITE setHasAction NOTIFY hasActionChanged)

public:
    explicit RemoteTile(QQuickItem *parent = nullptr);

    [[nodiscard]] bool hasAction() const { return m_hasAction; }
    void setHasAction(bool hasAction);

Q_SIGNALS:
    void hasActionChanged();
    void activated();
    void focusGained();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_hasAction = false;
    bool m_pressed = false;
};
