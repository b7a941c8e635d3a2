#include "ui/nearest_scope.h"

#include "ui/popups.h"

QObject *scopeWalkNext(QObject *object, PopupPassage passage)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        if (passage == PopupPassage::ToDeclaringItem) {
            // The popup's owner is the item that declared it.
            if (QObject *popup = Popups::popupOf(item))
                return popup;
        }
        return item->parentItem();
    }
    return object->parent();
}
