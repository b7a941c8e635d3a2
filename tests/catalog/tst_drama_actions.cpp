/*
 * Tests what the actions menu offers for one drama and what each choice does. The mapping from
 * facts to rows is checked as plain text through describe(), while the whole flow runs
 * showDramaActions() against a LocalStore over in-memory preferences. Fixture ties together that
 * store, a scripted dialog that records its rows, a toaster and one counter per callback. A test
 * sets the script, and whileOpen if something must change under the open dialog, before it calls
 * show(). It waits for the returned task and only then reads the store, the counters and the write
 * count.
 */
#include "catalog/drama_actions.h"
#include "store/local_store.h"
#include "store/store_keys.h"
#include "support/drama_builder.h"
#include "support/fake_dialogs.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QTest>

// The actions menu of a drama: the rows it offers, and what a choice does to a real store.
namespace {

// Builds a follow state by hand, so the row tests need no store. A `read` of nullopt stands for a
// drama without a baseline, which is different from a baseline of 0.
FollowState followed(FollowStatus status, qint64 known, std::optional<qint64> read, int unreadSeasons = 0)
{
    FollowState state;
    state.status = status;
    // Derived from the status, so the two fields can't contradict each other in a test.
    state.manuallyWatched = status == FollowStatus::Watched;
    state.knownEpisodes = known;
    state.readEpisodes = read;
    for (int i = 0; i < unreadSeasons; ++i) {
        // Numbering starts at 2, the first season after the original: unreadSeasons = 1 gives the
        // single notice "hongguo:season-2" with season 2.
        SeriesSeasonNotice notice;
        notice.id = QStringLiteral("hongguo:season-%1").arg(i + 2);
        notice.title = QStringLiteral("逆袭千金归来 第%1季").arg(i + 2);
        notice.season = i + 2;
        notice.unit = QStringLiteral("部");
        state.seriesSeasons.append(notice);
    }
    return state;
}

// Adds nothing to Toaster. Tests read the text last shown through the inherited message(), and an
// empty string there means that nothing was reported.
class QuietToaster final : public Toaster
{
};

// "key=label", a "*" after a ticked row, joined by "|".
QString describe(const QList<Dialogs::ChoiceRow> &rows)
{
    QStringList parts;
    for (const Dialogs::ChoiceRow &row : rows) {
        // A missing icon becomes an extra part of the text, so every comparison with an expected
        // row list also fails when a row has lost its icon.
        if (row.icon.isEmpty())
            parts << QStringLiteral("no icon");
        parts << row.key + u'=' + row.label + (row.ticked ? QStringLiteral("*") : QString());
    }
    return parts.join(u'|');
}

// The four rows of a drama that isn't followed, none of them ticked. The data rows below put
// "continue" before it or "removeHistory" after it.
const QString kUnfollowed = QStringLiteral("favorite=加入追剧|status:planned=标记想看|status:watching=标记在看|"
                                           "status:watched=标记已看");

// Remembers the rows it was shown, and answers like the fake it is.
class RecordingDialogs final : public test::FakeDialogs
{
public:
    QList<Dialogs::ChoiceRow> rows;
    qreal iconSize = 0;

    QCoro::Task<std::optional<QString>> choose(Choice request) override
    {
        // The rows must be copied before the request is moved into the base class below. This
        // override is no coroutine itself, so they are recorded as soon as choose() is called.
        rows = request.rows;
        iconSize = request.iconSize;
        return test::FakeDialogs::choose(std::move(request));
    }
};

// The id is the same for every episode count, so sample(10) and sample(12) are one drama to the
// store at two points in time.
Drama sample(qint64 episodes)
{
    Drama drama = makeDrama(QStringLiteral("hongguo:7001"), QStringLiteral("逆袭千金归来"));
    drama.episodes = episodes;
    return drama;
}

// An administrator with a PIN nobody knows and "kid" (without PIN, with the download right), `active` in use.
std::shared_ptr<MemoryPreferences> record(const QString &active, bool kidDownloads = true,
                                          QStringList kidSources = {QStringLiteral("hongguo")})
{
    Json kid = test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false);
    kid["download"] = kidDownloads;
    // The list replaces whatever profileJson() put there. An empty kidSources leaves an empty
    // array, which is how the "source disallowed" rows take "hongguo" away from the user.
    kid["sources"] = Json::array();
    for (const QString &source : kidSources)
        kid["sources"].push_back(json::toStd(source));
    Json list = Json::array();
    list.push_back(test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
    list.push_back(kid);
    // The profiles are stored as a string of dumped JSON inside the record, not as a nested array.
    return test::storedRecord(Json::object({{"profiles", json::dump(list)},
                                            {"forceLogin", false},
                                            {"activeProfile", json::toStd(active)}}));
}

// Everything one test needs, built fresh for each data row, so no follow, watch entry or counter
// carries over to the next.
struct Fixture {
    explicit Fixture(const QString &active = QStringLiteral("default"), bool kidDownloads = true)
        : preferences(record(active, kidDownloads))
    {
    }

    // The drama followed, watched to episode 2 and since grown by two episodes.
    void followWithUpdates()
    {
        // The order counts: the follow happens at 10 episodes and the refresh brings 12, so 12 -
        // 10 = 2 episodes are new. Following at 12 would leave no updates to acknowledge.
        test::wait(store.toggleFavorite(sample(10)));
        WatchEntry entry;
        entry.drama = sample(10);
        entry.episode = 2;
        entry.position = 30;
        entry.duration = 120;
        test::wait(store.saveWatch(entry));
        test::wait(store.refreshDrama(sample(12)));
    }

    // Offers the drama at 12 episodes, the count the store holds after followWithUpdates(). The
    // callbacks capture `this`, so the fixture has to outlive the task; each test waits for it
    // before returning.
    QCoro::Task<> show(bool history = false)
    {
        // All three callbacks are set, so in these tests the download rows depend on the user's
        // right alone.
        DramaActionCallbacks callbacks;
        callbacks.onContinue = [this] { ++continues; };
        callbacks.onDownload = [this] { ++downloads; };
        callbacks.onSelect = [this] { ++selects; };
        return showDramaActions(&context, sample(12), &store, std::move(callbacks), history);
    }

    // Members are destroyed in reverse order, so each scope ends before the dialog or toaster it
    // points to. Keep every installed object declared ahead of its scope.
    RecordingDialogs dialogs;
    test::InstanceScope<Dialogs> installDialogs{&dialogs};
    QuietToaster toaster;
    test::InstanceScope<Toaster> installToaster{&toaster};
    // Must stay ahead of `store`, whose initializer reads it. Tests also use it directly to count
    // writes, inject faults and change the record behind the store's back.
    std::shared_ptr<MemoryPreferences> preferences;
    LocalStore store{preferences};
    // Stands for the view that opened the menu. It lives as long as the fixture, so the test of a
    // vanished view brings a context of its own.
    QObject context;
    int continues = 0;
    int downloads = 0;
    int selects = 0;
};

} // namespace

// Before the columns that hold it.
Q_DECLARE_METATYPE(DramaActionFacts)

class TestDramaActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The facts are filled by position: the follow state, whether a watch entry exists, whether
    // this is the history view, and two flags that bring in the download rows.
    void options_data()
    {
        QTest::addColumn<DramaActionFacts>("facts");
        QTest::addColumn<QString>("rows");

        QTest::newRow("neither followed nor watched, no callbacks") << DramaActionFacts{} << kUnfollowed;
        // Known and read are both 10, so nothing is unread and no "read" row appears.
        QTest::newRow("followed and watching")
            << DramaActionFacts{followed(FollowStatus::Watching, 10, 10), true, false, false, false}
            << QStringLiteral("continue=继续观看|favorite=取消追剧|status:planned=标记想看|status:watching=标记在看*|"
                              "status:watched=标记已看");
        // 12 known less 10 read gives the 2 episodes in the label, and the one season notice adds
        // its second half. Without a watch entry there is no "continue" row.
        QTest::newRow("two new episodes and an unread season")
            << DramaActionFacts{followed(FollowStatus::Planned, 12, 10, 1), false, false, false, false}
            << QStringLiteral("favorite=取消追剧|status:planned=标记想看*|status:watching=标记在看|"
                              "status:watched=标记已看|read=标记 2 集更新 · 新季 1 部已读");
        // The same 12 known episodes as above, but with nothing to subtract from them the "read"
        // row must stay away instead of announcing 12 updates.
        QTest::newRow("no baseline yet: no updates to read")
            << DramaActionFacts{followed(FollowStatus::Planned, 12, std::nullopt), false, false, false, false}
            << QStringLiteral("favorite=取消追剧|status:planned=标记想看*|status:watching=标记在看|"
                              "status:watched=标记已看");
        // "removeHistory" needs both the history view and a watch entry. The next two rows drop
        // one condition each and must lose it.
        QTest::newRow("history view with a watch entry")
            << DramaActionFacts{std::nullopt, true, true, false, false}
            << QStringLiteral("continue=继续观看|") + kUnfollowed + QStringLiteral("|removeHistory=删除这条观看记录");
        QTest::newRow("history view without a watch entry")
            << DramaActionFacts{std::nullopt, false, true, false, false} << kUnfollowed;
        QTest::newRow("follows view with a watch entry")
            << DramaActionFacts{std::nullopt, true, false, false, false}
            << QStringLiteral("continue=继续观看|") + kUnfollowed;
        // Pins the full order. Here 12 - 11 = 1 episode is unread and there is no season notice,
        // so the label has no season part.
        QTest::newRow("every option, in order")
            << DramaActionFacts{followed(FollowStatus::Watched, 12, 11), true, true, true, true}
            << QStringLiteral("continue=继续观看|favorite=取消追剧|status:planned=标记想看|status:watching=标记在看|"
                              "status:watched=标记已看*|read=标记 1 集更新已读|download=下载选集|select=多选下载|"
                              "removeHistory=删除这条观看记录");
    }

    void options()
    {
        QFETCH(DramaActionFacts, facts);
        QFETCH(QString, rows);
        // One text comparison covers keys, labels, ticks, icons and order together.
        QCOMPARE(describe(dramaActionOptions(facts)), rows);
    }

    // The download options need both the caller's callback and the user's right.
    void downloadOptionsFollowTheRight_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("offered");
        QTest::newRow("administrator") << QStringLiteral("default") << true;
        QTest::newRow("user without the download right") << QStringLiteral("kid") << false;
    }

    void downloadOptionsFollowTheRight()
    {
        QFETCH(QString, active);
        QFETCH(bool, offered);
        // The right is withheld from "kid" in both rows; the administrator is offered the
        // downloads all the same.
        Fixture f(active, false);
        test::wait(f.show());
        QCOMPARE(f.dialogs.asked.size(), 1);
        QCOMPARE(f.dialogs.asked.at(0).title, QStringLiteral("逆袭千金归来"));
        QCOMPARE(f.dialogs.asked.at(0).text, QStringLiteral("手动标记已看会保留真实播放进度。"));
        QCOMPARE(f.dialogs.iconSize, 22.0);
        const QString rows = describe(f.dialogs.rows);
        QCOMPARE(rows.contains(QStringLiteral("download=下载选集|select=多选下载")), offered);
        // Catches half a menu: with only "多选下载" left, the check above would find no adjacent pair
        // and pass for the user without the right, but this one would fail.
        QCOMPARE(rows.contains(QStringLiteral("下载")), offered);
    }

    // Each row names one choice and the state expected after it. String literals stream into QTest
    // data as QString, which is what the text columns need.
    void choices_data()
    {
        QTest::addColumn<bool>("followFirst");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("followedAfter");
        QTest::addColumn<QString>("statusAfter");
        QTest::addColumn<bool>("updatesAfter");
        QTest::addColumn<bool>("watchedAfter");
        QTest::addColumn<int>("continues");

        // Marking as planned leaves the new episodes unread, whereas marking as watched in the
        // next row acknowledges them.
        QTest::newRow("planned") << true << "status:planned" << true << "planned" << true << true << 0;
        QTest::newRow("watched acknowledges the new episodes")
            << true << "status:watched" << true << "watched" << false << true << 0;
        // A status chosen for an unfollowed drama also follows it. It starts from the current 12
        // episodes, so no updates are pending.
        QTest::newRow("watching follows an unfollowed drama")
            << false << "status:watching" << true << "watching" << false << true << 0;
        // The expected status and updates aren't compared here, because no follow state is left to
        // read them from. The watch entry survives the unfollow.
        QTest::newRow("unfollow") << true << "favorite" << false << "" << false << true << 0;
        QTest::newRow("follow") << false << "favorite" << true << "watching" << false << true << 0;
        QTest::newRow("read") << true << "read" << true << "watching" << false << true << 0;
        // Removing the watch entry touches neither the follow nor its unread episodes.
        QTest::newRow("remove the watch entry") << true << "removeHistory" << true << "watching" << true << false << 0;
        QTest::newRow("continue") << true << "continue" << true << "watching" << true << true << 1;
    }

    void choices()
    {
        QFETCH(bool, followFirst);
        QFETCH(QString, key);
        QFETCH(bool, followedAfter);
        QFETCH(QString, statusAfter);
        QFETCH(bool, updatesAfter);
        QFETCH(bool, watchedAfter);
        QFETCH(int, continues);
        Fixture f;
        f.followWithUpdates();
        // A second toggle takes the follow back. The setup still runs in full, so a watch entry
        // exists in these rows too.
        if (!followFirst)
            test::wait(f.store.toggleFavorite(sample(12)));
        QCOMPARE(f.store.following(sample(12).id).has_value(), followFirst);

        f.dialogs.script = {key};
        // Shown as the history view, since "removeHistory" is offered only there.
        test::wait(f.show(true));
        // Every write the choice made has landed when the call completes.
        const std::optional<FollowState> state = f.store.following(sample(12).id);
        QCOMPARE(state.has_value(), followedAfter);
        if (state) {
            QCOMPARE(state->statusName(), statusAfter);
            QCOMPARE(state->hasUpdates(), updatesAfter);
        }
        QCOMPARE(test::wait(f.store.watched(sample(12).id)).has_value(), watchedAfter);
        QCOMPARE(f.continues, continues);
        QCOMPARE(f.downloads + f.selects, 0);
        QCOMPARE(f.toaster.message(), QString());
    }

    void callbacksWhileTheRightHolds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("download") << QStringLiteral("download");
        QTest::newRow("select") << QStringLiteral("select");
    }

    void callbacksWhileTheRightHolds()
    {
        QFETCH(QString, key);
        // This user has the download right by default, so the test covers a right granted to an
        // ordinary user as well as the administrator's.
        Fixture f(QStringLiteral("kid"));
        QVERIFY(f.store.canDownload());
        f.dialogs.script = {key};
        test::wait(f.show());
        QCOMPARE(f.downloads, key == u"download" ? 1 : 0);
        QCOMPARE(f.selects, key == u"select" ? 1 : 0);
    }

    // What changes while the dialog is open drops the choice; the store is not written again.
    void choicesAfterAChangeDoNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        QTest::newRow("profile switch") << QStringLiteral("switch") << QStringLiteral("favorite");
        QTest::newRow("profile switch, status") << QStringLiteral("switch") << QStringLiteral("status:watched");
        QTest::newRow("source disallowed") << QStringLiteral("sources") << QStringLiteral("read");
        QTest::newRow("source disallowed, history") << QStringLiteral("sources") << QStringLiteral("removeHistory");
        QTest::newRow("download right gone") << QStringLiteral("download") << QStringLiteral("download");
        QTest::newRow("download right gone, select") << QStringLiteral("download") << QStringLiteral("select");
    }

    void choicesAfterAChangeDoNothing()
    {
        QFETCH(QString, change);
        QFETCH(QString, key);
        // A switch needs the administrator at the start and "kid" as the target. The other changes
        // limit "kid", who must then be the active user from the beginning.
        Fixture f(change == u"switch" ? QStringLiteral("default") : QStringLiteral("kid"));
        f.followWithUpdates();
        const FollowState before = *f.store.following(sample(12).id);
        // Stays -1 unless whileOpen runs, so the check for >= 0 below proves that the change
        // really happened while the dialog was open.
        int writes = -1;
        f.dialogs.whileOpen = [&] {
            if (change == u"switch") {
                test::wait(f.store.switchProfile(QStringLiteral("kid"), QString()));
            } else {
                // Another instance takes the right away; this one reads it back.
                const auto changed = record(QStringLiteral("kid"), change != u"download",
                                            change == u"sources" ? QStringList() : QStringList{QStringLiteral("hongguo")});
                Json values = test::storedValues(*changed);
                values["activeProfile"] = "kid";
                // Only the profiles are exchanged in the current record, so the follow and the
                // watch entry made above stay in it.
                Json stored = test::storedValues(*f.preferences);
                stored["profiles"] = values["profiles"];
                f.preferences->writeElsewhere(LocalSnapshot::kKey, test::record(stored));
                test::wait(f.store.reload());
            }
            // Counted after the change, so the writes of a profile switch aren't mistaken for
            // writes of the choice.
            writes = f.preferences->writes;
        };
        f.dialogs.script = {key};
        test::wait(f.show(true));
        // A write still queued would otherwise land after the comparison and go unnoticed.
        test::wait(f.store.waitForQueuedWork());
        QVERIFY(writes >= 0);
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(f.downloads + f.selects + f.continues, 0);
        QCOMPARE(f.toaster.message(), QString());
        // Compared only for the download rows, where the active user and the allowed sources are
        // still those under which `before` was read.
        if (change == u"download")
            QCOMPARE(*f.store.following(sample(12).id), before);
    }

    // No script is set, so the dialog closes without a choice. The write count is taken after the
    // setup, which writes on its own.
    void nothingChosenDoesNothing()
    {
        Fixture f;
        f.followWithUpdates();
        const int writes = f.preferences->writes;
        test::wait(f.show(true));
        test::wait(f.store.waitForQueuedWork());
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(f.continues, 0);
    }

    void goneViewDropsTheChoice()
    {
        Fixture f;
        f.followWithUpdates();
        // Owned by the whileOpen handler, which deletes it while the dialog is open. The fixture's
        // own context is a member and couldn't be deleted this way.
        auto *context = new QObject;
        f.dialogs.whileOpen = [context] { delete context; };
        // "continue" does nothing but call back, so the counter alone shows whether the choice was
        // dropped.
        f.dialogs.script = {QStringLiteral("continue")};
        DramaActionCallbacks callbacks;
        int continues = 0;
        callbacks.onContinue = [&continues] { ++continues; };
        test::wait(showDramaActions(context, sample(12), &f.store, std::move(callbacks)));
        QCOMPARE(continues, 0);
    }

    void failedWriteShowsTheSavingMessage()
    {
        Fixture f;
        // Set before the menu is shown, so the write that the follow choice causes is the one to
        // fail.
        f.preferences->faults = {MemoryPreferences::Fault::Fail};
        f.dialogs.script = {QStringLiteral("favorite")};
        test::wait(f.show());
        QCOMPARE(f.toaster.message(), QStringLiteral("未能保存，请检查存储空间和权限后重试。"));
        // A failed write must not leave the drama followed in memory, or the store would show
        // something that was never saved.
        QVERIFY(!f.store.following(sample(12).id));
    }
};


// The moc output is included below because the Q_OBJECT class is defined in this .cpp and has no
// header of its own.
QTEST_MAIN(TestDramaActions)
#include "tst_drama_actions.moc"
