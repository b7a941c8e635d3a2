#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>

// The one source of time and timers. Production uses the system clock and QTimer; tests install a ManualClock so
// that 70 s time-outs and 5 s ticks run in milliseconds.
class Clock
{
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Wall-clock time in UTC.
    [[nodiscard]] virtual QDateTime now() const = 0;
    // Monotonic milliseconds, for measuring intervals.
    [[nodiscard]] virtual qint64 elapsedMs() const = 0;
    // Runs `callback` on the UI loop after `ms` milliseconds, unless cancelled first or `context` (when given)
    // is destroyed.
    virtual TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    [[nodiscard]] qint64 nowMicros() const { return now().toMSecsSinceEpoch() * 1000; }
    [[nodiscard]] qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    // Completes after `ms` milliseconds.
    QCoro::Task<> sleep(qint64 ms);

    [[nodiscard]] static Clock &instance();
    // Installs a clock for the whole process (tests); nullptr restores the system clock. Not owned.
    static void setInstance(Clock *clock);

    // Expires with the clock, so a handle outliving it (a test clock) never calls into freed memory.
    [[nodiscard]] std::weak_ptr<const bool> lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);
};

class SystemClock final : public Clock
{
public:
    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] qint64 elapsedMs() const override;
    TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    TimerId m_next = 0;
    std::map<TimerId, QPointer<QObject>> m_timers;
};

class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] qint64 elapsedMs() const override { return m_elapsedMs; }
    TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward, firing every timer that falls due on the way, in due order, each at its own time.
    void advance(qint64 ms);
    // Sets the wall clock without firing anything (a clock change by the user).
    void setNow(const QDateTime &now) { m_now = now; }
    [[nodiscard]] int pendingTimers() const { return int(m_timers.size()); }

private:
    struct Pending {
        qint64 due;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> callback;
    };

    QDateTime m_now;
    qint64 m_elapsedMs = 0;
    TimerId m_next = 0;
    std::map<TimerId, Pending> m_timers;
};

// A cancel-on-destruction handle for one scheduled call.
class ScheduledCall
{
public:
    ScheduledCall() = default;
    ScheduledCall(qint64 ms, QObject *context, std::function<void()> callback);
    ~ScheduledCall() { cancel(); }
    ScheduledCall(ScheduledCall &&other) noexcept;
    ScheduledCall &operator=(ScheduledCall &&other) noexcept;
    ScheduledCall(const ScheduledCall &) = delete;
    ScheduledCall &operator=(const ScheduledCall &) = delete;

    void cancel();
    [[nodiscard]] bool active() const { return m_active && *m_active; }

private:
    Clock *m_clock = nullptr;
    std::weak_ptr<const bool> m_clockLifetime;
    Clock::TimerId m_id = 0;
    std::shared_ptr<bool> m_active;
};

// A repeating timer on the injectable clock.
class Ticker : public QObject
{
    Q_OBJECT
public:
    explicit Ticker(QObject *parent = nullptr) : QObject(parent) {}

    void start(qint64 intervalMs);
    void stop();
    [[nodiscard]] bool running() const { return m_running; }

Q_SIGNALS:
    void tick();

private:
    void arm();

    qint64 m_interval = 0;
    bool m_running = false;
    ScheduledCall m_call;
};
