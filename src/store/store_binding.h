#pragma once

#include "store/local_store.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

// A controller's hold on the store: the pointer, its one connection, and the one callback that runs for a new
// store and for every notification about what the controller shows (the `shown` mask), so that a screen of the
// users, say, is not rebuilt for a library change. The owner's lifetime bounds the connection.
class StoreBinding
{
public:
    StoreBinding(QObject *owner, LocalStore::Changes shown, std::function<void()> changed);
    StoreBinding(const StoreBinding &) = delete;
    StoreBinding &operator=(const StoreBinding &) = delete;
    ~StoreBinding();

    [[nodiscard]] LocalStore *data() const { return m_store; }
    [[nodiscard]] LocalStore *operator->() const { return m_store; }
    [[nodiscard]] operator LocalStore *() const { return m_store; }
    // For a step that waits and must see the store gone meanwhile.
    [[nodiscard]] operator QPointer<LocalStore>() const { return m_store; }

    // Holds `store` instead and runs the callback; false, and nothing else, when it is the store held already.
    bool set(LocalStore *store);

private:
    QObject *m_owner;
    LocalStore::Changes m_shown;
    std::function<void()> m_changed;
    QPointer<LocalStore> m_store;
    QMetaObject::Connection m_connection;
};
