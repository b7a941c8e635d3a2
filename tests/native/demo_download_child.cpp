// A process that downloads with the demo core over a data directory until every job is done, for the test that
// kills it on the way: it queues one MP4 file and twelve HLS episodes, then reports the jobs' progress in a line
// of its own every 50 ms and ends with "done" once every job is completed, also in the table the core keeps.
#include "support/demo_core_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

Json entries(const Json &drama, int first, int count)
{
    const Json chapters = DemoCoreControl::data(Json{{"action", "detail"}, {"drama", drama}})["chapters"];
    Json list = Json::array();
    for (int index = first; index < first + count; ++index)
        list.push_back(Json{{"chapter", chapters[std::size_t(index - 1)]}, {"index", index}});
    return list;
}

// Every job of the table on disk is completed.
bool keptCompleted(const QString &directory)
{
    QFile file(QDir(directory).filePath(QStringLiteral("savrin-demo/downloads.json")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const Json table = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!table.is_object() || !table["jobs"].is_array())
        return false;
    for (const Json &job : table["jobs"])
        if (job["state"] != "completed")
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    try {
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", arguments.at(1).toStdString()}});
        const Json page = DemoCoreControl::data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", 1}, {"query", ""},
                                                     {"category", ""}, {"force", false}});
        const Json hls = page["items"][6];
        const Json mp4 = page["items"][2];
        // The file first, so that it is on its way while the first playlists are.
        std::int64_t added = 0;
        added += DemoCoreControl::data(Json{{"action", "enqueueDownloads"}, {"drama", mp4}, {"quality", 720},
                                            {"entries", entries(mp4, 1, 1)}})["added"].get<std::int64_t>();
        added += DemoCoreControl::data(Json{{"action", "enqueueDownloads"}, {"drama", hls}, {"quality", 480},
                                            {"entries", entries(hls, 1, 12)}})["added"].get<std::int64_t>();
        std::printf("enqueued %lld\n", static_cast<long long>(added));
        std::fflush(stdout);
    } catch (...) {
        return 1;
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [directory = arguments.at(1)] {
        Json jobs;
        try {
            jobs = DemoCoreControl::data(Json{{"action", "downloads"}})["jobs"];
        } catch (...) {
            QCoreApplication::exit(1);
            return;
        }
        double progress = 0;
        int completed = 0;
        for (const Json &job : jobs) {
            progress += job["progress"].get<double>();
            completed += job["state"] == "completed" ? 1 : 0;
        }
        std::printf("progress %.4f completed %d of %zu\n", progress, completed, jobs.size());
        if (completed == int(jobs.size()) && keptCompleted(directory)) {
            std::printf("done\n");
            QCoreApplication::quit();
        }
        std::fflush(stdout);
    });
    poll.start(50);
    return QCoreApplication::exec();
}
