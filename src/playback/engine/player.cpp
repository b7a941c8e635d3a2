/*
 * Stores the player's observable state: each setter compares the new value with the stored one
 * and, only on a difference, stores it and then emits the matching signal, so a listener that
 * reads the property back already sees the new value.
 */
#include "playback/engine/player.h"

namespace {

template<typename Value, typename Signal>
void change(Player *player, Value &field, Value value, Signal signal)
{
    // Doubles are compared exactly, without a tolerance, so even a tiny step in rate or volume
    // notifies.
    if (field == value)
        return;
    field = value;
    Q_EMIT(player->*signal)(value);
}

} // namespace

int Player::pictureWidth() const
{
    // The coded width stands in only when "dw" is missing from the map; a "dw" of 0 is returned as
    // 0.
    const QVariant width = m_videoParams.value(QStringLiteral("dw"), m_videoParams.value(QStringLiteral("w")));
    return width.toInt();
}

void Player::updatePosition(qint64 value) { change(this, m_position, value, &Player::positionChanged); }
void Player::updateDuration(qint64 value) { change(this, m_duration, value, &Player::durationChanged); }
void Player::updateBufferedPosition(qint64 value)
{
    change(this, m_bufferedPosition, value, &Player::bufferedPositionChanged);
}
void Player::updatePlaying(bool value) { change(this, m_playing, value, &Player::playingChanged); }
void Player::updateBuffering(bool value) { change(this, m_buffering, value, &Player::bufferingChanged); }
void Player::updateCompleted(bool value) { change(this, m_completed, value, &Player::completedChanged); }
void Player::updateRate(double value) { change(this, m_rate, value, &Player::rateChanged); }
void Player::updateVolume(double value) { change(this, m_volume, value, &Player::volumeChanged); }
void Player::updateVideoParams(const QVariantMap &value)
{
    if (m_videoParams == value)
        return;
    m_videoParams = value;
    Q_EMIT videoParamsChanged(value);
}
