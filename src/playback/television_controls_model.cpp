/*
 * Turns remote keys, player signals and two timers into the television chrome's visibility, its
 * focus requests and its playback requests. The player is only read here; seeking, toggling and
 * changing episode leave as signals for the view to carry out. start() has to run before a change
 * of `enabled` or of the playing state moves the chrome. While a dialog is open or `enabled` is
 * false, keys are left to others, no auto-hide is armed and queued focus requests are dropped.
 */
#include "playback/television_controls_model.h"

#include "core/async.h"
#include "playback/player_screen_host.h"
#include "ui/next_frame.h"
#include "ui/remote_focus.h"
#include "ui/widgets.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// A length of 0 or less, as before a duration is known, gives 0 instead of a division by zero.
// 30000 of 120000 gives 0.25, and a position past the end stays at 1.
double fraction(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 0;
    return std::clamp(double(part) / double(whole), 0.0, 1.0);
}

// Keys that act once per press: key() swallows their auto-repeat, so holding play/pause does not
// flip playback back and forth. Left and Right are absent because holding them is meant to keep
// seeking.
bool isPressOnly(int key)
{
    return RemoteKeys::isDismiss(key) || key == Qt::Key_Space || key == Qt::Key_MediaTogglePlayPause
           || key == Qt::Key_MediaPlay || key == Qt::Key_MediaPause || key == Qt::Key_MediaNext
           || key == Qt::Key_MediaPrevious;
}

} // namespace

TelevisionControlsModel::TelevisionControlsModel(QObject *parent) : QObject(parent) {}

void TelevisionControlsModel::setPlayer(Player *player)
{
    if (m_player == player)
        return;
    // Without this the former player would go on driving the progress and the auto-hide.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    if (m_player) {
        connect(m_player, &Player::positionChanged, this, &TelevisionControlsModel::progressChanged);
        connect(m_player, &Player::durationChanged, this, &TelevisionControlsModel::progressChanged);
        connect(m_player, &Player::bufferedPositionChanged, this, &TelevisionControlsModel::progressChanged);
        connect(m_player, &Player::playingChanged, this, &TelevisionControlsModel::playingChanged);
    }
    Q_EMIT playerChanged();
    Q_EMIT progressChanged();
}

void TelevisionControlsModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
    // Before start() only the flag is kept; start() then applies ready() itself.
    if (!m_started)
        return;
    if (enabled)
        ready();
    else
        m_hideTimer.cancel();
}

double TelevisionControlsModel::playedFraction() const
{
    return m_player ? fraction(m_player->position(), m_player->duration()) : 0;
}

double TelevisionControlsModel::bufferedFraction() const
{
    return m_player ? fraction(m_player->bufferedPosition(), m_player->duration()) : 0;
}

QString TelevisionControlsModel::positionText() const
{
    const qint64 position = m_player ? m_player->position() : 0;
    const qint64 duration = m_player ? m_player->duration() : 0;
    return formatPosition(double(position) / 1000) + QStringLiteral(" / ") + formatPosition(double(duration) / 1000);
}

void TelevisionControlsModel::start()
{
    if (m_started)
        return;
    m_started = true;
    // Set directly, so that the one signal below covers it; ready() can still overrule it for an
    // episode that is not playing.
    m_visible = m_showControlsOnReady;
    Q_EMIT stateChanged();
    if (m_enabled)
        ready();
}

void TelevisionControlsModel::ready()
{
    // A quiet start holds only while the episode really plays. A paused one falls through to
    // show(), even with m_showControlsOnReady false.
    if (!m_showControlsOnReady && m_player && m_player->playing()) {
        m_hideTimer.cancel();
        setVisible(false);
        focus(QStringLiteral("surface"));
        return;
    }
    show();
}

bool TelevisionControlsModel::key(int key, bool autoRepeat, quint32 nativeScanCode)
{
    if (!m_enabled || m_panelOpen)
        return false;
    // Translated before any comparison, so that every branch below sees the media key meant.
    key = RemoteKeys::mediaKey(key, nativeScanCode);
    scheduleHide();
    if (isPressOnly(key)) {
        if (autoRepeat)
            return true;
        if (RemoteKeys::isDismiss(key)) {
            Q_EMIT backRequested();
        } else if (key == Qt::Key_Space || key == Qt::Key_MediaTogglePlayPause) {
            Q_EMIT togglePlaybackRequested();
            show();
        } else if (key == Qt::Key_MediaPlay || key == Qt::Key_MediaPause) {
            const bool playing = m_player && m_player->playing();
            // There is only a toggle to ask for, so it is sent just when the state differs from
            // the wanted one. Play while already playing compares true with true and sends
            // nothing, where a toggle would have paused.
            if (playing != (key == Qt::Key_MediaPlay)) {
                Q_EMIT togglePlaybackRequested();
                show();
            }
        } else if (key == Qt::Key_MediaNext) {
            if (m_hasNext)
                Q_EMIT nextRequested();
        } else if (m_hasPrevious) {
            Q_EMIT previousRequested();
        }
        // Taken even when nothing was requested, such as "next" on the last episode, so the key
        // does not reach another handler.
        return true;
    }
    // With the chrome up, Left and Right move the focus unless it is on the progress bar. Repeats
    // count here: a press and two repeats ask for 30 s in all.
    if ((key == Qt::Key_Left || key == Qt::Key_Right)
        && (!m_visible || m_focusNode == QStringLiteral("progress"))) {
        seek(key == Qt::Key_Left ? -kSeekSeconds : kSeekSeconds);
        return true;
    }
    // Left to the focused control and to the window's directional focus movement.
    if (m_visible && focusOnControl())
        return false;
    if (key == Qt::Key_Up || key == Qt::Key_Down || RemoteKeys::isActivate(key)) {
        show();
        return true;
    }
    return false;
}

void TelevisionControlsModel::show()
{
    // Checked before setVisible(true): a chrome that was hidden must still count as hidden, so
    // that the focus goes to "play" and not to a control remembered from before.
    if (!(m_visible && focusOnControl()))
        focus(QStringLiteral("play"));
    setVisible(true);
    scheduleHide();
}

void TelevisionControlsModel::scheduleHide()
{
    m_hideTimer.cancel();
    if (m_enabled && !m_panelOpen)
        m_hideTimer = ScheduledCall(kHideMs, this, [this] { hideDue(); });
}

void TelevisionControlsModel::hideDue()
{
    // Checked again when the time is up, since playback may have paused meanwhile. The chrome then
    // stays, and playingChanged() arms the timer anew on resuming.
    if (!m_enabled || m_panelOpen || !m_player || !m_player->playing())
        return;
    // Read before hiding, because the view may move the focus in answer to stateChanged.
    const bool onControl = focusOnControl();
    setVisible(false);
    if (onControl)
        focus(QStringLiteral("surface"));
}

void TelevisionControlsModel::seek(int seconds)
{
    Q_EMIT seekRequested(seconds);
    if (!m_seekLabel) {
        m_seekLabel = true;
        Q_EMIT stateChanged();
    }
    m_seekLabelTimer = ScheduledCall(kSeekLabelMs, this, [this] {
        m_seekLabel = false;
        Q_EMIT stateChanged();
    });
    scheduleHide();
}

// Requests are gathered until the next frame: "play" followed by "surface" within one frame emits
// only "surface".
void TelevisionControlsModel::focus(const QString &node)
{
    // Within one frame the latest request wins.
    m_pendingFocus = node;
    if (m_focusQueued)
        return;
    m_focusQueued = true;
    NextFrame::after(m_view, this, [this] {
        // Cleared before emitting, so a handler that asks for focus again queues a new frame.
        m_focusQueued = false;
        const QString due = std::exchange(m_pendingFocus, QString());
        if (m_enabled && !m_panelOpen && m_current)
            Q_EMIT focusRequested(due);
    });
}

void TelevisionControlsModel::playingChanged(bool playing)
{
    if (!m_started || !m_enabled || m_panelOpen)
        return;
    if (playing)
        scheduleHide();
    else
        show();
}

bool TelevisionControlsModel::focusOnControl() const
{
    // The view's generic "control" counts too; only the surface and a focus outside the controls
    // do not.
    return !m_focusNode.isEmpty() && m_focusNode != QStringLiteral("surface");
}

void TelevisionControlsModel::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    Q_EMIT stateChanged();
}

void TelevisionControlsModel::openEpisodes()
{
    QPointer<PlayerScreenHost> host = m_host;
    fireAndForget(openPanel(
        [host]() -> QCoro::Task<> {
            if (host)
                co_await host->televisionEpisodesAsync();
        },
        QStringLiteral("episodes")));
}

void TelevisionControlsModel::openSettings()
{
    QPointer<PlayerScreenHost> host = m_host;
    fireAndForget(openPanel(
        [host]() -> QCoro::Task<> {
            if (host)
                co_await host->televisionSettingsAsync();
        },
        QStringLiteral("settings")));
}

// `action` is taken by value so that it lives in this coroutine's frame: the openers' lambdas are
// coroutines themselves and read their captured host through it after suspending.
QCoro::Task<> TelevisionControlsModel::openPanel(std::function<QCoro::Task<>()> action, QString node)
{
    if (m_panelOpen)
        co_return;
    // The model can be destroyed while the dialog is open, so members are touched after the await
    // only if this still points to it.
    QPointer<TelevisionControlsModel> self = this;
    m_panelOpen = true;
    m_hideTimer.cancel();
    Q_EMIT stateChanged();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        // Held back until the panel state is reset; otherwise a failing dialog would leave
        // m_panelOpen set and the keys dead.
        failure = std::current_exception();
    }
    if (self) {
        // Has to come before scheduleHide(), which arms nothing while a panel is open.
        m_panelOpen = false;
        if (m_enabled) {
            setVisible(true);
            focus(node);
            scheduleHide();
        }
        Q_EMIT stateChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
}
