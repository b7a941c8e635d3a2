/*
 * Builds launch values and keeps the process-wide launcher pointer, which falls back to a
 * do-nothing launcher while null.
 */
#include "core/playback_launcher.h"

#include <utility>

namespace {

class NoLauncher final : public PlaybackLauncher
{
public:
    // Completes without suspending, so a caller awaiting it simply carries on.
    QCoro::Task<> open(PlayerLaunch, QPointer<AppRepository>, QPointer<LocalStore>) override { co_return; }
    QCoro::Task<> openDirectly(QPointer<QObject>, Drama, QPointer<AppRepository>, QPointer<LocalStore>) override
    {
        co_return;
    }
    [[nodiscard]] bool launching(const QObject *) const override { return false; }
};

// Returns a reference so that the setter can assign through it; the pointer starts out null.
PlaybackLauncher *&installed()
{
    static PlaybackLauncher *launcher = nullptr;
    return launcher;
}

} // namespace

PlayerLaunch PlayerLaunch::online(DramaDetail detail, int index, double startPosition)
{
    PlayerLaunch launch;
    launch.detail = std::move(detail);
    launch.index = index;
    launch.startPosition = startPosition;
    return launch;
}

PlayerLaunch PlayerLaunch::handOff(LanIncomingPlayback &playback)
{
    PlayerLaunch launch = online(playback.detail(), playback.episodeIndex(), playback.startPosition());
    // Held through a QPointer: the launch does not own the hand-off and reads null once that is
    // destroyed.
    launch.incoming = &playback;
    return launch;
}

PlaybackLauncher &PlaybackLauncher::instance()
{
    static NoLauncher none;
    return installed() ? *installed() : none;
}

void PlaybackLauncher::setInstance(PlaybackLauncher *launcher)
{
    installed() = launcher;
}
