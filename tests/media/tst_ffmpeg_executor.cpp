/*
 * Drives FFmpegExecutor against real ffmpeg and ffprobe runs, and checks MediaProbe,
 * verifyMediaDuration and concatFileLine on prepared values. The first slot encodes a two-second
 * clip into a temporary directory, and the later progress and probe tests read it, so their
 * expected numbers depend on how it was made. Asynchronous tasks are waited for through failureOf,
 * which turns an AppFailure into text that a test can compare, with an empty string standing for
 * success. Table-driven tests take their rows from the matching _data slot.
 */
#include "core/failures.h"
#include "core/json.h"
#include "media/ffmpeg_executor.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>


// Lets Json be a test data column: addColumn<Json> and QFETCH need the metatype. The macro has to
// stay at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Json)

namespace {

// The failure text of a task, or "" when it succeeded.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    // Only AppFailure becomes text; another exception type passes through to the caller. The
    // task's result is dropped, so use this where only the outcome matters.
    try {
        test::wait(std::move(task));
    } catch (const AppFailure &failure) {
        return failure.error();
    }
    return {};
}

// -re makes ffmpeg read at the source's own pace, so the 8 s pattern takes about 8 s, and the null
// muxer writes no file.
QStringList liveSource()
{
    // Real-time input, long enough to be cancelled and short enough that a missed cancel fails rather than hangs.
    return {QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=s=64x64:d=8"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
}

MediaProbe probeWith(const Json &streams, const Json &format)
{
    // A null argument leaves its key out altogether, while an empty object is stored as it is, so
    // the two cases stay distinct for MediaProbe.
    Json properties = Json::object();
    if (!streams.is_null())
        properties["streams"] = streams;
    if (!format.is_null())
        properties["format"] = format;
    return MediaProbe(properties);
}

} // namespace

class TestFFmpegExecutor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set by initTestCase and only read afterwards; tests that need a broken file use another
    // path.
    QString m_clip;

    QString file(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test calls this before the other slots and runs none of them if it fails, so they can
    // rely on the clip being there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = file(QStringLiteral("clip.mp4"));
        FFmpegExecutor executor;
        // Size, length and codecs are repeated as expectations elsewhere: 160x120 and h264 in
        // probeReadsAGeneratedClip, 2 s in the progress rows. Change them together.
        const QStringList arguments{
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=s=160x120:d=2"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=2"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), m_clip,
        };
        QCOMPARE(failureOf(executor.run(arguments)), QString());
        QVERIFY(QFileInfo(m_clip).size() > 0);
        QVERIFY(!executor.runId());
    }

    void runReportsReturnCode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("failure");
        QTest::newRow("success") << QStringList{"-f", "lavfi", "-i", "testsrc2=s=64x64:d=0.2", "-f", "null", "-"}
                                 << QString();
        QTest::newRow("missing input") << QStringList{"-i", "does-not-exist.mp4", "-f", "null", "-"}
                                       << QStringLiteral("本地媒体处理失败（1），原分集已保留。");
        QTest::newRow("unknown option") << QStringList{"-no-such-option", "-f", "null", "-"}
                                        << QStringLiteral("本地媒体处理失败（1），原分集已保留。");
    }

    void runReportsReturnCode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, failure);
        FFmpegExecutor executor;
        // A cancel between runs does not reach the next one.
        test::wait(executor.cancel());
        QVERIFY(executor.cancelled());
        // The flag is still set from the cancel above, so run itself has to clear it; otherwise
        // the success row would end as a cancelled run.
        QCOMPARE(failureOf(executor.run(arguments)), failure);
        QVERIFY(!executor.cancelled());
        QVERIFY(!executor.runId());
    }

    void cancelWhileStarting()
    {
        FFmpegExecutor executor;
        // A QCoro task starts at once and runs to its first suspension, so the run is already
        // under way here although it has no id yet. This is the window in which a cancel could get
        // lost.
        auto run = executor.run(liveSource());
        QVERIFY(!executor.runId());
        test::wait(executor.cancel());
        QCOMPARE(failureOf(std::move(run)), QStringLiteral("已取消本地媒体处理"));
        QVERIFY(!executor.runId());
    }

    void cancelWhileRunning()
    {
        FFmpegExecutor executor;
        int reports = 0;
        // The callback holds a reference to reports, which is declared before the task and so
        // outlives it. The non-zero duration is needed because a run without one reports no
        // progress.
        auto run = executor.run(liveSource(), 60, [&](double) { ++reports; });
        // Spins the event loop until the first report, which proves ffmpeg is processing before
        // the cancel is sent.
        QTRY_VERIFY(reports > 0);
        QVERIFY(executor.runId());
        test::wait(executor.cancel());
        QCOMPARE(failureOf(std::move(run)), QStringLiteral("已取消本地媒体处理"));
        QVERIFY(!executor.runId());
    }

    void progressIsAFractionOfTheDuration_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("last");
        // The clip is 2 s long.
        QTest::newRow("no duration") << 0.0 << -1.0;
        // The last fraction is clip length over given duration: 2 / 4 = 0.5 here, while 2 / 1 = 2
        // in the next row is capped at 1. The -1 above means that no report may come.
        QTest::newRow("half") << 4.0 << 0.5;
        QTest::newRow("beyond the duration") << 1.0 << 1.0;
    }

    void progressIsAFractionOfTheDuration()
    {
        QFETCH(double, duration);
        QFETCH(double, last);
        FFmpegExecutor executor;
        QList<double> reports;
        const QStringList arguments{QStringLiteral("-i"), m_clip, QStringLiteral("-f"), QStringLiteral("null"),
                                    QStringLiteral("-")};
        QCOMPARE(failureOf(executor.run(arguments, duration, [&](double fraction) { reports.append(fraction); })),
                 QString());
        if (last < 0) {
            QVERIFY(reports.isEmpty());
            return;
        }
        QVERIFY(!reports.isEmpty());
        for (qsizetype i = 0; i < reports.size(); ++i) {
            QVERIFY(reports[i] >= 0 && reports[i] <= 1);
            QVERIFY(i == 0 || reports[i] >= reports[i - 1]);
        }
        // The final report need not fall exactly on the clip's end. With a duration of 4, 0.03
        // allows about 0.12 s of media time.
        QVERIFY(qAbs(reports.last() - last) < 0.03);
    }

    void probeReadsAGeneratedClip()
    {
        FFmpegExecutor executor;
        const MediaProbe probe = test::wait(executor.probe(m_clip));
        QCOMPARE(probe.videoCodec(), QStringLiteral("h264"));
        QVERIFY(probe.hasAudio());
        QVERIFY(qAbs(probe.duration() - 2.0) < 0.1);
        QVERIFY(probe.videoSignature().startsWith(QStringLiteral("h264|160|120|yuv420p|")));
        QVERIFY(json::toQString(json::textForm(probe.audio()["extradata_hash"])).startsWith(QStringLiteral("SHA256:")));
        // Throws on a mismatch, so returning is the check.
        verifyMediaDuration(probe, 2);
    }

    void probeOfWhatIsNoMediaFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("hello, not a video\n");
        // Empty content is the marker for writing no file at all, not for an empty file.
        QTest::newRow("missing file") << QByteArray();
    }

    void probeOfWhatIsNoMediaFails()
    {
        QFETCH(QByteArray, content);
        const QString path = file(QStringLiteral("not-media.mp4"));
        // Both rows share this path, so the text file of an earlier row must go before the
        // missing-file row runs.
        QFile::remove(path);
        if (!content.isEmpty()) {
            // The inner scope closes the file, which flushes the buffered text before ffprobe
            // opens it.
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        FFmpegExecutor executor;
        QCOMPARE(failureOf(executor.probe(path)), QStringLiteral("无法读取本地视频信息，请检查文件完整性。"));
    }

    // ffprobe's output is read like any outside text: a document nested past the limit is no document.
    void probeRefusesADeeplyNestedDocument()
    {
        const QString folder = file(QStringLiteral("deep-probe"));
        QVERIFY(QDir().mkpath(folder));
        QFile document(folder + QStringLiteral("/document.json"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(QByteArray::fromStdString(test::deeplyNested(R"({"streams":)", R"(,"format":{"duration":"2"}})")));
        document.close();
        QFile program(folder + QStringLiteral("/ffprobe"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexec cat \"" + document.fileName().toUtf8() + "\"\n");
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        program.close();
        QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        const QByteArray path = qgetenv("PATH");
        // The folder goes first so that its ffprobe is found before the real one; the old entries
        // stay because the script needs cat.
        qputenv("PATH", folder.toUtf8() + ':' + path);
        FFmpegExecutor executor;
        const QString failure = failureOf(executor.probe(m_clip));
        // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
        // the fake ffprobe in place for later tests.
        qputenv("PATH", path);
        QCOMPARE(failure, QStringLiteral("无法读取本地视频信息，请检查文件完整性。"));
    }

    void probeGetters_data()
    {
        QTest::addColumn<Json>("fixture");
        QFile fixtures(QStringLiteral(MEDIA_TEST_DATA "/probes.json"));
        QVERIFY(fixtures.open(QIODevice::ReadOnly));
        const Json cases = json::parse(fixtures.readAll().toStdString(), QStringLiteral("fixture"));
        // Each fixture carries its own input and the expected value of every getter checked below,
        // so a new case needs only a new entry in the JSON file.
        for (const Json &fixture : cases)
            QTest::newRow(fixture["name"].get<std::string>().c_str()) << fixture;
    }

    void probeGetters()
    {
        QFETCH(Json, fixture);
        const MediaProbe probe(fixture["properties"]);
        QCOMPARE(probe.streams().size(), fixture["streams"].get<qsizetype>());
        QCOMPARE(probe.duration(), fixture["duration"].get<double>());
        QCOMPARE(probe.hasAudio(), fixture["hasAudio"].get<bool>());
        QCOMPARE(probe.videoCodec(), json::toQString(fixture["videoCodec"].get<std::string>()));
        QCOMPARE(probe.videoSignature(), json::toQString(fixture["videoSignature"].get<std::string>()));
        QCOMPARE(probe.audioSignature(), json::toQString(fixture["audioSignature"].get<std::string>()));
    }

    void verifyMediaDurationTolerance_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<Json>("duration");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("passes");
        const QString h264 = QStringLiteral("h264");
        // The bounds are inclusive and fit the larger of 2 s and 2 %: 200 allows 196 to 204, while
        // 30 allows 28 to 32, where 2 % would be just 0.6 s.
        QTest::newRow("200: 195.9") << h264 << Json("195.9") << 200.0 << false;
        QTest::newRow("200: 196") << h264 << Json("196.000000") << 200.0 << true;
        QTest::newRow("200: 204") << h264 << Json("204") << 200.0 << true;
        QTest::newRow("200: 204.1") << h264 << Json("204.1") << 200.0 << false;
        QTest::newRow("30: 27.9") << h264 << Json("27.9") << 30.0 << false;
        QTest::newRow("30: 28") << h264 << Json("28") << 30.0 << true;
        QTest::newRow("30: 32") << h264 << Json(32) << 30.0 << true;
        QTest::newRow("30: 32.1") << h264 << Json("32.1") << 30.0 << false;
        // An expected length of zero or less switches the comparison off, but the probe must still
        // have a video stream and a finite duration above zero, as the following rows show.
        QTest::newRow("nothing expected") << h264 << Json("5000") << 0.0 << true;
        QTest::newRow("negative expected") << h264 << Json("1") << -3.0 << true;
        QTest::newRow("zero duration") << h264 << Json("0") << 0.0 << false;
        QTest::newRow("negative duration") << h264 << Json("-2") << 0.0 << false;
        QTest::newRow("no duration") << h264 << Json() << 0.0 << false;
        QTest::newRow("no duration, expected") << h264 << Json() << 3.0 << false;
        QTest::newRow("NaN") << h264 << Json("NaN") << 0.0 << false;
        QTest::newRow("infinite") << h264 << Json("Infinity") << 0.0 << false;
        QTest::newRow("no video stream") << QString() << Json("30") << 30.0 << false;
    }

    void verifyMediaDurationTolerance()
    {
        QFETCH(QString, codec);
        QFETCH(Json, duration);
        QFETCH(double, expected);
        QFETCH(bool, passes);
        // The audio stream is present in every row, so the row without a codec tests a missing
        // video stream rather than an empty list.
        Json streams = Json::array({{{"codec_type", "audio"}, {"codec_name", "aac"}}});
        if (!codec.isEmpty())
            streams.push_back({{"codec_type", "video"}, {"codec_name", json::toStd(codec)}});
        Json format = Json::object();
        if (!duration.is_null())
            format["duration"] = duration;
        QString failure;
        try {
            verifyMediaDuration(probeWith(streams, format), expected);
        } catch (const AppFailure &error) {
            failure = error.error();
            QCOMPARE(error.code(), QString());
        }
        QCOMPARE(failure, passes ? QString() : QStringLiteral("生成的视频时长或视频轨不完整，原分集已保留。"));
    }

    void concatFileLineQuotes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringLiteral("/m/第1集.ts") << QStringLiteral("file '/m/第1集.ts'");
        // Inside single quotes a backslash is literal, so an apostrophe closes the quote, appears
        // escaped, and opens it again: a'b becomes a'\''b. An empty line column means that the
        // path must be refused.
        QTest::newRow("apostrophe") << QStringLiteral("C:\\m\\a'b.ts") << QStringLiteral("file 'C:\\m\\a'\\''b.ts'");
        QTest::newRow("two apostrophes") << QStringLiteral("/m/'a'.ts") << QStringLiteral("file '/m/'\\''a'\\''.ts'");
        QTest::newRow("line feed") << QStringLiteral("/m/a\nb.ts") << QString();
        QTest::newRow("carriage return at the end") << QStringLiteral("/m/a.ts\r") << QString();
    }

    void concatFileLineQuotes()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        try {
            QCOMPARE(concatFileLine(path), line);
        } catch (const AppFailure &failure) {
            // Catches a refusal of a path that should have been quoted; the opposite mistake fails
            // the comparison above, as a returned line is not empty.
            QVERIFY(line.isEmpty());
            QCOMPARE(failure.error(), QStringLiteral("文件路径不能包含换行"));
        }
    }
};

// Creates a QCoreApplication, which gives the tasks an event loop without needing a display.
QTEST_GUILESS_MAIN(TestFFmpegExecutor)
#include "tst_ffmpeg_executor.moc"
