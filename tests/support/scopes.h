#pragma once

#include "core/clock.h"
#include "core/core_bridge.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

// Scoped installs of the process-wide services. A failing comparison returns from the test function at once; the
// scope still puts back what was installed before, so no later test meets a service that points at a destroyed
// object.
namespace test {

// For any service with static instance() and setInstance() (the clock, the toaster).
template<typename Service>
class InstanceScope
{
public:
    explicit InstanceScope(Service *service) : m_previous(&Service::instance()) { Service::setInstance(service); }
    ~InstanceScope() { Service::setInstance(m_previous); }
    InstanceScope(const InstanceScope &) = delete;
    InstanceScope &operator=(const InstanceScope &) = delete;

private:
    Service *m_previous;
};

// The core exchanges' deadlines on `clock` for the scope.
class DeadlineClockScope
{
public:
    explicit DeadlineClockScope(Clock *clock) : m_previous(&CoreBridge::deadlineClock())
    {
        CoreBridge::setDeadlineClock(clock);
    }
    ~DeadlineClockScope() { CoreBridge::setDeadlineClock(m_previous); }
    DeadlineClockScope(const DeadlineClockScope &) = delete;
    DeadlineClockScope &operator=(const DeadlineClockScope &) = delete;

private:
    Clock *m_previous;
};

// A manual clock installed for the scope, the core exchanges' deadlines on it too (so that a test's 70 s
// time-out takes no time).
class ManualClockScope
{
public:
    ManualClockScope() : m_install(&m_clock), m_deadlines(&m_clock) {}

    ManualClock &clock() { return m_clock; }
    ManualClock *operator->() { return &m_clock; }

private:
    ManualClock m_clock;
    InstanceScope<Clock> m_install;
    DeadlineClockScope m_deadlines;
};

// Keeps every thread of the global pool busy until released (or the scope ends), so that nothing handed to the
// pool can finish meanwhile: an operation that returns a task not yet done has left its work to the pool.
class PoolHold
{
public:
    PoolHold() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([gates = m_gates] {
                gates->started.release();
                gates->open.acquire();
            });
        }
        m_gates->started.acquire(m_threads);
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void release()
    {
        if (!m_released)
            m_gates->open.release(m_threads);
        m_released = true;
    }

private:
    // Shared with the pool's tasks, which may still be waking up when the scope ends.
    struct Gates {
        QSemaphore started;
        QSemaphore open;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_threads;
    bool m_released = false;
};

} // namespace test
