#pragma once

#include "core/drama.h"
#include "core/playback_launcher.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class AppRepository;
class LocalStore;

// Starts watching a drama without its detail page: reads its episodes, publishes and stores the fresh record,
// picks the episode and position to continue with, asks once before a VIP episode and pushes the player,
// completing when the player has closed or the attempt ended. Every step after a wait stops without a word when
// `context` is gone or the access epoch moved; a failure otherwise re-publishes the drama's newest record with a
// cover retry and shows its message. A second launch from the same `context` before the first has pushed its
// player or ended does nothing.
QCoro::Task<> openPlaybackDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository> repository,
                                   QPointer<LocalStore> store);

// A launch from `context` is still before its player.
[[nodiscard]] bool playbackLaunching(const QObject *context);

// Pushes the player page for `launch`, completing once it is gone; nothing when a service is gone. What every
// opener of the player comes down to.
QCoro::Task<> openPlayerPage(PlayerLaunch launch, QPointer<AppRepository> repository, QPointer<LocalStore> store);

// The launcher the catalogue screens reach through PlaybackLauncher.
class DirectPlaybackLauncher final : public PlaybackLauncher
{
public:
    QCoro::Task<> open(PlayerLaunch launch, QPointer<AppRepository> repository, QPointer<LocalStore> store) override
    {
        return openPlayerPage(std::move(launch), std::move(repository), std::move(store));
    }
    QCoro::Task<> openDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository> repository,
                               QPointer<LocalStore> store) override
    {
        return openPlaybackDirectly(std::move(context), std::move(drama), std::move(repository), std::move(store));
    }
    [[nodiscard]] bool launching(const QObject *context) const override { return playbackLaunching(context); }

    // Installs the process's one launcher.
    static void install();
};
