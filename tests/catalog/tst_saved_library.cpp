#include "catalog/saved_library.h"
#include "core/async.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_dialogs.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/toaster.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// A library tab over a real store: which dramas it shows for a search and a filter, the header count, the continue
// card's "completed" rule, tiles' subtitles and badges, the rows following the store without a reset, and
// clearing the history only for the user it was asked for.
namespace {

class QuietToaster final : public Toaster
{
};

Drama drama(const QString &id, const QString &title, qint64 episodes = 40)
{
    Drama made = makeDrama(QStringLiteral("hongguo:") + id, title);
    made.episodes = episodes;
    return made;
}

// Each entry a second newer than the one before, so that the history's order is the order they were saved in.
WatchEntry watchOf(const Drama &drama, qint64 episode, double position, double duration)
{
    static qint64 seconds = 1'800'000'000;
    WatchEntry entry;
    entry.updatedAt = DateTime::fromMicrosSinceEpoch(++seconds * 1'000'000, true);
    entry.drama = drama;
    entry.episode = episode;
    entry.position = position;
    entry.duration = duration;
    return entry;
}

QStringList shownIds(const SavedLibrary &library)
{
    QStringList ids;
    for (const SavedItem &item : const_cast<SavedLibrary &>(library).model()->items())
        ids.append(item.drama.id);
    return ids;
}

// The administrator with the test PIN and "kid" without one, so that a test can switch both ways.
std::shared_ptr<MemoryPreferences> twoOpenUsers()
{
    Json administrator = test::profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true);
    administrator["pinHash"] = json::toStd(test::quickHashNow(test::kAdministratorPin,
                                                              json::toQString(administrator["salt"].get<std::string>())));
    Json list = Json::array();
    list.push_back(administrator);
    list.push_back(test::profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false));
    return test::storedRecord(Json::object({{"profiles", json::dump(list)}, {"forceLogin", false}}));
}

struct Fixture {
    Fixture() : preferences(twoOpenUsers()) {}

    void settle()
    {
        test::wait(store.waitForQueuedWork());
        QTest::qWait(10);
    }

    SavedLibrary &open(bool history)
    {
        library = std::make_unique<SavedLibrary>();
        tester = std::make_unique<QAbstractItemModelTester>(library->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        library->setHistory(history);
        library->setStore(&store);
        settle();
        return *library;
    }

    test::FakeDialogs dialogs;
    test::InstanceScope<Dialogs> installDialogs{&dialogs};
    QuietToaster toaster;
    test::InstanceScope<Toaster> installToaster{&toaster};
    std::shared_ptr<MemoryPreferences> preferences;
    LocalStore store{preferences, test::quickHash};
    std::unique_ptr<SavedLibrary> library;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

class TestSavedLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "有更新" keeps the followed dramas with new episodes; "全部" all of them; a status its own.
    void followFilters()
    {
        Fixture f;
        const Drama quiet = drama(QStringLiteral("1"), QStringLiteral("长夜将明"), 10);
        const Drama grown = drama(QStringLiteral("2"), QStringLiteral("逆袭千金归来"), 10);
        test::wait(f.store.toggleFavorite(quiet));
        test::wait(f.store.toggleFavorite(grown));
        test::wait(f.store.setFollowStatus(quiet, FollowStatus::Watching));
        Drama more = grown;
        more.episodes = 13;
        test::wait(f.store.refreshDrama(more));
        SavedLibrary &library = f.open(false);
        QCOMPARE(shownIds(library), (QStringList{grown.id, quiet.id}));

        library.setFilter(QStringLiteral("updates"));
        QCOMPARE(shownIds(library), QStringList{grown.id});
        QCOMPARE(library.model()->items().constFirst().badge, QStringLiteral("想看 · 3 集更新"));
        library.setFilter(QStringLiteral("watching"));
        QCOMPARE(shownIds(library), QStringList{quiet.id});
        library.setFilter(QString());
        QCOMPARE(shownIds(library), (QStringList{grown.id, quiet.id}));
        QCOMPARE(library.header(), QStringLiteral("我的追剧 · 2"));
    }

    // A search that hides everything says so, not "还没有追剧", and the header still counts every item.
    void emptyStates()
    {
        Fixture f;
        SavedLibrary &follows = f.open(false);
        QVERIFY(follows.empty());
        QCOMPARE(follows.emptyTitle(), QStringLiteral("还没有追剧"));
        QCOMPARE(follows.emptyMessage(), QStringLiteral("去发现页，挑一部喜欢的短剧。"));
        test::wait(f.store.toggleFavorite(drama(QStringLiteral("1"), QStringLiteral("长夜将明"))));
        f.settle();
        QVERIFY(!follows.empty());

        follows.setQuery(QStringLiteral("没有这部剧"));
        QVERIFY(follows.empty());
        QCOMPARE(follows.emptyTitle(), QStringLiteral("没有匹配的记录"));
        QCOMPARE(follows.emptyMessage(), QStringLiteral("可以更换搜索词或筛选条件。"));
        QCOMPARE(follows.header(), QStringLiteral("我的追剧 · 1"));
        QCOMPARE(follows.listKey(), QStringLiteral("saved-false--没有这部剧"));
        follows.setQuery(QStringLiteral(" 将明 "));
        QCOMPARE(follows.model()->rowCount(), 1);

        SavedLibrary &history = f.open(true);
        QCOMPARE(history.emptyTitle(), QStringLiteral("还没有观看记录"));
        QVERIFY(!history.canClear());
    }

    // The continue card names the newest entry not completed among the dramas shown; an entry finished on the
    // last episode has none, one finished in the middle still has one.
    void continueCard()
    {
        Fixture f;
        const Drama ended = drama(QStringLiteral("1"), QStringLiteral("长夜将明"), 40);
        const Drama middle = drama(QStringLiteral("2"), QStringLiteral("逆袭千金归来"), 40);
        const Drama started = drama(QStringLiteral("3"), QStringLiteral("龙王殿"), 40);
        test::wait(f.store.saveWatch(watchOf(started, 7, 65, 120)));
        test::wait(f.store.saveWatch(watchOf(middle, 3, 120, 120)));
        test::wait(f.store.saveWatch(watchOf(ended, 40, 120, 120)));
        SavedLibrary &library = f.open(true);
        QVERIFY(library.canClear());
        QVERIFY(library.hasContinue());
        QCOMPARE(library.continueTitle(), QStringLiteral("继续观看 · 逆袭千金归来"));
        QCOMPARE(library.continueLine(), QStringLiteral("第 3 集 · 2:00"));

        library.setQuery(QStringLiteral("龙王"));
        QCOMPARE(library.continueTitle(), QStringLiteral("继续观看 · 龙王殿"));
        QCOMPARE(library.continueLine(), QStringLiteral("第 7 集 · 1:05"));
        library.setQuery(QStringLiteral("长夜"));
        QCOMPARE(library.model()->rowCount(), 1);
        QVERIFY(!library.hasContinue());

        // The follow list offers it too, by what it shows.
        test::wait(f.store.toggleFavorite(started));
        SavedLibrary &follows = f.open(false);
        QCOMPARE(follows.continueTitle(), QStringLiteral("继续观看 · 龙王殿"));
        follows.setFilter(QStringLiteral("watched"));
        QVERIFY(!follows.hasContinue());
    }

    void completedRule_data()
    {
        QTest::addColumn<qint64>("episode");
        QTest::addColumn<double>("position");
        QTest::addColumn<qint64>("episodes");
        QTest::addColumn<bool>("completed");
        QTest::newRow("last, finished") << qint64(40) << 119.5 << qint64(40) << true;
        QTest::newRow("past the count, finished") << qint64(41) << 120.0 << qint64(40) << true;
        QTest::newRow("last, unfinished") << qint64(40) << 100.0 << qint64(40) << false;
        QTest::newRow("middle, finished") << qint64(3) << 120.0 << qint64(40) << false;
        QTest::newRow("count unknown") << qint64(40) << 120.0 << qint64(0) << false;
    }

    void completedRule()
    {
        QFETCH(qint64, episode);
        QFETCH(double, position);
        QFETCH(qint64, episodes);
        QFETCH(bool, completed);
        const Drama subject = drama(QStringLiteral("1"), QStringLiteral("长夜将明"), episodes);
        QCOMPARE(SavedLibrary::completed(watchOf(subject, episode, position, 120), subject), completed);
    }

    // A followed drama never watched shows its source's name and its status; a watched one its progress; a drama
    // marked watched by hand says so.
    void subtitlesAndBadges()
    {
        Fixture f;
        const Drama fresh = drama(QStringLiteral("1"), QStringLiteral("长夜将明"));
        const Drama watched = drama(QStringLiteral("2"), QStringLiteral("逆袭千金归来"));
        test::wait(f.store.toggleFavorite(fresh));
        test::wait(f.store.toggleFavorite(watched));
        test::wait(f.store.saveWatch(watchOf(watched, 4, 75, 120)));
        test::wait(f.store.setFollowStatus(watched, FollowStatus::Watched));
        SavedLibrary &library = f.open(false);
        const QList<SavedItem> items = library.model()->items();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).drama.id, watched.id);
        QCOMPARE(items.at(0).subtitle, QStringLiteral("第 4 集 · 1:15"));
        QCOMPARE(items.at(0).badge, QStringLiteral("已看 · 手动标记"));
        QCOMPARE(items.at(1).subtitle, QStringLiteral("红果"));
        QCOMPARE(items.at(1).badge, QStringLiteral("想看"));
    }

    // Searching, filtering and store changes move rows in and out; the model is never reset, and a drama watched
    // again moves to the top of the history.
    void rowsFollowWithoutReset()
    {
        Fixture f;
        QList<Drama> dramas;
        for (int i = 0; i < 6; ++i) {
            dramas.append(drama(QString::number(i), QStringLiteral("剧%1号").arg(i)));
            test::wait(f.store.saveWatch(watchOf(dramas.last(), 1, 10, 120)));
        }
        SavedLibrary &library = f.open(true);
        QSignalSpy resets(library.model(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(library.model(), &QAbstractItemModel::rowsMoved);
        QCOMPARE(library.model()->rowCount(), 6);
        library.setQuery(QStringLiteral("3号"));
        QCOMPARE(shownIds(library), QStringList{dramas.at(3).id});
        library.setQuery(QString());
        QCOMPARE(library.model()->rowCount(), 6);
        test::wait(f.store.saveWatch(watchOf(dramas.at(2), 2, 10, 120)));
        f.settle();
        QCOMPARE(shownIds(library).constFirst(), dramas.at(2).id);
        QCOMPARE(library.model()->items().constFirst().subtitle, QStringLiteral("第 2 集 · 0:10"));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(resets.size(), 0);
    }

    // A profile switch while the question is open: the history of the user it was asked for stays.
    void clearAfterSwitchClearsNothing()
    {
        Fixture f;
        test::wait(f.store.saveWatch(watchOf(drama(QStringLiteral("1"), QStringLiteral("长夜将明")), 2, 10, 120)));
        SavedLibrary &library = f.open(true);
        f.dialogs.script = {true};
        f.dialogs.whileOpen = [&f] { (void)f.store.switchProfile(QStringLiteral("kid"), QString()); };
        test::wait(library.confirmClear());
        f.settle();
        QCOMPARE(f.dialogs.asked.constFirst().title, QStringLiteral("清空观看记录？"));
        QCOMPARE(f.dialogs.asked.constFirst().text,
                 QStringLiteral("这会删除当前用户的观看进度，追剧状态和手动已看标记会保留。"));
        test::wait(f.store.switchProfile(QStringLiteral("default"), test::kAdministratorPin));
        QCOMPARE(f.store.history().size(), 1);

        // Asked and answered for the same user, it clears.
        f.dialogs.whileOpen = nullptr;
        f.dialogs.script = {true};
        test::wait(library.confirmClear());
        f.settle();
        QVERIFY(f.store.history().isEmpty());
        QVERIFY(library.empty());
    }

    void televisionColumns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("1236") << qreal(1236) << 8;
        QTest::newRow("1000") << qreal(1000) << 6;
        QTest::newRow("100") << qreal(100) << 1;
        QTest::newRow("4000") << qreal(4000) << 8;
    }

    void televisionColumns()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QCOMPARE(SavedLibrary::televisionColumns(width), columns);
    }
};

QTEST_GUILESS_MAIN(TestSavedLibrary)
#include "tst_saved_library.moc"
