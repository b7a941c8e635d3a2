#pragma once

#include "ui/app_layout.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

// Qt Quick Controls' popups seen from outside their private classes. A popup draws through an item of its own
// that hangs under the window's overlay, not under the item that declared the popup; that item's owner is the
// popup, whose owner in turn is the declaring item.
namespace Popups {

// The popup whose own item `item` is, or nullptr for any other item.
[[nodiscard]] QObject *popupOf(const QQuickItem *item);
// The own item of the innermost popup holding `item` (or `item` itself when it is one), or nullptr when `item`
// is outside every popup.
[[nodiscard]] QQuickItem *enclosingItem(QQuickItem *item);
// The shown popup drawn on top of every other in `window`, or nullptr.
[[nodiscard]] QObject *topShown(QQuickWindow *window);
// Closes `popup` as its own Escape handling would: only when its close policy lets Escape close it, and a
// dialog by rejecting it. False when the policy keeps it open.
bool dismiss(QObject *popup);

} // namespace Popups

// Copies a layout's Material settings to the popups declared below it, and again whenever its theme changes.
// Qt's style settings reach a popup through its own item, which hangs under the window's overlay, not through
// the item that declared it, so a popup would otherwise show the style's defaults (light) whatever the layout's
// theme.
class PopupTheming : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppLayout *layout READ layout WRITE setLayout NOTIFY layoutChanged)

public:
    explicit PopupTheming(QObject *parent = nullptr);

    [[nodiscard]] AppLayout *layout() const { return AppLayout::living(m_layout); }
    void setLayout(AppLayout *layout);

Q_SIGNALS:
    void layoutChanged();

private:
    void watchWindow();
    void adoptPopups();
    [[nodiscard]] bool alive() const;
    void style(QObject *popup);
    Q_SLOT void restyle();

    // Held untyped: the layout may be half destroyed when its children change.
    QPointer<QObject> m_layout;
    QPointer<QObject> m_window;
    QList<QPointer<QObject>> m_popups;
};
