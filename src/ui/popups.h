#pragma once

class QObject;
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
