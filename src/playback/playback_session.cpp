/*
 * Moves the player from one plan to the next and stores the watch progress. An open runs in three
 * stages: a queued close that saves and stops, a plan request through the loader, and a queued
 * open that gives the plan to the player. The queue keeps the player stages of overlapping opens
 * apart, and each stage checks its step again after waiting, so an outdated open ends by itself.
 * The loaded index is set once the player has opened a file and dropped before it is stopped;
 * without it no progress is saved.
 */
#include "playback/playback_session.h"

#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/completion.h"
#include "core/failures.h"
#include "core/watch_entry.h"
#include "playback/playback_loader.h"
#include "playback/engine/player.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kProgressIntervalMs = 5000;
constexpr qint64 kMinimumSavedMs = 100;
// A saved resume point at least this close to the end counts as finished (WatchEntry::finished).
constexpr qint64 kFinishedMarginMs = 1000;
const QString kSaveFailed = QStringLiteral("观看进度尚未保存，请检查存储空间后重试。");

// One turn of the event loop.
QCoro::Task<> nextTurn()
{
    Completion<void> turned;
    QTimer::singleShot(0, [turned]() mutable { turned.resolve(); });
    co_await turned;
}

} // namespace

PlaybackSession::PlaybackSession(const PlaybackParameters &parameters, const PlayerScreenState &state,
                                 const StaleStepGuard &user, Player *player, ScreenActivity &activity,
                                 Callbacks callbacks)
    : m_parameters(parameters), m_state(state), m_user(user), m_player(player), m_activity(activity),
      m_callbacks(std::move(callbacks)), m_loader(std::make_unique<PlaybackLoader>(parameters.repository))
{
}

PlaybackSession::~PlaybackSession() = default;

void PlaybackSession::start()
{
    // A tick with nothing loaded or nothing changed writes nothing, so the ticker can run on
    // through pauses and opens.
    connect(&m_progressTimer, &Ticker::tick, this, [this] { fireAndForget(saveProgress()); });
    m_progressTimer.start(kProgressIntervalMs);
}

StaleStepGuard PlaybackSession::beginOpen()
{
    // Beginning outdates the steps of earlier opens, whereas currentOpen() joins the running one
    // and so goes stale with it.
    return StaleStepGuard::begin(this, m_opens);
}

StaleStepGuard PlaybackSession::currentOpen()
{
    return StaleStepGuard::join(this, m_opens);
}

QCoro::Task<> PlaybackSession::serialize(std::function<QCoro::Task<>()> step)
{
    return m_queue.run(std::move(step));
}

QCoro::Task<> PlaybackSession::open(StaleStepGuard step, Open request)
{
    const ScreenActivity::Running running(m_activity);
    // Every lease here that nobody took is dropped when the open ends: the candidate when no request used it, the
    // previous route after its fallback, the loaded plan when no open step took it.
    PlanLease candidate = std::move(request.candidate);
    const bool holdPrevious = request.nextRoute;
    PlanLease previous;
    PlanLease loaded;
    // A copy of the loaded plan, needed because openMedia() moves the lease away. Comparing it
    // with m_plan after a failure shows whether the session had already taken the plan.
    std::optional<PlaybackPlan> opening;
    std::exception_ptr failure;
    try {
        // The pointer into this frame stays valid because the frame waits for the queued stage to
        // end.
        const auto closeStep = [this, step, holdPrevious, &previous] {
            return closeMedia(step, holdPrevious, &previous);
        };
        co_await serialize(closeStep);
        // The plan is requested outside the queue, so a newer open can run its close stage while
        // this one still waits for an address.
        if (step.holds()) {
            // The route just closed goes before a candidate. If a next route was asked for but no
            // plan was held, the candidate or a full load takes its place.
            if (previous)
                loaded = co_await m_loader->fallback(*previous);
            else if (!candidate)
                loaded = co_await m_loader->load(drama(), request.episode, m_parameters.local, request.online,
                                                 request.quality);
            else
                loaded = co_await m_loader->use(std::move(candidate));
        }
        if (loaded) {
            opening = loaded.plan();
            const int index = request.index;
            const double position = request.position;
            const auto openStep = [this, step, index, &loaded, position] {
                return openMedia(step, index, &loaded, position);
            };
            co_await serialize(openStep);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The callback learns whether the failed plan is still held by the session. A plan that
        // was never taken is given back before the callback runs, and a superseded open reports
        // nothing.
        if (step.holds() && opening && m_plan.plan() == opening) {
            m_callbacks.failed(failure, true);
        } else {
            loaded.reset();
            if (step.holds())
                m_callbacks.failed(failure, false);
        }
    }
    candidate.reset();
    previous.reset();
}

QCoro::Task<> PlaybackSession::closeMedia(StaleStepGuard step, bool holdPrevious, PlanLease *previous)
{
    const ScreenActivity::Running running(m_activity);
    if (!step.holds())
        co_return;
    // Saved first, while the player still has the old position and the index still names the old
    // episode.
    co_await saveProgress(true);
    co_await m_callbacks.beforeClose();
    // If a newer open began during these waits, its own close stage does the stopping.
    if (!step.holds())
        co_return;
    // Dropped before the player stops, so that no later save stores a stopped player's position
    // for this episode.
    m_loadedIndex = -1;
    m_player->stop();
    // The next route comes from this plan's session, so the lease has to outlive the request for
    // it.
    if (holdPrevious)
        *previous = std::move(m_plan);
    else
        m_plan.reset();
}

QCoro::Task<> PlaybackSession::openMedia(StaleStepGuard step, int index, PlanLease *lease, double position)
{
    const ScreenActivity::Running running(m_activity);
    if (!step.holds()) {
        lease->reset();
        co_return;
    }
    // Copied, since the lease moves on and close() can reset m_plan while the player is still
    // opening.
    const PlaybackPlan plan = **lease;
    if (plan.url.isEmpty())
        throw AppFailure(QStringLiteral("站源未返回播放地址，请重试"));

    m_plan = std::move(*lease);
    m_callbacks.taken(plan);
    MpvOpenOptions open;
    for (const auto &[name, value] : std::as_const(plan.headers))
        open.headers.append({name, value});
    // Rounded to whole milliseconds: 12.34567 becomes 12.346. Zero or a negative position starts
    // from the beginning.
    open.start = position > 0 ? double(std::llround(position * 1000)) / 1000 : 0;
    open.play = m_state.visible && m_state.playWhenReady;
    open.local = plan.local;
    open.decryptionKey = plan.decryptionKey;
    co_await m_player->open(plan.url, open);

    if (!step.holds())
        co_return;
    // Set only now, so a progress tick during the open cannot store a position under the wrong
    // episode.
    m_loadedIndex = index;
    co_await m_callbacks.opened(step, plan);
}

QCoro::Task<> PlaybackSession::stopFailed(StaleStepGuard step, PlaybackPlan plan)
{
    const auto stop = [this, step, plan] { return stopFailedStep(step, plan); };
    co_await serialize(stop);
}

QCoro::Task<> PlaybackSession::stopFailedStep(StaleStepGuard step, PlaybackPlan plan)
{
    const ScreenActivity::Running running(m_activity);
    std::exception_ptr failure;
    if (step.holds()) {
        try {
            co_await saveProgress();
        } catch (...) {
            // Held back until the player is stopped and the plan released, then thrown on to the
            // caller.
            failure = std::current_exception();
        }
        if (step.holds()) {
            m_loadedIndex = -1;
            m_player->stop();
        }
    }
    // Whoever comes first lets go of the failed plan: this step, or the close step of an open made meanwhile.
    if (m_plan.plan() == plan)
        m_plan.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> PlaybackSession::saveProgress(bool flush)
{
    const ScreenActivity::Running running(m_activity);
    if (m_loadedIndex < 0 || !m_user.holds() || !m_parameters.repository)
        co_return;
    qint64 position = m_player->position();
    const qint64 duration = m_player->duration();
    // With cut data and a duration of 60000 ms, the position is capped at 58999, just outside the
    // margin that would count as finished.
    if (m_callbacks.dataCut && m_callbacks.dataCut() && duration > kFinishedMarginMs)
        position = std::min(position, duration - kFinishedMarginMs - 1);
    // A barely started episode is not written, so it does not replace the position stored earlier.
    if (position < kMinimumSavedMs)
        co_return;
    const QString &mediaItemId = m_parameters.mediaItemId;
    // Holds what makes one save differ from the next, so ticks during a pause repeat the key and
    // are skipped. Episode index 2 at 61 s of 1500 s ends in 2:61000:1500000.
    const QString key = (mediaItemId.isEmpty() ? drama().id : mediaItemId) + u':' + QString::number(m_loadedIndex)
                        + u':' + QString::number(position) + u':' + QString::number(duration);
    // After a failed save even a known key is written again, which lets the message go once
    // storage works.
    if (key == m_savedKey && m_saveFailure.isEmpty()) {
        // The save that stored this key may have been a plain tick, which does not flush, so the
        // flush is still made up for here.
        if (flush && mediaItemId.isEmpty())
            m_callbacks.flush();
        co_return;
    }

    WatchEntry entry;
    entry.drama = m_parameters.repository->updates()->current(drama());
    entry.episode = m_parameters.detail.episodes.at(m_loadedIndex).number;
    entry.position = double(position) / 1000;
    entry.duration = double(duration) / 1000;
    entry.updatedAt = DateTime::fromQDateTime(Clock::instance().now());

    // The entry is already complete, so an open or a stop during this turn cannot mix in another
    // episode's values.
    co_await nextTurn();
    if (!m_user.holds())
        co_return;
    bool saved = true;
    try {
        if (mediaItemId.isEmpty()) {
            co_await m_parameters.store->saveWatch(entry);
            if (flush)
                m_callbacks.flush();
        } else {
            co_await m_parameters.store->saveMediaWatch(mediaItemId, entry);
        }
    } catch (...) {
        // A storage error becomes a flag and a message instead of an exception, so the close stage
        // of the next open carries on.
        saved = false;
    }
    if (saved) {
        m_savedKey = key;
        // Signals only a change: repeated failures keep the same text quietly, and after disposal
        // the text is left alone.
        if (!m_state.disposed && !m_saveFailure.isEmpty()) {
            m_saveFailure.clear();
            Q_EMIT saveFailureChanged();
        }
    } else if (!m_state.disposed && m_saveFailure.isEmpty()) {
        m_saveFailure = kSaveFailed;
        Q_EMIT saveFailureChanged();
    }
}

void PlaybackSession::supersede()
{
    // Outdates the opens under way and ends the ticks; the held plan and the loader stay until
    // close().
    m_opens.supersede();
    m_progressTimer.stop();
}

void PlaybackSession::close()
{
    m_plan.reset();
    // QCoro tasks start at once, so the loader is already marked closed when this returns. Only
    // its cancellation may still run, and an error from it is dropped.
    fireAndForget(m_loader->close(), [](const std::exception_ptr &) {});
}
