// Times the episode browser with 2,000 episodes to the frames that show it: each form's first frame, a range change
// in the paged form, a jump to the last episode in the compact form, and the slow frames while the compact grid is
// scrolled from top to bottom. Each figure stands next to the same step on a bare GridView of 2,000 text cells in
// the same run; the rounds alternate between the two, so that load from elsewhere falls on both alike.
#include "ui/episode_browser_state.h"
#include "core/drama.h"
#include "support/quick_items.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kEpisodes = 2000;
constexpr int kRounds = 9;
constexpr qreal kStepPerFrame = 90;
constexpr double kSlowMs = 16.7;
constexpr double kVerySlowMs = 33.3;

QVariantList g_episodes;
QStringList g_keys;

// CPU time of the whole process (the UI thread, the render thread and the software renderer's threads), in ms:
// unlike the time to a frame, it hardly moves when other programs take the machine.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The time to a frame and the process's CPU time spent on the way, in ms.
struct Step {
    double ms = 0;
    double cpu = 0;
};

struct Steps {
    std::vector<double> ms;
    std::vector<double> cpu;
    void add(const Step &step)
    {
        ms.push_back(step.ms);
        cpu.push_back(step.cpu);
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Spins the event loop until `done` holds, then until the window swapped a frame after that.
double untilShown(QQuickView &view, const std::function<bool()> &done, QElapsedTimer &timer)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bool swapped = false;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swapped = true; });
    view.update();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}

std::unique_ptr<QQuickView> open(const QString &kind, Step *step)
{
    const double cpu = processCpuMs();
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setInitialProperties({{QStringLiteral("kind"), kind},
                                {QStringLiteral("episodes"), g_episodes},
                                {QStringLiteral("keys"), g_keys}});
    QElapsedTimer timer;
    timer.start();
    view->setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/EpisodeBench.qml")));
    if (view->status() != QQuickView::Ready) {
        for (const auto &error : view->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        std::exit(1);
    }
    view->show();
    QQuickView *raw = view.get();
    step->ms = untilShown(*raw, [raw] { return raw->isExposed(); }, timer);
    step->cpu = processCpuMs() - cpu;
    return view;
}

QQuickItem *flickable(QQuickView &view)
{
    return view.rootObject()->property("flickable").value<QQuickItem *>();
}

EpisodeBrowserState *state(QQuickView &view)
{
    auto *browser = view.rootObject()->property("browser").value<QQuickItem *>();
    return browser->property("browserState").value<EpisodeBrowserState *>();
}

using test::findItem;

QQuickItem *tile(QQuickView &view, int number)
{
    return findItem(view.contentItem(), QStringLiteral("episode-%1").arg(number));
}

struct Walk {
    int frames = 0;
    int over16 = 0;
    int over33 = 0;
    double worst = 0;
};

// Scrolls the view's grid from top to bottom a step a frame; each frame time is the gap between two swaps.
Walk walk(QQuickView &view)
{
    QQuickItem *grid = flickable(view);
    const qreal start = grid->property("originY").toReal() - grid->property("topMargin").toReal();
    const qreal end = start + std::max<qreal>(0, grid->property("contentHeight").toReal()
                                                      + grid->property("topMargin").toReal()
                                                      + grid->property("bottomMargin").toReal() - grid->height());
    grid->setProperty("contentY", start);
    Walk result;
    QElapsedTimer timer;
    bool first = true;
    bool done = false;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (!first) {
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            ++result.frames;
            result.over16 += ms > kSlowMs;
            result.over33 += ms > kVerySlowMs;
            result.worst = std::max(result.worst, ms);
        }
        first = false;
        timer.start();
        const qreal position = grid->property("contentY").toReal();
        if (position >= end) {
            done = true;
            return;
        }
        grid->setProperty("contentY", std::min(end, position + kStepPerFrame));
    });
    view.update();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return result;
}

// Runs `step` and waits for the frame that shows its result.
Step timed(QQuickView &view, const std::function<void()> &step, const std::function<bool()> &done)
{
    const double cpu = processCpuMs();
    QElapsedTimer timer;
    timer.start();
    step();
    Step result;
    result.ms = untilShown(view, done, timer);
    result.cpu = processCpuMs() - cpu;
    return result;
}

void row(const char *name, const Steps &measured, const Steps &baseline)
{
    const double m = median(measured.ms);
    const double b = median(baseline.ms);
    const double mc = median(measured.cpu);
    const double bc = median(baseline.cpu);
    std::printf("%-28s %7.1f ms  bare grid %7.1f ms  %5.2fx   cpu %7.1f ms  bare grid %7.1f ms  %5.2fx\n", name, m,
                b, b > 0 ? m / b : 0.0, mc, bc, bc > 0 ? mc / bc : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    for (int i = 0; i < kEpisodes; ++i) {
        Episode episode;
        episode.number = i + 1;
        episode.vip = i % 7 == 6;
        g_episodes << QVariant::fromValue(episode);
        g_keys << QString::number(i + 1);
    }

    if (app.arguments().contains(QStringLiteral("--flick-only"))) {
        // The walks alone, with the shared episode button in a plain GridView between the two.
        Step step;
        auto compactView = open(QStringLiteral("compact"), &step);
        auto buttons = open(QStringLiteral("buttons"), &step);
        auto bare = open(QStringLiteral("bare"), &step);
        for (int stretch = 0; stretch < 2; ++stretch) {
            for (auto *view : {compactView.get(), buttons.get(), bare.get()}) {
                const Walk w = walk(*view);
                std::printf("%-10s frames %4d  over 16.7 ms %3d  over 33 ms %3d  worst %6.1f ms\n",
                            qPrintable(view->rootObject()->property("kind").toString()), w.frames, w.over16, w.over33,
                            w.worst);
            }
        }
        return 0;
    }
    Steps paged, compact, bareFirst, range, bareRange, jump, bareJump;
    Walk compactWalk, bareWalk;
    // One warm-up of each, so that the QML caches and the style are loaded for every round alike.
    for (const char *kind : {"paged", "compact", "bare"}) {
        Step step;
        open(QString::fromLatin1(kind), &step);
    }
    for (int round = 0; round < kRounds; ++round) {
        Step step;
        auto bare = open(QStringLiteral("bare"), &step);
        bareFirst.add(step);
        auto pagedView = open(QStringLiteral("paged"), &step);
        paged.add(step);
        auto compactView = open(QStringLiteral("compact"), &step);
        compact.add(step);

        // A range change: the paged grid of the next range; the bare grid given a new model.
        QQuickView *pagedRaw = pagedView.get();
        const int first = 50 * (1 + round % 39);
        range.add(timed(*pagedRaw, [pagedRaw, first] { state(*pagedRaw)->locate(first); },
                        [pagedRaw, first] { return tile(*pagedRaw, first + 1) != nullptr; }));
        QQuickView *bareRaw = bare.get();
        bareRange.add(timed(
            *bareRaw,
            [bareRaw, round] {
                QStringList keys = g_keys;
                keys.first() = QString::number(round);
                bareRaw->rootObject()->setProperty("keys", keys);
            },
            [] { return true; }));
        // A jump to the last episode: the compact grid's current episode moves there; the bare grid is positioned.
        QQuickView *compactRaw = compactView.get();
        jump.add(timed(
            *compactRaw,
            [compactRaw] {
                compactRaw->rootObject()->property("browser").value<QQuickItem *>()->setProperty("currentEpisode",
                                                                                                 kEpisodes);
            },
            [compactRaw] { return tile(*compactRaw, kEpisodes) != nullptr; }));
        bareJump.add(timed(
            *bareRaw,
            [bareRaw] {
                QMetaObject::invokeMethod(flickable(*bareRaw), "positionViewAtIndex", Q_ARG(int, kEpisodes - 1),
                                          Q_ARG(int, 1)); // GridView.Center
            },
            [] { return true; }));
        if (round == kRounds - 1) {
            compactView->rootObject()->property("browser").value<QQuickItem *>()->setProperty("currentEpisode",
                                                                                              QVariant());
            for (int stretch = 0; stretch < 2; ++stretch) {
                const Walk c = walk(*compactView);
                const Walk b = walk(*bare);
                compactWalk.frames += c.frames;
                compactWalk.over16 += c.over16;
                compactWalk.over33 += c.over33;
                compactWalk.worst = std::max(compactWalk.worst, c.worst);
                bareWalk.frames += b.frames;
                bareWalk.over16 += b.over16;
                bareWalk.over33 += b.over33;
                bareWalk.worst = std::max(bareWalk.worst, b.worst);
            }
        }
    }

    std::printf("episode bench: %d episodes, window 1000x700, median of %d rounds\n", kEpisodes, kRounds);
    row("first frame, paged", paged, bareFirst);
    row("first frame, compact", compact, bareFirst);
    row("range change, paged", range, bareRange);
    row("jump to the last, compact", jump, bareJump);
    std::printf("%-34s frames %4d  over 16.7 ms %3d  over 33 ms %3d  worst %6.1f ms\n", "flick, compact",
                compactWalk.frames, compactWalk.over16, compactWalk.over33, compactWalk.worst);
    std::printf("%-34s frames %4d  over 16.7 ms %3d  over 33 ms %3d  worst %6.1f ms\n", "flick, bare grid",
                bareWalk.frames, bareWalk.over16, bareWalk.over33, bareWalk.worst);
    return 0;
}
