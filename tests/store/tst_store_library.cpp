/*
 * Seeds a preferences record, opens a LocalStore over it, runs operations on it through awaited
 * tasks and then compares three views: the store's public answers, its internal lists through
 * Access, and the JSON text left in the preferences. A write counter on the in-memory preferences
 * shows which operations save and which must leave the record alone. Several tests also call
 * libraryDifference, which compares the library in memory with a fresh read of the record. Entries
 * are stamped by a small second offset, so their order by time is fixed and not taken from the
 * clock. Each test builds its own store and relies on no other test having run.
 */
#include "support/drama_builder.h"
#include "support/library_check.h"
#include "store/local_store.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// The active user's library in the store: watch and media history, the follow list, refreshes and series.
using namespace test;

using Access = LocalStoreTestAccess;

namespace {

// A fixed starting instant in microseconds since the epoch, which entryOf offsets by whole
// seconds.
constexpr qint64 kBaseMicros = 1'700'000'000'000'000;

// The id is the source, a colon and the source id, so drama("1") is "hongguo:1". Lookups go by
// that id: two calls with the same sourceId and source but another title or episode count describe
// the same drama in a newer state.
Drama drama(const QString &sourceId, const QString &title = QStringLiteral("重生之我在短剧"), qint64 episodes = 10,
            const QString &source = QStringLiteral("hongguo"))
{
    Drama drama = makeDrama(source + u':' + sourceId, title, source);
    drama.episodes = episodes;
    return drama;
}

// Only second decides how entries sort by time: 5 gives the base instant plus 5,000,000
// microseconds. With the default duration of 60, a position of 59.5 is half a second before the
// end, which the tests use for a finished episode.
WatchEntry entryOf(const Drama &drama, qint64 episode, double position, qint64 second = 0, double duration = 60)
{
    return WatchEntry(drama, episode, position, duration, DateTime::fromMicrosSinceEpoch(kBaseMicros + second * 1'000'000, true));
}

// A file that can't be opened reads as empty, just like an empty one, so a comparison of two reads
// means something only once the file has been written.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The record holds each list as a string of JSON, not as nested JSON, hence the dump to text.
std::string dramaList(const QList<Drama> &dramas)
{
    Json list = Json::array();
    for (const Drama &d : dramas)
        list.push_back(d.toJson());
    return json::dump(list);
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList idsOf(const QList<Drama> &dramas)
{
    QStringList ids;
    for (const Drama &d : dramas)
        ids.append(d.id);
    return ids;
}

QStringList idsOf(const QList<WatchEntry> &entries)
{
    QStringList ids;
    for (const WatchEntry &entry : entries)
        ids.append(entry.drama.id);
    return ids;
}

// Reads what was saved, bypassing the store. A key that is absent and one whose value isn't a
// string both give a null QString.
QString stored(const MemoryPreferences &preferences, const char *key)
{
    const Json values = storedValues(preferences);
    const Json *value = json::find(values, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// The preferences stay reachable after the store is built, so a test can look at the saved values
// and the write count. They must be declared before the store: members are initialised in
// declaration order, and the store is constructed from them.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences;
    std::unique_ptr<LocalStore> store;

    explicit Fixture(Json values = Json::object())
        : preferences(administratorRecord(std::move(values))), store(std::make_unique<LocalStore>(preferences))
    {
    }
};

// A list of dramas "hongguo:0" .. as stored JSON.
std::string storedDramas(int count, int first = 0)
{
    Json list = Json::array();
    // The range is half open: count 2,000 from first 1,000 gives ids 1000 to 2999.
    for (int i = first; i < first + count; ++i)
        list.push_back(drama(QString::number(i)).toJson());
    return json::dump(list);
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name.
class TestStoreLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Mixes readable and unreadable items in each key. One bad item must cost only itself, not the
    // rest of its list.
    void loadingSkipsWhatItCannotRead()
    {
        Json history = Json::array();
        history.push_back(entryOf(drama("1"), 2, 10, 5).toJson());
        history.push_back(Json{{"drama", "not an object"}});
        history.push_back(3);
        history.push_back(entryOf(drama("2"), 1, 10, 6).toJson());
        // A later entry of one drama replaces the earlier in its place.
        history.push_back(entryOf(drama("1"), 4, 20, 1).toJson());
        Json favorites = Json::array();
        favorites.push_back(drama("1").toJson());
        favorites.push_back(drama("2", QStringLiteral("剧"), 12).toJson());
        favorites.push_back(drama("3").toJson());
        // The three stored states cover different cases: one for "hongguo:1" that contradicts
        // itself, a valid one for "hongguo:3" and one for "hongguo:9", which isn't followed and is
        // dropped. "hongguo:2" is followed without a state and gets an initial one.
        Json states = Json::object();
        // Manual only goes with "watched": rebuilt from the drama and its history entry.
        states["hongguo:1"] = FollowState(FollowStatus::Watching, true, 10, 10).toJson();
        states["hongguo:3"] = FollowState(FollowStatus::Planned, false, 30, 25).toJson();
        states["hongguo:9"] = FollowState().toJson();
        Json candidates = Json::array();
        candidates.push_back(drama("7").toJson());
        // The hidden source's candidate is dropped on loading, so only "hongguo:7" remains.
        candidates.push_back(drama("8", "x", 1, "guipian").toJson());
        Fixture f(Json{{"history", json::dump(history)},
                   {"favorites", json::dump(favorites)},
                   {"followStates", json::dump(states)},
                   {"seriesCandidates", json::dump(candidates)}});
        const LocalStore &store = *f.store;
        QCOMPARE(Access::history(store).keys(), QStringList({"hongguo:1", "hongguo:2"}));
        // Place in the list decides between duplicates, not time: the entry at second 1 with
        // episode 4 wins over the one at second 5 with episode 2.
        QCOMPARE(Access::history(store).find("hongguo:1")->episode, 4);
        // history() sorts newest first, whatever the stored order: "hongguo:2" is at second 6,
        // while the surviving entry of "hongguo:1" is at second 1.
        QCOMPARE(idsOf(store.history()), QStringList({"hongguo:2", "hongguo:1"}));
        // The follow list is stored oldest first and handed out in reverse, so the latest follow
        // leads.
        QCOMPARE(idsOf(store.favorites()), QStringList({"hongguo:3", "hongguo:2", "hongguo:1"}));
        QCOMPARE(Access::followStates(store).keys(), QStringList({"hongguo:1", "hongguo:2", "hongguo:3"}));
        QCOMPARE(*Access::followStates(store).find("hongguo:1"),
                 FollowState::initial(drama("1"), Access::history(store).find("hongguo:1")));
        QCOMPARE(*Access::followStates(store).find("hongguo:2"),
                 FollowState::initial(drama("2", QStringLiteral("剧"), 12), Access::history(store).find("hongguo:2")));
        QCOMPARE(*store.following("hongguo:3"), FollowState(FollowStatus::Planned, false, 30, 25));
        QCOMPARE(Access::seriesCandidates(store).keys(), QStringList({"hongguo:7"}));
    }

    // Each key is wrong in its own way: cut-off JSON, an object where a list belongs, a list where
    // an object belongs, and a bare number. None of them may block the store as a whole.
    void unreadableKeysReadAsEmpty()
    {
        Fixture f(Json{{"history", "{"}, {"favorites", R"({"a":1})"}, {"followStates", "[]"}, {"seriesCandidates", "7"}});
        QVERIFY(!f.store->blocked());
        QVERIFY(f.store->history().isEmpty());
        QVERIFY(f.store->favorites().isEmpty());
        QVERIFY(Access::seriesCandidates(*f.store).isEmpty());
    }

    void historyKeepsThe300Newest()
    {
        Json history = Json::array();
        // Stored newest first, with the id equal to the second, so "hongguo:1" is the oldest and
        // the next to go.
        for (int i = 300; i >= 1; --i)
            history.push_back(entryOf(drama(QString::number(i)), 1, 5, i).toJson());
        Fixture f(Json{{"history", json::dump(history)}});
        QCOMPARE(f.store->history().size(), 300);
        // An older save than every stored one is itself the one left out.
        wait(f.store->saveWatch(entryOf(drama("old"), 1, 5, 0)));
        QVERIFY(!test::wait(f.store->watched("hongguo:old")));
        // The newest entry makes 301, so the one at second 1 is pushed out and "hongguo:2" becomes
        // the last.
        wait(f.store->saveWatch(entryOf(drama("new"), 1, 5, 301)));
        const QList<WatchEntry> entries = f.store->history();
        QCOMPARE(entries.size(), 300);
        QCOMPARE(entries.first().drama.id, QStringLiteral("hongguo:new"));
        QCOMPARE(entries.last().drama.id, QStringLiteral("hongguo:2"));
        QVERIFY(!test::wait(f.store->watched("hongguo:1")));
    }

    void saveWatchMergesTheStoredRecord()
    {
        Fixture f;
        Drama rich = drama("1");
        rich.cover = QStringLiteral("https://img.example/1.jpg");
        rich.description = QStringLiteral("简介");
        wait(f.store->saveWatch(entryOf(rich, 1, 10, 1)));
        // The second save brings a new title, no description and no cover of its own. A filled
        // field replaces the stored one, while an empty field must not erase what an earlier,
        // richer record supplied.
        Drama lean = drama("1");
        lean.title = QStringLiteral("新标题");
        lean.description = QString();
        // Both counters are read after the first save, so the checks below measure the second save
        // alone.
        const qint64 syncRevision = f.store->syncRevision();
        const qint64 urgent = f.store->urgentSyncRevision();
        wait(f.store->saveWatch(entryOf(lean, 3, 42.5, 2, 90)));
        const WatchEntry entry = *test::wait(f.store->watched("hongguo:1"));
        QCOMPARE(entry.drama.title, QStringLiteral("新标题"));
        QCOMPARE(entry.drama.description, QStringLiteral("简介"));
        QCOMPARE(entry.drama.cover, QStringLiteral("https://img.example/1.jpg"));
        QCOMPARE(entry.episode, 3);
        QCOMPARE(entry.position, 42.5);
        QCOMPARE(entry.duration, 90.0);
        QCOMPARE(entry.updatedAt, entryOf(drama("1"), 0, 0, 2).updatedAt);
        // Progress counts for synchronisation, without hurry; the follow list is not written for it.
        QCOMPARE(f.store->syncRevision(), syncRevision + 1);
        QCOMPARE(f.store->urgentSyncRevision(), urgent);
        QVERIFY(!json::find(storedValues(*f.preferences), "followStates"));
        QVERIFY(!json::find(storedValues(*f.preferences), "favorites"));
    }

    // The library is taken from what a change wrote instead of being read back: after every kind of change it
    // must be exactly what a fresh read of the record gives.
    void libraryMatchesTheRecordAfterEveryChange()
    {
        Fixture f;
        LocalStore &store = *f.store;
        // Gives an empty string when memory and record agree, otherwise the difference with the
        // step's name, so a failed comparison shows which operation caused it.
        const auto check = [&](const char *step) {
            const QString difference = libraryDifference(store);
            return difference.isEmpty() ? QString() : difference + QStringLiteral(" after ") + QLatin1String(step);
        };
        wait(store.toggleFavorite(drama("1", QStringLiteral("剧一"), 10)));
        wait(store.toggleFavorite(drama("2", QStringLiteral("剧二"), 8)));
        QCOMPARE(check("following"), QString());
        // Raises the episode count from 10 to 12 and finishes episode 12 in the same save, so
        // history, follow list and follow state all change at once.
        wait(store.saveWatch(entryOf(drama("1", QStringLiteral("剧一"), 12), 12, 59.5, 1)));
        QCOMPARE(check("a progress save of a followed drama"), QString());
        wait(store.saveWatch(entryOf(drama("3"), 2, 20, 2)));
        QCOMPARE(check("a progress save of another drama"), QString());
        wait(store.setFollowStatus(drama("2", QStringLiteral("剧二"), 8), FollowStatus::Watched));
        QCOMPARE(check("a status change"), QString());
        // With 15 episodes known, episode 12 is no longer the last, so the drama goes back to
        // "watching", as the status check at the end confirms.
        wait(store.refreshDrama(drama("1", QStringLiteral("剧一"), 15)));
        QCOMPARE(check("a refresh"), QString());
        wait(store.markUpdatesRead(QStringLiteral("hongguo:1")));
        QCOMPARE(check("marking updates read"), QString());
        wait(store.removeHistory(QStringLiteral("hongguo:3")));
        QCOMPARE(check("removing a resume point"), QString());
        // Toggling goes by id: the title and episode count differ from the followed record, yet
        // this still unfollows "hongguo:2".
        wait(store.toggleFavorite(drama("2")));
        QCOMPARE(check("unfollowing"), QString());
        QCOMPARE(Access::favorites(store).keys(), QStringList({"hongguo:1"}));
        QCOMPARE(store.following("hongguo:1")->status, FollowStatus::Watching);
        QCOMPARE(Access::history(store).keys(), QStringList({"hongguo:1"}));
    }

    // A progress save of a followed drama updates the resume point, the follow state and the
    // followed record in one write with one changed signal. The second save passes a drama with 10
    // episodes but is still judged against the 12 already known, so finishing episode 12 counts as
    // the end.
    void saveWatchMovesAFollowedDramaOn()
    {
        Fixture f;
        wait(f.store->toggleFavorite(drama("1")));
        const int writes = f.preferences->writes;
        QSignalSpy changed(f.store.get(), &LocalStore::changed);
        wait(f.store->saveWatch(entryOf(drama("1", QStringLiteral("重生之我在短剧"), 12), 9, 30, 1)));
        QCOMPARE(f.preferences->writes, writes + 1);
        QCOMPARE(changed.count(), 1);
        FollowState state = *f.store->following("hongguo:1");
        QCOMPARE(state.status, FollowStatus::Watching);
        QCOMPARE(state.knownEpisodes, 12);
        QCOMPARE(f.store->favorites().first().episodes, 12);
        // The last known episode finished.
        wait(f.store->saveWatch(entryOf(drama("1"), 12, 59.5, 2)));
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watched);
    }

    // Positions that are merely out of range are pulled back into it, while values that can't be a
    // resume point are refused. A week is 604,800 seconds, so 604,801 is the first whole second
    // beyond the limit.
    void badSavesOfAFollowedDramaLeaveTheLibraryWritable_data()
    {
        QTest::addColumn<qint64>("episode");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        // The position kept when the save is taken; a save that is refused writes nothing.
        QTest::addColumn<std::optional<double>>("kept");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        // An empty optional marks a refusal. It is a typed variable because the streamed value
        // must have exactly the column's type.
        const std::optional<double> refused;
        QTest::newRow("negative position") << qint64(1) << -5.0 << 60.0 << std::optional(0.0);
        QTest::newRow("position beyond the duration") << qint64(1) << 75.5 << 60.0 << std::optional(60.0);
        QTest::newRow("position not a number") << qint64(1) << nan << 60.0 << refused;
        QTest::newRow("infinite position") << qint64(1) << infinity << 60.0 << refused;
        QTest::newRow("duration not a number") << qint64(1) << 5.0 << nan << refused;
        QTest::newRow("negative duration") << qint64(1) << 5.0 << -1.0 << refused;
        QTest::newRow("duration over a week") << qint64(1) << 5.0 << 604'801.0 << refused;
        // A duration of 0 stands for unknown, so there is no end to pull the position back to and
        // the limit of a week applies to the position itself.
        QTest::newRow("position over a week, duration unknown") << qint64(1) << 604'801.0 << 0.0 << refused;
        QTest::newRow("episode 0") << qint64(0) << 5.0 << 60.0 << refused;
        QTest::newRow("episode over a million") << qint64(1'000'001) << 5.0 << 60.0 << refused;
    }

    // Uses a real file, so that the second half reads back what was truly saved. A bad value that
    // slipped into the record could make later operations on the whole library fail, which is why
    // so many of them are tried after the restart.
    void badSavesOfAFollowedDramaLeaveTheLibraryWritable()
    {
        QFETCH(qint64, episode);
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(std::optional<double>, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            LocalStore store(std::make_shared<PreferencesFile>(path));
            wait(store.toggleFavorite(drama("1")));
            wait(store.saveWatch(entryOf(drama("1"), 2, 30, 1)));
            // Taken after a good save, so a refusal must leave the file byte for byte as it was,
            // resume point included.
            const QByteArray before = readAll(path);
            const QString failure = failureOf(store.saveWatch(entryOf(drama("1"), episode, position, 2, duration)));
            if (kept) {
                QCOMPARE(failure, QString());
                QCOMPARE(test::wait(store.watched("hongguo:1"))->position, *kept);
            } else {
                QCOMPARE(failure, QStringLiteral("续播进度无效，未保存"));
                QCOMPARE(readAll(path), before);
            }
        }

        // After a restart every library operation and the backup export still work.
        LocalStore store(std::make_shared<PreferencesFile>(path));
        QVERIFY(!store.blocked());
        // One followed drama gives one record in the document, whether the bad save was pulled
        // into range or refused.
        QCOMPARE(test::wait(store.lanDocument()).records().size(), 1);
        QCOMPARE(failureOf(store.saveWatch(entryOf(drama("1"), 3, 10, 3))), QString());
        QCOMPARE(failureOf(store.toggleFavorite(drama("2"))), QString());
        // The second toggle of "hongguo:1" unfollows it, which leaves "hongguo:2" as the only
        // follow.
        QCOMPARE(failureOf(store.toggleFavorite(drama("1"))), QString());
        QCOMPARE(failureOf(store.refreshDramas({drama("1", QStringLiteral("新标题")), drama("2", QStringLiteral("新标题"))})),
                 QString());
        QCOMPARE(failureOf(store.refreshDrama(drama("2", QStringLiteral("又一个标题"), 20))), QString());
        QCOMPARE(failureOf(store.exportBackup()), QString());
        QCOMPARE(libraryDifference(store), QString());
        LocalStore again(std::make_shared<PreferencesFile>(path));
        QCOMPARE(idsOf(again.favorites()), QStringList({"hongguo:2"}));
        // The document has two records although only one drama is still followed: unfollowing
        // "hongguo:1" does not take its record out.
        QCOMPARE(test::wait(again.lanDocument()).records().size(), 2);
    }

    void storedResumePointsNoReaderKeepsAreMendedOnReading()
    {
        // Written before saves were checked, or brought in by a backup.
        Json history = Json::array();
        // Three kinds of damage: a position below 0 is read as 0, episode 0 makes the entry
        // unusable so it is left out, and position 90 of 60 is read as 60.
        history.push_back(entryOf(drama("1"), 1, -5, 1).toJson());
        history.push_back(entryOf(drama("2"), 0, 5, 2).toJson());
        history.push_back(entryOf(drama("3"), 2, 90, 3).toJson());
        Fixture f(Json{{"favorites", dramaList({drama("1"), drama("2"), drama("3")})},
                       {"history", json::dump(history)}});
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->position, 0.0);
        QVERIFY(!test::wait(f.store->watched("hongguo:2")));
        QCOMPARE(test::wait(f.store->watched("hongguo:3"))->position, 60.0);
        // A change of the library writes the user's record document with every followed drama's resume point.
        wait(f.store->saveWatch(entryOf(drama("4"), 1, 5, 4)));
        LocalStore restarted(f.preferences);
        // Three records, one for each followed drama. "hongguo:4" has a resume point but isn't
        // followed, so it adds none.
        QCOMPARE(test::wait(restarted.lanDocument()).records().size(), 3);
        QCOMPARE(failureOf(restarted.toggleFavorite(drama("1"))), QString());
    }

    // An operation waiting its turn must check the lock when it runs, not only when it was called,
    // or it would write to a library that has been locked meanwhile.
    void saveQueuedBeforeALockIsDropped()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        QVERIFY(!store.locked());
        // Holds back the write of the theme change, so that the save started next has to queue
        // behind it. The hold must be in place before either task starts.
        preferences->hold = Completion<void>();
        QCoro::Task<> first = store.setThemeMode(QStringLiteral("dark"));
        QCoro::Task<> save = store.saveWatch(entryOf(drama("1"), 1, 10));
        store.lock();
        QVERIFY(store.locked());
        // Releasing the hold after lock() lets the theme write finish and the queued save run
        // against a locked store. Both tasks are awaited before the record is examined, since an
        // earlier look would prove nothing.
        preferences->hold->resolve();
        wait(std::move(first));
        wait(std::move(save));
        QVERIFY(!json::find(storedValues(*preferences), "history"));
    }

    void removeAndClearHistory()
    {
        Json history = Json::array();
        history.push_back(entryOf(drama("1"), 1, 5, 1).toJson());
        history.push_back(entryOf(drama("2"), 1, 5, 2).toJson());
        history.push_back(entryOf(drama("3", "鬼", 3, "guipian"), 1, 5, 3).toJson());
        Fixture f(Json{{"history", json::dump(history)}});
        // The entry of the hidden source is the newest, yet history() leaves it out, although it
        // is still in the internal list.
        QCOMPARE(idsOf(f.store->history()), QStringList({"hongguo:2", "hongguo:1"}));
        // A drama of a hidden source has no resume point to remove.
        const int writes = f.preferences->writes;
        wait(f.store->removeHistory(QStringLiteral("guipian:3")));
        wait(f.store->removeHistory(QStringLiteral("hongguo:none")));
        // Neither removal finds anything to remove, so neither may cause a write.
        QCOMPARE(f.preferences->writes, writes);
        wait(f.store->removeHistory(QStringLiteral("hongguo:1")));
        // Removing one entry must preserve the hidden source's entry, which would be lost if the
        // record were rebuilt from the visible history.
        QCOMPARE(Access::history(*f.store).keys(), QStringList({"hongguo:2", "guipian:3"}));
        // Clearing takes the hidden source's entries with it.
        wait(f.store->clearHistory());
        QVERIFY(Access::history(*f.store).isEmpty());
        QVERIFY(!json::find(storedValues(*f.preferences), "history"));
    }

    // Media history is limited to 300 entries and drops by order of saving, not by time: these
    // entries all carry the same timestamp. With m0 to m299 stored, m300 pushes out m0.
    void mediaHistory()
    {
        Json media = Json::object();
        for (int i = 0; i < 300; ++i)
            media[QStringLiteral("m%1").arg(i).toStdString()] = entryOf(drama("1"), 1, i).toJson();
        Fixture f(Json{{"mediaHistory", json::dump(media)}});
        QCOMPARE(f.store->mediaWatched(QStringLiteral("m0"))->position, 0.0);
        wait(f.store->saveMediaWatch(QStringLiteral("m300"), entryOf(drama("1"), 1, 300)));
        QVERIFY(!f.store->mediaWatched(QStringLiteral("m0")));
        QCOMPARE(f.store->mediaWatched(QStringLiteral("m1"))->position, 1.0);
        // Saving again moves it to the end, so m2 goes next instead.
        wait(f.store->saveMediaWatch(QStringLiteral("m1"), entryOf(drama("1"), 1, 7)));
        wait(f.store->saveMediaWatch(QStringLiteral("m301"), entryOf(drama("1"), 1, 5)));
        QVERIFY(!f.store->mediaWatched(QStringLiteral("m2")));
        QCOMPARE(f.store->mediaWatched(QStringLiteral("m1"))->position, 7.0);
        media = json::parse(stored(*f.preferences, "mediaHistory").toStdString(), {});
        QCOMPARE(qsizetype(media.size()), 300);
        // The last item in the stored object is the entry just saved as m301, which shows that the
        // order is kept in the record too.
        QVERIFY(media.back() == entryOf(drama("1"), 1, 5).toJson());
        // A hidden source is neither saved nor read.
        wait(f.store->saveMediaWatch(QStringLiteral("g"), entryOf(drama("1", "鬼", 3, "guipian"), 1, 5)));
        QVERIFY(!f.store->mediaWatched(QStringLiteral("g")));
    }

    // Without the download right, a stored media entry reads as absent and a save is dropped
    // quietly, with no write and no error.
    void mediaHistoryNeedsTheDownloadRight()
    {
        Json list = Json::array();
        list.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
        // The values of this user sit under the prefix "profile.kid.", whereas the administrator's
        // in the other tests have no prefix. The seeded entry is therefore present in the record,
        // and only the missing right hides it.
        LocalProfile kid;
        kid.id = QStringLiteral("kid");
        kid.name = QStringLiteral("孩子");
        kid.sources = {QStringLiteral("hongguo")};
        kid.download = false;
        list.push_back(kid.toJson());
        const std::string media = json::dump(Json{{"m", entryOf(drama("1"), 1, 5).toJson()}});
        auto preferences = storedRecord({{"profiles", json::dump(list)},
                                         {"activeProfile", "kid"},
                                         {"forceLogin", false},
                                         {"profile.kid.mediaHistory", media}});
        LocalStore store(preferences);
        QVERIFY(!store.canDownload());
        QVERIFY(!store.mediaWatched(QStringLiteral("m")));
        wait(store.saveMediaWatch(QStringLiteral("n"), entryOf(drama("1"), 1, 5)));
        QCOMPARE(preferences->writes, 0);
    }

    // A list where an object belongs reads as having no entries, but saving into it fails with a
    // message.
    void mediaHistoryThatIsNoObject()
    {
        Fixture f(Json{{"mediaHistory", "[]"}});
        QVERIFY(!f.store->mediaWatched(QStringLiteral("m")));
        QCOMPARE(failureOf(f.store->saveMediaWatch(QStringLiteral("m"), entryOf(drama("1"), 1, 5))),
                 QStringLiteral("本地播放记录无效"));
    }

    void toggleFavorite()
    {
        Fixture f;
        // The resume point must exist before the follow, because the follow's first status is
        // derived from it.
        wait(f.store->saveWatch(entryOf(drama("1"), 2, 30)));
        const qint64 urgent = f.store->urgentSyncRevision();
        wait(f.store->toggleFavorite(drama("1")));
        wait(f.store->toggleFavorite(drama("2", QStringLiteral("剧"), 0)));
        QCOMPARE(idsOf(f.store->favorites()), QStringList({"hongguo:2", "hongguo:1"}));
        // Following is urgent for synchronisation, once for each of the two follows, unlike a
        // progress save.
        QCOMPARE(f.store->urgentSyncRevision(), urgent + 2);
        // A resume point makes a new follow "watching" at once; no episodes yet means no baseline.
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watching);
        QCOMPARE(f.store->following("hongguo:2")->readEpisodes, std::nullopt);
        wait(f.store->toggleFavorite(drama("1")));
        QVERIFY(!f.store->isFavorite("hongguo:1"));
        QVERIFY(!f.store->following("hongguo:1"));
        QCOMPARE(Access::followStates(*f.store).keys(), QStringList({"hongguo:2"}));
        // The state must go from the saved text as well as from memory, or a leftover would remain
        // for a drama no longer followed.
        const Json states = json::parse(stored(*f.preferences, "followStates").toStdString(), {});
        QVERIFY(!states.contains("hongguo:1"));
        // A drama of a hidden source is not followed.
        wait(f.store->toggleFavorite(drama("3", "鬼", 3, "guipian")));
        QCOMPARE(Access::favorites(*f.store).size(), 1);
    }

    // The limit applies to both ways of adding a follow, toggling and setting a status, and a
    // refusal must not write.
    void followLimit()
    {
        Fixture f(Json{{"favorites", storedDramas(20'000)}});
        QCOMPARE(Access::favorites(*f.store).size(), 20'000);
        const int writes = f.preferences->writes;
        QCOMPARE(failureOf(f.store->toggleFavorite(drama("more"))), QStringLiteral("追剧数量已达上限，请先整理追剧"));
        QCOMPARE(failureOf(f.store->setFollowStatus(drama("more"), FollowStatus::Planned)),
                 QStringLiteral("追剧数量已达上限，请先整理追剧"));
        QCOMPARE(f.preferences->writes, writes);
        // A followed drama may still change status, but 20,000 follows and their LAN records no longer fit the
        // record: the change is refused and nothing is written.
        QCOMPARE(failureOf(f.store->setFollowStatus(drama("5"), FollowStatus::Watching)),
                 QStringLiteral("本地记录超过保存上限，请先导出备份并清理记录"));
        QCOMPARE(f.preferences->writes, writes);
        // After the refused save the library in memory must still show the old status, or it would
        // run ahead of the record.
        QCOMPARE(f.store->following("hongguo:5")->status, FollowStatus::Planned);
    }

    // "Watched" set by hand takes all 20 episodes as read and outranks playback: saving episode 3
    // doesn't turn it back to "watching". A refresh to 23 episodes keeps the status too and only
    // labels the 23 - 20 = 3 new ones until they are marked read.
    void manualWatchedHoldsThroughPlaybackAndRefresh()
    {
        Fixture f;
        wait(f.store->setFollowStatus(drama("1", QStringLiteral("剧"), 20), FollowStatus::Watched));
        FollowState state = *f.store->following("hongguo:1");
        QVERIFY(state.manuallyWatched);
        QCOMPARE(state.readEpisodes, 20);
        wait(f.store->saveWatch(entryOf(drama("1", QStringLiteral("剧"), 20), 3, 30)));
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watched);
        wait(f.store->refreshDrama(drama("1", QStringLiteral("剧"), 23)));
        state = *f.store->following("hongguo:1");
        QCOMPARE(state.status, FollowStatus::Watched);
        QCOMPARE(state.updateLabel(), QStringLiteral("3 集更新"));
        wait(f.store->markUpdatesRead(QStringLiteral("hongguo:1")));
        QCOMPARE(f.store->following("hongguo:1")->updateLabel(), QString());
    }

    // The counterpart to the manual case: "watched" reached by finishing episode 10 of 10 is
    // undone when a refresh reports 12. The resume point takes over the new episode count but
    // stays at episode 10.
    void refreshMovesAnAutomaticWatchedBack()
    {
        Fixture f;
        wait(f.store->toggleFavorite(drama("1", QStringLiteral("剧"), 10)));
        wait(f.store->saveWatch(entryOf(drama("1", QStringLiteral("剧"), 10), 10, 59.5, 1)));
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watched);
        wait(f.store->refreshDrama(drama("1", QStringLiteral("剧"), 12)));
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watching);
        QCOMPARE(f.store->favorites().first().episodes, 12);
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->drama.episodes, 12);
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->episode, 10);
    }

    // Guards against needless writes and signals: a refresh whose merged result equals the stored
    // record must end without saving.
    void refreshWithNothingNewWritesNothing()
    {
        Fixture f;
        wait(f.store->toggleFavorite(drama("1")));
        wait(f.store->saveWatch(entryOf(drama("1"), 1, 5)));
        const int writes = f.preferences->writes;
        QSignalSpy changed(f.store.get(), &LocalStore::changed);
        wait(f.store->refreshDrama(drama("1")));
        // Fields a fresh record leaves empty keep their stored value.
        Drama emptier = drama("1");
        emptier.description = QString();
        wait(f.store->refreshDrama(emptier));
        // Dramas the library doesn't hold, and hidden sources, change nothing either.
        wait(f.store->refreshDrama(drama("2")));
        wait(f.store->refreshDramas({drama("3", "鬼", 3, "guipian")}));
        QCOMPARE(f.preferences->writes, writes);
        QCOMPARE(changed.count(), 0);
    }

    void refreshMergesOnThePoolAndALockDropsIt_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::newRow("kept") << false;
        QTest::newRow("locked meanwhile") << true;
    }

    // The merge runs away from the calling thread, so the user can lock the store before its
    // result arrives. That result must then be thrown away as a whole: follow list, candidates and
    // write.
    void refreshMergesOnThePoolAndALockDropsIt()
    {
        QFETCH(bool, lock);
        // The administrator has a PIN, so the store can lock.
        const Json values = {{"profiles", twoUsers()}, {"forceLogin", false}, {"favorites", dramaList({drama("1")})}};
        const auto preferences = storedRecord(values);
        LocalStore store(preferences);
        const int writes = preferences->writes;
        // Holds up the pool, so the refresh can't complete before the test decides whether to
        // lock. Until release, the library still shows the old 10 episodes.
        PoolHold hold;
        QCoro::Task<> refreshing = store.refreshDramas({drama("1", QStringLiteral("剧一"), 30), drama("2")});
        QVERIFY(!refreshing.isReady());
        QCOMPARE(Access::favorites(store).find(QStringLiteral("hongguo:1"))->episodes, 10);
        if (lock)
            store.lock();
        hold.release();
        wait(std::move(refreshing));
        QCOMPARE(preferences->writes, lock ? writes : writes + 1);
        QCOMPARE(Access::favorites(store).find(QStringLiteral("hongguo:1"))->episodes, lock ? 10 : 30);
        // A page refresh makes both dramas candidates, including the one already followed; when
        // locked, neither is added.
        QCOMPARE(Access::seriesCandidates(store).keys(),
                 lock ? QStringList() : QStringList({QStringLiteral("hongguo:1"), QStringLiteral("hongguo:2")}));
        QCOMPARE(libraryDifference(store), QString());
    }

    // Only the page refresh collects candidates. Refreshing a single drama the library doesn't
    // hold leaves none, and a hidden source's drama is skipped even on a page.
    void seriesCandidates()
    {
        Fixture f;
        wait(f.store->refreshDrama(drama("1")));
        QVERIFY(Access::seriesCandidates(*f.store).isEmpty());
        wait(f.store->refreshDramas({drama("1"), drama("2", "鬼", 3, "guipian")}));
        QCOMPARE(Access::seriesCandidates(*f.store).keys(), QStringList({"hongguo:1"}));
    }

    void seriesCandidatesKeepTheSmallestIds()
    {
        // Ids "hongguo:1000" .. "hongguo:2999" sort as text.
        Fixture f(Json{{"seriesCandidates", storedDramas(2'000, 1'000)}});
        QCOMPARE(Access::seriesCandidates(*f.store).size(), 2'000);
        // "0999" sorts before "1000", so it enters at the front, and the limit of 2,000 pushes out
        // the largest id, "hongguo:2999".
        wait(f.store->refreshDramas({drama("0999")}));
        const Json kept = json::parse(stored(*f.preferences, "seriesCandidates").toStdString(), {});
        QCOMPARE(qsizetype(kept.size()), 2'000);
        QVERIFY(kept.front()["id"] == "hongguo:0999");
        QVERIFY(kept.back()["id"] == "hongguo:2998");
        QCOMPARE(libraryDifference(*f.store), QString());
        const int writes = f.preferences->writes;
        // As text "9" sorts after "2998", so it would itself be the one pushed out: the candidates
        // stay the same and nothing is written.
        wait(f.store->refreshDramas({drama("9")}));
        QCOMPARE(f.preferences->writes, writes);
    }

    void laterSeasonsBecomeNotices()
    {
        Fixture f;
        const Drama first = drama("1", QStringLiteral("逆袭人生"), 20);
        const Drama second = drama("2", QStringLiteral("逆袭人生第二季"), 30);
        wait(f.store->toggleFavorite(first));
        // The second season is neither followed nor in the history, but its title places it in the
        // series of a followed drama, so the refresh leaves a notice there.
        wait(f.store->refreshDrama(second));
        FollowState state = *f.store->following("hongguo:1");
        QCOMPARE(state.newSeasons(), 1);
        QCOMPARE(state.seriesSeasons.first().id, QStringLiteral("hongguo:2"));
        QCOMPARE(state.updateLabel(), QStringLiteral("新季 1 部"));

        // The notice stands in for a season the library holds no record of.
        QVERIFY(!Access::seriesCandidates(*f.store).contains("hongguo:2"));
        // The drama passed in has the default title and 10 episodes, yet the answer carries the
        // title from the notice and 0 episodes: what the library knows of an id is preferred to
        // the argument.
        const Drama placeholder = f.store->seriesDramasFor(drama("2")).first();
        QCOMPARE(placeholder.title, QStringLiteral("逆袭人生第二季"));
        QCOMPARE(placeholder.sourceId, QStringLiteral("2"));
        QCOMPARE(placeholder.episodes, 0);

        // The season chips' pool: the drama, then every other drama the library knows, in natural title order.
        wait(f.store->refreshDramas({drama("3", QStringLiteral("别的剧"))}));
        QCOMPARE(idsOf(f.store->seriesDramasFor(first)), QStringList({"hongguo:1", "hongguo:3", "hongguo:2"}));
        // "hongguo:2", known only through the notice on "hongguo:1", is listed for that drama but
        // not for this one. The drama asked about comes first even if the library doesn't know it.
        QCOMPARE(idsOf(f.store->seriesDramasFor(drama("9", QStringLiteral("逆袭人生第三季")))),
                 QStringList({"hongguo:9", "hongguo:3", "hongguo:1"}));
        QVERIFY(f.store->seriesDramasFor(drama("4", "鬼", 3, "guipian")).isEmpty());

        wait(f.store->markSeriesSeasonRead(QStringLiteral("hongguo:1"), QStringLiteral("hongguo:2")));
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 0);
        const int writes = f.preferences->writes;
        // Three calls with nothing to do: a notice already read, a season without a notice and a
        // drama that isn't followed. None may write.
        wait(f.store->markSeriesSeasonRead(QStringLiteral("hongguo:1"), QStringLiteral("hongguo:2")));
        wait(f.store->markSeriesSeasonRead(QStringLiteral("hongguo:1"), QStringLiteral("hongguo:7")));
        wait(f.store->markUpdatesRead(QStringLiteral("hongguo:5")));
        QCOMPARE(f.preferences->writes, writes);
        // A read notice stays read across refreshes.
        wait(f.store->refreshDrama(second));
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 0);
    }

    // A refresh observes again only the follows whose series moved since the last one; it must write what a store
    // without that memory writes: a store opened over the record as it was just before, given the same page. So
    // after a follow state changed by another operation, a switch away and back, and a reload of a record another
    // store over the same preferences wrote.
    void refreshesWriteWhatAStoreWithoutTheirMemoryWrites()
    {
        // With forceLogin off, the further stores opened over this record start unlocked even
        // after the administrator has a PIN.
        Fixture f(Json::object({{"forceLogin", false}}));
        // Replaces the store made by the fixture with one using the quick hash, since this test
        // sets and checks a PIN.
        f.store = std::make_unique<LocalStore>(f.preferences, &quickHash);
        for (const Drama &followed : {drama("1", QStringLiteral("逆袭人生")), drama("3", QStringLiteral("逆袭人生第三季")),
                                      drama("11", QStringLiteral("长风第1部")), drama("20", QStringLiteral("孤剧"))})
            wait(f.store->toggleFavorite(followed));
        // The copy of the record must be taken before either refresh, so that both stores start
        // from the same state. The fresh store has seen no earlier page and therefore serves as
        // the reference; any difference in the saved values means the first store skipped a follow
        // it should have observed again.
        const auto refreshBoth = [&](const QList<Drama> &page) {
            auto before = std::make_shared<MemoryPreferences>(f.preferences->cache);
            LocalStore fresh(before, &quickHash);
            wait(f.store->refreshDramas(page));
            wait(fresh.refreshDramas(page));
            QCOMPARE(Access::values(*f.store), Access::values(fresh));
            QCOMPARE(libraryDifference(*f.store), QString());
        };
        refreshBoth({drama("2", QStringLiteral("逆袭人生第二季")), drama("12", QStringLiteral("长风第2部"))});
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 1);
        refreshBoth({drama("4", QStringLiteral("逆袭人生第四季"), 12), drama("13", QStringLiteral("长风第3部"))});
        // Seasons 2 and 4 count as new. Season 3 is followed itself and gives no notice.
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 2);
        QCOMPARE(f.store->following("hongguo:11")->newSeasons(), 2);

        // Another operation reads a notice: the next refresh keeps it read, as one without the memory does.
        wait(f.store->markSeriesSeasonRead(QStringLiteral("hongguo:11"), QStringLiteral("hongguo:12")));
        refreshBoth({drama("12", QStringLiteral("长风第2部"), 30), drama("20", QStringLiteral("孤剧"), 11)});
        // Of the two notices, 12 is now read and only 13 still counts as new.
        QCOMPARE(f.store->following("hongguo:11")->newSeasons(), 1);
        // A season renamed away from its series (its notice stays) and another one followed.
        refreshBoth({drama("4", QStringLiteral("别的剧第四季"))});
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 2);
        wait(f.store->toggleFavorite(drama("13", QStringLiteral("长风第3部"))));
        refreshBoth({drama("12", QStringLiteral("长风第2部"), 31)});
        // Following 13 removes its notice, leaving only the one for 12, which stays in the list
        // although it is read.
        QCOMPARE(f.store->following("hongguo:11")->seriesSeasons.size(), 1);

        // Away to another user and back.
        wait(f.store->saveProfile(kAdministratorId, QStringLiteral("管理员"), QStringLiteral("123456"), {}, true));
        wait(f.store->saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, {QStringLiteral("hongguo")}, false));
        wait(f.store->switchProfile(f.store->profiles().last().id, QString()));
        wait(f.store->toggleFavorite(drama("1", QStringLiteral("逆袭人生"))));
        refreshBoth({drama("2", QStringLiteral("逆袭人生第二季"), 40)});
        // The other user has a separate library that has seen only this page, so just season 2 is
        // new here. Memory carried over from the administrator's follows would give a different
        // result.
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 1);
        wait(f.store->switchProfile(kAdministratorId, QStringLiteral("123456")));
        refreshBoth({drama("2", QStringLiteral("逆袭人生第二季"), 41), drama("12", QStringLiteral("长风第2部"), 32)});

        // Another store over the same preferences unfollows a season; this one reads the record again.
        LocalStore elsewhere(f.preferences, &quickHash);
        wait(elsewhere.toggleFavorite(drama("3", QStringLiteral("逆袭人生第三季"))));
        // The unfollow went into the shared preferences behind this store's back. Reloading must
        // also discard what it remembers of the series, since that was built with season 3
        // followed.
        wait(f.store->reload());
        QVERIFY(!f.store->isFavorite(QStringLiteral("hongguo:3")));
        refreshBoth({drama("2", QStringLiteral("逆袭人生第二季"), 42)});
        QCOMPARE(f.store->following("hongguo:1")->newSeasons(), 2);
    }
};

// Supplies a main function without a GUI application. The moc include after it is required because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStoreLibrary)
#include "tst_store_library.moc"
