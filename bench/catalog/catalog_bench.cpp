// The catalogue engine: how long a load takes to show the cached and the network page on the demo core, next to
// bare repository reads of the same pages; the merged page's cost while "more" pages through 5,000 dramas; and
// merging four sources of 5,000 dramas, next to inserting the same records into one ordered map.
#include "catalog/catalog_browser.h"
#include "core/native_repository.h"
#include "core/ordered_map.h"
#include "support/demo_core_control.h"
#include "support/fake_catalog_reader.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 9;

using test::wait;

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Collects times in the order they were taken. `best` and `at` both need at least one value.
struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    [[nodiscard]] double best() const { return *std::min_element(values.begin(), values.end()); }
    // Takes the value at `share` of the sorted list, without interpolation. For nine values 0.5
    // gives index 4, the median, and 1.0 gives index 9, which is cut back to 8, the largest.
    [[nodiscard]] double at(double share) const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(share * double(sorted.size())))];
    }
};

// The first id fills both leading fields of the group, so `ids` must not be empty. The sites keep
// the order of the ids.
SourceGroup groupOf(const QStringList &ids)
{
    SourceGroup group{ids.first(), ids.first(), {}};
    for (const QString &id : ids)
        group.sites << SourceSite::byId(id);
    return group;
}

// Sets each load of a browser against the bare repository call it rests on. The demo core's delays
// are the same for both, so a ratio above 1 is what the browser adds.
void demoLoads(NativeRepository &repository)
{
    const SourceGroup group = groupOf({QStringLiteral("hongguo")});
    DemoCoreControl::apply({{"delays", {{"cached", 5}, {"catalog", 300}}}});
    {
        // One load with a browser that is then thrown away, so that the costs of a first request
        // fall outside the rounds.
        CatalogBrowser warm(&repository);
        (void)wait(warm.load(group, {}));
    }
    Figures bareCached, toCached, bareCatalog, toNetwork;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        (void)wait(repository.cached(QStringLiteral("hongguo")));
        bareCached.add(msSince(timer));

        // A new browser for each timed load keeps pages held from an earlier round from shortening
        // it.
        CatalogBrowser cachedFirst(&repository);
        CatalogLoad options;
        options.useCache = true;
        double shownAt = 0;
        // Notes the moment the cached page is handed over. The load then goes on to the network,
        // and that part is not counted. The captured locals stay valid because the load is awaited
        // within the round.
        options.onCached = [&](const CatalogPage &) { shownAt = msSince(timer); };
        timer.restart();
        (void)wait(cachedFirst.load(group, options));
        toCached.add(shownAt);

        timer.restart();
        (void)wait(repository.catalog(QStringLiteral("hongguo")));
        bareCatalog.add(msSince(timer));

        CatalogBrowser network(&repository);
        timer.restart();
        (void)wait(network.load(group, {}));
        toNetwork.add(msSince(timer));
    }
    // The delays live in the demo core and not in the browser, so they would slow down demoPaging,
    // which runs next, if they stayed.
    DemoCoreControl::apply({{"delays", {{"cached", nullptr}, {"catalog", nullptr}}}});
    std::printf("demo core, cached reads 5 ms, network 300 ms; best (median) of %d\n", kRounds);
    std::printf("  bare cached            %8.2f (%8.2f) ms\n", bareCached.best(), bareCached.at(0.5));
    std::printf("  load to onCached       %8.2f (%8.2f) ms   %.3fx\n", toCached.best(), toCached.at(0.5),
                toCached.best() / bareCached.best());
    std::printf("  bare catalog           %8.2f (%8.2f) ms\n", bareCatalog.best(), bareCatalog.at(0.5));
    std::printf("  load to network page   %8.2f (%8.2f) ms   %.3fx\n", toNetwork.best(), toNetwork.at(0.5),
                toNetwork.best() / bareCatalog.best());
}

// Loads page after page into one browser until nothing more is offered, and times the merged page
// on its own after each load, as the list behind it grows.
void demoPaging(NativeRepository &repository)
{
    DemoCoreControl::apply({{"catalogueSize", 5000}});
    const SourceGroup group = groupOf({QStringLiteral("hongguo")});
    CatalogBrowser browser(&repository);
    CatalogLoad more;
    more.more = true;
    CatalogPage page = wait(browser.load(group, {}));
    Figures snapshots, loads;
    while (page.hasMore) {
        QElapsedTimer timer;
        timer.start();
        page = wait(browser.load(group, more));
        loads.add(msSince(timer));
        timer.restart();
        // Asks for the merged page again without a request, which separates the cost of merging
        // from that of the whole load. The size check confirms that both ways give equally many
        // dramas.
        const CatalogPage again = browser.snapshot(group);
        snapshots.add(msSince(timer));
        if (again.items.size() != page.items.size())
            std::printf("  snapshot differs from the load's page\n");
    }
    Figures baseline;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The baseline inserts the finished list, so it handles the same records as the last
        // snapshot. Its map is destroyed after the time was taken.
        OrderedMap<Drama> map;
        map.reserve(page.items.size());
        for (const Drama &drama : std::as_const(page.items))
            map.insert(drama.id, drama);
        baseline.add(msSince(timer));
    }
    QElapsedTimer timer;
    timer.start();
    const CatalogPage last = browser.snapshot(group);
    const double lastMs = msSince(timer);
    // The first load came before the loop and was not timed, hence the + 1: 5000 dramas at 20 a
    // page are 250 loads, 249 of them in `loads`.
    std::printf("demo core, \"more\" through %lld dramas in %zu loads of 20\n", qlonglong(last.items.size()),
                loads.values.size() + 1);
    std::printf("  merged page per load   median %.3f, p95 %.3f, worst %.3f ms\n", snapshots.at(0.5),
                snapshots.at(0.95), snapshots.at(1.0));
    std::printf("  merged page of all     %.3f ms; inserting them into one OrderedMap %.3f ms (%.2fx)\n", lastMs,
                baseline.best(), lastMs / baseline.best());
    std::printf("  whole load per page    median %.2f, worst %.2f ms\n", loads.at(0.5), loads.at(1.0));
    DemoCoreControl::apply({{"catalogueSize", 150}});
}

// Builds a drama from `i` alone apart from source and id, so runs are repeatable and a shared id
// carries the same text in all four sources. For i = 123 the title is 千金归来总裁123.
Drama record(const QString &source, const QString &id, int i)
{
    static const QStringList words{"重生", "总裁", "归来", "千金", "神医", "战神", "闪婚", "逆袭", "豪门", "复仇"};
    Drama drama;
    drama.id = id;
    drama.source = source;
    // Everything after the first colon: "huangju:17" gives "17".
    drama.sourceId = id.section(u':', 1);
    drama.title = words[i % 10] + words[(i / 10) % 10] + words[(i / 100) % 10] + QString::number(i);
    drama.description = drama.title + QStringLiteral("：一场意外让命运彻底改变，隐藏多年的身份终于揭开。");
    drama.cover = QStringLiteral("https://p.example.invalid/cover/") + drama.sourceId + QStringLiteral(".jpg");
    drama.category = words[i % 7];
    drama.tags = {words[i % 3], words[i % 5], words[i % 9]};
    drama.heat = QString::number(i * 7) + QStringLiteral("万");
    drama.episodes = 60 + i % 40;
    return drama;
}

// Measures merging without a core or network behind it: the fake reader holds the whole catalogue
// in memory, and one load brings all four sources into the browser.
void fakeMerge()
{
    constexpr int kItems = 5000;
    const QStringList sources{QStringLiteral("huangju"), QStringLiteral("yeguo"), QStringLiteral("dsd"),
                              QStringLiteral("sorani")};
    // The browser takes ownership below. This pointer is kept to read the dramas again for the
    // baseline, and it must be neither deleted here nor used after the browser is gone.
    auto *reader = new FakeCatalogReader;
    // A page as large as the list lets a single load fetch a source completely.
    reader->pageSize = kItems;
    for (const QString &source : sources) {
        QList<Drama> &list = reader->dramas[source];
        for (int i = 0; i < kItems; ++i) {
            // Every fourth drama is one the four sources share.
            const QString id = i % 4 == 0 ? QStringLiteral("shared:%1").arg(i) : source + QStringLiteral(":%1").arg(i);
            list << record(source, id, i);
        }
    }
    CatalogBrowser browser{std::unique_ptr<CatalogReader>(reader)};
    const SourceGroup group = groupOf(sources);
    const CatalogPage loaded = wait(browser.load(group, {}));
    // Drama 1 has the category words[1], and so has each drama whose number leaves 1 when divided
    // by 7, so the local category is sure to have members.
    const QString local = QStringLiteral("local:") + categoryName(reader->dramas[sources.first()].at(1).category);

    Figures merged, filled, baseline;
    qsizetype items = 0;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        OrderedMap<Drama> map;
        // Room for all 20,000 inserts, more than the map ends up with, so it need not grow while
        // timed.
        map.reserve(qsizetype(sources.size()) * kItems);
        // Goes across the sources before moving to the next drama, so the four copies of a shared
        // id arrive one after another. The 1250 shared ids and 4 × 3750 others leave 16,250
        // entries.
        for (int i = 0; i < kItems; ++i) {
            for (const QString &source : sources) {
                const Drama &drama = reader->dramas[source].at(i);
                map.insert(drama.id, drama);
            }
        }
        baseline.add(msSince(timer));
        items = map.size();

        // Each page is freed outside the timing, as the map of the baseline is.
        timer.restart();
        CatalogPage page = browser.snapshot(group);
        merged.add(msSince(timer));
        // Emptied before the timer restarts; otherwise the next assignment would free the old page
        // within the timed span.
        page = {};

        timer.restart();
        page = browser.snapshot(group, local);
        filled.add(msSince(timer));
    }
    std::printf("fake, 4 sources of %d dramas, a quarter of the ids shared (%lld merged); best (median) of 15\n",
                kItems, qlonglong(loaded.items.size()));
    std::printf("  one OrderedMap, %lld inserts of %d  %7.2f (%7.2f) ms\n", qlonglong(sources.size()) * kItems,
                int(items), baseline.best(), baseline.at(0.5));
    std::printf("  merged page                      %7.2f (%7.2f) ms   %.2fx\n", merged.best(), merged.at(0.5),
                merged.best() / baseline.best());
    std::printf("  merged page, local category      %7.2f (%7.2f) ms   %.2fx\n", filled.best(), filled.at(0.5),
                filled.best() / baseline.best());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must stay ahead of the next line. Test mode moves the standard paths to a test location, and
    // without it the removal would delete the user's real application data.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    DemoCoreControl::reset(4);
    NativeRepository repository;
    wait(repository.initialize());
    // The demo core makes its clips with ffmpeg at start; they would take the CPU from the figures.
    if (!DemoCoreControl::waitForMedia(300000))
        std::printf("the demo core's media did not finish; figures share the CPU with ffmpeg\n");
    // demoLoads runs on the demo core's starting catalogue, so it comes before demoPaging changes
    // the size. fakeMerge does not touch the repository.
    demoLoads(repository);
    demoPaging(repository);
    fakeMerge();
    return 0;
}
