// The desktop controls' cost while a 720p clip of the demo core plays on the real page under real libmpv: the
// UI thread's CPU time per second and the frames that came late (over 16.7 ms) with the chrome shown (every
// position update rebuilds it), hidden, and fading in and out over its 180 ms, next to the bare video page (the
// same page with its controls unloaded), in turns within one run. The window draws every frame it can, as the
// danmaku bench does, so a late frame is one the page itself made late.
#include "common/store_records.h"
#include "playback/player_controls_model.h"
#include "support/demo_player_page.h"
#include "support/quick_items.h"
#include "ui/quick_setup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::threadCpuMs;

constexpr int kTurns = 3;
constexpr int kTurnMs = 5000;
// Long enough for 60 s of measured playback and the start.
constexpr int kClipSeconds = 75;

enum class Mode { Bare, Shown, Hidden, Fading };
constexpr std::array kModes = {Mode::Bare, Mode::Shown, Mode::Hidden, Mode::Fading};

const char *modeName(Mode mode)
{
    switch (mode) {
    case Mode::Bare:
        return "bare page (baseline)";
    case Mode::Shown:
        return "chrome shown";
    case Mode::Hidden:
        return "chrome hidden";
    case Mode::Fading:
        return "chrome fading";
    }
    return "";
}

struct Figures {
    double cpuMs = 0;
    double seconds = 0;
    int frames = 0;
    int late = 0;
    int veryLate = 0;
    double longest = 0;

    void add(const Figures &other)
    {
        cpuMs += other.cpuMs;
        seconds += other.seconds;
        frames += other.frames;
        late += other.late;
        veryLate += other.veryLate;
        longest = std::max(longest, other.longest);
    }
    [[nodiscard]] double cpuPerSecond() const { return cpuMs / std::max(0.001, seconds); }
};

struct Bench {
    test::DemoPlayerPage page;
    QQuickItem *loader = nullptr;

    [[nodiscard]] PlayerControlsModel *model() const
    {
        QQuickItem *controls = test::findItem(loader, QStringLiteral("playerControls"));
        return controls ? controls->property("model").value<PlayerControlsModel *>() : nullptr;
    }

    // Puts the page into `mode` and lets it settle there.
    void enter(Mode mode)
    {
        loader->setProperty("active", mode != Mode::Bare);
        QTest::qWait(100);
        if (PlayerControlsModel *controls = model()) {
            controls->show();
            if (mode == Mode::Hidden || mode == Mode::Fading)
                controls->tap();
        }
        QTest::qWait(400);
    }

    // Plays `ms` of wall time in `mode`, drawing every frame the window can.
    Figures play(Mode mode, int ms)
    {
        QQuickWindow &window = *page.window.view;
        std::vector<double> intervals;
        QElapsedTimer clock;
        clock.start();
        double last = -1;
        // The swaps arrive queued from the render thread; deleting the receiver drops those still on their way.
        auto receiver = std::make_unique<QObject>();
        QObject::connect(&window, &QQuickWindow::frameSwapped, receiver.get(), [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (last >= 0)
                intervals.push_back(now - last);
            last = now;
            window.update();
        });
        // Shown: an activity every second keeps the 4 s hide away. Fading: a tap every 400 ms fades it in or out.
        QTimer activity;
        QObject::connect(&activity, &QTimer::timeout, &window, [&] {
            PlayerControlsModel *controls = model();
            if (!controls)
                return;
            if (mode == Mode::Shown)
                controls->show();
            else if (mode == Mode::Fading)
                controls->tap();
        });
        activity.start(mode == Mode::Fading ? 400 : 1000);
        const double cpu = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
        Figures figures;
        figures.cpuMs = threadCpuMs() - cpu;
        figures.seconds = double(wall.elapsed()) / 1000;
        receiver.reset();
        figures.frames = int(intervals.size());
        for (const double interval : intervals) {
            figures.late += interval > 16.7 ? 1 : 0;
            figures.veryLate += interval > 33.0 ? 1 : 0;
            figures.longest = std::max(figures.longest, interval);
        }
        return figures;
    }
};

void print(const char *label, const Figures &f, const Figures *baseline)
{
    std::printf("  %-22s UI thread %7.1f ms/s  %5d frames, %4d over 16.7 ms (%5.2f %%), %3d over 33 ms, longest %6.1f ms",
                label, f.cpuPerSecond(), f.frames, f.late, 100.0 * f.late / std::max(1, f.frames), f.veryLate,
                f.longest);
    if (baseline)
        std::printf("  (%.2fx the bare page's UI time)", f.cpuPerSecond() / std::max(0.001, baseline->cpuPerSecond()));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);

    Bench bench;
    if (!bench.page.start(kClipSeconds)) {
        std::fprintf(stderr, "the demo media did not come\n");
        return 1;
    }
    bench.page.window.view->resize(1280, 800);
    // The 720p rendition is the one the demo core offers first.
    PlayerScreen *screen = bench.page.push(bench.page.dramas.first(), 0, false, true);
    if (!screen || !QTest::qWaitFor([&] { return !screen->loading() && screen->player()->playing(); }, 60000)) {
        std::fprintf(stderr, "the episode did not start\n");
        return 1;
    }
    bench.loader = test::findItem(bench.page.window.top(), QStringLiteral("desktopControlsLoader"));
    if (!bench.loader) {
        std::fprintf(stderr, "no controls on the page\n");
        return 1;
    }
    std::printf("controls over the demo core's 720p rendition, window 1280 x 800, %d turns of %d s per mode (%d s in "
                "all)\n",
                kTurns, kTurnMs / 1000, kTurns * int(kModes.size()) * kTurnMs / 1000);

    std::array<Figures, kModes.size()> sums{};
    for (int turn = 0; turn < kTurns; ++turn) {
        for (std::size_t i = 0; i < kModes.size(); ++i) {
            // Each turn starts with another mode, so none always follows the same one.
            const std::size_t index = (i + std::size_t(turn)) % kModes.size();
            bench.enter(kModes[index]);
            sums[index].add(bench.play(kModes[index], kTurnMs));
        }
    }
    std::printf("all turns:\n");
    print(modeName(Mode::Bare), sums[0], nullptr);
    for (std::size_t i = 1; i < kModes.size(); ++i)
        print(modeName(kModes[i]), sums[i], &sums[0]);
    std::printf("aim: chrome shown at most 1.20x the bare page's UI time (seen %.2fx); no frame over 33 ms (seen "
                "%d with the chrome, %d on the bare page)\n",
                sums[1].cpuPerSecond() / std::max(0.001, sums[0].cpuPerSecond()),
                sums[1].veryLate + sums[2].veryLate + sums[3].veryLate, sums[0].veryLate);
    (void)bench.page.leave();
    bench.page.stop();
    return 0;
}
