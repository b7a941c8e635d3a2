/*
 * Connects one player screen to the LAN link in both directions: it lets the link stop local
 * playback, reports to a sender whether the handed-over episode really plays, and pushes the shown
 * episode to another device. The screen's state, parameters and user guard are held by reference
 * and read afresh at each call, while player actions go through the callbacks. Work that can
 * outlive the bridge carries a QPointer and checks it first. A stop, a confirmation or a push
 * takes effect only while the screen still shows what it was meant for.
 */
#include "playback/playback_lan_bridge.h"

#include "core/failures.h"
#include "core/random_id.h"
#include "data/lan/lan_playback_intent.h"
#include "playback/engine/player.h"

namespace {

const QString kPlaybackMoved = QStringLiteral("本机播放内容已变更");
const QString kPushFailed = QStringLiteral("推送失败，请重试");

} // namespace

// Only stores references and draws a first token; nothing is registered until attach or renewHost.
// The referenced objects must outlive the bridge.
PlaybackLanBridge::PlaybackLanBridge(const PlaybackParameters &parameters, const PlayerScreenState &state,
                                     const StaleStepGuard &user, PlaybackSession &session, Player *player,
                                     ScreenActivity &activity, Callbacks callbacks)
    : m_parameters(parameters), m_state(state), m_user(user), m_session(session), m_player(player),
      m_activity(activity), m_callbacks(std::move(callbacks)), m_hostToken(randomHexId())
{
}

void PlaybackLanBridge::adoptHandoff()
{
    LanIncomingPlayback *const incoming = m_parameters.incoming;
    incoming->adopt();
    // Passing true ties this stop to the hand-off: once detachHandoff has run, it does nothing,
    // while the host's stop from attach still works.
    incoming->setStop([self = QPointer<PlaybackLanBridge>(this)] { return stopIfAlive(self, true); });
}

void PlaybackLanBridge::renewHost()
{
    // Must come before the new token is drawn, because the registration can be released only under
    // the token it was made with.
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->detachPlayback(m_hostToken);
    m_hostToken = randomHexId();
    attach();
}

void PlaybackLanBridge::attach()
{
    LanPlaybackLink *const link = LanPlaybackLink::instance();
    if (!link || m_state.disposed)
        return;
    LanPlaybackHost host;
    host.token = m_hostToken;
    // The title is taken once, at this call, so a change of what plays needs another attach; the
    // token stays the same.
    host.playing = m_callbacks.title();
    host.stop = [self = QPointer<PlaybackLanBridge>(this)] { return stopIfAlive(self, false); };
    link->setPlaybackHost(std::move(host));
}

// Static, with the pointer passed by value, so the coroutine's frame holds its own QPointer and
// never relies on a bridge that may be gone.
QCoro::Task<> PlaybackLanBridge::stopIfAlive(QPointer<PlaybackLanBridge> bridge, bool whileAttached)
{
    if (bridge && !bridge->m_state.disposed && (!whileAttached || bridge->m_handoffAttached))
        co_await bridge->m_callbacks.stop();
}

// Meant to be called repeatedly while playing: each unmet condition just returns and leaves the
// hand-off open for a later call. A cancelled hand-off, or one with a result, is left alone.
void PlaybackLanBridge::acknowledgeHandoff()
{
    LanIncomingPlayback *const incoming = m_parameters.incoming;
    if (!m_handoffAttached || !incoming || incoming->cancelled() || incoming->hasResult() || m_state.disposed
        || m_state.loading || !m_state.failure.isEmpty())
        return;
    // Both the loaded and the selected episode must be the one handed over; a position in another
    // episode would prove nothing.
    if (m_session.loadedIndex() != m_state.index || m_state.index != m_parameters.index || !m_user.holds())
        return;
    const double start = incoming->startPosition();
    const double duration = double(m_player->duration()) / 1000;
    // The player reports milliseconds, the hand-off seconds. A duration of 0 is unknown and skips
    // the test; with 1200 seconds a start of 1201 is tolerated and 1203 fails.
    if (duration > 0 && start > duration + 2) {
        incoming->fail(QStringLiteral("续播位置超过接收端分集时长"));
        return;
    }
    if (!m_player->playing() || m_player->buffering() || m_player->pictureWidth() <= 0)
        return;
    const double position = double(m_player->position()) / 1000;
    // For a start at 100 the window runs from 99.5 to 120 seconds, so a player that has not yet
    // reached the resume point is not confirmed.
    if (position < start - 0.5 || position > start + 20)
        return;
    // The first position inside the window is only remembered. With 100.0 remembered, 100.1 still
    // waits and 100.2 confirms, which shows that the picture moves.
    if (!m_acknowledgeFrom)
        m_acknowledgeFrom = position;
    if (position >= *m_acknowledgeFrom + 0.15)
        incoming->acknowledge(position);
}

void PlaybackLanBridge::detachHandoff(const QString &message)
{
    // Cleared before the failure is reported, so a stop arriving because of it no longer reaches
    // the player.
    m_handoffAttached = false;
    failHandoff(message);
}

void PlaybackLanBridge::failHandoff(const QString &message)
{
    if (m_parameters.incoming)
        m_parameters.incoming->fail(message);
}

void PlaybackLanBridge::flush()
{
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->flush();
}

void PlaybackLanBridge::dispose()
{
    if (LanPlaybackLink *link = LanPlaybackLink::instance())
        link->detachPlayback(m_hostToken);
    failHandoff(QStringLiteral("接收端已退出播放"));
}

// The push of the shown episode to another device.

bool PlaybackLanBridge::pushAvailable() const
{
    return LanPlaybackLink::instance() && m_parameters.mediaItemId.isEmpty();
}

bool PlaybackLanBridge::pushing() const
{
    const LanPlaybackLink *link = LanPlaybackLink::instance();
    return link && link->pushing();
}

QString PlaybackLanBridge::pushDeviceName() const
{
    const LanPlaybackLink *link = LanPlaybackLink::instance();
    return link ? link->connectedDeviceName() : QString();
}

// True while the same open, the same episode and the same user hold; any of them changing makes a
// running push stale.
bool PlaybackLanBridge::pushCurrent(const StaleStepGuard &step, int index) const
{
    return step.holds() && m_state.index == index && m_user.holds();
}

QCoro::Task<> PlaybackLanBridge::pushEpisode()
{
    const ScreenActivity::Running running(m_activity);
    LanPlaybackLink *const link = LanPlaybackLink::instance();
    if (!link || m_state.panelOpen || m_state.disposed || !m_state.started || m_state.loading
        || !m_state.failure.isEmpty() || !m_parameters.mediaItemId.isEmpty())
        co_return;
    // The open and index are captured before the first suspension, so later checks compare against
    // what was shown when the push began.
    const StaleStepGuard step = m_session.currentOpen();
    const int index = m_state.index;
    const QPointer<PlaybackLanBridge> self(this);
    m_callbacks.cancelInteractions();
    m_callbacks.setPanelOpen(true);

    LanPushRequest request;
    // Runs when the link asks for it, so the position is the one at that moment. Without a bridge
    // it returns an empty intent.
    request.intent = [self, index] {
        LanPlaybackIntent intent;
        if (!self)
            return intent;
        const Episode &episode = self->m_parameters.detail.episodes.at(index);
        intent.drama = self->m_parameters.detail.drama;
        intent.episodeId = episode.id;
        intent.episode = episode.number;
        intent.position = self->m_callbacks.position();
        intent.playing = true;
        return intent;
    };
    request.isCurrent = [self, step, index] { return self && self->pushCurrent(step, index); };
    request.onStarted = [self, step, index] { return pushStarted(self, step, index); };
    QString failure;
    try {
        co_await showLanPush(link, std::move(request));
    } catch (const Failure &fault) {
        failure = fault.message().isEmpty() ? kPushFailed : fault.message();
    } catch (...) {
        failure = kPushFailed;
    }
    // After disposal neither the notice nor the panel is touched.
    if (m_state.disposed)
        co_return;
    if (!failure.isEmpty())
        m_callbacks.notice(failure);
    m_callbacks.setPanelOpen(false);
}

QCoro::Task<> PlaybackLanBridge::pushStarted(QPointer<PlaybackLanBridge> bridge, StaleStepGuard step, int index)
{
    if (!bridge || !bridge->pushCurrent(step, index))
        throw StateError(kPlaybackMoved);
    co_await bridge->m_callbacks.stop();
    // Checked again because stopping suspends, and the user may have switched episodes meanwhile.
    if (!bridge || !bridge->pushCurrent(step, index))
        throw StateError(kPlaybackMoved);
}
