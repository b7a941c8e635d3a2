/*
 * Settles a hand-off with a JSON outcome that is kept twice: in the completion for whoever waits
 * on it, and as a plain copy that can be read at once. Cancelling raises the flag and signals but
 * leaves the result open, so fail() can still settle it afterwards. The process-wide link pointer
 * also lives here and starts out null.
 */
#include "core/lan_incoming_playback.h"

LanIncomingPlayback::LanIncomingPlayback(DramaDetail detail, int episodeIndex, qint64 userEpoch,
                                         double startPosition, QObject *parent)
    : QObject(parent), m_detail(std::move(detail)), m_episodeIndex(episodeIndex), m_userEpoch(userEpoch),
      m_startPosition(startPosition)
{
}

LanIncomingPlayback::LanIncomingPlayback(DramaDetail detail, int episodeIndex, PlaybackPlan plan, qint64 userEpoch,
                                         double startPosition, QObject *parent)
    : LanIncomingPlayback(std::move(detail), episodeIndex, userEpoch, startPosition, parent)
{
    m_plan = std::move(plan);
}

void LanIncomingPlayback::fail(const QString &message)
{
    if (m_result.settled())
        return;
    Json value = Json::object();
    value["state"] = "failed";
    value["message"] = json::toStd(message);
    // Stored before the completion resolves, so whatever runs because of that already finds
    // resultValue() filled.
    m_resultValue = value;
    m_result.resolve(std::move(value));
}

void LanIncomingPlayback::acknowledge(double position)
{
    if (m_cancelled || m_result.settled())
        return;
    Json value = Json::object();
    value["state"] = "playing";
    value["position"] = position;
    m_resultValue = value;
    m_result.resolve(std::move(value));
}

namespace {

LanPlaybackLink *g_link = nullptr;

} // namespace

LanPlaybackLink *LanPlaybackLink::instance()
{
    return g_link;
}

void LanPlaybackLink::setInstance(LanPlaybackLink *link)
{
    g_link = link;
}

void LanIncomingPlayback::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelledChanged();
}
