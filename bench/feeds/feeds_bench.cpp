// The recommendation feed and the rankings on the demo core, in a 1280x800 window: from choosing "推荐" (the feed
// is created) to the first frame that shows tiles, and from opening the rankings to the first frame that shows
// rows, each next to the bare repository requests the view has to wait for (cancelRecommendations and
// recommendations; rankingBoards and rankings), measured in the same run. The four take turns, so that load from
// elsewhere on the machine falls on them alike.
#include "common/store_records.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 25;
constexpr double kFrameMs = 1000.0 / 60;

const char kHost[] = R"(import QtQuick
import Kavelin.Ui
ThemedLayout {
    width: 1280; height: 800
    theme: AppTheme.light
    Rectangle { anchors.fill: parent; color: AppTheme.light.pageBackground }
})";

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A visible item at or under `item` whose name begins with `prefix`.
bool shows(QQuickItem *item, const QString &prefix)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName().startsWith(prefix) && item->width() > 0)
        return true;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (shows(child, prefix))
            return true;
    }
    return false;
}

class ViewTiming
{
public:
    ViewTiming(QQuickView &window, QQmlEngine &engine, const char *type, QVariantMap properties, QString prefix)
        : m_window(window), m_component(&engine), m_properties(std::move(properties)), m_prefix(std::move(prefix))
    {
        m_component.setData(QStringLiteral("import Kavelin.Catalog\n%1 {}\n").arg(QLatin1String(type)).toUtf8(), QUrl());
    }

    [[nodiscard]] QString error() const { return m_component.errorString(); }

    // Creates the view in the window and waits for the first frame drawn while it shows an item of the prefix.
    double untilShown()
    {
        QElapsedTimer clock;
        double at = -1;
        const auto swapped = QObject::connect(&m_window, &QQuickWindow::frameSwapped, &m_window, [&] {
            if (at < 0 && m_view && shows(m_view.get(), m_prefix))
                at = msSince(clock);
        });
        clock.start();
        m_view.reset(qobject_cast<QQuickItem *>(m_component.createWithInitialProperties(m_properties)));
        m_view->setParentItem(m_window.rootObject());
        int frames = 0;
        const auto counted = QObject::connect(&m_window, &QQuickWindow::frameSwapped, &m_window, [&] { ++frames; });
        while (at < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QObject::disconnect(swapped);
        QObject::disconnect(counted);
        m_frames = frames;
        return at;
    }

    // Frames drawn from the creation to the first that showed the items, that one included.
    [[nodiscard]] int frames() const { return m_frames; }

    // Removes the view and lets what it started (covers, the cancel of its read) end.
    void close()
    {
        m_view.reset();
        settle(250);
    }

private:
    QQuickView &m_window;
    QQmlComponent m_component;
    QVariantMap m_properties;
    QString m_prefix;
    std::unique_ptr<QQuickItem> m_view;
    int m_frames = 0;
};

// One frame of the window on this machine: from a colour change of the background to its frame.
double oneFrame(QQuickView &window)
{
    QObject *background = window.rootObject()->childItems().value(0);
    QElapsedTimer clock;
    double at = -1;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (at < 0)
            at = msSince(clock);
    });
    clock.start();
    const QColor colour = background->property("color").value<QColor>();
    background->setProperty("color", colour == QColor(Qt::white) ? QColor(250, 250, 250) : QColor(Qt::white));
    while (at < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(swapped);
    settle(30);
    return at;
}

struct Series {
    const char *name;
    std::vector<double> values;
};

void line(const Series &series, const Series *bare)
{
    const double value = bench::median(series.values);
    std::printf("  %-42s %8.1f (%6.1f)", series.name, value, bench::least(series.values));
    if (bare) {
        const double added = value - bench::median(bare->values);
        std::printf("   %+7.1f ms = %+.1f frames of %.1f ms, %.2fx", added, added / kFrameMs, kFrameMs,
                    value / bench::median(bare->values));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);

    QTemporaryDir data;
    DemoCoreControl::reset(4);
    (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", data.path().toStdString()}});
    LocalStore store(test::administratorRecord(Json::object()));
    NativeRepository repository;
    repository.setStore(&store);

    QQuickView window;
    window.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent host(window.engine());
    host.setData(kHost, QUrl());
    auto *root = qobject_cast<QQuickItem *>(host.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(host.errorString()));
        return 1;
    }
    window.setContent(QUrl(), &host, root);
    window.resize(1280, 800);
    window.show();
    settle(800);

    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue<QObject *>(&repository)},
                                 {QStringLiteral("store"), QVariant::fromValue<QObject *>(&store)},
                                 {QStringLiteral("initialGroupId"), QStringLiteral("hongguo")}};
    QVariantMap feedProperties = properties;
    feedProperties.remove(QStringLiteral("initialGroupId"));
    ViewTiming feed(window, *window.engine(), "RecommendationsScreen", feedProperties, QStringLiteral("recommendation-"));
    ViewTiming rankings(window, *window.engine(), "RankingsScreen", properties, QStringLiteral("rank-"));
    if (!feed.error().isEmpty() || !rankings.error().isEmpty()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(feed.error()), qPrintable(rankings.error()));
        return 1;
    }

    // The first showing of each builds and caches what the later ones reuse.
    const double coldFeed = feed.untilShown();
    feed.close();
    const double coldRankings = rankings.untilShown();
    rankings.close();

    Series bareFeed{"bare cancelRecommendations + recommendations", {}};
    Series shownFeed{"\"推荐\" to the first frame with tiles", {}};
    Series bareRankings{"bare rankingBoards + rankings", {}};
    Series shownRankings{"rankings to the first frame with rows", {}};
    Series frame{"one frame of the window", {}};
    std::vector<double> feedFrames, rankingFrames;
    for (int round = 0; round < kRounds; ++round) {
        frame.values.push_back(oneFrame(window));

        QElapsedTimer timer;
        timer.start();
        test::wait(repository.cancelRecommendations());
        (void)test::wait(repository.recommendations(QStringLiteral("short_play")));
        bareFeed.values.push_back(msSince(timer));

        shownFeed.values.push_back(feed.untilShown());
        feedFrames.push_back(feed.frames());
        feed.close();

        timer.restart();
        (void)test::wait(repository.rankingBoards());
        (void)test::wait(repository.rankings(QStringLiteral("hongguo-hot")));
        bareRankings.values.push_back(msSince(timer));

        shownRankings.values.push_back(rankings.untilShown());
        rankingFrames.push_back(rankings.frames());
        rankings.close();
    }

    std::printf("feeds bench: demo core, 1280x800 window, light theme, %d rounds taking turns\n", kRounds);
    std::printf("  %-42s %8s (%6s)   added by the view\n", "ms", "median", "best");
    line(frame, nullptr);
    line(bareFeed, nullptr);
    line(shownFeed, &bareFeed);
    line(bareRankings, nullptr);
    line(shownRankings, &bareRankings);
    std::printf("  frames drawn until the first with items (that one included): feed median %.0f, most %.0f; "
                "rankings median %.0f, most %.0f\n",
                bench::median(feedFrames), bench::most(feedFrames), bench::median(rankingFrames),
                bench::most(rankingFrames));
    std::printf("  added by the view in frames of this window (%.1f ms): feed %.1f, rankings %.1f\n",
                bench::median(frame.values),
                (bench::median(shownFeed.values) - bench::median(bareFeed.values)) / bench::median(frame.values),
                (bench::median(shownRankings.values) - bench::median(bareRankings.values)) / bench::median(frame.values));
    std::printf("  first showing: feed %.1f ms, rankings %.1f ms\n", coldFeed, coldRankings);
    return 0;
}
