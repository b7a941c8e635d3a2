/*
 * Checks LocalSnapshot, which keeps the app's local settings as one JSON record under a single
 * preference key, against a MemoryPreferences that counts writes and fails on demand. The tests
 * follow a record through its life: which keys it may hold, reading it or the older
 * one-entry-per-key layout, committing a new set of values, and rolling back when the write goes
 * wrong. Throughout, the values held in memory change after a successful read or commit and stay
 * as they were after a failed one.
 */
#include "core/failures.h"
#include "store/local_snapshot.h"
#include "store/store_keys.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"

#include <QTest>

using Fault = MemoryPreferences::Fault;

namespace {

// The one preference entry that holds the whole record.
const QString kKey = LocalSnapshot::kKey;

Json adminList()
{
    return Json::parse(R"([{"id":"default","name":"管理员","admin":true,"sources":[],"download":true,"salt":"","pinHash":""}])");
}

// A set that commit accepts. The profile list is included because a record without it fails the
// read; the history text is passed through untouched so that tests can vary its content and size.
SnapshotValues someValues(const QString &history = QStringLiteral("[]"))
{
    SnapshotValues values;
    values.insertText(store_keys::kProfiles, QString::fromStdString(json::dump(adminList())));
    values.insertText(store_keys::kHistory, history);
    values.insertBool(store_keys::kHideVip, false);
    return values;
}

} // namespace

using test::failureOf;

class TestLocalSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownedKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<bool>("boolKey");
        QTest::newRow("global") << "profiles" << true << false;
        QTest::newRow("global bool") << "sourceGateOff" << true << true;
        // Per-profile keys are owned both bare and behind "profile.", an id and a dot; global keys
        // are owned bare only, as the autoExport row shows.
        QTest::newRow("bare per-profile") << "followStates" << true << false;
        QTest::newRow("bare bool") << "hideVip" << true << true;
        QTest::newRow("prefixed") << "profile.kid1.history" << true << false;
        QTest::newRow("prefixed bool") << "profile.kid1.hideVip" << true << true;
        // An id may have 64 characters; the next row, one longer, is no longer owned.
        QTest::newRow("id of 64") << ("profile." + QString(64, u'a') + ".source") << true << false;
        QTest::newRow("id of 65") << ("profile." + QString(65, u'a') + ".source") << false << false;
        QTest::newRow("id with dash and underscore") << "profile.A-b_9.lanSettings" << true << false;
        QTest::newRow("id with a dot") << "profile.a.b.history" << false << false;
        QTest::newRow("empty id") << "profile..history" << false << false;
        QTest::newRow("unknown per-profile key") << "profile.x.unknown" << false << false;
        // The two answers are independent: isBoolKey() still says true for a key that owns()
        // refuses, so it must not be taken as proof of ownership.
        QTest::newRow("global key with prefix") << "profile.x.autoExport" << false << true;
        QTest::newRow("id with other letters") << "profile.孩子.history" << false << false;
        // A pattern that ends in "$" would let this through, since "$" also matches before a final
        // newline.
        QTest::newRow("trailing newline") << "profile.x.history\n" << false << false;
        QTest::newRow("outside the tables") << "windowGeometry" << false << false;
        // The record's key is not owned, so a snapshot can never be stored inside itself.
        QTest::newRow("the record itself") << "localSnapshot.v1" << false << false;
    }

    void ownedKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, owned);
        QFETCH(bool, boolKey);
        QCOMPARE(LocalSnapshot::owns(key), owned);
        QCOMPARE(LocalSnapshot::isBoolKey(key), boolKey);
    }

    void emptyStoreReadsAsEmptyRecord()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot snapshot(preferences);
        snapshot.reloadValues();
        QVERIFY(snapshot.values().isEmpty());
        // Reading an empty store must not create a record.
        QCOMPARE(preferences->writes, 0);
    }

    void legacyLayoutIsReadAndReplacedAtTheFirstWrite()
    {
        // The older layout: each value is a preference of its own and there is no entry under
        // kKey. The foreign entry must not be taken over.
        PreferenceMap legacy;
        legacy.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(json::dump(adminList()).c_str()));
        legacy.insert(store_keys::kHistory, PreferenceValue::fromText(QStringLiteral("[]")));
        legacy.insert(QStringLiteral("somebodyElse"), PreferenceValue::fromInteger(3));
        auto preferences = std::make_shared<MemoryPreferences>(legacy);
        LocalSnapshot snapshot(preferences);
        snapshot.reloadValues();
        QCOMPARE(snapshot.values().keys(), (QStringList{store_keys::kHistory, store_keys::kProfiles}));

        SnapshotValues next = snapshot.values();
        next.insertText(store_keys::kSource, QStringLiteral("hongguo"));
        test::wait(snapshot.commit(next));
        // These are the values inside the new record: history and profiles carried over plus the
        // added source, and no somebodyElse.
        const Json stored = test::storedValues(*preferences);
        QCOMPARE(stored.size(), size_t(3));
        QVERIFY(stored["source"] == Json("hongguo"));
        QVERIFY(stored.contains("history") && stored.contains("profiles"));
        // The old one-key-per-value entries stay where they were.
        QVERIFY(preferences->stored(store_keys::kHistory).has_value());
        QVERIFY(preferences->stored(store_keys::kProfiles).has_value());
    }

    void badRecordsFailTheRead_data()
    {
        QTest::addColumn<PreferenceValue>("stored");
        QTest::addColumn<QString>("message");
        // The profile list is held as a string of JSON text, not as a nested array. It is present
        // in the field rows below so that the other member is the sole fault.
        const Json profiles = json::dump(adminList());
        const QString fieldInvalid = QStringLiteral("本地配置字段无效");
        const QString snapshotInvalid = QStringLiteral("本地配置快照无效");

        Json values = {{"profiles", profiles}, {"profile.kid1.hideVip", "true"}};
        QTest::newRow("bool key holding text") << test::record(values) << fieldInvalid;
        values = {{"profiles", profiles}, {"profile.kid1.history", true}};
        QTest::newRow("text key holding a bool") << test::record(values) << fieldInvalid;
        values = {{"profiles", profiles}, {"history", 3}};
        QTest::newRow("number") << test::record(values) << fieldInvalid;
        values = {{"profiles", profiles}, {"profile.x.unknown", "a"}};
        QTest::newRow("unowned key") << test::record(values) << fieldInvalid;
        // Both members are valid by themselves; what is refused is a record that lacks the profile
        // list.
        values = {{"history", "[]"}, {"hideVip", true}};
        QTest::newRow("no profiles") << test::record(values) << snapshotInvalid;
        QTest::newRow("not an object") << PreferenceValue::fromText(QStringLiteral("[1]")) << snapshotInvalid;
        QTest::newRow("version 2") << PreferenceValue::fromUtf8(R"({"version":2,"values":{"profiles":"[]"}})")
                                   << snapshotInvalid;
        // The version has to be the number 1, so the text "1" is refused just like the number 2.
        QTest::newRow("version as text") << PreferenceValue::fromUtf8(R"({"version":"1","values":{"profiles":"[]"}})")
                                         << snapshotInvalid;
        QTest::newRow("values not an object") << PreferenceValue::fromUtf8(R"({"version":1,"values":[]})")
                                              << snapshotInvalid;
        QTest::newRow("record of another type") << PreferenceValue::fromBool(true) << snapshotInvalid;
        QTest::newRow("not json") << PreferenceValue::fromText(QStringLiteral("{\"version\":1,")) << json::defaultFormatMessage();
        // "x" is not an owned key either, yet the format message is expected: the nesting is
        // refused before the fields are looked at.
        QTest::newRow("nested too deep")
            << PreferenceValue::fromUtf8(QByteArray::fromStdString(
                   test::deeplyNested(R"({"values":{"x":)", R"(,"profiles":"[]"},"version":1})")))
            << json::defaultFormatMessage();
    }

    void badRecordsFailTheRead()
    {
        QFETCH(PreferenceValue, stored);
        QFETCH(QString, message);
        PreferenceMap map;
        map.insert(kKey, stored);
        auto preferences = std::make_shared<MemoryPreferences>(map);
        LocalSnapshot snapshot(preferences);
        try {
            snapshot.reloadValues();
            // QFAIL returns from the test function, so the check after the catch runs only when a
            // FormatError was thrown.
            QFAIL("the read succeeded");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
        // Nothing of a bad record is adopted, not even the fields that were valid.
        QVERIFY(snapshot.values().isEmpty());
    }

    void boolKeyHoldingABoolPasses()
    {
        const Json values = {{"profiles", json::dump(adminList())}, {"profile.kid1.hideVip", true}};
        PreferenceMap map;
        map.insert(kKey, test::record(values));
        LocalSnapshot snapshot(std::make_shared<MemoryPreferences>(map));
        snapshot.reloadValues();
        QCOMPARE(snapshot.getBool(QStringLiteral("profile.kid1.hideVip")), std::optional(true));
        // Asking for text under a bool key finds nothing; the value is not converted to "true".
        QCOMPARE(snapshot.getString(QStringLiteral("profile.kid1.hideVip")), std::nullopt);
    }

    void damagedStorageFailsTheRead()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        // Here the storage itself reports damage, rather than handing over a bad record, and the
        // read must still end in a FormatError.
        preferences->failure = QStringLiteral("本地配置文件已损坏");
        LocalSnapshot snapshot(preferences);
        QVERIFY_THROWS_EXCEPTION(FormatError, snapshot.reloadValues());
    }

    void refusedCommitsWriteNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<PreferenceValue>("value");
        QTest::newRow("unowned key") << "profile.a.b.history" << PreferenceValue::fromText(QStringLiteral("[]"));
        QTest::newRow("the record key") << kKey << PreferenceValue::fromText(QStringLiteral("{}"));
        QTest::newRow("text under a bool key") << "hideVip" << PreferenceValue::fromText(QStringLiteral("true"));
        QTest::newRow("integer") << "source" << PreferenceValue::fromInteger(1);
    }

    void refusedCommitsWriteNothing()
    {
        QFETCH(QString, key);
        QFETCH(PreferenceValue, value);
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot snapshot(preferences);
        // The set is valid until the one entry is added, so that entry is the reason for the
        // refusal. insert() takes a value of any type, unlike insertText() and insertBool().
        SnapshotValues values = someValues();
        values.insert(key, value);
        QCOMPARE(failureOf(snapshot.commit(values)), QStringLiteral("无效的本地配置字段"));
        // A single bad entry stops the whole commit before the storage is touched, and the
        // snapshot does not adopt the valid rest.
        QCOMPARE(preferences->writes, 0);
        QVERIFY(snapshot.values().isEmpty());
    }

    void sixteenMebibytesIsTheLimit()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot snapshot(preferences);
        // The size of the record around an empty history. Each "a" then adds one byte, as it needs
        // no escaping, so overhead + (kMaxBytes - overhead - 3) + 3 comes to kMaxBytes.
        const qsizetype overhead = LocalSnapshot::encode(someValues(QString())).size();
        // Counted in UTF-8 bytes: ASCII filler ending in one three-byte character.
        const QString exact = QString(LocalSnapshot::kMaxBytes - overhead - 3, u'a') + u'甲';
        QCOMPARE(LocalSnapshot::encode(someValues(exact)).size(), LocalSnapshot::kMaxBytes);

        // One byte too many, though still below the limit if characters were counted, since the
        // three-byte character counts as one.
        QCOMPARE(failureOf(snapshot.commit(someValues(exact + u'b'))),
                 QStringLiteral("本地记录超过保存上限，请先导出备份并清理记录"));
        QCOMPARE(preferences->writes, 0);

        // Exactly the limit is accepted. The filler is not JSON, so commit stores the history text
        // without parsing it.
        test::wait(snapshot.commit(someValues(exact)));
        QCOMPARE(preferences->stored(kKey)->utf8().size(), LocalSnapshot::kMaxBytes);
        QCOMPARE(snapshot.getString(store_keys::kHistory), std::optional(exact));
    }

    void commitWritesTheRecordAndAdoptsIt()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot snapshot(preferences);
        // The text holds quotes and backslashes, which have to be escaped again inside the
        // record's string and come back unchanged.
        const SnapshotValues values = someValues(QStringLiteral("[\"短剧 \\\"a\\\"\"]"));
        test::wait(snapshot.commit(values));
        QVERIFY(snapshot.values() == values);

        // A second snapshot starts empty and can get the values from the storage alone, so this
        // proves the written record and not just what the first one kept in memory.
        LocalSnapshot reread(preferences);
        reread.reloadValues();
        QVERIFY(reread.values() == values);
        // Standard JSON with text as is, not escaped.
        const QByteArray text = preferences->stored(kKey)->utf8();
        QVERIFY(text.contains("短剧"));
        QVERIFY(Json::parse(text.toStdString())["version"] == Json(1));
    }

    void knowsWhetherItHoldsTheStoredRecord()
    {
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot mine(preferences);
        LocalSnapshot theirs(preferences);
        mine.reloadValues();
        // With nothing stored, an empty snapshot counts as current.
        QVERIFY(mine.isCurrent());
        test::wait(mine.commit(someValues()));
        QVERIFY(mine.isCurrent());
        // Another snapshot over the same preferences wrote since this one last read.
        theirs.reloadValues();
        test::wait(theirs.commit(someValues(QStringLiteral("[{}]"))));
        QVERIFY(theirs.isCurrent());
        // Nothing told this snapshot about the other's write; isCurrent() has to look at the
        // storage to notice it.
        QVERIFY(!mine.isCurrent());
        // After this both snapshots hold the same values, which is what makes the next commit
        // write an equal record.
        mine.reloadValues();
        QVERIFY(mine.isCurrent());
        // An equal record written again is no change.
        test::wait(theirs.commit(mine.values()));
        QVERIFY(mine.isCurrent());
    }

    // Every way a write can fail, and what the rollback makes of it.
    void failedWrites_data()
    {
        QTest::addColumn<bool>("recordBefore");
        // Faults are used up in order, one per write: the first hits the commit, the second the
        // rollback that follows it.
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("reloadThrows");
        QTest::addColumn<bool>("recoverable");

        // The old record is still intact after this failure, so there is nothing to put back.
        QTest::newRow("fails, record unchanged") << true << QList<Fault>{Fault::Fail} << false << true;
        QTest::newRow("throws, record unchanged") << true << QList<Fault>{Fault::Throw} << false << true;
        QTest::newRow("partial record, restored") << true << QList<Fault>{Fault::FailPartial} << false << true;
        // With no record before, rolling back means removing the key rather than writing an old
        // value.
        QTest::newRow("partial record where none was, removed")
            << false << QList<Fault>{Fault::FailPartial} << false << true;
        QTest::newRow("partial record, restoring fails")
            << true << QList<Fault>{Fault::FailPartial, Fault::Fail} << false << false;
        QTest::newRow("partial record, removing fails")
            << false << QList<Fault>{Fault::FailPartial, Fault::Fail} << false << false;
        QTest::newRow("partial record, restoring throws")
            << true << QList<Fault>{Fault::FailPartial, Fault::Throw} << false << false;
        // The restoring write does not report its failure, so the rollback has to compare what is
        // stored afterwards instead of relying on the result.
        QTest::newRow("partial record, restoring does not land")
            << true << QList<Fault>{Fault::FailPartial, Fault::Lie} << false << false;
        // The same fault as in the first row, but the record cannot be read again to confirm that
        // it is unchanged, so the outcome counts as unknown and not as recovered.
        QTest::newRow("storage cannot be re-read") << true << QList<Fault>{Fault::Fail} << true << false;
    }

    void failedWrites()
    {
        QFETCH(bool, recordBefore);
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, reloadThrows);
        QFETCH(bool, recoverable);

        auto preferences = std::make_shared<MemoryPreferences>();
        LocalSnapshot snapshot(preferences);
        if (recordBefore)
            test::wait(snapshot.commit(someValues(QStringLiteral("[\"old\"]"))));
        const SnapshotValues before = snapshot.values();
        const std::optional<PreferenceValue> storedBefore = preferences->stored(kKey);

        // Set after the first commit, which would otherwise use up the first fault.
        preferences->faults = faults;
        preferences->reloadThrows = reloadThrows;
        try {
            test::wait(snapshot.commit(someValues(QStringLiteral("[\"new\", \"longer\"]"))));
            QFAIL("the commit succeeded");
        } catch (const SnapshotRecoveryRequired &error) {
            // This error stands for a storage whose state could not be confirmed; StateError below
            // promises that the old record is still there. Swapping the two would mislead the user
            // about their data.
            QVERIFY(!recoverable);
            QCOMPARE(error.message(), QStringLiteral("无法确认本地配置保存结果，已锁定访问；请重新读取配置或恢复备份"));
        } catch (const StateError &error) {
            QVERIFY(recoverable);
            QCOMPARE(error.message(), QStringLiteral("未能保存，原有记录已保留；请检查存储空间和权限后重试"));
        }
        // Holds for both errors: the new values must not be visible in memory when they were not
        // saved.
        QVERIFY(snapshot.values() == before);
        // After an unconfirmed rollback the storage may hold a partial record, so its content is
        // checked only in the recoverable case.
        if (recoverable) {
            QVERIFY(preferences->stored(kKey) == storedBefore);
            QVERIFY(preferences->value(kKey) == storedBefore);
        }
    }

    // The rollback puts back whatever type the key held, with that type's writer.
    void rollbackRestoresEveryType_data()
    {
        QTest::addColumn<PreferenceValue>("old");
        QTest::newRow("text") << PreferenceValue::fromText(QStringLiteral("旧"));
        QTest::newRow("bool") << PreferenceValue::fromBool(true);
        QTest::newRow("integer") << PreferenceValue::fromInteger(-4);
        QTest::newRow("double") << PreferenceValue::fromDouble(2.5);
        QTest::newRow("list") << PreferenceValue::fromTextList({QStringLiteral("a"), QStringLiteral("b")});
    }

    void rollbackRestoresEveryType()
    {
        QFETCH(PreferenceValue, old);
        PreferenceMap map;
        map.insert(kKey, old);
        // There is no reloadValues() here, because values such as these fail the read. A commit
        // has to work without one.
        auto preferences = std::make_shared<MemoryPreferences>(map);
        // A store being recovered writes over whatever junk is there.
        LocalSnapshot snapshot(preferences);
        // The partial write really changes the key, so the old value can return only if the
        // rollback writes it back.
        preferences->faults = {Fault::FailPartial};
        QCOMPARE(failureOf(snapshot.commit(someValues())),
                 QStringLiteral("未能保存，原有记录已保留；请检查存储空间和权限后重试"));
        QVERIFY(preferences->stored(kKey) == std::optional(old));
    }
};

QTEST_GUILESS_MAIN(TestLocalSnapshot)
#include "tst_local_snapshot.moc"
