#pragma once

#include "core/playback_plan.h"

#include <QtGlobal>

#include <optional>

// What an automatic recovery step does: the next route of the session, a fresh resolve, or give up.
enum class PlaybackRecoveryAction { Alternative, Refresh, Stop };

// The attempts of one user play: routes in order while the session has more, one fresh resolve, three steps in
// all. A user open resets it; a recovery open keeps it.
class PlaybackRecovery
{
public:
    static constexpr int kMaxAttempts = 3;

    [[nodiscard]] PlaybackRecoveryAction next(const PlaybackPlan &plan);
    void reset();

    [[nodiscard]] int attempts() const { return m_attempts; }
    [[nodiscard]] bool refreshed() const { return m_refreshed; }

private:
    int m_attempts = 0;
    bool m_refreshed = false;
};

// The stall check: a position that has not moved for 20 s while playback should run.
class PlaybackHealth
{
public:
    static constexpr qint64 kStallMs = 20000;

    // `nowMs` on a monotonic clock; `position` exactly as the player reports it, so any movement counts.
    [[nodiscard]] bool stalled(bool active, qint64 nowMs, bool playing, qint64 position);
    void reset();

private:
    std::optional<qint64> m_position;
    std::optional<qint64> m_since;
};
