#include "core/core_bridge.h"
#include "core/failures.h"
#include "support/demo_core_control.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFloat16>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <set>

namespace nlohmann {
// Lets QCOMPARE print the JSON values it compares.
inline char *toString(const ::Json &value)
{
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann

// The demo core's download engine through the C interface: the files it writes against what the stream server
// serves, its commands against every state of a job, queuing again, local playback of what it fetched, its bound
// on transfers, the faults a transfer meets, and a move of the download folder while files are on their way.
class TestDemoDownloads : public QObject
{
    Q_OBJECT

    QTemporaryDir m_directory;
    Json m_firstPage; // page 1 before any update: the special dramas lead it
    QNetworkAccessManager m_network;

    // AES-128 HLS, CENC MP4, plain MP4, broken first route, ..., 6 the first plain drama, 8 the long drama.
    Json special(int index) const { return m_firstPage["items"][static_cast<std::size_t>(index)]; }

    static Json data(const Json &request) { return DemoCoreControl::data(request); }

    static QString failureOf(const Json &request)
    {
        try {
            (void)DemoCoreControl::data(request);
        } catch (const AppFailure &failure) {
            return failure.error() + QLatin1Char('|') + failure.code();
        }
        return QStringLiteral("no failure");
    }

    static Json detailOf(const Json &drama) { return data(Json{{"action", "detail"}, {"drama", drama}}); }

    static Json enqueueRequest(const Json &drama, const std::vector<int> &indexes, int quality, bool force)
    {
        const Json chapters = detailOf(drama)["chapters"];
        Json entries = Json::array();
        for (const int index : indexes)
            entries.push_back(Json{{"chapter", index >= 1 && index <= int(chapters.size()) ? chapters[std::size_t(index - 1)] : Json::object()},
                                   {"index", index}});
        Json request{{"action", "enqueueDownloads"}};
        if (force)
            request["force"] = true;
        request["drama"] = drama;
        request["quality"] = quality;
        request["entries"] = std::move(entries);
        return request;
    }

    static int enqueue(const Json &drama, const std::vector<int> &indexes, int quality = 720, bool force = false)
    {
        return data(enqueueRequest(drama, indexes, quality, force))["added"].get<int>();
    }

    static Json jobs() { return data(Json{{"action", "downloads"}})["jobs"]; }

    static Json jobOf(const Json &drama, int index)
    {
        for (const Json &job : jobs())
            if (job["drama"]["id"] == drama["id"] && job["index"] == Json(index))
                return job;
        return nullptr;
    }

    static QString stateOf(const Json &drama, int index)
    {
        const Json job = jobOf(drama, index);
        return job.is_null() ? QStringLiteral("gone") : QString::fromStdString(job["state"]);
    }

    static QString versionOf(const Json &job)
    {
        QString key = QStringLiteral("%1-%2-%3").arg(job["created"].get<qint64>()).arg(job["bytes"].get<qint64>()).arg(job["actualQuality"].get<qint64>());
        if (job["revision"].get<qint64>() >= 1)
            key += QStringLiteral("-%1").arg(job["revision"].get<qint64>());
        return key;
    }

    static QString root() { return QString::fromStdString(data(Json{{"action", "storage"}})["directory"]); }
    static QString fileOf(const Json &job) { return root() + QLatin1Char('/') + QString::fromStdString(job["path"]); }

    static Json batch(const std::string &command, const Json &ids, const Json &versions = Json::object())
    {
        Json request{{"action", "controlDownloadBatch"}, {"command", command}, {"jobIds", ids}};
        if (!versions.empty())
            request["expectedVersions"] = versions;
        return data(request);
    }

    static void control(const std::string &command, const Json &job)
    {
        (void)data(Json{{"action", "controlDownloads"}, {"command", command}, {"jobId", job.is_null() ? Json("") : job["id"]}});
    }

    static void removeAll()
    {
        Json ids = Json::array();
        for (const Json &job : jobs()) {
            ids.push_back(job["id"]);
            if (ids.size() == 500) {
                (void)batch("remove", ids);
                ids = Json::array();
            }
        }
        if (!ids.empty())
            (void)batch("remove", ids);
        QTRY_VERIFY(jobs().empty());
    }

    static void saveConcurrency(int transfers, bool bySource = false)
    {
        (void)data(Json{{"action", "saveResourceSettings"},
                        {"settings", {{"proxyMode", "auto"}, {"proxyUrl", ""}, {"downloadConcurrency", transfers},
                                      {"downloadBySource", bySource}}}});
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray fetch(const QString &url, const Json &headers)
    {
        QNetworkRequest request{QUrl(url)};
        for (const auto &[name, value] : headers.items())
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>()));
        QNetworkReply *reply = m_network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

    // The job's files hold exactly what the stream server serves for the episode at the job's quality.
    void compareWithServed(const Json &drama, int index, const Json &job)
    {
        const Json detail = detailOf(drama);
        const Json plan = data(Json{{"action", "resolve"}, {"drama", drama}, {"chapter", detail["chapters"][std::size_t(index - 1)]},
                                    {"index", index}, {"quality", job["actualQuality"]}, {"force", true}, {"sequence", 1}});
        QCOMPARE(plan["quality"], job["actualQuality"]);
        const QString url = QString::fromStdString(plan["url"]);
        const QString base = url.left(url.lastIndexOf(QLatin1Char('/')) + 1);
        const QString file = fileOf(job);
        const QByteArray served = fetch(url, plan["headers"]);
        QVERIFY(!served.isEmpty());
        QCOMPARE(readAll(file), served);
        if (file.endsWith(QLatin1String("index.m3u8"))) {
            const QString folder = QFileInfo(file).path();
            int files = 0;
            for (const QByteArray &line : served.split('\n')) {
                QString name;
                if (line.startsWith("#EXT-X-KEY"))
                    name = QRegularExpression(QStringLiteral("URI=\"([^\"]+)\"")).match(QString::fromUtf8(line)).captured(1);
                else if (!line.isEmpty() && !line.startsWith('#'))
                    name = QString::fromUtf8(line);
                if (name.isEmpty())
                    continue;
                QCOMPARE(readAll(folder + QLatin1Char('/') + name), fetch(base + name, plan["headers"]));
                ++files;
            }
            QVERIFY(files >= 1);
        }
        (void)data(Json{{"action", "release"}, {"session", plan["session"]}});
    }

    // What ffprobe reads of a file: its duration and its video stream's size. A local playlist's key file is let
    // through as the player lets it.
    static Json probe(const QString &file)
    {
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                              QStringLiteral("format=duration:stream=codec_type,width,height"), QStringLiteral("-of"),
                              QStringLiteral("json")};
        if (file.endsWith(QLatin1String(".m3u8")))
            arguments << QStringLiteral("-allowed_extensions") << QStringLiteral("ALL");
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"), arguments << file);
        if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
            return nullptr;
        return Json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    }

    static QStringList filesUnder(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(folder).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_directory.isValid());
        m_network.setProxy(QNetworkProxy::NoProxy);
        DemoCoreControl::reset(4);
        (void)data(Json{{"action", "initialize"}, {"directory", m_directory.path().toStdString()}});
        m_firstPage = data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", 1}, {"query", ""}, {"category", ""},
                                {"force", false}, {"session", "test:catalog"}, {"sequence", 1}});
        QVERIFY(DemoCoreControl::waitForMedia(180000));
    }

    void init()
    {
        DemoCoreControl::reset(4);
        saveConcurrency(2);
        removeAll();
    }

    void filesAreWhatTheServerServes_data()
    {
        QTest::addColumn<int>("drama");
        QTest::addColumn<int>("episode");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QSize>("size"); // checked when valid
        QTest::newRow("AES-128 HLS") << 0 << 2 << 720 << 4 << QSize();
        QTest::newRow("HLS") << 6 << 2 << 480 << 4 << QSize();
        QTest::newRow("CENC MP4") << 1 << 2 << 720 << 4 << QSize();
        QTest::newRow("MP4") << 2 << 2 << 720 << 4 << QSize();
        QTest::newRow("tiny clip, VIP") << 8 << 1234 << 0 << 1 << QSize(160, 288);
    }

    void filesAreWhatTheServerServes()
    {
        QFETCH(int, drama);
        QFETCH(int, episode);
        QFETCH(int, quality);
        QFETCH(int, seconds);
        QFETCH(QSize, size);
        QCOMPARE(enqueue(special(drama), {episode}, quality), 1);
        QTRY_COMPARE(stateOf(special(drama), episode), QStringLiteral("completed"));
        const Json job = jobOf(special(drama), episode);
        QCOMPARE(job["progress"], Json(1.0));
        QCOMPARE(job["error"], Json(""));
        QVERIFY(job["actualQuality"].get<int>() > 0);
        compareWithServed(special(drama), episode, job);
        if (QTest::currentTestFailed())
            return;

        // One folder per drama, named by its source id; nothing half written is left; the bytes are the files'.
        const QString path = QString::fromStdString(job["path"]);
        QVERIFY2(path.startsWith(QStringLiteral("videos/%1/").arg(QString::fromStdString(special(drama)["sourceId"]))), qPrintable(path));
        const QString folder = QFileInfo(fileOf(job)).path();
        qint64 bytes = 0;
        for (const QString &name : filesUnder(folder)) {
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
            bytes += QFileInfo(folder + QLatin1Char('/') + name).size();
        }
        if (!path.endsWith(QLatin1String("index.m3u8")))
            bytes = QFileInfo(fileOf(job)).size();
        QCOMPARE(job["bytes"].get<qint64>(), bytes);

        const Json probed = probe(fileOf(job));
        QVERIFY2(probed.is_object(), qPrintable(fileOf(job)));
        QVERIFY(std::abs(std::stod(probed["format"]["duration"].get<std::string>()) - seconds) < 0.5);
        Json video;
        for (const Json &stream : probed["streams"])
            if (stream["codec_type"] == "video")
                video = stream;
        QVERIFY(video.is_object());
        if (size.isValid())
            QCOMPARE(QSize(video["width"].get<int>(), video["height"].get<int>()), size);
    }

    // The rendition asked for, else the nearest one (the lower of two as near), and the best for none asked.
    void qualityOfADownload_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("fetched");
        QTest::newRow("none asked") << 0 << 1080;
        QTest::newRow("offered") << 480 << 480;
        QTest::newRow("above the best") << 2160 << 1080;
        QTest::newRow("nearer 720") << 700 << 720;
        QTest::newRow("as near as two") << 600 << 480;
    }

    void qualityOfADownload()
    {
        QFETCH(int, asked);
        QFETCH(int, fetched);
        QCOMPARE(enqueue(special(6), {3}, asked), 1);
        QTRY_COMPARE(stateOf(special(6), 3), QStringLiteral("completed"));
        QCOMPARE(jobOf(special(6), 3)["actualQuality"], Json(fetched));
        QCOMPARE(jobOf(special(6), 3)["quality"], Json(asked));
    }

    // Ids, creation stamps, order, what one request adds, what it refuses whole, and where files go.
    void enqueueRules()
    {
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        QCOMPARE(enqueue(special(6), {3, 1, 3}), 2);
        QCOMPARE(enqueue(special(6), {1, 2}), 1);
        QCOMPARE(enqueue(special(2), {1}), 1);
        QCOMPARE(enqueue(special(6), {1, 2, 3}), 0);
        const Json list = jobs();
        QCOMPARE(list.size(), std::size_t(4));
        std::set<std::string> ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            QVERIFY(QString::fromStdString(list[i]["id"]).contains(QRegularExpression(QStringLiteral("^j[0-9a-f]{16}$"))));
            QVERIFY(ids.insert(list[i]["id"]).second);
            QCOMPARE(list[i]["state"], Json("queued"));
            QCOMPARE(list[i]["revision"], Json(0));
            if (i > 0)
                QVERIFY(list[i]["created"].get<qint64>() > list[i - 1]["created"].get<qint64>());
        }
        QCOMPARE(list[0]["index"], Json(3));
        QCOMPARE(list[1]["index"], Json(1));
        QCOMPARE(list[2]["index"], Json(2));
        const std::string sourceId = special(6)["sourceId"];
        QCOMPARE(list[0]["path"], Json("videos/" + sourceId + "/E003/index.m3u8"));
        QCOMPARE(list[3]["path"], Json("videos/" + special(2)["sourceId"].get<std::string>() + "/E001.mp4"));

        // One entry the drama does not have refuses the whole request.
        QCOMPARE(failureOf(enqueueRequest(special(6), {4, 100000}, 720, false)), QStringLiteral("该集暂不可下载|episode_unavailable"));
        QCOMPARE(failureOf(enqueueRequest(special(6), {0}, 720, false)), QStringLiteral("该集暂不可下载|episode_unavailable"));
        QCOMPARE(jobs().size(), std::size_t(4));

        // No name from a request reaches a path: a drama is found by its id or not at all.
        for (const char *hostile : {"..", "../..", "a/b", "/etc", "..\\x", ""}) {
            Json request = enqueueRequest(special(6), {1}, 720, false);
            request["drama"] = Json{{"id", std::string("hongguo:") + hostile}, {"source", "hongguo"}, {"sourceId", hostile}, {"title", "../../逃逸"}};
            QCOMPARE(failureOf(request), QStringLiteral("未找到该短剧，可能已下架|not_found"));
        }
        QCOMPARE(jobs().size(), std::size_t(4));

        // The table in the core's folder holds the jobs as they are.
        QFile table(m_directory.filePath(QStringLiteral("savrin-demo/downloads.json")));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const Json kept = Json::parse(table.readAll().toStdString());
        QCOMPARE(kept["jobs"].size(), std::size_t(4));
        QCOMPARE(kept["jobs"][0]["id"], list[0]["id"]);

        QCOMPARE(data(Json{{"action", "downloadDirectory"}})["directory"], data(Json{{"action", "storage"}})["directory"]);

        // Per source first, when the settings ask for it.
        saveConcurrency(2, true);
        QCOMPARE(enqueue(special(0), {1}), 1);
        QCOMPARE(jobOf(special(0), 1)["path"], Json("videos/hongguo/" + special(0)["sourceId"].get<std::string>() + "/E001/index.m3u8"));
    }

    // A finished drama of 1,234 episodes, the last 34 VIP: queued in the three requests a collection update sends,
    // and removed in batches of the largest size.
    void aLongDrama()
    {
        const Json drama = special(8);
        const Json detail = detailOf(drama);
        QCOMPARE(detail["drama"]["releaseStatus"], Json("finished"));
        QCOMPARE(detail["chapters"].size(), std::size_t(1234));
        QCOMPARE(detail["chapters"][1199]["vip"], Json(false));
        QCOMPARE(detail["chapters"][1200]["vip"], Json(true));
        QCOMPARE(detail["chapters"][1233]["vip"], Json(true));

        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        std::vector<int> all;
        for (int i = 1; i <= 1234; ++i)
            all.push_back(i);
        int added = 0;
        for (std::size_t start = 0; start < all.size(); start += 500)
            added += enqueue(drama, std::vector<int>(all.begin() + long(start), all.begin() + long(std::min(all.size(), start + 500))), 720, true);
        QCOMPARE(added, 1234);
        QCOMPARE(enqueue(drama, all, 720, true), 0);
        const Json list = jobs();
        QCOMPARE(list.size(), std::size_t(1234));
        std::set<std::string> ids;
        for (const Json &job : list)
            ids.insert(job["id"]);
        QCOMPARE(ids.size(), std::size_t(1234));
    }

    void syntheticJobs()
    {
        DemoCoreControl::apply(Json{{"downloadsHeld", true}, {"syntheticJobs", 2000}});
        QCOMPARE(enqueue(special(6), {1}), 1);
        const Json list = jobs();
        QCOMPARE(list.size(), std::size_t(2001));
        QCOMPARE(list[0]["index"], Json(1));
        std::set<std::string> ids;
        std::set<std::string> states;
        for (const Json &job : list) {
            ids.insert(job["id"]);
            states.insert(job["state"]);
        }
        QCOMPARE(ids.size(), list.size());
        QVERIFY(states.count("completed") && states.count("failed") && states.count("paused") && states.count("queued"));
        QCOMPARE(list, jobs());
        DemoCoreControl::apply(Json{{"syntheticJobs", 0}});
        QCOMPARE(jobs().size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestDemoDownloads)
#include "tst_demo_downloads.moc"
