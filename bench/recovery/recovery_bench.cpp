/*
 * Opens the player page anew for every round, upsets or leaves alone the demo core behind it, and
 * times from a chosen event to the first frame drawn after playback restarts. The factory
 * installed by main() leaves each new player in g_player, where push() waits for it and FirstFrame
 * attaches to it; pop() then waits until the screen is destroyed. Faults, failures and delays stay
 * set in the core from round to round, so whoever sets one also lifts it. The factory has to be
 * installed before the first round, and the window goes before the store it uses.
 */
#include "common/store_records.h"
#include "core/async.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/playback_preloader.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/player_page_opening.h"
#include "support/test_support.h"
#include "ui/app_navigator.h"
#include "ui/quick_setup.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <functional>
#include <vector>

// Automatic recovery against the user's own retry, and the advance to the next episode with and without its plan
// prepared, on the real page under the display, the demo core's streams and real libmpv.
namespace {

constexpr int kRounds = 3;
constexpr int kClipSeconds = 12;
// The plain HLS drama: its routes take the faults.
constexpr int kDrama = 6;
// Points at the player made last without owning it; it is only valid while that player's page is
// open.
MpvPlayer *g_player = nullptr;

double wallMs()
{
    // Wall time, not an elapsed timer, because recoveryRound() subtracts a time stamp that comes
    // from the demo core.
    return double(QDateTime::currentMSecsSinceEpoch());
}

template<typename Predicate>
bool waitUntil(Predicate done, int timeoutMs, const char *what)
{
    const bool reached = QTest::qWaitFor(std::move(done), timeoutMs);
    if (!reached)
        std::fprintf(stderr, "timed out waiting for %s\n", what);
    return reached;
}

// The wall time of the first frame drawn after a playback restart that `wanted` accepts.
class FirstFrame
{
public:
    FirstFrame(QQuickWindow *window, std::function<bool()> wanted) : m_wanted(std::move(wanted))
    {
        // A swapped frame counts only once a wanted restart has been seen, since the window can
        // draw frames for other reasons too; the test for a negative `m_at` keeps the first such
        // frame.
        m_frame = QObject::connect(window, &QQuickWindow::frameSwapped, [this] {
            if (m_restarted && m_at < 0)
                m_at = wallMs();
        });
    }
    ~FirstFrame()
    {
        // Both lambdas hold `this`, and the window outlives the object, so they must be cut off
        // here; for the same reason the class cannot be copied.
        QObject::disconnect(m_frame);
        QObject::disconnect(m_restart);
    }
    FirstFrame(const FirstFrame &) = delete;
    FirstFrame &operator=(const FirstFrame &) = delete;

    // Follows the player the page has made by now.
    void watch(MpvPlayer *player)
    {
        QObject::disconnect(m_restart);
        m_restart = QObject::connect(player, &MpvPlayer::playbackRestarted, [this] {
            // The condition is asked at the restart, not at the frame, and its yes is kept until a
            // frame comes.
            if (m_wanted())
                m_restarted = true;
        });
    }

    double wait(const char *what)
    {
        waitUntil([this] { return m_at >= 0; }, 60000, what);
        return m_at;
    }

private:
    std::function<bool()> m_wanted;
    QMetaObject::Connection m_frame;
    QMetaObject::Connection m_restart;
    bool m_restarted = false;
    double m_at = -1;
};

// Counts the resolves of each episode, to tell whether an advance used a prepared plan.
class CountingRepository final : public NativeRepository
{
public:
    QHash<qint64, int> resolves;

    QCoro::Task<PlaybackPlan> resolve(Drama drama, Episode episode, int quality) override
    {
        resolves[episode.number] += 1;
        return NativeRepository::resolve(std::move(drama), std::move(episode), quality);
    }
};

struct Recovery {
    // From the first refused segment, and from the failure reaching the screen, to the second route's frame.
    double fromRefusal = 0;
    double fromReport = 0;
};

struct Bench {
    test::PageWindow window;
    CountingRepository repository;
    LocalStore *store = nullptr;
    DramaDetail detail;

    PlayerScreen *push()
    {
        // Cleared before the page is opened; otherwise the wait below would accept the pointer
        // left by the previous round.
        g_player = nullptr;
        test::openPlayerPage(PlayerLaunch::online(detail, 0), &repository, store);
        waitUntil([] { return g_player != nullptr; }, 5000, "the player");
        return window.top()->property("screen").value<PlayerScreen *>();
    }

    void pop(PlayerScreen *screen)
    {
        // The QPointer turns null when the screen is destroyed, so the wait below can tell that
        // the old screen is really gone before the next round starts.
        QPointer<PlayerScreen> leaving(screen);
        PageNavigator::instance().popToFirstPage();
        waitUntil([&] { return leaving.isNull(); }, 10000, "the screen's end");
    }

    // From the first refused segment of route 1 to the first frame on route 2.
    Recovery recoveryRound()
    {
        const std::string drama = json::toStd(detail.drama.sourceId);
        // Route 0 of the core is the screen's route 1. The fault is set before the page opens, so
        // that it is in force from the first segment request.
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", drama}, {"route", 0}, {"fromSegment", 1}}})}});
        PlayerScreen *screen = nullptr;
        // The watcher is made before the screen exists, so the condition takes `screen` by
        // reference and answers no while it is null.
        FirstFrame frame(window.view.get(), [&screen] { return screen && screen->routeNumber() == 2; });
        screen = push();
        if (g_player)
            frame.watch(g_player);
        double reported = -1;
        const QMetaObject::Connection asked = QObject::connect(screen, &PlayerScreen::recoveryRequested, [&] {
            if (reported < 0)
                reported = wallMs();
        });
        const double shown = frame.wait("the second route's first frame");
        QObject::disconnect(asked);
        // An empty request sets nothing; it is made for the reply, which carries the time of the
        // first refused segment.
        const double refused = double(DemoCoreControl::apply(Json::object())["firstStreamFaultAt"].get<qint64>());
        pop(screen);
        DemoCoreControl::apply(Json{{"streamFaults", nullptr}});
        // Both spans end at the same frame: refused at 10,000, reported at 10,200 and shown at
        // 11,400 give 1,400 and 1,200 ms.
        return {shown - refused, shown - reported};
    }

    // From "重试播放" to the first frame of the reopened episode.
    double retryRound()
    {
        PlayerScreen *screen = nullptr;
        bool retried = false;
        FirstFrame first(window.view.get(), [] { return true; });
        screen = push();
        if (g_player)
            first.watch(g_player);
        first.wait("the first frame");
        FirstFrame again(window.view.get(), [&retried] { return retried; });
        again.watch(g_player);
        const double tapped = wallMs();
        // Set before retryPlayback(), so that no restart caused by the retry can be turned down;
        // restarts before this point are not counted.
        retried = true;
        screen->retryPlayback();
        const double shown = again.wait("the retried episode's first frame");
        pop(screen);
        return shown - tapped;
    }

    // From the end of episode 1 to the first frame of episode 2; `prepared` lets the preloader hold its plan.
    double advanceRound(bool prepared)
    {
        // With its requests failing, the preloader gets no plan, and the advance has to resolve
        // episode 2 itself.
        if (!prepared)
            DemoCoreControl::apply(Json{{"failures", {{"preload", {{"error", "预加载暂停"}}}}}});
        PlayerScreen *screen = nullptr;
        FirstFrame frame(window.view.get(), [&screen] { return screen && screen->loadedIndex() == 1; });
        screen = push();
        if (g_player)
            frame.watch(g_player);
        double ended = -1;
        const QMetaObject::Connection end = QObject::connect(g_player, &Player::completedChanged, [&](bool done) {
            if (done && ended < 0)
                ended = wallMs();
        });
        if (prepared)
            waitUntil([screen] { return screen->preloader()->plan().has_value(); }, 30000, "the prepared plan");
        const double shown = frame.wait("the next episode's first frame");
        QObject::disconnect(end);
        // A prepared round must show no resolve of episode 2, an unprepared one at least one. One
        // resolve in a prepared round gives `true == false`, and the message below is printed.
        const bool held = prepared == (repository.resolves.value(2) == 0);
        repository.resolves.clear();
        pop(screen);
        DemoCoreControl::apply(Json{{"failures", {{"preload", nullptr}}}});
        if (!held)
            std::fprintf(stderr, "the preloader did not do what the round asked\n");
        return shown - ended;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);
    MediaEngine::initialize();
    // Has to come before the next line: in test mode the standard paths lead to a separate folder,
    // and without it the user's own application data would be deleted.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();

    DemoCoreControl::reset(kClipSeconds);
    auto memory = test::administratorRecord(Json::object({{"forceLogin", false}}));
    LocalStore store(memory);
    Bench bench;
    bench.store = &store;
    bench.repository.setStore(&store);
    test::wait(bench.repository.initialize());
    if (!DemoCoreControl::waitForMedia(600000)) {
        std::fprintf(stderr, "the demo media were not made\n");
        return 1;
    }
    const QList<Drama> dramas = test::wait(bench.repository.catalog(QStringLiteral("hongguo"))).items;
    bench.detail = test::wait(bench.repository.detail(dramas.at(kDrama)));

    PlayerScreenHost::setPlayerFactory([] {
        MpvPlayerOptions options;
        options.videoOutput = true;
        options.logLevel = QStringLiteral("v");
        auto player = std::make_unique<MpvPlayer>(options);
        player->setAudioOutput(false);
        // Taken before the move, after which `player` is null.
        g_player = player.get();
        return std::unique_ptr<Player>(std::move(player));
    });
    bench.window.show(QStringLiteral("dark"));

    std::printf("Recovery and the advance on the player page, demo core's 720p HLS (%d s clips), real libmpv under\n"
                "the display; median of %d rounds taken in turns, after one uncounted round of each.\n\n",
                kClipSeconds, kRounds);
    // The first runs bear one-time costs such as loading, so their results are thrown away.
    bench.recoveryRound();
    bench.retryRound();
    std::vector<double> recoveries, reports, retries;
    for (int round = 0; round < kRounds; ++round) {
        const Recovery recovery = bench.recoveryRound();
        recoveries.push_back(recovery.fromRefusal);
        reports.push_back(recovery.fromReport);
        retries.push_back(bench.retryRound());
    }
    const double recovery = bench::median(recoveries);
    const double report = bench::median(reports);
    const double retry = bench::median(retries);
    std::printf("recovery: first refused segment of route 1 to the first frame on route 2  %7.1f ms\n", recovery);
    std::printf("  of which from the failure reaching the screen                           %7.1f ms\n", report);
    std::printf("baseline: \"重试播放\" of the same episode to its first frame              %7.1f ms\n", retry);
    std::printf("difference %+.1f ms, from the screen's report %+.1f ms (aim: at most +1100 ms, the 900 ms "
                "debounce and the fallback)\n\n",
                recovery - retry, report - retry);

    // The delay gives a resolve a known cost that a prepared plan avoids. It can also slow the
    // opening of episode 1, but that lies before the moment the timing starts.
    DemoCoreControl::apply(Json{{"delays", {{"resolve", 300}}}});
    bench.advanceRound(true);
    bench.advanceRound(false);
    std::vector<double> prepared, cleared;
    for (int round = 0; round < kRounds; ++round) {
        prepared.push_back(bench.advanceRound(true));
        cleared.push_back(bench.advanceRound(false));
    }
    DemoCoreControl::apply(Json{{"delays", {{"resolve", nullptr}}}});
    const double withPlan = bench::median(prepared);
    const double withoutPlan = bench::median(cleared);
    std::printf("advance, \"resolve\" delayed 300 ms: end of episode 1 to the first frame of episode 2\n");
    std::printf("  with the prepared plan      %7.1f ms\n", withPlan);
    std::printf("  baseline, nothing prepared  %7.1f ms\n", withoutPlan);
    std::printf("  ratio %.2fx (aim: at most 0.8x)\n", withPlan / withoutPlan);

    bench.window.view.reset();
    PlayerScreenHost::setPlayerFactory({});
    return 0;
}
