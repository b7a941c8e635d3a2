/*
 * A run takes one of two routes: it saves pictures when given a folder, otherwise it prints the
 * planning timings and then the playback figures. Playback figures and pictures both go through
 * Playback, which owns a canned comment source, a controller, a window and, if wanted, the
 * overlay. A timer moves the position and feeds the controller, while each swapped frame requests
 * the next, so drawing carries on by itself until the time is up. Each turn and each picture
 * builds a fresh Playback, so no position or loaded comments pass from one to the next.
 */
#include "playback/danmaku/danmaku_controller.h"
#include "playback/danmaku/danmaku_flight.h"
#include "playback/danmaku/danmaku_overlay.h"
#include "support/fake_repository.h"
#include "ui/quick_setup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

// The danmaku overlay's cost on the UI thread: one re-plan of many comments measured in the overlay's font next to
// measuring the same texts alone, the UI thread's CPU time per frame with the overlay next to the same window
// without it, and the frames that came late (over 16.7 ms) with and without it, in turns. With "--shots DIR" it
// saves the overlay's pictures instead.
namespace {

// The texts differ in length so that measured widths differ too. They are plain UTF-8 pointers,
// hence the fromUtf8 wherever one is used.
const std::array kComments = {"好看！", "前方高能", "这男主太帅了", "哈哈哈哈哈", "终于等到这一集", "催更催更",
                              "演技在线", "反转来了", "女主好飒", "这段我看了三遍", "打卡", "名场面",
                              "笑死我了", "心疼女主", "爽！", "下一集在哪", "这个反派演得太好了吧，气死我了",
                              "弹幕护体"};

// `perMinute` comments a minute over `minutes`, spread evenly with a little jitter.
QList<DanmakuItem> comments(int perMinute, int minutes, qint64 from = 0)
{
    QList<DanmakuItem> items;
    const int count = perMinute * minutes;
    for (int i = 0; i < count; ++i) {
        // At 1,000 a minute the base step is 60 ms and the jitter runs from 0 to 96 ms. From one
        // comment to the next the jitter rises by 62 or falls by 35, so times still ascend, by 122
        // or 25 ms: 0, 122, 147, 269.
        const qint64 at = from + qint64(i) * 60000 / perMinute + (i * 7919) % 97;
        items << DanmakuItem{QStringLiteral("c%1").arg(i),
                             QString::fromUtf8(kComments[std::size_t(i * 31 + i / 7) % kComments.size()]), at};
    }
    return items;
}

// The densest feed a page allows: 90 comments a window.
class DenseRepository final : public FakeRepository
{
public:
    // The parameters are taken by value because a coroutine keeps its own copies in its frame. It
    // never suspends for data, so no network delay enters the figures.
    QCoro::Task<DanmakuPage> danmaku(PlaybackPlan plan, qint64 startMs, qint64 durationMs) override
    {
        DanmakuPage page;
        page.danmakuId = plan.danmakuId;
        page.startMs = startMs;
        // The window is cut at the episode's end but still gets the full number of items, only
        // closer together. From 60,000 the span is 30,000 ms and the items lie about 333 ms apart;
        // from 3,590,000 it is 10,000 ms and about 111 ms.
        page.nextMs = std::min(startMs + 30000, durationMs);
        const qint64 span = page.nextMs - startMs;
        for (int i = 0; i < DanmakuPage::kMaxItems; ++i)
            page.items << DanmakuItem{QStringLiteral("w%1-%2").arg(startMs).arg(i),
                                      QString::fromUtf8(kComments[std::size_t(i * 13 + startMs / 1000) % kComments.size()]),
                                      startMs + span * i / DanmakuPage::kMaxItems};
        co_return page;
    }
};

// Work done on other threads is left out, so two readings can be subtracted only if both come from
// the same thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Keeps the fastest round, since other load on the machine can only lengthen one. With no rounds
// it would return the starting 1e18.
template<typename Body>
double bestOf(int rounds, Body body)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// A window over a playing episode: the controller is fed as the player screen feeds it, 4 times a second.
struct Playback {
    // Declaration order matters: the controller is built with the repository's address, and
    // destruction runs in reverse, so the view goes first, then the controller, then the
    // repository.
    DenseRepository repository;
    DanmakuController controller{&repository};
    QQuickView view;
    // Stays null in the baseline, so callers check it or build with the overlay.
    DanmakuOverlay *overlay = nullptr;
    qint64 positionMs = 0;
    double rate = 1.0;
    bool playing = true;

    // The controller gets its plan and its feeds with or without an overlay, so the two cases
    // differ by the overlay alone.
    Playback(QSize size, double aspectRatio, bool withOverlay)
    {
        PlaybackPlan plan;
        plan.session = QStringLiteral("s1");
        plan.danmakuId = QStringLiteral("ep1");
        controller.setPlan(plan);
        view.setColor(Qt::black);
        view.resize(size);
        if (withOverlay) {
            overlay = new DanmakuOverlay(view.contentItem());
            overlay->setSize(QSizeF(size));
            overlay->setAspectRatio(aspectRatio);
            overlay->setController(&controller);
        }
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }

    // Runs before any member is destroyed, so the repository and the view still exist while the
    // controller shuts down.
    ~Playback() { controller.dispose(); }

    void feed()
    {
        DanmakuController::Feed f;
        f.allowed = true;
        f.durationMs = 3600000;
        f.playing = playing;
        f.rate = rate;
        f.positionMs = positionMs;
        controller.update(f);
    }

    // Plays for `ms` of wall time, the window drawing every frame as a playing video makes it; gives the frame
    // intervals seen. The event loop idles between frames, so the UI thread's time is what the frames cost.
    std::vector<double> play(int ms)
    {
        std::vector<double> intervals;
        QElapsedTimer frames;
        frames.start();
        // Negative until the first swap, which only sets the starting point: n swaps give n - 1
        // intervals.
        double last = -1;
        const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
            const double now = double(frames.nsecsElapsed()) / 1e6;
            if (last >= 0)
                intervals.push_back(now - last);
            last = now;
            // Without this request nothing would keep the window drawing, and the chain of swaps
            // would stop.
            view.update();
        });
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, &view, [this] {
            // Advances by the nominal 250 ms however late the tick comes: 500 at double rate, 0
            // when paused, where the feed still goes on.
            positionMs += qint64(250 * (playing ? rate : 0));
            feed();
        });
        ticks.start(250);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        view.update();
        loop.exec();
        QObject::disconnect(connection);
        return intervals;
    }
};

void replan()
{
    // 3,000 comments over three minutes, shared by both measurements.
    const QList<DanmakuItem> items = comments(1000, 3);
    QFont font = QGuiApplication::font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    const double measured = bestOf(7, [&] {
        const QFontMetricsF metrics(font);
        double sum = 0;
        for (const DanmakuItem &item : items)
            sum += metrics.horizontalAdvance(danmakuText(item.text));
        (void)sum;
    });
    int planned = 0;
    const double planning = bestOf(7, [&] {
        const QFontMetricsF metrics(font);
        planned = int(planDanmaku(items, [&](const QString &text) { return metrics.horizontalAdvance(text); }, 4,
                                  1920)
                          .size());
    });
    std::printf("re-plan of %lld comments (1,000 a minute), %d planned, font 20 px:\n", qlonglong(items.size()),
                planned);
    std::printf("  baseline: measuring the texts alone   %8.3f ms\n", measured);
    std::printf("  planDanmaku with that measure         %8.3f ms  (%.2fx)\n", planning, planning / measured);
}

// The CPU figure is one run's mean when returned by frames(), but a sum of each turn's share in
// frameTurns().
struct FrameFigures {
    double cpuPerFrameMs = 0;
    int frames = 0;
    int late = 0;
};

FrameFigures frames(bool withOverlay, int ms)
{
    Playback playback(QSize(1280, 720), 16.0 / 9.0, withOverlay);
    playback.positionMs = 60000;
    playback.feed();
    (void)playback.play(1500); // the first windows arrive and the first texts are drawn
    // Read after the warm-up, so building the window and loading the first comments are not
    // charged to the frames.
    const double cpu = threadCpuMs();
    const std::vector<double> intervals = playback.play(ms);
    FrameFigures figures;
    figures.frames = int(intervals.size());
    figures.cpuPerFrameMs = (threadCpuMs() - cpu) / std::max<double>(1, double(intervals.size()));
    figures.late = int(std::count_if(intervals.cbegin(), intervals.cend(), [](double i) { return i > 16.7; }));
    if (withOverlay && playback.overlay)
        std::printf("    (%d comments on screen at the end, %lld held)\n", playback.overlay->shownCount(),
                    qlonglong(playback.controller.items().size()));
    return figures;
}

void frameTurns(int turns, int ms)
{
    std::printf("playback at the densest feed (90 comments a window), 1280 x 720, %d turns of %d s each:\n", turns,
                ms / 1000);
    std::array<FrameFigures, 2> sum{};
    for (int turn = 0; turn < turns; ++turn) {
        for (int on = 0; on < 2; ++on) {
            const FrameFigures f = frames(on == 1, ms);
            std::printf("  turn %d %-16s %5d frames, %4d over 16.7 ms (%.2f %%), UI thread %.3f ms a frame\n",
                        turn + 1, on ? "with overlay" : "baseline", f.frames, f.late,
                        100.0 * f.late / std::max(1, f.frames), f.cpuPerFrameMs);
            sum[std::size_t(on)].frames += f.frames;
            sum[std::size_t(on)].late += f.late;
            // Each turn adds its share of the mean: 2.0 and 3.0 ms over two turns give 1.0 + 1.5 =
            // 2.5. Late frames are instead summed and divided by all frames.
            sum[std::size_t(on)].cpuPerFrameMs += f.cpuPerFrameMs / turns;
        }
    }
    const double lateOff = 100.0 * sum[0].late / std::max(1, sum[0].frames);
    const double lateOn = 100.0 * sum[1].late / std::max(1, sum[1].frames);
    std::printf("  all turns: late frames %.2f %% baseline, %.2f %% with overlay (%+.2f points)\n", lateOff, lateOn,
                lateOn - lateOff);
    std::printf("  UI thread a frame: %.3f ms baseline, %.3f ms with overlay (%+.3f ms)\n", sum[0].cpuPerFrameMs,
                sum[1].cpuPerFrameMs, sum[1].cpuPerFrameMs - sum[0].cpuPerFrameMs);
}

void shot(const QString &folder, const QString &name, QSize size, double ratio, double rate, bool playing)
{
    Playback playback(size, ratio, true);
    // A grey stand-in for the picture, under the overlay, so that its rectangle and the shadows show.
    QQmlComponent component(playback.view.engine());
    component.setData("import QtQuick\nRectangle { gradient: Gradient { GradientStop { position: 0; color: \"#8a9aa8\" }"
                      " GradientStop { position: 1; color: \"#2c3a46\" } } }",
                      QUrl());
    if (auto *picture = qobject_cast<QQuickItem *>(component.create())) {
        picture->setParentItem(playback.view.contentItem());
        // Added after the overlay, it would paint over it at equal depth.
        picture->setZ(-1);
        const QRectF rect = playback.overlay->currentLayout().picture;
        picture->setPosition(rect.topLeft());
        picture->setSize(rect.size());
    }
    playback.rate = rate;
    playback.playing = playing;
    playback.positionMs = 52000;
    playback.feed();
    (void)playback.play(1200);
    const QImage image = playback.view.grabWindow();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    image.save(path);
    std::printf("saved %s (%d comments shown)\n", qPrintable(path), playback.overlay->shownCount());
}

} // namespace

int main(int argc, char **argv)
{
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);
    const QStringList arguments = app.arguments();
    // A trailing "--shots" without a folder falls through to the measurements.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--shots")); at >= 0 && at + 1 < arguments.size()) {
        const QString folder = arguments.at(at + 1);
        QDir().mkpath(folder);
        shot(folder, QStringLiteral("overlay-1920x1080-dense"), QSize(1920, 1080), 16.0 / 9.0, 1.0, true);
        shot(folder, QStringLiteral("overlay-400x225"), QSize(400, 225), 16.0 / 9.0, 1.0, true);
        shot(folder, QStringLiteral("overlay-9x16-in-400x800"), QSize(400, 800), 9.0 / 16.0, 1.0, true);
        shot(folder, QStringLiteral("overlay-paused"), QSize(1280, 720), 16.0 / 9.0, 1.0, false);
        shot(folder, QStringLiteral("overlay-2x"), QSize(1280, 720), 16.0 / 9.0, 2.0, true);
        return 0;
    }
    replan();
    // Two turns of both cases, each 20 s after a 1.5 s warm-up, take about 86 s.
    frameTurns(2, 20000);
    return 0;
}
