/*
 * Ties one callback to the store currently held, running it on a swap and on changes that match
 * the mask.
 */
#include "store/store_binding.h"

StoreBinding::StoreBinding(QObject *owner, LocalStore::Changes shown, std::function<void()> changed)
    : m_owner(owner), m_shown(shown), m_changed(std::move(changed))
{
}

StoreBinding::~StoreBinding()
{
    // The connected lambda captures `this`, so it must not outlive the binding.
    QObject::disconnect(m_connection);
}

bool StoreBinding::set(LocalStore *store)
{
    if (store == m_store)
        return false;
    QObject::disconnect(m_connection);
    m_store = store;
    if (store)
        m_connection = QObject::connect(store, &LocalStore::changed, m_owner, [this](LocalStore::Changes what) {
            if (what & m_shown)
                m_changed();
        });
    m_changed();
    return true;
}
