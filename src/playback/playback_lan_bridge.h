#pragma once

#include "core/lan_incoming_playback.h"
#include "core/stale_step.h"
#include "playback/playback_session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class Player;

// A player screen's side of the LAN link: the host it registers under a fresh token at every open (whose stop
// pauses and saves), the confirmation of the hand-off it plays and its failure once the receiver's user acts,
// and the push of the shown episode to another device.
class PlaybackLanBridge : public QObject
{
    Q_OBJECT

public:
    struct Callbacks {
        // The host's description of what plays.
        std::function<QString()> title;
        // Seconds, where the pushed episode resumes.
        std::function<double()> position;
        // Pauses and saves through the chain, unless a newer open started meanwhile.
        std::function<QCoro::Task<>()> stop;
        // A push marks a panel open while it runs.
        std::function<void(bool open)> setPanelOpen;
        std::function<void()> cancelInteractions;
        std::function<void(const QString &text)> notice;
    };

    // `user` is the screen's guard of the user it plays for, kept by the screen.
    PlaybackLanBridge(const PlaybackParameters &parameters, const PlayerScreenState &state, const StaleStepGuard &user,
                      PlaybackSession &session, Player *player, ScreenActivity &activity, Callbacks callbacks);

    // Adopts the screen's hand-off, if any: the link's stop reaches the player while the hand-off stays attached.
    void adoptHandoff();
    // Lets go of the host's token and registers the host under a fresh one.
    void renewHost();
    // Registers the host (again) with what plays now.
    void attach();
    // Confirms the hand-off once the picture runs inside its window, or fails it past the episode's end.
    void acknowledgeHandoff();
    // The receiver's user acted: the hand-off no longer follows, and the sender hears why.
    void detachHandoff(const QString &message);
    void failHandoff(const QString &message);
    void flush();
    // The screen goes: the host leaves the link and the hand-off fails.
    void dispose();

    // Offered while a LAN link runs, never for a media library file.
    [[nodiscard]] bool pushAvailable() const;
    [[nodiscard]] bool pushing() const;
    // Empty while no device is connected.
    [[nodiscard]] QString pushDeviceName() const;
    // Pushes the shown episode to another device; the player pauses itself once the receiver plays. A failed
    // push shows its message as a notice.
    QCoro::Task<> pushEpisode();

private:
    static QCoro::Task<> stopIfAlive(QPointer<PlaybackLanBridge> bridge, bool whileAttached);
    [[nodiscard]] bool pushCurrent(const StaleStepGuard &step, int index) const;
    static QCoro::Task<> pushStarted(QPointer<PlaybackLanBridge> bridge, StaleStepGuard step, int index);

    const PlaybackParameters &m_parameters;
    const PlayerScreenState &m_state;
    const StaleStepGuard &m_user;
    PlaybackSession &m_session;
    Player *m_player;
    ScreenActivity &m_activity;
    Callbacks m_callbacks;
    QString m_hostToken;
    bool m_handoffAttached = true;
    std::optional<double> m_acknowledgeFrom;
};
