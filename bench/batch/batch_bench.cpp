// Batch downloads of 50 dramas over the demo core: the model's `prepare` and `submit` next to the same `detail`
// and `enqueueDownloads` requests sent bare through the repository, in the same run. Transfers are held, so that
// only the requests are timed; after the first round every episode is queued already, for both alike.
#include "core/native_repository.h"
#include "media/batch_downloads.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include "common/rounds.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kDramas = 50;
constexpr int kRounds = 7;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir directory;
    DemoCoreControl::reset();
    (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", directory.path().toStdString()}});
    DemoCoreControl::apply(Json{{"downloadsHeld", true}});
    LocalStore store(test::administratorRecord(Json::object()));
    NativeRepository repository;
    repository.setStore(&store);

    QList<Drama> dramas;
    for (int page = 1; dramas.size() < kDramas; ++page) {
        const CatalogPage listing = test::wait(repository.catalog(QStringLiteral("hongguo"), QString(), false, page));
        for (const Drama &drama : listing.items) {
            // The announced drama has no episodes to add.
            if (drama.episodes > 0 && dramas.size() < kDramas && drama.id != listing.items.value(7).id)
                dramas << drama;
        }
    }
    const int quality = store.downloadPreferences().quality;
    qsizetype episodes = 0;

    std::vector<bench::Operation> operations;
    operations.push_back({QStringLiteral("detail and enqueueDownloads sent bare"), [&] {
        QList<DramaDetail> details;
        for (const Drama &drama : std::as_const(dramas))
            details << test::wait(repository.detail(drama));
        (void)test::wait(store.refreshDramas(dramas));
        for (const DramaDetail &detail : std::as_const(details)) {
            QList<Episode> free;
            for (const Episode &episode : detail.episodes) {
                if (!episode.vip)
                    free << episode;
            }
            for (qsizetype start = 0; start < free.size(); start += BatchDownloads::kChunk)
                (void)test::wait(repository.enqueueDownloads(detail, free.mid(start, BatchDownloads::kChunk), quality));
        }
    }});
    operations.push_back({QStringLiteral("BatchDownloads prepare and submit"), [&] {
        BatchDownloads batch(&repository, &store, dramas);
        test::wait(batch.prepare());
        episodes = batch.pendingEpisodes();
        test::wait(batch.submit());
    }});
    // Both queue everything once before the rounds.
    for (bench::Operation &operation : operations)
        operation.run();
    bench::runRounds(operations, kRounds);
    std::printf("%d dramas, %lld episodes without VIP, %d rounds, ms (best, median, best against the first)\n",
                kDramas, static_cast<long long>(episodes), kRounds);
    bench::printRounds(operations, 1);
    return 0;
}
