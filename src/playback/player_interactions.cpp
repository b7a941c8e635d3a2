/*
 * Turns keys and pointer events into playback actions on the Player and through the callbacks, and
 * answers them with a hint text. A hold starts as a timer in beginHold(), becomes triple speed in
 * holdDue() and ends in endHold(), whether it came from the right arrow or a pointer. Rate changes
 * pass through setRate() and the queue m_rates, so that they take effect in the order asked for.
 * cancel() drops what is in progress and leaves the object usable, while after dispose() keys,
 * pointers and hints are ignored.
 */
#include "playback/player_interactions.h"

#include "core/async.h"
#include "ui/widgets.h"

#include <QGuiApplication>
#include <QLineF>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace {

const QString kHoldHint = QStringLiteral("3 倍速 · 松开恢复");

} // namespace

PlayerInteractions::PlayerInteractions(Player *player, Callbacks callbacks, QObject *parent)
    : QObject(parent), m_player(player), m_callbacks(std::move(callbacks))
{
    if (m_player) {
        // Stopped playback must not leave triple speed in force; cancel() also clears the hint on
        // show.
        connect(m_player, &Player::playingChanged, this, [this](bool playing) {
            if (!playing)
                cancel();
        });
    }
}

PlayerInteractions::~PlayerInteractions() = default;

QString PlayerInteractions::speedText(double speed)
{
    // The shortest form of 1 is "1" and gets ".0", while 1.25 stays as it is. Text with an
    // exponent is left alone, since ".0" after it would not be a number.
    QString text = QString::number(speed, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

bool PlayerInteractions::suppressTap() const
{
    return Clock::instance().elapsedMs() < m_suppressUntil;
}

bool PlayerInteractions::canControl() const
{
    // An unset callback counts as no control.
    return !m_disposed && m_callbacks.canControl && m_callbacks.canControl();
}

bool PlayerInteractions::key(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool press)
{
    if (m_disposed)
        return false;
    if (!press) {
        // X11 sends every auto-repeat as a release and a press: only the real release ends a hold.
        if (key != Qt::Key_Right || autoRepeat || !m_keyboardHold)
            return false;
        // The arrow's meaning is settled on release: after 200 ms it seeks 5 s forward, after 500
        // ms it restores the speed. If holdDue() declined, as when already paused, a long press
        // still seeks.
        endHold(false, canControl());
        return true;
    }
    // Stands after the release branch, so a hold still ends properly when a modifier is down at
    // its release.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) {
        cancel();
        return false;
    }
    // Tested before Control and canControl(), so full screen also works with Control held or while
    // control is refused.
    if (key == Qt::Key_F || key == Qt::Key_F11) {
        if (!autoRepeat) {
            cancel();
            if (m_callbacks.rotate)
                m_callbacks.rotate();
        }
        return true;
    }
    if (modifiers & Qt::ControlModifier)
        return false;
    if (!canControl())
        return false;
    // Any other key that gets this far ends the hold, even one not handled below. A right arrow
    // still waiting loses its 5 s seek, because tap is false here.
    if (key != Qt::Key_Right)
        endHold();
    switch (key) {
    case Qt::Key_Right:
        if (!autoRepeat)
            beginHold(true);
        return true;
    case Qt::Key_Left:
        seek(-5);
        return true;
    case Qt::Key_Up:
        changeVolume(5);
        return true;
    case Qt::Key_Down:
        changeVolume(-5);
        return true;
    // A remote's one play/pause key arrives as any of the three (under X11 as play), so each toggles.
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
        if (!autoRepeat && m_callbacks.togglePlayback)
            m_callbacks.togglePlayback();
        return true;
    case Qt::Key_M:
        if (!autoRepeat)
            toggleMute();
        return true;
    case Qt::Key_MediaNext:
    case Qt::Key_MediaPrevious:
        if (!autoRepeat && m_callbacks.stepEpisode)
            hint(m_callbacks.stepEpisode(key == Qt::Key_MediaNext ? 1 : -1));
        return true;
    default:
        return false;
    }
}

void PlayerInteractions::beginHold(bool keyboard)
{
    // While a timer runs or triple speed is in force, a second request is dropped and
    // m_keyboardHold keeps the first input's value.
    if (!canControl() || m_holdTimer.active() || m_holding)
        return;
    m_keyboardHold = keyboard;
    m_holdTimer = ScheduledCall(kHoldMs, this, [this] { holdDue(); });
}

void PlayerInteractions::holdDue()
{
    // Leaves the timer inactive even if the hold is declined below, so that beginHold() is not
    // blocked.
    m_holdTimer.cancel();
    if (m_disposed || !canControl() || !m_player || !m_player->playing() || m_player->completed())
        return;
    m_holding = true;
    // Stays set after endHold(), so that a pointer whose hold was ended by a key still counts as
    // no tap when it goes up.
    m_holdBegan = true;
    fireAndForget(setRate(kHoldRate));
    hint(kHoldHint, true);
}

void PlayerInteractions::endHold(bool silent, bool tap)
{
    // The flags are copied and cleared first, because calls below can lead back here, as seek()
    // does.
    const bool keyboard = m_keyboardHold;
    const bool holding = m_holding;
    m_holdTimer.cancel();
    m_keyboardHold = false;
    m_holding = false;
    if (holding) {
        // Read at the end of the hold, so a preference changed meanwhile applies.
        const double speed = m_callbacks.speed ? m_callbacks.speed() : 1.0;
        fireAndForget(setRate(speed));
        if (!silent)
            hint(QStringLiteral("恢复 ") + speedText(speed) + QStringLiteral(" 倍速"));
    } else if (tap && keyboard) {
        seek(5);
    }
}

void PlayerInteractions::seek(int seconds)
{
    if (!canControl() || !m_player || m_player->duration() <= 0)
        return;
    // Comes before the seek hint, which would otherwise be overwritten by the hint about the
    // restored speed.
    endHold();
    const qint64 duration = m_player->duration();
    // At 3000 ms, a seek of -5 gives -2000 and is clamped to 0; the hint names the clamped target.
    const qint64 target = std::clamp(m_player->position() + qint64(seconds) * 1000, qint64(0), duration);
    if (m_callbacks.seekTo)
        m_callbacks.seekTo(target);
    hint((seconds <= 0 ? QStringLiteral("后退至 ") : QStringLiteral("快进至 ")) + formatPosition(double(target) / 1000));
}

void PlayerInteractions::volumeHint(double volume)
{
    if (volume <= 0)
        hint(QStringLiteral("已静音"));
    else
        hint(QStringLiteral("音量 %1%").arg(qint64(std::round(volume))));
}

void PlayerInteractions::changeVolume(double delta)
{
    if (!canControl() || !m_player)
        return;
    const double volume = std::clamp(m_player->volume() + delta, 0.0, 100.0);
    m_player->setVolume(volume);
    // Zero is not remembered: steps from 8 to 3 to 0 leave 3 for toggleMute() to restore.
    if (volume > 0)
        m_restoreVolume = volume;
    volumeHint(volume);
}

void PlayerInteractions::toggleMute()
{
    if (!canControl() || !m_player)
        return;
    double volume = 0;
    // Unmuting uses the last volume remembered here or in changeVolume(), or 100 if there was
    // none.
    if (m_player->volume() > 0)
        m_restoreVolume = m_player->volume();
    else
        volume = m_restoreVolume;
    m_player->setVolume(volume);
    volumeHint(volume);
}

void PlayerInteractions::hint(const QString &text, bool persistent)
{
    if (m_disposed)
        return;
    // An old timer would clear the new text too early. Repeating the same text emits nothing but
    // starts its 1200 ms anew.
    m_hintTimer.cancel();
    if (text != m_hintText) {
        m_hintText = text;
        Q_EMIT changed();
    }
    if (!persistent && !text.isEmpty())
        m_hintTimer = ScheduledCall(kHintMs, this, [this] { hintDue(); });
}

void PlayerInteractions::hintDue()
{
    // A passing hint that runs out during a hold gives way to the hold's own, which is persistent
    // and starts no timer.
    hint(m_holding ? kHoldHint : QString(), true);
}

QCoro::Task<> PlayerInteractions::setRate(double rate)
{
    // Guards the hint after the wait, during which this object may be destroyed. The step captures
    // the player itself and needs nothing else from here.
    const QPointer<PlayerInteractions> self = this;
    // Named, not built inside the co_await: g++ 12 destroys such temporaries twice.
    const auto step = [player = m_player, rate]() -> QCoro::Task<> {
        if (player && !player->disposed())
            co_await player->changeRate(rate);
    };
    // A failure ends as a hint and is not passed on, so applySpeed() completes normally either
    // way.
    bool failed = false;
    try {
        co_await m_rates.run(step);
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        hint(QStringLiteral("倍速调整失败，请重试"));
}

QCoro::Task<> PlayerInteractions::applySpeed()
{
    return setRate(m_callbacks.speed ? m_callbacks.speed() : 1.0);
}

QCoro::Task<> PlayerInteractions::pendingSpeedChange()
{
    const auto settled = []() -> QCoro::Task<> { co_return; };
    // An empty step at the end of the queue: once it has run, those before it have finished.
    co_await m_rates.run(settled);
}

qint64 PlayerInteractions::tapSuppressMs()
{
    // A tap is told only once the double-click interval has passed, so it must stay suppressed at least as long.
    const auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return gui ? std::max<qint64>(kTapSuppressMs, QGuiApplication::styleHints()->mouseDoubleClickInterval())
               : kTapSuppressMs;
}

void PlayerInteractions::suppressTaps()
{
    m_suppressUntil = Clock::instance().elapsedMs() + tapSuppressMs();
}

void PlayerInteractions::cancel()
{
    if (m_disposed)
        return;
    // Pointers still down, even a single one, are barred from starting a gesture or tap until the
    // last is up.
    if (!m_pressed.isEmpty()) {
        m_severalPointers = true;
        suppressTaps();
    }
    m_tracked.reset();
    m_origin.reset();
    m_lastPosition.reset();
    endHold(true);
    hint(QString());
}

void PlayerInteractions::pointerDown(const PlayerPointerEvent &event)
{
    if (m_disposed)
        return;
    // Counted whatever its button. A second id cancels the first one's hold, and m_severalPointers
    // keeps later ones out after a finger has lifted.
    m_pressed.insert(event.id);
    if (m_pressed.size() > 1 || m_severalPointers) {
        cancel();
        return;
    }
    if (canControl() && event.buttons == Qt::LeftButton) {
        m_tracked = event.id;
        m_origin = event.position;
        m_lastPosition = event.position;
        m_moved = false;
        m_holdBegan = false;
        beginHold();
    }
}

void PlayerInteractions::pointerMove(const PlayerPointerEvent &event)
{
    if (m_disposed || m_tracked != event.id || !m_origin)
        return;
    m_lastPosition = event.position;
    // Measured from the origin, so slow drift adds up: 9 right and 9 down is about 12.7 and passes
    // 12. Moving back does not clear m_moved.
    if (QLineF(*m_origin, event.position).length() > kMoveSlop) {
        m_moved = true;
        endHold();
    }
}

void PlayerInteractions::pointerUp(const PlayerPointerEvent &event)
{
    if (m_disposed)
        return;
    m_pressed.remove(event.id);
    // Each release renews the suppression, which therefore runs from the last finger.
    if (m_severalPointers) {
        suppressTaps();
        if (m_pressed.isEmpty())
            m_severalPointers = false;
        return;
    }
    if (m_tracked != event.id)
        return;
    if (m_moved || m_holdBegan)
        suppressTaps();
    m_tracked.reset();
    m_origin.reset();
    endHold();
}

void PlayerInteractions::pointerCancel(const PlayerPointerEvent &event)
{
    if (m_disposed)
        return;
    // Removed before cancel(), which would otherwise take a lone cancelled pointer for one still
    // down.
    m_pressed.remove(event.id);
    cancel();
    suppressTaps();
    if (m_pressed.isEmpty())
        m_severalPointers = false;
}

void PlayerInteractions::dispose()
{
    if (m_disposed)
        return;
    // From here cancel() and hint() return at once, so the timers and the hold are ended by hand
    // below.
    m_disposed = true;
    m_holdTimer.cancel();
    m_hintTimer.cancel();
    if (m_holding) {
        m_holding = false;
        fireAndForget(setRate(m_callbacks.speed ? m_callbacks.speed() : 1.0));
    }
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_pressed.clear();
}
