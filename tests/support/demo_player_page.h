#pragma once

#include "core/async.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/test_support.h"
#include "support/player_page_opening.h"
#include "ui/app_navigator.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

namespace test {

// A libmpv player for tests: verbose log, no sound; with `videoOutput` it draws through an `MpvVideoItem`.
inline std::unique_ptr<MpvPlayer> silentPlayer(bool videoOutput)
{
    MpvPlayerOptions options;
    options.videoOutput = videoOutput;
    options.logLevel = QStringLiteral("v");
    auto player = std::make_unique<MpvPlayer>(options);
    player->setAudioOutput(false);
    return player;
}

// The player page in a window over the demo core and real libmpv, pushed the way the detail screen pushes it.
struct DemoPlayerPage {
    std::optional<LocalStore> store;
    std::optional<NativeRepository> repository;
    QList<Drama> dramas;
    PageWindow window;
    // The build tree's demo media, made once for every window test of the same clip length; false makes this
    // process's own, in its data folder.
    bool sharedMedia = true;

    // The demo core with clips of `clipSeconds`, its media ready, and the window shown in the dark theme.
    [[nodiscard]] bool start(int clipSeconds)
    {
        MediaEngine::initialize();
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(clipSeconds);
        if (sharedMedia)
            DemoCoreControl::apply(Json{{"mediaFolder", json::toStd(DemoCoreControl::sharedMediaFolder(clipSeconds))}});
        store.emplace(administratorRecord(Json::object({{"forceLogin", false}})));
        repository.emplace();
        repository->setStore(&*store);
        wait(repository->initialize());
        if (!DemoCoreControl::waitForMedia(300000))
            return false;
        dramas = wait(repository->catalog(QStringLiteral("hongguo"))).items;
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(silentPlayer(true)); });
        window.show(QStringLiteral("dark"));
        return true;
    }

    void stop()
    {
        window.view.reset();
        PlayerScreenHost::setPlayerFactory({});
    }

    // The screen of the page pushed for `drama`'s first episode, or null when no page came.
    PlayerScreen *push(const Drama &drama, double start, bool local, bool allowOnline)
    {
        const DramaDetail detail = wait(repository->detail(drama));
        PlayerLaunch launch = PlayerLaunch::online(detail, 0, start);
        launch.local = local;
        launch.allowOnline = allowOnline;
        test::openPlayerPage(launch, &*repository, &*store);
        if (!QTest::qWaitFor([this] { return window.depth() == 2; }, 20000))
            return nullptr;
        return window.top()->property("screen").value<PlayerScreen *>();
    }

    // Back to the first page; true once the player page is gone.
    [[nodiscard]] bool leave()
    {
        PageNavigator::instance().popToFirstPage();
        return QTest::qWaitFor([this] { return window.depth() == 1; }, 20000);
    }
};

} // namespace test
