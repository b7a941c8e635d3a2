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

QCoro::Task<std::optional<PlaybackPlan>> PlaybackLoader::request(std::shared_ptr<State> state, Producer producer)
{
    if (state->closed || !state->repository)
        co_return std::nullopt;
    const int generation = ++state->generation;
    const auto current = [&] { return !state->closed && state->generation == generation && state->repository; };
    const QPointer<AppRepository> repository = state->repository;
    PlaybackPlan plan;
    try {
        co_await repository->cancelPlayback();
        if (!current())
            co_return std::nullopt;
        plan = co_await producer();
    } catch (...) {
        if (current())
            throw;
        co_return std::nullopt;
    }
    if (current())
        co_return plan;
    if (repository)
        co_await repository->release(plan.session);
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlaybackPlan>> PlaybackLoader::load(Drama drama, Episode episode, bool local, bool online,
                                                               int quality)
{
    AppRepository *const repository = m_state->repository;
    Producer producer;
    if (online) {
        producer = [repository, drama, episode, quality] { return repository->resolveOnline(drama, episode, quality); };
    } else if (!local) {
        producer = [repository, drama, episode, quality] { return repository->resolve(drama, episode, quality); };
    } else {
        producer = [repository, drama, episode]() -> QCoro::Task<PlaybackPlan> {
            const std::optional<PlaybackPlan> plan = co_await repository->localPlayback(drama, episode);
            if (!plan || !plan->local || plan->url.isEmpty()) {
                // A plan that cannot play locally is of no use; its session goes back.
                if (plan)
                    co_await repository->release(plan->session);
                throw AppFailure(localMediaMessage(), QStringLiteral("local_media"));
            }
            co_return *plan;
        };
    }
    return request(m_state, std::move(producer));
}

QCoro::Task<std::optional<PlaybackPlan>> PlaybackLoader::use(PlaybackPlan plan)
{
    return request(m_state, [plan]() -> QCoro::Task<PlaybackPlan> { co_return plan; });
}

QCoro::Task<std::optional<PlaybackPlan>> PlaybackLoader::fallback(PlaybackPlan plan)
{
    AppRepository *const repository = m_state->repository;
    return request(m_state, [repository, plan] { return repository->fallback(plan); });
}

QCoro::Task<> PlaybackLoader::close()
{
    m_state->closed = true;
    ++m_state->generation;
    if (const QPointer<AppRepository> repository = m_state->repository)
        co_await repository->cancelPlayback();
}
