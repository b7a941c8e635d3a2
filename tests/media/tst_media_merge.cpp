/*
 * Checks MediaLibrary's merge of downloaded episodes by what it runs, what it leaves on disk and
 * what it reports. A Merge fixture builds one drama's downloads from prepared clips and starts the
 * queue job as a library task; each executor the library creates writes to one shared Runs record.
 * That record can also stop the task at a named output, which lets a test interrupt a merge, alter
 * a file or job, and run again in the same workspace. The second run's list of outputs then shows
 * which steps were reused. Selection rules, decoding of a damaged clip and the joining of many
 * parts are tested apart from that cycle.
 */
#include "media/media_library.h"
#include "media/merge_plan.h"

#include "core/async.h"
#include "core/failures.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/media_fixture.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

// Checkpointed merging over real ffmpeg and small clips: the selection rules, resuming after a stop with the
// runs counted, what makes a step be redone or the run refused, and the file that comes out.
namespace {

// These texts are compared character for character with what the library reports, so a change of
// wording there has to be made here too.
const QString kStopped = QStringLiteral("本地媒体处理已停止，原分集和恢复记录保留");
const QString kSourcesChanged = QStringLiteral("原分集已删除、重新下载或未完成，请重新建立合并任务；已保存的处理进度保留");
const QString kCheckpointChanged = QStringLiteral("原分集或合并参数已改变，请取消此任务后重新加入；原视频保留");
const QString kRange = QStringLiteral("请选择同一部剧 2 至 10000 集已下载的视频，集数不能重复");
// A root no quoting mistake survives.
const QString kAwkwardFolder = QStringLiteral("It's a root\\x");

// What ran, by the file each run wrote: "original-<j>.mkv", "part-<g>.<ext>", "full.mkv", or "-" for a decode.
struct Runs {
    QStringList outputs;
    // Counted apart from outputs, since a probe writes no file; zero shows that a run did not even
    // look at the media.
    int probes = 0;
    // A run whose output ends with this stops the task as it starts.
    QString stopAt;
    // Set by the Merge fixture to cancel its library. While it is empty, stopAt has no effect.
    std::function<void()> stop;

    // The prefix becomes part of a regular expression anchored at the start, so "part-" finds
    // part-0.ts and part-12.ts, while "-" finds only decode runs, as the other names do not begin
    // with a hyphen.
    [[nodiscard]] QStringList of(const QString &prefix) const { return outputs.filter(QRegularExpression(u'^' + prefix)); }
};

// The real executor, counting its runs and stopping the task at the run named.
class CountingExecutor final : public FFmpegExecutor
{
public:
    // Holds the record by shared pointer, so counts outlive a single executor and add up over
    // several of them.
    explicit CountingExecutor(std::shared_ptr<Runs> runs) : m_runs(std::move(runs)) {}

    // Relies on ffmpeg's convention that the output is the last argument. The run is recorded
    // before it starts, so a step that gets stopped is still in the list: stopping at part-7.ts
    // leaves eight part entries, 0 to 7.
    QCoro::Task<> run(QStringList arguments, double duration, Progress progress) override
    {
        const QString output = QFileInfo(arguments.constLast()).fileName();
        m_runs->outputs << (arguments.constLast() == QLatin1String("-") ? QStringLiteral("-") : output);
        if (!m_runs->stopAt.isEmpty() && output == m_runs->stopAt && m_runs->stop)
            m_runs->stop();
        QCoro::Task<> running = FFmpegExecutor::run(std::move(arguments), duration, std::move(progress));
        co_await std::move(running);
    }

    QCoro::Task<MediaProbe> probe(QString path) override
    {
        ++m_runs->probes;
        QCoro::Task<MediaProbe> probing = FFmpegExecutor::probe(std::move(path));
        co_return co_await std::move(probing);
    }

private:
    std::shared_ptr<Runs> m_runs;
};

// The merged item is written through the shared pointer because a task body returns no value. When
// the merge fails, the assignment is not reached and the item keeps its former content.
QCoro::Task<> mergeBody(MediaLibrary *library, MergeQueueJob job, QString workspace,
                        std::shared_ptr<LocalMediaItem> item)
{
    QCoro::Task<LocalMediaItem> merging = library->mergeQueued(std::move(job), std::move(workspace));
    *item = co_await std::move(merging);
}

QCoro::Task<> decodeBody(MediaLibrary *library, QString path, double duration)
{
    QCoro::Task<> decoding = library->decodeOutput(std::move(path), duration);
    co_await std::move(decoding);
}

// Moves the time stamp relative to the present one and leaves the content alone. A shift of whole
// seconds still shows on file systems with coarse time stamps.
bool setModified(const QString &path, std::chrono::seconds later)
{
    std::error_code error;
    const std::filesystem::path file(path.toStdU16String());
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file, error) + later, error);
    return !error;
}

// An unreadable file and an empty one both give an empty array, so a test that needs real content
// has to check for that itself.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate matters when the new content is shorter than the old, since the tail of the old file
// would otherwise remain.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// ffprobe's answer for `entries` of the file's streams, one value a line.
QStringList probeLines(const QString &path, const QStringList &extra)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + extra
                                                 + QStringList{QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // On a timeout, a failed start or a non-zero exit the answer is one line that matches no
    // expected value, so the comparison in the test fails and shows it.
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return {QStringLiteral("ffprobe failed")};
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A library over the fake repository and the counting executor, in a download root whose name needs quoting,
// with episodes copied from clips as completed downloads of one drama.
struct Merge {
    // The order of these members matters. The paths are built from the directory, and the library
    // is given the addresses of the repository and the store, so those come first; on destruction
    // the library goes before them and the temporary folder goes last.
    QTemporaryDir directory;
    QString root = directory.filePath(kAwkwardFolder);
    QString downloads = directory.filePath(QStringLiteral("downloads"));
    LocalStore store{test::administratorRecord(Json::object({{"forceLogin", false}}))};
    FakeRepository repository;
    std::shared_ptr<Runs> runs = std::make_shared<Runs>();
    // The factory copies the shared pointer, so whichever executor the library asks for reports to
    // the same Runs.
    MediaLibrary library{&repository, &store, false, [r = runs] { return std::make_unique<CountingExecutor>(r); }};
    MergeQueueJob queue;
    Drama drama = makeDrama(QStringLiteral("hongguo:42"), QStringLiteral("合并之夜"));
    std::shared_ptr<LocalMediaItem> item = std::make_shared<LocalMediaItem>();

    Merge()
    {
        QDir().mkpath(root);
        QDir().mkpath(downloads);
        repository.directory = root;
        queue.id = QStringLiteral("q1");
        queue.drama = drama;
        // Cancelling is started and not awaited, because stop is an ordinary function called from
        // inside the run that is to be cancelled. It captures this, so a Merge has to stay where
        // it was built.
        runs->stop = [this] { fireAndForget(library.cancel()); };
    }

    // The folder is named after the queue job's id, which is how a later run of the same job finds
    // the steps of an earlier one.
    [[nodiscard]] QString workspace() const { return root + QStringLiteral("/.merge-work/q1"); }
    [[nodiscard]] QString working(const QString &name) const { return workspace() + u'/' + name; }
    [[nodiscard]] QString checkpoint() const { return working(QStringLiteral("checkpoint.json")); }

    // Episode `number` as a finished download of the file at `clip`.
    bool add(qint64 number, const QString &clip)
    {
        // The number is padded to three digits and the clip's suffix is kept: episode 7 from an
        // .mp4 clip becomes E007.mp4.
        const QString file = downloads + QStringLiteral("/E%1.%2").arg(number, 3, 10, QLatin1Char('0'))
                                             .arg(QFileInfo(clip).suffix());
        // An empty path means the fixture clip could not be found. QFile::copy does not overwrite,
        // so adding the same number twice fails here as well.
        if (clip.isEmpty() || !QFile::copy(clip, file))
            return false;
        DownloadJob job;
        job.id = QStringLiteral("j%1").arg(number);
        job.drama = drama;
        job.episode.id = QStringLiteral("e%1").arg(number);
        job.episode.number = number;
        job.state = QStringLiteral("completed");
        job.created = 1000 + number;
        job.bytes = QFileInfo(file).size();
        job.actualQuality = 480;
        repository.jobs << job;
        PlaybackPlan plan;
        plan.url = file;
        plan.local = true;
        // The fake repository finds local files by drama id and episode number, for example
        // "hongguo:42#2". Tests use the same key to alter or remove a plan.
        repository.localPlans.insert(drama.id + u'#' + QString::number(number), plan);
        queue.jobIds << job.id;
        queue.episodes << number;
        // Records the version at the time of queueing. A later change to the job's revision makes
        // its key differ from this one, which the refusal tests depend on.
        queue.versions.insert(job.id, job.versionKey());
        return true;
    }

    // Episode numbers follow the position in the list, starting at 1, and the first clip that
    // cannot be added ends the loop.
    bool addAll(const QStringList &clips)
    {
        for (qsizetype i = 0; i < clips.size(); ++i)
            if (!add(i + 1, test::mergeFixtures().value(clips.at(i))))
                return false;
        return true;
    }

    // The failure text of one run of the queue job, "" when it merged.
    QString run()
    {
        // The counts are cleared, so outputs describe the latest run alone. stopAt is left as it
        // is: a test that wants the next run to finish has to clear it.
        runs->outputs.clear();
        runs->probes = 0;
        MediaLibrary::TaskBody body = [this](QString folder) { return mergeBody(&library, queue, folder, item); };
        // Passing the queue id ties the task to the workspace named after it, so a repeated call
        // resumes there.
        return test::failureOf(library.task(QStringLiteral("恢复合并进度"), body, {drama.source}, queue.id));
    }

    [[nodiscard]] QString full() const { return library.fileFor(*item); }
};

// Only the second job is affected by otherDrama and allCompleted, which leaves a single odd one
// among valid jobs. Ids come from the position, so in 1, 2, 2, 3 the repeated numbers still belong
// to distinct jobs.
QList<DownloadJob> selection(const QList<qint64> &numbers, const QString &otherDrama = {}, bool allCompleted = true)
{
    QList<DownloadJob> jobs;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        DownloadJob job;
        job.id = QStringLiteral("j%1").arg(i);
        job.drama = makeDrama(i == 1 && !otherDrama.isEmpty() ? otherDrama : QStringLiteral("hongguo:1"));
        job.episode.number = numbers.at(i);
        job.state = allCompleted || i != 1 ? QStringLiteral("completed") : QStringLiteral("downloading");
        jobs << job;
    }
    return jobs;
}

// Counts up from first and stops before first + count: run(1, 20) gives 1 to 20. The data rows and
// the check of a merged item's episodes use it.
QList<qint64> run(qint64 first, qint64 count)
{
    QList<qint64> numbers;
    for (qint64 n = first; n < first + count; ++n)
        numbers << n;
    return numbers;
}

} // namespace

class TestMediaMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test skips the remaining tests when this one fails, so a clip that could not be made is
    // reported by name here and not as a puzzling merge failure later.
    void initTestCase()
    {
        for (const char *name : {"h264", "h264-small", "no-audio", "flac", "flipped"})
            QVERIFY2(!test::mergeFixtures().value(QLatin1String(name)).isEmpty(), name);
    }

    void continuousMergeJobs_data()
    {
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<QString>("otherDrama");
        QTest::addColumn<bool>("allCompleted");
        QTest::addColumn<QString>("expected"); // the failure, or the sorted numbers joined by ","
        const QString none;
        QTest::newRow("1, 2, 5") << QList<qint64>{5, 1, 2} << none << true
                                 << QStringLiteral("分集不连续，缺少第 3、4 集，请补齐后合并");
        // At most twelve missing numbers are written out. 1 and 20 leave eighteen gaps, so the
        // text ends at 13 with an ellipsis; 1 and 14 leave exactly twelve and still show the
        // ellipsis, while 1 and 13 leave eleven and do not.
        QTest::newRow("1 and 20") << QList<qint64>{20, 1} << none << true
                                  << QStringLiteral("分集不连续，缺少第 2、3、4、5、6、7、8、9、10、11、12、13… 集，请补齐后合并");
        QTest::newRow("exactly 12 missing") << QList<qint64>{1, 14} << none << true
                                            << QStringLiteral("分集不连续，缺少第 2、3、4、5、6、7、8、9、10、11、12、13… 集，请补齐后合并");
        QTest::newRow("11 missing") << QList<qint64>{1, 13} << none << true
                                    << QStringLiteral("分集不连续，缺少第 2、3、4、5、6、7、8、9、10、11、12 集，请补齐后合并");
        QTest::newRow("gaps between several") << QList<qint64>{9, 3, 1, 7} << none << true
                                              << QStringLiteral("分集不连续，缺少第 2、4、5、6、8 集，请补齐后合并");
        QTest::newRow("one") << QList<qint64>{1} << none << true << kRange;
        // The largest selection allowed, with the row after it one over. The sorted result is
        // shortened to its first and last number to keep the expected text readable.
        QTest::newRow("10,000") << run(1, 10'000) << none << true << QStringLiteral("1,…,10000");
        QTest::newRow("10,001") << run(1, 10'001) << none << true << kRange;
        QTest::newRow("a repeated number") << QList<qint64>{1, 2, 2, 3} << none << true << kRange;
        QTest::newRow("two dramas") << QList<qint64>{1, 2, 3} << QStringLiteral("hongguo:2") << true << kRange;
        QTest::newRow("one not completed") << QList<qint64>{1, 2, 3} << none << false << kRange;
        QTest::newRow("sorted") << QList<qint64>{3, 1, 2} << none << true << QStringLiteral("1,2,3");
    }

    void continuousMergeJobs()
    {
        QFETCH(QList<qint64>, numbers);
        QFETCH(QString, otherDrama);
        QFETCH(bool, allCompleted);
        QFETCH(QString, expected);
        QString result;
        // A refusal arrives as an exception and a success as a list; both are turned into one
        // string so that a single expected column covers them.
        try {
            const QList<DownloadJob> sorted = MediaLibrary::continuousMergeJobs(selection(numbers, otherDrama, allCompleted));
            QStringList shown;
            for (const DownloadJob &job : sorted)
                shown << QString::number(job.episode.number);
            result = shown.size() > 3 ? shown.constFirst() + QStringLiteral(",…,") + shown.constLast() : shown.join(u',');
        } catch (const AppFailure &failure) {
            result = failure.error();
        }
        QCOMPARE(result, expected);
    }

    // Stopped while normalising part 7 of 20: the next run remuxes nothing and makes parts 7 to 19 only; once
    // merged, the job comes back with its item and no run at all.
    void resumesAfterStop()
    {
        Merge m;
        QStringList clips;
        for (int i = 0; i < 20; ++i)
            clips << QStringLiteral("h264");
        QVERIFY(m.addAll(clips));
        m.runs->stopAt = QStringLiteral("part-7.ts");
        QCOMPARE(m.run(), kStopped);
        QCOMPARE(m.runs->of(QStringLiteral("original-")).size(), 20);
        // Parts 0 to 6 were finished and part 7 was recorded as it was being stopped, which makes
        // eight.
        QCOMPARE(m.runs->of(QStringLiteral("part-")).size(), 8);
        QCOMPARE(m.library.status(), QStringLiteral("已取消"));
        QVERIFY(QFileInfo::exists(m.working(QStringLiteral("part-6.ts"))));

        m.runs->stopAt.clear();
        QCOMPARE(m.run(), QString());
        QCOMPARE(m.runs->of(QStringLiteral("original-")), QStringList());
        QStringList parts;
        // Part 7 is made again because its run never completed, so thirteen parts remain, 7 to 19.
        for (int g = 7; g < 20; ++g)
            parts << QStringLiteral("part-%1.ts").arg(g);
        QCOMPARE(m.runs->of(QStringLiteral("part-")), parts);
        QCOMPARE(m.runs->of(QStringLiteral("full")), QStringList{QStringLiteral("full.mkv")});
        QCOMPARE(m.runs->of(QStringLiteral("-")), QStringList{QStringLiteral("-")});
        QCOMPARE(m.library.status(), QStringLiteral("处理完成"));
        QCOMPARE(m.library.progress(), 1.0);
        QCOMPARE(m.item->episodes, run(1, 20));
        QCOMPARE(m.item->file, QStringLiteral("library/merged-q1/full.mkv"));
        QVERIFY(m.item->decodeVerified);
        // The twenty episodes are copies of one clip, so nothing has to be re-encoded to make them
        // alike.
        QCOMPARE(m.item->videoTranscodes + m.item->audioTranscodes, 0);
        QCOMPARE(m.item->bytes, QFileInfo(m.full()).size());
        // The finished file is found under library/ and no longer in the workspace, where only the
        // steps stay.
        QVERIFY(!QFileInfo::exists(m.working(QStringLiteral("full.mkv"))));
        // Downloads are untouched; the workspace keeps every finished step.
        for (const DownloadJob &job : std::as_const(m.repository.jobs))
            QCOMPARE(QFileInfo(m.repository.localPlans.value(m.drama.id + u'#' + QString::number(job.episode.number))->url).size(),
                     job.bytes);
        QVERIFY(QFileInfo::exists(m.working(QStringLiteral("original-19.mkv"))));

        const LocalMediaItem merged = *m.item;
        // With the item recorded and its file unchanged, a further run returns the same item
        // without a single ffmpeg run or probe.
        QCOMPARE(m.run(), QString());
        QCOMPARE(m.runs->outputs, QStringList());
        QCOMPARE(m.runs->probes, 0);
        QCOMPARE(*m.item, merged);
    }

    // What makes a recorded step be made again: a touched part, a changed remuxed episode, another plan.
    void redoesWhatChanged()
    {
        Merge m;
        QVERIFY(m.addAll({QStringLiteral("h264"), QStringLiteral("h264"), QStringLiteral("h264")}));
        // Stays set for the whole test, so each run ends at the join, no item is ever recorded,
        // and full.mkv closes each list of outputs.
        m.runs->stopAt = QStringLiteral("full.mkv");
        QCOMPARE(m.run(), kStopped);
        // Three remuxes, three parts and the join that was stopped.
        QCOMPARE(m.runs->outputs.size(), 7);

        // The bytes are the same and only the time stamp moves, yet that is enough for this part
        // to be made again while its neighbours are kept.
        QVERIFY(setModified(m.working(QStringLiteral("part-1.ts")), std::chrono::seconds(5)));
        QCOMPARE(m.run(), kStopped);
        QCOMPARE(m.runs->outputs, (QStringList{QStringLiteral("part-1.ts"), QStringLiteral("full.mkv")}));

        // Another file of the same length and kind in place of a remuxed episode: remuxed again, its part kept.
        QVERIFY(QFile::remove(m.working(QStringLiteral("original-2.mkv"))));
        QVERIFY(QFile::copy(m.working(QStringLiteral("original-0.mkv")), m.working(QStringLiteral("original-2.mkv"))));
        QVERIFY(setModified(m.working(QStringLiteral("original-2.mkv")), std::chrono::seconds(9)));
        QCOMPARE(m.run(), kStopped);
        QCOMPARE(m.runs->outputs, (QStringList{QStringLiteral("original-2.mkv"), QStringLiteral("full.mkv")}));

        // A checkpoint made for another plan: every part again, no remux; its keys stay in their order.
        Json checkpoint = Json::parse(readAll(m.checkpoint()).toStdString());
        // Makes sure the key is already there, so that the assignment below replaces its value in
        // place and does not append a new key, which would upset the order checked later.
        QVERIFY(checkpoint.contains("plan"));
        checkpoint["plan"] = std::string(64, '0');
        // A key the merge does not know has to survive the rewrite of the checkpoint and stay
        // behind the others.
        checkpoint["kept"] = "as it was";
        QVERIFY(writeAll(m.checkpoint(), QByteArray::fromStdString(checkpoint.dump())));
        QCOMPARE(m.run(), kStopped);
        QCOMPARE(m.runs->outputs, (QStringList{QStringLiteral("part-0.ts"), QStringLiteral("part-1.ts"),
                                               QStringLiteral("part-2.ts"), QStringLiteral("full.mkv")}));
        const QByteArray saved = readAll(m.checkpoint());
        // Parsing and dumping the file gives the same bytes, so it is written in compact form,
        // without indentation or a trailing newline.
        QCOMPARE(saved.toStdString(), Json::parse(saved.toStdString()).dump());
        QStringList keys;
        const Json reread = Json::parse(saved.toStdString());
        for (const auto &[key, value] : reread.items())
            keys << QString::fromStdString(key);
        // This order is not alphabetical, so the check holds only while Json keeps keys in the
        // order they were inserted.
        QCOMPARE(keys, (QStringList{QStringLiteral("fingerprint"), QStringLiteral("prepared"), QStringLiteral("normalized"),
                                    QStringLiteral("plan"), QStringLiteral("kept")}));
        const Json entry = Json::parse(saved.toStdString())["normalized"]["j1"];
        QCOMPARE(entry["bytes"].get<qint64>(), QFileInfo(m.working(QStringLiteral("part-1.ts"))).size());
        QCOMPARE(QString::fromStdString(entry["probe"]["format"]["format_name"].get<std::string>()), QStringLiteral("mpegts"));
    }

    // Refusals after a stopped run, each with its text, keeping the workspace and the downloads as they were.
    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        // The job and its version key stay as they were and only the file's time stamp moves, so
        // this refusal comes from the checkpoint's record of the source; a changed or missing job
        // gives the other text.
        QTest::newRow("file changed under the same version key") << "touch download" << kCheckpointChanged;
        QTest::newRow("a new version key") << "new version" << kSourcesChanged;
        QTest::newRow("a job gone") << "job gone" << kSourcesChanged;
        QTest::newRow("a plan that is not local") << "not local" << QStringLiteral("第 2 集没有完整的本地文件");
        QTest::newRow("no plan") << "no plan" << QStringLiteral("第 2 集没有完整的本地文件");
        QTest::newRow("a checkpoint that is not JSON") << "not JSON" << QStringLiteral("合并恢复记录无效，已保留原文件");
        QTest::newRow("a checkpoint that is a list") << "list" << QStringLiteral("合并恢复记录无效，已保留原文件");
        QTest::newRow("prepared of another kind") << "prepared text" << QStringLiteral("合并恢复记录无效，已保留原文件");
        // The limit is 8 × 1024 × 1024 = 8,388,608 bytes and is inclusive: the next row has
        // exactly that size and is read, while one byte more is refused.
        QTest::newRow("8,388,609 bytes") << "too large" << QStringLiteral("合并恢复记录过大，已保留原文件");
        QTest::newRow("8,388,608 bytes") << "at the bound" << kStopped;
    }

    void refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Merge m;
        QVERIFY(m.addAll({QStringLiteral("h264"), QStringLiteral("h264")}));
        // Both remuxes are finished and recorded by then, so the checkpoint has content for the
        // changes below to work on.
        m.runs->stopAt = QStringLiteral("part-0.ts");
        QCOMPARE(m.run(), kStopped);
        const QString download = m.repository.localPlans.value(m.drama.id + QStringLiteral("#2"))->url;
        const qint64 downloadBytes = QFileInfo(download).size();
        const QByteArray checkpoint = readAll(m.checkpoint());
        QVERIFY(!checkpoint.isEmpty());
        Json document = Json::parse(checkpoint.toStdString());
        if (change == QLatin1String("touch download")) {
            QVERIFY(setModified(download, std::chrono::seconds(3)));
        } else if (change == QLatin1String("new version")) {
            m.repository.jobs[1].revision = 1;
        } else if (change == QLatin1String("job gone")) {
            m.repository.jobs.removeLast();
        } else if (change == QLatin1String("not local")) {
            m.repository.localPlans[m.drama.id + QStringLiteral("#2")]->local = false;
        } else if (change == QLatin1String("no plan")) {
            m.repository.localPlans.remove(m.drama.id + QStringLiteral("#2"));
        } else if (change == QLatin1String("not JSON")) {
            // Half of the document lacks its closing brace and cannot be parsed, whereas the next
            // two changes stay valid JSON and are wrong only in their structure.
            QVERIFY(writeAll(m.checkpoint(), checkpoint.left(checkpoint.size() / 2)));
        } else if (change == QLatin1String("list")) {
            QVERIFY(writeAll(m.checkpoint(), "[" + checkpoint + "]"));
        } else if (change == QLatin1String("prepared text")) {
            document["prepared"] = "none";
            QVERIFY(writeAll(m.checkpoint(), QByteArray::fromStdString(document.dump())));
        } else {
            const qsizetype size = change == QLatin1String("too large") ? 8'388'609 : 8'388'608;
            // JSON allows white space after the document, so padding with blanks changes the size
            // and not the meaning. That keeps size as the only difference between the two rows.
            QVERIFY(writeAll(m.checkpoint(), checkpoint + QByteArray(size - checkpoint.size(), ' ')));
            QCOMPARE(QFileInfo(m.checkpoint()).size(), size);
        }
        const QStringList before = QDir(m.workspace()).entryList(QDir::Files);
        QCOMPARE(m.run(), expected);
        QCOMPARE(m.library.status(), expected == kStopped ? QStringLiteral("已取消") : QStringLiteral("处理未完成"));
        QCOMPARE(m.library.error(), expected);
        if (expected != kStopped) {
            // The refusal has to come before any ffmpeg run, and the names of the files in the
            // workspace have to be the same as before the attempt.
            QCOMPARE(m.runs->outputs, QStringList());
            QCOMPARE(QDir(m.workspace()).entryList(QDir::Files), before);
        } else {
            // Read, and the stopped run before went on where it was.
            QCOMPARE(m.runs->outputs, QStringList{QStringLiteral("part-0.ts")});
        }
        QCOMPARE(QFileInfo(download).size(), downloadBytes);
        // Holds for the stopped row too: an item appears only after a merge has gone through to
        // its end.
        QCOMPARE(m.library.recordItems(), QList<LocalMediaItem>());
    }

    // A merge of the same job once more replaces its item; the workspace's parts are used again.
    void secondMergeReplacesItem()
    {
        Merge m;
        QVERIFY(m.addAll({QStringLiteral("h264"), QStringLiteral("h264")}));
        QCOMPARE(m.run(), QString());
        const LocalMediaItem first = *m.item;
        // One extra byte makes the file differ from the size its item recorded, so the library no
        // longer accepts the finished merge and has to join and decode again.
        QVERIFY(writeAll(m.full(), readAll(m.full()) + "x"));
        QCOMPARE(m.run(), QString());
        QCOMPARE(m.runs->outputs, (QStringList{QStringLiteral("full.mkv"), QStringLiteral("-")}));
        QCOMPARE(m.library.recordItems().size(), 1);
        // The id comes from the queue job, so merging that job again finds the same entry and
        // replaces it where a fresh id would add a second.
        QCOMPARE(m.library.recordItems().constFirst().id, QStringLiteral("merged-q1"));
        QCOMPARE(m.library.recordItems().constFirst().bytes, first.bytes);
        QCOMPARE(QFileInfo(m.full()).size(), first.bytes);
        // The saved record says the same.
        const Json saved = Json::parse(readAll(m.root + QStringLiteral("/media-library.json")).toStdString());
        QCOMPARE(saved["items"].size(), std::size_t(1));
        QCOMPARE(LocalMediaItem::fromJson(saved["items"][0]), m.library.recordItems().constFirst());
    }

    // Episodes that differ in size and audio: the status of every step in order, the plan's counts on the
    // item, and a file of the reference video with audio throughout.
    void mixedEpisodes()
    {
        Merge m;
        QVERIFY(m.addAll({QStringLiteral("h264"), QStringLiteral("h264-small"), QStringLiteral("no-audio"),
                          QStringLiteral("h264")}));
        QStringList statuses;
        connect(&m.library, &MediaLibrary::changed, this, [&] {
            // The signal can come several times under one status, for instance as progress moves,
            // so a text is noted only when it differs from the last one.
            if (statuses.isEmpty() || statuses.constLast() != m.library.status())
                statuses << m.library.status();
        });
        QCOMPARE(m.run(), QString());
        QCOMPARE(statuses, (QStringList{QStringLiteral("恢复合并进度"), QStringLiteral("读取第 1 集"), QStringLiteral("读取第 2 集"),
                                        QStringLiteral("读取第 3 集"), QStringLiteral("读取第 4 集"),
                                        QStringLiteral("统一第 1 集音轨"), QStringLiteral("统一第 2 集视频格式"),
                                        QStringLiteral("统一第 3 集音轨"), QStringLiteral("统一第 4 集音轨"),
                                        QStringLiteral("合并视频"), QStringLiteral("完整解码校验成品"),
                                        QStringLiteral("处理完成")}));
        QCOMPARE(m.item->videoTranscodes, 1);
        // One episode without sound causes the audio of all four to be encoded again, so that the
        // tracks match, while only the small second episode needs new video. Its status names the
        // video step alone although its audio is counted here as well.
        QCOMPARE(m.item->audioTranscodes, 4);
        // The audio stream has no width or height, so its line holds two values where the video
        // line holds four.
        QCOMPARE(probeLines(m.full(), {QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type,codec_name,width,height")}),
                 (QStringList{QStringLiteral("h264,video,160,288"), QStringLiteral("aac,audio")}));
        // Four clips of about 2 s each should give 8 s; a deviation of up to 2 s is accepted.
        QVERIFY2(qAbs(m.item->duration - 8.0) <= 2.0, qPrintable(QString::number(m.item->duration)));
    }

    // An all-copy merge keeps every frame, and ffmpeg decodes the whole file without a complaint.
    void allCopyKeepsEveryFrame()
    {
        Merge m;
        QVERIFY(m.addAll({QStringLiteral("flac"), QStringLiteral("flac"), QStringLiteral("flac")}));
        QCOMPARE(m.run(), QString());
        // FLAC episodes are normalised into .mkv parts, where the H.264 tests above get .ts parts,
        // so this test covers the other container.
        QVERIFY(QFileInfo::exists(m.working(QStringLiteral("part-2.mkv"))));
        const QStringList countFrames{QStringLiteral("-count_frames"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                      QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames")};
        // A failed probe gives text that converts to 0, which the next check catches before the
        // count is multiplied by three.
        const int episodeFrames = probeLines(test::mergeFixtures().value(QStringLiteral("flac")), countFrames).value(0).toInt();
        QVERIFY(episodeFrames > 0);
        QCOMPARE(probeLines(m.full(), countFrames), QStringList{QString::number(3 * episodeFrames)});
        QProcess ffmpeg;
        // With -v error only complaints reach standard error, and -xerror makes ffmpeg give up at
        // the first one, so exit code 0 and empty output together mean a decode without errors.
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                                                QStringLiteral("-i"), m.full(), QStringLiteral("-f"), QStringLiteral("null"),
                                                QStringLiteral("-")});
        QVERIFY(ffmpeg.waitForFinished(120000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QCOMPARE(ffmpeg.readAllStandardError(), QByteArray());
        // The list the join read names every part, quoted.
        const QString list = QString::fromUtf8(readAll(m.working(QStringLiteral("concat.txt"))));
        QCOMPARE(list, QStringLiteral("ffconcat version 1.0\n") + concatFileLine(m.working(QStringLiteral("part-0.mkv")))
                           + u'\n' + concatFileLine(m.working(QStringLiteral("part-1.mkv"))) + u'\n'
                           + concatFileLine(m.working(QStringLiteral("part-2.mkv"))) + u'\n');
        // Inside single quotes ffmpeg takes a backslash literally, but a quote has to be closed,
        // escaped and reopened: It's becomes It'\''s while \x stays as it is.
        QVERIFY(list.contains(QStringLiteral("It'\\''s a root\\x")));
    }

    void decodeOutput_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("whole") << "h264" << true;
        QTest::newRow("bytes flipped mid-file") << "flipped" << false;
    }

    void decodeOutput()
    {
        QFETCH(QString, clip);
        QFETCH(bool, decodes);
        Merge m;
        const QString path = test::mergeFixtures().value(clip);
        // The clip goes straight to the decode check, with no merge before it; 2 is its expected
        // length in seconds.
        MediaLibrary::TaskBody body = [&m, path](QString) { return decodeBody(&m.library, path, 2); };
        const QString failure = test::failureOf(m.library.task(QStringLiteral("完整解码校验成品"), body, {m.drama.source}));
        if (decodes)
            QCOMPARE(failure, QString());
        else
            QVERIFY2(failure.startsWith(QStringLiteral("本地媒体处理失败（")), qPrintable(failure));
    }

    // A hundred parts of 5 s joined as the merge joins them keep the whole length within the tolerance. (The
    // whole merge of a hundred episodes starts some four hundred ffmpeg and ffprobe processes; the merge bench
    // runs it.)
    void hundredParts()
    {
        QTemporaryDir directory;
        const QString clip = directory.filePath(QStringLiteral("five.mp4"));
        // A tiny picture at ten frames a second with the fastest preset keeps the encoding short,
        // since only the duration matters here.
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=64x64:rate=10:duration=5"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=300:sample_rate=48000:duration=5"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                                 QStringLiteral("aac"), clip}));
        FFmpegExecutor executor;
        const MediaProbe episode = test::wait(executor.probe(clip));
        // The same probe given twice is enough for a plan in which the episodes already agree;
        // that plan then serves the one part that stands for all hundred.
        const MergePlan plan = MergePlan::create({episode, episode});
        // The part's name below ends in .ts, which is right only if the plan chose transport
        // streams.
        QVERIFY(plan.transportStream());
        const QString part = directory.filePath(QStringLiteral("part-0.ts"));
        test::wait(executor.run(plan.normalizeArguments(clip, part, episode, 0), episode.duration()));
        // The list names the same part a hundred times, so the join sees a hundred entries
        // although only one part was made.
        QString list = QStringLiteral("ffconcat version 1.0\n");
        for (int g = 0; g < 100; ++g)
            list += concatFileLine(part) + u'\n';
        const QString listPath = directory.filePath(QStringLiteral("concat.txt"));
        QVERIFY(writeAll(listPath, list.toUtf8()));
        const QString full = directory.filePath(QStringLiteral("full.mkv"));
        // -safe 0 lets the concat demuxer open absolute paths, the question mark makes the audio
        // stream optional, and make_zero shifts the time stamps so that the file starts at zero.
        const QStringList join{QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                               QStringLiteral("-i"), listPath, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                               QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-c"), QStringLiteral("copy"),
                               QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), full};
        test::wait(executor.run(join, 100 * episode.duration()));
        const MediaProbe joined = test::wait(executor.probe(full));
        qInfo("100 parts of %.3f s: %.3f s", episode.duration(), joined.duration());
        // The expected total is derived from this probe, so a clip measured too short would lower
        // the target as well. From 4.99 s on, the hundred parts have to come to at least 499 s.
        QVERIFY(episode.duration() >= 4.99);
        verifyMediaDuration(joined, 100 * episode.duration());
    }
};

// Starts the tests under a QCoreApplication, which supplies the event loop for processes and
// coroutines without needing a display.
QTEST_GUILESS_MAIN(TestMediaMerge)
#include "tst_media_merge.moc"
