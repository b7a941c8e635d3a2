#include "playback/playback_recovery.h"

PlaybackRecoveryAction PlaybackRecovery::next(const PlaybackPlan &plan)
{
    if (m_attempts >= kMaxAttempts)
        return PlaybackRecoveryAction::Stop;
    if (plan.hasAlternative()) {
        ++m_attempts;
        return PlaybackRecoveryAction::Alternative;
    }
    if (m_refreshed)
        return PlaybackRecoveryAction::Stop;
    ++m_attempts;
    m_refreshed = true;
    return PlaybackRecoveryAction::Refresh;
}

void PlaybackRecovery::reset()
{
    m_attempts = 0;
    m_refreshed = false;
}

bool PlaybackHealth::stalled(bool active, qint64 nowMs, bool playing, qint64 position)
{
    if (active && playing && m_position && *m_position == position) {
        if (!m_since)
            m_since = nowMs;
        return nowMs - *m_since >= kStallMs;
    }
    m_position = position;
    m_since = nowMs;
    return false;
}

void PlaybackHealth::reset()
{
    m_position.reset();
    m_since.reset();
}
