// A process that merges one drama's downloaded episodes on the demo core, for the test that kills it on the
// way: it queues the drama's completed downloads as the merge job "kill" and runs it, printing "progress <p>" at
// every change of the library, "ran <file>" for every ffmpeg run by the file it writes, and "done <error>" at the
// end ("done " alone when the merge succeeded). Arguments: the test's organisation and application name (so that
// it finds the test's data folder) and the drama id.
#include "core/native_repository.h"
#include "media/media_library.h"
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace {

class PrintingExecutor final : public FFmpegExecutor
{
public:
    QCoro::Task<> run(QStringList arguments, double duration, Progress progress) override
    {
        std::printf("ran %s\n", qPrintable(QFileInfo(arguments.constLast()).fileName()));
        std::fflush(stdout);
        QCoro::Task<> running = FFmpegExecutor::run(std::move(arguments), duration, std::move(progress));
        co_await std::move(running);
    }
};

QCoro::Task<> mergeBody(MediaLibrary *library, MergeQueueJob job, QString workspace)
{
    QCoro::Task<LocalMediaItem> merging = library->mergeQueued(std::move(job), std::move(workspace));
    (void)co_await std::move(merging);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    QCoreApplication::setOrganizationName(arguments.at(1));
    QCoreApplication::setApplicationName(arguments.at(2));
    QStandardPaths::setTestModeEnabled(true);
    NativeRepository repository;
    test::wait(repository.initialize());
    LocalStore store(test::administratorRecord(Json::object({{"forceLogin", false}})));
    repository.setStore(&store);

    QList<DownloadJob> jobs;
    for (const DownloadJob &job : test::wait(repository.downloads()))
        if (job.drama.id == arguments.at(3) && job.completed())
            jobs << job;
    std::sort(jobs.begin(), jobs.end(),
              [](const DownloadJob &a, const DownloadJob &b) { return a.episode.number < b.episode.number; });
    if (jobs.isEmpty())
        return 3;
    MergeQueueJob queue;
    queue.id = QStringLiteral("kill");
    queue.drama = jobs.constFirst().drama;
    for (const DownloadJob &job : std::as_const(jobs)) {
        queue.jobIds << job.id;
        queue.episodes << job.episode.number;
        queue.versions.insert(job.id, job.versionKey());
    }

    MediaLibrary library(&repository, &store, false, [] { return std::make_unique<PrintingExecutor>(); });
    QObject::connect(&library, &MediaLibrary::changed, &app, [&library] {
        std::printf("progress %.4f\n", library.progress());
        std::fflush(stdout);
    });
    MediaLibrary::TaskBody body = [&library, queue](QString folder) { return mergeBody(&library, queue, folder); };
    const QString failure = test::failureOf(library.task(QStringLiteral("恢复合并进度"), body, {queue.drama.source},
                                                         queue.id));
    std::printf("done %s\n", qPrintable(failure));
    std::fflush(stdout);
    return 0;
}
