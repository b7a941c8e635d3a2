// The download picker on a drama of 1,234 episodes: from its creation in a running window to its first frame,
// as a push shows it, next to the episode browser alone with the same episodes and selection, in alternating
// rounds; then one tick of an episode, the UI thread's slice for it and how many episode tiles changed their mark.
#include "core/download_selection.h"
#include "media/download_picker.h"
#include "store/download_preferences.h"
#include "support/drama_builder.h"
#include "support/quick_items.h"
#include "ui/media_pages.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kEpisodes = 1234;
constexpr int kRounds = 9;

// Works on its own copy, so the caller's order stays as it was. An even count gives the upper of
// the two middle values, and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Loads PickerBench.qml in a window of its own and returns once that window is exposed and has
// shown a frame. `ms` receives the time from the start of loading. QML errors are printed and end
// the process, so callers get a ready view.
std::unique_ptr<QQuickView> open(const QString &kind, const DownloadPickerRequest &request, const QVariantList &selected,
                                 double *ms)
{
    auto view = std::make_unique<QQuickView>();
    // The import path and the initial properties must be set before setSource, which resolves the
    // imports and creates the root item with those properties.
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setInitialProperties({{QStringLiteral("kind"), kind},
                                {QStringLiteral("request"), QVariant::fromValue(request)},
                                {QStringLiteral("selected"), selected}});
    QElapsedTimer timer;
    timer.start();
    view->setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/PickerBench.qml")));
    if (view->status() != QQuickView::Ready) {
        for (const auto &error : view->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        std::exit(1);
    }
    view->show();
    bool swapped = false;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] { swapped = true; });
    // Exposure and frame signals are delivered through the event loop, so it has to be kept
    // running here; sleeping instead would wait forever.
    while (!swapped || !view->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    *ms = double(timer.nsecsElapsed()) / 1e6;
    return view;
}

// Walks the item tree with a stack of its own and collects the visible episode tiles by object
// name. The order is that of the walk, not that of the screen, and the pointers stay owned by the
// scene.
QList<QQuickItem *> tiles(QQuickView &view)
{
    QList<QQuickItem *> found;
    std::vector<QQuickItem *> pending{view.contentItem()};
    while (!pending.empty()) {
        QQuickItem *item = pending.back();
        pending.pop_back();
        if (item->objectName().startsWith(QLatin1String("download-episode-")) && item->isVisible())
            found << item;
        // Children are followed whether or not the item itself matched, because tiles can sit at
        // any depth.
        for (QQuickItem *child : item->childItems())
            pending.push_back(child);
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    // The graphics API has to be chosen before the first window exists, and the style before any
    // QML that uses Qt Quick Controls is loaded.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    DownloadPickerRequest request;
    request.detail = makeDetail(makeDrama(QStringLiteral("hongguo:bench")), kEpisodes, kEpisodes - 34);
    request.preferences = QVariant::fromValue(DownloadPreferences(0, false));
    QVariantList selected;
    // Both views get this one list of episode numbers, so they start with the same marks.
    for (const Episode &episode : DownloadSelection::initial(request.detail.episodes, 0, false).episodes)
        selected << episode.number;

    double ms = 0;
    const auto pickerView = open(QStringLiteral("picker"), request, selected, &ms);
    const auto browserView = open(QStringLiteral("browser"), request, selected, &ms);
    // Times one rebuild in a window that is already open, which leaves window creation and first
    // loading out of the figure. The signal is connected before `rebuild` is invoked, so the frame
    // that follows cannot be missed.
    const auto rebuilt = [](QQuickView &view) {
        bool swapped = false;
        const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swapped = true; });
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(view.rootObject(), "rebuild");
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The lambda writes to the local `swapped`, so the connection must not outlive this call.
        QObject::disconnect(connection);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    std::vector<double> picker;
    std::vector<double> browser;
    // Taking the two in turn lets a slow spell of the machine fall on both series rather than on
    // one.
    for (int round = 0; round < kRounds; ++round) {
        browser.push_back(rebuilt(*browserView));
        picker.push_back(rebuilt(*pickerView));
    }
    const double p = median(picker);
    const double b = median(browser);
    std::printf("%d episodes, %d rounds, median ms from creation to the first frame in a running window\n", kEpisodes, kRounds);
    std::printf("%8.1f  episode browser alone\n%8.1f  download picker  %.2fx\n", b, p, p / b);

    // One tick: the controller's toggle and every binding it moves, on the UI thread.
    QQuickView *view = pickerView.get();
    // The controller belongs to whatever item `shown` holds now. No rebuild happens after this
    // point, so one lookup serves all the rounds below.
    auto *controller = view->rootObject()->property("shown").value<QQuickItem *>()->property("controller").value<DownloadPicker *>();
    std::vector<double> slices;
    int changed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Tiles and their old marks are gathered before the timer starts, so walking the tree is
        // not part of the slice.
        const QList<QQuickItem *> shown = tiles(*view);
        std::vector<bool> before;
        for (QQuickItem *tile : shown)
            before.push_back(tile->property("current").toBool());
        QElapsedTimer timer;
        timer.start();
        controller->toggle(3);
        slices.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Started anew each round, so the printed count is that of the last tick and not a sum
        // over all nine.
        changed = 0;
        // The marks are compared before the event loop runs again, so this counts the changes made
        // within the toggle call itself.
        for (qsizetype i = 0; i < shown.size(); ++i)
            changed += shown.at(i)->property("current").toBool() != before.at(std::size_t(i));
        bool swapped = false;
        const auto connection = QObject::connect(view, &QQuickWindow::frameSwapped, view, [&] { swapped = true; });
        // Asks for a frame and waits for it, so that painting one tick does not run into the
        // timing of the next.
        view->update();
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(connection);
    }
    std::sort(slices.begin(), slices.end());
    std::printf("one tick: UI-thread slice %.2f ms median, %.2f ms worst; episode tiles changed: %d\n",
                median(slices), slices.back(), changed);
    return 0;
}
