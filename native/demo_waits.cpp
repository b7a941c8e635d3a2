/*
 * Lets requests sleep until something changes, and marks reads as cancelled. ReadRegistry flags
 * tickets under its own mutex and then calls Waits::wake(), so a waiter whose condition looks at
 * its ticket notices soon. begin() and end() bracket a read, and its ticket counts as active,
 * cancelled or not, until end().
 */
#include "demo_waits.h"

#include <algorithm>
#include <chrono>

namespace demo {

namespace {

constexpr std::size_t kRememberedSessions = 4096;
// A waiter re-checks at least this often, so a condition that changed without a wake (a plan's clock) is seen.
constexpr auto kRecheck = std::chrono::milliseconds(200);

} // namespace

void Waits::wake()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

Waits::Outcome Waits::wait(std::int64_t timeoutMs, const std::function<bool()> &ready,
                           const std::function<bool()> &abandoned)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, timeoutMs));
    for (;;) {
        std::uint64_t seen;
        {
            const std::lock_guard lock(m_mutex);
            // Taken before the conditions are checked: a wake between the check and the sleep
            // changes the count, so the sleep ends at once instead of missing it.
            seen = m_generation;
        }
        // Being abandoned wins over being ready, and both come before the deadline, so a timeout
        // of 0 still checks once.
        if (abandoned && abandoned())
            return Outcome::Abandoned;
        if (ready && ready())
            return Outcome::Ready;
        const auto now = Clock::now();
        if (now >= deadline)
            return Outcome::TimedOut;
        std::unique_lock lock(m_mutex);
        // With 500 ms allowed and no wake, the checks come at about 0, 200, 400 and 500 ms.
        m_changed.wait_until(lock, std::min(deadline, now + kRecheck), [&] { return m_generation != seen; });
    }
}

std::shared_ptr<ReadRegistry::Ticket> ReadRegistry::begin(const std::string &session, std::int64_t sequence)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->session = session;
    ticket->sequence = sequence;
    const std::lock_guard lock(m_mutex);
    // After a cancel() with 5, a late read 5 starts out cancelled and read 6 does not.
    const auto cancelled = m_cancelledUpTo.find(session);
    if (cancelled != m_cancelledUpTo.end() && sequence <= cancelled->second)
        ticket->cancelled = true;
    m_active.push_back(ticket);
    return ticket;
}

void ReadRegistry::end(const std::shared_ptr<Ticket> &ticket)
{
    const std::lock_guard lock(m_mutex);
    m_active.erase(std::remove(m_active.begin(), m_active.end(), ticket), m_active.end());
}

void ReadRegistry::cancel(const std::string &session, std::int64_t sequence)
{
    {
        const std::lock_guard lock(m_mutex);
        // Makes room by dropping the first session in key order, whose late reads are then no
        // longer caught.
        if (m_cancelledUpTo.size() >= kRememberedSessions && !m_cancelledUpTo.count(session))
            m_cancelledUpTo.erase(m_cancelledUpTo.begin());
        std::int64_t &upTo = m_cancelledUpTo.try_emplace(session, sequence).first->second;
        // Never lowers the mark: 7 and then 5 stays 7.
        upTo = std::max(upTo, sequence);
        for (const auto &ticket : m_active)
            if (ticket->session == session && ticket->sequence <= sequence)
                ticket->cancelled = true;
    }
    m_waits.wake();
}

// Unlike cancel(), keeps no mark for begin() to find and spares `sequence` itself.
void ReadRegistry::cancelActiveBelow(const std::string &session, std::int64_t sequence)
{
    {
        const std::lock_guard lock(m_mutex);
        for (const auto &ticket : m_active)
            if (ticket->session == session && ticket->sequence < sequence)
                ticket->cancelled = true;
    }
    m_waits.wake();
}

std::size_t ReadRegistry::active()
{
    const std::lock_guard lock(m_mutex);
    return m_active.size();
}

} // namespace demo
