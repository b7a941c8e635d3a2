/*
 * Drives a RecommendationsScreen through loading, paging, category changes, failures, warnings and
 * merged records, and checks its state against what the core last handed out. Most tests call
 * make(), which joins a store, a repository and a screen, then set delays, failures or warnings on
 * the core before starting the read these should affect. One test uses fakes in place of the core.
 * The core's state outlives a single test, so init() and cleanup() reset it, and cleanup() waits
 * for leftover reads to end.
 */
#include "catalog/recommendations_screen.h"
#include "core/catalog_updates.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/drama_builder.h"
#include "support/fake_repository.h"
#include "support/fake_repository_roles.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "ui/keyed_list_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <optional>

// The feed's controller on the demo core, slowed, failed and warned by its controls. Where the feed stands in the
// demo's round shows through "cachedRecommendations", which answers the current batch without moving on: its
// page is the batch number, 1 after a fresh or forced read.
namespace {

const std::string kShortPlay = "short_play";

// Asks the core directly, past the screen and the repository, so that a test has an independent
// answer to compare the screen with.
Json currentBatch(const std::string &category)
{
    return DemoCoreControl::data(Json{{"action", "cachedRecommendations"}, {"category", category}});
}

int batchNumber(const std::string &category)
{
    return currentBatch(category)["page"].get<int>();
}

// Keeps the order of the items, so comparing two such lists checks the order of the dramas as well
// as their identity.
QStringList idsOf(const Json &page)
{
    QStringList ids;
    for (const Json &item : page["items"])
        ids.append(Drama::fromJson(item).id);
    return ids;
}

QStringList idsOf(const QList<Drama> &dramas)
{
    QStringList ids;
    for (const Drama &drama : dramas)
        ids.append(drama.id);
    return ids;
}

// The empty object names no control to change; the call is made for the count in its reply. This
// is the core's own count, apart from the reads that the repository tracks.
int activeReads()
{
    return DemoCoreControl::apply(Json::object())["activeReads"].get<int>();
}

} // namespace

class TestRecommendationsScreen : public QObject
{
    Q_OBJECT

    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    // Holds pointers to the repository and the store, so it is declared after them and destroyed
    // before them.
    std::optional<RecommendationsScreen> m_screen;

    // Dereferences without a check: make() must have run, and the screen must not have been reset
    // yet.
    RecommendationsScreen &screen() { return *m_screen; }

    // Leaves the screen unopened, so that a test can still set controls or attach signal spies
    // before the first read.
    void make(const Json &values = Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}}))
    {
        m_store.emplace(test::storedRecord(values));
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        m_screen.emplace();
        m_screen->setRepository(&*m_repository);
        m_screen->setStore(&*m_store);
    }

    void openAndSettle()
    {
        m_screen->open();
        settle();
    }

    // Runs the event loop, which the replies need to arrive. A load makes the screen busy at once,
    // so call this after starting one; an idle screen passes straight away.
    void settle() { QTRY_VERIFY(m_screen->idle()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the path below is asked for. Without test mode, the recursive removal
        // would hit the user's real application data.
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        DemoCoreControl::reset(4);
        NativeRepository repository;
        test::wait(repository.initialize());
    }

    void init() { DemoCoreControl::reset(4); }

    void cleanup()
    {
        // The screen goes first because it points to the repository and the store, which are still
        // needed while its last replies come in.
        m_screen.reset();
        // Every reply the screen left behind reaches the repository before it goes, so that no read outlives
        // the test that started it.
        if (m_repository)
            QTRY_VERIFY(m_repository->activeReads().empty());
        // Delivers events already queued while the repository still exists.
        QCoreApplication::processEvents();
        m_repository.reset();
        m_store.reset();
        DemoCoreControl::apply(Json{{"reset", true}});
        // A read left over here would be counted by the next test that waits for exactly one
        // active read.
        QTRY_COMPARE(activeReads(), 0);
    }

    // A repository without feeds is taken as none; one with them is read through them, cancel first.
    void readsThroughTheFeedRole()
    {
        LocalStore store(test::storedRecord(Json::object({{"profiles", test::twoUsers()}, {"forceLogin", false}})));
        FakeRepository repository;
        FakeFeedReader feeds;
        feeds.recommendationPage.items = {makeDrama(QStringLiteral("hongguo:f1")), makeDrama(QStringLiteral("hongguo:f2"))};
        // Declared last, so it is destroyed before the store, the repository and the feeds it
        // uses.
        RecommendationsScreen screen;
        screen.setStore(&store);
        screen.setRepository(&repository);
        QVERIFY(!screen.repository());

        repository.feedRole = &feeds;
        // The same repository is set again because the first call, made while it had no feed role,
        // left the screen with none.
        screen.setRepository(&repository);
        QCOMPARE(screen.repository(), &repository);
        screen.open();
        QTRY_VERIFY(screen.idle());
        // The exact list also shows that setting the repository started no read: both calls come
        // from open().
        QCOMPARE(feeds.calls, QStringList({QStringLiteral("cancelRecommendations"), QStringLiteral("recommendations")}));
        QCOMPARE(idsOf(screen.dramas()), QStringList({QStringLiteral("hongguo:f1"), QStringLiteral("hongguo:f2")}));
    }

    void firstLoad()
    {
        make();
        // Holds the reply back, so the loading state can be seen before the batch arrives.
        DemoCoreControl::apply(Json{{"delays", {{"recommendations", 300}}}});
        QCOMPARE(screen().countText(), QStringLiteral("公开推荐 · 已加载 0 部"));
        QCOMPARE(screen().category(), QString::fromStdString(kShortPlay));
        screen().open();
        QVERIFY(screen().loading());
        QCOMPARE(screen().body(), QStringLiteral("loading"));
        QCOMPARE(screen().countText(), QStringLiteral("公开推荐 · 已加载 0 部"));
        settle();
        QCOMPARE(screen().body(), QStringLiteral("grid"));
        QCOMPARE(screen().countText(), QStringLiteral("公开推荐 · 已加载 12 部"));
        QCOMPARE(idsOf(screen().dramas()), idsOf(currentBatch(kShortPlay)));
        QCOMPARE(screen().dramaModel()->count(), 12);
        QCOMPARE(screen().footer(), QStringLiteral("more"));
        QVERIFY(!screen().message());
    }

    void moreTwiceSendsOne()
    {
        make();
        openAndSettle();
        DemoCoreControl::apply(Json{{"delays", {{"recommendations", 200}}}});
        screen().loadMore();
        screen().loadMore();
        QVERIFY(screen().loadingMore());
        QVERIFY(!screen().loading());
        QCOMPARE(screen().footer(), QStringLiteral("loading"));
        QCOMPARE(screen().body(), QStringLiteral("grid"));
        settle();
        const Json batch = currentBatch(kShortPlay);
        // Page 2 proves that a single read went out; a second one would have moved the core on to
        // batch 3.
        QCOMPARE(batch["page"].get<int>(), 2);
        // The list equals the current batch alone: loading more replaces the dramas shown and does
        // not append to them.
        QCOMPARE(idsOf(screen().dramas()), idsOf(batch));
    }

    // Three batches a round: then "more" does nothing and the end of the round forces a fresh set.
    void endOfRound()
    {
        make();
        openAndSettle();
        const QStringList first = idsOf(screen().dramas());
        screen().loadMore();
        settle();
        screen().loadMore();
        settle();
        QVERIFY(!screen().hasMore());
        QCOMPARE(screen().footer(), QStringLiteral("end"));
        QCOMPARE(batchNumber(kShortPlay), 3);
        const QStringList last = idsOf(screen().dramas());
        screen().loadMore();
        // Checked without waiting: a load would have made the screen busy at once, so being idle
        // here means none was started.
        QVERIFY(screen().idle());
        QCOMPARE(batchNumber(kShortPlay), 3);
        QCOMPARE(idsOf(screen().dramas()), last);

        screen().refresh();
        settle();
        QCOMPARE(batchNumber(kShortPlay), 1);
        QVERIFY(screen().hasMore());
        QCOMPARE(screen().footer(), QStringLiteral("more"));
        // Page 1 alone could also be the old first batch read again; different ids show that the
        // set is new.
        QVERIFY(idsOf(screen().dramas()) != first);
        QCOMPARE(idsOf(screen().dramas()), idsOf(currentBatch(kShortPlay)));
    }

    void categoryChangeDropsTheOldLoad()
    {
        make();
        DemoCoreControl::apply(Json{{"delays", {{"recommendations", 300}}}});
        // Attached before open(), so that rows from the dropped read would be counted too.
        QSignalSpy inserted(screen().dramaModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy jumps(&screen(), &RecommendationsScreen::jumpToTop);
        screen().open();
        // The first read must have reached the core before the category changes, or there would be
        // nothing under way to cancel.
        QTRY_COMPARE(activeReads(), 1);
        screen().select(QStringLiteral("comic_series"));
        QCOMPARE(screen().category(), QStringLiteral("comic_series"));
        QCOMPARE(screen().body(), QStringLiteral("loading"));
        QCOMPARE(jumps.size(), 1);
        settle();
        // The short drama read was cancelled and dropped; only the comics ever reached the list.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(idsOf(screen().dramas()), idsOf(currentBatch("comic_series")));
        QVERIFY(!screen().message());
        // Selecting the category already shown neither jumps to the top nor starts a load.
        screen().select(QStringLiteral("comic_series"));
        QCOMPARE(jumps.size(), 1);
        QVERIFY(screen().idle());
    }

    void failedMoreIsRetriedAsMore()
    {
        make();
        openAndSettle();
        const QStringList shown = idsOf(screen().dramas());
        DemoCoreControl::apply(Json{{"failures", {{"recommendations", {{"error", "推荐服务繁忙"}, {"code", "busy"}}}}}});
        screen().loadMore();
        settle();
        QCOMPARE(screen().message(), std::optional<QString>(QStringLiteral("推荐服务繁忙")));
        QVERIFY(screen().messageVisible());
        QCOMPARE(screen().body(), QStringLiteral("grid"));
        QCOMPARE(idsOf(screen().dramas()), shown);
        // The failed read does not use up the round, so there is still a next batch for the retry
        // to fetch.
        QVERIFY(screen().hasMore());

        // The failure stays set until it is cleared with null; otherwise the retry would fail as
        // well.
        DemoCoreControl::apply(Json{{"failures", {{"recommendations", nullptr}}}});
        screen().retry();
        QVERIFY(screen().loadingMore());
        settle();
        // The batch after the one shown: neither a fresh round nor the first batch again.
        const Json batch = currentBatch(kShortPlay);
        QCOMPARE(batch["page"].get<int>(), 2);
        QCOMPARE(idsOf(screen().dramas()), idsOf(batch));
        QVERIFY(!screen().message());
    }

    void warningIsRetriedAfresh()
    {
        make();
        DemoCoreControl::apply(Json{{"warnings", {{"recommendations", "部分推荐暂未返回"}}}});
        openAndSettle();
        QCOMPARE(screen().message(), std::optional<QString>(QStringLiteral("部分推荐暂未返回")));
        QVERIFY(screen().messageVisible());
        // A warning comes along with data: the full batch of 12 is shown together with the
        // message.
        QCOMPARE(screen().dramas().size(), 12);
        const QStringList shown = idsOf(screen().dramas());
        DemoCoreControl::apply(Json{{"warnings", {{"recommendations", nullptr}}}});
        screen().retry();
        // The retry counts as a full load, not as loading more, unlike the retry after a failed
        // "more".
        QVERIFY(screen().loading());
        QVERIFY(screen().progressVisible());
        settle();
        // A plain reload would give the same first batch; a forced one starts a new round.
        QCOMPARE(batchNumber(kShortPlay), 1);
        QVERIFY(idsOf(screen().dramas()) != shown);
        QVERIFY(!screen().message());
    }

    void failedFirstLoad()
    {
        make();
        DemoCoreControl::apply(Json{{"failures", {{"recommendations", {{"error", "推荐服务繁忙"}}}}}});
        openAndSettle();
        QCOMPARE(screen().body(), QStringLiteral("failed"));
        QCOMPARE(screen().message(), std::optional<QString>(QStringLiteral("推荐服务繁忙")));
        // With no dramas to show, the body itself turns to "failed" and the separate message stays
        // hidden. Over a grid, as after a failed "more", it is visible.
        QVERIFY(!screen().messageVisible());
        DemoCoreControl::apply(Json{{"failures", {{"recommendations", nullptr}}}});
        screen().refresh();
        settle();
        QCOMPARE(screen().body(), QStringLiteral("grid"));
    }

    // A record published elsewhere (a detail read) replaces its tile's drama where it stands.
    void publishedRecordIsMergedInPlace()
    {
        make();
        openAndSettle();
        const QStringList shown = idsOf(screen().dramas());
        Drama fresher = screen().dramas().at(3);
        fresher.title = QStringLiteral("重生之我在片场当主角");
        fresher.episodes = 99;
        // Stands for a record that lacks a value, to check that merging does not blank what the
        // tile already has.
        fresher.category = QString();
        QSignalSpy changed(screen().dramaModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(screen().dramaModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(screen().dramaModel(), &QAbstractItemModel::rowsRemoved);
        m_repository->updates()->publish(fresher);
        // Checked right after publishing, with no wait: the merge happens within the publish call.
        QCOMPARE(idsOf(screen().dramas()), shown);
        const Drama merged = screen().dramas().at(3);
        QCOMPARE(merged.title, fresher.title);
        QCOMPARE(merged.episodes, qint64(99));
        // A missing value keeps the tile's.
        QVERIFY(!merged.category.isEmpty());
        // One change signal for row 3, with no insertion or removal, means the tile was updated
        // where it stands and not taken out and put back.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 3);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(removed.size(), 0);
        // The model and dramas() are read separately, so both must carry the merged record.
        QCOMPARE(screen().dramaModel()->data(screen().dramaModel()->index(3), KeyedListModel::EntryRole).value<Drama>(),
                 merged);

        // A drama the feed does not show changes nothing.
        Drama other = fresher;
        other.id = QStringLiteral("hongguo:elsewhere");
        m_repository->updates()->publish(other);
        QCOMPARE(changed.size(), 1);
    }

    // A user without the source sees the permission panel whatever the reads did.
    void withoutThePrimarySource()
    {
        Json profiles = Json::array();
        profiles.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), false));
        Json kid = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
        // An empty list grants no source at all, which is what brings up the permission panel.
        kid["sources"] = Json::array();
        profiles.push_back(kid);
        make(Json{{"profiles", json::dump(profiles)}, {"activeProfile", "kid"}, {"forceLogin", false}});
        // The panel shows even before the first read, so it depends on the user and not on a
        // failed reply.
        QCOMPARE(screen().body(), QStringLiteral("permission"));
        openAndSettle();
        QCOMPARE(screen().body(), QStringLiteral("permission"));
        // The read did leave a message, yet the body stays on "permission": the missing source
        // outranks the failure.
        QVERIFY(screen().message());
        QVERIFY(screen().dramas().isEmpty());
    }

    // Leaving cancels the core's read at once, without waiting for anything.
    void leavingCancelsTheRead()
    {
        make();
        // The reply must still be held back when the screen goes. If it could arrive by itself,
        // the count would fall to 0 without any cancel.
        DemoCoreControl::apply(Json{{"delays", {{"recommendations", 20000}}}});
        screen().open();
        QTRY_COMPARE(activeReads(), 1);
        // Destroys the screen alone. The repository stays, so its own list of reads can be checked
        // for emptying too; the reset in cleanup() then does nothing.
        m_screen.reset();
        QTRY_COMPARE_WITH_TIMEOUT(activeReads(), 0, 3000);
        QTRY_VERIFY(m_repository->activeReads().empty());
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for the waits, but no GUI is
// needed.
QTEST_GUILESS_MAIN(TestRecommendationsScreen)
#include "tst_recommendations_screen.moc"
