#pragma once

#include "core/async.h"
#include "core/failures.h"
#include "core/lan_incoming_playback.h"
#include "playback/playback_session.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_lan_link.h"
#include "support/fake_playback_repository.h"
#include "support/fake_player.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

// What the tests of the player screen, its session, recovery driver and LAN bridge share: the drama, the services
// a screen plays through, and the session of a screen built on its own, with the fixture in the screen's place.
namespace {

using test::FakePush;
using test::RecordingLink;

inline DramaDetail sampleDetail(int episodes = 3)
{
    DramaDetail detail = makeDetail(makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来")), episodes);
    for (Episode &episode : detail.episodes)
        episode.title = QStringLiteral("第%1集").arg(episode.number);
    return detail;
}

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

// Lets queued calls and the turns of the serial chain run.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QTest::qWait(1);
}

// A step or callback with nothing to wait for.
inline QCoro::Task<> nothingToAwait()
{
    co_return;
}

// A manual clock, the LAN link, a real store in memory and a repository that logs its plans.
struct PlaybackServices {
    [[nodiscard]] QList<WatchEntry> history() const
    {
        QList<WatchEntry> entries;
        for (const auto &[id, entry] : LocalStoreTestAccess::history(store))
            entries << entry;
        return entries;
    }

    // Parameters of a screen that plays downloaded files, which the repository has for every episode.
    PlaybackParameters localFiles()
    {
        repository.local = [](const Episode &episode) {
            return std::optional(PlaybackPlan::localFile(QStringLiteral("/media/%1.mp4").arg(episode.number)));
        };
        PlaybackParameters parameters;
        parameters.local = true;
        return parameters;
    }

    test::ManualClockScope clock;
    RecordingLink link;
    std::shared_ptr<MemoryPreferences> preferences = test::storedRecord(Json::object(
        {{"profiles", test::twoUsers()}, {"forceLogin", false}, {"activeProfile", "default"}}));
    LocalStore store{preferences};
    FakePlaybackRepository repository;
    // Sessions given back while the player still had them open.
    QStringList releasedWhileOpen;
};

// A hand-off of the second episode from `start` seconds, for the user the store has now.
inline std::unique_ptr<LanIncomingPlayback> makeHandoff(PlaybackServices &services, double start)
{
    const PlaybackPlan plan = services.repository.makePlan(sampleDetail().episodes.at(1));
    return std::make_unique<LanIncomingPlayback>(sampleDetail(), 1, plan, services.store.profileEpoch(), start);
}

// The parameters of a screen that plays `incoming`.
inline PlaybackParameters handoffParameters(LanIncomingPlayback *incoming)
{
    PlaybackParameters parameters;
    parameters.index = incoming->episodeIndex();
    parameters.startPosition = incoming->startPosition();
    parameters.incoming = incoming;
    return parameters;
}

// What the player reports first of the hand-off it opened: the duration when known, no position yet (before the
// first frame), and the picture unless `picture` is false.
inline void reportHandoffStart(FakePlayer &player, qint64 durationMs, bool picture = true)
{
    if (durationMs > 0)
        player.reportDuration(durationMs);
    player.reportPosition(0);
    if (picture)
        player.reportVideoParams({{QStringLiteral("w"), 1280}, {QStringLiteral("h"), 720}});
}

// One open as the screen starts it.
struct ScreenOpen {
    // Seconds.
    double position = 0;
    PlanLease candidate;
    bool nextRoute = false;
    // A user's open, not a recovery's.
    bool userOpen = true;
};

// A `PlaybackSession` on a fake player. The fixture stands where the screen stands: it writes the state the
// session reads as the screen does (an open shows loading until the session reports it opened, a failure before
// the player shows its text) and logs each callback in `events` ("close", "taken s1", "opened s1",
// "failed <text>", "failed in the player <text>"). The fixtures of the recovery driver and the LAN bridge, which
// take a session, add their own steps through the hooks.
struct SessionFixture : PlaybackServices {
    SessionFixture()
    {
        repository.onRelease = [this](const QString &released) {
            if (session && !state.disposed && session->plan() && session->plan()->session == released)
                releasedWhileOpen << released;
        };
    }

    ~SessionFixture()
    {
        // A driver or bridge built over the session is gone by now: the hooks are not called any more.
        if (session && !state.disposed) {
            state.disposed = true;
            session->supersede();
            session->close();
        }
    }

    // Builds the session as the screen does at start, for the user the store has (or the hand-off's), and starts
    // its 5 s saves. The detail is three episodes unless given; the repository the fixture's unless given.
    PlaybackSession &make(PlaybackParameters parameters = {})
    {
        if (parameters.detail.episodes.isEmpty())
            parameters.detail = sampleDetail();
        if (!parameters.repository)
            parameters.repository = &repository;
        parameters.store = &store;
        m_parameters = std::move(parameters);
        state.started = true;
        state.index = m_parameters.index;
        PlaybackSession::Callbacks callbacks;
        callbacks.beforeClose = [this] {
            events << QStringLiteral("close");
            return nothingToAwait();
        };
        callbacks.taken = [this](const PlaybackPlan &plan) {
            events << QStringLiteral("taken ") + plan.session;
            state.opened = true;
            if (taken)
                taken(plan);
        };
        callbacks.opened = [this](StaleStepGuard step, PlaybackPlan plan) {
            return mediaOpened(std::move(step), std::move(plan));
        };
        callbacks.failed = [this](const std::exception_ptr &failure, bool inPlayer) {
            const QString text = failureText(failure);
            if (inPlayer) {
                events << QStringLiteral("failed in the player ") + text;
                return;
            }
            events << QStringLiteral("failed ") + text;
            state.loading = false;
            state.failure = text;
        };
        callbacks.flush = [this] {
            ++flushes;
            if (flushed)
                flushed();
        };
        session = std::make_unique<PlaybackSession>(m_parameters, state, user, &player, activity, std::move(callbacks));
        user = StaleStepGuard::of(session.get(), &store);
        if (m_parameters.incoming)
            user = user.atEpoch(m_parameters.incoming->userEpoch());
        session->start();
        if (built)
            built();
        return *session;
    }

    // Opens `index` as the screen's play does: the state shows it loading, and `opening` hears of it first.
    QCoro::Task<> open(int index, ScreenOpen opening = {})
    {
        PlaybackSession::Open request;
        request.index = index;
        request.episode = m_parameters.detail.episodes.at(index);
        request.candidate = std::move(opening.candidate);
        request.nextRoute = opening.nextRoute;
        request.position = opening.position;
        const StaleStepGuard step = session->beginOpen();
        state.index = index;
        state.loading = true;
        state.opened = false;
        state.failure.clear();
        if (this->opening)
            this->opening(opening.userOpen);
        co_await session->open(step, std::move(request));
    }

    // Builds the session and starts the open of its first episode (with the hand-off's plan, if any), as the
    // screen's start does; an open nobody holds has run on return.
    PlaybackSession &start(PlaybackParameters parameters = {})
    {
        const int index = parameters.index;
        ScreenOpen opening;
        opening.position = parameters.startPosition;
        if (const LanIncomingPlayback *incoming = parameters.incoming)
            opening.candidate = PlanLease(&repository, incoming->plan());
        make(std::move(parameters));
        fireAndForget(open(index, std::move(opening)));
        settle();
        return *session;
    }

    // The screen's disposal as far as the session goes: no open counts, the last save runs, the plan goes.
    void dispose()
    {
        if (state.disposed)
            return;
        state.disposed = true;
        if (disposing)
            disposing();
        session->supersede();
        fireAndForget(session->saveProgress(true));
        session->close();
    }

    // Disposes and waits until the chain has drained and no step runs; then every session handed out is back.
    bool finish()
    {
        dispose();
        bool drained = false;
        fireAndForget(drain(&drained));
        if (!QTest::qWaitFor([this, &drained] { return drained && activity.idle(); }, 20000))
            return false;
        settle();
        return true;
    }

    [[nodiscard]] const PlaybackParameters &parameters() const { return m_parameters; }

private:
    PlaybackParameters m_parameters;

public:
    FakePlayer player;
    PlayerScreenState state;
    ScreenActivity activity{[] {}};
    StaleStepGuard user;
    QStringList events;
    // What the driver or bridge built over the session asked of the screen, as its fixture logs it.
    QStringList steps;
    int flushes = 0;
    // What the driver or bridge built over the session does at the screen's steps.
    std::function<void()> built;
    std::function<void(bool userOpen)> opening;
    std::function<void(const PlaybackPlan &plan)> taken;
    // Once an open that still counts reached the player and stopped loading.
    std::function<void()> opened;
    std::function<void()> flushed;
    std::function<void()> disposing;
    std::unique_ptr<PlaybackSession> session;

private:
    QCoro::Task<> mediaOpened(StaleStepGuard step, PlaybackPlan plan)
    {
        events << QStringLiteral("opened ") + plan.session;
        if (!step.holds())
            co_return;
        state.loading = false;
        if (opened)
            opened();
    }

    QCoro::Task<> drain(bool *drained)
    {
        co_await session->serialize(nothingToAwait);
        *drained = true;
    }
};

// Checks, after a scenario, that every session went back once and none while it played.
#define FINISH(fixture)                                                         \
    do {                                                                        \
        QVERIFY((fixture).finish());                                            \
        QCOMPARE((fixture).repository.unreleased(), QString());                 \
        QCOMPARE((fixture).releasedWhileOpen, QStringList());                   \
    } while (false)

} // namespace
