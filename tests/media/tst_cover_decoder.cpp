/*
 * Checks how CoverDecoder turns a poster into a bounded JPEG in a cache folder beside it, covering
 * cache reuse, sharing, time limits, failures and pruning. A test passes convert() a poster path
 * and a prepare callback that plays the core's reply; the decoder then gives the arguments to an
 * executor. That executor is either the real FFmpegExecutor, fed copies of one encoded HEVC frame,
 * or ScriptedExecutor, which reads its orders from and records its calls in a Runs object shared
 * with the test. Files live in a temporary directory renewed by init(), and tests of time limits
 * install a ManualClock that cleanup() must uninstall before destroying it.
 */
#include "core/clock.h"
#include "core/completion.h"
#include "media/cover_decoder.h"
#include "core/failures.h"
#include "core/json.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// QTest::addColumn needs a registered metatype, and aPosterThatIsNotHeicIsPassedOn_data has a Json
// column.
Q_DECLARE_METATYPE(Json)

namespace {

// The inner min() keeps small pictures from growing, and "decrease" keeps the aspect ratio inside
// the box: 1200x900 gets an 800x800 box and becomes 800x600. The single quotes stop ffmpeg from
// reading the commas inside min() as filter separators.
const QString kScale = QStringLiteral("scale=w='min(800,iw)':h='min(800,ih)':force_original_aspect_ratio=decrease");

// Waits for the task and turns an AppFailure into its text, so a test can compare it. An empty
// string means the task succeeded, whose result is dropped; any other exception passes through to
// the caller.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::wait(std::move(task));
    } catch (const AppFailure &failure) {
        return failure.error();
    }
    return {};
}

// The reply is taken by value so that it lives in the coroutine frame. The counter is only pointed
// to and must outlive the task.
QCoro::Task<Json> answer(Json reply, int *calls)
{
    ++*calls;
    co_return reply;
}

// Counts the call as well as failing, so a test notices a forbidden prepare even if the decoder
// handles the failure itself.
QCoro::Task<Json> refuse(int *calls)
{
    ++*calls;
    throw AppFailure(QStringLiteral("prepare must not be called"));
    // Never reached, but the co_return makes this function a coroutine. Without it the exception
    // would leave the call directly instead of being stored in the returned task.
    co_return Json();
}

// The lambda is not a coroutine itself: it passes the captured reply by value to answer(), so the
// running task does not depend on the lambda staying alive. The callback can be called repeatedly,
// and every call raises the counter.
CoverConversion::Prepare replyWith(Json reply, int *calls)
{
    return [reply, calls]() { return answer(reply, calls); };
}

CoverConversion::Prepare refusing(int *calls)
{
    return [calls]() { return refuse(calls); };
}

// The "filters" key is left out when there are no filters, while "input" is present even when its
// path is empty; the "no input" row of failures_data() relies on that.
Json heicReply(const QString &poster, const QString &input, const QString &filters = {})
{
    Json reply{{"heic", true}, {"path", json::toStd(poster)}, {"input", json::toStd(input)}};
    if (!filters.isEmpty())
        reply["filters"] = json::toStd(filters);
    return reply;
}

// A size of -1 keeps the content's own length. A size of zero or more resizes the file afterwards,
// so four JPEG bytes with size 4194305 make a file one byte over 4 MiB. A failed QVERIFY returns
// from this helper only; the calling test goes on, marked as failed.
void writeFile(const QString &path, const QByteArray &content, qint64 size = -1)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    if (size >= 0)
        QVERIFY(file.resize(size));
}

// The file must be open for setFileTime() to work. ReadWrite is used because WriteOnly alone would
// truncate the content.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

const QByteArray kJpegStart("\xFF\xD8\xFF\xE0", 4);

// Runs that the test ends: every run of every executor it made waits until released.
struct Runs {
    // One entry per run in starting order, so its size also tells how many runs were started.
    std::vector<QStringList> arguments;
    // Holds only runs started with finishAtOnce off. releaseAll() does not remove entries, so the
    // size counts the runs that were made to wait, not those still waiting.
    std::vector<Completion<void>> pending;
    int cancels = 0;
    // What a run writes to its output before it waits (nothing when empty).
    QByteArray output;
    // Passed to writeFile() as the size: -1 keeps the output's own length.
    qint64 outputSize = -1;
    // Whether a run finishes at once after writing its output.
    bool finishAtOnce = true;

    // Ends the runs with a failure rather than a success, using the text
    // the97thPendingPosterIsRefused() expects to come out of convert().
    void releaseAll()
    {
        for (Completion<void> &run : pending)
            run.fail(AppFailure(QStringLiteral("已取消本地媒体处理")));
    }
};

// Keeps its own copy of the completion in the coroutine frame. The copies share one state, so
// failing the copy in Runs::pending wakes this one.
QCoro::Task<> scriptedRun(Completion<void> done)
{
    co_await done;
}

// Replaces the ffmpeg process with scripted behaviour. The decoder's factory makes and gives away
// each executor, so everything a test needs to read or steer sits in the shared Runs, which
// outlives the executor.
class ScriptedExecutor final : public FFmpegExecutor
{
public:
    explicit ScriptedExecutor(std::shared_ptr<Runs> runs) : m_runs(std::move(runs)) {}

    // Not a coroutine, so the arguments are recorded and the output is written during the call,
    // before the returned task can wait. The output path is the last argument, as it is on
    // ffmpeg's command line.
    QCoro::Task<> run(QStringList arguments, double, Progress) override
    {
        m_runs->arguments.push_back(arguments);
        if (!m_runs->output.isEmpty())
            writeFile(arguments.last(), m_runs->output, m_runs->outputSize);
        Completion<void> done;
        if (m_runs->finishAtOnce)
            done.resolve();
        else
            m_runs->pending.push_back(done);
        return scriptedRun(done);
    }

    // Only counts. The run stays pending until releaseAll(), which lets a test play an executor
    // that does not react to being cancelled.
    QCoro::Task<> cancel() override
    {
        ++m_runs->cancels;
        co_return;
    }

private:
    std::shared_ptr<Runs> m_runs;
};

} // namespace

// Fixtures have two lifetimes: the encoded frame serves the whole class, while the directory and
// the clock belong to one test or one data row.
class TestCoverDecoder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    // Path of the frame encoded by initTestCase(). Tests get copies through input(), because the
    // decoder deletes the input it is given.
    QString m_hevc;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Clock holds only a plain pointer to this object, so it must stay alive for as long as it is
    // installed.
    std::unique_ptr<ManualClock> m_clock;

    QString file(const QString &name) const { return m_dir->filePath(name); }

    // The content is never decoded, but its length matters: "core poster" has 11 bytes, and that
    // 11 appears in the name of the cached JPEG.
    QString poster(const QString &name = QStringLiteral("poster.heic"))
    {
        const QString path = file(name);
        writeFile(path, QByteArray("core poster"));
        return path;
    }

    // Removes the old file first because QFile::copy() does not overwrite. Calling this again
    // gives a new input at the same path, which a second conversion needs after the first one has
    // deleted its own.
    QString input(const QString &name = QStringLiteral("input.hevc"))
    {
        const QString path = file(name);
        QFile::remove(path);
        // QVERIFY needs a function that returns void, so a failed copy aborts the whole test
        // program instead.
        if (!QFile::copy(m_hevc, path))
            qFatal("cannot copy the HEVC fixture");
        return path;
    }

    // Must match the folder the decoder derives from the poster's location. The tests that fill
    // the cache beforehand depend on it.
    QString cacheFolder() const { return file(QStringLiteral("compatible-v1")); }

    // Starts at the real time and then moves only through advance(). Call it before convert(), so
    // that the time limit is measured on this clock.
    void useManualClock()
    {
        m_clock = std::make_unique<ManualClock>(QDateTime::currentDateTimeUtc());
        Clock::setInstance(m_clock.get());
    }

private Q_SLOTS:
    // Runs once and needs a real ffmpeg with lavfi and libx265. The frame is 1200x900, larger than
    // the 800 limit on both sides, so that scaling shows in the result.
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        m_hevc = m_fixtures.filePath(QStringLiteral("frame.hevc"));
        FFmpegExecutor executor;
        const QStringList arguments{
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=s=1200x900"),
            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx265"),
            QStringLiteral("-x265-params"), QStringLiteral("log-level=error"), QStringLiteral("-f"),
            QStringLiteral("hevc"), m_hevc,
        };
        QCOMPARE(failureOf(executor.run(arguments)), QString());
    }

    // Runs before every test and every data row, so the cache starts out absent each time.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        // The order matters: the clock is uninstalled before it is destroyed, or Clock would keep
        // a dangling pointer. cleanup() also runs after a failed test.
        Clock::setInstance(nullptr);
        m_clock.reset();
        m_dir.reset();
    }

    void installMakesTheSharedDecoder()
    {
        CoverDecoder::install();
        QVERIFY(dynamic_cast<CoverDecoder *>(CoverConversion::shared().get()));
        // Hands over an empty factory so the one installed here does not stay in place for the
        // tests that follow.
        CoverConversion::installFactory({});
    }

    void convertsAnHevcFrameToABoundedJpeg_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QSize>("size");
        // 1200x900 shrinks by 800/1200 to 800x600. With transpose=1 the frame is first turned to
        // 900x1200 and then shrinks to 600x800. The exact order of the filters is checked in
        // passesTheExactArguments().
        QTest::newRow("scaled down") << QString() << QSize(800, 600);
        QTest::newRow("filters before the scale") << QStringLiteral("transpose=1") << QSize(600, 800);
    }

    void convertsAnHevcFrameToABoundedJpeg()
    {
        QFETCH(QString, filters);
        QFETCH(QSize, size);
        const QString posterPath = poster();
        const QString inputPath = input();
        int prepares = 0;
        CoverDecoder decoder;
        const QString jpeg = test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, inputPath, filters), &prepares), false));

        QCOMPARE(prepares, 1);
        const QFileInfo info(jpeg);
        QCOMPARE(info.path(), cacheFolder());
        // The name carries the poster's modification time and its size of 11 bytes, so a changed
        // poster gets a different cache file. The number is 1000 times finer than milliseconds,
        // hence the division below.
        const auto name = QRegularExpression(QStringLiteral("^poster-(\\d+)-11\\.jpg$")).match(info.fileName());
        QVERIFY2(name.hasMatch(), qPrintable(info.fileName()));
        QCOMPARE(name.captured(1).toLongLong() / 1000, QFileInfo(posterPath).lastModified().toMSecsSinceEpoch());

        FFmpegExecutor probe;
        const Json picture = test::wait(probe.probe(jpeg)).video();
        QVERIFY(picture["codec_name"] == Json("mjpeg"));
        QCOMPARE(QSize(int(json::intValue(picture["width"])), int(json::intValue(picture["height"]))), size);

        // The input is the decoder's to delete; the poster is the core's.
        QVERIFY(!QFileInfo::exists(inputPath));
        QVERIFY(QFileInfo::exists(posterPath));
        // The JPEG must be the only file, which also shows that no ".part" file was left behind.
        QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files), QStringList{info.fileName()});
    }

    void passesTheExactArguments()
    {
        const QString posterPath = poster();
        const QString inputPath = input();
        auto runs = std::make_shared<Runs>();
        runs->output = kJpegStart + QByteArray(100, 'x');
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        int prepares = 0;
        const QString jpeg = test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, inputPath, "hflip"), &prepares), false));
        QCOMPARE(runs->arguments.size(), size_t(1));
        // The order is part of the contract: ffmpeg applies options before -i to the input and
        // those after it to the output, so "-threads 1" appears once for decoding and once for
        // encoding. 67108864 bytes are 64 MiB. The output ends in ".part", which tells ffmpeg
        // nothing about the format, so "-f image2" names it.
        const QStringList expected{
            "-max_alloc", "67108864", "-threads", "1", "-f", "hevc", "-i", inputPath, "-frames:v", "1", "-an", "-sn",
            "-vf", QStringLiteral("hflip,") + kScale, "-filter_threads", "1", "-threads", "1", "-c:v", "mjpeg",
            "-pix_fmt", "yuvj420p", "-q:v", "3", "-f", "image2", jpeg + QStringLiteral(".part"),
        };
        QCOMPARE(runs->arguments.front(), expected);
    }

    void requestsForOnePosterShareOneRun()
    {
        const QString posterPath = poster();
        const QString inputPath = input();
        int executors = 0;
        CoverDecoder decoder([&executors] {
            ++executors;
            return std::make_unique<FFmpegExecutor>();
        });
        int prepares = 0;
        const auto prepare = replyWith(heicReply(posterPath, inputPath), &prepares);
        // Both requests are made before either is waited for. A QCoro task starts running when it
        // is created, so the first is already pending when the second arrives and joins it.
        auto first = decoder.convert(posterPath, prepare, false);
        auto second = decoder.convert(posterPath, prepare, false);
        QCOMPARE(decoder.pendingCount(), 1);
        const QString a = test::wait(std::move(first));
        const QString b = test::wait(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(executors, 1);
        QCOMPARE(prepares, 1);
        QCOMPARE(decoder.pendingCount(), 0);
    }

    void cachedJpegIsReusedUnlessForced()
    {
        const QString posterPath = poster();
        auto runs = std::make_shared<Runs>();
        runs->output = kJpegStart + QByteArray(100, 'x');
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        int prepares = 0;
        const QString jpeg = test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, input()), &prepares), false));

        // Backdating the JPEG makes a refresh visible: after the cache hit its time must be within
        // 60 seconds of now. Pruning deletes by that time, so a used JPEG counts as recent.
        const QDateTime lastWeek = QDateTime::currentDateTimeUtc().addDays(-7);
        setModified(jpeg, lastWeek);
        int refused = 0;
        QCOMPARE(test::wait(decoder.convert(posterPath, refusing(&refused), false)), jpeg);
        QCOMPARE(refused, 0);
        QVERIFY(qAbs(QFileInfo(jpeg).lastModified().secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(runs->arguments.size(), size_t(1));

        // Forcing asks the core again and runs again, but the path is the same because the poster
        // has not changed. input() is called anew since the first conversion deleted its file.
        QCOMPARE(test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, input()), &prepares), true)), jpeg);
        QCOMPARE(prepares, 2);
        QCOMPARE(runs->arguments.size(), size_t(2));
    }

    void aPosterThatIsNotHeicIsPassedOn_data()
    {
        // Qt calls data functions before init(), when m_dir is still null, so a row cannot hold a
        // temporary path. An empty result therefore stands for the poster's own path.
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("result");
        QTest::newRow("its own path") << Json{{"heic", false}, {"path", "/core/plain.jpg"}} << QStringLiteral("/core/plain.jpg");
        QTest::newRow("no path") << Json{{"heic", false}} << QString();
        // The string "true" does not count as the boolean true, so the input is ignored and the
        // poster itself comes back.
        QTest::newRow("heic not a bool") << Json{{"heic", "true"}, {"input", "/tmp/x.hevc"}} << QString();
    }

    void aPosterThatIsNotHeicIsPassedOn()
    {
        QFETCH(Json, reply);
        QFETCH(QString, result);
        const QString posterPath = poster();
        int executors = 0;
        CoverDecoder decoder([&executors] {
            ++executors;
            return std::make_unique<FFmpegExecutor>();
        });
        int prepares = 0;
        QCOMPARE(test::wait(decoder.convert(posterPath, replyWith(reply, &prepares), false)),
                 result.isEmpty() ? posterPath : result);
        // Passing a poster on must leave no trace: no executor is made and the cache folder is not
        // created.
        QCOMPARE(executors, 0);
        QVERIFY(!QFileInfo::exists(cacheFolder()));
    }

    void failures_data()
    {
        // A null posterContent means that no poster file exists, while an empty one means a file
        // of zero bytes. For inputContent, "hevc" asks for a copy of the real frame, other text is
        // written as it stands, and null leaves the input path empty.
        QTest::addColumn<QString>("posterContent");
        QTest::addColumn<QString>("inputContent");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<qint64>("outputSize");
        QTest::addColumn<QString>("failure");
        const QString hevc = QStringLiteral("hevc");
        QTest::newRow("missing poster") << QString() << hevc << QByteArray() << qint64(-1)
                                        << QStringLiteral("海报缓存已失效，请重试");
        QTest::newRow("empty poster") << QStringLiteral("") << hevc << QByteArray() << qint64(-1)
                                      << QStringLiteral("海报缓存已失效，请重试");
        QTest::newRow("no input") << QStringLiteral("poster") << QString() << QByteArray() << qint64(-1)
                                  << QStringLiteral("海报格式转换失败，请重试");
        QTest::newRow("undecodable input") << QStringLiteral("poster") << QStringLiteral("garbage") << QByteArray()
                                           << qint64(-1) << QStringLiteral("本地媒体处理失败（1），原分集已保留。");
        QTest::newRow("not a jpeg") << QStringLiteral("poster") << hevc << QByteArray("GIF89a....") << qint64(-1)
                                    << QStringLiteral("海报转换未生成有效图片");
        QTest::newRow("jpeg over 4 MiB") << QStringLiteral("poster") << hevc << kJpegStart << qint64(4194305)
                                         << QStringLiteral("海报转换未生成有效图片");
    }

    void failures()
    {
        QFETCH(QString, posterContent);
        QFETCH(QString, inputContent);
        QFETCH(QByteArray, output);
        QFETCH(qint64, outputSize);
        QFETCH(QString, failure);
        const QString posterPath = file(QStringLiteral("poster.heic"));
        // isNull() rather than isEmpty(), so that the "empty poster" row still creates its file.
        if (!posterContent.isNull())
            writeFile(posterPath, posterContent.toUtf8());
        QString inputPath;
        if (inputContent == QLatin1String("hevc"))
            inputPath = input();
        else if (!inputContent.isEmpty())
            writeFile(inputPath = file(QStringLiteral("input.hevc")), inputContent.toUtf8());

        auto runs = std::make_shared<Runs>();
        runs->output = output;
        runs->outputSize = outputSize;
        // Stays empty for rows without output, so the garbage input of "undecodable input" meets
        // no scripted run.
        CoverDecoder::ExecutorFactory factory;
        if (!output.isEmpty())
            factory = [runs] { return std::make_unique<ScriptedExecutor>(runs); };
        CoverDecoder decoder(factory);
        int prepares = 0;
        QCOMPARE(failureOf(decoder.convert(posterPath, replyWith(heicReply(posterPath, inputPath), &prepares), false)),
                 failure);
        QCOMPARE(decoder.pendingCount(), 0);
        // A stale poster fails before the core is asked; once asked, the input is the decoder's to delete.
        const bool asked = failure != QStringLiteral("海报缓存已失效，请重试");
        QCOMPARE(prepares, asked ? 1 : 0);
        QVERIFY(inputPath.isEmpty() || QFileInfo::exists(inputPath) == !asked);
        // QDir lists nothing for a folder that does not exist, so this holds whether the decoder
        // failed before or after creating it.
        QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files), QStringList());
        QCOMPARE(QFileInfo::exists(posterPath), !posterContent.isNull());
    }

    // One stuck conversion holds up 95 others, which fills the limit of 96. The manual clock
    // stands still, so the stuck run cannot time out while the queue is being built.
    void the97thPendingPosterIsRefused()
    {
        useManualClock();
        auto runs = std::make_shared<Runs>();
        runs->finishAtOnce = false;
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        int prepares = 0;
        std::vector<QCoro::Task<QString>> conversions;
        const QString first = poster(QStringLiteral("p0.heic"));
        conversions.push_back(decoder.convert(first, replyWith(heicReply(first, input()), &prepares), false));
        for (int i = 1; i < CoverDecoder::kMaxPending; ++i) {
            const QString path = poster(QStringLiteral("p%1.heic").arg(i));
            conversions.push_back(decoder.convert(path, replyWith(Json{{"heic", false}}, &prepares), false));
        }
        QCOMPARE(decoder.pendingCount(), 96);
        const QString last = poster(QStringLiteral("p96.heic"));
        QCOMPARE(failureOf(decoder.convert(last, replyWith(Json{{"heic", false}}, &prepares), false)),
                 QStringLiteral("海报正在处理，请稍后重试"));
        // A poster already pending still joins its conversion.
        conversions.push_back(decoder.convert(first, refusing(&prepares), false));

        // Runs the event loop until the first run has really started. Releasing earlier would find
        // nothing in pending, and the run would then wait forever.
        QTRY_COMPARE(runs->pending.size(), size_t(1));
        runs->releaseAll();
        // The first request and the one that joined it share a conversion, so both get its
        // failure. The queued posters are not affected by it and return their own paths.
        QCOMPARE(failureOf(std::move(conversions.front())), QStringLiteral("已取消本地媒体处理"));
        QCOMPARE(failureOf(std::move(conversions.back())), QStringLiteral("已取消本地媒体处理"));
        for (int i = 1; i < CoverDecoder::kMaxPending; ++i)
            QCOMPARE(test::wait(std::move(conversions[size_t(i)])), file(QStringLiteral("p%1.heic").arg(i)));
        // The 96 accepted posters asked once each. Neither the refused poster nor the joining
        // request called prepare.
        QCOMPARE(prepares, 96);
        QCOMPARE(decoder.pendingCount(), 0);
    }

    // Walks the clock to one millisecond before each limit and then onto it: the cancel comes
    // exactly at kTimeLimitMs, and the next conversion starts only kCancelGraceMs later, because
    // the scripted run ignores the cancel.
    void aStuckRunTimesOutAndTheNextWaitsForItsGrace()
    {
        useManualClock();
        auto runs = std::make_shared<Runs>();
        runs->finishAtOnce = false;
        runs->output = QByteArray("partial");
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        const QString stuckPoster = poster(QStringLiteral("stuck.heic"));
        const QString stuckInput = input();
        int prepares = 0;
        auto stuck = decoder.convert(stuckPoster, replyWith(heicReply(stuckPoster, stuckInput), &prepares), false);
        const QString nextPoster = poster(QStringLiteral("next.heic"));
        int nextPrepares = 0;
        auto next = decoder.convert(nextPoster, replyWith(Json{{"heic", false}, {"path", "/core/next.jpg"}}, &nextPrepares), false);

        QTRY_COMPARE(runs->pending.size(), size_t(1));
        const QString part = runs->arguments.front().last();
        QVERIFY(QFileInfo::exists(part));
        m_clock->advance(CoverDecoder::kTimeLimitMs - 1);
        QCOMPARE(runs->cancels, 0);
        m_clock->advance(1);
        QCOMPARE(runs->cancels, 1);
        m_clock->advance(CoverDecoder::kCancelGraceMs - 1);
        // Gives the event loop 20 ms of real time, so that a next conversion started too early
        // would show up in nextPrepares.
        QTest::qWait(20);
        QCOMPARE(nextPrepares, 0);
        m_clock->advance(1);

        QCOMPARE(failureOf(std::move(stuck)), QStringLiteral("海报转换超时，请重试"));
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(stuckInput));
        QCOMPARE(test::wait(std::move(next)), QStringLiteral("/core/next.jpg"));
        QCOMPARE(nextPrepares, 1);
        // The abandoned run is still waiting on its completion; this ends it after the decoder has
        // already reported the timeout.
        runs->releaseAll();
    }

    void aRunEndingAfterTheCancelFreesTheChainAtOnce()
    {
        useManualClock();
        auto runs = std::make_shared<Runs>();
        runs->finishAtOnce = false;
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        const QString stuckPoster = poster(QStringLiteral("stuck.heic"));
        int prepares = 0;
        auto stuck = decoder.convert(stuckPoster, replyWith(heicReply(stuckPoster, input()), &prepares), false);
        const QString nextPoster = poster(QStringLiteral("next.heic"));
        auto next = decoder.convert(nextPoster, replyWith(Json{{"heic", false}}, &prepares), false);
        QTRY_COMPARE(runs->pending.size(), size_t(1));
        // The clock never moves into the grace period after this, so the next conversion can
        // finish only because the end of the cancelled run frees the queue. The stuck request
        // still reports the timeout, not the text from releaseAll().
        m_clock->advance(CoverDecoder::kTimeLimitMs);
        runs->releaseAll();
        QCOMPARE(failureOf(std::move(stuck)), QStringLiteral("海报转换超时，请重试"));
        QCOMPARE(test::wait(std::move(next)), nextPoster);
    }

    void onlyABoundedJpegOutputIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("valid");
        // The valid range is 4 to 4194304 bytes (4 * 1024 * 1024), and the rows test both ends and
        // one byte beyond each.
        QTest::newRow("3 bytes") << QByteArray("\xFF\xD8\xFF", 3) << qint64(-1) << false;
        QTest::newRow("4 bytes") << kJpegStart << qint64(-1) << true;
        QTest::newRow("exactly 4 MiB") << kJpegStart << qint64(4194304) << true;
        QTest::newRow("one byte over") << kJpegStart << qint64(4194305) << false;
        // The explicit length is needed because the third byte is zero: without it QByteArray
        // would stop there and hold two bytes.
        QTest::newRow("other magic") << QByteArray("\xFF\xD8\x00\xE0", 4) << qint64(-1) << false;
        // Empty output makes the scripted run write nothing, so the run succeeds without leaving a
        // file.
        QTest::newRow("missing") << QByteArray() << qint64(-1) << false;
    }

    void onlyABoundedJpegOutputIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, size);
        QFETCH(bool, valid);
        auto runs = std::make_shared<Runs>();
        runs->output = content;
        runs->outputSize = size;
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        const QString posterPath = poster();
        int prepares = 0;
        auto conversion = decoder.convert(posterPath, replyWith(heicReply(posterPath, input()), &prepares), false);
        if (!valid) {
            QCOMPARE(failureOf(std::move(conversion)), QStringLiteral("海报转换未生成有效图片"));
            return;
        }
        const QString jpeg = test::wait(std::move(conversion));
        QCOMPARE(QFileInfo(jpeg).size(), size < 0 ? content.size() : size);
        // A cached JPEG passes the same check: the next request takes it without asking the core.
        int refused = 0;
        QCOMPARE(test::wait(decoder.convert(posterPath, refusing(&refused), false)), jpeg);
        QCOMPARE(refused, 0);
    }

    void conversionKeepsTheCacheBounded_data()
    {
        QTest::addColumn<int>("cached");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<bool>("cachedAreOlder");
        QTest::addColumn<QList<int>>("deleted");
        // The bound is 128 files, counting the new JPEG: 129 + 1 = 130, so the two oldest go. The
        // last row, 127 + 1 = 128, is exactly at the bound and loses none.
        QTest::newRow("130 files") << 129 << qint64(10) << true << QList<int>{0, 1};
        // The new JPEG has the oldest time here, yet it must survive: the two oldest cached files
        // go in its place.
        QTest::newRow("130 files, the new one the oldest") << 129 << qint64(10) << false << QList<int>{0, 1};
        // 100 x 0.7 MiB is 70 MiB: nine files over 64 MiB.
        QTest::newRow("70 MiB") << 99 << qint64(734003) << true << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8};
        QTest::newRow("within bounds") << 127 << qint64(10) << true << QList<int>{};
    }

    void conversionKeepsTheCacheBounded()
    {
        QFETCH(int, cached);
        QFETCH(qint64, fileSize);
        QFETCH(bool, cachedAreOlder);
        QFETCH(QList<int>, deleted);
        const QDir folder(cacheFolder());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        // File c0 is the oldest of the cached ones; the new JPEG is newer than all of them, or older.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(cachedAreOlder ? -1 : 1);
        // Times one second apart give the files a definite age order, so it is known which ones
        // go. In the 70 MiB row, 92 files of 734003 bytes are 67528276 bytes, over the 67108864
        // allowed, and 91 are 66794273, so exactly nine of 100 are deleted.
        for (int i = 0; i < cached; ++i) {
            const QString path = folder.filePath(QStringLiteral("c%1.jpg").arg(i));
            // Sparse files: the total counts sizes, not blocks written.
            writeFile(path, kJpegStart, fileSize);
            setModified(path, start.addSecs(i));
        }
        auto runs = std::make_shared<Runs>();
        runs->output = kJpegStart;
        runs->outputSize = fileSize;
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        const QString posterPath = poster();
        int prepares = 0;
        const QString jpeg = test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, input()), &prepares), false));
        QVERIFY(QFileInfo::exists(jpeg));
        for (int i = 0; i < cached; ++i)
            QCOMPARE(QFileInfo::exists(folder.filePath(QStringLiteral("c%1.jpg").arg(i))), !deleted.contains(i));
    }

    void conversionRemovesOnlyStalePartFiles()
    {
        const QDir folder(cacheFolder());
        // Creates the cache folder together with its subfolder, which holds a stale file the
        // clean-up must not reach.
        QVERIFY(folder.mkpath(QStringLiteral("sub")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList names{"old.jpg.part", "young.jpg.part", "notes.txt", "sub/old.jpg.part"};
        for (const QString &name : names) {
            writeFile(folder.filePath(name), QByteArray("x"));
            // Set after writing, since writing renews the time. 61 seconds counts as stale and 30
            // does not. "notes.txt" is just as old as the stale file but lacks the ".part" ending,
            // so it must stay.
            setModified(folder.filePath(name), now.addSecs(name == QLatin1String("young.jpg.part") ? -30 : -61));
        }
        auto runs = std::make_shared<Runs>();
        runs->output = kJpegStart;
        CoverDecoder decoder([runs] { return std::make_unique<ScriptedExecutor>(runs); });
        const QString posterPath = poster();
        int prepares = 0;
        (void)test::wait(decoder.convert(posterPath, replyWith(heicReply(posterPath, input()), &prepares), false));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("old.jpg.part"))));
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("young.jpg.part"))));
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("notes.txt"))));
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("sub/old.jpg.part"))));
    }
};

// The guiless main creates a QCoreApplication, whose event loop the coroutines and QTRY checks
// need. The .moc include follows because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
QTEST_GUILESS_MAIN(TestCoverDecoder)
#include "tst_cover_decoder.moc"
