/*
 * Runs a LocalStore over in-memory preferences and compares the library it shows, the LanDocument
 * it hands out and the text that reached the preferences. Library changes go from a store call
 * through a commit into the document; applied records and settled conflicts go the other way, into
 * favourites, follow states and history. Writing calls return tasks that take their turn, so a
 * test waits for each one, or holds a write or the pool to slip something in between. Records from
 * other devices are built by hand with counters per replica, and two candidates in one cell make a
 * conflict.
 */
#include "core/clock.h"
#include "support/drama_builder.h"
#include "support/library_check.h"
#include "store/local_store.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

// The store's side of LAN synchronisation: the record document that follows the library, installing what a
// synchronisation agreed on, receipts, conflicts and the LAN settings.
using namespace test;

using Access = LocalStoreTestAccess;

namespace {

// Watch times are this base plus whole seconds, so entries compare by the small number given to
// entryOf: second 9 is 9,000,000 microseconds after the base.
constexpr qint64 kBaseMicros = 1'700'000'000'000'000;

// One digit repeated 32 times. Different digits act as different devices: 'a' is used for
// documents the store starts from, 'b' and 'c' for its peers.
QString replica(char digit)
{
    return QString(32, QLatin1Char(digit));
}

// The id joins source and number, as in hongguo:1, and is also the key of the drama's record. The
// source is passed separately as well, and the checks on the permitted sources depend on it.
Drama drama(const QString &sourceId, qint64 episodes = 10, const QString &source = QStringLiteral("hongguo"))
{
    Drama drama = makeDrama(source + u':' + sourceId, QStringLiteral("重生之我在短剧"), source);
    drama.episodes = episodes;
    return drama;
}

WatchEntry entryOf(const Drama &drama, qint64 episode, double position, qint64 second = 0)
{
    return WatchEntry(drama, episode, position, 60,
                      DateTime::fromMicrosSinceEpoch(kBaseMicros + second * 1'000'000, true));
}

LanJson status(const char *name, bool manual = false)
{
    return LanJson(LanJson::Object{{QStringLiteral("status"), LanJson(name)}, {QStringLiteral("manual"), LanJson(manual)}});
}

// The version names a single replica and its counter. Two candidates from different digits
// therefore have versions of which neither includes the other.
LanValue candidate(char digit, qint64 counter, LanJson value)
{
    return LanValue(LanVersion({{replica(digit), counter}}), std::move(value));
}

// A cell with one candidate is settled. Tests that want a conflict build the LanCell themselves
// from two candidates.
LanCell cell(char digit, qint64 counter, LanJson value)
{
    return LanCell({candidate(digit, counter, std::move(value))});
}

// A record as another device ("b") sends it.
LanRecord peerRecord(const Drama &drama, LanCell member, LanJson state = status("watching"),
                     const std::optional<WatchEntry> &watch = std::nullopt, qint64 read = 4)
{
    // Without a watch, lanProgress gets a null pointer and the progress cell is still sent with
    // its own version, so a missing resume point is a statement by the peer and not an omission.
    const WatchEntry *entry = watch ? &*watch : nullptr;
    return LanRecord(lanCompactDrama(drama), std::move(member), cell('b', 2, std::move(state)),
                     cell('b', 3, lanProgress(entry)), drama.episodes, read);
}

LanRecord followedRecord(const Drama &drama, const std::optional<WatchEntry> &watch = std::nullopt)
{
    return peerRecord(drama, cell('b', 1, LanJson(true)), status("watching"), watch);
}

// The values are themselves texts that hold JSON, so this looks up the key and then parses the
// string found there. A key that is absent or holds something other than text gives a null Json.
Json storedJson(const MemoryPreferences &preferences, const char *key)
{
    const Json values = storedValues(preferences);
    const Json *value = json::find(values, key);
    return value && value->is_string() ? json::parse(value->get<std::string>(), {}) : Json();
}

// The stored document as it reads back.
std::optional<LanDocument> storedDocument(const MemoryPreferences &preferences, const char *key = "lanRecords")
{
    // Read from the preferences and not through the store, so the result shows what was committed
    // and nothing the store only keeps in memory. Nullopt means that no text is stored under the
    // key.
    const Json values = storedValues(preferences);
    const Json *value = json::find(values, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return LanDocument::fromText(QByteArray::fromStdString(value->get<std::string>()));
}

// Whole documents are compared by their text, which takes in the replica and the counter as well
// as the records.
std::string documentText(const LanDocument &document)
{
    return document.text();
}

// The preferences come first because the store is built from them in the initialiser list. Holding
// them here also lets a test replace the store and carry on with the same stored values.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences;
    std::unique_ptr<LocalStore> store;

    explicit Fixture(Json values = Json::object())
        : preferences(administratorRecord(std::move(values))), store(std::make_unique<LocalStore>(preferences))
    {
    }

    [[nodiscard]] QSet<QString> scope() const { return {QStringLiteral("hongguo")}; }
    // Waits for the document, so it needs a record that can be read and an open user.
    [[nodiscard]] QString hash() const { return test::wait(store->lanDocument()).hashFor(scope()); }

    // Takes the hash and the epoch at the moment of the call and passes a session check that is
    // always true. Each call is thus made against the current document, and tests of a stale hash
    // or session call applyLanRecords directly.
    QCoro::Task<> apply(QString operation, QList<LanRecord> records)
    {
        return store->applyLanRecords(hash(), store->profileEpoch(), [] { return true; }, std::move(operation),
                                      std::move(records), scope());
    }
};

QString operationId(int n)
{
    // The number in hexadecimal, padded with zeros to 32 digits: 1 ends in 01 and 65 ends in 41.
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// Gives the list as text, since that is how it sits among the stored values.
std::string dramaList(const QList<Drama> &dramas)
{
    Json list = Json::array();
    for (const Drama &d : dramas)
        list.push_back(d.toJson());
    return json::dump(list);
}

} // namespace

class TestStoreLanSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs init and cleanup around every test function and data row. The global clock points
    // at a member of this object, so cleanup takes it away again before the object can go.
    void init() { Clock::setInstance(&m_clock); }
    void cleanup() { Clock::setInstance(nullptr); }

    void documentWithoutStoredRecords()
    {
        // The second drama has no episodes at all and still gets a record.
        Fixture f(Json{{"favorites", dramaList({drama("1"), drama("2", 0)})}});
        const LanDocument document = test::wait(f.store->lanDocument());
        QCOMPARE(document.records().keys(), QStringList({"hongguo:1", "hongguo:2"}));
        QVERIFY(document.record("hongguo:1")->followed());
        QCOMPARE(document.record("hongguo:1")->following(), FollowState::initial(drama("1")));
        // Cached: the same replica, each caller with its own copy. Nothing is stored by reading.
        LanDocument copy = test::wait(f.store->lanDocument());
        QCOMPARE(copy.replica(), document.replica());
        // Changes only this copy: the document that the store hands out next must not have
        // hongguo:3.
        copy.setRecord(followedRecord(drama("3")));
        QVERIFY(!test::wait(f.store->lanDocument()).record("hongguo:3"));
        QVERIFY(!storedDocument(*f.preferences));
        // Unstored, it does not outlive a reload: another one is made.
        wait(f.store->reload());
        QVERIFY(test::wait(f.store->lanDocument()).replica() != document.replica());
    }

    void documentNeedsAnOpenUser()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        // A user is open right after construction, as the first read shows, so the refusal further
        // down comes from the lock alone.
        LocalStore store(preferences);
        QVERIFY(!test::wait(store.lanDocument()).replica().isEmpty());
        store.lock();
        try {
            (void)test::wait(store.lanDocument());
            QFAIL("read while locked");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("请先解锁当前用户"));
        }
        // The settings do not throw for a locked user as the document does; they read as empty.
        QVERIFY(store.lanSettings().empty());
    }

    void documentIsReadOnThePoolAndALockDropsIt_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::newRow("kept") << false;
        QTest::newRow("locked meanwhile") << true;
    }

    void documentIsReadOnThePoolAndALockDropsIt()
    {
        QFETCH(bool, lock);
        // A followed drama whose resume point only the stored document holds, for a user who can lock.
        Fixture first;
        wait(first.store->toggleFavorite(drama("1")));
        wait(first.store->saveWatch(entryOf(drama("1"), 3, 30, 1)));
        Json values = storedValues(*first.preferences);
        // With the history gone, the resume point at episode 3 can come only from the progress in
        // the stored document.
        values.erase("history");
        values["profiles"] = twoUsers();
        values["forceLogin"] = false;
        LocalStore store(storedRecord(values));
        // While the pool is held neither read can finish, so the lock falls between their start
        // and their result.
        PoolHold hold;
        QCoro::Task<std::optional<WatchEntry>> watching = store.watched(QStringLiteral("hongguo:1"));
        QCoro::Task<LanDocument> reading = store.lanDocument();
        QVERIFY(!watching.isReady());
        QVERIFY(!reading.isReady());
        if (lock)
            store.lock();
        hold.release();
        if (lock) {
            // The two reads end differently after a lock: watched yields nothing, while the
            // document read fails with a message.
            QVERIFY(!wait(std::move(watching)));
            QCOMPARE(failureOf(std::move(reading)), QStringLiteral("请先解锁当前用户"));
            return;
        }
        QCOMPARE(*wait(std::move(watching)), entryOf(drama("1"), 3, 30, 1));
        QCOMPARE(documentText(wait(std::move(reading))), documentText(*storedDocument(*first.preferences)));
    }

    // The parsed document outlives a switch away and back while its stored text does, so that the user's next
    // change does not read it again; it is never another user's, and a record read again drops it.
    void documentKeptAcrossASwitchIsTheUsersOwn()
    {
        Fixture f(Json::object({{"forceLogin", false}}));
        // The store made by the fixture is replaced by one with the quick hash, because this test
        // sets a PIN and enters it repeatedly.
        f.store = std::make_unique<LocalStore>(f.preferences, &quickHash);
        wait(f.store->toggleFavorite(drama("1")));
        const LanDocument own = test::wait(f.store->lanDocument());
        wait(f.store->saveProfile(kAdministratorId, QStringLiteral("管理员"), QStringLiteral("123456"), {}, true));
        // No id is passed, so this adds a user, found below as the last profile. The administrator
        // got a PIN just before and has to give it on every switch back.
        wait(f.store->saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, {QStringLiteral("hongguo")}, false));
        const QString kid = f.store->profiles().last().id;
        wait(f.store->switchProfile(kid, QString()));
        const LanDocument kids = test::wait(f.store->lanDocument());
        QVERIFY(kids.records().isEmpty());
        // Each user has a document with a replica of its own; the kid's is empty although the
        // administrator follows a drama.
        QVERIFY(kids.replica() != own.replica());
        QVERIFY(!wait(f.store->watched(QStringLiteral("hongguo:1"))));
        wait(f.store->switchProfile(kAdministratorId, QStringLiteral("123456")));
        QCOMPARE(documentText(test::wait(f.store->lanDocument())), documentText(*storedDocument(*f.preferences)));

        // Away again; another store over the same preferences follows a drama for the user meanwhile.
        wait(f.store->switchProfile(kid, QString()));
        {
            // Lives only inside this block and switches back to the kid before it ends, so the
            // preferences hold a follow that f.store has not seen.
            LocalStore elsewhere(f.preferences, &quickHash);
            wait(elsewhere.switchProfile(kAdministratorId, QStringLiteral("123456")));
            wait(elsewhere.toggleFavorite(drama("2")));
            wait(elsewhere.switchProfile(kid, QString()));
        }
        // The reload makes the store drop the document it had kept for the administrator. Without
        // the new read, hongguo:2 would be absent after the switch.
        wait(f.store->reload());
        wait(f.store->switchProfile(kAdministratorId, QStringLiteral("123456")));
        const LanDocument now = test::wait(f.store->lanDocument());
        QVERIFY(now.record(QStringLiteral("hongguo:2")));
        QCOMPARE(documentText(now), documentText(*storedDocument(*f.preferences)));
        // Going from 10 to 12 episodes changes a followed drama, so this commit rewrites the
        // document; memory and storage must still agree afterwards.
        wait(f.store->refreshDrama(drama("2", 12)));
        QCOMPARE(documentText(test::wait(f.store->lanDocument())), documentText(*storedDocument(*f.preferences)));
        QCOMPARE(storedDocument(*f.preferences)->record(QStringLiteral("hongguo:2"))->drama().episodes, 12);
    }

    void damagedDocumentRefusesLibraryChanges()
    {
        // The text breaks off after the replica key, so it cannot be parsed at all.
        Fixture f(Json{{"lanRecords", R"({"schema":1,"replica":)"}});
        try {
            (void)test::wait(f.store->lanDocument());
            QFAIL("read");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("局域网同步记录损坏，原记录已保留"));
        }
        // An unchanged write counter shows that the refused follow stored nothing, not even the
        // favourites without their document.
        const int writes = f.preferences->writes;
        QCOMPARE(failureOf(f.store->toggleFavorite(drama("1"))), QStringLiteral("局域网同步记录损坏，原记录已保留"));
        QCOMPARE(f.preferences->writes, writes);
        QVERIFY(f.store->favorites().isEmpty());
        // A refresh reads the document beside its merge, but only a change of the library needs it: one that
        // writes nothing, or only series candidates, is not refused.
        QCOMPARE(failureOf(f.store->refreshDrama(drama("1"))), QString());
        // The library is empty, so refreshing drama 1 finds nothing to update and makes no write.
        QCOMPARE(f.preferences->writes, writes);
        const QList<Drama> page{drama("2")};
        QCOMPARE(failureOf(f.store->refreshDramas(page)), QString());
        QCOMPARE(f.preferences->writes, writes + 1);
        // Settings do not touch the document.
        wait(f.store->setHideVip(false));
        QVERIFY(!f.store->hideVip());
    }

    void libraryChangesWriteTheDocumentInTheSameCommit()
    {
        Fixture f;
        const QString replicaBefore = test::wait(f.store->lanDocument()).replica();
        int writes = f.preferences->writes;
        wait(f.store->toggleFavorite(drama("1")));
        // A single write carries both the favourites and the document, so neither can be stored
        // without the other.
        QCOMPARE(f.preferences->writes, writes + 1);
        std::optional<LanDocument> stored = storedDocument(*f.preferences);
        QVERIFY(stored);
        // The document read before the first commit is the one stored: the account does not change.
        QCOMPARE(stored->replica(), replicaBefore);
        QVERIFY(stored->record("hongguo:1")->followed());
        QVERIFY(stored->record("hongguo:1")->progress().value().isNull());

        writes = f.preferences->writes;
        wait(f.store->saveWatch(entryOf(drama("1"), 3, 30, 1)));
        QCOMPARE(f.preferences->writes, writes + 1);
        stored = storedDocument(*f.preferences);
        // Saving progress on a followed drama reaches the record in the same write, and moves its
        // follow status to watching.
        QCOMPARE(stored->record("hongguo:1")->watch()->episode, 3);
        QCOMPARE(stored->record("hongguo:1")->following().status, FollowStatus::Watching);

        // Unfollowing keeps the record, unfollowed and without progress.
        wait(f.store->toggleFavorite(drama("1")));
        stored = storedDocument(*f.preferences);
        QVERIFY(!stored->record("hongguo:1")->followed());
        QVERIFY(stored->record("hongguo:1")->progress().value().isNull());
        // The local history entry survives the unfollow; only the progress in the record is
        // cleared.
        QCOMPARE(*test::wait(f.store->watched("hongguo:1")), entryOf(drama("1"), 3, 30, 1));

        // A setting leaves the document as it is.
        const Json before = storedJson(*f.preferences, "lanRecords");
        wait(f.store->setThemeMode(QStringLiteral("dark")));
        QVERIFY(storedJson(*f.preferences, "lanRecords") == before);
    }

    void aDramaNoRecordCanHoldIsNotFollowed()
    {
        // The record would be refused by every device that reads it, so the follow is refused here.
        Fixture f;
        const int writes = f.preferences->writes;
        // The limit is inclusive: 1,000,001 episodes are refused before any write, and 1,000,000
        // are stored in the record as they are.
        QCOMPARE(failureOf(f.store->toggleFavorite(drama("1", 1'000'001))), QStringLiteral("剧目集数无效"));
        QCOMPARE(f.preferences->writes, writes);
        QVERIFY(f.store->favorites().isEmpty());
        wait(f.store->toggleFavorite(drama("1", 1'000'000)));
        QCOMPARE(storedDocument(*f.preferences)->record("hongguo:1")->known(), qint64(1'000'000));
    }

    void trackingReadsTheLibraryAsTheStoreLoadsIt()
    {
        // A stored follow state that does not read is rebuilt, as on loading, instead of failing every commit.
        Json states = Json::object();
        states["hongguo:1"] = Json{{"status", "watching"}, {"manuallyWatched", true}};
        Fixture f(Json{{"favorites", dramaList({drama("1")})}, {"followStates", json::dump(states)}});
        // Drama 2 is not followed. Saving its progress only serves to cause a commit, which has to
        // cope with the unreadable state of drama 1 and must not create a record for drama 2.
        wait(f.store->saveWatch(entryOf(drama("2"), 1, 5)));
        const std::optional<LanDocument> stored = storedDocument(*f.preferences);
        QCOMPARE(stored->record("hongguo:1")->following(), FollowState::initial(drama("1")));
        QVERIFY(!stored->record("hongguo:2"));

        // A commit of raw values, without the maps they were made from, reads them from the values.
        SnapshotValues values;
        // Puts the favourites in as stored text under the key of the active user. The commit then
        // has to find drama 3 in that text to add its record.
        values.insertText(profileKey(store_keys::kFavorites, f.store->activeProfile()),
                          QString::fromStdString(dramaList({drama("1"), drama("3")})));
        wait(Access::commit(*f.store, values));
        QVERIFY(storedDocument(*f.preferences)->record("hongguo:3")->followed());
    }

    void resumeFromAnotherDevice()
    {
        // A followed drama without a local entry resumes where the record says; removing it clears the record.
        LanDocument document(replica('a'), 0, {});
        OrderedMap<Drama> favorites{{QStringLiteral("hongguo:1"), drama("1")}};
        OrderedMap<WatchEntry> history{{QStringLiteral("hongguo:1"), entryOf(drama("1"), 7, 42)}};
        // Reconciling outside a store yields a document with progress at episode 7. The fixture
        // below gets that document and the favourites but no history, so the two disagree on
        // purpose.
        document.reconcile(favorites, history, {}, {}, {});
        Fixture f(Json{{"favorites", dramaList({drama("1")})}, {"lanRecords", documentText(document)}});
        QVERIFY(f.store->history().isEmpty());
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->episode, 7);
        // There is no local entry to remove, yet the call must still commit; otherwise the record
        // would go on offering episode 7.
        wait(f.store->removeHistory(QStringLiteral("hongguo:1")));
        QVERIFY(!test::wait(f.store->watched("hongguo:1")));
        QVERIFY(storedDocument(*f.preferences)->record("hongguo:1")->progress().value().isNull());
    }

    void clearingHistoryClearsEveryRecordsProgress()
    {
        // One record of a drama no longer followed still carries progress; clearing reaches it too.
        LanDocument document(replica('a'), 0, {});
        // The document is made with both dramas followed, but the store below is given only the
        // first as a favourite. That leaves hongguo:2 as the record with progress and no follow.
        OrderedMap<Drama> favorites{{QStringLiteral("hongguo:1"), drama("1")}, {QStringLiteral("hongguo:2"), drama("2")}};
        OrderedMap<WatchEntry> history{{QStringLiteral("hongguo:1"), entryOf(drama("1"), 7, 42)},
                                       {QStringLiteral("hongguo:2"), entryOf(drama("2"), 2, 8)}};
        document.reconcile(favorites, history, {}, {}, {});
        Json historyJson = Json::array();
        historyJson.push_back(entryOf(drama("1"), 7, 42).toJson());
        Fixture f(Json{{"favorites", dramaList({drama("1")})},
                       {"history", json::dump(historyJson)},
                       {"lanRecords", documentText(document)}});
        wait(f.store->clearHistory());
        const std::optional<LanDocument> stored = storedDocument(*f.preferences);
        QVERIFY(stored->record("hongguo:1")->progress().value().isNull());
        QVERIFY(stored->record("hongguo:2")->progress().value().isNull());
        QVERIFY(!test::wait(f.store->watched("hongguo:1")));
    }

    void theReconciledDocumentIsKeptAfterItsCommit()
    {
        Fixture f;
        wait(f.store->toggleFavorite(drama("1")));
        const LanDocument before = test::wait(f.store->lanDocument());
        // A commit that leaves the record alone keeps the very record, not one parsed again from the text.
        wait(f.store->saveWatch(entryOf(drama("2"), 1, 5)));
        // isSameAs asks whether it is the very same record and not merely an equal one, so a
        // document parsed again would fail here even with identical content.
        QVERIFY(test::wait(f.store->lanDocument()).record("hongguo:1")->isSameAs(*before.record("hongguo:1")));
        // A record read again from storage is parsed again.
        wait(f.store->reload());
        QVERIFY(!test::wait(f.store->lanDocument()).record("hongguo:1")->isSameAs(*before.record("hongguo:1")));
        // The replica survives the reload because the document has been stored by a commit.
        QCOMPARE(test::wait(f.store->lanDocument()).replica(), before.replica());
    }

    void ensureStoresTheDocument()
    {
        Fixture f(Json{{"favorites", dramaList({drama("1")})}});
        const QString account = test::wait(f.store->lanDocument()).replica();
        const qint64 revision = f.store->syncRevision();
        // Writes the document without any change to the library. The account stays the one read
        // before, and the sync revision does not move.
        wait(f.store->ensureLanRecords());
        QCOMPARE(storedDocument(*f.preferences)->replica(), account);
        QCOMPARE(f.store->syncRevision(), revision);
        wait(f.store->reload());
        QCOMPARE(test::wait(f.store->lanDocument()).replica(), account);

        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        // The held write keeps the first task unfinished, so ensureLanRecords has to wait its
        // turn. The lock comes before that turn, and the late task must notice it and store
        // nothing.
        preferences->hold = Completion<void>();
        QCoro::Task<> first = store.setThemeMode(QStringLiteral("dark"));
        QCoro::Task<> late = store.ensureLanRecords();
        store.lock();
        preferences->hold->resolve();
        wait(std::move(first));
        QCOMPARE(failureOf(std::move(late)), QStringLiteral("当前用户已变更"));
        QVERIFY(!storedDocument(*preferences));
    }

    void applyInstallsTheRecords()
    {
        Json history = Json::array();
        history.push_back(entryOf(drama("2"), 2, 10, 2).toJson());
        history.push_back(entryOf(drama("3"), 3, 10, 3).toJson());
        history.push_back(entryOf(drama("4"), 4, 10, 4).toJson());
        Json states = Json::object();
        // The notice belongs to the follow state kept on this device. The peer's record below is
        // built without it, so its survival shows that the record does not replace the whole
        // state.
        const SeriesSeasonNotice notice(QStringLiteral("hongguo:9"), QStringLiteral("第二季"), 2, QStringLiteral("季"));
        states["hongguo:2"] = FollowState(FollowStatus::Planned, false, 10, 10, {notice}).toJson();
        Fixture f(Json{{"favorites", dramaList({drama("2"), drama("3"), drama("4")})},
                       {"followStates", json::dump(states)},
                       {"history", json::dump(history)}});
        const qint64 revision = f.store->syncRevision();
        QSignalSpy changed(f.store.get(), &LocalStore::changed);

        const WatchEntry watch = entryOf(drama("1", 12), 5, 20, 9);
        QList<LanRecord> records{
            // New and followed, with progress.
            followedRecord(drama("1", 12), watch),
            // Followed without progress: the local resume point goes; the notices found here stay.
            followedRecord(drama("2")),
            // Unfollowed, and in conflict over the member: both leave the list and keep the history entry.
            peerRecord(drama("3"), cell('b', 5, LanJson(false))),
            peerRecord(drama("4"), LanCell({candidate('b', 6, LanJson(false)), candidate('c', 1, LanJson(true))})),
        };
        // Four records in one operation give one changed signal and leave the sync revision alone,
        // unlike resolving a conflict, which raises it by one.
        wait(f.apply(operationId(1), records));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.store->syncRevision(), revision);

        // Dramas already followed keep their place and new ones go to the end: from 2, 3, 4 the
        // list loses 3 and 4 and gains 1 after 2.
        QCOMPARE(Access::favorites(*f.store).keys(), QStringList({"hongguo:2", "hongguo:1"}));
        QCOMPARE(*test::wait(f.store->watched("hongguo:1")), *records[0].watch());
        const FollowState state = *f.store->following("hongguo:1");
        QCOMPARE(state.status, FollowStatus::Watching);
        // Both counts come from the record: 12 is the number of episodes of the drama sent, and 4
        // the default read count of peerRecord.
        QCOMPARE(state.knownEpisodes, 12);
        QCOMPARE(state.readEpisodes, std::optional<qint64>(4));
        QVERIFY(!Access::history(*f.store).contains("hongguo:2"));
        QVERIFY(f.store->following("hongguo:2")->seriesSeasons == SeriesSeasons({notice}));
        QVERIFY(Access::history(*f.store).contains("hongguo:3"));
        QVERIFY(Access::history(*f.store).contains("hongguo:4"));
        // An empty text means that the check found no difference in the library.
        QCOMPARE(libraryDifference(*f.store), QString());

        const std::optional<LanDocument> stored = storedDocument(*f.preferences);
        // The conflict over the member stays open in the document with both candidates, although
        // the library already treats the drama as unfollowed.
        QCOMPARE(stored->record("hongguo:4")->member().candidates().size(), 2);
        const std::optional<LanJson> receipt = f.store->lanReceipt(operationId(1));
        QVERIFY(receipt);
        // The receipt keeps the hash of the resulting document, limited to the sources of this
        // operation.
        QCOMPARE(receipt->find(u"hash")->string(), stored->hashFor(f.scope()));
        QCOMPARE(receipt->find(u"savedAt")->string(), QStringLiteral("2026-01-01T08:00:00.000Z"));
        QVERIFY(!f.store->lanReceipt(operationId(2)));
    }

    void applyingAnOperationAgainChangesNothing()
    {
        Fixture f;
        wait(f.apply(operationId(1), {followedRecord(drama("1"))}));
        const int writes = f.preferences->writes;
        const Json values = storedValues(*f.preferences);
        // Delivered again, even against a document that has moved on since.
        QCOMPARE(failureOf(f.store->applyLanRecords(QStringLiteral("stale"), f.store->profileEpoch(), [] { return true; },
                                                    operationId(1), {followedRecord(drama("2"))}, f.scope())),
                 QString());
        QCOMPARE(f.preferences->writes, writes);
        QVERIFY(storedValues(*f.preferences) == values);
    }

    void applyRefusals_data()
    {
        // The number selects the case in the switch of applyRefusals, so rows and cases have to be
        // changed together.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("document changed") << 0 << "记录刚刚发生变化，请重新同步或预览";
        QTest::newRow("session epoch") << 1 << "当前用户或站源权限已变更，请重新连接";
        QTest::newRow("session no longer valid") << 2 << "当前用户或站源权限已变更，请重新连接";
        QTest::newRow("no sources") << 3 << "当前用户或站源权限已变更，请重新连接";
        QTest::newRow("source the user may not use") << 4 << "当前用户或站源权限已变更，请重新连接";
        QTest::newRow("record outside the sources") << 5 << "同步包含本次范围外的站源";
        QTest::newRow("same drama twice") << 6 << "同步记录数量无效";
        QTest::newRow("record that does not read back") << 7 << "续播进度无效";
    }

    void applyRefusals()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        Fixture f(Json{{"favorites", dramaList({drama("1")})}});
        // Everything starts out acceptable and the switch spoils one thing per row, so the message
        // can be traced to that fault.
        QString hash = f.hash();
        qint64 epoch = f.store->profileEpoch();
        bool valid = true;
        QSet<QString> sources = f.scope();
        QList<LanRecord> records{followedRecord(drama("2"))};
        switch (fault) {
        case 0:
            // A real follow moves the document on and makes the hash taken above outdated.
            wait(f.store->toggleFavorite(drama("3")));
            break;
        case 1:
            ++epoch;
            break;
        case 2:
            valid = false;
            break;
        case 3:
            sources.clear();
            break;
        case 4:
            // The user's permission is checked as well as the records: every record here is from
            // hongguo, and the additional source alone causes the refusal.
            sources.insert(QStringLiteral("guipian"));
            break;
        case 5:
            // The reverse of the row before: the sources are in order, but one record comes from a
            // source not among them.
            records.append(followedRecord(drama("5", 3, "guipian")));
            break;
        case 6:
            records.append(followedRecord(drama("2")));
            break;
        case 7: {
            // Built in memory past the reader's checks: a resume point beyond a week.
            const LanJson bad(LanJson::Object{{QStringLiteral("episode"), LanJson(1)},
                                              {QStringLiteral("position"), LanJson(1e9)},
                                              {QStringLiteral("duration"), LanJson(60.0)},
                                              {QStringLiteral("updatedAt"), LanJson("2026-01-01T00:00:00Z")}});
            // A week is 604,800 seconds, far below the position of 1,000,000,000. withField
            // exchanges only the progress cell, and the rest of the record stays valid.
            records.append(followedRecord(drama("6")).withField(u"progress", cell('b', 9, bad)));
            break;
        }
        }
        // Counted after the switch because the row for a changed document makes a write of its own
        // there.
        const int writes = f.preferences->writes;
        QCOMPARE(failureOf(f.store->applyLanRecords(hash, epoch, [valid] { return valid; }, operationId(1), records,
                                                    sources)),
                 message);
        QCOMPARE(f.preferences->writes, writes);
        // The record for drama 2 is valid in every row, so its absence shows that a batch is
        // refused as a whole and leaves no receipt.
        QVERIFY(!f.store->isFavorite(QStringLiteral("hongguo:2")));
        QVERIFY(!f.store->lanReceipt(operationId(1)));
    }

    void applyChecksTheSessionAtItsTurn()
    {
        Fixture f;
        bool valid = true;
        f.preferences->hold = Completion<void>();
        QCoro::Task<> first = f.store->setThemeMode(QStringLiteral("dark"));
        // The check captures valid by reference, so the change below is seen when the task gets
        // its turn. The hash and the epoch are still good, which leaves the session check as the
        // only reason to refuse.
        QCoro::Task<> apply = f.store->applyLanRecords(f.hash(), f.store->profileEpoch(), [&valid] { return valid; },
                                                       operationId(1), {followedRecord(drama("1"))}, f.scope());
        valid = false;
        f.preferences->hold->resolve();
        wait(std::move(first));
        QCOMPARE(failureOf(std::move(apply)), QStringLiteral("当前用户或站源权限已变更，请重新连接"));
        QVERIFY(f.store->favorites().isEmpty());
    }

    void receiptsKeepTheLast64()
    {
        Fixture f;
        // The remainder keeps the library at three dramas while every round has a new operation
        // id. Each call to apply fetches the hash anew, since the previous round may have changed
        // the document.
        for (int i = 1; i <= 65; ++i)
            wait(f.apply(operationId(i), {followedRecord(drama(QString::number(i % 3)))}));
        const Json receipts = storedJson(*f.preferences, "lanReceipts");
        QCOMPARE(receipts.size(), size_t(64));
        // 65 operations leave 64 receipts: number 1 has been dropped, number 2 is now the oldest
        // and number 65 is at the back.
        QVERIFY(!f.store->lanReceipt(operationId(1)));
        QVERIFY(f.store->lanReceipt(operationId(2)));
        QCOMPARE(json::toQString(receipts.back()["operation"].get<std::string>()), operationId(65));
    }

    void unreadableReceiptsCountAsNone()
    {
        // Valid JSON, but an object where a list is expected. It must not stop the next operation,
        // which starts a new list with one receipt.
        Fixture f(Json{{"lanReceipts", "{}"}});
        QVERIFY(!f.store->lanReceipt(operationId(1)));
        wait(f.apply(operationId(1), {followedRecord(drama("1"))}));
        QCOMPARE(storedJson(*f.preferences, "lanReceipts").size(), size_t(1));
    }

    void receiptsThatAreNoObjectsAreDropped()
    {
        Fixture f(Json{{"lanReceipts", R"([3,{"operation":"00000000000000000000000000000001"},"x"])"}});
        QVERIFY(f.store->lanReceipt(operationId(1)));
        wait(f.apply(operationId(2), {followedRecord(drama("1"))}));
        const Json receipts = storedJson(*f.preferences, "lanReceipts");
        // Of three stored elements only the object stays, and the new receipt makes two; the 3 and
        // the "x" are gone.
        QCOMPARE(receipts.size(), size_t(2));
        QVERIFY(receipts.front().is_object());
    }

    void applyBeyondTheLocalLimits()
    {
        // 25,000 stored records already; one more drama does not fit.
        QByteArray text = "{\"schema\":1,\"replica\":\"" + replica('a').toLatin1() + "\",\"counter\":1,\"records\":[";
        // The at sign in the drama's id is a placeholder. Every occurrence in the pattern is
        // replaced by the running number, so the sign must not occur elsewhere in the record.
        const LanRecord filler = peerRecord(drama(QStringLiteral("@")), cell('a', 1, LanJson(false)));
        const QByteArray pattern = QByteArray::fromStdString(filler.toJson().compact());
        // The full document is assembled as text, which avoids building and serialising 25,000
        // records one at a time.
        for (int i = 0; i < kLanMaxRecords; ++i) {
            if (i > 0)
                text += ',';
            text += QByteArray(pattern).replace('@', QByteArray::number(i));
        }
        text += "]}";
        Fixture f(Json{{"lanRecords", text.toStdString()}});
        QCOMPARE(test::wait(f.store->lanDocument()).records().size(), kLanMaxRecords);
        const int writes = f.preferences->writes;
        // Record 25,001 is refused as a whole: the write counter below shows that the stored
        // document was left alone.
        QCOMPARE(failureOf(f.apply(operationId(1), {followedRecord(drama("new"))})),
                 QStringLiteral("合并后的追剧记录超过本机上限，原记录已保留"));
        QCOMPARE(f.preferences->writes, writes);
    }

    void resolvingAConflict()
    {
        Fixture f;
        // Replica b at 2 says watching and replica c at 7 says watched. Neither version includes
        // the other, so the larger counter does not win and both remain as candidates.
        const LanRecord conflicted = peerRecord(drama("1"), cell('b', 1, LanJson(true)), status("watching"))
                                         .withField(u"status", LanCell({candidate('b', 2, status("watching")),
                                                                        candidate('c', 7, status("watched", true))}));
        wait(f.apply(operationId(1), {conflicted}));
        QCOMPARE(f.store->following("hongguo:1")->status, FollowStatus::Watching);
        const qint64 revision = f.store->syncRevision();
        const qint64 urgent = f.store->urgentSyncRevision();
        // Copied out, because the document it comes from is a temporary. Its hash is the proof of
        // which state the choice was made on.
        const LanRecord stored = *test::wait(f.store->lanDocument()).record("hongguo:1");
        const QList<LanValue> &candidates = stored.status().candidates();
        // Searched by value, so the test does not depend on the order in which the cell keeps its
        // candidates.
        const LanValue chosen = *std::find_if(candidates.cbegin(), candidates.cend(), [](const LanValue &c) {
            return c.value() == status("watched", true);
        });

        // Three ways to miss the record share one message: a hash that does not match, a field
        // that the record does not have, and a drama without a record.
        QCOMPARE(failureOf(f.store->resolveLanConflict("hongguo:1", "status", chosen, "0")),
                 QStringLiteral("记录已更新，请重新选择"));
        QCOMPARE(failureOf(f.store->resolveLanConflict("hongguo:1", "notes", chosen, stored.hash())),
                 QStringLiteral("记录已更新，请重新选择"));
        QCOMPARE(failureOf(f.store->resolveLanConflict("hongguo:9", "status", chosen, stored.hash())),
                 QStringLiteral("记录已更新，请重新选择"));
        // The same value at another version is not one of the cell's candidates.
        QCOMPARE(failureOf(f.store->resolveLanConflict("hongguo:1", "status", candidate('c', 8, status("watched", true)),
                                                       stored.hash())),
                 QStringLiteral("此冲突选项已失效"));

        QSignalSpy changed(f.store.get(), &LocalStore::changed);
        wait(f.store->resolveLanConflict("hongguo:1", "status", chosen, stored.hash()));
        QCOMPARE(changed.count(), 1);
        const LanRecord resolved = *test::wait(f.store->lanDocument()).record("hongguo:1");
        QVERIFY(!resolved.status().conflicted());
        // The new version covers both candidates, b at 2 and c at 7, so either of them arriving
        // again is older than the choice and does not reopen the conflict.
        QVERIFY(resolved.status().version().includes(stored.status().version()));
        QCOMPARE(resolved.status().value(), status("watched", true));
        QVERIFY(f.store->following("hongguo:1")->manuallyWatched);
        QCOMPARE(libraryDifference(*f.store), QString());
        // The choice is a change made on this device, so the ordinary and the urgent revision each
        // go up by one.
        QCOMPARE(f.store->syncRevision(), revision + 1);
        QCOMPARE(f.store->urgentSyncRevision(), urgent + 1);
        QVERIFY(storedDocument(*f.preferences)->record("hongguo:1")->hash() == resolved.hash());
    }

    void resolvingTheMemberFollowsAgain()
    {
        Json history = Json::array();
        history.push_back(entryOf(drama("1"), 2, 10).toJson());
        Fixture f(Json{{"history", json::dump(history)}});
        const WatchEntry watch = entryOf(drama("1"), 6, 30, 5);
        // The candidates disagree on whether the drama is followed at all. Until that is settled
        // it counts as unfollowed, and the local history entry at episode 2 is what watched
        // returns.
        const LanCell member({candidate('b', 1, LanJson(false)), candidate('c', 1, LanJson(true))});
        const LanRecord conflicted = peerRecord(drama("1"), member, status("watching"), watch);
        wait(f.apply(operationId(1), {conflicted}));
        QVERIFY(!f.store->isFavorite("hongguo:1"));
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->episode, 2);
        const LanRecord stored = *test::wait(f.store->lanDocument()).record("hongguo:1");
        const QList<LanValue> &candidates = stored.member().candidates();
        const LanValue follow = *std::find_if(candidates.cbegin(), candidates.cend(),
                                              [](const LanValue &c) { return c.value().boolean(); });
        // Choosing to follow also installs the rest of the record: the drama joins the favourites,
        // and the resume point moves from episode 2 to the record's 6.
        wait(f.store->resolveLanConflict("hongguo:1", "member", follow, stored.hash()));
        QVERIFY(f.store->isFavorite("hongguo:1"));
        QCOMPARE(test::wait(f.store->watched("hongguo:1"))->episode, 6);
        QVERIFY(test::wait(f.store->lanDocument()).record("hongguo:1")->followed());
        // Settled once: the record has moved on.
        QCOMPARE(failureOf(f.store->resolveLanConflict("hongguo:1", "member", follow, stored.hash())),
                 QStringLiteral("记录已更新，请重新选择"));
    }

    void resolvingAfterTheUserChanged()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        // Never compared with a candidate: the user is checked first, so the task fails with the
        // message for a changed user and not with the one for an outdated record.
        const LanValue anything = candidate('b', 1, LanJson(true));
        preferences->hold = Completion<void>();
        QCoro::Task<> first = store.setThemeMode(QStringLiteral("dark"));
        QCoro::Task<> late = store.resolveLanConflict("hongguo:1", "member", anything, "0");
        // Locks while resolveLanConflict is queued behind the held write; releasing that write
        // gives it its turn under a different state.
        store.lock();
        preferences->hold->resolve();
        wait(std::move(first));
        QCOMPARE(failureOf(std::move(late)), QStringLiteral("当前用户已变更"));
    }

    void lanSettings()
    {
        Fixture f;
        QVERIFY(f.store->lanSettings().empty());
        LanJson::Object settings{{QStringLiteral("enabled"), LanJson(true)},
                                 {QStringLiteral("name"), LanJson(QStringLiteral("客厅电视"))},
                                 {QStringLiteral("lone"), LanJson(QString(QChar(0xD800)))}};
        const qint64 revision = f.store->syncRevision();
        wait(f.store->saveLanSettings(settings));
        QVERIFY(LanJson(f.store->lanSettings()) == LanJson(settings));
        // LAN settings are not part of what is synchronised, so saving them leaves the revision as
        // it was.
        QCOMPARE(f.store->syncRevision(), revision);
    }

    void unreadableLanSettings_data()
    {
        QTest::addColumn<QString>("stored");
        // Valid JSON of the wrong kind is treated like text that cannot be parsed: all three rows
        // expect the same error.
        QTest::newRow("array") << "[]";
        QTest::newRow("not JSON") << "{";
        QTest::newRow("text") << "\"on\"";
    }

    void unreadableLanSettings()
    {
        QFETCH(QString, stored);
        Fixture f(Json{{"lanSettings", stored.toStdString()}});
        try {
            (void)f.store->lanSettings();
            QFAIL("read");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("设备返回的记录格式无效"));
        }
    }

    void lanSettingsOfALockedUser()
    {
        auto preferences =
            storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}, {"lanSettings", R"({"enabled":true})"}});
        LocalStore store(preferences);
        QCOMPARE(store.lanSettings().size(), size_t(1));
        store.lock();
        // Reading and writing differ under a lock: the stored settings are hidden behind an empty
        // object, while saving is refused with a message.
        QVERIFY(store.lanSettings().empty());
        QCOMPARE(failureOf(store.saveLanSettings({})), QStringLiteral("当前用户已变更，请重试"));
    }

private:
    // A member and not a local of init, because the global clock keeps pointing at it for the
    // length of each test.
    ManualClock m_clock;
};

// Provides a QCoreApplication without a GUI. The class with Q_OBJECT is declared in a source file,
// so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestStoreLanSync)
#include "tst_store_lan_sync.moc"
