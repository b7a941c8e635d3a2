#pragma once

#include "core/drama.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class AppRepository;
class LocalStore;

// How catalogue screens start watching a drama without its detail page. The playback library provides it and
// start-up installs it, so the screens that call it need not link the player.
class PlaybackLauncher
{
public:
    virtual ~PlaybackLauncher() = default;

    // The installed launcher; without one, a launcher that opens nothing.
    [[nodiscard]] static PlaybackLauncher &instance();
    // Replaces the process's launcher (start-up, tests); nullptr restores the one that opens nothing. Not owned.
    static void setInstance(PlaybackLauncher *launcher);

    // Reads the drama's episodes and plays it from where the user left off; completes once the player has closed
    // or the attempt ended. Handles every failure itself. A launch from a `context` whose earlier launch has not
    // pushed its player or ended yet is ignored.
    virtual QCoro::Task<> openDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository> repository,
                                       QPointer<LocalStore> store) = 0;
    // A launch from `context` is still before its player.
    [[nodiscard]] virtual bool launching(const QObject *context) const = 0;
};
