#pragma once

#include "playback/player.h"

#include <QCoroTask>
#include <QPointer>

#include <QList>

#include <functional>

// The gestures and keys of the player surface. This one has none yet; it applies the preferred speed.
class PlayerInteractions
{
public:
    PlayerInteractions(Player *player, std::function<double()> speed) : m_player(player), m_speed(std::move(speed)) {}

    void cancelGestures() {}
    // Sets the player to the screen's preferred speed.
    QCoro::Task<> applySpeed()
    {
        if (m_player && !m_player->disposed() && !m_disposed)
            m_player->setRate(m_speed());
        co_return;
    }
    // The speed change a hold gesture left running; none here.
    QCoro::Task<> pendingSpeedChange() { co_return; }
    void dispose() { m_disposed = true; }
    // A key of the player surface; true when taken. This one takes none and only remembers the presses.
    bool key(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool press)
    {
        Q_UNUSED(modifiers);
        Q_UNUSED(autoRepeat);
        if (press)
            m_keys << key;
        return false;
    }
    [[nodiscard]] const QList<int> &keys() const { return m_keys; }

private:
    QPointer<Player> m_player;
    std::function<double()> m_speed;
    bool m_disposed = false;
    QList<int> m_keys;
};
