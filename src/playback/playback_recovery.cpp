/*
 * Makes the decisions behind a recovery from plain state, without a timer or a player of its own:
 * which step comes next, whether the position has stood still too long, and whether the log points
 * to data that ends early. The caller passes in plans, clock readings and log lines, acts on the
 * answers and resets the state for a new play or file.
 */
#include "playback/playback_recovery.h"

#include <QRegularExpression>

PlaybackRecoveryAction PlaybackRecovery::next(const PlaybackPlan &plan)
{
    // A plan that keeps offering alternatives gives three of them and then Stop. One without any
    // gives Refresh once, then Stop unless the fresh plan brings alternatives.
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
    // A position first seen at 5000 ms counts as stalled from 25000 ms on, until it moves,
    // playback stops or reset() runs.
    if (active && playing && m_position && *m_position == position) {
        if (!m_since)
            m_since = nowMs;
        return nowMs - *m_since >= kStallMs;
    }
    // Also noted while inactive or paused, so that such time never counts towards a stall.
    m_position = position;
    m_since = nowMs;
    return false;
}

void PlaybackHealth::reset()
{
    m_position.reset();
    m_since.reset();
}

void StreamShortfall::reset(bool local)
{
    m_local = local;
    m_refused = false;
    m_ended = false;
    m_cut = false;
    m_asked = false;
}

bool StreamShortfall::note(const QString &prefix, const QString &text)
{
    if (m_local)
        return false;
    // FFmpeg's http protocol ("HTTP error 503 Service Unavailable") and its error texts ("Server returned 404
    // Not Found", "Server returned 5XX Server Error reply").
    static const QRegularExpression refusal(QStringLiteral("(?:HTTP error|Server returned) [45](?:\\d\\d|XX)\\b"));
    // FFmpeg's http protocol, when a connection closes before the body's stated length.
    if (text.contains(QLatin1String("Stream ends prematurely"))) {
        m_cut = true;
        return true;
    }
    if (text == QLatin1String("EOF reached.") && prefix == QLatin1String("lavf")) {
        m_ended = true;
        return true;
    }
    // The plain searches spare most lines the regular expression, which then accepts 404 or 5XX
    // but not a 302.
    if ((text.contains(QLatin1String("HTTP error")) || text.contains(QLatin1String("Server returned")))
        && refusal.match(text).hasMatch()) {
        m_refused = true;
        return true;
    }
    return false;
}

bool StreamShortfall::due(qint64 heldEnd, qint64 duration)
{
    // Only a positive answer uses up the one per file, so a check made too early can be repeated.
    if (m_local || m_asked || !(m_cut || (m_refused && m_ended && endsShort(heldEnd, duration))))
        return false;
    m_asked = true;
    return true;
}

bool StreamShortfall::endsShort(qint64 heldEnd, qint64 duration)
{
    // With a duration of 600000 ms, data held up to 598000 is not short, up to 597999 it is.
    return duration > 0 && duration - heldEnd > kShortMs;
}
