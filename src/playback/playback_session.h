#pragma once

#include "core/app_repository.h"
#include "core/clock.h"
#include "core/drama.h"
#include "core/plan_lease.h"
#include "core/playback_launcher.h"
#include "core/playback_plan.h"
#include "core/serial_queue.h"
#include "core/stale_step.h"
#include "store/local_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PlaybackLoader;
class Player;

// The launch a player screen opened with, and the services it plays through; fixed for the screen's life.
struct PlaybackParameters : PlayerLaunch {
    // Neither is owned; the screen may outlive both at shut-down and then leaves them alone.
    QPointer<AppRepository> repository;
    QPointer<LocalStore> store;
};

// What a player screen's parts read of it; the screen alone writes it.
struct PlayerScreenState {
    bool started = false;
    bool disposed = false;
    bool loading = true;
    QString failure;
    // The episode shown, in list order.
    int index = 0;
    // The open reached the player: an error or an early end asks for a recovery.
    bool opened = false;
    bool visible = true;
    bool playWhenReady = true;
    bool panelOpen = false;
};

// The coroutines of one player screen under way: the screen goes only once none runs.
class ScreenActivity
{
public:
    explicit ScreenActivity(std::function<void()> settled) : m_settled(std::move(settled)) {}

    // Held by a coroutine for its whole run; each end lets the screen check whether it may go.
    class Running
    {
    public:
        explicit Running(ScreenActivity &activity) : m_activity(activity) { ++m_activity.m_running; }
        ~Running()
        {
            --m_activity.m_running;
            m_activity.m_settled();
        }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        ScreenActivity &m_activity;
    };

    [[nodiscard]] bool idle() const { return m_running == 0; }

private:
    std::function<void()> m_settled;
    int m_running = 0;
};

// The media of one player screen: resolves an episode through the loader into a plan, closes the old media and
// opens the new one as separate steps of one serial chain, and saves the progress of the opened episode into the
// store every 5 s and at every stop. Every step holds to the open it was started with (the counter of opens, which
// each open and the disposal supersede) and to the user the screen plays for. The open plan is owned by one
// `PlanLease`: the close step stops the player before it drops it.
class PlaybackSession : public QObject
{
    Q_OBJECT

public:
    // What the screen does inside the chain's steps.
    struct Callbacks {
        // In the close step, after the save and before the player stops.
        std::function<QCoro::Task<>()> beforeClose;
        // In the open step once it took the plan, before the player opens it.
        std::function<void(const PlaybackPlan &plan)> taken;
        // In the open step once the player opened the plan and it counts as loaded.
        std::function<QCoro::Task<>(StaleStepGuard step, PlaybackPlan plan)> opened;
        // An open failed while it still counts; `inPlayer` when the player had the plan (the engine or the speed
        // change failed).
        std::function<void(const std::exception_ptr &failure, bool inPlayer)> failed;
        // A flushing save asks the LAN link to synchronise now.
        std::function<void()> flush;
        // The open file's data was cut off: a position at its end is saved short of finishing the episode.
        std::function<bool()> dataCut;
    };

    // One open: the episode, from where, and the plans it may start from.
    struct Open {
        int index = 0;
        Episode episode;
        // A ready plan (the hand-off's, a prepared one); with none, the episode is resolved.
        PlanLease candidate;
        // A recovery onto the open plan's next route: its lease is held until the fallback answered.
        bool nextRoute = false;
        bool online = false;
        int quality = 0;
        // Seconds.
        double position = 0;
    };

    // `user` is the screen's guard of the user it plays for, kept by the screen.
    PlaybackSession(const PlaybackParameters &parameters, const PlayerScreenState &state, const StaleStepGuard &user,
                    Player *player, ScreenActivity &activity, Callbacks callbacks);
    ~PlaybackSession() override;

    // Starts the 5 s saves.
    void start();

    // A new open, superseding the earlier ones.
    [[nodiscard]] StaleStepGuard beginOpen();
    // The open under way, without superseding it.
    [[nodiscard]] StaleStepGuard currentOpen();

    // Closes the media, obtains the plan and opens it, each close and open a step of the chain.
    QCoro::Task<> open(StaleStepGuard step, Open request);
    // Runs `step` in the chain.
    QCoro::Task<> serialize(std::function<QCoro::Task<>()> step);
    // Through the chain: saves, stops the player and lets go of the failed plan.
    QCoro::Task<> stopFailed(StaleStepGuard step, PlaybackPlan plan);

    // Saves the opened episode's progress; `flush` also asks the LAN link to synchronise now.
    QCoro::Task<> saveProgress(bool flush = false);

    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan.plan(); }
    // The episode the player has open, -1 while none.
    [[nodiscard]] int loadedIndex() const { return m_loadedIndex; }
    [[nodiscard]] const QString &saveFailure() const { return m_saveFailure; }

    // The disposal's first part: no open counts any more, and no timed save comes.
    void supersede();
    // The disposal's last part: the plan goes at once and the loader closes.
    void close();

Q_SIGNALS:
    void saveFailureChanged();

private:
    // The player stops before the open plan is dropped or, with `holdPrevious`, moved to `previous`.
    QCoro::Task<> closeMedia(StaleStepGuard step, bool holdPrevious, PlanLease *previous);
    // Takes `plan` when it opens it; a superseded step drops it.
    QCoro::Task<> openMedia(StaleStepGuard step, int index, PlanLease *plan, double position);
    QCoro::Task<> stopFailedStep(StaleStepGuard step, PlaybackPlan plan);
    [[nodiscard]] const Drama &drama() const { return m_parameters.detail.drama; }

    const PlaybackParameters &m_parameters;
    const PlayerScreenState &m_state;
    const StaleStepGuard &m_user;
    Player *m_player;
    ScreenActivity &m_activity;
    Callbacks m_callbacks;
    std::unique_ptr<PlaybackLoader> m_loader;
    SerialQueue m_queue;
    Ticker m_progressTimer;
    // Each open supersedes the earlier ones; a disposal supersedes them all.
    StepCounter m_opens;
    int m_loadedIndex = -1;
    // The plan the player has open. Dropped after the player stopped, except at disposal, where it goes at once.
    PlanLease m_plan;
    QString m_savedKey;
    QString m_saveFailure;
};
