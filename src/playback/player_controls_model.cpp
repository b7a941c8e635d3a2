/*
 * Decides when the player chrome shows and keeps the seek bar, its labels and the tool row
 * current. Setters store an input and pass through rebuild() or notify(), while player signals
 * arrive in playingReported(), notify() and syncProgress(). show(), tap() and rebuild() settle
 * m_visible and then let scheduleHide() arm the one hide timer, whose hideDue() checks the
 * conditions again before hiding. A player or interactions object set before start() is connected
 * only there. While m_dragValue holds a value, the bar follows it in place of the player and the
 * chrome does not time out.
 */
#include "playback/player_controls_model.h"

#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

PlayerControlsModel::PlayerControlsModel(QObject *parent) : QObject(parent) {}

PlayerControlsModel::~PlayerControlsModel()
{
    m_hideTimer.cancel();
}

void PlayerControlsModel::notify()
{
    Q_EMIT changed();
    // The change may just have made the chrome count as shown, and the bar was not followed while
    // hidden, so it catches up here.
    syncProgress();
}

void PlayerControlsModel::syncProgress()
{
    if (!shown() && !dragging())
        return;
    const double duration = m_player ? double(m_player->duration()) / 1000 : 0;
    // An end of 1 stands in while no duration is known, so the bar never has an empty range; the
    // duration label still formats 0.
    const double end = duration > 0 ? duration : 1;
    const double position = dragging() ? *m_dragValue : m_player ? double(m_player->position()) / 1000 : 0;
    const double value = std::clamp(position, 0.0, end);
    const double buffered = std::clamp(m_player ? double(m_player->bufferedPosition()) / 1000 : 0, 0.0, end);
    // Under a pixel of the bar a change would only cost a frame; a drag and the bar's ends are always exact.
    const auto moved = [this](double from, double to) {
        // Measured from the last published value, so small steps add up: at a resolution of 0.5,
        // going from 10.0 to 10.3 is held back and 10.5 is published. A resolution of 0 holds
        // nothing back.
        return std::abs(to - from) >= m_resolution || (from != to && (dragging() || to == 0 || to == m_progressEnd));
    };
    if (end != m_progressEnd || moved(m_progressValue, value) || moved(m_bufferedValue, buffered)) {
        m_progressValue = value;
        m_progressEnd = end;
        m_bufferedValue = buffered;
        Q_EMIT progressChanged();
    }
    QString positionText = formatPosition(position);
    QString durationText = formatPosition(duration);
    // The labels are compared apart from the bar, so they can advance while the bar waits for its
    // next pixel.
    if (positionText != m_positionText || durationText != m_durationText) {
        m_positionText = std::move(positionText);
        m_durationText = std::move(durationText);
        Q_EMIT positionTextChanged();
    }
}

void PlayerControlsModel::setProgressResolution(double seconds)
{
    // NaN, infinity and negative values become 0. A stored NaN would never equal itself and would
    // defeat the early return below.
    const double resolution = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    if (m_resolution == resolution)
        return;
    m_resolution = resolution;
    notify();
}

void PlayerControlsModel::setPlayer(Player *player)
{
    if (m_player == player)
        return;
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    // Before start() the pointer is only kept; connecting here as well would subscribe twice once
    // start() runs.
    if (m_started && m_player) {
        connect(m_player, &Player::playingChanged, this, &PlayerControlsModel::playingReported);
        connect(m_player, &Player::bufferingChanged, this, &PlayerControlsModel::notify);
        connect(m_player, &Player::positionChanged, this, &PlayerControlsModel::syncProgress);
        connect(m_player, &Player::durationChanged, this, &PlayerControlsModel::syncProgress);
        connect(m_player, &Player::bufferedPositionChanged, this, &PlayerControlsModel::syncProgress);
    }
    notify();
}

void PlayerControlsModel::setInteractions(PlayerInteractions *interactions)
{
    if (m_interactions == interactions)
        return;
    if (m_interactions)
        disconnect(m_interactions, nullptr, this, nullptr);
    m_interactions = interactions;
    if (m_started && m_interactions)
        connect(m_interactions, &PlayerInteractions::changed, this, &PlayerControlsModel::hintChanged);
    notify();
}

void PlayerControlsModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    const bool was = m_enabled;
    m_enabled = enabled;
    // The setters that call rebuild() pass the old value of their own flag and the current value
    // of the others, so it sees exactly which one changed.
    rebuild(was, m_panelOpen, m_fullscreen);
}

void PlayerControlsModel::setPanelOpen(bool open)
{
    if (m_panelOpen == open)
        return;
    const bool was = m_panelOpen;
    m_panelOpen = open;
    rebuild(m_enabled, was, m_fullscreen);
}

void PlayerControlsModel::setFullscreen(bool fullscreen)
{
    if (m_fullscreen == fullscreen)
        return;
    const bool was = m_fullscreen;
    m_fullscreen = fullscreen;
    // Must precede rebuild(), whose notify() announces the tool lists along with the rest.
    layoutTools();
    rebuild(m_enabled, m_panelOpen, was);
}

void PlayerControlsModel::setShowControlsOnReady(bool show)
{
    if (m_showControlsOnReady == show)
        return;
    m_showControlsOnReady = show;
    rebuild(m_enabled, m_panelOpen, m_fullscreen);
}

void PlayerControlsModel::setAvailableWidth(double width)
{
    if (m_width == width)
        return;
    m_width = width;
    layoutTools();
    notify();
}

void PlayerControlsModel::setPushGiven(bool given)
{
    if (m_pushGiven == given)
        return;
    m_pushGiven = given;
    layoutTools();
    notify();
}

bool PlayerControlsModel::shown() const
{
    // With no player playing() is false, so the chrome counts as shown whatever m_visible says.
    return m_visible || !playing() || (m_player && m_player->buffering()) || m_panelOpen;
}

void PlayerControlsModel::start()
{
    if (m_started)
        return;
    m_started = true;
    m_visible = m_showControlsOnReady;
    // Chrome that starts hidden stays so through the first play report, which then only arms the
    // timer.
    m_quietStart = !m_showControlsOnReady;
    m_lastPlaying = playing();
    if (m_player) {
        connect(m_player, &Player::playingChanged, this, &PlayerControlsModel::playingReported);
        connect(m_player, &Player::bufferingChanged, this, &PlayerControlsModel::notify);
        connect(m_player, &Player::positionChanged, this, &PlayerControlsModel::syncProgress);
        connect(m_player, &Player::durationChanged, this, &PlayerControlsModel::syncProgress);
        connect(m_player, &Player::bufferedPositionChanged, this, &PlayerControlsModel::syncProgress);
    }
    if (m_interactions)
        connect(m_interactions, &PlayerInteractions::changed, this, &PlayerControlsModel::hintChanged);
    layoutTools();
    scheduleHide();
    notify();
}

void PlayerControlsModel::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    notify();
}

void PlayerControlsModel::scheduleHide()
{
    // Cancelling first makes every call restart the full 4 s. Buffering and a held interaction are
    // not tested here but when the time is up.
    m_hideTimer.cancel();
    if (m_enabled && !m_panelOpen && playing() && !dragging())
        m_hideTimer = ScheduledCall(kHideMs, this, [this] { hideDue(); });
}

void PlayerControlsModel::hideDue()
{
    const bool holding = m_interactions && m_interactions->holding();
    // playing() has to come before buffering(): it also establishes that m_player is not null.
    if (m_enabled && !m_panelOpen && playing() && !m_player->buffering() && !holding && !dragging())
        setVisible(false);
}

void PlayerControlsModel::show()
{
    if (!m_started)
        return;
    setVisible(true);
    scheduleHide();
}

void PlayerControlsModel::playingReported(bool playing)
{
    const bool was = m_lastPlaying;
    // Recorded even while disabled, so the next report is compared with the true previous state.
    m_lastPlaying = playing;
    notify();
    if (!m_enabled)
        return;
    if (!playing) {
        show();
    } else if (!was) {
        // Only a change from paused to playing gets here. The quiet start is used up by the first
        // one; a later resume brings the chrome up.
        if (m_quietStart) {
            m_quietStart = false;
            scheduleHide();
        } else {
            show();
        }
    }
}

void PlayerControlsModel::hintChanged()
{
    // A hint that clears also reports a change, but must not prolong the chrome's time.
    if (m_interactions && !m_interactions->hintText().isEmpty())
        show();
}

void PlayerControlsModel::rebuild(bool wasEnabled, bool wasPanelOpen, bool wasFullscreen)
{
    if (!m_started) {
        notify();
        return;
    }
    // Any rebuild abandons a drag without seeking; the release that follows finds no drag and is
    // ignored.
    m_dragValue.reset();
    const bool becameReady = !wasEnabled && m_enabled;
    if (m_showControlsOnReady)
        m_quietStart = false;
    else if (becameReady)
        m_quietStart = !playing();
    else if (wasEnabled && !m_enabled) {
        m_quietStart = true;
        m_visible = false;
    }
    if (becameReady)
        m_visible = m_showControlsOnReady || !playing();
    else if (wasPanelOpen != m_panelOpen || wasFullscreen != m_fullscreen)
        m_visible = true;
    scheduleHide();
    notify();
}

void PlayerControlsModel::tap()
{
    if (m_interactions && m_interactions->suppressTap())
        return;
    Q_EMIT focusRequested();
    // Toggles m_visible, not shown(): while paused, buffering or under a panel the chrome stays up
    // either way.
    setVisible(!m_visible);
    scheduleHide();
}

void PlayerControlsModel::doubleTap()
{
    if (!m_enabled || (m_interactions && m_interactions->suppressTap()))
        return;
    Q_EMIT togglePlaybackRequested();
    show();
}

void PlayerControlsModel::beginDrag()
{
    // Without a duration there is no range to drag over, so drag() and endDrag() do nothing
    // either.
    if (!m_enabled || !m_player || m_player->duration() <= 0)
        return;
    if (m_interactions)
        m_interactions->cancel();
    m_hideTimer.cancel();
    m_dragValue = double(m_player->position()) / 1000;
    notify();
}

void PlayerControlsModel::drag(double seconds)
{
    if (!dragging())
        return;
    m_hideTimer.cancel();
    m_dragValue = seconds;
    notify();
}

void PlayerControlsModel::endDrag(double seconds)
{
    if (!dragging())
        return;
    // Cleared before show(), because scheduleHide() arms no timer during a drag.
    m_dragValue.reset();
    // The target is the release position passed in, not the last drag value: 12.3456 s becomes
    // 12346 ms.
    Q_EMIT seekRequested(qint64(std::llround(seconds * 1000)));
    show();
    // show() announces nothing when the chrome was already visible, so the end of the drag is
    // announced here.
    notify();
}

void PlayerControlsModel::beginPanel()
{
    m_hideTimer.cancel();
    if (m_interactions)
        m_interactions->cancel();
}

void PlayerControlsModel::endPanel()
{
    // Whatever the panel focused, the keys go back to the player surface.
    Q_EMIT focusRequested();
    show();
}

void PlayerControlsModel::setVolume(double volume)
{
    if (m_player && !m_player->disposed())
        m_player->setVolume(std::clamp(volume, 0.0, 100.0));
}

// "fullscreen" has a slot at any width. A window 700 wide with push gets speed, quality, push,
// volume and fullscreen; full screen at 900 with push gets all seven.
QStringList PlayerControlsModel::toolSlots(double width, bool fullscreen, bool push)
{
    QStringList tools;
    if (fullscreen ? width >= 720 : width >= 560)
        tools << QStringLiteral("speed") << QStringLiteral("quality");
    if (push && (fullscreen ? width >= 860 : width >= 680))
        tools << QStringLiteral("push");
    if (fullscreen)
        tools << QStringLiteral("episodes");
    if (fullscreen && width >= 820)
        tools << QStringLiteral("compare");
    if (width >= 360)
        tools << QStringLiteral("volume");
    tools << QStringLiteral("fullscreen");
    return tools;
}

std::pair<QStringList, QStringList> PlayerControlsModel::clusteredToolRow(const QStringList &tools)
{
    if (tools.size() < 6)
        return {{}, tools};
    // An odd count leaves the extra tool on the right: seven split into three and four.
    const qsizetype left = tools.size() / 2;
    return {tools.mid(0, left), tools.mid(left)};
}

double PlayerControlsModel::topInset(bool fullscreen, double safeTop)
{
    if (!fullscreen)
        return 0;
    // A safe area of 30 gives 46, one of 10 is raised to 40 and one of 100 is held to 80.
    return safeTop > 0 ? std::clamp(safeTop + 16, 40.0, 80.0) : 16;
}

double PlayerControlsModel::bottomInset(bool fullscreen, double systemBottom)
{
    if (!fullscreen)
        return 0;
    // No system inset gives 64, 50 gives 74 and 90 is held to 104.
    return std::clamp(systemBottom + 24, 64.0, 104.0);
}

// Announces nothing itself; callers follow it with notify() or rebuild(). The row models are
// refilled, never exchanged, since their properties are constant.
void PlayerControlsModel::layoutTools()
{
    auto [left, right] = clusteredToolRow(toolSlots(m_width, m_fullscreen, m_pushGiven));
    m_left = std::move(left);
    m_right = std::move(right);
    const auto asRows = [](const QStringList &tools) {
        QList<KeyedListModel::Row> rows;
        rows.reserve(tools.size());
        for (const QString &tool : tools)
            rows.append({tool, tool});
        return rows;
    };
    m_leftRows->replace(asRows(m_left));
    m_rightRows->replace(asRows(m_right));
}
