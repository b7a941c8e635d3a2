#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace demo {

// Where requests wait (a test delay, media still being made): every event that could end a wait wakes all
// waiters, which then re-check their own conditions. Conditions are checked without this lock held, so a
// waiting request holds no lock.
class Waits
{
public:
    enum class Outcome { Ready, Abandoned, TimedOut };

    void wake();
    Outcome wait(std::int64_t timeoutMs, const std::function<bool()> &ready, const std::function<bool()> &abandoned);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_generation = 0;
};

// Keyed reads in flight. "cancelRead" for a session and sequence cancels that read and any older one of the
// same session, also one that has not arrived yet.
class ReadRegistry
{
public:
    struct Ticket {
        std::string session;
        std::int64_t sequence = 0;
        std::atomic<bool> cancelled{false};
    };

    explicit ReadRegistry(Waits &waits) : m_waits(waits) {}

    [[nodiscard]] std::shared_ptr<Ticket> begin(const std::string &session, std::int64_t sequence);
    void end(const std::shared_ptr<Ticket> &ticket);
    void cancel(const std::string &session, std::int64_t sequence);
    // Cancels the reads of the session in flight now whose sequence is below `sequence`; later ones are not
    // affected.
    void cancelActiveBelow(const std::string &session, std::int64_t sequence);
    [[nodiscard]] std::size_t active();

private:
    Waits &m_waits;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Ticket>> m_active;
    std::map<std::string, std::int64_t> m_cancelledUpTo;
};

} // namespace demo
