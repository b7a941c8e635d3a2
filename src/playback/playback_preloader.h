#pragma once

#include "core/clock.h"
#include "core/drama.h"
#include "core/plan_lease.h"
#include "core/playback_plan.h"
#include "core/stale_step.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppRepository;

// Holds at most one plan of the next episode, resolved ahead while the current one plays its later part, so that
// the advance starts without a resolve. A plan is kept only while it is safely usable (at most 120 s, and never
// later than 5 s before it expires), handed over when exactly its episode opens, and dropped otherwise. A
// failure only changes the status text and holds further attempts back for 30 s.
class PlaybackPreloader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A player screen owns its preloader")
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    static constexpr qint64 kStartDelayMs = 600;
    static constexpr qint64 kHoldMs = 120000;
    static constexpr qint64 kExpiryMarginMs = 5000;
    static constexpr qint64 kBackOffMs = 30000;

    explicit PlaybackPreloader(AppRepository *repository, QObject *parent = nullptr);
    ~PlaybackPreloader() override;

    // Drama id, episode number, quality and online flag, joined by NUL.
    [[nodiscard]] static QString keyOf(const Drama &drama, const Episode &episode, int quality, bool online);

    // Asks for the episode to be prepared; may do nothing (already held or under way, backing off).
    void prepare(const Drama &drama, const Episode &episode, int quality);
    // The held plan when it is this episode's and still usable. Always ends cleared.
    [[nodiscard]] PlanLease take(const Drama &drama, const Episode &episode, bool online, int quality);
    // Stops, drops everything, and forgets the back-off.
    void clear();
    // Stops a pending or running request; a held plan stays.
    void pause();
    void dispose();

    [[nodiscard]] QString status() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool waiting() const { return m_timer.active(); }
    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan.plan(); }
    [[nodiscard]] const QString &error() const { return m_error; }

Q_SIGNALS:
    void changed();

private:
    // Runs off the preloader's own lifetime: the screen may let go of it while the core still answers.
    static QCoro::Task<> request(QPointer<PlaybackPreloader> self, QPointer<AppRepository> repository, Drama drama,
                                 Episode episode, int quality, StaleStepGuard step);
    void start(const Drama &drama, const Episode &episode, int quality);
    void fail(const QString &text);
    [[nodiscard]] bool holding() const;

    QPointer<AppRepository> m_repository;
    PlanLease m_plan;
    std::optional<QString> m_key;
    ScheduledCall m_timer;
    // Wall-clock milliseconds, as a plan's expiry is.
    qint64 m_validUntil;
    qint64 m_retryAfter;
    // Requests in flight; a pause (and so a clear or a disposal) supersedes them.
    StepCounter m_requests;
    bool m_loading = false;
    bool m_disposed = false;
    QString m_error;
};
