/*
 * Calls the controller directly, without QML: make() builds a store, a counting repository and a
 * SourcesScreen for one test, run() and refresh() send requests to the demo core, and card() gives
 * the source's current values. Two kinds of time are in play. The manual clock moves the tick, the
 * countdown and the toast, while answers and demo jobs need the real event loop, so a test
 * advances the one and then settles the other. The table tests build cards, labels and copied text
 * from plain values and need no screen.
 */
#include "catalog/sources_screen.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/drama_builder.h"
#include "support/enabled_sources.h"
#include "support/fake_repository.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <ctime>

// The sources page's controller on the demo core (its status override for what the demo never reaches) with a
// manual clock for the tick and the countdown; the card's values, the copied text and the grouping as tables.
// Times print in the pinned zone Asia/Shanghai (UTC+8, no daylight saving).
namespace {

const QString kSource = QStringLiteral("hongguo");

// Adds the source id, so that the tables can leave it out. It works on a copy, and a field missing
// from the object is left to fromJson.
SourceStatus statusOf(const Json &object)
{
    Json full = object;
    full["source"] = "hongguo";
    return SourceStatus::fromJson(full);
}

// Converts to UTC before printing, so the text ends in Z and names the same instant whatever zone
// the given time is in.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Counts what the page asks of the core, and passes it on.
class CountingRepository final : public NativeRepository
{
public:
    // The overrides below are plain functions that return the base class's task, not coroutines. A
    // count therefore rises at the moment of the call, before an answer exists, and tests can
    // compare it right after refresh().
    int reads = 0;
    int cancels = 0;
    // One entry for each job request, in order, and nullopt for a job sent without a drama.
    QList<std::optional<Drama>> jobDramas;

    QCoro::Task<SourceStatus> sourceStatus(QString source) override
    {
        ++reads;
        return NativeRepository::sourceStatus(std::move(source));
    }
    QCoro::Task<SourceStatus> startSourceJob(QString source, QString command, std::optional<Drama> drama) override
    {
        // The copy has to come before the return, which moves the drama on.
        jobDramas.append(drama);
        return NativeRepository::startSourceJob(std::move(source), std::move(command), std::move(drama));
    }
    QCoro::Task<SourceStatus> cancelSourceJob(QString source) override
    {
        ++cancels;
        return NativeRepository::cancelSourceJob(std::move(source));
    }
};

// The player's repository over one local file keeps the source defaults.
class LocalFileRepository final : public FakeRepository
{
public:
    [[nodiscard]] bool isLocalFileRepository() const override { return true; }
};

// Answers every status read at once, without waiting.
class ImmediateRepository final : public FakeRepository
{
public:
    // Keeps the ids in the order of the calls, so that a skipped or repeated source shows.
    QStringList reads;

    // Nothing is awaited, so the task is already finished when the caller receives it. The caller
    // then goes on without returning to the event loop, which is the case readsThatAnswerAtOnce
    // needs. An unknown id gets a default status.
    QCoro::Task<SourceStatus> sourceStatus(QString source) override
    {
        reads.append(source);
        co_return SourceSite::isKnown(source) ? SourceStatus::idle(source) : SourceStatus();
    }
};

// The check time is fixed, unlike a time counted from now, so that whole texts can be compared:
// 01:05 UTC prints as "3/7 09:05". The last step has no host and status 0.
Json failedHealth()
{
    return Json{{"checkedAt", "2026-03-07T01:05:00Z"},
                {"state", "failed"},
                {"sample", "龙王殿"},
                {"steps", Json::array({Json{{"name", "目录"}, {"state", "ok"}, {"message", "读取第 1 页"},
                                            {"host", "api.example"}, {"httpStatus", 200}, {"elapsedMs", 38}},
                                       Json{{"name", "播放"}, {"state", "failed"}, {"message", "拒绝访问"},
                                            {"host", "cdn.example"}, {"cfRay", "8f3a-HKG"}, {"httpStatus", 403},
                                            {"elapsedMs", 88}},
                                       Json{{"name", "解析"}, {"state", "failed"}, {"message", "超时"},
                                            {"host", ""}, {"httpStatus", 0}, {"elapsedMs", 5}}})}};
}

} // namespace

class TestSourcesScreen : public QObject
{
    Q_OBJECT

    // Outlives the page, whose tick is scheduled on it.
    std::optional<test::ManualClockScope> m_clock;
    // Members are destroyed from the last to the first, so the screen goes before the store and
    // the repository it points to, even without cleanup.
    std::optional<CountingRepository> m_repository;
    std::optional<LocalStore> m_store;
    std::optional<SourcesScreen> m_screen;

    SourcesScreen &screen() { return *m_screen; }
    // Asks the screen anew at each call. A card kept in a variable would not follow later changes.
    SourceCard card() { return m_screen->cardOf(kSource); }

    // A page over a fresh store and repository; opened unless asked not to.
    void make(bool open = true)
    {
        // The store comes first, as the repository and the screen are handed its address. The
        // address stays valid because the optional holds the store in place until cleanup.
        m_store.emplace(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        m_screen.emplace();
        m_screen->setRepository(&*m_repository);
        m_screen->setStore(&*m_store);
        // With false the caller can still set the current source and the drama, which have to be
        // in place before open().
        if (open) {
            m_screen->open();
            settle();
        }
    }

    // Waits for status reads alone; a job request on its way does not count as refreshing and
    // shows as a busy card instead. The manual clock stands still meanwhile, so waiting here
    // brings no tick.
    void settle()
    {
        QTRY_VERIFY(!m_screen->refreshing());
    }

    // Reads again until the demo's job is over (it runs on the real clock).
    void readUntilIdle()
    {
        // A card is busy both while its own request is unanswered and while a job runs. The "停止"
        // button is enabled just in the second case, so the first wait of a round ends once the
        // request has been answered.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // No request of the page in flight any more.
            QTRY_VERIFY(!card().busy || card().stopEnabled);
            m_screen->refresh();
            settle();
            if (!card().busy)
                return;
            QTest::qWait(20);
        }
        QFAIL("the job did not end");
    }

    // The index must lie within the first page of the demo's catalogue, as it is not checked here.
    Drama demoDrama(int index)
    {
        const Json page = DemoCoreControl::data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", 1}, {"query", ""},
                                                     {"category", ""}, {"force", false}, {"session", "test:sources"},
                                                     {"sequence", 1}});
        return Drama::fromJson(page["items"][std::size_t(index)]);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode has to be on before the path is asked for. It moves AppDataLocation to a
        // separate place, and without it the next line would delete the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        // Used just to initialize the core, which the tests then reach through repositories of
        // their own.
        NativeRepository repository;
        test::wait(repository.initialize());
    }

    void init()
    {
        DemoCoreControl::reset(4);
        // Made before any screen, since the page schedules its tick on this clock.
        m_clock.emplace();
    }

    // The screen leaves before the repository and the store it points to. The toast is dismissed
    // while the manual clock still exists, because its end is timed by that clock.
    void cleanup()
    {
        m_screen.reset();
        m_repository.reset();
        m_store.reset();
        Toaster::instance().dismiss();
        m_clock.reset();
        // No job of one test may hold the source for the next.
        DemoCoreControl::apply(Json{{"reset", true}});
        (void)DemoCoreControl::data(Json{{"action", "cancelSourceJob"}, {"source", "hongguo"}});
    }

    // The expected texts are in local time, eight hours ahead of UTC. 23:30 at -02:00 is 01:30 UTC
    // on the next day, hence "7/5 09:30". A text without a zone is taken as local and keeps its
    // hour.
    void timestamps_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QString() << "尚无记录";
        QTest::newRow("utc, single digits") << "2026-03-07T01:05:00Z" << "3/7 09:05";
        QTest::newRow("local text") << "2026-11-23 18:40:59" << "11/23 18:40";
        QTest::newRow("next day locally") << "2026-12-31T16:00:00Z" << "1/1 00:00";
        QTest::newRow("offset") << "2026-07-04T23:30:00-02:00" << "7/5 09:30";
    }

    void timestamps()
    {
        QFETCH(QString, time);
        QFETCH(QString, shown);
        const std::optional<DateTime> value = time.isEmpty() ? std::nullopt : DateTime::parse(time.toStdString());
        // A text that cannot be parsed fails here. Otherwise it would become nullopt and be
        // compared as a missing time.
        QVERIFY(time.isEmpty() || value);
        QCOMPARE(sourceTimestamp(value ? std::optional(value->toLocal()) : std::nullopt), shown);
    }

    void healthLabels()
    {
        // The states are matched exactly: "OK" in capitals gets the same label as an empty state.
        const QList<std::pair<QString, QString>> cases{{"ok", "连接检测通过"}, {"catalogOnly", "目录正常 · 播放未检测"},
                                                       {"checking", "检测中"}, {"failed", "检测未通过"},
                                                       {"", "尚未检测"}, {"OK", "尚未检测"}};
        for (const auto &[state, label] : cases)
            QCOMPARE(sourceHealthLabel(state), label);
    }

    // A pending request switches off all but B. A countdown takes away the job actions but leaves
    // "重试保存", while a running job takes that away too. A local file keeps M alone, even when its
    // status reports a failed save.
    void cardFlags_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("localFile");
        QTest::addColumn<QString>("flags");
        QTest::newRow("no status") << "" << false << false << "-A---M-";
        QTest::newRow("idle, all loaded") << R"({"count":3})" << false << false << "-A-----";
        QTest::newRow("idle, more pages") << R"({"count":3,"hasMore":true,"unknownVip":2})" << false << false << "-A---MV";
        QTest::newRow("pending") << R"({"count":3})" << true << false << "B------";
        QTest::newRow("running") << R"({"running":true})" << false << false << "B-RS---";
        QTest::newRow("stop in flight") << R"({"running":true})" << true << false << "B-R----";
        QTest::newRow("waiting, save failed") << R"({"retryAt":"2026-01-01T08:01:30Z","storageError":"写入失败"})"
                                              << false << false << "----P--";
        QTest::newRow("running, save failed") << R"({"running":true,"storageError":"写入失败"})" << false << false
                                              << "B-RS---";
        QTest::newRow("local file") << R"({"storageError":"写入失败","hasMore":true})" << false << true << "-----M-";
        QTest::newRow("local file, no status") << "" << false << true << "-----M-";
    }

    // The enable rules, one letter each (B busy, A job actions, R "停止" shown, S "停止" enabled, P "重试保存",
    // M "继续加载一页", V "补齐 VIP 资料").
    void cardFlags()
    {
        QFETCH(QString, status);
        QFETCH(bool, pending);
        QFETCH(bool, localFile);
        QFETCH(QString, flags);
        // Fields not set here keep their defaults, so a row states just what it is about. An empty
        // status text leaves the status unset, which differs from a status without values: the
        // first row has M, an idle one without more pages has not.
        SourceCard::Inputs inputs;
        inputs.site = SourceSite::byId(kSource);
        if (!status.isEmpty())
            inputs.status = statusOf(Json::parse(status.toStdString()));
        inputs.pending = pending;
        inputs.localFile = localFile;
        const SourceCard card = SourceCard::of(inputs);
        QString got;
        got += card.busy ? u'B' : u'-';
        got += card.actionsEnabled ? u'A' : u'-';
        got += card.running ? u'R' : u'-';
        got += card.stopEnabled ? u'S' : u'-';
        got += card.retrySaveEnabled ? u'P' : u'-';
        got += card.moreEnabled ? u'M' : u'-';
        got += card.vipEnabled ? u'V' : u'-';
        QCOMPARE(got, flags);
        // Enabled and visible are separate: the row with two unknown entries has V set, yet this
        // source does not show the VIP entry.
        QCOMPARE(card.vipVisible, false);
    }

    // The expected text is the seven values joined by "|", so two bars in a row mean an empty
    // value. A progress of -1 means that no bar is shown.
    void cardTexts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("error");
        // count | updated | pages | stage | wait | error | progress
        QTest::addColumn<QString>("shown");
        QTest::newRow("no status") << "" << false << "" << "0 部|最近更新：尚无记录||||| -1";
        // While a request waits for its answer the stage reads "准备中", though no status is known.
        QTest::newRow("pending, no status") << "" << true << "" << "0 部|最近更新：尚无记录||准备中||| -1";
        QTest::newRow("loaded, more")
            << R"({"count":150,"page":8,"hasMore":true,"updatedAt":"2026-03-07T01:05:00Z"})" << false << ""
            << "150 部|最近更新：3/7 09:05|已加载至第 8 页 · 可继续加载|||| -1";
        QTest::newRow("loaded, done") << R"({"count":1,"page":1})" << false << ""
                                      << "1 部|最近更新：尚无记录|已加载至第 1 页 · 当前分页已加载完|||| -1";
        QTest::newRow("halfway") << R"({"running":true,"stage":"正在加载历史分页","completed":3,"total":6})" << false
                                 << "" << "0 部|最近更新：尚无记录||正在加载历史分页 · 3/6||| 0.5";
        // The bar is held at 1 although 9/6 would be 1.5; the text still shows the numbers as the
        // core sent them.
        QTest::newRow("over the total") << R"({"running":true,"stage":"x","completed":9,"total":6})" << false << ""
                                        << "0 部|最近更新：尚无记录||x · 9/6||| 1";
        QTest::newRow("no total") << R"({"running":true,"stage":"正在检测目录"})" << false << ""
                                  << "0 部|最近更新：尚无记录||正在检测目录||| -1";
        // Once the job has ended, completed and total no longer count: 6 of 6 gives neither "6/6"
        // nor a bar, and the stage names the number added instead.
        QTest::newRow("finished with adds") << R"({"stage":"更新完成","added":2,"total":6,"completed":6})" << false << ""
                                            << "0 部|最近更新：尚无记录||更新完成 · 新增 2 部||| -1";
        QTest::newRow("finished, none added") << R"({"stage":"更新完成，暂无新剧"})" << false << ""
                                              << "0 部|最近更新：尚无记录||更新完成，暂无新剧||| -1";
        // The 90 seconds are measured from 2026-01-01T08:00:00Z, and retryAt lies at 08:01:30.
        QTest::newRow("countdown") << R"({"retryAt":"2026-01-01T08:01:30Z"})" << false << ""
                                   << "0 部|最近更新：尚无记录|||请在 90 秒后重试|| -1";
        QTest::newRow("status error") << R"({"error":"请求过于频繁"})" << false << ""
                                      << "0 部|最近更新：尚无记录||||请求过于频繁| -1";
        QTest::newRow("own error first") << R"({"error":"请求过于频繁"})" << false << "网络错误"
                                         << "0 部|最近更新：尚无记录||||网络错误| -1";
    }

    void cardTexts()
    {
        QFETCH(QString, status);
        QFETCH(bool, pending);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        SourceCard::Inputs inputs;
        inputs.site = SourceSite::byId(kSource);
        if (!status.isEmpty())
            inputs.status = statusOf(Json::parse(status.toStdString()));
        inputs.pending = pending;
        // An empty column leaves the page's own error unset, and the card then falls back to the
        // error in the status.
        if (!error.isEmpty())
            inputs.error = error;
        const SourceCard card = SourceCard::of(inputs);
        // The order must match the column list in cardTexts_data. The space before the progress
        // belongs to the expected text.
        const QStringList parts{card.countText, card.updatedText, card.pageText, card.stageText, card.waitText,
                                card.error, u' ' + QString::number(card.progress)};
        QCOMPARE(parts.join(u'|'), shown);
    }

    // Step lines on the card: a detail line only with a host or an HTTP status; the VIP entry only for "huangdou".
    void cardHealth()
    {
        SourceCard::Inputs inputs;
        inputs.site = SourceSite::byId(QStringLiteral("huangdou"));
        Json object{{"unknownVip", 4}, {"health", failedHealth()}};
        // A fourth step with a status but no host at all: the status alone is enough for a detail
        // line, which then begins with the separator.
        object["health"]["steps"].push_back(Json{{"name", "回源"}, {"state", "failed"}, {"message", "无响应"},
                                                 {"httpStatus", 502}, {"elapsedMs", 7}});
        inputs.status = statusOf(object);
        inputs.expanded = true;
        const SourceCard card = SourceCard::of(inputs);
        QVERIFY(card.vipVisible);
        QCOMPARE(card.vipText, QStringLiteral("补齐 VIP 资料（4 部）"));
        QVERIFY(card.vipEnabled);
        QVERIFY(card.hasHealth);
        QVERIFY(card.expanded);
        QCOMPARE(card.healthLabel, QStringLiteral("检测未通过"));
        QCOMPARE(card.checkedText, QStringLiteral("3/7 09:05"));
        QCOMPARE(card.sampleText, QStringLiteral("检测剧集：龙王殿"));
        // Each entry is whether the step passed, its name with the message, and the detail. The
        // third has an empty detail, having neither host nor status.
        const QList<SourceCardStep> expected{
            {true, QStringLiteral("目录：读取第 1 页"), QStringLiteral("api.example · HTTP 200 · 38 ms")},
            {false, QStringLiteral("播放：拒绝访问"), QStringLiteral("cdn.example · HTTP 403 · 88 ms")},
            {false, QStringLiteral("解析：超时"), QString()},
            {false, QStringLiteral("回源：无响应"), QStringLiteral(" · HTTP 502 · 7 ms")}};
        QCOMPARE(card.steps, expected);

        // With an empty sample the line is left out entirely, while a missing check time still
        // prints as "尚无记录".
        inputs.status = statusOf(Json{{"health", Json{{"state", "ok"}, {"sample", ""}}}});
        inputs.expanded = false;
        const SourceCard plain = SourceCard::of(inputs);
        QCOMPARE(plain.sampleText, QString());
        QCOMPARE(plain.checkedText, QStringLiteral("尚无记录"));
        QVERIFY(!plain.expanded);
    }

    // Without health the text goes from the cache line straight to the errors, if there are any.
    // Both errors appear at the end, the general one before the failed save, and a ray id gets its
    // own line after the step it belongs to.
    void diagnostics_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing known") << R"({})" << "红果\n缓存 0 部，更新 尚无记录\n";
        QTest::newRow("checked")
            << QString::fromStdString(Json{{"count", 150}, {"updatedAt", "2026-03-07T01:05:00Z"},
                                           {"error", "请求过于频繁"}, {"storageError", "写入失败"},
                                           {"health", failedHealth()}}
                                          .dump())
            << "红果\n缓存 150 部，更新 3/7 09:05\n检测未通过 · 3/7 09:05\n检测剧集：龙王殿\n"
               "目录：读取第 1 页\napi.example HTTP 200 · 38 ms\n"
               "播放：拒绝访问\ncdn.example HTTP 403 · 88 ms\nCF Ray: 8f3a-HKG\n"
               "解析：超时\n HTTP 0 · 5 ms\n"
               "请求过于频繁\n写入失败\n";
        QTest::newRow("checking, no sample, no steps")
            << R"({"count":2,"health":{"state":"checking"}})" << "红果\n缓存 2 部，更新 尚无记录\n检测中 · 尚无记录\n";
    }

    // Compares the whole text, so spaces and the final line break count as well.
    void diagnostics()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QCOMPARE(sourceDiagnostics(SourceSite::byId(kSource), statusOf(Json::parse(status.toStdString()))), text);
    }

    // The "黄果" sources are one expandable card, open when it holds the current source; the others stand alone.
    void grouping()
    {
        QList<SourceSite> sites;
        for (const char *id : {"hongguo", "huangguo-video", "huangdou", "huangguoai", "cloudfront"})
            sites << SourceSite::byId(QString::fromLatin1(id));
        // Only the current source moves, to the front; the other four keep their order. An id that
        // is not in the list, as in the second check, leaves the order as it was.
        const QList<SourceSite> ordered = orderedSources(sites, QStringLiteral("huangguoai"));
        QStringList ids;
        for (const SourceSite &site : ordered)
            ids << site.id;
        QCOMPARE(ids, QStringList({"huangguoai", "hongguo", "huangguo-video", "huangdou", "cloudfront"}));
        QCOMPARE(orderedSources(sites, QStringLiteral("sorani")), sites);

        // "huangguo-video" is left without a status on purpose. It still counts as an entry but
        // adds nothing to the sum: 12 + 30 = 42 for three entries.
        QHash<QString, SourceStatus> statuses;
        statuses.insert(QStringLiteral("huangguoai"), statusOf(Json{{"count", 12}}));
        statuses.insert(QStringLiteral("cloudfront"), statusOf(Json{{"count", 30}}));
        // A group takes the place of its first member and gathers the later ones. "huangguoai"
        // leads the ordered list, so its group comes first and draws in "cloudfront" from the end.
        const QList<SourceListGroup> groups = SourceListGroup::of(ordered, QStringLiteral("huangguoai"), statuses);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups[0].id, QStringLiteral("huangguo"));
        QCOMPARE(groups[0].name, QStringLiteral("黄果"));
        QVERIFY(groups[0].expandable);
        QVERIFY(groups[0].initiallyOpen);
        QCOMPARE(groups[0].subtitle, QStringLiteral("3 个入口 · 42 部"));
        QCOMPARE(groups[0].sources, QStringList({"huangguoai", "huangguo-video", "cloudfront"}));
        QCOMPARE(groups[1].sources, QStringList({"hongguo"}));
        QVERIFY(!groups[1].expandable);
        QCOMPARE(groups[1].subtitle, QString());
        QCOMPARE(groups[2].sources, QStringList({"huangdou"}));
        // The same group stays closed when the current source is outside it.
        QVERIFY(!SourceListGroup::of(ordered, kSource, statuses)[0].initiallyOpen);
    }

    // Only the screen's drama of that very source travels with a job.
    void jobDrama()
    {
        // The two ids share the number 7 and differ in their source, so a match on the number
        // alone would be noticed.
        const Drama own = makeDrama(QStringLiteral("hongguo:7"));
        const Drama other = makeDrama(QStringLiteral("huangdou:7"), QStringLiteral("别处"), QStringLiteral("huangdou"));
        QCOMPARE(sourceJobDrama(own, kSource), std::optional(own));
        QCOMPARE(sourceJobDrama(other, kSource), std::nullopt);
        QCOMPARE(sourceJobDrama(std::nullopt, kSource), std::nullopt);
    }

    // Opening reads the status; a failed job request leaves its text until the next successful read, a failed
    // read its own, and a request clears them.
    void failuresStayUntilTheNextSuccess()
    {
        make();
        QCOMPARE(card().countText, QStringLiteral("150 部"));
        QVERIFY(card().actionsEnabled);

        DemoCoreControl::apply(Json{{"failures", {{"sourceJob", {{"error", "站源暂时不可用"}, {"code", "x"}}}}}});
        screen().run(kSource, QStringLiteral("update"));
        // run() marks the card busy before it returns, ahead of any answer, so this is checked
        // without a wait.
        QVERIFY(card().busy);
        QTRY_COMPARE(card().error, QStringLiteral("站源暂时不可用"));
        QVERIFY(!card().busy);
        // The null takes back the job failure, and the same call makes the status read fail. The
        // next error can then come from the read alone.
        DemoCoreControl::apply(Json{{"failures", {{"sourceJob", nullptr}, {"sourceStatus", {{"error", "读取失败"}}}}}});
        screen().refresh();
        settle();
        QCOMPARE(card().error, QStringLiteral("读取失败"));
        DemoCoreControl::apply(Json{{"failures", {{"sourceStatus", nullptr}}}});
        screen().refresh();
        settle();
        QCOMPARE(card().error, QString());

        // The core's own error shows when the page has none.
        DemoCoreControl::apply(Json{{"statusOverride", {{"error", "请求过于频繁"}}}});
        screen().refresh();
        settle();
        QCOMPARE(card().error, QStringLiteral("请求过于频繁"));
    }

    // The read goes out first and is handled after the job finished; its answer comes after the job's reply and is
    // dropped, so the card keeps the running job the reply reported. The next read counts again.
    void staleReadDoesNotOverwriteTheJob()
    {
        make();
        DemoCoreControl::apply(Json{{"delays", {{"sourceStatus", 700}}}});
        // The count proves that the read has left before run() is called. The test depends on that
        // order: a read sent after the job would be a valid answer.
        const int before = m_repository->reads;
        screen().refresh();
        QCOMPARE(m_repository->reads, before + 1);
        screen().run(kSource, QStringLiteral("update"));
        // Waits for the delayed read, so by now both answers have arrived, the read's last.
        settle();
        const SourceStatus kept = screen().statuses().value(kSource);
        // The values are those of the job's reply, running with 0 of 6 done. Had the late read
        // been stored, the job would appear as finished.
        QVERIFY(kept.running);
        QCOMPARE(kept.completed, 0);
        QCOMPARE(card().stageText, QStringLiteral("正在查找新剧 · 0/6"));

        DemoCoreControl::apply(Json{{"delays", {{"sourceStatus", 0}}}});
        screen().refresh();
        settle();
        QVERIFY(!screen().statuses().value(kSource).running);
        QCOMPARE(screen().statuses().value(kSource).operation, QStringLiteral("update"));
    }

    // "停止" while the stop request is on its way: disabled, and a second press sends nothing.
    void stopOnlyOnce()
    {
        make();
        // Steps of 60 s keep the job from ending by itself, and the 500 ms leave the stop request
        // unanswered while the checks below run.
        DemoCoreControl::apply(Json{{"jobStepMs", 60000}, {"delays", {{"cancelSourceJob", 500}}}});
        screen().run(kSource, QStringLiteral("update"));
        QTRY_VERIFY(card().running);
        // Running is not enough: "停止" also needs the job request itself to be answered, as a
        // pending request blocks it.
        QTRY_VERIFY(card().stopEnabled);
        QVERIFY(!card().actionsEnabled);
        screen().run(kSource, QStringLiteral("cancel"));
        QVERIFY(!card().stopEnabled);
        QVERIFY(card().running);
        // Both calls fall into the wait for the first stop and must send nothing. The counts below
        // show it: one cancel and one job.
        screen().run(kSource, QStringLiteral("cancel"));
        screen().run(kSource, QStringLiteral("update"));
        QTRY_VERIFY(!card().running);
        QCOMPARE(m_repository->cancels, 1);
        QCOMPARE(m_repository->jobDramas.size(), 1);
        QCOMPARE(screen().statuses().value(kSource).stage, QStringLiteral("已停止"));
        QVERIFY(card().actionsEnabled);
    }

    // 90 s ahead: the card counts down each second, redrawing only itself, and the actions come back at 0; the
    // save can be retried all along.
    void countdown()
    {
        // Set before make(), so that the very first read brings the countdown. The time is taken
        // from the manual clock, as the card measures against the same one.
        DemoCoreControl::apply(Json{{"statusOverride", {{"retryAt", iso(m_clock->clock().now().addSecs(90)).toStdString()},
                                                        {"storageError", "剧库写入失败"}}}});
        make();
        QCOMPARE(card().wait, 90);
        QCOMPARE(card().waitText, QStringLiteral("请在 90 秒后重试"));
        QVERIFY(!card().actionsEnabled);
        QVERIFY(card().retrySaveEnabled);
        // Attached after the page has opened, so the signals of the first read are not counted.
        QSignalSpy redraws(&screen(), &SourcesScreen::cardChanged);
        QSignalSpy groups(&screen(), &SourcesScreen::groupsChanged);
        for (int second = 89; second >= 1; --second) {
            m_clock->clock().advance(1000);
            QCOMPARE(card().wait, second);
            QVERIFY(!card().actionsEnabled);
            // A read falls due every 10 s within the loop. It has to end before the next tick, or
            // the following advance would meet a page still refreshing.
            settle();
        }
        // From 90 down to 1 is 89 ticks with one signal each. The reads in between return the same
        // status and add none.
        QCOMPARE(redraws.size(), 89);
        QCOMPARE(redraws.first().first().toString(), kSource);
        // The 90th second ends the pause on the tick itself, without waiting for another read.
        m_clock->clock().advance(1000);
        QCOMPARE(card().wait, 0);
        QCOMPARE(card().waitText, QString());
        QVERIFY(card().actionsEnabled);
        QVERIFY(card().retrySaveEnabled);
        QCOMPARE(groups.size(), 0);
    }

    void checkOpensItsDetailsAtOnce()
    {
        make();
        QVERIFY(!card().expanded);
        // Holds the job's reply back for 300 ms, so the next two checks see the card before the
        // core has answered.
        DemoCoreControl::apply(Json{{"delays", {{"sourceJob", 300}}}});
        screen().run(kSource, QStringLiteral("check"));
        QVERIFY(card().expanded);
        QVERIFY(card().busy);
        readUntilIdle();
        QVERIFY(card().expanded);
        QCOMPARE(card().healthLabel, QStringLiteral("连接检测通过"));
        QCOMPARE(card().steps.size(), 3);
        // Closes the details by hand, to show that the catalogue check opens them again.
        screen().toggleDetails(kSource);
        QVERIFY(!card().expanded);
        screen().run(kSource, QStringLiteral("checkCatalog"));
        QVERIFY(card().expanded);
        readUntilIdle();
        QCOMPARE(card().healthLabel, QStringLiteral("目录正常 · 播放未检测"));
        screen().run(kSource, QStringLiteral("update"));
        // The details can be folded while a request is on its way, and starting an update does not
        // hold them open.
        screen().toggleDetails(kSource);
        QVERIFY(!card().expanded);
        readUntilIdle();
    }

    // Opened for a failed drama, its source's jobs carry it: the demo's check takes its title as the sample.
    void openedWithADrama()
    {
        make(false);
        const Drama drama = demoDrama(6);
        // Source and drama are set before open(), as the page would get them from its caller.
        screen().setCurrentSourceId(drama.source);
        screen().setDrama(drama);
        screen().open();
        settle();
        screen().run(kSource, QStringLiteral("check"));
        QTRY_COMPARE(m_repository->jobDramas.size(), 1);
        QCOMPARE(m_repository->jobDramas.first(), std::optional(drama));
        readUntilIdle();
        QCOMPARE(card().sampleText, QStringLiteral("检测剧集：") + drama.title);
    }

    // Answers that arrive after a switch to another user are dropped, failures too; the list follows the store.
    void userSwitchDropsLateAnswers()
    {
        make();
        const SourceStatus before = screen().statuses().value(kSource);
        // Both answers take 400 ms, so the user is switched while the read and the job request are
        // still out.
        DemoCoreControl::apply(Json{{"delays", {{"sourceStatus", 400}, {"sourceJob", 400}}}});
        screen().refresh();
        screen().run(kSource, QStringLiteral("update"));
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        settle();
        // Dropping the late reply must still release the card. If it did not, the source would
        // stay busy with no request left to free it.
        QTRY_VERIFY(!card().busy);
        // Equal to the status read before the switch, although the core did accept the update.
        QCOMPARE(screen().statuses().value(kSource), before);
        QCOMPARE(screen().errors().value(kSource), QString());
        QCOMPARE(screen().empty(), false);
    }

    // Several sources whose status reads answer at once: each read rebuilds the page's list of sites while the
    // refresh still walks it, and every source is read exactly once.
    void readsThatAnswerAtOnce()
    {
        // In force before the store is made, since the store's list of sources depends on it.
        const test::EnabledSourcesScope enabled({QStringLiteral("hongguo"), QStringLiteral("hanxiaoquan"),
                                           QStringLiteral("guipian")});
        LocalStore store(test::administratorRecord(Json::object()));
        QCOMPARE(store.sources().size(), 3);
        ImmediateRepository repository;
        // Declared after the repository and the store, so that it is destroyed before either of
        // them.
        SourcesScreen page;
        page.setRepository(&repository);
        page.setStore(&store);
        page.open();
        QTRY_VERIFY(!page.refreshing());
        QCOMPARE(repository.reads, QStringList({"hongguo", "hanxiaoquan", "guipian"}));
        QCOMPARE(page.statuses().size(), 3);
        page.refresh();
        QTRY_VERIFY(!page.refreshing());
        // Three more reads after the first three, so a second refresh asks each source once again.
        QCOMPARE(repository.reads.size(), 6);
    }

    // Statuses are read every 10 s while nothing runs, every 2 s while a job runs.
    void cadence()
    {
        make();
        // The read made by opening the page; the 10 s count from there.
        QCOMPARE(m_repository->reads, 1);
        for (int second = 1; second <= 9; ++second) {
            m_clock->clock().advance(1000);
            settle();
        }
        QCOMPARE(m_repository->reads, 1);
        m_clock->clock().advance(1000);
        settle();
        QCOMPARE(m_repository->reads, 2);

        DemoCoreControl::apply(Json{{"jobStepMs", 60000}});
        // A job this slow stays running for the six seconds below, which keeps the page at the
        // shorter interval.
        screen().run(kSource, QStringLiteral("update"));
        QTRY_VERIFY(card().running);
        for (int second = 1; second <= 6; ++second) {
            m_clock->clock().advance(1000);
            settle();
        }
        // Two reads so far plus one each at 2, 4 and 6 s make 5. Starting the job adds none of its
        // own.
        QCOMPARE(m_repository->reads, 5);
    }

    // The copy goes to the clipboard, and "诊断信息已复制" shows for 4 s.
    void copyToTheClipboard()
    {
        DemoCoreControl::apply(Json{{"statusOverride", {{"health", failedHealth()}}}});
        make();
        // Cleared, so that the comparison below cannot meet a text left by another test.
        QGuiApplication::clipboard()->clear();
        screen().copy(kSource);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 sourceDiagnostics(SourceSite::byId(kSource), screen().statuses().value(kSource)));
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("解析：超时\n HTTP 0 · 5 ms\n")));
        QCOMPARE(Toaster::instance().message(), QStringLiteral("诊断信息已复制"));
        // One millisecond short of 4 s the toast still shows, and the next one ends it, which pins
        // the limit exactly.
        m_clock->clock().advance(3999);
        QVERIFY(Toaster::instance().showing());
        m_clock->clock().advance(1);
        QVERIFY(!Toaster::instance().showing());
    }

    // A repository that cannot manage sources: idle statuses, nothing enabled, and a job request says why.
    void localFileRepository()
    {
        LocalFileRepository repository;
        LocalStore store(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        SourcesScreen page;
        page.setRepository(&repository);
        page.setStore(&store);
        page.open();
        QTRY_VERIFY(!page.refreshing());
        QCOMPARE(page.statuses().value(kSource), SourceStatus::idle(kSource));
        QVERIFY(!page.cardOf(kSource).actionsEnabled);
        page.run(kSource, QStringLiteral("update"));
        // The refusal arrives as the card's error, in the same place as a failed request, so the
        // page needs no special case to show it.
        QTRY_COMPARE(page.cardOf(kSource).error, QStringLiteral("当前环境不支持站源管理"));
        // The plain fake answers false, so the behaviour above comes from the override.
        QVERIFY(!FakeRepository().isLocalFileRepository());
    }
};

// A main of its own, because the zone must be set before Qt or the C library first converts a
// time. Set later, cached zone data could give other hours than the tables expect.
int main(int argc, char **argv)
{
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    QGuiApplication app(argc, argv);
    TestSourcesScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sources_screen.moc"
