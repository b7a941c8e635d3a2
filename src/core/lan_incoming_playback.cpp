#include "core/lan_incoming_playback.h"

LanIncomingPlayback::LanIncomingPlayback(DramaDetail detail, int episodeIndex, qint64 userEpoch,
                                         double startPosition, QObject *parent)
    : QObject(parent), m_detail(std::move(detail)), m_episodeIndex(episodeIndex), m_userEpoch(userEpoch),
      m_startPosition(startPosition)
{
}

void LanIncomingPlayback::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelledChanged();
}
