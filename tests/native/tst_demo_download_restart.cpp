#include "support/test_support.h"

#include "core/json.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFloat16>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <set>

namespace nlohmann {
// Lets QCOMPARE print the JSON values it compares.
inline char *toString(const ::Json &value)
{
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann

// The demo core killed while it downloads: a child process (demo_download_child) queues an MP4 file and twelve
// HLS episodes at 64 KiB/s and is killed with SIGKILL at seeded points. After every kill the job table parses and
// holds every job; the last run ends with every file whole, equal to the media the server serves.
class TestDemoDownloadRestart : public QObject
{
    Q_OBJECT

    static constexpr quint32 kSeed = 56;
    static constexpr int kJobs = 13;
    static constexpr int kWaitMs = 180000;

    QTemporaryDir m_data;

    QString folder(const QString &name) const { return m_data.filePath(QStringLiteral("savrin-demo/") + name); }

    void start(QProcess &child) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(DEMO_DOWNLOAD_CHILD), {m_data.path()});
    }

    // The child's first line for which `until` holds, or "" when it ended or `kWaitMs` passed first.
    static QString lineOf(QProcess &child, const std::function<bool(const QString &)> &until)
    {
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                if (until(line))
                    return line;
            }
            if (child.state() == QProcess::NotRunning)
                return {};
            child.waitForReadyRead(int(std::min<qint64>(1000, deadline.remainingTime())));
        }
        return {};
    }

    static double progressOf(const QString &line)
    {
        return line.startsWith(QLatin1String("progress ")) ? line.section(QLatin1Char(' '), 1, 1).toDouble() : -1;
    }

    // The table as the kill left it: whole, with every job once and in a state of its own.
    void checkTable(Json *jobs) const
    {
        QFile file(folder(QStringLiteral("downloads.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json table = Json::parse(file.readAll().toStdString(), nullptr, false);
        QVERIFY(table.is_object());
        QVERIFY(table["jobs"].is_array());
        QCOMPARE(int(table["jobs"].size()), kJobs);
        static const std::set<std::string> states = {"queued", "downloading", "paused", "failed", "completed"};
        std::set<std::string> ids;
        for (const Json &job : table["jobs"]) {
            QVERIFY(ids.insert(job["id"].get<std::string>()).second);
            QVERIFY2(states.count(job["state"].get<std::string>()), job.dump().c_str());
        }
        *jobs = table["jobs"];
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        QVERIFY(QDir().mkpath(folder(QString())));
        QFile control(folder(QStringLiteral("control.json")));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.write(R"({"clipSeconds": 4, "downloadRate": 65536})");
    }

    void killedAtSeededPoints()
    {
        // The first kill comes as soon as the jobs are queued, the others at seeded amounts of progress (the
        // sum over the jobs, each 0 to 1).
        QRandomGenerator random(kSeed);
        std::vector<double> points;
        for (int i = 0; i < 7; ++i)
            points.push_back(0.2 + random.bounded(12.3));
        std::sort(points.begin(), points.end());
        points.insert(points.begin(), -1);
        for (const double point : points) {
            QProcess child;
            start(child);
            const QString line = lineOf(child, [point](const QString &text) {
                return point < 0 ? text.startsWith(QLatin1String("enqueued")) : progressOf(text) >= point;
            });
            QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("no progress to %1").arg(point)));
            child.kill();
            qInfo("killed at \"%s\"", qPrintable(line));
            QVERIFY(child.waitForFinished(30000));
            Json jobs;
            checkTable(&jobs);
            if (QTest::currentTestFailed())
                return;
        }

        QProcess last;
        start(last);
        QCOMPARE(lineOf(last, [](const QString &text) { return text == QLatin1String("done"); }), QStringLiteral("done"));
        QVERIFY(last.waitForFinished(30000));
        QCOMPARE(last.exitCode(), 0);
        Json jobs;
        checkTable(&jobs);
        if (QTest::currentTestFailed())
            return;

        const QString root = folder(QStringLiteral("downloads"));
        const QString media = folder(QStringLiteral("media"));
        for (const Json &job : jobs) {
            QCOMPARE(job["state"], Json("completed"));
            const QString path = root + QLatin1Char('/') + QString::fromStdString(job["path"].get<std::string>());
            if (!path.endsWith(QLatin1String("index.m3u8"))) {
                QCOMPARE(readAll(path), readAll(media + QStringLiteral("/mp4/720/video.mp4")));
                QCOMPARE(job["bytes"].get<qint64>(), QFileInfo(path).size());
                continue;
            }
            // The pool clip the drama plays, found by its first segment; then every segment and the playlist.
            const QString episode = QFileInfo(path).path();
            QString served;
            for (const char *pool : {"/pool-0/480", "/pool-1/480"})
                if (readAll(episode + QStringLiteral("/seg_000.ts")) == readAll(media + QLatin1String(pool) + QStringLiteral("/seg_000.ts")))
                    served = media + QLatin1String(pool);
            QVERIFY2(!served.isEmpty(), qPrintable(episode));
            QCOMPARE(readAll(path), readAll(served + QStringLiteral("/index.m3u8")));
            qint64 bytes = 0;
            for (const QString &name : QDir(episode).entryList(QDir::Files)) {
                QCOMPARE(readAll(episode + QLatin1Char('/') + name), readAll(served + QLatin1Char('/') + name));
                bytes += QFileInfo(episode + QLatin1Char('/') + name).size();
            }
            QCOMPARE(job["bytes"].get<qint64>(), bytes);
        }
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestDemoDownloadRestart)
#include "tst_demo_download_restart.moc"
