/*
 * Gathers the signs of broken playback and turns them into one recovery step at a time. Queued
 * requests share a timer, and when it ends due() judges whether the trouble is still there. The
 * health ticker skips that debounce, as a stall has already been waited out. recover() reads the
 * position and plan, asks the attempt counter for the step and leaves the reopening or stopping to
 * the callbacks.
 */
#include "playback/playback_recovery_driver.h"

#include "core/async.h"
#include "playback/engine/player.h"

#include <utility>

namespace {

constexpr qint64 kHealthIntervalMs = 1000;
constexpr qint64 kRecoveryDelayMs = 900;
// Gained during the debounce, playback has come back by itself.
constexpr qint64 kRecoveredMs = 300;

} // namespace

PlaybackRecoveryDriver::PlaybackRecoveryDriver(const PlayerScreenState &state, PlaybackSession &session,
                                               Player *player, ScreenActivity &activity, Callbacks callbacks)
    : m_state(state), m_session(session), m_player(player), m_activity(activity), m_callbacks(std::move(callbacks))
{
}

void PlaybackRecoveryDriver::start()
{
    connect(&m_healthTimer, &Ticker::tick, this, &PlaybackRecoveryDriver::checkHealth);
    m_healthTimer.start(kHealthIntervalMs);
}

void PlaybackRecoveryDriver::stop()
{
    m_healthTimer.stop();
    m_timer.cancel();
}

void PlaybackRecoveryDriver::clear()
{
    m_pending = false;
    m_forFailure = false;
    m_forDataShort = false;
    m_timer.cancel();
}

void PlaybackRecoveryDriver::openStarted(bool userOpen)
{
    clear();
    m_health.reset();
    // Keeping the count over a recovery's own open is what ends a series of failing reopens;
    // otherwise each would start with three new attempts.
    if (userOpen)
        m_recovery.reset();
}

void PlaybackRecoveryDriver::queueFor(bool failure, bool dataShort)
{
    if (m_state.disposed || !m_state.opened || !m_state.failure.isEmpty())
        return;
    // Reasons add up: one that arrives while the timer runs is weighed together with the first.
    m_forFailure = m_forFailure || failure;
    m_forDataShort = m_forDataShort || dataShort;
    m_pending = true;
    Q_EMIT requested();
    // A running timer is not restarted, so a burst of errors cannot keep pushing the recovery
    // back.
    if (!m_state.visible || m_timer.active())
        return;
    // The open and the position are noted as the timer is armed, so a request made while hidden
    // measures its gain from the moment it is re-armed.
    m_step = m_session.currentOpen();
    m_from = m_player->position();
    m_timer = ScheduledCall(kRecoveryDelayMs, this, [this] { due(); });
}

void PlaybackRecoveryDriver::due()
{
    // Hidden meanwhile: the request stays pending until the window is shown again.
    if (!m_step.holds() || !m_state.visible || !m_state.opened)
        return;
    m_pending = false;
    // Both reasons are lowered before either is judged, so a request dropped below leaves nothing
    // behind for the next one.
    const bool failure = std::exchange(m_forFailure, false);
    const bool dataShort = std::exchange(m_forDataShort, false);
    // Playing out the held data looks like playback that came back; what decides is whether it still ends short.
    if (dataShort
        && (m_shortfall.cut() || StreamShortfall::endsShort(m_player->bufferedPosition(), m_player->duration()))) {
        fireAndForget(recover());
        return;
    }
    if (!failure)
        return;
    // Armed at 10000 ms, a position of 10400 with a picture and no buffering drops the request;
    // exactly 10300 does not.
    if (m_player->playing() && !m_player->buffering() && m_player->pictureWidth() > 0
        && m_player->position() - m_from > kRecoveredMs)
        return;
    fireAndForget(recover());
}

void PlaybackRecoveryDriver::handleLog(const QString &prefix, const QString &text)
{
    if (!m_state.disposed && m_shortfall.note(prefix, text))
        checkShortfall();
}

void PlaybackRecoveryDriver::checkShortfall()
{
    // due() is asked last because it says yes once per file; asked before the open is ready, that
    // answer would be lost.
    if (!m_state.disposed && m_state.opened && m_shortfall.due(m_player->bufferedPosition(), m_player->duration()))
        queueFor(false, true);
}

QCoro::Task<> PlaybackRecoveryDriver::recover()
{
    const ScreenActivity::Running running(m_activity);
    if (m_state.disposed || !m_state.opened || !m_state.visible || !m_session.plan() || !m_state.failure.isEmpty())
        co_return;
    m_callbacks.leave();
    // A stall can be found while a debounce is running; its timer must not bring a second step
    // after this one.
    clear();
    const double position = m_callbacks.position();
    // Copied, because the session may let go of its plan while the step below is still waiting.
    const PlaybackPlan plan = *m_session.plan();
    // A local plan goes straight to the stop and uses up no attempt.
    const PlaybackRecoveryAction action = plan.local ? PlaybackRecoveryAction::Stop : m_recovery.next(plan);
    if (action != PlaybackRecoveryAction::Stop)
        co_await m_callbacks.reopen(action, position);
    else
        co_await m_callbacks.stop(plan, position);
}

void PlaybackRecoveryDriver::checkHealth()
{
    // Loading counts too once the player has the plan: the file's open waits on the same segments.
    if (m_state.disposed || !m_state.opened || !m_state.failure.isEmpty())
        return;
    const bool playing = m_player->playing() && m_state.playWhenReady;
    if (m_health.stalled(m_state.visible, Clock::instance().elapsedMs(), playing, m_player->position()))
        fireAndForget(recover());
}
