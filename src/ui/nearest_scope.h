#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>

// How a walk up from an object to the scope above it (an AppLayout, an AppOrientationScope) meets a popup's own
// item, which hangs under the window's overlay, not under the item that declared the popup.
enum class PopupPassage : quint8 {
    // On to the popup, then to the item that declared it: the popup is inside the scope it was declared in.
    ToDeclaringItem,
    // On to the overlay, like any other item: the popup is outside every scope below the window.
    ToOverlay,
};

// The next object up from `object`: an item's visual parent (an item not placed yet is found again when it is
// placed), another object's owner.
[[nodiscard]] QObject *scopeWalkNext(QObject *object, PopupPassage passage);

// The nearest scope at or above `object` that `living` recognises, or nullptr. Every item passed below it goes to
// `passed`, so that a caller can follow the moves that put a different scope above.
template<typename Scope, typename Passed>
[[nodiscard]] Scope *nearestScope(QObject *object, Scope *(*living)(QObject *), PopupPassage passage, Passed passed)
{
    for (QObject *at = object; at; at = scopeWalkNext(at, passage)) {
        if (Scope *scope = living(at))
            return scope;
        if (auto *item = qobject_cast<QQuickItem *>(at))
            passed(item);
    }
    return nullptr;
}

template<typename Scope>
[[nodiscard]] Scope *nearestScope(QObject *object, Scope *(*living)(QObject *), PopupPassage passage)
{
    return nearestScope(object, living, passage, [](QQuickItem *) {});
}

// nearestScope, followed: drops the connections in `watches`, then watches every item passed below the scope, since
// a move anywhere on the way up can put a different scope above; `moved` runs on `receiver` at such a move.
template<typename Scope, typename Receiver>
Scope *followNearestScope(QObject *object, Scope *(*living)(QObject *), PopupPassage passage,
                          QList<QMetaObject::Connection> &watches, Receiver *receiver, void (Receiver::*moved)())
{
    for (const auto &watch : std::as_const(watches))
        QObject::disconnect(watch);
    watches.clear();
    return nearestScope(object, living, passage, [&](QQuickItem *item) {
        watches << QObject::connect(item, &QQuickItem::parentChanged, receiver, moved);
    });
}
