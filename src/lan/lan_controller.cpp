/*
 * Keeps the application-wide controller in a local slot mirrored into LanPlaybackLink, and holds
 * playback and push state whose setters signal only real changes.
 */
#include "lan/lan_controller.h"

#include <QPointer>

namespace {

QPointer<LanController> s_instance;

} // namespace

LanController::LanController(AppRepository *repository, LocalStore *store, QString kind, QObject *parent)
    : LanPlaybackLink(parent), m_repository(repository), m_store(store),
      m_kind(std::move(kind))
{
}

LanController::~LanController()
{
    // Compares first, so destroying an older controller leaves a newer one registered.
    if (s_instance == this)
        s_instance = nullptr;
    if (LanPlaybackLink::instance() == this)
        LanPlaybackLink::setInstance(nullptr);
}

LanController *LanController::instance()
{
    return s_instance;
}

void LanController::setInstance(LanController *controller)
{
    s_instance = controller;
    LanPlaybackLink::setInstance(controller);
}

void LanController::detachPlayback(const QString &token)
{
    // A late detach carrying an earlier token leaves the current host in place.
    if (m_playbackHost && m_playbackHost->token == token)
        m_playbackHost.reset();
}

void LanController::setPushing(bool pushing)
{
    if (m_pushing == pushing)
        return;
    m_pushing = pushing;
    Q_EMIT pushChanged();
}

void LanController::setConnectedDeviceName(const QString &name)
{
    if (m_connectedDeviceName == name)
        return;
    m_connectedDeviceName = name;
    Q_EMIT pushChanged();
}

void LanController::release()
{
    if (m_released)
        return;
    m_released = true;
    // Flag and handler go first, so listeners of the signals below already see a released
    // controller.
    m_incomingPlayback = {};
    m_playbackHost.reset();
    setReceiving(false);
    setPushing(false);
    setConnectedDeviceName(QString());
}

void LanController::setReceiving(bool receiving)
{
    // After release only false passes, which lets release() itself switch receiving off.
    if (m_receiving == receiving || (receiving && m_released))
        return;
    m_receiving = receiving;
    Q_EMIT receivingChanged();
}
