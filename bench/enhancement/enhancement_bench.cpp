// Picture enhancement: shader preparation against a bare digest, the policy per call, how long the UI loop
// pauses while renderer statistics are read, and one application of RAVU by the controller against a bare
// shader and render-size change. Needs the X display (the video item draws through OpenGL).
//   enhancement_bench [folder for screenshots]

#include "common/store_records.h"
#include "playback/media_engine.h"
#include "playback/mpv_player.h"
#include "playback/mpv_video_item.h"
#include "playback/video_enhancement.h"
#include "playback/video_enhancement_assets.h"
#include "playback/video_enhancement_mpv.h"
#include "playback/video_enhancement_policy.h"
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
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 15;

struct Figures {
    double best = 0;
    double median = 0;
};

Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void preparation()
{
    QTemporaryDir dir;
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QFile shader(dir.filePath(QStringLiteral("big.glsl")));
    shader.open(QIODevice::WriteOnly);
    shader.write(bytes);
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
    VideoEnhancementAssets::setRoot(QStringLiteral(":/assets/video_enhancement"));
}

void policy()
{
    VideoEnhancementInputs in;
    in.rendererReady = true;
    in.yuvInput = true;
    in.video = {{"w", 1280}, {"h", 720}, {"dw", 1280}, {"dh", 720}, {"par", 1.0}, {"pixelformat", "yuv420p"},
                {"primaries", "bt.709"}, {"gamma", "bt.1886"}};
    in.power.onBattery = false;
    in.preferences.mode = VideoEnhancementPreferences::Mode::Quality;
    in.ready = true;
    in.viewport = QSizeF(1920, 1080);
    constexpr int kCalls = 20'000;
    std::vector<double> chosen;
    std::vector<double> display;
    int sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        chosen.push_back(milliseconds([&] {
            for (int i = 0; i < kCalls; ++i)
                sink += int(chooseVideoEnhancement(in).backend);
        }));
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
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    timer.start();
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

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

void waitFor(const std::function<bool()> &condition, int milliseconds = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QTest::qWait(20);
}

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
        passesTime = std::max(passesTime, double(timer.elapsed()) / 100);
    }
    double times = 0;
    for (int round = 0; round < 3; ++round) {
        times = std::max(times, longestGap([&] {
            for (int i = 0; i < 100; ++i) {
                (void)mpv.read(QStringLiteral("time-pos"));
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
    double ready = 0;
    double frame = 0;
};

Change measure(QQuickWindow &window, const std::function<void()> &trigger, const std::function<bool()> &applied)
{
    QElapsedTimer clock;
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
        const qint64 after = clock.nsecsElapsed();
        while (lastSwap.load() < after && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        change.frame = double(lastSwap.load()) / 1e6;
        change.slice = meter.stopMs();
    });
    QObject::disconnect(swaps);
    return change;
}

void application(const QString &clip)
{
    VideoEnhancementController::setTrustSoftwareRenderer(true);
    Scene view = scene(QSize(960, 540));
    VideoEnhancementPreferences off;
    VideoEnhancementPreferences automatic;
    automatic.mode = VideoEnhancementPreferences::Mode::Automatic;
    VideoEnhancementController controller(QString(), view.player.get(), off, QStringList(), view.item);
    VideoEnhancementMpv mpv(view.player.get());
    test::wait(mpv.initialize());
    const QString shader = test::wait(VideoEnhancementAssets::prepare(QStringLiteral("ravu-lite-ar-r2.hook")));
    test::wait(view.player->open(clip));
    waitFor([&] { return view.player->position() >= 500; });
    controller.setViewport(QSize(1920, 1080), false);
    controller.mediaReady();
    waitFor([&] { return controller.decision().has_value(); });
    const std::optional<QSize> enhancedSize(QSize(1920, 1080));
    const std::optional<QSize> ownSize(QSize(1280, 720));

    std::vector<Change> enhanced;
    std::vector<Change> bare;
    for (int round = 0; round < 5; ++round) {
        enhanced.push_back(measure(
            *view.window, [&] { controller.setPreferences(automatic); },
            [&] {
                return controller.status() == QStringLiteral("正在确认轻量增强")
                       && view.item->renderedSize() == enhancedSize;
            }));
        controller.setPreferences(off);
        waitFor([&] { return view.item->renderedSize() == ownSize; });
        QTest::qWait(200);
        bare.push_back(measure(
            *view.window,
            [&] {
                mpv.setStrings({shader});
                view.item->setRenderSize(enhancedSize);
            },
            [&] { return view.item->renderedSize() == enhancedSize; }));
        mpv.setStrings({});
        view.item->setRenderSize(std::nullopt);
        waitFor([&] { return view.item->renderedSize() == ownSize; });
        QTest::qWait(200);
    }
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
    test::wait(controller.close());
    VideoEnhancementController::setTrustSoftwareRenderer(false);
}

void shots(const QString &folder, const QString &wide, const QString &small)
{
    QDir().mkpath(folder);
    const auto grab = [&folder](Scene &view, const QString &name) {
        QTest::qWait(600);
        view.window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    {
        Scene view = scene(QSize(1280, 720));
        test::wait(view.player->open(wide));
        waitFor([&] { return view.player->position() >= 1000; });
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
        Scene view = scene(QSize(1280, 720));
        VideoEnhancementMpv mpv(view.player.get());
        test::wait(mpv.initialize());
        const QString name = QString::fromLatin1(shader);
        if (name != QStringLiteral("none"))
            mpv.setStrings({QStringLiteral(ASSET_SOURCE_DIR "/") + name});
        view.item->setRenderSize(QSize(1280, 720));
        test::wait(view.player->open(small));
        waitFor([&] { return view.player->position() >= 1000; });
        view.player->pause();
        grab(view, QStringLiteral("shader-") + QFileInfo(name).completeBaseName());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QStandardPaths::setTestModeEnabled(true);
    MediaEngine::initialize();

    QTemporaryDir media;
    const QString wide = media.filePath(QStringLiteral("wide.mp4"));
    const QString small = media.filePath(QStringLiteral("small.mp4"));
    const auto clip = [](const QString &size, const QString &path) {
        return test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=%1:rate=25:duration=20").arg(size),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                path});
    };
    if (!clip(QStringLiteral("1280x720"), wide) || !clip(QStringLiteral("640x360"), small)) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }

    preparation();
    policy();
    statistics(wide);
    application(wide);
    if (argc > 1)
        shots(QString::fromLocal8Bit(argv[1]), wide, small);
    QDir(VideoEnhancementAssets::installFolder()).removeRecursively();
    return 0;
}
