#pragma once

#include "core/drama.h"
#include "core/plan_lease.h"
#include "core/playback_plan.h"
#include "core/stale_step.h"

#include "core/app_repository.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Obtains the plan of the episode a player screen opens, keeping at most one of the screen's plan requests
// alive: each request first has the core cancel the playback requests in flight, and a plan that arrives after
// a newer request or after close() is dropped at once, which gives it back. An empty lease means superseded or
// closed: drop the request. A failure reaches the caller only for the newest request of an open loader.
class PlaybackLoader
{
public:
    explicit PlaybackLoader(AppRepository *repository);
    PlaybackLoader(const PlaybackLoader &) = delete;
    PlaybackLoader &operator=(const PlaybackLoader &) = delete;

    // `online` is the screen's online override; `quality` the preferred one (0 automatic).
    QCoro::Task<PlanLease> load(Drama drama, Episode episode, bool local, bool online, int quality);
    // Adopts a ready plan (a prepared next episode, a hand-off's plan); one superseded or after close() is dropped.
    QCoro::Task<PlanLease> use(PlanLease plan);
    // The next route of the plan's session; the caller keeps `plan`'s lease.
    QCoro::Task<PlanLease> fallback(PlaybackPlan plan);
    QCoro::Task<> close();

    [[nodiscard]] bool closed() const { return m_state->closed; }

    // The message of a local request without a local file.
    [[nodiscard]] static QString localMediaMessage();

private:
    struct State {
        // Not owned: a request that finds it gone yields none.
        QPointer<AppRepository> repository;
        // Each request supersedes the earlier ones; a close supersedes them all.
        StepCounter requests;
        bool closed = false;
    };
    using Producer = std::function<QCoro::Task<PlanLease>()>;

    // The state outlives the loader: a request still waiting on the core when the screen lets go of the loader
    // finds it closed and drops its plan.
    static QCoro::Task<PlanLease> request(std::shared_ptr<State> state, Producer producer);

    std::shared_ptr<State> m_state;
};
