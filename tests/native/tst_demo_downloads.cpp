/*
 * Drives the demo core's download engine with JSON requests, then checks the replies against the
 * job table, the files on disk and what the stream server returns over HTTP. One core serves the
 * whole run: initTestCase starts it, reads the catalog page and waits for the media, and init
 * clears controls, settings and jobs before every test function and data row. A typical test picks
 * a drama by its position on that page, has jobIn bring a job into a state through the test
 * controls, sends a command, and hands the result to expectAfter or compareWithServed. Qt Test
 * macros in a helper return from that helper alone, so callers that must not go on check
 * QTest::currentTestFailed() afterwards.
 */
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
    // Qt Test frees the returned text with delete[], so it has to be a qstrdup copy and not a
    // pointer into the temporary that dump() returns.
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
    // Read once in initTestCase and never refreshed, so the positions that special() takes mean
    // the same dramas in every test.
    Json m_firstPage; // page 1 before any update: the special dramas lead it
    // Used by fetch alone, to read the stream server without going through the core.
    QNetworkAccessManager m_network;

    // AES-128 HLS, CENC MP4, plain MP4, broken first route, ..., 6 the first plain drama, 8 the long drama.
    Json special(int index) const { return m_firstPage["items"][static_cast<std::size_t>(index)]; }

    // A refused request leaves here as an AppFailure that nobody catches; where a refusal is the
    // expected result, use failureOf instead.
    static Json data(const Json &request) { return DemoCoreControl::data(request); }

    // Gives "message|code" for a refused request, so a test can compare both or cut one out with
    // section(): part 0 is the message, part 1 the code. A request that succeeds gives "no
    // failure", which has no bar, so part 0 is the whole text and part 1 is empty.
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

    // Episode indexes count from 1 while the chapters array counts from 0. An index outside the
    // drama, such as 0 or 100000, is sent with an empty chapter object instead of being dropped
    // here, so that the refusal comes from the core.
    static Json enqueueRequest(const Json &drama, const std::vector<int> &indexes, int quality, bool force)
    {
        const Json chapters = detailOf(drama)["chapters"];
        Json entries = Json::array();
        for (const int index : indexes)
            entries.push_back(Json{{"chapter", index >= 1 && index <= int(chapters.size()) ? chapters[std::size_t(index - 1)] : Json::object()},
                                   {"index", index}});
        Json request{{"action", "enqueueDownloads"}};
        // The key is left out rather than sent as false, so an ordinary request also covers the
        // core's default.
        if (force)
            request["force"] = true;
        request["drama"] = drama;
        request["quality"] = quality;
        request["entries"] = std::move(entries);
        return request;
    }

    // Returns how many jobs the request created, not how many entries it had: episodes {3, 1, 3}
    // on an empty table give 2, and asking for them again gives 0.
    static int enqueue(const Json &drama, const std::vector<int> &indexes, int quality = 720, bool force = false)
    {
        return data(enqueueRequest(drama, indexes, quality, force))["added"].get<int>();
    }

    // Each call asks the core anew and returns a snapshot, which is why the QTRY macros can poll
    // through it and why a loop over it is not disturbed by commands sent meanwhile.
    static Json jobs() { return data(Json{{"action", "downloads"}})["jobs"]; }

    // A job is identified by drama id and episode together. With no match the result is JSON null,
    // which must not be indexed like a job; stateOf turns it into "gone" for tests that wait for a
    // removal.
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

    // Builds the key that "expectedVersions" is checked against. For created 1000, 2048 bytes and
    // quality 720 it is "1000-2048-720"; from revision 1 on the revision follows, as in
    // "1000-2048-720-1". Bytes are part of it, so the key of a running download changes as data
    // arrives.
    static QString versionOf(const Json &job)
    {
        QString key = QStringLiteral("%1-%2-%3").arg(job["created"].get<qint64>()).arg(job["bytes"].get<qint64>()).arg(job["actualQuality"].get<qint64>());
        if (job["revision"].get<qint64>() >= 1)
            key += QStringLiteral("-%1").arg(job["revision"].get<qint64>());
        return key;
    }

    // Asked for on every call because moveMidTransfer changes the folder. Job paths are relative
    // to it, so fileOf gives the place where a file belongs now, even for a job read before a
    // move.
    static QString root() { return QString::fromStdString(data(Json{{"action", "storage"}})["directory"]); }
    static QString fileOf(const Json &job) { return root() + QLatin1Char('/') + QString::fromStdString(job["path"]); }

    // A job that refuses the command does not make the call throw: the reply lists the ids that
    // went through in "completed" and maps the others to their messages in "failures". Only a
    // refusal of the whole request throws.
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

    // A batch may hold at most 500 ids, so full batches are sent on the way and the rest at the
    // end: 1234 jobs go as 500, 500 and 234. Refusals in the replies are ignored, since a job that
    // is already being removed refuses a second removal and disappears by itself.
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
        // An empty batch is refused as a whole and would throw, so nothing is sent when no ids are
        // left over.
        if (!ids.empty())
            (void)batch("remove", ids);
        // The reply comes before the jobs are gone, because a job stays listed as "removing" for a
        // while. Waiting for an empty table keeps the next test from meeting leftovers.
        QTRY_VERIFY(jobs().empty());
    }

    // Sends all four settings together. With the default for bySource, the call in init also takes
    // back the per-source folders that enqueueRules turns on.
    static void saveConcurrency(int transfers, bool bySource = false)
    {
        (void)data(Json{{"action", "saveResourceSettings"},
                        {"settings", {{"proxyMode", "auto"}, {"proxyUrl", ""}, {"downloadConcurrency", transfers},
                                      {"downloadBySource", bySource}}}});
    }

    // A file that cannot be opened reads as empty, the same as an empty file, so a caller has to
    // know that the other side of its comparison is not empty.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits for the reply in a local event loop, for 20 seconds at most. Any status but 200,
    // including no status at all when the connection failed, gives an empty array.
    QByteArray fetch(const QString &url, const Json &headers)
    {
        QNetworkRequest request{QUrl(url)};
        for (const auto &[name, value] : headers.items())
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>()));
        QNetworkReply *reply = m_network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when the reply has come
        // is dropped together with the loop.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

    // The job's files hold exactly what the stream server serves for the episode at the job's quality.
    void compareWithServed(const Json &drama, int index, const Json &job)
    {
        // The plan is resolved with "force" because a resolve without it would answer the
        // downloaded file, and the comparison would then be of the file with itself. The quality
        // is the one fetched, not the one asked for, which may be 0 or a height the drama does not
        // offer.
        const Json detail = detailOf(drama);
        const Json plan = data(Json{{"action", "resolve"}, {"drama", drama}, {"chapter", detail["chapters"][std::size_t(index - 1)]},
                                    {"index", index}, {"quality", job["actualQuality"]}, {"force", true}, {"sequence", 1}});
        QCOMPARE(plan["quality"], job["actualQuality"]);
        const QString url = QString::fromStdString(plan["url"]);
        const QString base = url.left(url.lastIndexOf(QLatin1Char('/')) + 1);
        const QString file = fileOf(job);
        const QByteArray served = fetch(url, plan["headers"]);
        // Without this check a failed fetch and a missing file would both read as empty and
        // compare equal.
        QVERIFY(!served.isEmpty());
        QCOMPARE(readAll(file), served);
        if (file.endsWith(QLatin1String("index.m3u8"))) {
            const QString folder = QFileInfo(file).path();
            // Counts the files compared, so that a playlist naming none cannot pass because the
            // loop had nothing to do.
            int files = 0;
            for (const QByteArray &line : served.split('\n')) {
                QString name;
                // Two kinds of line name a file: the key tag, in its quoted URI attribute, and a
                // line that is neither empty nor starts with '#', which is a segment. All other
                // tags leave the name empty and are skipped.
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
        // Null stands for a missing ffprobe, a run over 60 seconds or a non-zero exit. Output that
        // is not JSON gives a discarded value instead of an exception, so the caller's is_object()
        // check covers every case.
        if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
            return nullptr;
        return Json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    }

    // Hidden files are listed too, so that a leftover with a leading dot is noticed. The names are
    // relative to the folder and sorted, because the iterator promises no order.
    static QStringList filesUnder(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(folder).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    // A job of the episode brought into `state`: "queued" (held), "downloading" (slowed to a crawl), "paused",
    // "failed" (every request refused), "completed", "archived" or "removing" (for a few seconds). Jobs that have
    // stopped are held so that a resumed one stays queued.
    void jobIn(const QString &state, const Json &drama, int episode, Json *job)
    {
        // Faults are set per episode under "drama id#episode", so they leave the drama's other
        // episodes alone.
        const std::string key = drama["id"].get<std::string>() + "#" + std::to_string(episode);
        // The control has to be set before the job is queued; set afterwards, a short clip could
        // finish before the wanted state was ever seen. "paused" also begins with the slow rate,
        // because the job is paused while it downloads.
        if (state == QLatin1String("queued"))
            DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        else if (state == QLatin1String("downloading") || state == QLatin1String("paused"))
            DemoCoreControl::apply(Json{{"downloadRate", 1024}});
        else if (state == QLatin1String("failed"))
            DemoCoreControl::apply(Json{{"downloadFaults", {{key, "fail"}}}});
        QCOMPARE(enqueue(drama, {episode}), 1);
        const bool done = state == QLatin1String("completed") || state == QLatin1String("archived") || state == QLatin1String("removing");
        // Waits for the state on the way to the wanted one: archiving and removing both start from
        // a completed job, and pausing from a downloading one.
        QTRY_COMPARE(stateOf(drama, episode), done ? QStringLiteral("completed") : state == QLatin1String("paused") ? QStringLiteral("downloading") : state);
        if (state == QLatin1String("paused"))
            control("pause", jobOf(drama, episode));
        // Downloads are held only now, since a hold set before would have kept the job queued and
        // it could not have been paused or have failed.
        if (state == QLatin1String("paused") || state == QLatin1String("failed"))
            DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        if (state == QLatin1String("archived"))
            QCOMPARE(batch("archive", Json::array({jobOf(drama, episode)["id"]}))["completed"].size(), std::size_t(1));
        if (state == QLatin1String("removing")) {
            // Slowed down only after the file is complete. The job then stays in "removing" for
            // about three seconds, and the test's own command has to arrive within that time.
            DemoCoreControl::apply(Json{{"removingMs", 3000}});
            QCOMPARE(batch("remove", Json::array({jobOf(drama, episode)["id"]}))["completed"].size(), std::size_t(1));
        }
        *job = jobOf(drama, episode);
        // Archiving is a flag beside the state, so an archived job still reports "completed".
        QCOMPARE(QString::fromStdString((*job)["state"]), state == QLatin1String("archived") ? QStringLiteral("completed") : state);
    }

    // The job of the episode as the command left it: its state ("archived" for a completed one that is,
    // "gone" once it went with its files) and, after a refusal, everything else as before.
    void expectAfter(const Json &drama, int episode, const Json &before, const QString &after, bool refused)
    {
        if (after == QLatin1String("gone")) {
            // The path is taken from the earlier snapshot, because the job itself can no longer be
            // asked once it has gone.
            const QString file = fileOf(before);
            QTRY_COMPARE(stateOf(drama, episode), QStringLiteral("gone"));
            QVERIFY(!QFile::exists(file));
            // The folder may be gone or may remain empty; either is accepted, as long as no file
            // is left in it.
            QVERIFY(!QDir(QFileInfo(file).path()).exists() || filesUnder(QFileInfo(file).path()).isEmpty());
            return;
        }
        const Json job = jobOf(drama, episode);
        const bool archived = after == QLatin1String("archived");
        QCOMPARE(QString::fromStdString(job["state"]), archived ? QStringLiteral("completed") : after);
        QCOMPARE(job["archived"], Json(archived));
        // "bytes" and "progress" are not compared, because a refused command does not stop a
        // running download and both go on growing.
        if (refused)
            for (const char *key : {"id", "created", "revision", "archived", "state", "path", "error"})
                QCOMPARE(job[key], before[key]);
        // A refused command must not cancel the removal either, so the job still has to go.
        if (after == QLatin1String("removing"))
            QTRY_COMPARE(stateOf(drama, episode), QStringLiteral("gone"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_directory.isValid());
        // The server listens on the loopback address, and a proxy from the system settings would
        // get in the way of direct requests to it.
        m_network.setProxy(QNetworkProxy::NoProxy);
        DemoCoreControl::reset(4);
        (void)data(Json{{"action", "initialize"}, {"directory", m_directory.path().toStdString()}});
        m_firstPage = data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", 1}, {"query", ""}, {"category", ""},
                                {"force", false}, {"session", "test:catalog"}, {"sequence", 1}});
        // Nothing may be queued before this succeeds, as the downloads are fetched from this
        // media.
        QVERIFY(DemoCoreControl::waitForMedia(180000));
    }

    void init()
    {
        // The reset comes first because tests leave their controls on: none of them lifts
        // "downloadsHeld" itself, and a hold carried over would keep the next test's jobs queued
        // for good.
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
        // An episode from the VIP range at the end of the long drama, asked for with quality 0,
        // which means the best on offer. It is the one row with a valid QSize, so the picture size
        // is checked here alone.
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
        // The folder must carry the source id and not the title, which is free text and could hold
        // characters that mean something in a path.
        QVERIFY2(path.startsWith(QStringLiteral("videos/%1/").arg(QString::fromStdString(special(drama)["sourceId"]))), qPrintable(path));
        const QString folder = QFileInfo(fileOf(job)).path();
        qint64 bytes = 0;
        for (const QString &name : filesUnder(folder)) {
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
            bytes += QFileInfo(folder + QLatin1Char('/') + name).size();
        }
        // An HLS episode has a folder to itself, so the sum over its playlist, key and segments is
        // the job's size. An MP4 lies directly in the drama's folder, where other episodes may lie
        // too, so only its own size counts.
        if (!path.endsWith(QLatin1String("index.m3u8")))
            bytes = QFileInfo(fileOf(job)).size();
        QCOMPARE(job["bytes"].get<qint64>(), bytes);

        const Json probed = probe(fileOf(job));
        QVERIFY2(probed.is_object(), qPrintable(fileOf(job)));
        // ffprobe prints the duration as a string, hence the conversion. Clips are rarely cut to
        // the exact second, so half a second either way is allowed: 4.02 passes for 4, and 3.4
        // does not.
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
        // 700 is 20 away from 720 and 220 from 480, so 720 is fetched. In the next row 600 is 120
        // away from both, and the lower one wins.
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
        // The job keeps the height asked for next to the one it got, so the first row ends with
        // quality 0 and actualQuality 1080.
        QCOMPARE(jobOf(special(6), 3)["quality"], Json(asked));
    }

    // Every command against every state of a job, one or many at a time: what it refuses changes nothing.
    void commandsAgainstEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("many");      // "controlDownloadBatch" rather than "controlDownloads"
        QTest::addColumn<QString>("ids");     // "job", "job+missing", "missing", "none", "500", "501"
        QTest::addColumn<QString>("versions"); // "", "stale", "current"
        QTest::addColumn<QString>("expected"); // "" done; the job's failure; "request:" the whole request's
        QTest::addColumn<QString>("after");
        // These texts are compared exactly with what the core answers, so a change of wording
        // there has to be made here as well.
        const QString notResumable = QStringLiteral("只有已暂停或失败的任务可以继续");
        const QString notActive = QStringLiteral("只有等待中或下载中的任务可以暂停");
        const QString notCompleted = QStringLiteral("只有已下载的任务可以保留视频");
        const QString notArchived = QStringLiteral("只有已保留视频的任务可以恢复");
        const QString removing = QStringLiteral("任务正在删除");
        // The prefix tells the test that the whole request throws and no reply lists single jobs;
        // it is cut off before the texts are compared.
        const QString batchSize = QStringLiteral("request:每批请选择 1 至 500 个任务");
        QTest::newRow("queued: pause") << "queued" << "pause" << false << "job" << "" << "" << "paused";
        QTest::newRow("queued: resume") << "queued" << "resume" << false << "job" << "" << notResumable << "queued";
        QTest::newRow("queued: archive") << "queued" << "archive" << true << "job" << "" << notCompleted << "queued";
        QTest::newRow("queued: remove") << "queued" << "remove" << true << "job" << "" << "" << "gone";
        QTest::newRow("downloading: pause") << "downloading" << "pause" << true << "job" << "" << "" << "paused";
        QTest::newRow("downloading: resume") << "downloading" << "resume" << true << "job" << "" << notResumable << "downloading";
        QTest::newRow("downloading: restore") << "downloading" << "restore" << true << "job" << "" << notArchived << "downloading";
        QTest::newRow("downloading: remove") << "downloading" << "remove" << true << "job" << "" << "" << "gone";
        QTest::newRow("paused: resume") << "paused" << "resume" << false << "job" << "" << "" << "queued";
        QTest::newRow("paused: pause") << "paused" << "pause" << true << "job" << "" << notActive << "paused";
        QTest::newRow("paused: archive") << "paused" << "archive" << true << "job" << "" << notCompleted << "paused";
        QTest::newRow("paused: remove") << "paused" << "remove" << true << "job" << "" << "" << "gone";
        QTest::newRow("failed: resume") << "failed" << "resume" << true << "job" << "" << "" << "queued";
        QTest::newRow("failed: pause") << "failed" << "pause" << false << "job" << "" << notActive << "failed";
        QTest::newRow("failed: restore") << "failed" << "restore" << true << "job" << "" << notArchived << "failed";
        QTest::newRow("completed: archive") << "completed" << "archive" << true << "job" << "" << "" << "archived";
        QTest::newRow("completed: restore") << "completed" << "restore" << true << "job" << "" << notArchived << "completed";
        QTest::newRow("completed: pause") << "completed" << "pause" << false << "job" << "" << notActive << "completed";
        QTest::newRow("completed: resume") << "completed" << "resume" << true << "job" << "" << notResumable << "completed";
        QTest::newRow("completed: remove") << "completed" << "remove" << true << "job" << "" << "" << "gone";
        QTest::newRow("archived: restore") << "archived" << "restore" << true << "job" << "" << "" << "completed";
        QTest::newRow("archived: archive") << "archived" << "archive" << true << "job" << "" << QStringLiteral("该任务的视频已保留") << "archived";
        QTest::newRow("archived: remove") << "archived" << "remove" << true << "job" << "" << "" << "gone";
        QTest::newRow("removing: resume") << "removing" << "resume" << true << "job" << "" << removing << "removing";
        QTest::newRow("removing: pause") << "removing" << "pause" << false << "job" << "" << removing << "removing";
        QTest::newRow("removing: remove") << "removing" << "remove" << true << "job" << "" << removing << "removing";
        QTest::newRow("a missing id beside") << "completed" << "archive" << true << "job+missing" << "" << "" << "archived";
        QTest::newRow("a missing id alone") << "queued" << "pause" << false << "missing" << "" << QStringLiteral("下载任务不存在或已删除") << "queued";
        // The three rows on the number of ids mark the edges: 0 and 501 are refused before any job
        // is touched, so the completed job survives the "remove", while 500 is still accepted.
        QTest::newRow("0 ids") << "completed" << "remove" << true << "none" << "" << batchSize << "completed";
        QTest::newRow("500 ids") << "completed" << "archive" << true << "500" << "" << "" << "archived";
        QTest::newRow("501 ids") << "completed" << "remove" << true << "501" << "" << batchSize << "completed";
        QTest::newRow("stale version") << "completed" << "remove" << true << "job" << "stale" << QStringLiteral("任务文件已变化，请刷新后重试") << "completed";
        QTest::newRow("current version") << "completed" << "remove" << true << "job" << "current" << "" << "gone";
        QTest::newRow("unknown command, many") << "completed" << "delete" << true << "job" << "" << QStringLiteral("request:不支持的批量操作：delete") << "completed";
        QTest::newRow("unknown command") << "queued" << "stop" << false << "job" << "" << QStringLiteral("不支持的下载操作：stop") << "queued";
    }

    void commandsAgainstEachState()
    {
        QFETCH(QString, state);
        QFETCH(QString, command);
        QFETCH(bool, many);
        QFETCH(QString, ids);
        QFETCH(QString, versions);
        QFETCH(QString, expected);
        QFETCH(QString, after);
        const Json drama = special(6);
        Json before;
        jobIn(state, drama, 1, &before);
        if (QTest::currentTestFailed())
            return;
        const std::string id = before["id"];
        // The invented ids have the form of real ones, so they are refused for not existing and
        // not for their shape. The numbered ones further down begin at 1 and therefore never equal
        // this one.
        const std::string missing = "j0000000000000000";

        // "job+missing" meets both conditions and gives two ids, "missing" gives one and "none"
        // leaves the list empty. The job's own id always comes first, which the checks on the
        // reply rely on.
        Json list = Json::array();
        if (ids.startsWith(QLatin1String("job")) || ids == QLatin1String("500") || ids == QLatin1String("501"))
            list.push_back(id);
        if (ids.endsWith(QLatin1String("missing")))
            list.push_back(missing);
        // toInt() is 0 for the ids that are words, so the loop runs for the two numbers alone:
        // "500" adds 499 invented ids to the real one. Each is padded to 16 hexadecimal digits, so
        // 255 becomes "j00000000000000ff".
        for (int i = 1; i < ids.toInt(); ++i)
            list.push_back(QStringLiteral("j%1").arg(i, 16, 16, QLatin1Char('0')).toStdString());
        Json expectedVersions = Json::object();
        // A "0" at the end changes the last number of the key, turning "1000-2048-720" into
        // "1000-2048-7200", which can no longer match the job.
        if (versions == QLatin1String("stale"))
            expectedVersions[id] = versionOf(before).toStdString() + "0";
        else if (versions == QLatin1String("current"))
            expectedVersions[id] = versionOf(before).toStdString();

        Json request;
        if (many) {
            request = Json{{"action", "controlDownloadBatch"}, {"command", command.toStdString()}, {"jobIds", list}};
            if (!expectedVersions.empty())
                request["expectedVersions"] = expectedVersions;
        } else {
            // The single command takes one id, so a row that uses it must not have an empty list.
            request = Json{{"action", "controlDownloads"}, {"command", command.toStdString()}, {"jobId", list[0]}};
        }
        // A refusal shows in two ways: the single command and a refused batch throw, while an
        // accepted batch reports the job's refusal inside its reply.
        if (!many || expected.startsWith(QLatin1String("request:"))) {
            const QString failure = failureOf(request).section(QLatin1Char('|'), 0, 0);
            QCOMPARE(failure, expected.isEmpty() ? QStringLiteral("no failure") : QString(expected).remove(QStringLiteral("request:")));
        } else {
            const Json reply = data(request);
            QCOMPARE(reply["completed"], expected.isEmpty() ? Json::array({id}) : Json::array());
            if (!expected.isEmpty())
                QCOMPARE(reply["failures"][id], Json(expected.toStdString()));
            else
                QVERIFY(!reply["failures"].contains(id));
            // Every id that did not go through is counted: "500" done gives 499 failures,
            // "job+missing" gives 1, and a lone job that refuses gives 1.
            QCOMPARE(reply["failures"].size(), list.size() - (expected.isEmpty() ? 1 : 0));
            // A batch words a missing job a little differently from the single command, whose
            // message stands in the row "a missing id alone".
            for (std::size_t i = 1; i < list.size(); ++i)
                QCOMPARE(reply["failures"][list[i].get<std::string>()], Json("任务不存在或已删除"));
        }
        expectAfter(drama, 1, before, after, !expected.isEmpty());
    }

    // "force" queues again only what has no file to keep: a failed job, and a completed one whose file is gone
    // (also an archived one), as a new revision, so that its version key moves. Without it nothing is queued again.
    void forceAgainstEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<bool>("again");
        QTest::newRow("queued") << "queued" << false << false;
        QTest::newRow("downloading") << "downloading" << false << false;
        QTest::newRow("paused") << "paused" << false << false;
        QTest::newRow("failed") << "failed" << false << true;
        QTest::newRow("completed") << "completed" << false << false;
        QTest::newRow("completed, file gone") << "completed" << true << true;
        QTest::newRow("archived") << "archived" << false << false;
        QTest::newRow("archived, file gone") << "archived" << true << true;
        QTest::newRow("removing") << "removing" << false << false;
    }

    void forceAgainstEachState()
    {
        QFETCH(QString, state);
        QFETCH(bool, fileGone);
        QFETCH(bool, again);
        const Json drama = special(2);
        Json before;
        jobIn(state, drama, 1, &before);
        if (QTest::currentTestFailed())
            return;
        // Removed behind the core's back, so the table still calls the job completed and only a
        // look at the disk shows that the file is gone.
        if (fileGone)
            QVERIFY(QFile::remove(fileOf(before)));
        // Without the hold a job queued again would start at once, and its state could have moved
        // past "queued" before it is read.
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        QCOMPARE(enqueue(drama, {1}), 0);
        QCOMPARE(enqueue(drama, {1}, 720, true), again ? 1 : 0);
        const Json job = jobOf(drama, 1);
        // Queuing again reuses the job's entry: id and creation stamp stay, and the revision alone
        // marks the new round.
        QCOMPARE(job["id"], before["id"]);
        QCOMPARE(job["created"], before["created"]);
        if (again) {
            QCOMPARE(job["state"], Json("queued"));
            QCOMPARE(job["revision"], Json(before["revision"].get<int>() + 1));
            QCOMPARE(job["archived"], Json(false));
            QCOMPARE(job["error"], Json(""));
            QVERIFY(versionOf(job) != versionOf(before));
            // The job is waiting now and no longer failed or without its file, so a second "force"
            // finds nothing to queue.
            QCOMPARE(enqueue(drama, {1}, 720, true), 0);
        } else {
            QCOMPARE(job["state"], before["state"]);
            QCOMPARE(job["revision"], before["revision"]);
            QCOMPARE(job["archived"], before["archived"]);
            // A running download gains bytes between the two snapshots, and the version key
            // contains them.
            if (state != QLatin1String("downloading"))
                QCOMPARE(versionOf(job), versionOf(before));
        }
    }

    // A completed episode plays from its file, archived too, with the key a single encrypted file needs and none
    // for a playlist; a file that has gone fails with "local_media"; the test control has the last word.
    void localPlayback_data()
    {
        QTest::addColumn<int>("drama");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("mode"); // the "localPlayback" control
        QTest::addColumn<QString>("expected");
        QTest::newRow("CENC, archived") << 1 << true << false << "" << "file";
        QTest::newRow("AES-128 playlist") << 0 << false << false << "" << "file";
        QTest::newRow("deleted file") << 2 << false << true << "" << "local_media";
        QTest::newRow("the control wins") << 2 << false << false << "missing" << "control";
    }

    void localPlayback()
    {
        QFETCH(int, drama);
        QFETCH(bool, archived);
        QFETCH(bool, deleted);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        Json job;
        jobIn(archived ? QStringLiteral("archived") : QStringLiteral("completed"), special(drama), 2, &job);
        if (QTest::currentTestFailed())
            return;
        if (deleted)
            QVERIFY(QFile::remove(fileOf(job)));
        // Another episode has no file of its own.
        QCOMPARE(data(Json{{"action", "localPlayback"}, {"drama", special(drama)}, {"index", 3}})["url"], Json(""));
        // Set after the job is complete, so the control is up against a file that could really be
        // played.
        if (!mode.isEmpty())
            DemoCoreControl::apply(Json{{"localPlayback", mode.toStdString()}});
        const Json detail = detailOf(special(drama));
        const Json local{{"action", "localPlayback"}, {"drama", special(drama)}, {"index", 2}};
        // "force" is left out at first, so that this request may choose between the file and the
        // server; it is added further down, where the server's own plan is needed.
        Json resolve{{"action", "resolve"}, {"drama", special(drama)}, {"chapter", detail["chapters"][1]}, {"index", 2}, {"quality", 0}, {"sequence", 1}};

        if (expected == QLatin1String("local_media")) {
            // Asking for the local file by name reports the loss, while an ordinary resolve falls
            // back to the server, so the episode still plays.
            QCOMPARE(failureOf(local).section(QLatin1Char('|'), 1), QStringLiteral("local_media"));
            QVERIFY(QString::fromStdString(data(resolve)["url"]).startsWith(QLatin1String("http://127.0.0.1:")));
            return;
        }
        const Json plan = data(local);
        QCOMPARE(plan["local"], Json(true));
        if (expected == QLatin1String("control")) {
            QVERIFY(QString::fromStdString(plan["url"]).contains(QLatin1String("missing-2")));
            return;
        }
        // A local plan holds a plain path instead of a URL, and its session is empty, so unlike
        // the online plan it has nothing to release.
        QCOMPARE(QString::fromStdString(plan["url"]), fileOf(job));
        QCOMPARE(plan["quality"], job["actualQuality"]);
        QCOMPARE(plan["session"], Json(""));
        resolve["force"] = true;
        const Json online = data(resolve);
        QVERIFY(QString::fromStdString(online["url"]).startsWith(QLatin1String("http://127.0.0.1:")));
        // The empty default makes a missing key equal on both sides. The next check then pins down
        // who has one: the CENC file alone, as the AES-128 playlist names its own key file.
        QCOMPARE(plan.value("decryptionKey", Json("")), online.value("decryptionKey", Json("")));
        QCOMPARE(plan.contains("decryptionKey"), drama == 1);
        (void)data(Json{{"action", "release"}, {"session", online["session"]}});
        // Without "force" a resolve answers the file.
        resolve.erase("force");
        QCOMPARE(data(resolve), plan);
    }

    // No more transfers than the settings allow, and a higher number lets the next ones go at once.
    void concurrencyBound()
    {
        // Slow enough that none of the five jobs finishes while they are counted; a finished one
        // would make room for the next and change the numbers.
        DemoCoreControl::apply(Json{{"downloadRate", 16384}});
        QCOMPARE(enqueue(special(6), {1, 2, 3, 4, 5}, 480), 5);
        const auto count = [](const char *state) {
            int n = 0;
            for (const Json &job : jobs())
                n += job["state"] == state ? 1 : 0;
            return n;
        };
        const auto moved = [] {
            qint64 bytes = 0;
            for (const Json &job : jobs())
                bytes += job["bytes"].get<qint64>();
            return bytes;
        };
        QTRY_COMPARE(count("downloading"), 2);
        // While bytes move, the bound holds.
        const qint64 start = moved();
        // With five jobs, at most two running and at least three waiting leave none finished. More
        // than 16384 bytes must also have arrived since the first count, so the bound is seen
        // under real transfers and not just at the start.
        QTRY_VERIFY(count("downloading") <= 2 && count("queued") >= 3 && moved() > start + 16384);
        QCOMPARE(count("downloading"), 2);
        saveConcurrency(3);
        // A waiting job starts without any of the running ones ending, which leaves 3 running and
        // 2 waiting.
        QTRY_COMPARE(count("downloading"), 3);
        QCOMPARE(count("queued"), 2);
    }

    // Each fault a transfer can meet fails the job with what happened and leaves no whole-looking file; once the
    // fault is gone a resumed job ends with the file the server serves.
    void faults_data()
    {
        QTest::addColumn<int>("drama");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("lift"); // take the fault away before resuming
        QTest::newRow("HTTP 500") << 6 << "fail" << "下载失败：服务器返回 500" << true;
        // This fault is used up by the first failure, so the resume succeeds with the control
        // still set; the other rows fail again unless it is lifted.
        QTest::newRow("once") << 2 << "failOnce" << "下载失败：服务器返回 500" << false;
        QTest::newRow("truncated MP4") << 2 << "truncate" << "下载中断：文件不完整" << true;
        QTest::newRow("truncated HLS") << 0 << "truncate" << "下载中断：文件不完整" << true;
    }

    void faults()
    {
        QFETCH(int, drama);
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(bool, lift);
        const Json subject = special(drama);
        const std::string key = subject["id"].get<std::string>() + "#4";
        // Pieces small enough that a cut file leaves some of them behind.
        DemoCoreControl::apply(Json{{"downloadFaults", {{key, fault.toStdString()}}}, {"downloadRate", 262144}});
        QCOMPARE(enqueue(subject, {4}), 1);
        QTRY_COMPARE(stateOf(subject, 4), QStringLiteral("failed"));
        Json job = jobOf(subject, 4);
        QCOMPARE(QString::fromStdString(job["error"]), error);
        QVERIFY(!QFile::exists(fileOf(job)));
        // Checked for the plain MP4, whose unfinished data lies beside the final name with ".part"
        // added. The final name itself must not exist yet, or the cut file could pass for a whole
        // one.
        if (fault == QLatin1String("truncate") && drama == 2)
            QVERIFY(QFileInfo(fileOf(job) + QStringLiteral(".part")).size() > 0);
        // Other episodes of the drama are not touched.
        QCOMPARE(enqueue(subject, {5}), 1);
        // The fault is set for episode 4 alone, so this one must complete while it is still
        // active.
        QTRY_COMPARE(stateOf(subject, 5), QStringLiteral("completed"));

        if (lift)
            DemoCoreControl::apply(Json{{"downloadFaults", nullptr}});
        control("resume", job);
        QTRY_COMPARE(stateOf(subject, 4), QStringLiteral("completed"));
        job = jobOf(subject, 4);
        QCOMPARE(job["error"], Json(""));
        compareWithServed(subject, 4, job);
    }

    // The download folder moves while files are on their way: the transfers stop for it, go on at the new place
    // from what they had, and end with whole files there.
    void moveMidTransfer()
    {
        const QString original = root();
        DemoCoreControl::apply(Json{{"downloadRate", 65536}});
        QCOMPARE(enqueue(special(2), {6}), 1);
        QCOMPARE(enqueue(special(0), {6}), 1);
        // Being in the state "downloading" is not enough: some bytes must have arrived, or the
        // move would have no partial data to carry over.
        const auto under = [](const Json &drama) { return jobOf(drama, 6)["state"] == "downloading" && jobOf(drama, 6)["bytes"].get<qint64>() > 0; };
        QTRY_VERIFY(under(special(2)) && under(special(0)));

        QTemporaryDir elsewhere;
        // The target does not exist yet and has a name outside ASCII, so the core has to create it
        // and keep the name intact through the JSON request.
        const QString target = elsewhere.filePath(QStringLiteral("迁移后"));
        QCOMPARE(QString::fromStdString(data(Json{{"action", "moveDownloads"}, {"directory", target.toStdString()}})["directory"]), target);
        QCOMPARE(root(), target);
        QVERIFY(!QDir(original + QStringLiteral("/videos")).exists());
        // The slow rate was needed just to catch both files halfway, and it is replaced once the
        // move itself has been checked.
        DemoCoreControl::apply(Json{{"downloadRate", 0}});
        QTRY_COMPARE(stateOf(special(2), 6), QStringLiteral("completed"));
        QTRY_COMPARE(stateOf(special(0), 6), QStringLiteral("completed"));
        for (const int drama : {2, 0}) {
            const Json job = jobOf(special(drama), 6);
            QVERIFY(fileOf(job).startsWith(target + QLatin1Char('/')));
            compareWithServed(special(drama), 6, job);
        }
        for (const QString &name : filesUnder(target))
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
        // Checked again at the end, since a transfer that still held the old path would have
        // created the folder anew while finishing.
        QVERIFY(!QDir(original + QStringLiteral("/videos")).exists());

        (void)data(Json{{"action", "moveDownloads"}, {"directory", original.toStdString()}});
        // The temporary folder is deleted when this function returns, and later tests use the same
        // core, so the downloads have to be back in the original place by then.
        QCOMPARE(root(), original);
    }

    // Ids, creation stamps, order, what one request adds, what it refuses whole, and where files go.
    void enqueueRules()
    {
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        // The repeated 3 counts once, which gives 2. The next line adds episode 2 alone, the one
        // after adds a job of another drama, and the last adds nothing, so four jobs remain.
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
            // Stamps rise strictly even within one request, so they can serve as an order. That
            // order is the one of the entries, 3 before 1, and not the episode number.
            if (i > 0)
                QVERIFY(list[i]["created"].get<qint64>() > list[i - 1]["created"].get<qint64>());
        }
        QCOMPARE(list[0]["index"], Json(3));
        QCOMPARE(list[1]["index"], Json(1));
        QCOMPARE(list[2]["index"], Json(2));
        const std::string sourceId = special(6)["sourceId"];
        // HLS gets a folder per episode and MP4 a single file, both with the number padded to
        // three digits. The path is already known while the job waits.
        QCOMPARE(list[0]["path"], Json("videos/" + sourceId + "/E003/index.m3u8"));
        QCOMPARE(list[3]["path"], Json("videos/" + special(2)["sourceId"].get<std::string>() + "/E001.mp4"));

        // One entry the drama does not have refuses the whole request.
        QCOMPARE(failureOf(enqueueRequest(special(6), {4, 100000}, 720, false)), QStringLiteral("该集暂不可下载|episode_unavailable"));
        QCOMPARE(failureOf(enqueueRequest(special(6), {0}, 720, false)), QStringLiteral("该集暂不可下载|episode_unavailable"));
        QCOMPARE(jobs().size(), std::size_t(4));

        // No name from a request reaches a path: a drama is found by its id or not at all.
        for (const char *hostile : {"..", "../..", "a/b", "/etc", "..\\x", ""}) {
            // Built from a real drama first, because enqueueRequest looks up the chapters and
            // would fail there itself; afterwards the drama alone is replaced, so nothing else can
            // be the cause of the refusal.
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
        // Positions count from 0, so 1199 is episode 1200, the last free one, and 1200 is episode
        // 1201, the first VIP one.
        QCOMPARE(detail["chapters"][1199]["vip"], Json(false));
        QCOMPARE(detail["chapters"][1200]["vip"], Json(true));
        QCOMPARE(detail["chapters"][1233]["vip"], Json(true));

        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        std::vector<int> all;
        for (int i = 1; i <= 1234; ++i)
            all.push_back(i);
        int added = 0;
        // Cuts the list into episodes 1 to 500, 501 to 1000 and 1001 to 1234; the minimum keeps
        // the last slice from running past the end.
        for (std::size_t start = 0; start < all.size(); start += 500)
            added += enqueue(drama, std::vector<int>(all.begin() + long(start), all.begin() + long(std::min(all.size(), start + 500))), 720, true);
        QCOMPARE(added, 1234);
        // All 1234 go in one request here, so the limit of 500 applies to commands on jobs and not
        // to queuing. The jobs are left in place, and the removeAll of the next init takes them
        // away in batches.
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
        // The control adds 2000 listed jobs to the real ones, which gives a long table without
        // downloading anything.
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
        // Two calls in a row must give the same list, so the added jobs keep their ids, states and
        // order and are not made up anew for each request.
        QCOMPARE(list, jobs());
        DemoCoreControl::apply(Json{{"syntheticJobs", 0}});
        // Taking the added jobs away must leave the real one untouched.
        QCOMPARE(jobs().size(), std::size_t(1));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDemoDownloads)
#include "tst_demo_downloads.moc"
