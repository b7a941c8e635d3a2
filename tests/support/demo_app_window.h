#pragma once

#include "app/app_bootstrap.h"
#include "app/savrin_app.h"
#include "core/async.h"
#include "core/native_repository.h"
#include "lan/lan_controller.h"
#include "playback/engine/media_engine.h"
#include "playback/playback_launch_screen.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/memory_preferences.h"
#include "support/player_page_opening.h"
#include "support/quick_items.h"
#include "ui/app_navigator.h"
#include "ui/quick_setup.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

namespace test {

// The whole application window over the demo core and real libmpv, started the way main starts it: the
// bootstrap's store, repository and LAN controller, the root view and its page stack with the hand-off opener.
struct DemoAppWindow {
    std::shared_ptr<MemoryPreferences> preferences = administratorRecord(Json::object({{"forceLogin", false}}));
    std::optional<AppBootstrap> bootstrap;
    std::optional<SavrinApp> app;
    std::optional<QQmlApplicationEngine> engine;
    QList<Drama> dramas;
    // The build tree's demo media, made once for every window test of the same clip length; false makes this
    // process's own, in its data folder.
    bool sharedMedia = true;

    // Clips of `clipSeconds`; false when the window or the media did not come.
    [[nodiscard]] bool start(int clipSeconds)
    {
        MediaEngine::initialize();
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(clipSeconds);
        if (sharedMedia)
            DemoCoreControl::apply(Json{{"mediaFolder", json::toStd(DemoCoreControl::sharedMediaFolder(clipSeconds))}});
        PlayerScreenHost::setPlayerFactory([] { return std::unique_ptr<Player>(silentPlayer(true)); });
        // The player opens through the one launcher, as start-up installs it.
        DirectPlaybackLauncher::install();
        const auto values = preferences;
        bootstrap.emplace(AppDevice::desktop(), [values] { return alreadyOpen(values); });
        app.emplace(&*bootstrap);
        engine.emplace();
        QuickSetup::prepareEngine(*engine);
        engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&*app)}});
        engine->load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
        if (!QTest::qWaitFor([this] { return find(QStringLiteral("homeScreen")) != nullptr; }, 30000))
            return false;
        if (!QTest::qWaitFor([this] { return navigator() && navigator()->navigationReady(); }, 10000))
            return false;
        if (!DemoCoreControl::waitForMedia(300000))
            return false;
        dramas = wait(bootstrap->repository()->catalog(QStringLiteral("hongguo"))).items;
        bootstrap->lanController()->setReceiving(true);
        return !dramas.isEmpty();
    }

    void stop()
    {
        if (bootstrap)
            bootstrap->shutdown();
        engine.reset();
        app.reset();
        bootstrap.reset();
        PlayerScreenHost::setPlayerFactory({});
    }

    [[nodiscard]] QQuickWindow *window() const
    {
        return !engine || engine->rootObjects().isEmpty() ? nullptr
                                                          : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    }
    [[nodiscard]] QQuickItem *find(const QString &name) const
    {
        return window() ? findItem(window()->contentItem(), name) : nullptr;
    }
    [[nodiscard]] AppNavigator *navigator() const
    {
        QQuickItem *stack = find(QStringLiteral("pageStack"));
        return stack ? stack->property("navigator").value<AppNavigator *>() : nullptr;
    }
    [[nodiscard]] QQuickItem *stack() const { return find(QStringLiteral("pageStack")); }
    [[nodiscard]] int depth() const { return stack()->property("depth").toInt(); }
    [[nodiscard]] QQuickItem *top() const { return stack()->property("currentItem").value<QQuickItem *>(); }
    // The screen of the page on top, or null when it is no player page.
    [[nodiscard]] PlayerScreen *topScreen() const { return top()->property("screen").value<PlayerScreen *>(); }

    // Opens episode `index` of `detail` from `start` seconds as the detail screen opens it; its screen, or null.
    PlayerScreen *open(const DramaDetail &detail, int index, double start)
    {
        const int before = depth();
        test::openPlayerPage(PlayerLaunch::online(detail, index, start), bootstrap->repository(), bootstrap->store());
        if (!QTest::qWaitFor([&] { return depth() == before + 1; }, 20000))
            return nullptr;
        return topScreen();
    }

    // A hand-off of episode `index` of `detail` from `start` seconds, its stream prepared by the core for this user.
    std::shared_ptr<LanIncomingPlayback> prepare(const DramaDetail &detail, int index, double start)
    {
        const PlaybackPlan plan
            = wait(bootstrap->repository()->prepareHandoff(detail.drama, detail.episodes.at(index), 0));
        return std::make_shared<LanIncomingPlayback>(detail, index, plan, bootstrap->store()->profileEpoch(), start);
    }
};

} // namespace test
