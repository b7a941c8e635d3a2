#pragma once

#include "core/clock.h"
#include "core/stale_step.h"
#include "playback/playback_recovery.h"
#include "playback/playback_session.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

class Player;

// When a player screen recovers: it debounces a player error, an early end or the log's sign of data that ends
// short by 900 ms on the injectable clock (a request made while hidden waits for the window; one whose playback
// gained over 300 ms meanwhile is dropped), asks the health every second for a stall (also while the player
// still opens the file: a segment that never answers holds the open itself), and carries out the step: another
// route, a fresh resolve, or the final stop. It counts the attempts of one user open.
class PlaybackRecoveryDriver : public QObject
{
    Q_OBJECT

public:
    struct Callbacks {
        // Leaves the failed open before its step: the danmaku lets go of its plan.
        std::function<void()> leave;
        // Seconds, where the step resumes.
        std::function<double()> position;
        // Opens the episode again with `action`, from `position`.
        std::function<QCoro::Task<>(PlaybackRecoveryAction action, double position)> reopen;
        // Stops for good on `plan`, showing the final text.
        std::function<QCoro::Task<>(PlaybackPlan plan, double position)> stop;
    };

    PlaybackRecoveryDriver(const PlayerScreenState &state, PlaybackSession &session, Player *player,
                           ScreenActivity &activity, Callbacks callbacks);

    // Starts the health checks.
    void start();
    // No check or pending request runs any more.
    void stop();

    // Asks for a recovery 900 ms from now, unless playback has come back by itself by then.
    void queue() { queueFor(true, false); }
    // With neither reason, re-arms a pending request with the reasons it has (the window is shown again).
    void queueFor(bool failure, bool dataShort);
    // Carries out the next step now: another route, a fresh resolve, or the final failure.
    QCoro::Task<> recover();

    // A new open: nothing pending, and the counters start again unless the open is a recovery's own.
    void openStarted(bool userOpen);
    // The player took a plan: its log is read afresh.
    void planTaken(bool local) { m_shortfall.reset(local); }
    // Playback was interrupted (a pause, the window, a stop): the stall count starts again.
    void resetHealth() { m_health.reset(); }
    void handleLog(const QString &prefix, const QString &text);
    void checkShortfall();
    // The open file's data was cut off somewhere: reaching its end does not finish the episode.
    [[nodiscard]] bool dataCut() const { return m_shortfall.cut(); }

    [[nodiscard]] bool pending() const { return m_pending; }
    [[nodiscard]] const PlaybackRecovery &recovery() const { return m_recovery; }

Q_SIGNALS:
    // A recovery was asked for.
    void requested();

private:
    // Nothing pending any more.
    void clear();
    void due();
    void checkHealth();

    const PlayerScreenState &m_state;
    PlaybackSession &m_session;
    Player *m_player;
    ScreenActivity &m_activity;
    Callbacks m_callbacks;
    Ticker m_healthTimer;
    ScheduledCall m_timer;
    PlaybackRecovery m_recovery;
    PlaybackHealth m_health;
    StreamShortfall m_shortfall;
    // What the pending request was asked against: the open and the player's position.
    StaleStepGuard m_step;
    qint64 m_from = 0;
    bool m_pending = false;
    // The reasons of the pending request: a failure or early end, or the log's sign of data that ends short.
    bool m_forFailure = false;
    bool m_forDataShort = false;
};
