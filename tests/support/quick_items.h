#pragma once

#include <QQuickItem>
#include <QString>

namespace test {

// The item named `name` at or under `item`, by the visual tree: pages a StackView creates have no owner to search
// from.
inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace test
