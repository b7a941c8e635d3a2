// Picture enhancement: shader preparation against a bare digest, the policy per call, how long the UI loop
// pauses while renderer statistics are read, one application of RAVU by the controller against a bare
// shader and render-size change, and the monitor's cost while RAVU plays. Needs the X display (the video item
// draws through OpenGL).
//   enhancement_bench [folder for screenshots]
//   enhancement_bench --monitor      only the monitor's figures

#include "common/spin.h"
#include "common/store_records.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_video_item.h"
#include "playback/enhancement/video_enhancement.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "playback/enhancement/video_enhancement_mpv.h"
#include "playback/enhancement/video_enhancement_policy.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Makes test clips with ffmpeg and measures picture enhancement layer by layer, from hashing a
// file and a pure policy call up to a player drawing into a live window, with a baseline from the
// same run beside each result. The playback parts build a `Scene` and change its picture either
// through a `VideoEnhancementController` or by hand through `VideoEnhancementMpv` and the item's
// render size. Pauses are seen by a timer on the UI thread, so measured work has to keep that
// thread's event loop turning. The asset root and the trust in software renderers are static
// settings, which the parts that change them put back at their end.
constexpr int kRounds = 15;

struct Figures {
    double best = 0;
    double median = 0;
};

// Takes its own copy because it sorts. There must be at least one sample. The median is the
// element at half the size: index 7 of 15 samples, index 2 of 5, and the upper of the two middle
// ones for an even count.
Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

// The time includes one call through `std::function`, so very short work has to be repeated inside
// `work` rather than measured call by call.
double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Writes a 4 MiB shader and a manifest naming its digest and size into a temporary folder, makes
// that folder the asset root and prepares the shader once untimed. The timed calls then find an
// intact copy, so what they take beyond the bare digest is the cost of checking it.
void preparation()
{
    QTemporaryDir dir;
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    // The buffer starts uninitialized, so every byte is written before the digest is taken.
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QFile shader(dir.filePath(QStringLiteral("big.glsl")));
    shader.open(QIODevice::WriteOnly);
    shader.write(bytes);
    // Closing writes out what is still buffered; `prepare` opens the file by its path and would
    // otherwise find it incomplete.
    shader.close();
    QFile manifest(dir.filePath(QStringLiteral("manifest.json")));
    manifest.open(QIODevice::WriteOnly);
    manifest.write(QJsonDocument(QJsonObject{{"shaders", QJsonObject{{"big.glsl", QJsonObject{{"sha256", digest},
                                                                                             {"bytes", bytes.size()}}}}}})
                       .toJson());
    manifest.close();
    VideoEnhancementAssets::setRoot(dir.path());
    (void)test::wait(VideoEnhancementAssets::prepare(QStringLiteral("big.glsl")));

    std::vector<double> bare;
    std::vector<double> prepared;
    // Both are timed in the same round, so a change in the machine's load affects the two alike.
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(milliseconds([&] { (void)QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }));
        prepared.push_back(
            milliseconds([] { (void)test::wait(VideoEnhancementAssets::prepare(QStringLiteral("big.glsl"))); }));
    }
    const Figures base = figures(bare);
    const Figures prepare = figures(prepared);
    std::printf("prepare, intact 4 MiB copy     best %7.2f ms  median %7.2f ms  %.2fx\n", prepare.best,
                prepare.median, prepare.best / base.best);
    std::printf("  baseline: bare SHA-256       best %7.2f ms  median %7.2f ms  1.00x  (aim: at most 1.2x)\n",
                base.best, base.median);
    // The temporary folder goes away when this function returns, and later parts prepare their
    // shaders from the built-in root.
    VideoEnhancementAssets::setRoot(QStringLiteral(":/assets/video_enhancement"));
}

void policy()
{
    // One fixed case for all calls: a 1280x720 BT.709 picture in a 1920x1080 viewport, on mains
    // power, in quality mode.
    VideoEnhancementInputs in;
    in.rendererReady = true;
    in.yuvInput = true;
    in.video = {{"w", 1280}, {"h", 720}, {"dw", 1280}, {"dh", 720}, {"par", 1.0}, {"pixelformat", "yuv420p"},
                {"primaries", "bt.709"}, {"gamma", "bt.1886"}};
    in.power.onBattery = false;
    in.preferences.mode = VideoEnhancementPreferences::Mode::Quality;
    in.ready = true;
    in.viewport = QSizeF(1920, 1080);
    // A single call is too short for the timer, so a sample covers this many. The output divides
    // again: a sample of 10 ms is 10 * 1000 / 20,000 = 0.5 µs per call.
    constexpr int kCalls = 20'000;
    std::vector<double> chosen;
    std::vector<double> display;
    // Uses the results of both loops and is printed at the end, so the compiler cannot drop the
    // calls.
    int sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        chosen.push_back(milliseconds([&] {
            for (int i = 0; i < kCalls; ++i)
                sink += int(chooseVideoEnhancement(in).backend);
        }));
        // The result is dereferenced without a check, so the input above has to describe a picture
        // with a valid size.
        display.push_back(milliseconds([&] {
            for (int i = 0; i < kCalls; ++i)
                sink += videoDisplaySize(in.video)->width();
        }));
    }
    const Figures choice = figures(chosen);
    const Figures base = figures(display);
    std::printf("chooseVideoEnhancement         best %7.2f µs  median %7.2f µs per call  %.2fx\n",
                choice.best * 1000 / kCalls, choice.median * 1000 / kCalls, choice.best / base.best);
    std::printf("  baseline: videoDisplaySize   best %7.2f µs  median %7.2f µs per call  1.00x  (%d)\n",
                base.best * 1000 / kCalls, base.median * 1000 / kCalls, sink % 2);
}

// The UI loop's longest pause while `work` runs, with a 1 ms timer ticking.
double longestGap(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    // Zero is the moment the clock started, so the stretch before the first tick counts as a pause
    // too.
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    timer.setInterval(1);
    // Ticks arrive only while `work` runs the event loop; without that its whole duration is one
    // pause. Ticks at 1, 2 and 9 ms give 7 ms. With the interval of 1 ms, even an idle loop shows
    // about that much.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    timer.start();
    work();
    // Counts the time since the last tick, which no later tick would report.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

// The window's content item owns `item`, which is why it is a plain pointer. Members are destroyed
// in reverse order, so the player goes first, while the item and window still exist. Moving a
// scene leaves all three objects where they are, so pointers to them stay valid.
struct Scene {
    std::unique_ptr<QQuickWindow> window;
    MpvVideoItem *item = nullptr;
    std::unique_ptr<MpvPlayer> player;
};

Scene scene(QSize size)
{
    Scene scene;
    scene.window = std::make_unique<QQuickWindow>();
    scene.window->setColor(Qt::black);
    scene.window->resize(size);
    scene.item = new MpvVideoItem(scene.window->contentItem());
    scene.item->setSize(size);
    MpvPlayerOptions options;
    options.videoOutput = true;
    scene.player = std::make_unique<MpvPlayer>(options);
    scene.player->setAudioOutput(false);
    scene.item->setPlayer(scene.player.get());
    scene.window->show();
    return scene;
}

// Handles events while it waits and looks at the condition about every 20 ms. It returns when the
// time is up whether or not the condition holds, and reports neither case to the caller.
void waitFor(const std::function<bool()> &condition, int milliseconds = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QTest::qWait(20);
}

// Compares two ways of reading a property while a clip plays: awaited off the UI thread, and
// directly on it. Each is run three times and the worst pause is kept, since a single long stall
// is what a viewer notices.
void statistics(const QString &clip)
{
    Scene view = scene(QSize(1280, 720));
    VideoEnhancementMpv mpv(view.player.get());
    test::wait(mpv.initialize());
    test::wait(view.player->open(clip));
    waitFor([&] { return view.player->position() >= 500; });

    double passes = 0;
    double passesTime = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        passes = std::max(passes, longestGap([&] {
            for (int i = 0; i < 100; ++i)
                (void)test::wait(mpv.readOffThread(QStringLiteral("vo-passes")));
        }));
        // Divided by the 100 reads of the round: 250 ms for the round is 2.5 ms a read.
        passesTime = std::max(passesTime, double(timer.elapsed()) / 100);
    }
    double times = 0;
    for (int round = 0; round < 3; ++round) {
        times = std::max(times, longestGap([&] {
            for (int i = 0; i < 100; ++i) {
                (void)mpv.read(QStringLiteral("time-pos"));
                // These reads do not run the loop themselves. Without this the 100 of them would
                // count as one pause instead of showing the longest single one.
                QCoreApplication::processEvents();
            }
        }));
    }
    const double idle = longestGap([] { QTest::qWait(3000); });
    std::printf("100 \"vo-passes\" reads off the UI thread, playing: longest UI gap %6.2f ms (%.1f ms a read)"
                "  (aim: at most 8 ms)\n",
                passes, passesTime);
    std::printf("  baseline: 100 \"time-pos\" reads on the UI thread: longest UI gap %6.2f ms\n", times);
    std::printf("  baseline: 3 s of playing without reads:      longest UI gap %6.2f ms\n", idle);
}

// Times of one change: the UI loop's longest pause from the trigger on, until the status (or the change itself)
// and the first frame drawn after it.
struct Change {
    double gap = 0;
    // The longest stretch of UI-thread CPU time between two waits of its loop.
    double slice = 0;
    // Milliseconds from just before the trigger, as is `frame`; the wait for the frame begins only
    // after this moment.
    double ready = 0;
    double frame = 0;
};

// Triggers a change and follows it in two stages: until `applied` holds, then until a frame is
// swapped after that. Both waits run inside `longestGap`, so its timer keeps ticking, and both
// share one limit of 10 s from the trigger.
Change measure(QQuickWindow &window, const std::function<void()> &trigger, const std::function<bool()> &applied)
{
    QElapsedTimer clock;
    // The direct connection runs the lambda on the thread that emits the signal, which can be the
    // render thread, so the value is atomic. -1 stands for no swap yet.
    std::atomic<qint64> lastSwap{-1};
    const QMetaObject::Connection swaps = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&] { lastSwap = clock.nsecsElapsed(); }, Qt::DirectConnection);
    Change change;
    bench::SliceMeter meter;
    change.gap = longestGap([&] {
        meter.start();
        clock.start();
        trigger();
        while (!applied() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        change.ready = double(clock.nsecsElapsed()) / 1e6;
        // Taken after the change has been seen, so that a frame swapped earlier does not count.
        // With the change applied at 40 ms and swaps at 38 and 55 ms, the result is 55 ms.
        const qint64 after = clock.nsecsElapsed();
        while (lastSwap.load() < after && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        change.frame = double(lastSwap.load()) / 1e6;
        change.slice = meter.stopMs();
    });
    // The lambda refers to locals of this function, so the connection must not outlive it.
    QObject::disconnect(swaps);
    return change;
}

// Alternates two ways to the same picture: the controller going from off to automatic, and the
// same shader and render size set directly. The difference between them is what the controller
// adds.
void application(const QString &clip)
{
    VideoEnhancementController::setTrustSoftwareRenderer(true);
    Scene view = scene(QSize(960, 540));
    VideoEnhancementPreferences off;
    VideoEnhancementPreferences automatic;
    automatic.mode = VideoEnhancementPreferences::Mode::Automatic;
    // Starts with enhancement off, so that the first measured step is a real change to automatic.
    VideoEnhancementController controller(QString(), view.player.get(), off, QStringList(), view.item);
    VideoEnhancementMpv mpv(view.player.get());
    test::wait(mpv.initialize());
    // Prepared before the rounds, so the bare change pays for no file work.
    const QString shader = test::wait(VideoEnhancementAssets::prepare(QStringLiteral("ravu-lite-ar-r2.hook")));
    test::wait(view.player->open(clip));
    waitFor([&] { return view.player->position() >= 500; });
    controller.setViewport(QSize(1920, 1080), false);
    controller.mediaReady();
    // The first decision belongs to starting up; waiting for it keeps it out of the first round.
    waitFor([&] { return controller.decision().has_value(); });
    const std::optional<QSize> enhancedSize(QSize(1920, 1080));
    const std::optional<QSize> ownSize(QSize(1280, 720));

    std::vector<Change> enhanced;
    std::vector<Change> bare;
    for (int round = 0; round < 5; ++round) {
        enhanced.push_back(measure(
            *view.window, [&] { controller.setPreferences(automatic); },
            [&] {
                // Confirming, or confirmed already by a monitor step.
                return controller.status().endsWith(QStringLiteral("轻量增强"))
                       && view.item->renderedSize() == enhancedSize;
            }));
        controller.setPreferences(off);
        // Each change starts from the clip's own size. The extra 200 ms lets work still going on
        // after the switch end before the next measurement.
        waitFor([&] { return view.item->renderedSize() == ownSize; });
        QTest::qWait(200);
        bare.push_back(measure(
            *view.window,
            [&] {
                mpv.setStrings({shader});
                view.item->setRenderSize(enhancedSize);
            },
            [&] { return view.item->renderedSize() == enhancedSize; }));
        // Undoes the change by hand, shader first and then the size, so the controller finds the
        // same starting state in the next round.
        mpv.setStrings({});
        view.item->setRenderSize(std::nullopt);
        waitFor([&] { return view.item->renderedSize() == ownSize; });
        QTest::qWait(200);
    }
    // The member pointer selects the field, so one function serves all of them. The worst is used
    // for the ratios, the median is printed beside it.
    const auto worst = [](const std::vector<Change> &changes, double Change::*field) {
        double value = 0;
        for (const Change &change : changes)
            value = std::max(value, change.*field);
        return value;
    };
    const auto middle = [](const std::vector<Change> &changes, double Change::*field) {
        std::vector<double> values;
        for (const Change &change : changes)
            values.push_back(change.*field);
        return figures(values).median;
    };
    const double gap = worst(enhanced, &Change::gap);
    const double bareGap = worst(bare, &Change::gap);
    const double slice = worst(enhanced, &Change::slice);
    const double bareSlice = worst(bare, &Change::slice);
    std::printf("RAVU applied by the controller, 720p into 1920x1080 (5 rounds, worst / median):\n");
    std::printf("  longest UI gap %6.2f / %6.2f ms  status after %6.2f ms  first frame after %6.2f ms  %.2fx"
                "  (aim: at most 2x the bare change and under 8 ms)\n",
                gap, middle(enhanced, &Change::gap), middle(enhanced, &Change::ready),
                middle(enhanced, &Change::frame), bareGap > 0 ? gap / bareGap : 0.0);
    std::printf("  baseline: bare \"glsl-shaders\" set and render size  longest UI gap %6.2f / %6.2f ms"
                "  applied after %6.2f ms  first frame after %6.2f ms  1.00x\n",
                bareGap, middle(bare, &Change::gap), middle(bare, &Change::ready), middle(bare, &Change::frame));
    std::printf("  longest UI-thread CPU slice %6.2f / %6.2f ms  %.2fx  (aim: at most 2x and under 8 ms)\n", slice,
                middle(enhanced, &Change::slice), bareSlice > 0 ? slice / bareSlice : 0.0);
    std::printf("  baseline: bare change's longest UI-thread CPU slice %6.2f / %6.2f ms  1.00x\n", bareSlice,
                middle(bare, &Change::slice));
    // Awaited while the player and the item still exist, since the controller was given both.
    test::wait(controller.close());
    VideoEnhancementController::setTrustSoftwareRenderer(false);
}

// Frames over 16.7 ms among those swapped while the loop runs for `ms`, the window drawing every frame it can.
struct Frames {
    int total = 0;
    int slow = 0;
};

Frames frames(QQuickWindow &window, int ms)
{
    Frames counted;
    QElapsedTimer clock;
    clock.start();
    // No swap seen yet. The first one only starts the first interval, so five swaps count as four
    // frames.
    qint64 last = -1;
    // The swaps arrive queued from the render thread; deleting the receiver drops those still on their way.
    auto receiver = std::make_unique<QObject>();
    // The receiver lives on the UI thread and the connection is not direct, so the lambda runs
    // there and the counters need no lock. The times are those of delivery, so a held-up UI thread
    // shows as slow frames too.
    QObject::connect(&window, &QQuickWindow::frameSwapped, receiver.get(), [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            ++counted.total;
            if (now - last > 16'700'000)
                ++counted.slow;
        }
        last = now;
        // Asks for the next frame at once; without it the window would draw only when the content
        // changes, and the intervals would show the clip's 25 frames a second.
        window.update();
    });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    window.update();
    loop.exec();
    return counted;
}

// One monitor step while RAVU plays: the UI thread's CPU time from its start to its end, less what the playing
// page itself takes on that thread over the same time; next to as many plain "time-pos" reads as the step makes.
// Then the frames of a minute of playback with the monitor running, in turns with mode "off".
void monitoring(const QString &clip)
{
    VideoEnhancementController::setTrustSoftwareRenderer(true);
    Scene view = scene(QSize(960, 540));
    VideoEnhancementPreferences off;
    VideoEnhancementPreferences automatic;
    automatic.mode = VideoEnhancementPreferences::Mode::Automatic;
    VideoEnhancementController controller(QString(), view.player.get(), automatic, QStringList(), view.item);
    // False as well while there is no decision yet, so it can be polled from the start.
    const auto running = [&controller](VideoEnhancementBackend backend) {
        return controller.decision() && controller.decision()->backend == backend;
    };
    VideoEnhancementMpv mpv(view.player.get());
    test::wait(mpv.initialize());
    test::wait(view.player->open(clip));
    bench::spinUntil([&] { return view.player->position() >= 500; }, "the clip to play");
    controller.setViewport(QSize(1280, 720), false);
    controller.mediaReady();
    bench::spinUntil([&] { return running(VideoEnhancementBackend::Ravu); }, "RAVU");

    // The playing page's own share of the UI thread, per wall-clock millisecond.
    const auto pageRate = [] {
        QElapsedTimer wall;
        wall.start();
        const double from = bench::threadCpuMs();
        // A loop that sleeps between events, as the one awaiting the step does.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        return (bench::threadCpuMs() - from) / double(wall.elapsed());
    };
    // Going through off makes automatic a change again, so the controller chooses anew even after
    // it has stepped down. Returns once RAVU is the decision.
    const auto enhance = [&] {
        controller.setPreferences(off);
        controller.setPreferences(automatic);
        bench::spinUntil([&] { return running(VideoEnhancementBackend::Ravu); }, "RAVU");
    };
    constexpr int kSteps = 20;
    // Power, three capabilities and five statistics.
    constexpr int kReadsPerStep = 8;
    std::vector<double> gross;
    std::vector<double> net;
    std::vector<double> spans;
    std::vector<double> reads;
    std::vector<double> rates;
    int stepDowns = 0;
    for (int step = 0; step < kSteps; ++step) {
        // llvmpipe cannot keep up with RAVU for long, and the watch steps it down: every step measured is RAVU's.
        if (!running(VideoEnhancementBackend::Ravu)) {
            ++stepDowns;
            enhance();
        }
        // Measured again right before each step, because the load of playing varies over the run.
        const double rate = pageRate();
        rates.push_back(rate);
        QElapsedTimer wall;
        wall.start();
        const double from = bench::threadCpuMs();
        // Waiting for the step runs the event loop, so the page's own drawing falls into the
        // measured CPU time. That is why its share is subtracted below.
        test::wait(controller.monitorOnce());
        const double cpu = bench::threadCpuMs() - from;
        const double span = double(wall.nsecsElapsed()) / 1e6;
        gross.push_back(cpu);
        spans.push_back(span);
        // With 6 ms of CPU time over a span of 80 ms and a rate of 0.05, 6 - 4 = 2 ms remain. The
        // rate is only an estimate and can exceed what was used, hence the floor of zero.
        net.push_back(std::max(0.0, cpu - rate * span));
        // These reads run without the event loop in between, so there is no share of the page to
        // take off.
        const double readFrom = bench::threadCpuMs();
        for (int read = 0; read < kReadsPerStep; ++read)
            (void)mpv.read(QStringLiteral("time-pos"));
        reads.push_back(bench::threadCpuMs() - readFrom);
    }
    std::printf("one monitor step while RAVU plays (%d steps, median / worst):\n", kSteps);
    std::printf("  UI-thread CPU %6.3f / %6.3f ms net of the page's own %5.3f ms per ms; gross %6.3f / %6.3f ms"
                " over %6.1f / %6.1f ms  (aim: under 2 ms)\n",
                bench::median(net), *std::max_element(net.begin(), net.end()), bench::median(rates),
                bench::median(gross), *std::max_element(gross.begin(), gross.end()), bench::median(spans),
                *std::max_element(spans.begin(), spans.end()));
    std::printf("  baseline: %d \"time-pos\" reads on the UI thread %6.3f / %6.3f ms\n", kReadsPerStep,
                bench::median(reads), *std::max_element(reads.begin(), reads.end()));
    std::printf("  RAVU stepped down for overload %d times meanwhile (and was chosen again)\n", stepDowns);

    // 45 s each, in turns of 15 s: the controller's RAVU with its monitor, its high-quality scaling ("省电增强")
    // with its monitor, mode "off", and the same shader, or the same scaler, and render size set by hand with
    // no controller at work.
    const QString shader = test::wait(VideoEnhancementAssets::prepare(QStringLiteral("ravu-lite-ar-r2.hook")));
    const std::optional<QSize> ownSize(QSize(640, 360));
    const std::optional<QSize> enhancedSize(QSize(1280, 720));
    VideoEnhancementPreferences economy;
    economy.mode = VideoEnhancementPreferences::Mode::Economy;
    Frames monitored;
    Frames scaled;
    Frames plain;
    Frames bare;
    Frames bareScaled;
    const auto add = [](Frames &sum, const Frames &turn) {
        sum.total += turn.total;
        sum.slow += turn.slow;
    };
    // Waits until the picture is back at its own size and then one more second, so the switch
    // itself does not add slow frames to the next turn.
    const auto plainAgain = [&] {
        bench::spinUntil([&] { return view.item->renderedSize() == ownSize; }, "the plain picture");
        bench::settle(1000);
    };
    constexpr int kTurnMs = 15000;
    int downs = 0;
    // Each pass gives every variant one turn, so heat or background load spreads over all of them
    // instead of falling on the last.
    for (int turn = 0; turn < 3; ++turn) {
        enhance();
        bench::settle(1000);
        add(monitored, frames(*view.window, kTurnMs));
        // Looks once, after the turn: it counts turns that ended without RAVU, not the single
        // step-downs.
        downs += running(VideoEnhancementBackend::Ravu) ? 0 : 1;
        controller.setPreferences(economy);
        bench::spinUntil([&] { return running(VideoEnhancementBackend::Scaling); }, "the scaling");
        bench::settle(1000);
        add(scaled, frames(*view.window, kTurnMs));
        // Stays off for the rest of the pass, so what is set by hand below is not mixed with a
        // choice of the controller.
        controller.setPreferences(off);
        plainAgain();
        add(plain, frames(*view.window, kTurnMs));

        mpv.setStrings({shader});
        view.item->setRenderSize(enhancedSize);
        bench::spinUntil([&] { return view.item->renderedSize() == enhancedSize; }, "the bare shader");
        bench::settle(1000);
        add(bare, frames(*view.window, kTurnMs));
        mpv.setStrings({});
        // Only the scaler differs from the turn before: the shader is gone, but the render size
        // stays at 1280x720, as in the controller's scaling.
        mpv.set(QStringLiteral("scale"), QStringLiteral("spline36"));
        bench::settle(1000);
        add(bareScaled, frames(*view.window, kTurnMs));
        // The next pass begins with the controller again, so neither scaler nor render size set by
        // hand may remain.
        mpv.set(QStringLiteral("scale"), QStringLiteral("bilinear"));
        view.item->setRenderSize(std::nullopt);
        plainAgain();
    }
    // A percentage, 30 slow of 600 being 5.0; without any counted frame it is 0 instead of a
    // division by zero.
    const auto share = [](const Frames &counted) {
        return counted.total > 0 ? 100.0 * counted.slow / counted.total : 0.0;
    };
    std::printf("45 s of playback each, 640x360 into 1280x720, in turns of 15 s (frames over 16.7 ms):\n");
    std::printf("  RAVU, monitor running:      %5d of %5d (%5.1f %%; stepped down in %d turns)"
                "  (aim: at most \"off\" + 1 point)\n",
                monitored.slow, monitored.total, share(monitored), downs);
    std::printf("  scaling, monitor running:   %5d of %5d (%5.1f %%)\n", scaled.slow, scaled.total, share(scaled));
    std::printf("  baseline: mode \"off\":       %5d of %5d (%5.1f %%)\n", plain.slow, plain.total, share(plain));
    std::printf("  baseline: RAVU by hand:     %5d of %5d (%5.1f %%)\n", bare.slow, bare.total, share(bare));
    std::printf("  baseline: spline36 by hand: %5d of %5d (%5.1f %%)\n", bareScaled.slow, bareScaled.total,
                share(bareScaled));
    test::wait(controller.close());
    VideoEnhancementController::setTrustSoftwareRenderer(false);
}

void shots(const QString &folder, const QString &wide, const QString &small)
{
    QDir().mkpath(folder);
    // The 600 ms give the window time to draw the paused picture in its new state before it is
    // grabbed.
    const auto grab = [&folder](Scene &view, const QString &name) {
        QTest::qWait(600);
        view.window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    {
        Scene view = scene(QSize(1280, 720));
        test::wait(view.player->open(wide));
        waitFor([&] { return view.player->position() >= 1000; });
        // Paused before both pictures are taken, so they show the same frame and differ only in
        // render size.
        view.player->pause();
        grab(view, QStringLiteral("wide-own-size"));
        view.item->setRenderSize(QSize(1920, 1080));
        waitFor([&] { return view.item->renderedSize() == std::optional<QSize>(QSize(1920, 1080)); });
        grab(view, QStringLiteral("wide-at-1920x1080"));
        std::printf("shots: own size rendered %dx%d, target rendered %dx%d\n", 1280, 720,
                    view.item->renderedSizeValue().width(), view.item->renderedSizeValue().height());
    }
    for (const char *shader : {"none", "ravu-lite-ar-r2.hook", "ravu-r2-rgb.hook", "FSRCNNX_x2_8-0-4-1.glsl",
                               "Anime4K_Upscale_Denoise_CNN_x2_S.glsl"}) {
        // A new window and player for each shader, so nothing of the one before stays in the
        // picture.
        Scene view = scene(QSize(1280, 720));
        VideoEnhancementMpv mpv(view.player.get());
        test::wait(mpv.initialize());
        const QString name = QString::fromLatin1(shader);
        // "none" is no file but the picture without a shader, for comparison. The others are
        // loaded straight from the source folder, without the manifest and the prepared copy.
        if (name != QStringLiteral("none"))
            mpv.setStrings({QStringLiteral(ASSET_SOURCE_DIR "/") + name});
        // Twice the 640x360 of the small clip in each direction, set before opening so that the
        // first frame is already drawn at this size.
        view.item->setRenderSize(QSize(1280, 720));
        test::wait(view.player->open(small));
        waitFor([&] { return view.player->position() >= 1000; });
        view.player->pause();
        grab(view, QStringLiteral("shader-") + QFileInfo(name).completeBaseName());
    }
}

} // namespace

// The order of the first lines matters: the graphics API has to be chosen before the first window
// exists, and the engine is initialized before any player is made.
int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // Qt takes the locale from the environment when the application object is made, and libmpv
    // needs "." as the decimal separator, so this has to come after it.
    std::setlocale(LC_NUMERIC, "C");
    // Sends the standard folders to separate test locations, so the shader copies made and removed
    // here are not those of the user.
    QStandardPaths::setTestModeEnabled(true);
    MediaEngine::initialize();

    QTemporaryDir media;
    const QString wide = media.filePath(QStringLiteral("wide.mp4"));
    const QString small = media.filePath(QStringLiteral("small.mp4"));
    const QString along = media.filePath(QStringLiteral("long.mp4"));
    const auto clip = [](const QString &size, const QString &path, int seconds = 20) {
        return test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                path});
    };
    // Long enough for the monitor's steps and its minute of frames.
    if (!clip(QStringLiteral("1280x720"), wide) || !clip(QStringLiteral("640x360"), small)
        || !clip(QStringLiteral("640x360"), along, 300)) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }

    // The first argument is either this flag or the folder for the screenshots. With the flag only
    // the long clip is played, though all three have been made by then.
    const bool onlyMonitor = argc > 1 && QByteArray(argv[1]) == "--monitor";
    if (onlyMonitor) {
        monitoring(along);
        QDir(VideoEnhancementAssets::installFolder()).removeRecursively();
        return 0;
    }
    preparation();
    policy();
    statistics(wide);
    application(wide);
    monitoring(along);
    if (argc > 1)
        shots(QString::fromLocal8Bit(argv[1]), wide, small);
    // Removes the prepared copies, so the next run starts by making them again.
    QDir(VideoEnhancementAssets::installFolder()).removeRecursively();
    return 0;
}
