/*
 * Downloads a drama from the demo core, merges it with real ffmpeg, and judges the result from
 * outside through ffprobe, ffmpeg and the files on disk. The setup slot builds what both tests
 * share: a cleared data folder, a repository with its store, the download root and the completed
 * jobs in episode order. One test merges inside this process and measures the output file. The
 * other drives a separate program by its standard output, kills it at chosen lines and compares
 * the last run with the checkpoint left behind. Qt Test skips both if the setup fails.
 */
#include "media/media_library.h"

#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

// The demo core's mixed drama merged for real, downloaded into a root whose path needs quoting: eight episodes,
// the wide ones scaled and padded, the silent one given silence and every track AAC; frames either side of each
// join kept beside the test for a look. Then a child process merging the same episodes is killed at seeded points
// and the next run finishes from what the earlier ones recorded.
namespace {

// An index into the catalog page, not an id; the setup checks that the page is longer before using
// it.
constexpr int kMixedDrama = 12;
constexpr int kEpisodes = 8;
// Fixed, so the generator yields the same four kill points on each run and a failure can be
// repeated.
constexpr quint32 kSeed = 20261218;
// The child has to merge under this same id, since the test looks for the folder .merge-work/kill
// and the item merged-kill.
const QString kKillJob = QStringLiteral("kill");

// A free coroutine keeps its parameters in its own frame across the suspension, which a lambda's
// captures would not be. The library is a bare pointer and must outlive the task; the result
// leaves through the shared item because the body returns nothing.
QCoro::Task<> mergeBody(MediaLibrary *library, MergeQueueJob job, QString workspace,
                        std::shared_ptr<LocalMediaItem> item)
{
    QCoro::Task<LocalMediaItem> merging = library->mergeQueued(std::move(job), std::move(workspace));
    *item = co_await std::move(merging);
}

// A program's standard output and error, with its exit code; -1 when it did not end.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// Blocks for up to three minutes. QProcess buffers both channels while it waits, so reading them
// after the end loses nothing and a talkative program does not stall on a full pipe.
Ran runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Ran ran;
    // Also false when the program could not be started, so a missing ffmpeg gives code -1 and
    // empty texts.
    if (!process.waitForFinished(180000))
        return ran;
    // The exit code means nothing after a crash, hence the look at the exit status first.
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

// A file that cannot be opened reads as empty, so a process that vanished from /proc meanwhile is
// simply no match.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No ffmpeg a killed child started is still writing into `folder`.
bool noRunIn(const QString &folder)
{
    // Relies on Linux's /proc. The arguments in cmdline are separated by NUL bytes, which a
    // QByteArray holds and searches across.
    const QByteArray needle = folder.toUtf8();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    return std::none_of(pids.cbegin(), pids.cend(), [&needle](const QString &pid) {
        const QByteArray line = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        return line.startsWith("ffmpeg") && line.contains(needle);
    });
}

// Mean brightness of a row of the picture, 0 to 255.
double rowLevel(const QImage &image, int y)
{
    // The image must have a width, or the division gives NaN; mergedDrama checks the frame's size
    // before it asks for a row.
    double sum = 0;
    for (int x = 0; x < image.width(); ++x)
        sum += qGray(image.pixel(x, y));
    return sum / image.width();
}

} // namespace

class TestMediaMergeDemo : public QObject
{
    Q_OBJECT

    std::unique_ptr<NativeRepository> m_repository;
    // The repository gets only a bare pointer to this through setStore; ownership stays here.
    std::unique_ptr<LocalStore> m_store;
    Drama m_drama;
    // Completed downloads sorted by episode number. The position in this list, from 0, is also the
    // number in original-0.mkv and part-0.ts.
    QList<DownloadJob> m_jobs;
    QString m_root;
    // Frames stay in the test's own folder, for a look afterwards.
    QString m_frames = QDir::currentPath() + QStringLiteral("/frames");

    // Ids and episode numbers are filled in one pass, so they stay parallel and in episode order;
    // versions are keyed by job id instead.
    MergeQueueJob queueJob(const QString &id) const
    {
        MergeQueueJob job;
        job.id = id;
        job.drama = m_drama;
        for (const DownloadJob &each : m_jobs) {
            job.jobIds << each.id;
            job.episodes << each.episode.number;
            job.versions.insert(each.id, each.versionKey());
        }
        return job;
    }

    // Polled until true. It rebuilds m_jobs on each call, so after a false the list may be
    // partial.
    bool allCompleted()
    {
        m_jobs.clear();
        for (const DownloadJob &job : test::wait(m_repository->downloads()))
            if (job.drama.id == m_drama.id && job.completed())
                m_jobs << job;
        std::sort(m_jobs.begin(), m_jobs.end(),
                  [](const DownloadJob &a, const DownloadJob &b) { return a.episode.number < b.episode.number; });
        return m_jobs.size() == kEpisodes;
    }

    // The child's first line for which `until` holds, or "" when it ended first.
    static QString lineOf(QProcess &child, QStringList *lines, const std::function<bool(const QString &)> &until)
    {
        // One deadline of five minutes covers the whole wait, not each line. Lines read on the way
        // are kept for the failure message and for the check on remade files.
        QDeadlineTimer deadline(300000);
        while (!deadline.hasExpired()) {
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                lines->append(line);
                if (until(line))
                    return line;
            }
            // Whole lines may still be buffered after the process ended, so its end counts only
            // once none is left.
            if (child.state() == QProcess::NotRunning && !child.canReadLine())
                return {};
            // Waits a second at most, so a quiet child still has its state and the deadline looked
            // at again.
            child.waitForReadyRead(1000);
        }
        return {};
    }

    void startChild(QProcess &child) const
    {
        // Errors go straight to the test's own stderr and cannot mix with the lines that lineOf
        // compares.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // QStandardPaths builds the data location from these two names, so a child that adopts
        // them arrives at the same folder.
        child.start(QStringLiteral(MERGE_CHILD), {QCoreApplication::organizationName(),
                                                 QCoreApplication::applicationName(), m_drama.id});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the first writableLocation: the folder found next is deleted
        // recursively, and without test mode it would be the user's real one.
        QStandardPaths::setTestModeEnabled(true);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(data).removeRecursively();
        QDir(m_frames).removeRecursively();
        QVERIFY(QDir().mkpath(m_frames));
        DemoCoreControl::reset(4);
        m_repository = std::make_unique<NativeRepository>();
        test::wait(m_repository->initialize());
        m_store = std::make_unique<LocalStore>(test::administratorRecord(Json::object({{"forceLogin", false}})));
        m_repository->setStore(m_store.get());
        const CatalogPage page = test::wait(m_repository->catalog(QStringLiteral("hongguo")));
        QVERIFY(page.items.size() > kMixedDrama);
        QVERIFY(DemoCoreControl::waitForMedia(300000));

        // The apostrophe, the spaces and the single backslash all matter to the quoting in
        // ffmpeg's concat list.
        m_root = data + QStringLiteral("/It's a root\\x");
        test::wait(m_repository->moveDownloads(m_root));
        QCOMPARE(test::wait(m_repository->downloadDirectory()), m_root);

        const DramaDetail detail = test::wait(m_repository->detail(page.items.at(kMixedDrama)));
        m_drama = detail.drama;
        QCOMPARE(detail.episodes.size(), kEpisodes);
        QVERIFY(std::none_of(detail.episodes.cbegin(), detail.episodes.cend(), [](const Episode &e) { return e.vip; }));
        (void)test::wait(m_repository->enqueueDownloads(detail, detail.episodes, 480));
        QTRY_VERIFY_WITH_TIMEOUT(allCompleted(), 300000);
        for (const DownloadJob &job : std::as_const(m_jobs))
            QCOMPARE(job.actualQuality, 480);
    }

    void mergedDrama()
    {
        MediaLibrary library(m_repository.get(), m_store.get());
        auto item = std::make_shared<LocalMediaItem>();
        const MergeQueueJob job = queueJob(QStringLiteral("q1"));
        // Captures the library by reference, which holds because the task is waited for within
        // this scope. The folder handed in becomes the merge's workspace.
        MediaLibrary::TaskBody body = [&library, job, item](QString folder) {
            return mergeBody(&library, job, folder, item);
        };
        QCOMPARE(test::failureOf(library.task(QStringLiteral("恢复合并进度"), body, {m_drama.source}, job.id)), QString());
        // The two wide episodes have their picture made anew; every episode's audio is AAC again, the silent one's
        // included.
        QCOMPARE(item->videoTranscodes, 2);
        QCOMPARE(item->audioTranscodes, kEpisodes);
        const QString full = library.fileFor(*item);
        QVERIFY2(full.contains(QStringLiteral("It's a root\\x/library/merged-q1/full.mkv")), qPrintable(full));

        const Ran streams = runProgram(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                   QStringLiteral("-show_entries"),
                                                                   QStringLiteral("stream=codec_type,codec_name,width,height"),
                                                                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), full});
        // ffprobe prints fields in its own order, hence the codec name before the type. Exactly
        // two lines also show that no further stream came through.
        QCOMPARE(streams.out.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("h264,video,480,854"), QStringLiteral("aac,audio")}));
        // The episodes' sum within the tolerance of a merged file.
        double episodes = 0;
        // Running sums, each the time where the next episode begins: lengths of 5 and 6 seconds
        // would give 5, then 11.
        QList<double> joins;
        for (int j = 0; j < kEpisodes; ++j) {
            const Ran length = runProgram(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                           *library.root() + QStringLiteral("/.merge-work/q1/original-%1.mkv").arg(j)});
            // An unreadable answer converts to 0, so originals that could not be probed pull the
            // sum down and fail the check below.
            episodes += length.out.trimmed().toDouble();
            joins << episodes;
        }
        // The last sum is the end of the file, not a join; seven remain.
        joins.removeLast();
        QVERIFY2(episodes > 30 && qAbs(item->duration - episodes) <= 2.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(item->duration).arg(episodes)));

        // ffmpeg's own full decode says nothing.
        const Ran decode = runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                 QStringLiteral("-i"), full, QStringLiteral("-f"),
                                                                 QStringLiteral("null"), QStringLiteral("-")});
        // ffmpeg can exit with 0 and still report damaged frames, so the error text has to be
        // empty as well.
        QCOMPARE(decode.code, 0);
        QCOMPARE(decode.err, QString());

        // Frames either side of each join: the wide episodes (4 and 8) padded above and below, the others filled.
        for (qsizetype k = 0; k < joins.size(); ++k) {
            for (const double offset : {-0.3, 0.3}) {
                const bool before = offset < 0;
                // The join at k = 2 lies between episodes 3 and 4: "before" gives 2 + 1 = 3,
                // "after" gives 2 + 2 = 4.
                const int episode = int(k) + (before ? 1 : 2);
                const QString png = m_frames + QStringLiteral("/join-%1-%2-episode-%3.png")
                                                   .arg(k + 1).arg(before ? "before" : "after").arg(episode);
                const Ran grab = runProgram(QStringLiteral("ffmpeg"),
                                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                             QStringLiteral("-ss"), QString::number(joins.at(k) + offset, 'f', 3),
                                             QStringLiteral("-i"), full, QStringLiteral("-frames:v"), QStringLiteral("1"), png});
                QCOMPARE(grab.code, 0);
                const QImage frame(png);
                QCOMPARE(frame.size(), QSize(480, 854));
                const bool wide = episode % 4 == 0;
                // Checks both directions: dark near the top if wide, bright if not. A 16:9 picture
                // scaled to 480 across is 270 high and leaves bars of (854 - 270) / 2 = 292 rows,
                // well past row 10.
                QVERIFY2((rowLevel(frame, 10) < 20) == wide, qPrintable(png));
                // The middle row is picture in either case, so a frame that is black all over
                // fails here.
                QVERIFY2(rowLevel(frame, frame.height() / 2) > 40, qPrintable(png));
            }
        }

        // Sound throughout but over the third episode.
        const Ran silence = runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("info"),
                                                                  QStringLiteral("-nostats"), QStringLiteral("-i"), full,
                                                                  QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                                                  QStringLiteral("-af"),
                                                                  QStringLiteral("silencedetect=noise=-50dB:duration=0.5"),
                                                                  QStringLiteral("-f"), QStringLiteral("null"),
                                                                  QStringLiteral("-")});
        // silencedetect reports through the log at info level, so this run's findings are in its
        // error text.
        QCOMPARE(silence.code, 0);
        QList<double> starts;
        QList<double> ends;
        static const QRegularExpression mark(QStringLiteral("silence_(start|end): ([0-9.]+)"));
        for (auto it = mark.globalMatch(silence.err); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            (match.captured(1) == QLatin1String("start") ? starts : ends) << match.captured(2).toDouble();
        }
        // value(0) gives 0 for an empty list, so this can be logged before the sizes are checked.
        qInfo("silence from %s to %s; episode 3 from %.3f to %.3f", qPrintable(QString::number(starts.value(0))),
              qPrintable(QString::number(ends.value(0))), joins.at(1), joins.at(2));
        QCOMPARE(starts.size(), 1);
        QCOMPARE(ends.size(), 1);
        // joins.at(1) is the end of episode 2 and so the start of episode 3; joins.at(2) is where
        // episode 3 ends.
        QVERIFY(qAbs(starts.at(0) - joins.at(1)) < 0.2);
        QVERIFY(qAbs(ends.at(0) - joins.at(2)) < 0.2);
    }

    void killedAtSeededPoints()
    {
        const QString workspace = m_root + QStringLiteral("/.merge-work/") + kKillJob;
        const QString record = m_root + QStringLiteral("/media-library.json");
        // Taken before the first child runs, so any later difference comes from the children.
        const QByteArray recordBefore = readAll(record);
        // Four kills at seeded amounts of progress, then one as the join starts and one as the decode does (the
        // steps that progress alone rarely lands in).
        QRandomGenerator random(kSeed);
        QList<double> points;
        // Each point lies from 0.02 up to just under 0.82.
        for (int i = 0; i < 4; ++i)
            points << 0.02 + random.bounded(0.8);
        std::sort(points.begin(), points.end());
        QList<std::function<bool(const QString &)>> kills;
        for (const double point : std::as_const(points))
            kills << [point](const QString &text) {
                // "progress " is nine characters long, so mid(9) is the number; text that is no
                // number converts to 0 and stays below every point.
                return text.startsWith(QLatin1String("progress ")) && text.mid(9).toDouble() >= point;
            };
        kills << [](const QString &text) { return text == QLatin1String("ran full.mkv"); }
              << [](const QString &text) { return text == QLatin1String("ran -"); };
        // The workspace is not cleared between rounds, so each child starts from what the killed
        // ones left.
        for (qsizetype point = 0; point < kills.size(); ++point) {
            QProcess child;
            startChild(child);
            QStringList lines;
            const QString line = lineOf(child, &lines, kills.at(point));
            QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("no progress to %1: %2").arg(point).arg(lines.join(u'|'))));
            child.kill();
            QVERIFY(child.waitForFinished(30000));
            qInfo("killed at %s after %s", qPrintable(line), qPrintable(lines.filter(QStringLiteral("ran ")).join(u',')));
            // Killing the child does not end the ffmpeg it started, and the next child must not
            // share the folder with a process still writing there.
            QTRY_VERIFY_WITH_TIMEOUT(noRunIn(workspace), 60000);

            const QByteArray checkpoint = readAll(workspace + QStringLiteral("/checkpoint.json"));
            // A kill may come before the first checkpoint, but one that exists must be whole: with
            // exceptions off, a torn file parses to a discarded value, which is no object.
            if (QFileInfo::exists(workspace + QStringLiteral("/checkpoint.json")))
                QVERIFY(Json::parse(checkpoint.toStdString(), nullptr, false).is_object());
            const QByteArray now = readAll(record);
            // The record may stay as it was, or change with the merged item last in its list.
            if (now != recordBefore) {
                const Json items = Json::parse(now.toStdString())["items"];
                QVERIFY(items.back()["id"] == Json("merged-kill"));
            }
        }

        // The last run remakes nothing the checkpoint vouches for.
        const Json checkpoint = Json::parse(readAll(workspace + QStringLiteral("/checkpoint.json")).toStdString(),
                                            nullptr, false);
        QStringList recorded;
        if (checkpoint.is_object()) {
            for (qsizetype j = 0; j < m_jobs.size(); ++j) {
                const std::string id = m_jobs.at(j).id.toStdString();
                if (checkpoint["prepared"].contains(id))
                    recorded << QStringLiteral("ran original-%1.mkv").arg(j);
                // Both endings are listed, as the container of the parts is not known here; the
                // one not in use just never matches.
                if (checkpoint["normalized"].contains(id))
                    recorded << QStringLiteral("ran part-%1.ts").arg(j) << QStringLiteral("ran part-%1.mkv").arg(j);
            }
        }
        QProcess last;
        startChild(last);
        QStringList lines;
        const QString done = lineOf(last, &lines,
                                    [](const QString &text) { return text.startsWith(QLatin1String("done")); });
        // The wait accepts anything that begins with "done", so a line that goes on after it fails
        // here with its text shown.
        QCOMPARE(done, QStringLiteral("done"));
        QVERIFY(last.waitForFinished(30000));
        QCOMPARE(last.exitCode(), 0);
        qInfo("last run: %s; recorded before: %s", qPrintable(lines.filter(QStringLiteral("ran ")).join(u',')),
              qPrintable(recorded.join(u',')));
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!recorded.contains(line), qPrintable(line));

        const Json items = Json::parse(readAll(record).toStdString())["items"];
        // Found by id, since the item of mergedDrama can be in the same record.
        const auto merged = std::find_if(items.begin(), items.end(), [](const Json &item) { return item["id"] == "merged-kill"; });
        QVERIFY(merged != items.end());
        QVERIFY((*merged)["decodeVerified"] == Json(true));
        // The record keeps the path relative to the download root.
        const QString file = m_root + u'/' + QString::fromStdString((*merged)["file"].get<std::string>());
        QCOMPARE(QFileInfo(file).size(), (*merged)["bytes"].get<qint64>());
    }
};

QTEST_GUILESS_MAIN(TestMediaMergeDemo)
#include "tst_media_merge_demo.moc"
