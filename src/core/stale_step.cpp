/*
 * Compares what a step captured at its start with the present state, so the answer can change from
 * one wait to the next. The three factories differ in the counter: one advances it before
 * capturing, one captures it as it stands, one leaves it out.
 */
#include "core/stale_step.h"

#include "core/store_access.h"

// A QPointer is null both when it never had an object and when that object died; the two flags
// tell these cases apart.
StaleStepGuard::StaleStepGuard(QObject *owner, const StepCounter *counter, const StoreAccess *store)
    : m_owner(owner), m_hadOwner(owner != nullptr), m_counter(counter), m_step(counter ? counter->value() : 0),
      m_store(store), m_storeObject(dynamic_cast<QObject *>(const_cast<StoreAccess *>(store))),
      m_storeWasObject(m_storeObject), m_epoch(store ? store->profileEpoch() : 0)
{
}

StaleStepGuard StaleStepGuard::begin(QObject *owner, StepCounter &counter, const StoreAccess *store)
{
    // Must come before the capture, or the new guard would be stale at once.
    counter.next();
    return {owner, &counter, store};
}

StaleStepGuard StaleStepGuard::join(QObject *owner, const StepCounter &counter, const StoreAccess *store)
{
    return {owner, &counter, store};
}

StaleStepGuard StaleStepGuard::of(QObject *owner, const StoreAccess *store)
{
    return {owner, nullptr, store};
}

StaleStepGuard StaleStepGuard::atEpoch(qint64 epoch) const
{
    StaleStepGuard guard = *this;
    guard.m_epoch = epoch;
    return guard;
}

bool StaleStepGuard::ownerAndUserHold() const
{
    if (m_hadOwner && !m_owner)
        return false;
    if (!m_store)
        return true;
    // Checked before the call below, which goes through a raw pointer that a destroyed store would
    // leave dangling.
    if (m_storeWasObject && !m_storeObject)
        return false;
    return m_store->profileEpoch() == m_epoch;
}

bool StaleStepGuard::holds() const
{
    // The counter lives in the owner: read it only once the owner is known to live.
    return ownerAndUserHold() && (!m_counter || m_counter->value() == m_step);
}
