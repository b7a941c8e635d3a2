/*
 * Sends JSON requests to a core running inside the test process and checks its replies, its
 * failures and the bytes it serves over loopback HTTP. Helpers build the requests; a plan from
 * "resolve" supplies the URL and headers that fetch() uses. The core, its data directory, cache
 * and catalogue live through the whole run, while the test controls are reset before each test
 * function. Qt Test runs the slots in declaration order and several depend on it: the cache test
 * expects pages read earlier, and the update job changes the list later tests see. A child process
 * of the same executable stands in for a restart.
 */
#include "core/core_bridge.h"
#include "support/demo_core_control.h"
#include "core/failures.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QDir>
#include <QEventLoop>
#include <QFloat16>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace nlohmann {
// Lets QCOMPARE print the JSON values it compares.
inline char *toString(const ::Json &value)
{
    // Qt Test finds this overload by argument-dependent lookup, which is why it sits in the
    // namespace of the JSON type. It frees the returned text with delete[], so the copy has to
    // come from qstrdup, which allocates with new[]; a pointer into the temporary string would
    // dangle.
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann

// The demo core through its C interface: reply shapes, its HTTP streams, cancellation and concurrency.
class TestDemoCore : public QObject
{
    Q_OBJECT

private:
    // What one HTTP request brought back. A status of 0 means that no HTTP answer arrived, so a
    // comparison with a real status code fails instead of passing by accident.
    struct Fetched {
        int status = 0;
        QByteArray body;
        QByteArray contentRange;
    };

    // Data directory of the core for the whole run, removed together with the test object. Tests
    // that need a second place make their own temporary directory and leave this one to the core.
    QTemporaryDir m_directory;
    Json m_firstPage; // page 1 before any update job: the special dramas lead it
    // Used by fetch() alone. Requests to the core's actions do not pass through it, only the
    // downloads of stream URLs.
    QNetworkAccessManager m_network;

    // An empty category and an empty query ask for the whole list. The page doubles as the
    // sequence, so reading pages upwards under the one session also sends rising sequence numbers.
    static Json catalogRequest(int page, const std::string &category = "", const std::string &query = "")
    {
        return Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", page}, {"query", query},
                    {"category", category}, {"force", false}, {"session", "test:catalog-hongguo"}, {"sequence", page}};
    }

    // Follows "hasMore" from page 1 and returns copies of the items in list order. With 150 dramas
    // in pages of 20 this takes eight requests, the last bringing 10. A failing page throws out of
    // the helper, so a caller never works on a partial list.
    static std::vector<Json> wholeCatalogue()
    {
        std::vector<Json> all;
        for (int page = 1;; ++page) {
            const Json data = DemoCoreControl::data(catalogRequest(page));
            for (const Json &item : data["items"])
                all.push_back(item);
            if (!data["hasMore"].get<bool>())
                return all;
        }
    }

    // The special dramas lead the base list: AES-128, CENC, plain MP4, broken first route, HEIC cover, no cover.
    Json special(int index) const { return m_firstPage["items"][static_cast<std::size_t>(index)]; }

    // Returns the whole "detail" answer: the drama under "drama", with fields the catalogue entry
    // may lack, and its episodes under "chapters". The chapters may be an empty array, so look
    // before taking the first one.
    static Json detailOf(const Json &drama) { return DemoCoreControl::data(Json{{"action", "detail"}, {"drama", drama}}); }

    // Builds a playback plan for one episode. The index counts from 1 while the chapters array
    // counts from 0, so episode 1 takes chapters[0]. The episode must exist in the detail answer,
    // because the array access is not checked here; requests for missing episodes are written out
    // by hand in the tests.
    static Json resolve(const Json &drama, int index, int quality = 0)
    {
        const Json detail = detailOf(drama);
        return DemoCoreControl::data(Json{{"action", "resolve"}, {"drama", drama},
                                          {"chapter", detail["chapters"][static_cast<std::size_t>(index - 1)]},
                                          {"index", index}, {"quality", quality}, {"sequence", 1}});
    }

    // Performs a GET and blocks in a local event loop until it ends, so tests can treat it as a
    // plain call. The headers object maps names to strings, as a plan's "headers" does; an empty
    // object sends none of them. The range is given in the form of the HTTP header, for example
    // "bytes=4-11".
    Fetched fetch(const std::string &url, const Json &headers, const QByteArray &range = {})
    {
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        for (const auto &[name, value] : headers.items())
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>()));
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = m_network.get(request);
        QEventLoop loop;
        // Connecting after the request has been issued loses nothing: the reply finishes through
        // the event loop, which first runs at exec() below.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Upper limit of 20 seconds, so a server that never answers fails the test rather than
        // hanging it. The loop is the timer's context object, so a timer still pending when this
        // function returns dies with the loop.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        Fetched fetched;
        // Without a response the attribute is an invalid QVariant, which toInt() turns into 0.
        fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        fetched.body = reply->readAll();
        fetched.contentRange = reply->rawHeader("Content-Range");
        // Qt asks for a reply to be deleted through the event loop and not directly, since it may
        // still have events of its own pending.
        reply->deleteLater();
        return fetched;
    }

    // Condenses a refused request into "message|code", so that one comparison covers both the text
    // shown to the user and the code the program acts on. A request that succeeds gives "no
    // failure", which matches none of the expected texts. Exceptions of other types are not caught
    // and end the test.
    static QString failureOf(const Json &request)
    {
        try {
            (void)DemoCoreControl::data(request);
        } catch (const AppFailure &failure) {
            return failure.error() + QLatin1Char('|') + failure.code();
        }
        return QStringLiteral("no failure");
    }

    // Removes download jobs and waits until they have gone with their files.
    static void removeJobs(const Json &ids)
    {
        (void)DemoCoreControl::data(Json{{"action", "controlDownloadBatch"}, {"command", "remove"}, {"jobIds", ids}});
        // Waits for the whole job list to be empty, not just for the given ids, so a caller has to
        // pass the id of every job there is. On a timeout the macro records the failure and
        // returns from this helper only; the calling test carries on with its next line.
        QTRY_VERIFY(DemoCoreControl::data(Json{{"action", "downloads"}})["jobs"].empty());
    }

    // Returns an empty array when the file cannot be opened, so a missing file shows up as a
    // failed comparison with the expected signature.
    static QByteArray fileHead(const std::string &path, int bytes)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_directory.isValid());
        m_network.setProxy(QNetworkProxy::NoProxy);
        DemoCoreControl::reset();
        // Has to come before "initialize" below: this is the one moment in the process when the
        // core has no directory yet and can show how it refuses an ordinary request.
        QCOMPARE(failureOf(catalogRequest(1)), QStringLiteral("本地核心尚未初始化|not_initialized"));
        // Taken as the raw envelope, because "ok" and "data" are themselves under test here.
        // DemoCoreControl::data hands over the content of "data" and raises a failure instead.
        const Json reply = DemoCoreControl::envelope(Json{{"action", "initialize"}, {"directory", m_directory.path().toStdString()}});
        QCOMPARE(reply["ok"], Json(true));
        QCOMPARE(reply["data"]["allSources"], Json(false));
        // The core keeps its files in a subdirectory of the directory it is given. Later tests
        // build their expected paths on this name.
        QVERIFY(QDir(m_directory.filePath(QStringLiteral("savrin-demo"))).exists());
        // Kept for the whole run, because special() addresses dramas by their place on this page.
        // After sourceJobs a new drama leads the list, and the same indexes on a freshly read page
        // would name other dramas.
        m_firstPage = DemoCoreControl::data(catalogRequest(1));
    }

    // Qt Test calls this before each test function and each data row, so delays, holds, faults and
    // the like do not leak from one test into the next. It does not undo what requests have
    // changed: published dramas and saved settings stay.
    void init() { DemoCoreControl::reset(); }

    void initializeKeepsTheRunningCore()
    {
        // Applying an empty object changes nothing and returns the current state of the controls,
        // which is how the tests read it.
        const int port = DemoCoreControl::apply(Json::object())["port"];
        QVERIFY(port > 0);
        QTemporaryDir other;
        // A second "initialize" names another directory, yet the answer and the port must be those
        // of the running core. A change of either would invalidate stream URLs already handed out.
        const Json again = DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", other.path().toStdString()}});
        QCOMPARE(QString::fromStdString(again["directory"]), m_directory.filePath(QStringLiteral("savrin-demo")));
        QCOMPARE(DemoCoreControl::apply(Json::object())["port"].get<int>(), port);

        DemoCoreControl::apply(Json{{"allSources", true}});
        QCOMPARE(DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", "x"}})["allSources"], Json(true));
        // Null does not set the member to null but drops it from the reply, which lets a client be
        // tested against an answer without "allSources".
        DemoCoreControl::apply(Json{{"allSources", nullptr}});
        QVERIFY(!DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", "x"}}).contains("allSources"));
    }

    void catalogueRecords()
    {
        const std::vector<Json> all = wholeCatalogue();
        // Holds only until sourceJobs publishes another drama, so this test has to stay ahead of
        // it.
        QCOMPARE(int(all.size()), 150);
        std::set<std::string> ids;
        std::set<std::string> statuses;
        int seasons = 0;
        int gaps = 0;
        int wan = 0;
        for (const Json &drama : all) {
            const std::string sourceId = drama["sourceId"];
            QCOMPARE(drama["id"].get<std::string>(), "hongguo:" + sourceId);
            // insert() reports false in its second member when the id is already there, so a drama
            // listed twice, on one page or on two, fails here.
            QVERIFY(ids.insert(drama["id"]).second);
            QVERIFY(!drama["title"].get<std::string>().empty());
            QVERIFY(!drama["tags"].empty());
            for (const Json &tag : drama["tags"])
                QVERIFY(!QString::fromStdString(tag).trimmed().isEmpty());
            const QString title = QString::fromStdString(drama["title"]);
            // Counts titles that name a season or part, with or without spaces, such as "第二季" or
            // "第 3 部". Later seasons are separate dramas with similar titles, and the list has to
            // contain some.
            if (title.contains(QRegularExpression(QStringLiteral("第\\s*[0-9二三四]+\\s*[季部]"))))
                ++seasons;
            // Counts missing fields, not dramas: one that lacks both "vip" and "heat" adds two.
            // The list must have such gaps so that readers of these records are exercised on
            // optional fields.
            for (const char *key : {"description", "episodes", "category", "vip", "heat", "views", "onlineDate", "releaseStatus"})
                if (!drama.contains(key))
                    ++gaps;
            // The type is checked before the text is read, because "heat" may be absent or
            // something other than a string. Strings ending in "万" give the figure in units of ten
            // thousand.
            if (drama.contains("heat") && drama["heat"].is_string() && QString::fromStdString(drama["heat"]).endsWith(QStringLiteral("万")))
                ++wan;
            if (drama.contains("releaseStatus"))
                statuses.insert(drama["releaseStatus"]);
        }
        QVERIFY(seasons >= 5);
        QVERIFY(gaps > 10);
        QVERIFY(wan > 50);
        QVERIFY(statuses.count("finished") && statuses.count("ongoing") && statuses.count("unknown"));

        // Seven full pages of 20 make 140, so page 8 holds the remaining 10. A page past the end
        // is an empty success, not a failure.
        const Json page = DemoCoreControl::data(catalogRequest(8));
        QCOMPARE(page["items"].size(), std::size_t(10));
        QCOMPARE(page["hasMore"], Json(false));
        QCOMPARE(page["page"], Json(8));
        QCOMPARE(DemoCoreControl::data(catalogRequest(9))["items"].size(), std::size_t(0));
    }

    void categoriesSearchAndCache()
    {
        const Json categories = DemoCoreControl::data(Json{{"action", "categories"}, {"source", "hongguo"}, {"force", false}});
        QVERIFY(categories["items"].size() >= 10);
        for (const Json &category : categories["items"])
            QVERIFY(!category["id"].get<std::string>().empty() && !category["name"].get<std::string>().empty());
        const Json first = categories["items"][0];
        const Json page = DemoCoreControl::data(catalogRequest(1, first["id"]));
        QVERIFY(!page["items"].empty());
        // The category is optional in a record, so only those that state one can be compared. It
        // holds the display name, whereas the request filters by id.
        for (const Json &drama : page["items"])
            if (drama.contains("category"))
                QCOMPARE(drama["category"], first["name"]);

        // A search runs through the same "catalog" action, with a query in place of a category.
        // All its results fit on one page here.
        const Json found = DemoCoreControl::data(catalogRequest(1, "", "第二季"));
        QVERIFY(found["items"].size() >= 2);
        QCOMPARE(found["hasMore"], Json(false));
        const Json suggestions = DemoCoreControl::data(Json{{"action", "suggestions"}, {"query", "龙王殿"}, {"session", "test:suggestions"}, {"sequence", 1}});
        QVERIFY(suggestions["items"].size() >= 2);

        // What was served so far comes back from the cache: the whole list, read page by page above, and the
        // category's first page.
        const Json cachedAll = DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", ""}});
        // These numbers rest on catalogueRecords having read pages 1 to 8 before. That test also
        // asked for the empty page 9, and the recorded page is still 8; the category page and the
        // search just made have not been mixed into the list either.
        QCOMPARE(cachedAll["page"], Json(8));
        QCOMPARE(cachedAll["items"].size(), std::size_t(150));
        QCOMPARE(cachedAll["fresh"], Json(true));
        const Json cached = DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", first["id"]}});
        QCOMPARE(cached["items"], page["items"]);
        // No test has requested this category. The cache answers with an empty list that is not
        // fresh, so a caller can tell that it has to load without handling a failure.
        const Json never = DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", "3003"}});
        QCOMPARE(never["items"].size(), std::size_t(0));
        QCOMPARE(never["fresh"], Json(false));
        // The control holds either answer whatever the time, and null gives the time back its say.
        for (const bool fresh : {false, true}) {
            DemoCoreControl::apply({{"cachedFresh", fresh}});
            QCOMPARE(DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", ""}})["fresh"], Json(fresh));
            QCOMPARE(DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", "3003"}})["fresh"], Json(fresh));
        }
        DemoCoreControl::apply({{"cachedFresh", nullptr}});
        QCOMPARE(DemoCoreControl::data(Json{{"action", "cached"}, {"source", "hongguo"}, {"category", "3003"}})["fresh"], Json(false));

        // A source this core does not carry is refused by name, even though the rest of the
        // request is well formed.
        QCOMPARE(failureOf(Json{{"action", "catalog"}, {"source", "huangdou"}, {"page", 1}}),
                 QStringLiteral("当前版本不包含此站源|source"));
    }

    void detailChaptersAndMetadata()
    {
        // Facts gathered over the whole list and checked after the loop. Single dramas may differ
        // freely, but together they must cover the cases: several chapter layouts, VIP episodes at
        // the end only, and a missing date. The two bounds start beyond the range expected, so the
        // first drama measured replaces both.
        std::set<std::string> shapes;
        bool vipTail = false;
        bool missingDate = false;
        int fewest = 1000;
        int most = 0;
        for (const Json &drama : wholeCatalogue()) {
            const Json detail = detailOf(drama);
            const Json &chapters = detail["chapters"];
            QVERIFY(detail["drama"].is_object());
            // One finished drama is far longer than the rest, its last 34 episodes VIP.
            if (drama["id"] == special(8)["id"]) {
                // Chapters count from 0, so chapters[1199] is episode 1200, the last free one, and
                // chapters[1200] is episode 1201, the first VIP one: 1234 - 1200 = 34. The drama
                // is skipped afterwards, since its length would break the limit of 120 checked
                // below.
                QCOMPARE(chapters.size(), std::size_t(1234));
                QCOMPARE(detail["drama"]["episodes"], Json(1234));
                QCOMPARE(detail["drama"]["releaseStatus"], Json("finished"));
                QCOMPARE(chapters[1199]["vip"], Json(false));
                QCOMPARE(chapters[1200]["vip"], Json(true));
                continue;
            }
            // One short finished drama, free throughout, whose episodes differ in encoding.
            if (drama["id"] == special(12)["id"]) {
                // Its 8 episodes lie below the minimum of 12 asserted after the loop, so it too
                // must be left out before the bounds are updated.
                QCOMPARE(chapters.size(), std::size_t(8));
                QCOMPARE(detail["drama"]["releaseStatus"], Json("finished"));
                QVERIFY(std::none_of(chapters.begin(), chapters.end(),
                                     [](const Json &chapter) { return chapter.value("vip", Json(false)) == Json(true); }));
                continue;
            }
            fewest = std::min(fewest, detail["drama"]["episodes"].get<int>());
            most = std::max(most, detail["drama"]["episodes"].get<int>());
            // One drama is announced before its first episode.
            if (drama["id"] == special(7)["id"]) {
                // The announced count is positive although no chapter exists yet, so "episodes"
                // must not be used to index the chapters. Skipping here also keeps chapters[0]
                // below from reading an empty array.
                QVERIFY(chapters.empty());
                QVERIFY(detail["drama"]["episodes"].get<int>() > 0);
                continue;
            }
            QVERIFY(chapters.size() >= 1 && chapters.size() <= 120);
            const Json &first = chapters[0];
            // Describes the layout of the first chapter as a short string: "t" for a title, "c"
            // for a current episode, then the JSON type of "vip", with "-" for what is absent. A
            // chapter with a title, no current episode and a boolean flag gives "t-boolean". The
            // set then counts how many layouts occur.
            shapes.insert(std::string(first.contains("title") ? "t" : "-") + (first.contains("currentEpisode") ? "c" : "-")
                          + (first.contains("vip") ? first["vip"].type_name() : "-"));
            // Compares JSON values instead of converting to bool, because "vip" comes in different
            // types and a conversion of, say, a string would throw.
            if (chapters.back().value("vip", Json(false)) == Json(true) && first.value("vip", Json(false)) != Json(true))
                vipTail = true;
            // Asks for the supplement once, for the first drama whose detail has an empty date.
            // The answer has to be about the same drama and has to fill in that date.
            if (detail["drama"]["onlineDate"] == "" && !missingDate) {
                missingDate = true;
                const Json supplement = DemoCoreControl::data(Json{{"action", "metadata"}, {"drama", drama}, {"session", "test:metadata"}, {"sequence", 1}});
                QCOMPARE(supplement["drama"]["id"], drama["id"]);
                QVERIFY(!supplement["drama"]["onlineDate"].get<std::string>().empty());
            }
        }
        QVERIFY(fewest >= 12 && fewest < 30);
        QVERIFY(most <= 120 && most > 100);
        QVERIFY(shapes.size() >= 4);
        QVERIFY(vipTail);
        QVERIFY(missingDate);
        // The id has the right form and source but belongs to no drama, so the refusal comes from
        // the lookup.
        QCOMPARE(failureOf(Json{{"action", "detail"}, {"drama", {{"id", "hongguo:1"}}}}), QStringLiteral("未找到该短剧，可能已下架|not_found"));
    }

    void rankingsAndRecommendations()
    {
        const Json boards = DemoCoreControl::data(Json{{"action", "rankingBoards"}});
        std::vector<std::string> ids;
        for (const Json &board : boards["items"])
            ids.push_back(board["id"]);
        // Compares the order as well as the names, since the boards are offered in the order of
        // this reply.
        QCOMPARE(ids, (std::vector<std::string>{"hongguo-hot", "hongguo-real", "hongguo-comic", "hongguo-ai"}));
        for (const std::string &id : ids) {
            const Json page = DemoCoreControl::data(Json{{"action", "rankings"}, {"board", id}, {"page", 1}, {"force", false}});
            QVERIFY(!page["items"].empty());
            QCOMPARE(page["items"][0]["rank"], Json(1));
            QVERIFY(page["items"][0]["drama"].is_object());
            QVERIFY(!page["updatedText"].get<std::string>().empty());
        }
        QCOMPARE(failureOf(Json{{"action", "rankings"}, {"board", "huangdou-all"}, {"page", 1}}), QStringLiteral("榜单不存在|not_found"));

        for (const char *category : {"short_play", "comic_series", "ai_series"}) {
            // One request object is reused with a changed command: empty for the first batch,
            // "more" for the following ones. The core keeps the position between calls, because
            // the request itself carries none.
            Json request{{"action", "recommendations"}, {"category", category}, {"command", ""}, {"force", false}, {"session", "test:rec"}, {"sequence", 1}};
            const Json first = DemoCoreControl::data(request);
            QVERIFY(!first["items"].empty());
            request["command"] = "more";
            Json next = DemoCoreControl::data(request);
            QVERIFY(next["items"][0] != first["items"][0]);
            // Reads batches until the core says there are no more. The guard stops after five
            // further requests, so a "hasMore" that stays true fails the comparison below instead
            // of looping for ever.
            for (int guard = 0; next["hasMore"] == Json(true) && guard < 5; ++guard)
                next = DemoCoreControl::data(request);
            QCOMPARE(next["hasMore"], Json(false));
            // Once the batches are used up, a forced request starts over and must bring a
            // different selection from the first one, not the same items again.
            request["command"] = "";
            request["force"] = true;
            QVERIFY(DemoCoreControl::data(request)["items"] != first["items"]);
        }
        QCOMPARE(failureOf(Json{{"action", "recommendations"}, {"category", "x"}}), QStringLiteral("推荐分类不存在|not_found"));
    }

    void covers()
    {
        const Json plain = DemoCoreControl::data(Json{{"action", "cover"}, {"drama", special(0)}, {"force", false}});
        QCOMPARE(plain["heic"], Json(false));
        // A JPEG file begins with these three bytes, so the check covers the content and not
        // merely the existence of the file.
        QCOMPARE(fileHead(plain["path"], 3), QByteArray("\xff\xd8\xff"));

        const Json heic = DemoCoreControl::data(Json{{"action", "cover"}, {"drama", special(4)}, {"force", false}});
        QCOMPARE(heic["heic"], Json(true));
        QVERIFY(QFileInfo(QString::fromStdString(heic["path"])).size() > 0);
        // Both calls describe the same cached cover, but each gets an input file of its own, so
        // two conversions running at once cannot disturb each other. The caller owns these files
        // and deletes them, as is done below.
        const Json first = DemoCoreControl::data(Json{{"action", "prepareCover"}, {"drama", special(4)}});
        const Json second = DemoCoreControl::data(Json{{"action", "prepareCover"}, {"drama", special(4)}});
        QCOMPARE(first["heic"], Json(true));
        QCOMPARE(first["path"], heic["path"]);
        QVERIFY(first["input"] != second["input"]);
        QVERIFY(!first["filters"].get<std::string>().empty());

        // Decoded the way the application decodes it.
        const QString input = QString::fromStdString(first["input"]);
        const QString output = m_directory.filePath(QStringLiteral("cover.jpg"));
        QProcess ffmpeg;
        // The input is a bare HEVC stream, so its format is named explicitly, and the filters come
        // from the reply. The scale step only shrinks: 1600x1200 becomes 800x600, while 600x400
        // stays as it is. No shell is involved, so the single quotes reach ffmpeg, where they keep
        // the commas inside min() from ending the filter. The test needs ffmpeg on the PATH.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "hevc", "-i", input,
                                               "-frames:v", "1", "-an", "-vf",
                                               QString::fromStdString(first["filters"]) + ",scale=w='min(800,iw)':h='min(800,ih)':force_original_aspect_ratio=decrease",
                                               "-c:v", "mjpeg", "-q:v", "3", "-f", "image2", output});
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QCOMPARE(fileHead(output.toStdString(), 3), QByteArray("\xff\xd8\xff"));
        QFile::remove(input);
        QFile::remove(QString::fromStdString(second["input"]));

        // A drama without a cover is an ordinary answer with an empty path, so callers test the
        // path and expect no failure.
        const Json none = DemoCoreControl::data(Json{{"action", "cover"}, {"drama", special(5)}, {"force", false}});
        QCOMPARE(none["path"], Json(""));
    }

    void streamsNeedTheirHeaders_data()
    {
        // The number is the index given to special(), and the kind selects the checks that apply
        // to that sort of stream. Each row runs the test function once with a plan of its own.
        QTest::addColumn<int>("drama");
        QTest::addColumn<QString>("kind");
        QTest::newRow("pool HLS") << 6 << "hls";
        QTest::newRow("AES-128 HLS") << 0 << "aes";
        QTest::newRow("CENC MP4") << 1 << "cenc";
        QTest::newRow("plain MP4") << 2 << "mp4";
    }

    void streamsNeedTheirHeaders()
    {
        QFETCH(int, drama);
        QFETCH(QString, kind);
        const Json plan = resolve(special(drama), 1);
        const std::string url = plan["url"];
        QVERIFY(url.rfind("http://127.0.0.1:", 0) == 0);
        QCOMPARE(plan["routeCount"], Json(2));
        QVERIFY(!plan["session"].get<std::string>().empty());
        QVERIFY(!plan["danmakuId"].get<std::string>().empty());
        // The expiry is an absolute time in milliseconds since the epoch, directly comparable with
        // the local clock.
        QVERIFY(plan["expiresAt"].get<std::int64_t>() > QDateTime::currentMSecsSinceEpoch());
        // Only the CENC stream hands its key over in the plan: 32 lower-case hex digits, that is
        // 16 bytes. The AES-128 stream names its key in the playlist instead, and the player
        // fetches it from the server.
        QCOMPARE(plan.contains("decryptionKey"), kind == QLatin1String("cenc"));
        if (kind == QLatin1String("cenc"))
            QVERIFY(QString::fromStdString(plan["decryptionKey"]).contains(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))));
        QCOMPARE(plan["qualities"].size(), kind == QLatin1String("hls") ? std::size_t(3) : std::size_t(1));

        // The URL alone is not enough. Without the plan's headers, and also with the right headers
        // but a wrong token, the server answers 403 before any content.
        QCOMPARE(fetch(url, Json::object()).status, 403);
        Json wrong = plan["headers"];
        wrong["X-Savrin-Token"] = "0";
        QCOMPARE(fetch(url, wrong).status, 403);

        const Fetched whole = fetch(url, plan["headers"]);
        QCOMPARE(whole.status, 200);
        // Both ends of an HTTP byte range are included, so 4-11 is 8 bytes and must equal the
        // slice of length 8 at offset 4 of the full body.
        const Fetched part = fetch(url, plan["headers"], "bytes=4-11");
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, whole.body.mid(4, 8));
        QVERIFY(part.contentRange.startsWith("bytes 4-11/"));

        // Everything up to and including the last slash. Segments and key are named relative to
        // the playlist, so a player finds them at this base.
        const std::string base = url.substr(0, url.rfind('/') + 1);
        if (kind == QLatin1String("hls") || kind == QLatin1String("aes")) {
            QVERIFY(whole.body.startsWith("#EXTM3U"));
            QVERIFY(whole.body.contains("seg_000.ts"));
            QCOMPARE(fetch(base + "seg_000.ts", plan["headers"]).status, 200);
            // Segments are guarded like the playlist itself; knowing their predictable names does
            // not help without the headers.
            QCOMPARE(fetch(base + "seg_000.ts", Json::object()).status, 403);
            // A path leading out of the stream's own folder must not be served. The exact status
            // is left open; it just may not be 200.
            QCOMPARE(fetch(base + "../library.json", plan["headers"]).status == 200, false);
        }
        if (kind == QLatin1String("aes")) {
            QVERIFY(whole.body.contains("#EXT-X-KEY:METHOD=AES-128,URI=\"enc.key\""));
            const Fetched key = fetch(base + "enc.key", plan["headers"]);
            QCOMPARE(key.status, 200);
            // AES-128 takes a key of 128 bits, and the file holds these 16 raw bytes, not their
            // hex form.
            QCOMPARE(key.body.size(), 16);
        } else {
            // Here the headers are right, so the answer is 404 for a file that does not exist and
            // not the 403 of a refused request.
            QCOMPARE(fetch(base + "enc.key", plan["headers"]).status, 404);
        }
        // An MP4 file starts with a box of type "ftyp": four bytes of length, then the four
        // letters of the type. Encryption under CENC leaves this box readable, so both kinds pass
        // the same check.
        if (kind == QLatin1String("cenc") || kind == QLatin1String("mp4"))
            QCOMPARE(whole.body.mid(4, 4), QByteArray("ftyp"));

        (void)DemoCoreControl::data(Json{{"action", "release"}, {"session", plan["session"]}});
        // Releasing the session ends access at once, long before the plan's expiry. The same URL
        // and headers that gave 200 above are now refused.
        QCOMPARE(fetch(url, plan["headers"]).status, 403);
    }

    void expiredPlansAreRefused()
    {
        // Set before the plan is made, so that the plan gets the short lifetime. The wait of 400
        // ms then passes the 300 ms by a margin.
        DemoCoreControl::apply(Json{{"planLifetimeMs", 300}});
        const Json plan = resolve(special(6), 2);
        QTest::qWait(400);
        QCOMPARE(fetch(plan["url"], plan["headers"]).status, 403);
    }

    void brokenRouteFallsBack()
    {
        // The plan itself succeeds; that the first route is broken shows only when its URL is
        // fetched. A player therefore learns of it from the HTTP error and then asks for a
        // fallback.
        const Json plan = resolve(special(3), 1, 1080);
        QCOMPARE(plan["quality"], Json(1080));
        QCOMPARE(fetch(plan["url"], plan["headers"]).status, 503);
        const Json next = DemoCoreControl::data(Json{{"action", "fallback"}, {"session", plan["session"]}, {"sequence", 2}});
        // Routes count from 0, so this is the second one. The chosen quality carries over, but the
        // session is new, and from here on the caller has to use the new URL and headers.
        QCOMPARE(next["routeIndex"], Json(1));
        QCOMPARE(next["quality"], Json(1080));
        QVERIFY(next["session"] != plan["session"]);
        QCOMPARE(fetch(next["url"], next["headers"]).status, 200);
        // Plans have two routes, so a fallback from the second finds none left. This differs from
        // an unknown session, checked next: the first means giving up on the routes, the second
        // means resolving again.
        QCOMPARE(failureOf(Json{{"action", "fallback"}, {"session", next["session"]}, {"sequence", 3}}), QStringLiteral("没有更多可用线路|no_route"));
        QCOMPARE(failureOf(Json{{"action", "fallback"}, {"session", "nope"}, {"sequence", 4}}), QStringLiteral("播放会话已失效，请重新打开|session_expired"));
    }

    void preloadAndLocalPlayback()
    {
        const Json drama = special(6);
        const Json detail = detailOf(drama);
        // Prepares a plan for an episode not yet played and fetches the beginning of it, which
        // "prefetchedBytes" reports.
        const Json plan = DemoCoreControl::data(Json{{"action", "preload"}, {"drama", drama}, {"chapter", detail["chapters"][1]}, {"index", 2},
                                                     {"quality", 480}, {"force", false}, {"session", "test:preload"}, {"sequence", 1}});
        QCOMPARE(plan["quality"], Json(480));
        QVERIFY(plan["prefetchedBytes"].get<int>() > 0);
        // Prefetching does not make an episode local. With nothing downloaded the answer is an
        // empty URL rather than a failure, and the caller goes on to stream.
        const Json local = DemoCoreControl::data(Json{{"action", "localPlayback"}, {"drama", drama}, {"index", 2}});
        QCOMPARE(local["url"], Json(""));
        // The empty chapter and the index beyond the last episode lead to a refusal with its own
        // code, not to a plan without a URL.
        QCOMPARE(failureOf(Json{{"action", "resolve"}, {"drama", drama}, {"chapter", Json::object()}, {"index", 999}, {"quality", 0}, {"sequence", 1}}),
                 QStringLiteral("该集暂不可播放|episode_unavailable"));
    }

    void danmakuWindows()
    {
        // The danmaku requests refer to a playback session, so a plan has to be resolved first and
        // its session must not be released until the last window is read.
        const Json plan = resolve(special(6), 1);
        const Json page = DemoCoreControl::data(Json{{"action", "danmaku"}, {"playbackSession", plan["session"]}, {"startMs", 0},
                                                     {"durationMs", 45000}, {"session", "test:danmaku"}, {"sequence", 1}});
        QCOMPARE(page["episodeId"], plan["danmakuId"]);
        QCOMPARE(page["startMs"], Json(0));
        // A window covers at most 30 seconds. The request spans 45000 ms, so the first reply ends
        // at 30000, and the next request starts there and ends at 45000, the given duration,
        // rather than at 60000.
        QCOMPARE(page["nextMs"], Json(30000));
        int good = 0;
        int bad = 0;
        for (const Json &item : page["items"]) {
            // The object check must stand first: some items are malformed on purpose, and && stops
            // before the fields of something that is not an object are read. Likewise the time is
            // read as a number only after its type is known.
            const bool valid = item.is_object() && item["id"].is_string() && item["text"].is_string() && item["timeMs"].is_number_integer()
                && item["timeMs"].get<int>() < 30000;
            valid ? ++good : ++bad;
        }
        QVERIFY(good >= 15);
        // At least three bad items are required, because readers of this reply have to cope with
        // them. If the core sent clean data only, that handling would go untested.
        QVERIFY(bad >= 3);
        QVERIFY(page["items"].size() <= 90);
        const Json last = DemoCoreControl::data(Json{{"action", "danmaku"}, {"playbackSession", plan["session"]}, {"startMs", 30000},
                                                     {"durationMs", 45000}, {"session", "test:danmaku"}, {"sequence", 2}});
        QCOMPARE(last["nextMs"], Json(45000));
        QCOMPARE(failureOf(Json{{"action", "danmaku"}, {"playbackSession", "gone"}, {"startMs", 0}, {"durationMs", 1000}}),
                 QStringLiteral("播放会话已失效，请重新打开|session_expired"));
    }

    void danmakuControls()
    {
        const Json plan = resolve(special(6), 1);
        const auto window = [&](std::int64_t start) {
            return Json{{"action", "danmaku"}, {"playbackSession", plan["session"]}, {"startMs", start},
                        {"durationMs", 600000}, {"session", "test:danmaku"}, {"sequence", 3}};
        };
        // Asks for far more comments than a window may hold, and makes the window that starts at
        // 30000 fail. Failures are listed by start time, so the windows before and after it still
        // answer.
        DemoCoreControl::apply(Json{{"danmakuPerWindow", 500}, {"danmakuFailures", {30000}}});
        const Json dense = DemoCoreControl::data(window(0));
        // 500 per window are configured, but the reply is cut to the limit of 90.
        QCOMPARE(dense["items"].size(), std::size_t(90));
        for (const Json &item : dense["items"])
            QVERIFY(item["id"].is_string() && item["timeMs"].is_number_integer());
        QCOMPARE(failureOf(window(30000)), QStringLiteral("弹幕服务暂不可用|danmaku"));
        QCOMPARE(DemoCoreControl::data(window(60000))["items"].size(), std::size_t(90));
        // Null empties the list of failing windows, which then reads back as an empty array and
        // not as null. The last request recorded is the one at 60000, with the duration exactly as
        // it was asked for.
        const Json controls = DemoCoreControl::apply(Json{{"danmakuPerWindow", 18}, {"danmakuFailures", nullptr}});
        QCOMPARE(controls["lastDanmaku"]["startMs"], Json(60000));
        QCOMPARE(controls["lastDanmaku"]["durationMs"], Json(600000));
        QCOMPARE(controls["danmakuFailures"], Json::array());
    }

    void aHeldActionWaitsUntilItsHoldIsLifted()
    {
        DemoCoreControl::apply(Json{{"holds", {{"rankingBoards", true}}}});
        QCOMPARE(DemoCoreControl::apply(Json::object())["holds"], Json::array({"rankingBoards"}));
        // The launch policy matters: without it the call might be deferred until get(), and no
        // request would be waiting at all. The hold has to be lifted before the future is
        // destroyed, because the destructor of a future from std::async waits for its task.
        auto held = std::async(std::launch::async,
                               [] { return DemoCoreControl::envelope(Json{{"action", "rankingBoards"}}); });
        // Running into the timeout is the success here: after 300 ms the request still has no
        // answer.
        QCOMPARE(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        // Other actions go on meanwhile.
        QCOMPARE(DemoCoreControl::envelope(Json{{"action", "sourceStatus"}, {"source", "hongguo"}})["ok"], Json(true));

        DemoCoreControl::apply(Json{{"holds", {{"rankingBoards", false}}}});
        QCOMPARE(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        QCOMPARE(held.get()["ok"], Json(true));
        QCOMPARE(DemoCoreControl::apply(Json::object())["holds"], Json::array());
    }

    void heldReadIsCancelled()
    {
        DemoCoreControl::apply(Json{{"delays", {{"catalog", 60000}}}});
        Json request = catalogRequest(1);
        request["session"] = "held:catalog-hongguo";
        request["sequence"] = 7;
        // The request is captured by copy, since the original is changed further down for the
        // other reads.
        auto held = std::async(std::launch::async, [request] { return DemoCoreControl::envelope(request); });
        // Polls for up to 100 x 20 ms, two seconds, until the core counts the read as active.
        // Cancelling earlier would test the other case, the cancel that arrives before its read.
        for (int i = 0; i < 100 && DemoCoreControl::apply(Json::object())["activeReads"] != Json(1); ++i)
            QTest::qWait(20);
        QCOMPARE(DemoCoreControl::apply(Json::object())["activeReads"], Json(1));

        // Other requests go on while the read is held.
        QVERIFY(!DemoCoreControl::data(Json{{"action", "rankingBoards"}})["items"].empty());

        // The read would otherwise take 60 seconds, so an end within 5 can only come from the
        // cancel. Session and sequence must both name the read that is to end.
        const auto started = std::chrono::steady_clock::now();
        (void)DemoCoreControl::data(Json{{"action", "cancelRead"}, {"session", "held:catalog-hongguo"}, {"sequence", 7}});
        QCOMPARE(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
        const Json reply = held.get();
        QCOMPARE(reply["ok"], Json(false));
        QCOMPARE(reply["code"], Json("cancelled"));

        // A cancel that overtakes its read still cancels it; a newer read of the session is not affected.
        DemoCoreControl::apply(Json{{"delays", {{"catalog", nullptr}}}});
        (void)DemoCoreControl::data(Json{{"action", "cancelRead"}, {"session", "early:catalog-hongguo"}, {"sequence", 3}});
        request["session"] = "early:catalog-hongguo";
        request["sequence"] = 3;
        QCOMPARE(DemoCoreControl::envelope(request)["code"], Json("cancelled"));
        request["sequence"] = 4;
        QCOMPARE(DemoCoreControl::envelope(request)["ok"], Json(true));
    }

    void playbackCancelEndsAWaitingResolve()
    {
        // The delay applies to "resolve" alone, so the detail request below still answers
        // immediately.
        DemoCoreControl::apply(Json{{"delays", {{"resolve", 60000}}}});
        const Json drama = special(6);
        const Json detail = detailOf(drama);
        const Json request{{"action", "resolve"}, {"drama", drama}, {"chapter", detail["chapters"][0]}, {"index", 1}, {"quality", 0}, {"sequence", 100}};
        auto held = std::async(std::launch::async, [request] { return DemoCoreControl::envelope(request); });
        // Gives the other thread time to reach the core, so that the cancels below meet a waiting
        // request.
        QTest::qWait(100);
        (void)DemoCoreControl::data(Json{{"action", "cancelPlayback"}, {"sequence", 50}});
        // Playback cancels go by sequence alone. Number 50 is older than the request's 100 and
        // must leave it waiting; 101 is newer and ends it.
        QCOMPARE(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        (void)DemoCoreControl::data(Json{{"action", "cancelPlayback"}, {"sequence", 101}});
        QCOMPARE(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QCOMPARE(held.get()["code"], Json("cancelled"));
    }

    void concurrentRequests()
    {
        const Json drama = special(6);
        const Json detail = detailOf(drama);
        // Workers only count failures; the comparison happens on the test thread after all have
        // been joined. The test macros return from the function they stand in, which inside a
        // worker would end the lambda and not the test.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 24; ++t) {
            // The thread number is copied because the loop goes on changing it, while the rest is
            // captured by reference and has to outlive the threads; the joins below see to that.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    Json request;
                    // Spreads four kinds of request so that different ones meet at the same time:
                    // thread 0 starts with a catalogue page, thread 1 with a detail, thread 2 with
                    // a resolve, and each moves on by one kind per round. Altogether 24 x 10 = 240
                    // requests.
                    switch ((t + i) % 4) {
                    case 0: request = catalogRequest(1 + i % 8); break;
                    case 1: request = Json{{"action", "detail"}, {"drama", drama}}; break;
                    case 2: request = Json{{"action", "resolve"}, {"drama", drama}, {"chapter", detail["chapters"][0]}, {"index", 1}, {"quality", 720}, {"sequence", 1}}; break;
                    default: request = Json{{"action", "sourceStatus"}, {"source", "hongguo"}}; break;
                    }
                    try {
                        const Json reply = DemoCoreControl::envelope(request);
                        // A reply with a session is released at once, so the run does not pile up
                        // open playback sessions.
                        if (reply["ok"] != Json(true))
                            ++failures;
                        else if (reply["data"].contains("session"))
                            (void)DemoCoreControl::envelope(Json{{"action", "release"}, {"session", reply["data"]["session"]}});
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
    }

    void envelopeFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        // The prefix in the expected text names the exception type: "state" for no reply at all,
        // "reply" for one that cannot be read as JSON, "app" for readable JSON that reports no
        // success. In the last case the general message stands in and the code after the bar is
        // empty.
        QTest::newRow("null reply") << "null" << "state:本地核心没有返回结果";
        QTest::newRow("invalid UTF-8") << "invalidUtf8" << "reply";
        QTest::newRow("ok as text") << "okText" << "app:读取失败，请重试|";
        QTest::newRow("not JSON") << "notJson" << "reply";
    }

    void envelopeFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        DemoCoreControl::apply(Json{{"faults", {{"rankingBoards", fault.toStdString()}}}});
        QString seen;
        try {
            (void)CoreBridge::readReply(CoreBridge::nativeRequest(R"({"action":"rankingBoards"})"));
            seen = QStringLiteral("ok");
        } catch (const AppFailure &failure) {
            seen = QStringLiteral("app:") + failure.error() + QLatin1Char('|') + failure.code();
        } catch (const StateError &failure) {
            seen = QStringLiteral("state:") + failure.message();
        } catch (const CoreReplyError &) {
            seen = QStringLiteral("reply");
        }
        QCOMPARE(seen, expected);
    }

    void failureControls()
    {
        // The configured message and code replace the answer of that action and arrive unchanged.
        // The drama is a valid one, so the failure can come only from the control.
        DemoCoreControl::apply(Json{{"failures", {{"detail", {{"error", "站源维护中"}, {"code", "busy"}}}}}});
        QCOMPARE(failureOf(Json{{"action", "detail"}, {"drama", special(6)}}), QStringLiteral("站源维护中|busy"));
        QCOMPARE(failureOf(Json{{"action", "controlDownloads"}, {"command", "nonsense"}, {"jobId", ""}}),
                 QStringLiteral("不支持的下载操作：nonsense|bad_request"));
        // A LAN command outside a session is refused as stale.
        QCOMPARE(failureOf(Json{{"action", "lan"}, {"command", "poll"}, {"lan", Json::object()}}), QStringLiteral("设备互联会话已失效，请重新开始|stale"));
        // An unknown action is answered with a normal failure that repeats its name, which helps
        // to find a misspelt request.
        QCOMPARE(failureOf(Json{{"action", "nonsense"}}), QStringLiteral("本地核心不支持此操作：nonsense|unsupported"));
    }

    void warningControls()
    {
        Json controls = DemoCoreControl::apply(Json{{"warnings", {{"rankings", "榜单数据未完整返回"}}}});
        QCOMPARE(controls["warnings"]["rankings"], Json("榜单数据未完整返回"));
        const Json board{{"action", "rankings"}, {"board", "hongguo-hot"}, {"page", 1}, {"force", false}};
        Json warned = DemoCoreControl::data(board);
        QCOMPARE(warned["warning"], Json("榜单数据未完整返回"));
        QVERIFY(!warned["items"].empty());
        // Only the action named, and only its successful replies.
        const Json recommendations{{"action", "recommendations"}, {"category", "short_play"}, {"command", ""},
                                   {"force", false}, {"session", "test:warn"}, {"sequence", 1}};
        // Without a warning the field is there and empty, so readers can take it as a string
        // without checking for it first.
        QCOMPARE(DemoCoreControl::data(recommendations)["warning"], Json(""));
        QCOMPARE(failureOf(Json{{"action", "rankings"}, {"board", "huangdou-all"}, {"page", 1}}),
                 QStringLiteral("榜单不存在|not_found"));
        DemoCoreControl::apply(Json{{"warnings", {{"rankings", nullptr}}}});
        QCOMPARE(DemoCoreControl::data(board)["warning"], Json(""));
    }

    // Pages of 20 up to the board's 50 entries, each naming its page.
    void rankingPages()
    {
        // Collects the ranks across the pages: 20, 20 and 10 entries. That they start at 1 and end
        // at 50 shows the numbering continuing from page to page instead of restarting.
        std::vector<std::int64_t> ranks;
        for (int page = 1; page <= 3; ++page) {
            Json answer = DemoCoreControl::data(Json{{"action", "rankings"}, {"board", "hongguo-hot"}, {"page", page}, {"force", false}});
            QCOMPARE(answer["page"], Json(page));
            QCOMPARE(answer["hasMore"], Json(page < 3));
            for (const Json &item : answer["items"])
                ranks.push_back(item["rank"].get<std::int64_t>());
        }
        QCOMPARE(ranks.size(), std::size_t(50));
        QCOMPARE(ranks.front(), std::int64_t(1));
        QCOMPARE(ranks.back(), std::int64_t(50));
    }

    // One job per new episode: a repeated selection adds nothing, "force" queues no episode that still has its
    // job, a chapter the drama does not have fails the whole request. Held, so nothing runs; removed after.
    void enqueueDownloads()
    {
        // Must be applied before the first job is queued; otherwise a job could start and no
        // longer be in the state "queued" that is checked below.
        DemoCoreControl::apply(Json{{"downloadsHeld", true}});
        const Json drama = special(6);
        const Json chapters = detailOf(drama)["chapters"];
        QVERIFY(chapters.size() >= 3);
        // Returns how many jobs the request added, which may be fewer than the episodes it names.
        // Indexes count from 1, as in resolve().
        const auto enqueue = [&](std::vector<int> indexes, bool force) {
            Json entries = Json::array();
            for (const int index : indexes)
                entries.push_back(Json{{"chapter", chapters[std::size_t(index - 1)]}, {"index", index}});
            Json request{{"action", "enqueueDownloads"}};
            if (force)
                request["force"] = true;
            request["drama"] = drama;
            request["quality"] = 720;
            request["entries"] = std::move(entries);
            return DemoCoreControl::data(request)["added"].get<int>();
        };
        QCOMPARE(enqueue({1, 2}, false), 2);
        QCOMPARE(enqueue({1, 2}, false), 0);
        // Episode 2 already has its job, so only 3 is new. The four calls add 2 + 0 + 1 + 0 jobs,
        // the three found in the list below.
        QCOMPARE(enqueue({2, 3}, false), 1);
        QCOMPARE(enqueue({1, 2, 3}, true), 0);
        Json beyond{{"action", "enqueueDownloads"}, {"drama", drama}, {"quality", 0},
                    {"entries", Json::array({Json{{"chapter", Json::object()}, {"index", 100000}}})}};
        QCOMPARE(failureOf(beyond), QStringLiteral("该集暂不可下载|episode_unavailable"));

        const Json jobs = DemoCoreControl::data(Json{{"action", "downloads"}})["jobs"];
        QCOMPARE(jobs.size(), std::size_t(3));
        Json ids = Json::array();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            QCOMPARE(jobs[i]["index"], Json(int(i) + 1));
            QCOMPARE(jobs[i]["state"], Json("queued"));
            QCOMPARE(jobs[i]["chapter"], chapters[i]);
            ids.push_back(jobs[i]["id"]);
        }
        // storageAndMove later expects exactly two jobs and counts every file, so nothing may be
        // left over from here.
        removeJobs(ids);
    }

    void workLeases()
    {
        // Returns the number of leases held after the command. Empty id and command change nothing
        // and just read the count.
        const auto lease = [](const char *id, const char *command) {
            return DemoCoreControl::data(Json{{"action", "workLease"}, {"jobId", id}, {"command", command}})["count"].get<int>();
        };
        QCOMPARE(lease("", ""), 0);
        QCOMPARE(lease("media", "start"), 1);
        QVERIFY(failureOf(Json{{"action", "workLease"}, {"jobId", "media"}, {"command", "start"}}).contains(QStringLiteral("已有本地任务")));
        // A lease for "storage" is refused while "media" holds one, although the ids differ,
        // whereas "mergeQueue" may run beside it and raises the count to 2.
        QVERIFY(failureOf(Json{{"action", "workLease"}, {"jobId", "storage"}, {"command", "start"}}).contains(QStringLiteral("已有本地任务")));
        QCOMPARE(lease("mergeQueue", "start"), 2);
        QCOMPARE(lease("media", "end"), 1);
        QCOMPARE(lease("mergeQueue", "end"), 0);
        // Ending a lease that is no longer held is accepted and does not take the count below
        // zero, so a caller may end it twice.
        QCOMPARE(lease("mergeQueue", "end"), 0);
    }

    void resourceSettings()
    {
        const Json initial = DemoCoreControl::data(Json{{"action", "resourceSettings"}});
        QCOMPARE(initial["proxyMode"], Json("auto"));
        // Values are put in order on saving: the spaces around the proxy address go, and a
        // catalogue concurrency of 9 is lowered to the maximum of 6. The reply shows what was
        // stored, not what was sent.
        const Json saved = DemoCoreControl::data(Json{{"action", "saveResourceSettings"},
                                                      {"settings", {{"proxyMode", "manual"}, {"proxyUrl", " http://127.0.0.1:7890 "}, {"catalogConcurrency", 9},
                                                                    {"catalogIntervalMs", 300}, {"downloadConcurrency", 2}, {"downloadBySource", true}}}});
        QCOMPARE(saved["proxyUrl"], Json("http://127.0.0.1:7890"));
        QCOMPARE(saved["catalogConcurrency"], Json(6));
        QCOMPARE(DemoCoreControl::data(Json{{"action", "resourceSettings"}})["downloadBySource"], Json(true));
        QVERIFY(QFile::exists(m_directory.filePath(QStringLiteral("savrin-demo/resource-settings.json"))));
        // An address with an unsupported scheme is refused instead of being corrected.
        QCOMPARE(failureOf(Json{{"action", "saveResourceSettings"}, {"settings", {{"proxyMode", "manual"}, {"proxyUrl", "ftp://x"}}}}),
                 QStringLiteral("代理地址格式无效，仅支持 HTTP、HTTPS、SOCKS5|bad_request"));
    }

    // The demo's own download folder, measured with what it downloaded, moved whole (the jobs' files still found
    // where their relative paths say), and a refused target leaves it where it was.
    void storageAndMove()
    {
        const QString original = m_directory.filePath(QStringLiteral("savrin-demo/downloads"));
        QCOMPARE(QString::fromStdString(DemoCoreControl::data(Json{{"action", "storage"}})["directory"]), original);
        // An MP4 file and an AES-128 playlist with its key and segments, of episodes no other test plays.
        for (const int drama : {2, 0}) {
            const Json detail = detailOf(special(drama));
            (void)DemoCoreControl::data(Json{{"action", "enqueueDownloads"}, {"drama", special(drama)}, {"quality", 720},
                                             {"entries", Json::array({Json{{"chapter", detail["chapters"][2]}, {"index", 3}}})}});
        }
        const auto jobs = [] { return DemoCoreControl::data(Json{{"action", "downloads"}})["jobs"]; };
        // True once no job is in another state than "completed". An empty list would count as
        // settled too, which is why the number of jobs is checked after the wait. A job that fails
        // never settles and lets the wait run out.
        const auto settled = [&] {
            for (const Json &job : jobs())
                if (job["state"] != "completed")
                    return false;
            return true;
        };
        QTRY_VERIFY(settled());
        std::int64_t downloaded = 0;
        Json ids = Json::array();
        for (const Json &job : jobs()) {
            downloaded += job["bytes"].get<std::int64_t>();
            ids.push_back(job["id"]);
        }
        QCOMPARE(ids.size(), std::size_t(2));
        const Json before = DemoCoreControl::data(Json{{"action", "storage"}});
        // The measured size must equal the sum over the jobs, so no temporary or leftover file is
        // in the folder. The five files are the one MP4 and four for the playlist with its key and
        // segments.
        QCOMPARE(before["bytes"], Json(downloaded));
        QCOMPARE(before["files"], Json(5));
        QVERIFY(before["free"].get<std::uint64_t>() > 0);

        QTemporaryDir elsewhere;
        // A directory cannot be created below a regular file, so this target fails on every
        // platform and for every user, which one made unwritable by permissions would not.
        QFile blocker(elsewhere.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString underAFile = elsewhere.filePath(QStringLiteral("file/downloads"));
        QCOMPARE(failureOf(Json{{"action", "moveDownloads"}, {"directory", underAFile.toStdString()}}),
                 QStringLiteral("无法写入目标目录：%1|storage").arg(underAFile));
        // Moving the folder into itself can never finish sensibly, so it is refused before
        // anything is touched.
        QVERIFY(failureOf(Json{{"action", "moveDownloads"}, {"directory", (original + "/inner").toStdString()}})
                    .startsWith(QStringLiteral("不能迁移到当前下载目录之内")));
        const Json unmoved = DemoCoreControl::data(Json{{"action", "storage"}});
        QCOMPARE(unmoved["directory"], before["directory"]);
        QCOMPARE(unmoved["files"], before["files"]);

        DemoCoreControl::apply(Json{{"delays", {{"moveDownloads", 300}}}});
        // The name is deliberately not ASCII, so the path has to survive the way through JSON and
        // the file system as UTF-8.
        const QString target = elsewhere.filePath(QStringLiteral("新目录"));
        QElapsedTimer timer;
        timer.start();
        const Json moved = DemoCoreControl::data(Json{{"action", "moveDownloads"}, {"directory", target.toStdString()}});
        // The delay was applied just above, and the call returns only after it, with the move
        // done.
        QVERIFY(timer.elapsed() >= 300);
        QCOMPARE(QString::fromStdString(moved["directory"]), target);
        QCOMPARE(QString::fromStdString(DemoCoreControl::data(Json{{"action", "downloadDirectory"}})["directory"]), target);
        for (const Json &job : jobs()) {
            // Job paths are relative to the download folder and stay unchanged by the move; local
            // playback joins them with the current folder and so must point to the new place.
            QVERIFY(QFile::exists(target + QLatin1Char('/') + QString::fromStdString(job["path"])));
            const Json local = DemoCoreControl::data(Json{{"action", "localPlayback"}, {"drama", job["drama"]}, {"index", job["index"]}});
            QCOMPARE(QString::fromStdString(local["url"]), target + QLatin1Char('/') + QString::fromStdString(job["path"]));
        }
        QVERIFY(QDir(original).isEmpty());
        const Json after = DemoCoreControl::data(Json{{"action", "storage"}});
        QCOMPARE(after["bytes"], before["bytes"]);
        QCOMPARE(after["files"], before["files"]);
        QCOMPARE(QString::fromStdString(after["directory"]), target);

        // Back home, so that no later test depends on this one's folder, and without the jobs.
        (void)DemoCoreControl::data(Json{{"action", "moveDownloads"}, {"directory", original.toStdString()}});
        QCOMPARE(QString::fromStdString(DemoCoreControl::data(Json{{"action", "storage"}})["directory"]), original);
        removeJobs(ids);
        QCOMPARE(DemoCoreControl::data(Json{{"action", "storage"}})["files"], Json(0));
    }

    // A core started again over the same data directory keeps the place the downloads were moved to.
    void movedFolderOutlivesARestart()
    {
        QTemporaryDir data;
        QTemporaryDir target;
        // Runs this executable as a separate process and returns its "storage" answer. Within the
        // test process a second "initialize" keeps the running core, so a start over another
        // directory needs a process of its own. A child that hangs or exits with an error gives a
        // null value.
        const auto run = [&](const QStringList &arguments) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // No ffmpeg: the short-lived core makes no media.
            environment.insert(QStringLiteral("PATH"), QString());
            // Under AddressSanitizer, leaks reported at exit would change the child's exit code,
            // which is taken as a failure below.
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--storage-of"), data.path()} + arguments);
            if (!child.waitForFinished(20000) || child.exitCode() != 0)
                return Json();
            // The last argument turns exceptions off: output that is not JSON gives a discarded
            // value.
            return Json::parse(child.readAllStandardOutput().toStdString(), nullptr, false);
        };
        // A file in the folder the first start will use, to be found at the new place.
        QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("savrin-demo/downloads/videos/7300"))));
        QFile file(data.filePath(QStringLiteral("savrin-demo/downloads/videos/7300/E001.mp4")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        const QString place = target.filePath(QStringLiteral("downloads"));
        const Json first = run({QStringLiteral("--move-to"), place});
        QCOMPARE(QString::fromStdString(first.value("directory", "")), place);
        // Started without "--move-to", so the new place can come only from what the first process
        // stored in the data directory. The file count and the 1000 bytes show that the folder is
        // really used and not just remembered.
        const Json second = run({});
        QCOMPARE(QString::fromStdString(second.value("directory", "")), place);
        QCOMPARE(second["files"], Json(1));
        QCOMPARE(second["bytes"], Json(1000));
        QVERIFY(QFile::exists(place + QStringLiteral("/videos/7300/E001.mp4")));
    }

    // Last among the catalogue tests: an update changes the catalogue.
    void sourceJobs()
    {
        const Json before = DemoCoreControl::data(Json{{"action", "sourceStatus"}, {"source", "hongguo"}});
        QCOMPARE(before["count"], Json(150));
        QCOMPARE(before["running"], Json(false));
        QVERIFY(before.contains("updatedAt"));
        // Episode counts by drama id, taken before the update; positions in the list are no use
        // for the comparison, since the new drama shifts them.
        std::map<std::string, int> episodesBefore;
        for (const Json &drama : wholeCatalogue())
            episodesBefore[drama["id"]] = detailOf(drama)["chapters"].size();

        const Json started = DemoCoreControl::data(Json{{"action", "sourceJob"}, {"source", "hongguo"}, {"command", "update"}});
        QCOMPARE(started["running"], Json(true));
        QCOMPARE(started["operation"], Json("update"));
        // One job at a time per source: a second one is refused while the first is running,
        // whatever its command.
        QCOMPARE(failureOf(Json{{"action", "sourceJob"}, {"source", "hongguo"}, {"command", "check"}}), QStringLiteral("站源任务正在进行，请稍后再试|busy"));
        Json status = started;
        // Waits at most 100 x 20 ms, two seconds. If the job is still running then, the comparison
        // below fails.
        for (int i = 0; i < 100 && status["running"] == Json(true); ++i) {
            QTest::qWait(20);
            status = DemoCoreControl::data(Json{{"action", "sourceStatus"}, {"source", "hongguo"}});
        }
        QCOMPARE(status["running"], Json(false));
        QCOMPARE(status["count"], Json(151));
        QCOMPARE(status["added"], Json(1));
        QVERIFY(status.contains("finishedAt"));

        const Json top = DemoCoreControl::data(catalogRequest(1))["items"][0];
        QVERIFY(QString::fromStdString(top["title"]).endsWith(QStringLiteral("第三季")));
        int grown = 0;
        for (const Json &drama : wholeCatalogue())
            if (episodesBefore.count(drama["id"]) && int(detailOf(drama)["chapters"].size()) > episodesBefore[drama["id"]])
                ++grown;
        QCOMPARE(grown, 1);

        (void)DemoCoreControl::data(Json{{"action", "sourceJob"}, {"source", "hongguo"}, {"command", "check"}, {"drama", special(6)}});
        // Read straight after the start, while the check is under way; the 300 ms below are enough
        // for its three steps.
        QCOMPARE(DemoCoreControl::data(Json{{"action", "sourceStatus"}, {"source", "hongguo"}})["health"]["state"], Json("checking"));
        QTest::qWait(300);
        const Json checked = DemoCoreControl::data(Json{{"action", "sourceStatus"}, {"source", "hongguo"}});
        QCOMPARE(checked["health"]["state"], Json("ok"));
        // The drama passed with the check is the one tested, reported by title and not by id.
        QCOMPARE(checked["health"]["sample"], special(6)["title"]);
        QCOMPARE(checked["health"]["steps"].size(), std::size_t(3));
        for (const Json &step : checked["health"]["steps"]) {
            QVERIFY(QString::fromStdString(step["host"]).startsWith(QStringLiteral("127.0.0.1:")));
            QCOMPARE(step["httpStatus"], Json(200));
        }
        QCOMPARE(checked["health"]["steps"][2]["cfRay"], Json("8f3a2c1d9e7b4a60-HKG"));

        // Applied only now, because the update and the check above had to finish quickly. With
        // steps of a minute the next job is certain to be running when it is cancelled.
        DemoCoreControl::apply(Json{{"jobStepMs", 60000}});
        (void)DemoCoreControl::data(Json{{"action", "sourceJob"}, {"source", "hongguo"}, {"command", "more"}});
        const Json stopped = DemoCoreControl::data(Json{{"action", "cancelSourceJob"}, {"source", "hongguo"}});
        QCOMPARE(stopped["running"], Json(false));
        QCOMPARE(stopped["stage"], Json("已停止"));
    }

    // The override reaches every status reply (reads, starts, stops) over what the demo would say, member by
    // member, and goes away again.
    void statusOverride()
    {
        // The two steps differ on purpose: one has a "cfRay" and a status, the other an empty
        // host, status 0 and no "cfRay". Both must come back exactly as given, with nothing filled
        // in.
        const Json failedHealth{{"checkedAt", "2026-01-01T08:00:00Z"},
                                {"state", "failed"},
                                {"sample", "示例剧"},
                                {"steps", Json::array({Json{{"name", "播放"}, {"state", "failed"}, {"message", "拒绝访问"},
                                                            {"host", "cdn.example"}, {"cfRay", "ray-1"},
                                                            {"httpStatus", 403}, {"elapsedMs", 88}},
                                                       Json{{"name", "解析"}, {"state", "failed"}, {"message", "超时"},
                                                            {"host", ""}, {"httpStatus", 0}, {"elapsedMs", 5}}})}};
        // The long step keeps the check started below running until it is cancelled, so the
        // override is seen in a start reply and in a stop reply.
        DemoCoreControl::apply(Json{{"jobStepMs", 60000},
                                    {"statusOverride", {{"retryAt", "2026-01-01T08:01:30Z"}, {"error", "请求过于频繁"},
                                                        {"storageError", "写入失败"}, {"health", failedHealth}}}});
        const Json request{{"action", "sourceStatus"}, {"source", "hongguo"}};
        const Json read = DemoCoreControl::data(request);
        QCOMPARE(read["retryAt"], Json("2026-01-01T08:01:30Z"));
        QCOMPARE(read["error"], Json("请求过于频繁"));
        QCOMPARE(read["storageError"], Json("写入失败"));
        QCOMPARE(read["health"], failedHealth);
        const Json started = DemoCoreControl::data(Json{{"action", "sourceJob"}, {"source", "hongguo"}, {"command", "check"}});
        QCOMPARE(started["running"], Json(true));
        QCOMPARE(started["health"], failedHealth);
        QCOMPARE(DemoCoreControl::data(Json{{"action", "cancelSourceJob"}, {"source", "hongguo"}})["error"], Json("请求过于频繁"));

        // Changes merge into the override: null removes this one member and the others stay. Null
        // for the whole object, further down, removes them all.
        DemoCoreControl::apply(Json{{"statusOverride", {{"retryAt", nullptr}}}});
        const Json partly = DemoCoreControl::data(request);
        QVERIFY(!partly.contains("retryAt"));
        QCOMPARE(partly["storageError"], Json("写入失败"));
        DemoCoreControl::apply(Json{{"statusOverride", nullptr}});
        const Json plain = DemoCoreControl::data(request);
        QCOMPARE(plain["error"], Json(""));
        QCOMPARE(plain["storageError"], Json(""));
        QVERIFY(!plain.contains("retryAt"));
        QVERIFY(plain["health"] != failedHealth);
        // The count was not overridden, so it shows the real status coming through beneath the
        // override.
        QCOMPARE(plain["count"], read["count"]);
    }

    void endToEnd()
    {
        const Json page = DemoCoreControl::data(catalogRequest(1));
        // sourceJobs has put a new drama in front, so index 7 now holds what was at 6. Before the
        // update it would be the announced drama, which has no chapter to resolve.
        const Json drama = page["items"][7];
        const Json detail = detailOf(drama);
        QCOMPARE(detail["drama"]["id"], drama["id"]);
        const Json plan = DemoCoreControl::data(Json{{"action", "resolve"}, {"drama", detail["drama"]}, {"chapter", detail["chapters"][0]},
                                                     {"index", 1}, {"quality", 720}, {"sequence", 9}});
        const Fetched playlist = fetch(plan["url"], plan["headers"]);
        QCOMPARE(playlist.status, 200);
        // The end tag marks a complete playlist, which a player treats as a recording with a known
        // length and not as a live stream.
        QVERIFY(playlist.body.contains("#EXT-X-ENDLIST"));
        (void)DemoCoreControl::data(Json{{"action", "release"}, {"session", plan["session"]}});
        QCOMPARE(fetch(plan["url"], plan["headers"]).status, 403);
    }

    // A larger catalogue keeps the first 150 dramas as they were and adds distinct ones after them, the same on
    // every build. Last: the pages it serves stay in the cache's record.
    void catalogueSize()
    {
        const std::vector<Json> base = wholeCatalogue();
        QCOMPARE(DemoCoreControl::apply(Json{{"catalogueSize", 5000}})["catalogueSize"], Json(5000));
        const std::vector<Json> large = wholeCatalogue();
        // Dramas an earlier update job published lead both lists.
        QCOMPARE(large.size(), base.size() + 4850);
        QVERIFY(std::equal(base.begin(), base.end(), large.begin()));
        std::set<std::string> ids;
        std::set<std::string> titles;
        for (const Json &drama : large) {
            ids.insert(drama["id"].get<std::string>());
            titles.insert(drama["title"].get<std::string>());
        }
        QCOMPARE(ids.size(), large.size());
        QCOMPARE(titles.size(), large.size());
        // Going back to 150 and up again makes the core build the large list anew, so the
        // comparison covers repeated building and not one list read twice.
        DemoCoreControl::apply(Json{{"catalogueSize", 150}});
        DemoCoreControl::apply(Json{{"catalogueSize", 5000}});
        QVERIFY(wholeCatalogue() == large);
        DemoCoreControl::reset();
        QCOMPARE(wholeCatalogue().size(), base.size());
    }
};

// With "--storage-of <data directory> [--move-to <directory>]" the process is a core started over that directory:
// it moves the downloads when asked and prints the "storage" answer.
int main(int argc, char **argv)
{
    // Must exist before either path below: the arguments are read through it, and the event loops
    // in the tests need it.
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // value() returns an empty string for an index that is not there, so missing arguments need no
    // separate check. The option is handled before Qt Test sees the command line, as it would not
    // know it.
    if (arguments.value(1) == QLatin1String("--storage-of")) {
        try {
            (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", arguments.value(2).toStdString()}});
            if (arguments.value(3) == QLatin1String("--move-to"))
                (void)DemoCoreControl::data(Json{{"action", "moveDownloads"}, {"directory", arguments.value(4).toStdString()}});
            // Standard output carries the JSON and nothing else, because the parent parses all of
            // it. The move comes first, so the answer describes the folder after it.
            std::fputs(DemoCoreControl::data(Json{{"action", "storage"}}).dump().c_str(), stdout);
            return 0;
        } catch (...) {
            // The parent learns of a failure from the exit code alone; no message is passed on.
            return 1;
        }
    }
    TestDemoCore test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_demo_core.moc"
