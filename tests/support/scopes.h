#pragma once

#include "core/clock.h"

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

// A manual clock installed for the scope.
class ManualClockScope
{
public:
    ManualClockScope() : m_install(&m_clock) {}

    ManualClock &clock() { return m_clock; }
    ManualClock *operator->() { return &m_clock; }

private:
    ManualClock m_clock;
    InstanceScope<Clock> m_install;
};

} // namespace test
