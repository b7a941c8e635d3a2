/*
 * Runs each of the screen's plan requests as a small producer coroutine through one shared request
 * step. That step takes a new number from the counter, has the repository cancel its playback
 * work, runs the producer and checks after each wait that its number is still the newest. The
 * entry points differ in the producer they pass in, while closing marks the shared state and
 * outdates whatever still waits.
 */
#include "playback/playback_loader.h"

#include "core/app_repository.h"
#include "core/failures.h"

#include <exception>

PlaybackLoader::PlaybackLoader(AppRepository *repository) : m_state(std::make_shared<State>())
{
    m_state->repository = repository;
}

QString PlaybackLoader::localMediaMessage()
{
    return QStringLiteral("本地视频不可用，请重新下载或选择在线播放。");
}

QCoro::Task<PlanLease> PlaybackLoader::request(std::shared_ptr<State> state, Producer producer)
{
    if (state->closed || !state->repository)
        co_return PlanLease();
    // No owner to ask after: the state, which keeps the counter, lives as long as this request.
    const StaleStepGuard step = StaleStepGuard::begin(nullptr, state->requests);
    // Asked after each wait: a newer request or a close moves the counter, and the repository can
    // be destroyed meanwhile.
    const auto current = [&] { return step.holds() && state->repository; };
    const QPointer<AppRepository> repository = state->repository;
    PlanLease plan;
    try {
        // Waited for before the producer starts; cancelling later would hit this request's own
        // resolve as well.
        co_await repository->cancelPlayback();
        if (!current())
            co_return PlanLease();
        // The producer is a parameter of this coroutine, so its captures live in this frame until
        // the task it returned has ended.
        plan = co_await producer();
    } catch (...) {
        // An error of a superseded request, its cancellation included, ends as an empty lease and
        // cannot disturb the newer one.
        if (current())
            throw;
        co_return PlanLease();
    }
    if (current())
        co_return plan;
    co_return PlanLease();
}

QCoro::Task<PlanLease> PlaybackLoader::load(Drama drama, Episode episode, bool local, bool online, int quality)
{
    AppRepository *const repository = m_state->repository;
    Producer producer;
    // The override wins over `local`: with both set, the plan comes from resolveOnline() and no
    // local file is looked up.
    if (online) {
        producer = [repository, drama, episode, quality]() -> QCoro::Task<PlanLease> {
            PlaybackPlan plan = co_await repository->resolveOnline(drama, episode, quality);
            co_return PlanLease(repository, std::move(plan));
        };
    } else if (!local) {
        producer = [repository, drama, episode, quality]() -> QCoro::Task<PlanLease> {
            PlaybackPlan plan = co_await repository->resolve(drama, episode, quality);
            co_return PlanLease(repository, std::move(plan));
        };
    } else {
        producer = [repository, drama, episode]() -> QCoro::Task<PlanLease> {
            const std::optional<PlaybackPlan> answer = co_await repository->localPlayback(drama, episode);
            PlanLease plan = answer ? PlanLease(repository, *answer) : PlanLease();
            // A plan that cannot play locally is of no use; dropping it gives its session back.
            if (!plan || !plan->local || plan->url.isEmpty()) {
                plan.reset();
                throw AppFailure(localMediaMessage(), QStringLiteral("local_media"));
            }
            co_return plan;
        };
    }
    return request(m_state, std::move(producer));
}

QCoro::Task<PlanLease> PlaybackLoader::use(PlanLease plan)
{
    // Shared so that the producer stays copyable; a request that never runs it drops the plan with it.
    auto held = std::make_shared<PlanLease>(std::move(plan));
    // Moving out of the shared lease empties it, so the plan is handed over once.
    return request(m_state, [held]() -> QCoro::Task<PlanLease> { co_return std::move(*held); });
}

QCoro::Task<PlanLease> PlaybackLoader::fallback(PlaybackPlan plan)
{
    AppRepository *const repository = m_state->repository;
    return request(m_state, [repository, plan]() -> QCoro::Task<PlanLease> {
        PlaybackPlan next = co_await repository->fallback(plan);
        co_return PlanLease(repository, std::move(next));
    });
}

QCoro::Task<> PlaybackLoader::close()
{
    // Marked before the wait, so a request made while the cancellation runs is refused at once.
    m_state->closed = true;
    m_state->requests.supersede();
    if (const QPointer<AppRepository> repository = m_state->repository)
        co_await repository->cancelPlayback();
}
