#pragma once

#include "core/lan_incoming_playback.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppRepository;
class LocalStore;

// The application-wide LAN link. This is its frame: the slot the shell fills, the hand-off handler, the
// playback-host slot, the push state the player shows, and release; discovery, pairing and synchronisation live
// on it.
class LanController : public LanPlaybackLink
{
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(bool receiving READ receiving NOTIFY receivingChanged)

public:
    // Opens the player page for a prepared hand-off; fails with the message for the sending device.
    using IncomingPlaybackHandler = std::function<QCoro::Task<>(std::shared_ptr<LanIncomingPlayback>)>;

    // `kind` is "tv" or "computer", what other devices are told this one is.
    LanController(AppRepository *repository, LocalStore *store, QString kind, QObject *parent = nullptr);
    ~LanController() override;

    // The application-wide controller; none before start-up succeeded and after shut-down.
    [[nodiscard]] static LanController *instance();
    static void setInstance(LanController *controller);

    [[nodiscard]] const QString &kind() const { return m_kind; }
    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    [[nodiscard]] LocalStore *store() const { return m_store; }

    // A native LAN session is open for the current user in the foreground.
    [[nodiscard]] bool receiving() const { return m_receiving; }

    [[nodiscard]] const IncomingPlaybackHandler &incomingPlaybackHandler() const { return m_incomingPlayback; }
    void setIncomingPlaybackHandler(IncomingPlaybackHandler handler) { m_incomingPlayback = std::move(handler); }

    [[nodiscard]] const std::optional<LanPlaybackHost> &playbackHost() const { return m_playbackHost; }
    void setPlaybackHost(std::optional<LanPlaybackHost> host) override { m_playbackHost = std::move(host); }
    void detachPlayback(const QString &token) override;
    // Asks for an automatic synchronisation now; the synchronisation side of the link fills it.
    void flush() override {}

    [[nodiscard]] bool pushing() const override { return m_pushing; }
    [[nodiscard]] QString connectedDeviceName() const override { return m_connectedDeviceName; }
    // Set by the push and the pairing sides of the link as a push runs and a device connects or goes.
    void setPushing(bool pushing);
    void setConnectedDeviceName(const QString &name);

    // Stops listening and drops the handler; a released controller does nothing more.
    void release();
    [[nodiscard]] bool released() const { return m_released; }

    // The session side of the link sets this as sessions open and close.
    void setReceiving(bool receiving);

Q_SIGNALS:
    void receivingChanged();

private:
    AppRepository *m_repository;
    LocalStore *m_store;
    QString m_kind;
    bool m_receiving = false;
    bool m_released = false;
    IncomingPlaybackHandler m_incomingPlayback;
    std::optional<LanPlaybackHost> m_playbackHost;
    bool m_pushing = false;
    QString m_connectedDeviceName;
};
