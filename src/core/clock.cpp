/*
 * Supplies the process-wide clock, either real time on QTimer or a manual clock that moves only
 * when advanced, and the cancellable and repeating calls built on it. ScheduledCall takes
 * Clock::instance() when it is constructed and keeps that clock for cancelling, so installing
 * another clock affects only later calls. Both clocks drop a timer from their map before running
 * its callback, so the callback may schedule or cancel freely.
 */
#include "core/clock.h"

#include "core/completion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {
Clock *g_clock = nullptr;

SystemClock &systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

Clock &Clock::instance()
{
    return g_clock ? *g_clock : systemClock();
}

void Clock::setInstance(Clock *clock)
{
    g_clock = clock;
}

QCoro::Task<> Clock::sleep(qint64 ms)
{
    Completion<void> done;
    schedule(ms, nullptr, [done]() mutable { done.resolve(); });
    co_await done;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::elapsedMs() const
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

Clock::TimerId SystemClock::schedule(qint64 ms, QObject *context, std::function<void()> callback)
{
    const TimerId id = ++m_next;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const bool hasContext = context != nullptr;
    // The pointer turns null when the context dies. hasContext tells that case, where the callback
    // is skipped, from a call made without a context, which runs.
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, hasContext, guard, callback = std::move(callback)] {
        m_timers.erase(id);
        timer->deleteLater();
        if (!hasContext || guard)
            callback();
    });
    m_timers.emplace(id, timer);
    // QTimer takes an int, so the delay is clamped: -5 fires at once, and the longest wait is
    // 2147483647 ms, about 24.8 days.
    timer->start(int(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
    return id;
}

void SystemClock::cancel(TimerId id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    if (auto *timer = qobject_cast<QTimer *>(it->second.data())) {
        timer->stop();
        timer->deleteLater();
    }
    m_timers.erase(it);
}

ManualClock::ManualClock(QDateTime start)
    : m_now(std::move(start))
{
}

QDateTime ManualClock::now() const
{
    return m_now;
}

Clock::TimerId ManualClock::schedule(qint64 ms, QObject *context, std::function<void()> callback)
{
    const TimerId id = ++m_next;
    m_timers.emplace(id, Pending{m_elapsedMs + std::max<qint64>(0, ms), context, context != nullptr, std::move(callback)});
    return id;
}

void ManualClock::cancel(TimerId id)
{
    m_timers.erase(id);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_elapsedMs + std::max<qint64>(0, ms);
    // Searches afresh each round because a callback may add or cancel timers. A timer due at 5
    // that re-arms for 5 more fires at 5 and 10 during advance(12), which then ends at 12.
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            // The map iterates by rising id and the comparison is strict, so timers due together
            // fire in the order they were scheduled.
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_timers.end())
            break;
        Pending pending = std::move(next->second);
        m_timers.erase(next);
        m_now = m_now.addMSecs(pending.due - m_elapsedMs);
        m_elapsedMs = pending.due;
        if (!pending.hasContext || pending.context)
            pending.callback();
    }
    m_now = m_now.addMSecs(target - m_elapsedMs);
    m_elapsedMs = target;
}

ScheduledCall::ScheduledCall(qint64 ms, QObject *context, std::function<void()> callback)
    : m_clock(&Clock::instance())
    , m_clockLifetime(m_clock->lifetime())
    , m_active(std::make_shared<bool>(true))
{
    // The callback shares the flag, not the handle, so the handle can be moved while the call is
    // pending. Clearing it first makes active() false inside the callback.
    m_id = m_clock->schedule(ms, context, [active = m_active, callback = std::move(callback)] {
        *active = false;
        callback();
    });
}

ScheduledCall::ScheduledCall(ScheduledCall &&other) noexcept
    : m_clock(other.m_clock)
    , m_clockLifetime(other.m_clockLifetime)
    , m_id(std::exchange(other.m_id, 0))
    , m_active(std::move(other.m_active))
{
}

ScheduledCall &ScheduledCall::operator=(ScheduledCall &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_clock = other.m_clock;
        m_clockLifetime = other.m_clockLifetime;
        m_id = std::exchange(other.m_id, 0);
        m_active = std::move(other.m_active);
    }
    return *this;
}

void ScheduledCall::cancel()
{
    if (m_active && *m_active) {
        *m_active = false;
        // A clock that is gone took its timers with it.
        if (!m_clockLifetime.expired())
            m_clock->cancel(m_id);
    }
    m_active.reset();
}

void Ticker::start(qint64 intervalMs)
{
    m_interval = intervalMs;
    m_running = true;
    arm();
}

void Ticker::stop()
{
    m_running = false;
    m_call.cancel();
}

void Ticker::arm()
{
    m_call = ScheduledCall(m_interval, this, [this] {
        if (!m_running)
            return;
        // Armed before the signal, so a slot that calls stop() cancels the next round.
        arm();
        Q_EMIT tick();
    });
}
