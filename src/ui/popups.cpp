/*
 * Recognises popups by class name and reads them by property and method name, so Qt's private
 * headers are not needed. popupOf() is the test the searches share: enclosingItem() applies it up
 * the chain of visual parents, topShown() to the children of the window's overlay. dismiss() takes
 * the popup itself, not its item.
 */
#include "ui/popups.h"

#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>

namespace Popups {

QObject *popupOf(const QQuickItem *item)
{
    if (!item || !item->inherits("QQuickPopupItem"))
        return nullptr;
    QObject *owner = item->parent();
    // inherits() accepts derived classes, so a Menu or a Dialog counts as a popup too.
    return owner && owner->inherits("QQuickPopup") ? owner : nullptr;
}

QQuickItem *enclosingItem(QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (popupOf(item))
            return item;
    }
    return nullptr;
}

QObject *topShown(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    QQuickItem *overlay = nullptr;
    const auto layers = window->contentItem()->childItems();
    for (QQuickItem *layer : layers) {
        if (layer->inherits("QQuickOverlay"))
            overlay = layer;
    }
    if (!overlay)
        return nullptr;
    // Drawn in order of z, then of the children list: the last of the highest z is on top.
    QObject *top = nullptr;
    qreal topZ = 0;
    const auto children = overlay->childItems();
    for (QQuickItem *child : children) {
        QObject *popup = popupOf(child);
        if (!popup || !child->isVisible())
            continue;
        // A tie goes to the later child: with z values of 0, 1 and 1 the third wins. Testing `top`
        // first lets a popup with a negative z be taken when it is the first one found.
        if (!top || child->z() >= topZ) {
            top = popup;
            topZ = child->z();
        }
    }
    return top;
}

bool dismiss(QObject *popup)
{
    if (!popup)
        return false;
    const QMetaObject *meta = popup->metaObject();
    const QMetaEnum policies = meta->enumerator(meta->indexOfEnumerator("ClosePolicy"));
    // Without the enum or its key this is -1, whose bits would match any non-empty policy, so
    // values of 0 and below are refused further down.
    const int onEscape = policies.isValid() ? policies.keyToValue("CloseOnEscape") : -1;
    const QVariant policy = popup->property("closePolicy");
    // A flags value is stored as its int.
    const int flags = policy.metaType().sizeOf() == int(sizeof(int)) ? *static_cast<const int *>(policy.constData()) : 0;
    if (onEscape <= 0 || !(flags & onEscape))
        return false;
    if (meta->indexOfMethod("reject()") >= 0)
        QMetaObject::invokeMethod(popup, "reject");
    else
        QMetaObject::invokeMethod(popup, "close");
    // Says that closing was asked for; an exit transition may still be running.
    return true;
}

} // namespace Popups
