#include "ui/app_navigator.h"

void AppNavigator::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void AppNavigator::openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback)
{
    m_incoming = std::move(playback);
    Q_EMIT incomingPlaybackRequested(m_incoming.get());
}
