// The drama page and the library tab where they could be slow, each next to a baseline measured in the same run:
// - a 1,000-chapter "detail" reply (from the scripted core) to the first frame that shows the page's episode grid,
//   next to DramaDetail::fromJson of the same reply text;
// - the page's work for one store notification while progress is saved as the player saves it (a pool of 2,000
//   series candidates and 1,000 followed dramas), next to one seriesDramasFor and hongguoSeriesEntries over that
//   pool;
// - the follow list's filter for one keystroke at 20,000 followed dramas, next to bare matchesDramaQuery over them.
#include "data/catalog/catalog_sort.h"
#include "data/catalog/hongguo_series.h"
#include "catalog/detail_screen.h"
#include "catalog/saved_library.h"
#include "common/store_records.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "store/store_keys.h"
#include "store/stored_library.h"
#include "ui/app_navigator.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/quick_items.h"
#include "support/quick_pin.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 9;
constexpr int kChapters = 1000;

const char kHost[] = R"(import QtQuick
import Kavelin.Ui
ThemedLayout {
    width: 1280; height: 800
    theme: AppTheme.light
    Rectangle { anchors.fill: parent; color: "white" }
}
)";

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void row(const char *name, const std::vector<double> &measured, const char *baseName, const std::vector<double> &baseline)
{
    const double m = bench::median(measured);
    const double b = bench::median(baseline);
    std::printf("%-44s %9.3f ms   %-36s %9.3f ms   %6.2fx\n", name, m, baseName, b, b > 0 ? m / b : 0.0);
}

std::string detailReply()
{
    Json chapters = Json::array();
    for (int i = 1; i <= kChapters; ++i) {
        // Appended rather than added: g++ 12 at -O3 warns wrongly about the temporaries of a sum.
        std::string id("c");
        id.append(std::to_string(i));
        std::string title("第");
        title.append(std::to_string(i)).append("集");
        chapters.push_back(Json{{"id", id}, {"title", title}, {"currentEpisode", i}, {"vip", i > 20}});
    }
    Json drama = bench::drama(1);
    drama["episodes"] = kChapters;
    const Json data{{"drama", drama}, {"chapters", chapters}, {"warning", ""}};
    return json::dump(data);
}

// Spins the loop until `done` holds, then until the window swapped a frame after that.
void untilShown(QQuickView &view, const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bool swapped = false;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swapped = true; });
    view.update();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
}

void firstFrame()
{
    const std::string text = detailReply();
    auto store = std::make_unique<LocalStore>(test::administratorRecord(Json::object({{"forceLogin", false}})));
    NativeRepository repository;
    repository.setStore(store.get());
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent host(view.engine());
    host.setData(kHost, QUrl());
    auto *root = qobject_cast<QQuickItem *>(host.create());
    view.setContent(QUrl(), &host, root);
    view.resize(1280, 800);
    view.show();
    untilShown(view, [&] { return view.isExposed(); });
    QQmlComponent page(view.engine(), PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"));
    if (page.status() != QQmlComponent::Ready) {
        std::fprintf(stderr, "%s\n", qPrintable(page.errorString()));
        std::exit(1);
    }
    Drama drama = Drama::fromJson(bench::drama(1));

    std::vector<double> shown, read;
    for (int round = 0; round < kRounds + 1; ++round) {
        ScriptedCore::push(QStringLiteral("detail"), R"({"ok":true,"data":)" + text + "}");
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QObject> item(page.createWithInitialProperties(
            {{QStringLiteral("drama"), QVariant::fromValue(drama)},
             {QStringLiteral("repository"), QVariant::fromValue<QObject *>(&repository)},
             {QStringLiteral("store"), QVariant::fromValue<QObject *>(store.get())}}));
        auto *quick = qobject_cast<QQuickItem *>(item.get());
        quick->setParentItem(root);
        quick->setSize(root->size());
        untilShown(view, [&] { return test::findItem(quick, QStringLiteral("episode-1")) != nullptr; });
        const double elapsed = ms(timer);

        QElapsedTimer reading;
        reading.start();
        const DramaDetail detail = DramaDetail::fromJson(json::parse(text, QStringLiteral("剧集信息无效")));
        const double parsed = ms(reading);
        if (detail.episodes.size() != kChapters)
            std::exit(1);
        item.reset();
        test::wait(store->waitForQueuedWork());
        (void)ScriptedCore::settle();
        // The first round warms the caches of both.
        if (round > 0) {
            shown.push_back(elapsed);
            read.push_back(parsed);
        }
    }
    row("detail reply to the grid's first frame", shown, "DramaDetail::fromJson of it", read);
}

// 1,000 followed dramas with their history and 2,000 series candidates: three seasons to a series.
SnapshotValues seriesLibrary()
{
    SnapshotValues values = bench::oneFullLibrary(1000);
    OrderedMap<Drama> candidates;
    for (int n = 1000; n < 3000; ++n) {
        const Drama candidate = Drama::fromJson(bench::drama(n));
        candidates.insert(candidate.id, candidate);
    }
    values.insert(store_keys::kSeriesCandidates, PreferenceValue::fromUtf8(encodeCandidates(candidates)));
    return values;
}

// A store opened over a record holding `values`, as the application opens one.
std::unique_ptr<LocalStore> storeWith(SnapshotValues values)
{
    const auto preferences = test::administratorRecord(Json::object({{"forceLogin", false}}));
    {
        LocalStore writer(preferences);
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        test::wait(LocalStoreTestAccess::commit(writer, std::move(values), untracked));
    }
    return test::wait(LocalStore::open(preferences));
}

void notifications()
{
    std::unique_ptr<LocalStore> store = storeWith(seriesLibrary());
    const Drama drama = Drama::fromJson(bench::drama(0));

    // The page's slot runs between these two, which are connected before and after it.
    QElapsedTimer timer;
    std::vector<double> perNotification;
    bool measuring = false;
    QObject::connect(store.get(), &LocalStore::changed, store.get(), [&] { timer.start(); });
    NativeRepository repository;
    DetailScreen page;
    page.setDrama(drama);
    page.setRepository(&repository);
    page.setStore(store.get());
    page.open();
    QObject::connect(store.get(), &LocalStore::changed, store.get(), [&] {
        if (measuring)
            perNotification.push_back(ms(timer));
    });
    test::wait(store->waitForQueuedWork());
    QCoreApplication::processEvents();
    const int before = page.seriesRecomputations();

    std::vector<double> baseline, poolOnly;
    WatchEntry entry = WatchEntry::fromJson(bench::watchEntry(0));
    for (int round = 0; round < 4 * kRounds; ++round) {
        entry.position = 10.0 + 5 * round;
        measuring = true;
        test::wait(store->saveWatch(entry));
        measuring = false;

        QElapsedTimer plain;
        plain.start();
        const QList<HongguoSeriesEntry> entries = hongguoSeriesEntries(drama, store->seriesDramasFor(drama));
        baseline.push_back(ms(plain));
        QElapsedTimer pool;
        pool.start();
        const qsizetype known = store->seriesDramasFor(drama).size();
        poolOnly.push_back(ms(pool));
        if (known < 3)
            std::exit(1);
        if (entries.size() < 2) {
            std::fprintf(stderr, "no seasons: pool %lld, favorites %lld\n",
                         qlonglong(store->seriesDramasFor(drama).size()), qlonglong(store->favorites().size()));
            std::exit(1);
        }
    }
    row("page per store notification (progress save)", perNotification, "seriesDramasFor + hongguoSeriesEntries",
        baseline);
    row("  of it: seriesDramasFor alone", poolOnly, "seriesDramasFor + hongguoSeriesEntries", baseline);
    std::printf("  season chips worked out again during the saves: %d times; pool %lld dramas, %lld seasons shown\n",
                page.seriesRecomputations() - before, qlonglong(store->seriesDramasFor(drama).size()),
                qlonglong(page.series().size()));
}

void keystrokes()
{
    // The largest follow list the store's record holds, from the 20,000 it allows down.
    std::unique_ptr<LocalStore> store;
    int follows = 20000;
    for (; follows > 0 && !store; follows -= 1000) {
        try {
            store = storeWith(bench::oneFullLibrary(follows));
        } catch (const std::exception &) {
            store.reset();
        }
    }
    follows += 1000;
    SavedLibrary library;
    library.setHistory(false);
    library.setStore(store.get());
    while (library.total() < follows)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QList<Drama> favorites = store->favorites();

    // Typing a title word by word, then a word that matches nothing, then clearing the field.
    const QStringList typed{QStringLiteral("重"),      QStringLiteral("重生"),     QStringLiteral("重生之我"),
                            QStringLiteral("重生之我在短剧"), QStringLiteral("重生之我在短剧 总裁12"),
                            QStringLiteral("重生之我在短剧 总裁123"), QStringLiteral("重生之我在短剧 总裁1234"),
                            QStringLiteral("没有"),     QString()};
    std::vector<double> filtered, bare;
    int matched = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString &text : typed) {
            QElapsedTimer timer;
            timer.start();
            library.setQuery(text);
            filtered.push_back(ms(timer));

            QElapsedTimer plain;
            plain.start();
            int count = 0;
            const DramaQuery query(text);
            for (const Drama &drama : favorites)
                count += matchesDramaQuery(drama, query);
            bare.push_back(ms(plain));
            if (count != library.model()->rowCount())
                std::exit(1);
            matched += count;
        }
    }
    const QByteArray name = QStringLiteral("follow list filter per keystroke (%1)").arg(follows).toUtf8();
    row(name.constData(), filtered, "bare matchesDramaQuery over them", bare);
    std::printf("  (%d matches over the rounds)\n", matched);
}

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Medians of %d rounds (the page's notifications: of %d saves).\n\n", kRounds, 4 * kRounds);
    firstFrame();
    notifications();
    keystrokes();
    return 0;
}
