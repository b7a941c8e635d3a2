#pragma once

#include "core/drama.h"
#include "core/lan_incoming_playback.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class AppRepository;
class LocalStore;

// What the player page opens: the episode it starts with, from where, and how it may play. A whole value, so an
// opener cannot leave a field out; the services go beside it.
class PlayerLaunch
{
    Q_GADGET
    Q_PROPERTY(DramaDetail detail MEMBER detail)
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(double startPosition MEMBER startPosition)
    Q_PROPERTY(bool local MEMBER local)
    Q_PROPERTY(bool allowOnline MEMBER allowOnline)
    Q_PROPERTY(QString mediaItemId MEMBER mediaItemId)
    Q_PROPERTY(LanIncomingPlayback *incoming READ incomingPlayback)

public:
    DramaDetail detail{};
    // Position in the detail's episode list.
    int index = 0;
    // Seconds; 0 or less is the beginning.
    double startPosition = 0;
    // Plays downloaded files, never online or prepared plans.
    bool local = false;
    // After a local failure the user may switch to online playback.
    bool allowOnline = true;
    // A finished file of the media library: progress goes to the media history.
    QString mediaItemId{};
    // A prepared hand-off whose plan plays the first episode; none for the other openers.
    QPointer<LanIncomingPlayback> incoming{};

    // An online episode of `detail`, from `startPosition`.
    [[nodiscard]] static PlayerLaunch online(DramaDetail detail, int index, double startPosition = 0);
    // The playback another device handed over: its detail, episode and position, played from its plan.
    [[nodiscard]] static PlayerLaunch handOff(LanIncomingPlayback &playback);

    [[nodiscard]] LanIncomingPlayback *incomingPlayback() const { return incoming.data(); }

    friend bool operator==(const PlayerLaunch &a, const PlayerLaunch &b)
    {
        return a.detail == b.detail && a.index == b.index && a.startPosition == b.startPosition && a.local == b.local
               && a.allowOnline == b.allowOnline && a.mediaItemId == b.mediaItemId
               && a.incoming.data() == b.incoming.data();
    }
};

// How screens open the player, and how catalogue screens start watching a drama without its detail page. The
// playback library provides it and start-up installs it, so the screens that call it need not link the player.
class PlaybackLauncher
{
public:
    virtual ~PlaybackLauncher() = default;

    // The installed launcher; without one, a launcher that opens nothing.
    [[nodiscard]] static PlaybackLauncher &instance();
    // Replaces the process's launcher (start-up, tests); nullptr restores the one that opens nothing. Not owned.
    static void setInstance(PlaybackLauncher *launcher);

    // Pushes the player page for `launch`, playing through `repository` and `store`; completes once the page is
    // gone (at once when it could not be shown). The one way to the player page.
    virtual QCoro::Task<> open(PlayerLaunch launch, QPointer<AppRepository> repository,
                               QPointer<LocalStore> store) = 0;
    // Reads the drama's episodes and plays it from where the user left off; completes once the player has closed
    // or the attempt ended. Handles every failure itself. A launch from a `context` whose earlier launch has not
    // pushed its player or ended yet is ignored.
    virtual QCoro::Task<> openDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository> repository,
                                       QPointer<LocalStore> store) = 0;
    // A launch from `context` is still before its player.
    [[nodiscard]] virtual bool launching(const QObject *context) const = 0;
};
