#pragma once

#include "playback/danmaku/danmaku_controller.h"
#include "playback/player_interactions.h"
#include "playback/player_screen.h"
#include "support/playback_session_fixture.h"
#include "ui/toaster.h"

#include <QPointer>
#include <QSignalSpy>

// The player screen on a scripted player, a repository that logs its plans and a real store in memory, for the
// tests of what the screen itself does with its session, recovery driver and LAN bridge.
namespace {

class RecordingToaster final : public Toaster
{
public:
    QStringList shown;
    void show(const QString &message, int durationMs) override
    {
        shown << message;
        Toaster::show(message, durationMs);
    }
};

struct Fixture : PlaybackServices {
    Fixture()
    {
        repository.onRelease = [this](const QString &session) {
            if (screen && !screen->disposed() && screen->plan() && screen->plan()->session == session)
                releasedWhileOpen << session;
        };
    }

    ~Fixture()
    {
        if (screen)
            screen->dispose();
    }

    PlayerScreen *make(PlayerScreen::Parameters parameters = {},
                       PlayerLifecycle lifecycle = PlayerLifecycle::Resumed)
    {
        if (parameters.detail.episodes.isEmpty())
            parameters.detail = sampleDetail();
        parameters.repository = &repository;
        parameters.store = &store;
        auto owned = std::make_unique<FakePlayer>();
        player = owned.get();
        screen = new PlayerScreen(std::move(parameters), std::move(owned), lifecycle);
        return screen;
    }

    PlayerScreen *start(PlayerScreen::Parameters parameters = {}, PlayerLifecycle lifecycle = PlayerLifecycle::Resumed)
    {
        make(std::move(parameters), lifecycle)->start();
        settle();
        return screen;
    }

    // Disposes the screen and waits until it has deleted itself; then every session it was handed is back.
    bool finish()
    {
        screen->dispose();
        if (!QTest::qWaitFor([this] { return screen.isNull(); }, 20000))
            return false;
        settle();
        return true;
    }

    RecordingToaster toaster;
    test::InstanceScope<Toaster> installToaster{&toaster};
    FakePlayer *player = nullptr;
    QPointer<PlayerScreen> screen;
};

// A hand-off of the second episode from `start` seconds, opened by the fixture's screen; the picture runs.
inline std::unique_ptr<LanIncomingPlayback> startHandoff(Fixture &f, double start, qint64 durationMs = 0)
{
    auto incoming = makeHandoff(f, start);
    f.start(handoffParameters(incoming.get()));
    reportHandoffStart(*f.player, durationMs);
    return incoming;
}

} // namespace
