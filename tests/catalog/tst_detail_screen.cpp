#include "catalog/detail_screen.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/download_selection.h"
#include "core/native_repository.h"
#include "core/playback_launcher.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The drama page's controller over the demo core and a real store: what the play button says and what the player
// is given, the VIP question, the download picker and its messages, the status of a failed or empty load, the
// season chips, and a profile switch while the page is open.
namespace {

const QString kPlayer = QStringLiteral("qrc:/Kavelin/Playback/PlayerScreen.qml");
const QString kPicker = QStringLiteral("qrc:/Kavelin/Media/DownloadPicker.qml");
const QString kDownloads = QStringLiteral("qrc:/Kavelin/Media/DownloadsScreen.qml");
const QString kDetail = QStringLiteral("qrc:/Kavelin/Catalog/DetailScreen.qml");

class TestToaster final : public Toaster
{
};

// Keeps the focus each confirmation asked for, and answers from the script like its base.
class FocusDialogs final : public test::FakeDialogs
{
public:
    QStringList focuses;

    QCoro::Task<bool> confirm(Confirmation request) override
    {
        focuses.append(request.focus);
        return test::FakeDialogs::confirm(std::move(request));
    }
};

// A repository whose drama comes back with `count` plain episodes, numbered from 1.
class CountedRepository final : public FakeRepository
{
public:
    explicit CountedRepository(int count) : m_count(count) {}

    QCoro::Task<DramaDetail> detail(Drama drama) override
    {
        DramaDetail detail{drama, {}, {}};
        for (int i = 1; i <= m_count; ++i)
            detail.episodes.append(Episode::fromJson(Json{{"id", std::to_string(i)}}, i));
        co_return detail;
    }

private:
    int m_count;
};

// A repository of one-episode dramas whose metadata supplement waits for the test's answer.
class SupplementedRepository final : public FakeRepository
{
public:
    Completion<std::optional<Drama>> answer;
    int asked = 0;

    QCoro::Task<DramaDetail> detail(Drama drama) override
    {
        DramaDetail detail{drama, {}, {}};
        detail.episodes.append(Episode::fromJson(Json{{"id", "1"}}, 1));
        co_return detail;
    }

    QCoro::Task<std::optional<Drama>> supplementMetadata(Drama) override
    {
        ++asked;
        const Completion<std::optional<Drama>> pending = answer;
        co_return co_await pending;
    }
};

Json catalogPage(int page)
{
    return DemoCoreControl::data(Json{{"action", "catalog"}, {"source", "hongguo"}, {"page", page}, {"query", ""},
                                      {"category", ""}, {"force", false}, {"session", "test:detail"},
                                      {"sequence", page}});
}

WatchEntry watchOf(const Drama &drama, qint64 episode, double position, double duration)
{
    WatchEntry entry;
    entry.drama = drama;
    entry.episode = episode;
    entry.position = position;
    entry.duration = duration;
    return entry;
}

} // namespace

class TestDetailScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // A drama of over 100 episodes with VIP ones, one with free episodes only up to 6 at least, a season pair.
    Drama m_long;
    DramaDetail m_longDetail;
    Drama m_free;
    DramaDetail m_freeDetail;
    Drama m_season1;
    Drama m_season2;
    QList<Drama> m_listing;

    std::unique_ptr<test::FakeServices> m_services;
    FocusDialogs m_dialogs;
    TestToaster m_toaster;
    std::optional<test::InstanceScope<Toaster>> m_toasterScope;
    // The player's own launcher, so that the page's openings reach the fake navigator as the application's do.
    DirectPlaybackLauncher m_launcher;
    test::InstanceScope<PlaybackLauncher> m_launcherScope{&m_launcher};
    std::shared_ptr<MemoryPreferences> m_preferences;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<NativeRepository> m_repository;
    std::unique_ptr<DetailScreen> m_page;

    test::FakeNavigator &navigator() { return m_services->navigator; }

    DetailScreen &open(const Drama &drama, bool download = false, AppRepository *repository = nullptr)
    {
        m_page = std::make_unique<DetailScreen>();
        m_page->setDrama(drama);
        m_page->setRepository(repository ? repository : m_repository.get());
        m_page->setStore(m_store.get());
        m_page->setDownload(download);
        m_page->open();
        settle();
        return *m_page;
    }

    // Until the load and the store's writes it started are done.
    void settle()
    {
        QTRY_VERIFY(!m_page->loading());
        test::wait(m_store->waitForQueuedWork());
        QTest::qWait(20);
    }

    QList<test::FakeNavigator::Pushed> pushesOf(const QString &page) const
    {
        QList<test::FakeNavigator::Pushed> found;
        for (const auto &push : m_services->navigator.pushes) {
            if (push.page.toString() == page)
                found.append(push);
        }
        return found;
    }

    static int indexOfNumber(const DramaDetail &detail, qint64 number)
    {
        for (int i = 0; i < detail.episodes.size(); ++i) {
            if (detail.episodes.at(i).number == number)
                return i;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        for (int page = 1; page <= 8; ++page) {
            const Json items = catalogPage(page)["items"];
            for (const Json &item : items)
                m_listing.append(Drama::fromJson(item));
        }
        for (const Drama &drama : std::as_const(m_listing)) {
            const DramaDetail detail = DramaDetail::fromJson(
                DemoCoreControl::data(Json{{"action", "detail"}, {"drama", drama.toJson()}}));
            const bool vip = std::any_of(detail.episodes.cbegin(), detail.episodes.cend(),
                                         [](const Episode &episode) { return episode.vip; });
            if (m_long.id.isEmpty() && detail.episodes.size() > 100 && vip) {
                m_long = drama;
                m_longDetail = detail;
            }
            if (m_free.id.isEmpty() && detail.episodes.size() >= 8 && !detail.episodes.at(0).vip
                && std::none_of(detail.episodes.cbegin(), detail.episodes.cbegin() + 6,
                                [](const Episode &episode) { return episode.vip; })) {
                m_free = drama;
                m_freeDetail = detail;
            }
            if (drama.title.endsWith(QStringLiteral(" 第二季")) && m_season2.id.isEmpty()) {
                const QString base = drama.title.chopped(4);
                for (const Drama &other : std::as_const(m_listing)) {
                    if (other.title == base) {
                        m_season1 = other;
                        m_season2 = drama;
                    }
                }
            }
        }
        QVERIFY(!m_long.id.isEmpty());
        QVERIFY(!m_free.id.isEmpty());
        QVERIFY2(!m_season1.id.isEmpty(), "the demo lists a first season and its second");
    }

    void init()
    {
        // The page only queues downloads; what it queues never needs to transfer here.
        DemoCoreControl::apply(Json{{"reset", true}, {"downloadsHeld", true}});
        m_services = std::make_unique<test::FakeServices>();
        Dialogs::setInstance(&m_dialogs);
        m_dialogs.script.clear();
        m_dialogs.asked.clear();
        m_dialogs.focuses.clear();
        m_dialogs.whileOpen = nullptr;
        m_toasterScope.emplace(&m_toaster);
        // "kid" has no PIN and may not download.
        Json list = Json::array();
        list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
        Json kid = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
        kid["download"] = false;
        list.push_back(kid);
        m_preferences = test::storedRecord(Json::object({{"profiles", json::dump(list)}, {"forceLogin", false}}));
        m_store = std::make_unique<LocalStore>(m_preferences);
        m_repository = std::make_unique<NativeRepository>();
        m_repository->setStore(m_store.get());
    }

    void cleanup()
    {
        m_page.reset();
        if (m_store)
            test::wait(m_store->waitForQueuedWork());
        m_repository.reset();
        m_store.reset();
        m_toaster.dismiss();
        m_toasterScope.reset();
        m_services.reset();
    }

    void resumePoint_data()
    {
        // An entry's episode (0: no entry), position and duration.
        QTest::addColumn<qint64>("episode");
        QTest::addColumn<double>("watched");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<double>("position");
        const qint64 last = m_freeDetail.episodes.constLast().number;
        const QString lastLabel = QStringLiteral("继续播放 · 第 %1 集").arg(last);
        QTest::newRow("none") << qint64(0) << 0.0 << 0.0 << QStringLiteral("立即播放") << qint64(1) << 0.0;
        QTest::newRow("episode 5 unfinished") << qint64(5) << 300.0 << 600.0 << QStringLiteral("继续播放 · 第 5 集")
                                              << qint64(5) << 300.0;
        QTest::newRow("episode 5 finished, 6 next") << qint64(5) << 599.5 << 600.0
                                                    << QStringLiteral("继续播放 · 第 6 集") << qint64(6) << 0.0;
        QTest::newRow("last finished") << last << 600.0 << 600.0 << lastLabel << last << 0.0;
        QTest::newRow("unknown number") << qint64(9999) << 30.0 << 600.0 << lastLabel << last << 0.0;
    }

    // What the play button says, and where the player it opens starts.
    void resumePoint()
    {
        QFETCH(qint64, episode);
        QFETCH(double, watched);
        QFETCH(double, duration);
        QFETCH(QString, label);
        QFETCH(qint64, number);
        QFETCH(double, position);
        if (episode > 0)
            test::wait(m_store->saveWatch(watchOf(m_free, episode, watched, duration)));
        // The last episodes may be VIP ones: the user tries them.
        m_dialogs.script = {true};
        DetailScreen &page = open(m_free);
        QCOMPARE(page.playLabel(), label);
        QVERIFY(page.playEnabled());

        page.playResume();
        QTRY_COMPARE(pushesOf(kPlayer).size(), 1);
        const QVariantMap properties = pushesOf(kPlayer).constFirst().properties;
        const PlayerLaunch launch = properties.value(QStringLiteral("launch")).value<PlayerLaunch>();
        QCOMPARE(launch.detail.drama.id, m_free.id);
        QCOMPARE(launch.detail.episodes.size(), m_freeDetail.episodes.size());
        QCOMPARE(launch.index, indexOfNumber(m_freeDetail, number));
        QCOMPARE(launch.startPosition, position);
        QCOMPARE(launch.local, false);
        QCOMPARE(launch.allowOnline, true);
        QCOMPARE(launch.mediaItemId, QString());
        QCOMPARE(properties.value(QStringLiteral("repository")).value<QObject *>(), m_repository.get());
        QCOMPARE(properties.value(QStringLiteral("store")).value<QObject *>(), m_store.get());
        QCOMPARE(launch.incoming.data(), nullptr);
    }

    // A tile always starts its episode from the beginning, the resume point's own included.
    void tileStartsAtZero()
    {
        test::wait(m_store->saveWatch(watchOf(m_free, 5, 300, 600)));
        DetailScreen &page = open(m_free);
        page.play(indexOfNumber(m_freeDetail, 5));
        QTRY_COMPARE(pushesOf(kPlayer).size(), 1);
        QCOMPARE(pushesOf(kPlayer).constFirst().properties.value(QStringLiteral("launch")).value<PlayerLaunch>().startPosition,
                 0.0);
        QVERIFY(m_dialogs.asked.isEmpty());
    }

    // A VIP episode asks first; "取消" opens nothing, and in television mode the focus starts on it.
    void vipQuestion_data()
    {
        QTest::addColumn<bool>("television");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("focus");
        QTest::newRow("cancel") << false << false << QString();
        QTest::newRow("cancel, television") << true << false << QStringLiteral("no");
        QTest::newRow("try") << false << true << QString();
    }

    void vipQuestion()
    {
        QFETCH(bool, television);
        QFETCH(bool, accept);
        QFETCH(QString, focus);
        DetailScreen &page = open(m_long);
        page.setTelevision(television);
        const auto vip = std::find_if(m_longDetail.episodes.cbegin(), m_longDetail.episodes.cend(),
                                      [](const Episode &episode) { return episode.vip; });
        m_dialogs.script = {accept};
        page.play(int(vip - m_longDetail.episodes.cbegin()));
        QTRY_COMPARE(m_dialogs.asked.size(), 1);
        QCOMPARE(m_dialogs.asked.constFirst().title, QStringLiteral("这是一集 VIP 内容"));
        QCOMPARE(m_dialogs.asked.constFirst().text, QStringLiteral("站源可能只提供试看或限制播放。"));
        QCOMPARE(m_dialogs.focuses.constFirst(), focus);
        QTest::qWait(20);
        QCOMPARE(pushesOf(kPlayer).size(), accept ? 1 : 0);
    }

    // Opened to download, the picker opens once after the first load, only for a user who may download, and a
    // refresh does not open it again.
    void downloadFlag_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("pickers");
        QTest::newRow("may download") << QStringLiteral("default") << 1;
        QTest::newRow("may not") << QStringLiteral("kid") << 0;
    }

    void downloadFlag()
    {
        QFETCH(QString, user);
        QFETCH(int, pickers);
        if (user != u"default") {
            test::wait(m_store->switchProfile(user, QString()));
            QVERIFY(!m_store->canDownload());
        }
        DetailScreen &page = open(m_free, true);
        QTest::qWait(20);
        QCOMPARE(pushesOf(kPicker).size(), pickers);
        page.load();
        settle();
        QCOMPARE(pushesOf(kPicker).size(), pickers);
        if (pickers > 0) {
            const DownloadPickerRequest request =
                pushesOf(kPicker).constFirst().properties.value(QStringLiteral("request")).value<DownloadPickerRequest>();
            QCOMPARE(request.detail.episodes.size(), m_freeDetail.episodes.size());
            QCOMPARE(request.compact, false);
        }
    }

    // The same selection twice: the first adds its episodes, the second finds them queued; each message stays
    // with "查看", which opens the download list.
    void enqueueTwice()
    {
        DetailScreen &page = open(m_long);
        QVERIFY(page.downloadVisible());
        const DownloadSelection selection = DownloadSelection::initial(m_longDetail.episodes, 720, false);
        QVERIFY(selection.count() > 0);
        navigator().script = {QVariant::fromValue(selection), QVariant::fromValue(selection)};

        page.downloadEpisodes();
        QTRY_COMPARE(m_toaster.message(), QStringLiteral("已加入 %1 集，已有任务自动跳过").arg(selection.count()));
        QCOMPARE(m_toaster.actionLabel(), QStringLiteral("查看"));
        page.downloadEpisodes();
        QTRY_COMPARE(m_toaster.message(), QStringLiteral("所选集数已在下载列表中"));
        QCOMPARE(m_toaster.actionLabel(), QStringLiteral("查看"));

        m_toaster.activate();
        QVERIFY(!m_toaster.showing());
        QTRY_COMPARE(pushesOf(kDownloads).size(), 1);
        QCOMPARE(pushesOf(kDownloads).constFirst().properties.value(QStringLiteral("request")).value<DownloadsRequest>().embedded,
                 false);
    }

    // Leaving the picker queues nothing; a failed enqueue shows the core's message, without an action.
    void enqueueLeftOrFailed()
    {
        DetailScreen &page = open(m_long);
        page.downloadEpisodes();
        QTRY_COMPARE(pushesOf(kPicker).size(), 1);
        QTest::qWait(20);
        QVERIFY(!m_toaster.showing());

        DemoCoreControl::apply(Json{{"failures", {{"enqueueDownloads", {{"error", "下载目录不可写"}, {"code", "io"}}}}}});
        navigator().script = {QVariant::fromValue(DownloadSelection::initial(m_longDetail.episodes, 0, true))};
        page.downloadEpisodes();
        QTRY_COMPARE(m_toaster.message(), QStringLiteral("下载目录不可写"));
        QCOMPARE(m_toaster.actionLabel(), QString());
    }

    // A failed load shows its message under "剧集信息暂时不可用" and retries the known record's cover; an empty
    // one says there is nothing to play. Either way play is off and says "立即播放".
    void episodeStatus()
    {
        DemoCoreControl::apply(Json{{"failures", {{"detail", {{"error", "站源维护中"}, {"code", "busy"}}}}}});
        const qint64 covers = m_repository->updates()->coverRevision(m_free.id);
        DetailScreen &failed = open(m_free);
        QCOMPARE(failed.statusTitle(), QStringLiteral("剧集信息暂时不可用"));
        QCOMPARE(failed.statusMessage(), QStringLiteral("站源维护中"));
        QVERIFY(!failed.playEnabled());
        QCOMPARE(m_repository->updates()->coverRevision(m_free.id), covers + 1);

        DemoCoreControl::apply(Json{{"reset", true}, {"downloadsHeld", true}});
        failed.load();
        settle();
        QCOMPARE(failed.statusTitle(), QString());
        QVERIFY(failed.canShowEpisodes());

        CountedRepository empty(0);
        DetailScreen &none = open(m_free, true, &empty);
        QCOMPARE(none.statusTitle(), QStringLiteral("暂时没有可播放的集数"));
        QCOMPARE(none.statusMessage(), QStringLiteral("可以更新剧集信息后重试。"));
        QCOMPARE(none.playLabel(), QStringLiteral("立即播放"));
        QVERIFY(!none.playEnabled());
        none.playResume();
        QTest::qWait(20);
        QVERIFY(pushesOf(kPlayer).isEmpty());
        // Opened to download, an empty list opens no picker.
        QVERIFY(pushesOf(kPicker).isEmpty());
        m_page.reset();
    }

    // A profile switch while the page is open: it is no longer allowed, and the load that finishes afterwards
    // changes nothing.
    void profileSwitch()
    {
        DemoCoreControl::apply(Json{{"delays", {{"detail", 300}}}});
        m_page = std::make_unique<DetailScreen>();
        m_page->setDrama(m_free);
        m_page->setRepository(m_repository.get());
        m_page->setStore(m_store.get());
        m_page->open();
        QVERIFY(m_page->allowed());
        test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        QVERIFY(!m_page->allowed());
        QTest::qWait(500);
        QVERIFY(!m_page->detail());
        QCOMPARE(m_page->error(), QString());
        m_page->playResume();
        m_page->downloadEpisodes();
        QTest::qWait(20);
        QVERIFY(navigator().pushes.isEmpty());
    }

    // A supplement that answers after a switch of user is dropped: neither shown nor published app-wide (nor
    // refreshed into the new user's store). Without a switch it is shown and published.
    void supplementAfterASwitch_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::newRow("same user") << false;
        QTest::newRow("switched") << true;
    }

    void supplementAfterASwitch()
    {
        QFETCH(bool, switched);
        SupplementedRepository repository;
        open(m_free, false, &repository);
        QTRY_COMPARE(repository.asked, 1);
        if (switched)
            test::wait(m_store->switchProfile(QStringLiteral("kid"), QString()));
        Drama supplemented = m_free;
        supplemented.description = QStringLiteral("补充简介");
        repository.answer.resolve(std::optional<Drama>(supplemented));
        QTest::qWait(50);
        test::wait(m_store->waitForQueuedWork());
        const QString expected = switched ? m_free.description : QStringLiteral("补充简介");
        QCOMPARE(m_page->detail()->drama.description, expected);
        QCOMPARE(repository.updates()->current(m_free).description, expected);
    }

    // The seasons of a series as chips, the shown one selected; another season replaces the page, marking its
    // notice read first.
    void seasons()
    {
        test::wait(m_store->refreshDramas(m_listing));
        test::wait(m_store->toggleFavorite(m_season1));
        test::wait(m_store->refreshDramas(m_listing));
        const std::optional<FollowState> before = m_store->following(m_season1.id);
        QVERIFY(before && before->seriesSeason(m_season2.id) && !before->seriesSeason(m_season2.id)->read);

        DetailScreen &page = open(m_season1);
        const QVariantList chips = page.seriesChips();
        QVERIFY(chips.size() >= 2);
        QCOMPARE(chips.at(0).toMap().value(QStringLiteral("id")).toString(), m_season1.id);
        QVERIFY(chips.at(0).toMap().value(QStringLiteral("selected")).toBool());
        QCOMPARE(chips.at(0).toMap().value(QStringLiteral("label")).toString(),
                 QStringLiteral("第 1 季 · ") + m_season1.title);
        QCOMPARE(chips.at(1).toMap().value(QStringLiteral("id")).toString(), m_season2.id);
        QVERIFY(chips.at(1).toMap().value(QStringLiteral("unread")).toBool());

        page.openSeriesDrama(m_season1.id);
        page.openSeriesDrama(m_season2.id);
        QTRY_COMPARE(navigator().replacements.size(), 1);
        const auto &replaced = navigator().replacements.constFirst();
        QCOMPARE(replaced.page.toString(), kDetail);
        QCOMPARE(replaced.from, m_page.get());
        QCOMPARE(replaced.properties.value(QStringLiteral("drama")).value<Drama>().id, m_season2.id);
        QCOMPARE(replaced.properties.value(QStringLiteral("download")).toBool(), false);
        QVERIFY(m_store->following(m_season1.id)->seriesSeason(m_season2.id)->read);
    }

    // The follow menu offers the three statuses (the current one ticked) and "取消追剧" once followed; an entry
    // sets its status (following first), and "取消追剧" unfollows; the update chip marks read.
    void followMenu()
    {
        DetailScreen &page = open(m_free);
        const auto entries = [&page] {
            QStringList list;
            for (const QVariant &item : page.followItems()) {
                const QVariantMap entry = item.toMap();
                list.append(entry.value(QStringLiteral("value")).toString()
                            + (entry.value(QStringLiteral("ticked")).toBool() ? QStringLiteral("*") : QString()));
            }
            return list;
        };
        QCOMPARE(page.followLabel(), QStringLiteral("加入追剧"));
        QCOMPARE(entries(), QStringList({"planned", "watching", "watched"}));
        QCOMPARE(page.followItems().constFirst().toMap().value(QStringLiteral("label")).toString(),
                 QStringLiteral("想看"));
        page.chooseFollow(QStringLiteral("watching"));
        QTRY_COMPARE(page.followLabel(), QStringLiteral("在看"));
        QVERIFY(m_store->isFavorite(m_free.id));
        QCOMPARE(entries(), QStringList({"planned", "watching*", "watched", "remove"}));
        page.chooseFollow(QStringLiteral("watched"));
        QTRY_COMPARE(page.followLabel(), QStringLiteral("已看 · 手动标记"));
        page.chooseFollow(QStringLiteral("remove"));
        QTRY_VERIFY(!m_store->isFavorite(m_free.id));
        QCOMPARE(page.followLabel(), QStringLiteral("加入追剧"));
        QCOMPARE(page.updateChip(), QString());
        // No dialog is involved any more.
        QVERIFY(m_dialogs.asked.isEmpty());
    }

    // Locating episode index 120 shows the third range; where the list scrolls and the grid's columns.
    void locating()
    {
        CountedRepository episodes(150);
        DetailScreen &page = open(m_free, false, &episodes);
        page.locate(120);
        QCOMPARE(page.page(), 2);
        QCOMPARE(page.pageEpisodes().constFirst().toMap().value(QStringLiteral("index")).toInt(), 100);
        QCOMPARE(page.pageEpisodes().size(), 50);
        m_page.reset();
    }

    // The small line of date, heat and plays; a figure that names itself is not named again.
    void statisticsLine_data()
    {
        QTest::addColumn<QString>("views");
        QTest::addColumn<QString>("line");
        QTest::newRow("a bare figure") << "2152.4万" << "2026-01-02 上线 · 热度 98 · 播放 2152.4万";
        QTest::newRow("a figure with its unit") << "2152.4万次播放" << "2026-01-02 上线 · 热度 98 · 2152.4万次播放";
        QTest::newRow("none") << "" << "2026-01-02 上线 · 热度 98";
    }

    void statisticsLine()
    {
        QFETCH(QString, views);
        QFETCH(QString, line);
        Drama drama = m_free;
        drama.onlineDate = QStringLiteral("2026-01-02");
        drama.heat = QStringLiteral("98");
        drama.views = views;
        DetailScreen page;
        page.setDrama(drama);
        QCOMPARE(page.statistics(), line);
    }

    void geometry_data()
    {
        QTest::addColumn<int>("episodes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("two digits") << 80 << qreal(600) << 6;
        QTest::newRow("three digits") << 120 << qreal(600) << 6;
        QTest::newRow("four digits") << 1200 << qreal(600) << 6;
        QTest::newRow("five digits") << 12000 << qreal(600) << 5;
        QTest::newRow("a body of 959") << 120 << qreal(959) << 11;
        QTest::newRow("narrow") << 80 << qreal(100) << 1;
        QTest::newRow("wide") << 80 << qreal(2000) << 12;
    }

    void geometry()
    {
        QFETCH(int, episodes);
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QList<qint64> numbers;
        for (int i = 1; i <= episodes; ++i)
            numbers.append(i);
        QCOMPARE(DetailScreen::episodeColumns(numbers, width), columns);
        QCOMPARE(DetailScreen::episodeRowHeight(), qreal(54));
        QCOMPARE(DetailScreen::episodeRowHeight(2), qreal(70));
    }

    void scrollTarget()
    {
        // Row 4 of 5 columns (index 120 is the 21st of its range), below a bar at 400 of height 80.
        QCOMPARE(DetailScreen::locateOffset(120, 5, 54, 400, 80, 600, 5000), 400 + 80 + 4 * 64 - 180.0);
        QCOMPARE(DetailScreen::locateOffset(0, 5, 54, 0, 80, 600, 5000), 0.0);
        QCOMPARE(DetailScreen::locateOffset(149, 5, 54, 400, 80, 600, 500), 500.0);
    }
};

QTEST_GUILESS_MAIN(TestDetailScreen)
#include "tst_detail_screen.moc"
