#pragma once

#include "core/app_repository.h"
#include "core/async.h"
#include "core/playback_launcher.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"

#include <QPointer>

#include <utility>

namespace test {

// Opens the player page for `launch` through the player's own launcher and the installed navigator, as the
// screens do; the page comes on a later turn.
inline void openPlayerPage(PlayerLaunch launch, AppRepository *repository, LocalStore *store)
{
    static DirectPlaybackLauncher launcher;
    fireAndForget(launcher.open(std::move(launch), QPointer<AppRepository>(repository), QPointer<LocalStore>(store)));
}

} // namespace test
