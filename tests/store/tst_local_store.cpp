/*
 * Exercises LocalStore through its public calls and through LocalStoreTestAccess, which reaches
 * commit and the raw library maps. Most tests seed a MemoryPreferences with one JSON record, open
 * a store over it, act, and then check both what the store answers and what was written. Faults,
 * holds and a write counter on the preferences let a test fail a save, freeze it half way or prove
 * that none happened. The last tests use PreferencesFile on a temporary path, so that two stores
 * really compete for one file. The user epoch, the lock, the blocked state and the changed signal
 * are the shared state that the tests keep coming back to.
 */
#include "core/failures.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using Fault = MemoryPreferences::Fault;

using namespace test;

using Access = LocalStoreTestAccess;

namespace {

// Builds the smallest possible commit, a single text value, so that a test can name exactly the
// key whose effect it checks.
SnapshotValues one(const QString &key, const QString &text)
{
    SnapshotValues values;
    values.insertText(key, text);
    return values;
}

// The store over `preferences`, its record read at once or, opened, on a pool thread; none when opening finished
// while the pool could run nothing.
std::unique_ptr<LocalStore> opened(std::shared_ptr<Preferences> preferences, bool offThread)
{
    // The constructor reads the record before it returns, so this branch needs no waiting.
    if (!offThread)
        return std::make_unique<LocalStore>(std::move(preferences));
    // With the pool held, a task that is already finished must have read the record on the calling
    // thread. The null result then fails the caller's QVERIFY. The hold has to be released before
    // the wait, since the read could not run otherwise.
    test::PoolHold hold;
    QCoro::Task<std::unique_ptr<LocalStore>> opening = LocalStore::open(std::move(preferences));
    if (opening.isReady())
        return nullptr;
    hold.release();
    return test::wait(std::move(opening));
}

// Compared word for word with what the store reports, so a change of wording there has to be made
// here too.
const QString kDamaged = QStringLiteral("本地用户配置损坏，已锁定访问。原始记录已保留，请重新读取或从备份恢复。");
const QString kUserChanged = QStringLiteral("当前用户已变更，请重试");

} // namespace

// Qt Test runs the slots one by one, and a slot ending in _data supplies the rows for the slot of
// the same name. Each test builds its own preferences and stores, so the tests can run alone or in
// another order.
class TestLocalStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a record the store makes up the administrator in memory. That user is fully usable,
    // has no PIN and is therefore not locked, and reading alone must not create a record: the
    // write count stays 0.
    void emptyStoreIsOpenWithTheAdministrator()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        QVERIFY(!store.locked());
        QVERIFY(!store.blocked());
        QCOMPARE(store.profileEpoch(), qint64(0));
        QCOMPARE(store.profiles().size(), 1);
        QCOMPARE(store.profile().name, QStringLiteral("管理员"));
        QVERIFY(store.profile().admin && !store.profile().isProtected());
        QVERIFY(store.activeProfileIsAdmin());
        QVERIFY(store.canDownload());
        QVERIFY(store.allowsSource(QStringLiteral("hongguo")));
        QVERIFY(!store.forceLogin());
        QCOMPARE(preferences->writes, 0);

        // The first setting saves the made-up user along with the theme, so the record is complete
        // from its first write. The user list is stored as JSON text inside the JSON record, which
        // is why it is parsed a second time.
        test::wait(store.setThemeMode(QStringLiteral("dark")));
        const Json stored = test::storedValues(*preferences);
        QVERIFY(stored["themeMode"] == Json("dark"));
        QVERIFY(stored["activeProfile"] == Json("default"));
        QCOMPARE(readProfiles(Json::parse(stored["profiles"].get<std::string>())).first().name,
                 QStringLiteral("管理员"));
    }

    // The lock needs both the start-up setting and an active user with a PIN. The kid has none, so
    // forceLogin true still opens unlocked, while the administrator locks with true and not with
    // false. An active user missing from the list, here "gone", falls back to "default".
    void startsFromTheStoredRecord_data()
    {
        QTest::addColumn<QString>("activeProfile");
        QTest::addColumn<bool>("forceLogin");
        QTest::addColumn<QString>("expectedActive");
        QTest::addColumn<bool>("locked");
        QTest::newRow("kid, no PIN") << "kid" << true << "kid" << false;
        QTest::newRow("administrator with PIN, start-up lock") << "default" << true << "default" << true;
        QTest::newRow("administrator with PIN, no start-up lock") << "default" << false << "default" << false;
        QTest::newRow("user that no longer exists") << "gone" << false << "default" << false;
    }

    void startsFromTheStoredRecord()
    {
        QFETCH(QString, activeProfile);
        QFETCH(bool, forceLogin);
        QFETCH(QString, expectedActive);
        QFETCH(bool, locked);
        // The same drama goes under the administrator's bare favorites key and under the kid's
        // prefixed seriesCandidates key. The two libraries differ in kind, so reading the wrong
        // user's keys would show up at once.
        const Drama drama = makeDrama(QStringLiteral("hongguo:1"));
        const std::string list = std::string("[").append(json::dump(drama.toJson())).append("]");
        const Json values = {{"profiles", twoUsers()}, {"activeProfile", activeProfile.toStdString()},
                             {"forceLogin", forceLogin}, {"favorites", list}, {"profile.kid.seriesCandidates", list}};
        // Both ways of opening must give the same store, so the whole set of checks runs for each
        // of them.
        for (const bool offThread : {false, true}) {
            const std::unique_ptr<LocalStore> opening = opened(storedRecord(values), offThread);
            QVERIFY(opening);
            const LocalStore &store = *opening;
            QVERIFY(!store.blocked());
            QCOMPARE(store.activeProfile(), expectedActive);
            QCOMPARE(store.locked(), locked);
            QCOMPARE(store.profileEpoch(), qint64(0));
            QCOMPARE(store.canDownload(), !locked);
            // The active user's library, not another's.
            const bool administrator = expectedActive == QStringLiteral("default");
            QCOMPARE(Access::favorites(store).keys(), administrator ? QStringList{drama.id} : QStringList());
            // The record holds no follow states at all. The administrator's entry comes from the
            // favourite, so a favourite stored alone still gets its follow state on reading.
            QCOMPARE(Access::followStates(store).keys(), administrator ? QStringList{drama.id} : QStringList());
            QCOMPARE(Access::seriesCandidates(store).keys(), administrator ? QStringList() : QStringList{drama.id});
        }
    }

    // These records cannot be read without guessing who owns what or which settings hold. The
    // first two name the user "kid" but have no user list; the others are broken JSON, a field of
    // the wrong type or a user list that breaks a rule.
    void unreadableRecordsBlockTheStore_data()
    {
        QTest::addColumn<PreferenceValue>("record");
        QTest::newRow("another user's history without a user list")
            << test::record({{"profile.kid.history", "[]"}});
        QTest::newRow("active user without a user list") << test::record({{"activeProfile", "kid"}});
        QTest::newRow("not json") << PreferenceValue::fromText(QStringLiteral("{"));
        QTest::newRow("bad field") << test::record({{"profiles", twoUsers()}, {"hideVip", "yes"}});
        // Once there is a second user the administrator must have a PIN. This list is well formed,
        // so that rule alone makes the record unreadable.
        Json unprotected = Json::array();
        unprotected.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), false));
        unprotected.push_back(profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), false));
        QTest::newRow("two users, administrator without PIN") << test::record({{"profiles", json::dump(unprotected)}});
        QTest::newRow("user list that is not JSON") << test::record({{"profiles", "[{"}});
        QTest::newRow("user list of the wrong kind") << test::record({{"profiles", "{}"}});
        QTest::newRow("user list nested too deep")
            << test::record({{"profiles", test::deeplyNested(R"([{"id":)", R"(,"name":"x"}])")}});
    }

    void unreadableRecordsBlockTheStore()
    {
        QFETCH(PreferenceValue, record);
        // The whole store lives in one preference entry under kKey, so one value is enough to
        // describe a damaged installation.
        PreferenceMap map;
        map.insert(LocalSnapshot::kKey, record);
        for (const bool offThread : {false, true}) {
            auto preferences = std::make_shared<MemoryPreferences>(map);
            const std::unique_ptr<LocalStore> opening = opened(preferences, offThread);
            QVERIFY(opening);
            LocalStore &store = *opening;
            // A blocked store answers every question checked here in the restrictive way: a
            // placeholder user without administrator rights, locked, no downloads, no sources,
            // login required. The epoch is 1 and not 0, which marks the placeholder as a change of
            // user.
            QVERIFY(store.blocked());
            QCOMPARE(store.recoveryMessage(), std::optional(kDamaged));
            QVERIFY(store.locked());
            QCOMPARE(store.profileEpoch(), qint64(1));
            QCOMPARE(store.profiles().size(), 1);
            QCOMPARE(store.profile().name, QStringLiteral("配置待恢复"));
            QVERIFY(!store.profile().admin);
            QVERIFY(!store.canDownload());
            QVERIFY(!store.allowsSource(QStringLiteral("hongguo")));
            QVERIFY(store.forceLogin());
            // The setting is turned away before anything is saved. The two checks after it matter
            // most: no write took place and the stored record is still equal to the damaged one,
            // so it remains available for recovery.
            QCOMPARE(failureOf(store.setThemeMode(QStringLiteral("dark"))),
                     kUserChanged);
            QCOMPARE(preferences->writes, 0);
            QVERIFY(preferences->stored(LocalSnapshot::kKey) == std::optional(record));
        }
    }

    // Stored lists are read leniently: one nested past the limit reads as empty, and the store stays open.
    void deeplyNestedListsReadAsEmpty_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("history") << "history";
        QTest::newRow("favourites") << "favorites";
    }

    void deeplyNestedListsReadAsEmpty()
    {
        QFETCH(QString, key);
        // The nested list is stored under the row's key only, and the other list is simply absent,
        // so both must come out empty in either row. The user list is valid, which keeps this
        // apart from the nested user list that blocks the store.
        const Json values = {{"profiles", twoUsers()},
                             {key.toStdString(), test::deeplyNested(R"([{"drama":)", R"(,"position":1}])")}};
        LocalStore store(storedRecord(values));
        QVERIFY(!store.blocked());
        QVERIFY(store.history().isEmpty());
        QVERIFY(store.favorites().isEmpty());
    }

    // Here the preferences report the damage themselves, before any record can be judged. A direct
    // commit gets the message that asks for recovery first, unlike a setting on a blocked store,
    // which fails with the changed-user message.
    void damagedPreferencesBlockTheStore()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        preferences->failure = QStringLiteral("本地配置文件已损坏");
        LocalStore store(preferences);
        QVERIFY(store.blocked());
        QCOMPARE(failureOf(Access::commit(store, one(store_keys::kThemeMode, QStringLiteral("dark")))),
                 QStringLiteral("请先恢复本地配置"));
    }

    void settingsRunInCallOrderAndAFailureStopsOnlyItself()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        QSignalSpy changed(&store, &LocalStore::changed);
        // One fault is queued, so it hits the first write and the next two go through. All three
        // settings are called before any is awaited, which makes the store responsible for their
        // order.
        preferences->faults = {Fault::Fail};
        auto first = store.setThemeMode(QStringLiteral("dark"));
        auto second = store.setDisplayMode(QStringLiteral("standard"));
        auto third = store.setThemeMode(QStringLiteral("light"));
        QCOMPARE(failureOf(std::move(first)), QStringLiteral("未能保存，原有记录已保留；请检查存储空间和权限后重试"));
        test::wait(std::move(second));
        test::wait(std::move(third));
        QCOMPARE(store.themeMode(), QStringLiteral("light"));
        QCOMPARE(store.displayMode(), QStringLiteral("standard"));
        // The failed save sends no signal, so three calls give two. The theme ends as "light"
        // because the third call runs after the failed "dark", and a plain failure leaves the
        // store open.
        QCOMPARE(changed.size(), 2);
        QVERIFY(!store.blocked());
    }

    // The row names double as keys of the operations map in the test, so a new row needs an
    // operation with exactly the same name. Saving or deleting the kid counts as Profiles only,
    // because the administrator stays active.
    void notificationsSayWhatChanged_data()
    {
        using Change = LocalStore::Change;
        QTest::addColumn<LocalStore::Changes>("expected");
        QTest::newRow("progress save") << (Change::Library | Change::Lan);
        QTest::newRow("follow") << (Change::Library | Change::Lan);
        QTest::newRow("theme") << LocalStore::Changes(Change::Settings);
        QTest::newRow("LAN settings") << LocalStore::Changes(Change::Lan);
        QTest::newRow("profile save") << LocalStore::Changes(Change::Profiles);
        QTest::newRow("profile delete") << LocalStore::Changes(Change::Profiles);
        QTest::newRow("switch") << LocalStore::kEverything;
        QTest::newRow("lock") << LocalStore::kEverything;
        QTest::newRow("reload") << LocalStore::kEverything;
    }

    void notificationsSayWhatChanged()
    {
        QFETCH(LocalStore::Changes, expected);
        const Json values = {{"profiles", twoUsers()}, {"activeProfile", "default"}, {"forceLogin", false}};
        LocalStore store(storedRecord(values));
        QVERIFY(!store.locked());
        const Drama drama = makeDrama(QStringLiteral("hongguo:1"));
        const WatchEntry entry(drama, 2, 30, 60, DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000, true));
        // The operations are stored as functions and only the one named by the current row is run.
        // Each works on a fresh store whose administrator is active and unlocked, so the rows do
        // not affect one another.
        const std::map<QString, std::function<void()>> operations{
            {"progress save", [&] { test::wait(store.saveWatch(entry)); }},
            {"follow", [&] { test::wait(store.toggleFavorite(drama)); }},
            {"theme", [&] { test::wait(store.setThemeMode(QStringLiteral("dark"))); }},
            {"LAN settings", [&] { test::wait(store.saveLanSettings({{QStringLiteral("name"), LanJson("客厅")}})); }},
            {"profile save",
             [&] { test::wait(store.saveProfile(QStringLiteral("kid"), QStringLiteral("小孩"), std::nullopt, {}, false)); }},
            {"profile delete", [&] { test::wait(store.deleteProfile(QStringLiteral("kid"))); }},
            {"switch", [&] { test::wait(store.switchProfile(QStringLiteral("kid"), QString())); }},
            {"lock", [&] { store.lock(); }},
            {"reload", [&] { test::wait(store.reload()); }},
        };
        // The spy is created after the store has opened and right before the operation, so the
        // count covers that operation alone.
        QSignalSpy changed(&store, &LocalStore::changed);
        operations.at(QString::fromLatin1(QTest::currentDataTag()))();
        // An operation that touches several areas must join them in one signal. A follow, for
        // example, sends Library and Lan together and not as two signals.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<LocalStore::Changes>(), expected);
    }

    void readsNeverWaitAndSeeOnlyConfirmedValues()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        test::wait(store.setThemeMode(QStringLiteral("dark")));
        // From here on a write stays pending until the hold is resolved. The first theme was saved
        // before this, so there is a confirmed value to fall back on.
        preferences->hold = Completion<void>();
        bool done = false;
        // The coroutine takes its pointers as parameters because those are copied into its frame.
        // Captures would belong to the temporary lambda, which is gone by the time the coroutine
        // resumes.
        auto pending = [](LocalStore *store, bool *done) -> QCoro::Task<> {
            co_await store->setThemeMode(QStringLiteral("light"));
            *done = true;
        }(&store, &done);
        // Runs the event loop until the second write has started. Only then do the next checks
        // mean something: the save is under way, yet reads return at once and still give "dark".
        QTRY_COMPARE(preferences->writes, 2);
        QVERIFY(!done);
        QCOMPARE(store.themeMode(), QStringLiteral("dark"));
        QVERIFY(store.profile().admin);
        preferences->hold->resolve();
        test::wait(std::move(pending));
        QVERIFY(done);
        QCOMPARE(store.themeMode(), QStringLiteral("light"));
    }

    // Automatic export and the start-up lock belong to the whole installation, while hiding VIP
    // titles is the user's own choice and is stored under the kid's prefix. The single write at
    // the end shows that the two refused settings saved nothing.
    void administratorOnlySettings()
    {
        const Json values = {{"profiles", twoUsers()}, {"activeProfile", "kid"}};
        auto preferences = storedRecord(values);
        LocalStore store(preferences);
        QVERIFY(!store.activeProfileIsAdmin());
        QCOMPARE(failureOf(store.setAutoExport(true)), QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(failureOf(store.setForceLogin(true)), QStringLiteral("仅管理员可以修改此设置"));
        test::wait(store.setHideVip(false));
        QVERIFY(test::storedValues(*preferences)["profile.kid.hideVip"] == Json(false));
        QCOMPARE(preferences->writes, 1);

        // A locked administrator is refused too.
        const Json lockedValues = {{"profiles", twoUsers()}, {"forceLogin", true}};
        LocalStore locked(storedRecord(lockedValues));
        QVERIFY(locked.locked() && locked.activeProfileIsAdmin());
        QCOMPARE(failureOf(locked.setAutoExport(true)), QStringLiteral("仅管理员可以修改此设置"));
    }

    void keysOfProfiles()
    {
        // The administrator's values are stored bare, everyone else's under their id.
        QCOMPARE(profileKey(store_keys::kHistory, kAdministratorId), QStringLiteral("history"));
        QCOMPARE(profileKey(store_keys::kHistory, QStringLiteral("kid1")),
                 QStringLiteral("profile.kid1.history"));
        QCOMPARE(profileKey(store_keys::kSource, QStringLiteral("default")), QStringLiteral("source"));
    }

    void syncRevisionsCountLibraryChangesOfTheActiveProfile()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        // Returns both counters after each commit as a pair, the total first and the urgent one
        // second. They are never reset, so each expected pair below builds on the one before.
        auto commit = [&](const QString &key, LocalStore::CommitOptions options) {
            test::wait(Access::commit(store, one(key, QStringLiteral("[]")), options));
            return std::pair(store.syncRevision(), store.urgentSyncRevision());
        };
        using Counts = std::pair<qint64, qint64>;
        // Neither of these counts: the kid is not the active user, and recent searches are not
        // part of the library. Favourites then raise both counters from (0, 0) to (1, 1).
        QCOMPARE(commit(QStringLiteral("profile.kid.history"), {}), Counts(0, 0));
        QCOMPARE(commit(store_keys::kRecentSearches, {}), Counts(0, 0));
        QCOMPARE(commit(store_keys::kFavorites, {}), Counts(1, 1));
        LocalStore::CommitOptions progress;
        progress.syncUrgent = false;
        // A commit marked as not urgent raises only the total, giving (2, 1). The untracked commit
        // and the replacing one after it leave both counters alone.
        QCOMPARE(commit(store_keys::kHistory, progress), Counts(2, 1));
        LocalStore::CommitOptions untracked;
        untracked.trackSync = false;
        QCOMPARE(commit(store_keys::kFollowStates, untracked), Counts(2, 1));
        LocalStore::CommitOptions replace;
        replace.replace = true;
        QCOMPARE(commit(store_keys::kFollowStates, replace), Counts(2, 1));
        // Removing a library key is a change as well.
        LocalStore::CommitOptions removal;
        // The other options keep their defaults, so the removal is tracked and urgent and takes
        // the counters from (2, 1) to (3, 2).
        removal.remove = {store_keys::kHistory};
        test::wait(Access::commit(store, SnapshotValues(), removal));
        QCOMPARE(Counts(store.syncRevision(), store.urgentSyncRevision()), Counts(3, 2));
        QVERIFY(!test::storedValues(*preferences).contains("history"));

        // A failed commit counts nothing.
        preferences->faults = {Fault::Fail};
        QVERIFY(!failureOf(Access::commit(store, one(store_keys::kFavorites, QStringLiteral("[]")))).isEmpty());
        QCOMPARE(Counts(store.syncRevision(), store.urgentSyncRevision()), Counts(3, 2));
    }

    // A replacing commit drops whatever it does not name, such as the theme. The user list and the
    // active user are the exception here: the store adds them itself, as a record without them
    // could not say who owns the values.
    void replaceStartsFromAnEmptyRecord()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        test::wait(Access::commit(store, one(store_keys::kThemeMode, QStringLiteral("dark"))));
        LocalStore::CommitOptions replace;
        replace.replace = true;
        test::wait(Access::commit(store, one(store_keys::kDisplayMode, QStringLiteral("standard")), replace));
        const Json stored = test::storedValues(*preferences);
        QVERIFY(!stored.contains("themeMode"));
        QVERIFY(stored["displayMode"] == Json("standard"));
        QVERIFY(stored.contains("profiles") && stored.contains("activeProfile"));
    }

    void unconfirmedCommitBlocksTheStore()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        test::wait(Access::commit(store, one(store_keys::kThemeMode, QStringLiteral("dark"))));
        QSignalSpy changed(&store, &LocalStore::changed);
        // A single plain failure leaves the store open. Here a partly completed write is followed
        // by a second failure, so the store can no longer tell what was saved and blocks itself.
        preferences->faults = {Fault::FailPartial, Fault::Fail};
        auto unconfirmed = Access::commit(store, one(store_keys::kThemeMode, QStringLiteral("light")));
        // The caller gets a separate exception type, which tells an unknown outcome apart from an
        // ordinary failed save that kept the old record.
        QVERIFY_THROWS_EXCEPTION(SnapshotRecoveryRequired, test::wait(std::move(unconfirmed)));
        QVERIFY(store.blocked());
        QCOMPARE(store.recoveryMessage(),
                 std::optional(QStringLiteral("无法确认本地配置保存结果，已锁定访问；请重新读取配置或恢复备份")));
        // Blocking replaces the active user, so the epoch goes from 0 to 1 and one signal is sent.
        // The re-read below puts a real user back, which takes the epoch to 2 and the signals to
        // 2.
        QCOMPARE(store.profileEpoch(), qint64(1));
        QCOMPARE(changed.size(), 1);

        // Once the record reads again, a re-read ends the blocked state.
        preferences->disk.insert(LocalSnapshot::kKey,
                                 test::record({{"profiles", twoUsers()}, {"activeProfile", "kid"}}));
        test::wait(store.reload());
        QVERIFY(!store.blocked());
        QCOMPARE(store.activeProfile(), QStringLiteral("kid"));
        QCOMPARE(store.profileEpoch(), qint64(2));
        QCOMPARE(changed.size(), 2);
    }

    // The lock belongs to the users, not to the record as a whole. With the same users and lock
    // setting a re-read takes over the new theme and sends its signal, but keeps the epoch at 0
    // and neither opens nor renews the lock.
    void reloadKeepsTheLockWhenUsersAreUnchanged()
    {
        const Json values = {{"profiles", twoUsers()}, {"forceLogin", true}};
        auto preferences = storedRecord(values);
        LocalStore store(preferences);
        QVERIFY(store.locked());
        QSignalSpy changed(&store, &LocalStore::changed);
        // Another instance changes a setting only.
        preferences->writeElsewhere(LocalSnapshot::kKey, test::record({{"profiles", twoUsers()}, {"forceLogin", true},
                                                                       {"themeMode", "dark"}}));
        test::wait(store.reload());
        QVERIFY(store.locked());
        QCOMPARE(store.profileEpoch(), qint64(0));
        QCOMPARE(store.themeMode(), QStringLiteral("dark"));
        QCOMPARE(changed.size(), 1);
    }

    void reloadAfterAnotherInstanceChangedTheUsers()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        QVERIFY(!store.locked());
        // The user list is JSON text, so it is parsed, extended by a third user and written out
        // again. That changed list is what raises the epoch on the re-read.
        Json list = Json::parse(twoUsers());
        list.push_back(profileJson(QStringLiteral("teen"), QStringLiteral("少年"), false));
        preferences->writeElsewhere(LocalSnapshot::kKey,
                                    test::record({{"profiles", json::dump(list)}, {"forceLogin", true}}));
        QSignalSpy changed(&store, &LocalStore::changed);
        test::wait(store.reload());
        QCOMPARE(store.profileEpoch(), qint64(1));
        QCOMPARE(store.profiles().size(), 3);
        // The start-up lock applies to the administrator, who has a PIN.
        QVERIFY(store.locked());
        QCOMPARE(changed.size(), 1);
    }

    // A setting belongs to the user who was active when it was called. If it ran after the switch
    // it would change the kid's value instead of the administrator's, so it must fail and write
    // nothing.
    void settingQueuedBeforeAUserChangeFails()
    {
        auto preferences = storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}});
        LocalStore store(preferences);
        preferences->writeElsewhere(LocalSnapshot::kKey,
                                    test::record({{"profiles", twoUsers()}, {"activeProfile", "kid"},
                                                  {"forceLogin", false}}));
        // The setting is called, and queued, while the re-read that switches the user is still running.
        preferences->holdReload = Completion<void>();
        // The order matters: the hold is set first so that the re-read cannot finish, then the
        // setting queues behind it, and only then is the hold resolved. Waiting for either task
        // earlier would never end.
        auto reload = store.reload();
        auto setting = store.setHideVip(false);
        preferences->holdReload->resolve();
        test::wait(std::move(reload));
        QCOMPARE(store.activeProfile(), QStringLiteral("kid"));
        QCOMPARE(failureOf(std::move(setting)), kUserChanged);
        QCOMPARE(preferences->writes, 0);
    }

    void disposedStoreNotifiesNobodyButFinishesItsWork()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences);
        QSignalSpy changed(&store, &LocalStore::changed);
        preferences->hold = Completion<void>();
        auto setting = store.setThemeMode(QStringLiteral("dark"));
        // The write must have started before the store is disposed, otherwise the test would not
        // show that work already under way is finished. The later re-read checks that a disposed
        // store stays silent for new work too.
        QTRY_COMPARE(preferences->writes, 1);
        store.dispose();
        preferences->hold->resolve();
        test::wait(std::move(setting));
        test::wait(store.reload());
        QCOMPARE(changed.size(), 0);
        QVERIFY(test::storedValues(*preferences)["themeMode"] == Json("dark"));
    }

    void twoStoresOverOneFileSeeEachOthersCommits_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("one preferences object") << true;
        QTest::newRow("preferences of their own") << false;
    }

    void twoStoresOverOneFileSeeEachOthersCommits()
    {
        QFETCH(bool, shared);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        auto first = std::make_shared<PreferencesFile>(path);
        LocalStore mine(first);
        // With a shared object both stores use the same PreferencesFile; with two objects they
        // have nothing in common but the path. Both cases must behave alike.
        LocalStore theirs(shared ? first : std::make_shared<PreferencesFile>(path));
        const Drama one = makeDrama(QStringLiteral("hongguo:1"));
        const Drama two = makeDrama(QStringLiteral("hongguo:2"));

        // The stores take turns, and each re-reads before it looks for the other's changes. The
        // second half goes the other way round, so both directions are covered.
        test::wait(mine.setThemeMode(QStringLiteral("dark")));
        test::wait(mine.toggleFavorite(one));
        test::wait(theirs.reload());
        QCOMPARE(theirs.themeMode(), QStringLiteral("dark"));
        QVERIFY(theirs.isFavorite(one.id));

        test::wait(theirs.setHideVip(false));
        test::wait(theirs.toggleFavorite(two));
        test::wait(mine.reload());
        QVERIFY(!mine.hideVip());
        QCOMPARE(mine.favorites().size(), 2);

        // Neither wrote over the other's changes.
        test::wait(mine.setDisplayMode(QStringLiteral("television")));
        // A third store with its own preferences object reads the file afresh, so these values
        // come from the disk and not from what the first two hold in memory.
        LocalStore later(std::make_shared<PreferencesFile>(path));
        QCOMPARE(later.themeMode(), QStringLiteral("dark"));
        QCOMPARE(later.displayMode(), QStringLiteral("television"));
        QVERIFY(!later.hideVip());
        QVERIFY(later.isFavorite(one.id) && later.isFavorite(two.id));
        // Each of the two followed dramas, one from either store, gives one record.
        QCOMPARE(test::wait(later.lanDocument()).records().size(), 2);
    }

    // The same store over real files, with another instance writing between re-reads.
    void reloadOverTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        auto mine = std::make_shared<PreferencesFile>(path);
        LocalStore store(mine);
        test::wait(store.setThemeMode(QStringLiteral("dark")));

        // Nothing changed on disk: the re-read keeps everything, lock and epoch included.
        test::wait(store.reload());
        QCOMPARE(store.profileEpoch(), qint64(0));
        QCOMPARE(store.themeMode(), QStringLiteral("dark"));

        auto theirs = std::make_shared<PreferencesFile>(path);
        LocalStore other(theirs);
        // Only the theme differs, so the epoch stays at 0 although the change came from another
        // store.
        test::wait(other.setThemeMode(QStringLiteral("light")));
        test::wait(store.reload());
        QCOMPARE(store.themeMode(), QStringLiteral("light"));
        QCOMPARE(store.profileEpoch(), qint64(0));

        // A file torn by something else blocks the store and is kept when recovery writes a new one.
        {
            // The inner block closes the file at its end, which puts the cut-off text on disk
            // before the store re-reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"kind\":");
        }
        test::wait(store.reload());
        QVERIFY(store.blocked());
        // An ordinary commit is refused while the store is blocked. Replacing is the way out,
        // because it does not build on the record that could not be read.
        LocalStore::CommitOptions replace;
        replace.replace = true;
        // Recovery brings its own user list; the placeholder user is never written.
        SnapshotValues restored = one(store_keys::kThemeMode, QStringLiteral("dark"));
        restored.insertText(store_keys::kProfiles, QString::fromStdString(twoUsers()));
        test::wait(Access::commit(store, restored, replace));
        // The unreadable bytes are kept next to the file under the added suffix, unchanged, so
        // they can still be examined after the recovery.
        QFile damaged(path + QStringLiteral(".damaged"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("{\"kind\":"));
        test::wait(store.reload());
        QVERIFY(!store.blocked());
    }
};

// Creates a core application without a window system. The event loop it provides is needed by the
// waits and the QTRY checks. The moc include after it is required because the Q_OBJECT class is
// declared in a source file.
QTEST_GUILESS_MAIN(TestLocalStore)
#include "tst_local_store.moc"
