#pragma once

#include "core/playback_plan.h"

#include <QString>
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

// A stream that will end early, read from the player's log. The HLS demuxer skips segments the server refuses
// without reporting an error and only ends the file, so the player would first play out what it holds before
// anything looks wrong. A refusal and the demuxer's end, with the held data ending short of the episode, tell
// it at once. A body cut off mid-way ("Stream ends prematurely") is skipped the same silent way but the file
// goes on, so the episode would run through on what is left: it tells at once by itself. Local files are never
// short.
class StreamShortfall
{
public:
    // Held data that ends further than this before the episode's end is short.
    static constexpr qint64 kShortMs = 2000;

    // A new file.
    void reset(bool local);
    // One line of the player's log; true when it was one of the two signs.
    bool note(const QString &prefix, const QString &text);
    // True once per file: a cut body, or both other signs seen and the data held ends short.
    [[nodiscard]] bool due(qint64 heldEnd, qint64 duration);
    // Some of this file's data was cut off: its end is not the episode's.
    [[nodiscard]] bool cut() const { return m_cut; }
    // An unknown duration is never short.
    [[nodiscard]] static bool endsShort(qint64 heldEnd, qint64 duration);

private:
    bool m_local = false;
    bool m_refused = false;
    bool m_ended = false;
    bool m_cut = false;
    bool m_asked = false;
};
