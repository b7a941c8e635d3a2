#include "catalog/catalog_filters.h"
#include "catalog/drama_actions.h"
#include "core/async.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// How long the sort and filter sheet and the drama actions take from the call to the first frame that shows them
// and to the first frame after they are fully open, next to a bare bottom Drawer holding one label, in one window.
namespace {

constexpr int kRounds = 30;

// Takes the popup's `opened()`, which only the private popup class declares, and asks for the frame after it.
class OpenedFlag : public QObject
{
    Q_OBJECT

public:
    explicit OpenedFlag(QQuickWindow *window) : m_window(window) {}
    bool opened = false;

public Q_SLOTS:
    void set()
    {
        opened = true;
        m_window->update();
    }

private:
    QQuickWindow *m_window;
};

struct Timing {
    double first = 0;
    double open = 0;
};

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs `show`, then waits for the popup's first visible frame and the first frame after `opened`; `hide` closes
// it again and the popup is given time to go.
Timing measure(QQuickView &view, QObject *popup, const std::function<void()> &show, const std::function<void()> &hide)
{
    Timing timing;
    QElapsedTimer clock;
    OpenedFlag flag(&view);
    bool done = false;
    QObject::connect(popup, SIGNAL(opened()), &flag, SLOT(set()));
    const auto swapped = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        if (timing.first == 0 && popup->property("visible").toBool())
            timing.first = now;
        // The first frame drawn after the popup reported itself open.
        if (flag.opened && !done) {
            timing.open = now;
            done = true;
        }
    });
    clock.start();
    show();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(swapped);
    hide();
    while (popup->property("visible").toBool())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle(60);
    return timing;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);

    LocalStore store(test::administratorRecord(Json::object()));
    Drama drama = makeDrama(QStringLiteral("hongguo:b1"), QStringLiteral("闪婚后大佬每天都在宠我"));
    drama.episodes = 60;
    test::wait(store.toggleFavorite(drama));
    drama.episodes = 80;
    test::wait(store.refreshDrama(drama));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setSource(QUrl::fromLocalFile(QStringLiteral(KAVELIN_BENCH_DIR "/SheetBench.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto &error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.resize(1280, 800);
    view.show();
    settle(800);
    QObject *drawer = view.rootObject()->property("drawer").value<QObject *>();
    QObject *host = view.rootObject()->property("host").value<QObject *>();

    Dialogs &dialogs = Dialogs::instance();
    const auto dismiss = [&dialogs] { dialogs.dismiss(dialogs.request()); };
    const std::function<void()> showDrawer = [drawer] { QMetaObject::invokeMethod(drawer, "open"); };
    const std::function<void()> hideDrawer = [drawer] { QMetaObject::invokeMethod(drawer, "close"); };
    const std::function<void()> showSheet = [] { fireAndForget(chooseCatalogView(CatalogView{})); };
    const std::function<void()> showActions = [&store, &drama] {
        DramaActionCallbacks callbacks;
        callbacks.onContinue = [] {};
        fireAndForget(showDramaActions(&store, drama, &store, std::move(callbacks)));
    };

    struct Series {
        const char *name;
        QObject *popup;
        std::function<void()> show;
        std::function<void()> hide;
        std::vector<double> first;
        std::vector<double> open;
        Timing cold;
    };
    // The sheet twice: once after the actions dialog (the host changes its kind), once right after itself.
    std::vector<Series> series{{"bare bottom Drawer", drawer, showDrawer, hideDrawer, {}, {}, {}},
                               {"sheet after the actions", host, showSheet, dismiss, {}, {}, {}},
                               {"sheet again", host, showSheet, dismiss, {}, {}, {}},
                               {"drama actions dialog", host, showActions, dismiss, {}, {}, {}}};
    // The first showing of each compiles and builds what later ones reuse.
    for (Series &s : series)
        s.cold = measure(view, s.popup, s.show, s.hide);
    // Turns, so that load from elsewhere falls on all alike.
    for (int round = 0; round < kRounds; ++round) {
        for (Series &s : series) {
            const Timing timing = measure(view, s.popup, s.show, s.hide);
            s.first.push_back(timing.first);
            s.open.push_back(timing.open);
        }
    }

    std::printf("sheet bench: 1280x800 window, light theme, %d rounds taking turns; ms from the call\n", kRounds);
    std::printf("%-24s %13s %13s %13s %13s %12s %12s\n", "", "cold first", "cold open", "first (best)", "open (best)",
                "first ratio", "open ratio");
    const double baseFirst = median(series[0].first);
    const double baseOpen = median(series[0].open);
    for (const Series &s : series) {
        std::printf("%-24s %13.1f %13.1f %6.1f (%4.1f) %6.1f (%4.1f) %11.2fx %11.2fx\n", s.name, s.cold.first,
                    s.cold.open, median(s.first), best(s.first), median(s.open), best(s.open),
                    median(s.first) / baseFirst, median(s.open) / baseOpen);
    }
    return 0;
}

#include "sheet_bench.moc"
