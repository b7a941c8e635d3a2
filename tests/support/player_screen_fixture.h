#pragma once

#include "core/async.h"
#include "playback/danmaku/danmaku_controller.h"
#include "playback/player_interactions.h"
#include "playback/player_screen.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_playback_repository.h"
#include "support/fake_lan_link.h"
#include "support/fake_player.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// The player screen on a scripted player, a repository that logs its plans and a real store in memory, for the
// tests of the screen and of its parts.
namespace {

using test::FakePush;
using test::RecordingLink;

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

// "playing <seconds>", "failed <message>", or empty while the hand-off has no result.
inline QString resultOf(const LanIncomingPlayback &incoming)
{
    if (!incoming.resultValue())
        return {};
    const Json &value = *incoming.resultValue();
    if (value["state"] == "playing")
        return QStringLiteral("playing ") + QString::number(value["position"].get<double>(), 'f', 3);
    return QStringLiteral("failed ") + QString::fromStdString(value["message"].get<std::string>());
}

inline DramaDetail sampleDetail(int episodes = 3)
{
    DramaDetail detail;
    detail.drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    detail.drama.episodes = episodes;
    for (int i = 1; i <= episodes; ++i) {
        Episode episode;
        episode.id = QStringLiteral("e%1").arg(i);
        episode.number = i;
        episode.title = QStringLiteral("第%1集").arg(i);
        detail.episodes << episode;
    }
    return detail;
}

// Lets queued calls and the turns of the serial chain run.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QTest::qWait(1);
}

struct Fixture {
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

    [[nodiscard]] QList<WatchEntry> history() const
    {
        QList<WatchEntry> entries;
        for (const auto &[id, entry] : LocalStoreTestAccess::history(store))
            entries << entry;
        return entries;
    }

    test::ManualClockScope clock;
    RecordingToaster toaster;
    test::InstanceScope<Toaster> installToaster{&toaster};
    RecordingLink link;
    std::shared_ptr<MemoryPreferences> preferences = test::storedRecord(Json::object(
        {{"profiles", test::twoUsers()}, {"forceLogin", false}, {"activeProfile", "default"}}));
    LocalStore store{preferences};
    FakePlaybackRepository repository;
    FakePlayer *player = nullptr;
    QPointer<PlayerScreen> screen;
    QStringList releasedWhileOpen;
};

// A hand-off of the second episode from `start` seconds, opened by the fixture's screen; the picture runs.
inline std::unique_ptr<LanIncomingPlayback> startHandoff(Fixture &f, double start, qint64 durationMs = 0)
{
    const PlaybackPlan plan = f.repository.makePlan(sampleDetail().episodes.at(1));
    auto incoming = std::make_unique<LanIncomingPlayback>(sampleDetail(), 1, plan, f.store.profileEpoch(), start);
    PlayerScreen::Parameters parameters;
    parameters.index = 1;
    parameters.startPosition = start;
    parameters.incoming = incoming.get();
    f.start(parameters);
    if (durationMs > 0)
        f.player->reportDuration(durationMs);
    // Before the first frame the engine reports no position yet.
    f.player->reportPosition(0);
    f.player->reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
    return incoming;
}

// Checks, after a scenario, that every session went back once and none while it played.
#define FINISH(fixture)                                                         \
    do {                                                                        \
        QVERIFY((fixture).finish());                                            \
        QCOMPARE((fixture).repository.unreleased(), QString());                 \
        QCOMPARE((fixture).releasedWhileOpen, QStringList());                   \
    } while (false)

} // namespace
