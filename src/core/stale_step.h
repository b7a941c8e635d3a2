#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

class StoreAccess;

// The count of a class's steps of one kind (loads of a page, seeks, opens): a new step supersedes every earlier
// one, whose results are then dropped.
class StepCounter
{
public:
    // Starts a step, superseding the earlier ones.
    quint64 next() { return ++m_value; }
    // Supersedes every step without starting one: a reset, a disposal, an input that makes them moot.
    void supersede() { ++m_value; }
    [[nodiscard]] quint64 value() const { return m_value; }

private:
    quint64 m_value = 0;
};

// What a step captured when it began, to ask after each wait whether its result still counts: its owner still
// lives, no later step of its counter superseded it, and the user it began for is still the store's (the access
// epoch has not moved, and the store, when it is an object, still lives). A guard without a counter asks only the
// owner and the epoch. Copyable, so that a step hands it to the steps it starts.
class StaleStepGuard
{
public:
    StaleStepGuard() = default;

    // A new step of `counter`, superseding the earlier ones.
    [[nodiscard]] static StaleStepGuard begin(QObject *owner, StepCounter &counter, const StoreAccess *store = nullptr);
    // The step of `counter` now under way, without superseding it.
    [[nodiscard]] static StaleStepGuard join(QObject *owner, const StepCounter &counter,
                                             const StoreAccess *store = nullptr);
    // Only the owner and the store's epoch.
    [[nodiscard]] static StaleStepGuard of(QObject *owner, const StoreAccess *store = nullptr);

    // The epoch to hold to, when the step began for a user other than the store's current one (a hand-off
    // carries the epoch it was made in).
    [[nodiscard]] StaleStepGuard atEpoch(qint64 epoch) const;

    [[nodiscard]] bool holds() const;
    explicit operator bool() const { return holds(); }

    // Whether only the owner's step moved on: the owner lives and the user is the same.
    [[nodiscard]] bool ownerAndUserHold() const;

    [[nodiscard]] qint64 epoch() const { return m_epoch; }

private:
    StaleStepGuard(QObject *owner, const StepCounter *counter, const StoreAccess *store);

    QPointer<QObject> m_owner;
    bool m_hadOwner = false;
    const StepCounter *m_counter = nullptr;
    quint64 m_step = 0;
    const StoreAccess *m_store = nullptr;
    // Set when the store is an object, so that a destroyed store is seen as such.
    QPointer<QObject> m_storeObject;
    bool m_storeWasObject = false;
    qint64 m_epoch = 0;
};
