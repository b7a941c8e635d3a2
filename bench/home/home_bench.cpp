// The home screen on the demo core, in a window (run it on an X display): the time from creating the screen to
// the first frame that shows tiles, with the core's cache cold (the network page comes first) and fresh, over an
// empty library and a large one (1,000 follows, 300 history entries), next to bare `catalog` and `cached`
// requests timed in the same run. Then, over a catalogue of 20,000, 50 "加载更多" and a flick to the end: the
// frames over 16.7 ms, next to a plain grid of rectangles of the same geometry scrolled the same way.
#include "common/store_records.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "ui/quick_setup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 7;
constexpr int kMorePages = 50;
constexpr qreal kStepPerFrame = 90;
constexpr double kSlowMs = 16.7;

constexpr char kHost[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Catalog
ThemedLayout {
    id: host
    property bool plain: false
    property int count: 0
    property var store
    property var repository
    width: 1280; height: 800
    theme: AppTheme.light
    readonly property Item home: loader.item
    Loader {
        id: loader
        anchors.fill: parent
        active: !host.plain
        sourceComponent: HomeScreen { repository: host.repository; store: host.store }
    }
    // The baseline: rectangles in a plain grid of the home grid's geometry.
    GridView {
        id: plainGrid
        objectName: "plain-grid"
        visible: host.plain
        anchors.fill: parent
        anchors.leftMargin: 24
        readonly property var layout: Widgets.dramaGridDelegate(width - 48, false)
        cellWidth: layout.cellWidth + layout.columnSpacing
        cellHeight: layout.rowHeight + layout.rowSpacing
        model: host.plain ? host.count : 0
        delegate: Rectangle {
            required property int index
            width: plainGrid.layout.cellWidth
            height: plainGrid.layout.rowHeight
            radius: 14
            color: Qt.hsla((index % 37) / 37, 0.5, 0.6, 1)
        }
    }
}
)";

double nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed() / 1e6;
}

// One window over the home screen (or the plain grid), with the frames it swapped.
class Screen
{
public:
    std::unique_ptr<QQuickView> view = std::make_unique<QQuickView>();
    std::vector<double> swaps;

    Screen(LocalStore *store, NativeRepository *repository, bool plain, int count = 0)
    {
        QuickSetup::prepareEngine(*view->engine());
        QQmlComponent component(view->engine());
        component.setData(kHost, QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("plain"), plain},
             {QStringLiteral("count"), count},
             {QStringLiteral("store"), QVariant::fromValue<QObject *>(store)},
             {QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository)}}));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        view->setContent(QUrl(), &component, root);
        view->resize(1280, 800);
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [this] { swaps.push_back(nowMs()); });
        view->show();
    }

    // The catalogue column's controller: it loads and shows the tiles.
    [[nodiscard]] QObject *controller() const
    {
        QObject *home = view->rootObject()->property("home").value<QObject *>();
        QObject *shell = home ? home->property("controller").value<QObject *>() : nullptr;
        return shell ? shell->property("catalog").value<QObject *>() : nullptr;
    }
    [[nodiscard]] QQuickItem *grid() const
    {
        QQuickItem *found = test::findItem(view->rootObject(), QStringLiteral("catalog-grid"));
        if (!found)
            found = test::findItem(view->rootObject(), QStringLiteral("plain-grid"));
        return found && found->property("view").isValid() ? found->property("view").value<QQuickItem *>() : found;
    }

    // Until `ready` holds, then the next swap: its time.
    double firstFrameWhen(const std::function<bool()> &ready, double since)
    {
        const double limit = nowMs() + 20000;
        while (!ready()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (nowMs() > limit) {
                QObject *shown = controller();
                std::fprintf(stderr, "no tiles after 20 s: %s\n",
                             shown ? qPrintable(shown->property("body").toString()) : "no screen");
                std::exit(2);
            }
        }
        const std::size_t before = swaps.size();
        view->update();
        while (swaps.size() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return swaps.back() - since;
    }

    // Frames over 16.7 ms while scrolling from the top to the end, one step a frame.
    int flickToEnd(int *frames)
    {
        QQuickItem *flick = grid();
        const std::size_t first = swaps.size();
        const auto endNow = [flick] {
            return flick->property("contentHeight").toReal() + flick->property("originY").toReal() - flick->height();
        };
        // Over what is loaded when it starts: pages the endless scroll adds on the way are drawn, not chased, or
        // the length of a run would depend on how fast they arrive.
        const qreal target = endNow();
        for (;;) {
            const qreal end = std::min(target, endNow());
            const qreal y = flick->property("contentY").toReal();
            if (y >= end - 1)
                break;
            flick->setProperty("contentY", std::min(end, y + kStepPerFrame));
            const std::size_t before = swaps.size();
            while (swaps.size() == before)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        int slow = 0;
        for (std::size_t i = first + 1; i < swaps.size(); ++i)
            slow += swaps[i] - swaps[i - 1] > kSlowMs ? 1 : 0;
        *frames = int(swaps.size() - first);
        return slow;
    }
};

std::unique_ptr<LocalStore> makeStore(bool large)
{
    if (!large)
        return std::make_unique<LocalStore>(test::administratorRecord(Json::object()));
    // The record as the store itself writes it, read at once like the application's own at start-up.
    PreferenceMap map;
    map.insert(LocalSnapshot::kKey, PreferenceValue::fromUtf8(LocalSnapshot::encode(bench::oneFullLibrary(1000))));
    return std::make_unique<LocalStore>(std::make_shared<MemoryPreferences>(map));
}

double openToTiles(NativeRepository &repository, LocalStore &store)
{
    const double started = nowMs();
    Screen screen(&store, &repository, false);
    const double ms = screen.firstFrameWhen(
        [&screen] {
            QObject *controller = screen.controller();
            return controller && controller->property("body").toString() == u"grid" && screen.grid();
        },
        started);
    QObject *controller = screen.controller();
    while (controller->property("loading").toBool() || controller->property("loadingCategories").toBool())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    test::wait(store.waitForQueuedWork());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // Figures reach a log as they come, not at exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QuickSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    QuickSetup::afterApplication(app);
    // One for the run: it listens to the event loop for as long as the program lives.
    bench::SliceMeter meter;
    QTemporaryDir data;
    DemoCoreControl::reset(4);
    (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", data.path().toStdString()}});
    NativeRepository repository;
    auto empty = makeStore(false);
    repository.setStore(empty.get());
    // Served once, so that the core's cache holds the first page.
    (void)test::wait(repository.catalog(QStringLiteral("hongguo")));

    std::vector<double> bareCatalog;
    std::vector<double> bareCached;
    for (int round = 0; round < kRounds; ++round) {
        double started = nowMs();
        (void)test::wait(repository.catalog(QStringLiteral("hongguo")));
        bareCatalog.push_back(nowMs() - started);
        started = nowMs();
        (void)test::wait(repository.cached(QStringLiteral("hongguo")));
        bareCached.push_back(nowMs() - started);
    }
    std::printf("bare request            catalog %7.1f ms   cached %7.1f ms   (median of %d)\n",
                bench::median(bareCatalog), bench::median(bareCached), kRounds);

    std::printf("creation to first frame with tiles (median of %d, ms):\n", kRounds);
    std::printf("  %-16s %10s %10s   %s\n", "library", "cold", "cached", "vs bare catalog / cached");
    for (const bool large : {false, true}) {
        auto store = makeStore(large);
        repository.setStore(store.get());
        std::vector<double> cold;
        std::vector<double> cached;
        for (int round = 0; round < kRounds; ++round) {
            // Cold: the cache answers nothing, the first page is the network's.
            DemoCoreControl::apply({{"failures", {{"cached", {{"error", "冷启动"}}}}}, {"cachedFresh", nullptr}});
            cold.push_back(openToTiles(repository, *store));
            DemoCoreControl::apply({{"failures", {{"cached", nullptr}}}, {"cachedFresh", true}});
            cached.push_back(openToTiles(repository, *store));
        }
        DemoCoreControl::apply({{"cachedFresh", nullptr}});
        const double coldMs = bench::median(cold);
        const double cachedMs = bench::median(cached);
        std::printf("  %-16s %10.1f %10.1f   %.1fx / %.1fx\n", large ? "1,000 + 300" : "empty", coldMs, cachedMs,
                    coldMs / bench::median(bareCatalog), cachedMs / bench::median(bareCached));
        // Every accepted page hands the whole list to the library's refresh.
        if (large) {
            const QList<Drama> followed = store->favorites();
            std::vector<double> refresh;
            for (int round = 0; round < kRounds; ++round) {
                meter.start();
                const double started = nowMs();
                test::wait(store->refreshDramas(followed));
                const double held = meter.stopMs();
                refresh.push_back(nowMs() - started);
                if (round == kRounds - 1)
                    std::printf("  refreshDramas of the %lld followed dramas (an accepted page of that size): %.1f ms,"
                                " longest UI slice %.1f ms\n",
                                static_cast<long long>(followed.size()), bench::median(refresh), held);
            }
        }
        repository.setStore(empty.get());
    }

    // 50 pages and a flick over them, against the plain grid.
    DemoCoreControl::apply({{"catalogueSize", 20000}, {"cachedFresh", false}});
    {
        Screen screen(empty.get(), &repository, false);
        screen.firstFrameWhen([&screen] { return screen.controller() && screen.grid(); }, nowMs());
        QObject *controller = screen.controller();
        while (controller->property("loading").toBool())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const std::size_t first = screen.swaps.size();
        const double started = nowMs();
        for (int page = 0; page < kMorePages; ++page) {
            QMetaObject::invokeMethod(controller, "loadMore");
            while (controller->property("loadingMore").toBool())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const double moreMs = nowMs() - started;
        int slowMore = 0;
        for (std::size_t i = first + 1; i < screen.swaps.size(); ++i)
            slowMore += screen.swaps[i] - screen.swaps[i - 1] > kSlowMs ? 1 : 0;
        const int tiles = screen.grid()->property("count").toInt();
        // The endless scroll keeps loading pages on the way down; the plain grid gets the count reached.
        int frames = 0;
        const int slow = screen.flickToEnd(&frames);
        const int reached = screen.grid()->property("count").toInt();
        Screen plain(empty.get(), &repository, true, reached);
        plain.firstFrameWhen([&plain] { return plain.grid() != nullptr; }, nowMs());
        int plainFrames = 0;
        const int plainSlow = plain.flickToEnd(&plainFrames);
        std::printf("%d x \"加载更多\" to %d tiles: %.0f ms, %d of %d frames over 16.7 ms\n", kMorePages, tiles,
                    moreMs, slowMore, int(screen.swaps.size() - first));
        std::printf("flick to the end (%d tiles) home grid %d of %d frames over 16.7 ms (%.1f%%)   plain grid %d of %d"
                    " (%.1f%%)\n",
                    reached, slow, frames, 100.0 * slow / std::max(1, frames), plainSlow, plainFrames,
                    100.0 * plainSlow / std::max(1, plainFrames));
    }
    DemoCoreControl::apply({{"catalogueSize", 150}, {"cachedFresh", nullptr}});
    return 0;
}
