/*
 * Starts the real application executable as a child process with --package-smoke, a result path
 * and a sample, then checks the exit code and the exact bytes of the JSON result. The first step
 * builds the shared inputs: a data folder that configures the demo core, and samples that are
 * good, too short, too long, without video or not media. Later tests reuse them and write results
 * under names of their own. Exit code 0 means every check passed, 1 a reported failure and 2 a
 * wrong argument count.
 */
#include "support/media_fixture.h"
#include "media/ffmpeg_executor.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The self-test as an installer runs it: the application's own executable, with the demo core beside it.
class TestPackageSmoke : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A data folder whose demo core reads `control` at start.
    QString dataFolder(const QString &name, const QByteArray &control) const
    {
        const QString folder = path(name);
        // The child gets the outer folder as XDG_DATA_HOME, so the control file has to sit at this
        // depth below it to be found. An empty return value means the setup failed, and callers
        // check for it.
        const QString demo = folder + QStringLiteral("/Kavelin/Kavelin/savrin-demo");
        if (!QDir().mkpath(demo))
            return {};
        QFile file(demo + QStringLiteral("/control.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(control) != control.size())
            return {};
        return folder;
    }

    // Keeps the inherited environment and overrides two variables: the offscreen platform lets the
    // child run without a display, and the private data home keeps its files inside the test's
    // temporary folder.
    static QProcessEnvironment environment(const QString &data)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        return environment;
    }

    // Returns the child's exit code, -1 when it cannot start or runs past 90 seconds, and -2 when
    // it crashes. The negative values cannot be confused with the codes 0, 1 and 2 that the tests
    // expect.
    int run(const QStringList &arguments, const QString &program = QStringLiteral(KAVELIN_EXECUTABLE),
            const QString &data = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment(data.isEmpty() ? path(QStringLiteral("data")) : data));
        // The child's output goes straight to the test's own, so its messages show up in the test
        // log.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // A file that cannot be opened reads as empty, which matches none of the expected results, so
    // a missing result still fails the comparison.
    static QByteArray contents(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The message is inserted without JSON escaping, so it must hold no quotes or backslashes. The
    // comparison is byte for byte, so key order and spacing count too.
    static QByteArray failure(const char *message)
    {
        return QByteArray("{\"ok\":false,\"error\":\"") + message + "\"}";
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Short demo clips: the core makes them in the background while each run lasts.
        QVERIFY(!dataFolder(QStringLiteral("data"), "{\"clipSeconds\": 2}").isEmpty());
        // Three seconds lies within the accepted length; 0.9 and 5.1 seconds fall outside it on
        // either side.
        QVERIFY(test::makeClip(path(QStringLiteral("sample.mp4")), 3));
        QVERIFY(test::makeClip(path(QStringLiteral("short.mp4")), 0.9));
        QVERIFY(test::makeClip(path(QStringLiteral("long.mp4")), 5.1));
        // A plain AAC tone: readable media with a fitting length, so only the lack of a video
        // stream can fail it.
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=duration=3"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                 path(QStringLiteral("audio.m4a"))}));
        QFile text(path(QStringLiteral("notes.mp4")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a video\n") > 0);
    }

    void aGoodSamplePassesEveryCheck()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("ok"))));
        const QString result = path(QStringLiteral("ok/result.json"));
        // An earlier, longer result is replaced as a whole.
        QFile stale(result);
        // The good result is 71 bytes. Writing it over these 400 without truncating would leave
        // 329 trailing x characters and break the comparison.
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write(QByteArray(400, 'x')) == 400);
        stale.close();

        QCOMPARE(run({QStringLiteral("--package-smoke"), result, path(QStringLiteral("sample.mp4"))}), 0);
        QCOMPARE(contents(result),
                 QByteArray("{\"ok\":true,\"nativeCore\":true,\"ffprobe\":true,\"remux\":true,\"player\":true}"));

        // The work file stays beside the result: the first video stream alone, at the sample's length.
        const QString work = path(QStringLiteral("ok/remuxed.mkv"));
        QVERIFY(QFileInfo::exists(work));
        FFmpegExecutor ffmpeg;
        const MediaProbe probe = test::wait(ffmpeg.probe(work));
        QCOMPARE(probe.videoCodec(), QStringLiteral("h264"));
        QVERIFY(!probe.hasAudio());
        // The remuxed length may differ from three seconds by less than 0.2, so 2.9 passes and 3.3
        // does not.
        QVERIFY(qAbs(probe.duration() - 3) < 0.2);
    }

    void aWrongNumberOfArgumentsWritesNothing_data()
    {
        QTest::addColumn<int>("extra");
        // The row names count every argument, including the switch and the result path. Two extra
        // ones make four; the valid count of three lies between the rows.
        QTest::newRow("two") << 0;
        QTest::newRow("four") << 2;
    }

    void aWrongNumberOfArgumentsWritesNothing()
    {
        QFETCH(int, extra);
        const QString result = path(QStringLiteral("count-%1.json").arg(extra));
        QStringList arguments{QStringLiteral("--package-smoke"), result};
        if (extra > 0)
            arguments << path(QStringLiteral("sample.mp4")) << QStringLiteral("more");
        QCOMPARE(run(arguments), 2);
        QVERIFY(!QFileInfo::exists(result));
    }

    void aFailedCheckIsReported_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QByteArray>("expected");
        // One message covers both a length out of range and a missing video stream, so three rows
        // share it.
        const QByteArray duration = failure("生成的视频时长或视频轨不完整，原分集已保留。");
        QTest::newRow("0.9 s") << QStringLiteral("short.mp4") << duration;
        QTest::newRow("5.1 s") << QStringLiteral("long.mp4") << duration;
        QTest::newRow("no video stream") << QStringLiteral("audio.m4a") << duration;
        QTest::newRow("not media") << QStringLiteral("notes.mp4") << failure("无法读取本地视频信息，请检查文件完整性。");
    }

    void aFailedCheckIsReported()
    {
        QFETCH(QString, sample);
        QFETCH(QByteArray, expected);
        // The row's tag gives each result its own file, such as "failed-0.9 s.json". The space is
        // harmless because arguments are passed as a list, without a shell.
        const QString result = path(QStringLiteral("failed-") + QTest::currentDataTag() + QStringLiteral(".json"));
        QCOMPARE(run({QStringLiteral("--package-smoke"), result, path(sample)}), 1);
        QCOMPARE(contents(result), expected);
    }

    void theNativeCoreMustLoadAndMatch()
    {
        // Without the core beside the executable.
        QVERIFY(QDir().mkpath(path(QStringLiteral("bare"))));
        const QString bare = path(QStringLiteral("bare/kavelin"));
        // Only the executable is copied, so the new folder has no core. The result must still be
        // written, which means reporting a failure cannot depend on the core.
        QVERIFY(QFile::copy(QStringLiteral(KAVELIN_EXECUTABLE), bare));
        const QString missing = path(QStringLiteral("missing-core.json"));
        QCOMPARE(run({QStringLiteral("--package-smoke"), missing, path(QStringLiteral("sample.mp4"))}, bare), 1);
        QCOMPARE(contents(missing), failure("本地核心加载失败，请使用完整安装包重新安装"));

        // A core built for every source.
        const QString data = dataFolder(QStringLiteral("variant"), "{\"allSources\": true, \"clipSeconds\": 2}");
        QVERIFY(!data.isEmpty());
        const QString variant = path(QStringLiteral("variant.json"));
        QCOMPARE(run({QStringLiteral("--package-smoke"), variant, path(QStringLiteral("sample.mp4"))},
                     QStringLiteral(KAVELIN_EXECUTABLE), data),
                 1);
        QCOMPARE(contents(variant), failure("应用与原生核心的站源版本不一致，请使用完整安装包重新安装"));
    }

    void theSwitchCountsOnlyAsTheFirstArgument()
    {
        const QString result = path(QStringLiteral("ignored.json"));
        // run() is not usable here: it waits for the child to exit, and this child is expected to
        // stay up.
        QProcess process;
        process.setProcessEnvironment(environment(path(QStringLiteral("data"))));
        process.start(QStringLiteral(KAVELIN_EXECUTABLE),
                      {QStringLiteral("--verbose"), QStringLiteral("--package-smoke"), result,
                       path(QStringLiteral("sample.mp4"))});
        QVERIFY(process.waitForStarted());
        // The application starts instead and keeps running.
        QVERIFY(!process.waitForFinished(4000));
        QVERIFY(!QFileInfo::exists(result));
        process.kill();
        // Waiting after the kill makes sure the child has ended before the process object is
        // destroyed.
        QVERIFY(process.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestPackageSmoke)
#include "tst_package_smoke.moc"
