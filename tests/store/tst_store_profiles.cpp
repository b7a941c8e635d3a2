/*
 * Drives a LocalStore held over in-memory preferences and checks its rules for users, PINs,
 * locking, deletion and the source gate. Each test builds its own Fixture, usually fills it
 * through withTwoUsers(), then calls the store's asynchronous methods through test::wait() when
 * they should succeed or failureOf() when the message matters, an empty message meaning success.
 * Where persistence counts, a second LocalStore is built on the same preferences and must come to
 * the same state. Timing tests run on a manual clock rather than real delays.
 */
#include "core/clock.h"
#include "core/failures.h"
#include "store/local_store.h"
#include "support/scopes.h"
#include "support/local_store_access.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "support/quick_pin.h"

#include <QSignalSpy>
#include <QTest>

// Users, PINs, the lock-out and permissions of the store.
using test::failureOf;

using Access = LocalStoreTestAccess;

namespace {

// Stands in for the 120,000-round hash so that the tests stay fast; the real one has golden tests of its own.
using test::quickHash;

struct Fixture {
    // Must stay declared before the store, because members are initialised in this order and the
    // store is built from this pointer. Keeping the pointer here also lets a test open a second
    // store on the same record.
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    LocalStore store{preferences, &quickHash};

    // The administrator with PIN "123456" and a user "孩子" without PIN allowed "hongguo" only.
    QString withTwoUsers()
    {
        // The administrator's PIN has to come first: without it the store refuses to create the
        // second user.
        test::wait(store.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), QStringLiteral("123456"), {}, true));
        // The source is given twice on purpose; the saved list must hold it once.
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, {"hongguo", "hongguo"}, false));
        // A new user gets its id from the store and is appended, so the last entry is the one just
        // created.
        return store.profiles().last().id;
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to supply the
// rows of its namesake. A failed QCOMPARE returns from the slot at once, so cleanup has to rest on
// destructors and cleanup().
class TestStoreProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Clock::setInstance(nullptr); }

    void secondUserNeedsAnAdministratorPin()
    {
        Fixture f;
        QCOMPARE(failureOf(f.store.saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, {}, true)),
                 QStringLiteral("请先为管理员设置密码，再创建或修改其他用户"));
        const QString kid = f.withTwoUsers();
        QCOMPARE(f.store.profiles().size(), 2);
        QVERIFY(f.store.profiles().first().admin);
        const LocalProfile saved = f.store.profiles().last();
        QCOMPARE(saved.name, QStringLiteral("孩子"));
        QCOMPARE(saved.sources, QStringList({"hongguo"}));
        // The generated id has 32 characters, unlike the fixed id "default" of the administrator.
        QCOMPARE(kid.size(), 32);
        QVERIFY(!saved.isProtected());
        // An empty string asks for the PIN to be removed, whereas std::nullopt gives no PIN
        // instruction at all. The removal is refused as long as the second user exists.
        QCOMPARE(failureOf(f.store.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), QString(), {}, true)),
                 QStringLiteral("存在其他用户时不能取消管理员密码"));
        // The list read back from the record is the same.
        LocalStore reread(f.preferences, &quickHash);
        QCOMPARE(reread.profiles(), f.store.profiles());
        // A store loaded from a record whose administrator has a PIN starts locked, although the
        // store that set this PIN stayed open.
        QVERIFY(reread.locked());
    }

    void saveRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("expected");
        // The character is one UTF-16 code unit, so this name has exactly the longest permitted
        // length.
        const QString forty = QString(40, QChar(0x5267));
        QTest::newRow("forty code units") << forty << QStringList() << "" << "";
        // The raw text has 2 + 40 + 1 = 43 units and still passes, so the length is measured after
        // trimming. For the same reason three blanks count as an empty name.
        QTest::newRow("spaces do not count") << "  " + forty + " " << QStringList() << "" << "";
        QTest::newRow("forty-one") << forty + "剧" << QStringList() << "" << "用户名需要 1 至 40 个字符";
        QTest::newRow("blank name") << "   " << QStringList() << "" << "用户名需要 1 至 40 个字符";
        // One unknown id is enough to refuse the whole save, even next to a valid one.
        QTest::newRow("unknown source") << "小明" << QStringList({"hongguo", "nowhere"}) << "" << "站源无效";
        QTest::newRow("unavailable but known source") << "小明" << QStringList({"dsd"}) << "" << "";
        QTest::newRow("short pin") << "小明" << QStringList() << "12345" << "密码需要 6 至 128 个字符";
        QTest::newRow("long pin") << "小明" << QStringList() << QString(129, u'1') << "密码需要 6 至 128 个字符";
        QTest::newRow("longest pin") << "小明" << QStringList() << QString(128, u'1') << "";
    }

    void saveRules()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, sources);
        QFETCH(QString, pin);
        QFETCH(QString, expected);
        Fixture f;
        f.withTwoUsers();
        // The table uses an empty string for "no PIN"; it is turned into std::nullopt because the
        // store treats an empty string as a removal.
        const std::optional<QString> pinValue = pin.isEmpty() ? std::nullopt : std::optional<QString>(pin);
        QCOMPARE(failureOf(f.store.saveProfile(std::nullopt, name, pinValue, sources, true)), expected);
        // A refused save must leave the two users of the fixture as they were, and an accepted one
        // adds exactly one.
        QCOMPARE(f.store.profiles().size(), expected.isEmpty() ? 3 : 2);
    }

    void twentyUsersAtMost()
    {
        Fixture f;
        f.withTwoUsers();
        // The administrator and the child are already there, so 18 more reach the limit of 20 and
        // the next creation is the 21st.
        for (int i = 0; i < 18; ++i)
            test::wait(f.store.saveProfile(std::nullopt, QStringLiteral("用户%1").arg(i), std::nullopt, {}, true));
        QCOMPARE(f.store.profiles().size(), 20);
        QCOMPARE(failureOf(f.store.saveProfile(std::nullopt, QStringLiteral("多一个"), std::nullopt, {}, true)),
                 QStringLiteral("最多支持 20 个本地用户"));
        // Editing an existing user is still allowed.
        const QString someone = f.store.profiles().last().id;
        test::wait(f.store.saveProfile(someone, QStringLiteral("改名"), std::nullopt, {}, false));
        QCOMPARE(f.store.profiles().size(), 20);
    }

    void switchingRaisesTheEpochAndChangesRights()
    {
        Fixture f;
        const QString kid = f.withTwoUsers();
        const qint64 epoch = f.store.profileEpoch();
        // Created after the setup so that signals from the two saves are not counted.
        QSignalSpy changed(&f.store, &LocalStore::changed);
        test::wait(f.store.switchProfile(kid, QString()));
        QCOMPARE(f.store.activeProfile(), kid);
        QCOMPARE(f.store.profileEpoch(), epoch + 1);
        // The number of emissions is left open; the epoch above is what must move by exactly one.
        QVERIFY(changed.count() >= 1);
        QVERIFY(!f.store.canDownload());
        QVERIFY(f.store.allowsSource(QStringLiteral("hongguo")));
        QVERIFY(!f.store.allowsSource(QStringLiteral("dsd")));
        QCOMPARE(f.store.sources().size(), 1);
        // Rights follow the active user, so the same calls that worked during the setup are
        // refused after the switch.
        QCOMPARE(failureOf(f.store.saveProfile(std::nullopt, QStringLiteral("x"), std::nullopt, {}, true)),
                 QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(failureOf(f.store.deleteProfile(kid)), QStringLiteral("仅管理员可以修改此设置"));
        QCOMPARE(failureOf(f.store.setForceLogin(false)), QStringLiteral("仅管理员可以修改此设置"));
        // The user without PIN cannot be locked.
        f.store.lock();
        QVERIFY(!f.store.locked());
        // A lock request that has no effect must not raise the epoch either.
        QCOMPARE(f.store.profileEpoch(), epoch + 1);
    }

    void lockAndUnlock()
    {
        Fixture f;
        f.withTwoUsers();
        const qint64 epoch = f.store.profileEpoch();
        f.store.lock();
        QVERIFY(f.store.locked());
        QCOMPARE(f.store.profileEpoch(), epoch + 1);
        // Locking takes away the rights of the administrator too, not just those of restricted
        // users.
        QVERIFY(!f.store.allowsSource(QStringLiteral("hongguo")));
        QVERIFY(!f.store.canDownload());
        QVERIFY(f.store.sources().isEmpty());
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), QStringLiteral("654321"))),
                 QStringLiteral("密码不正确"));
        // Switching to the user who is already active, with the right PIN, is how the store is
        // unlocked.
        test::wait(f.store.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
        QVERIFY(!f.store.locked());
        // One step for the lock and one for the unlock; the wrong PIN in between adds nothing.
        QCOMPARE(f.store.profileEpoch(), epoch + 2);
    }

    void pinLockOut()
    {
        ManualClock clock;
        // Installed before the fixture so that the store sees the manual clock from its
        // construction on, and destroyed after it.
        const test::InstanceScope<Clock> clockScope(&clock);
        Fixture f;
        const QString kid = f.withTwoUsers();
        const QString wrong = QStringLiteral("000000");
        // The first two failures have no delay, since the next attempt is still judged on its PIN.
        // The third starts the block.
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), wrong)), QStringLiteral("密码不正确"));
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), wrong)), QStringLiteral("密码不正确"));
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), wrong)), QStringLiteral("密码不正确"));
        // Six seconds after the third failure, even a user without PIN waits.
        QCOMPARE(failureOf(f.store.switchProfile(kid, QString())), QStringLiteral("密码输入过于频繁，请稍后再试"));
        clock.advance(5999);
        // At 5,999 ms even the right PIN is refused. Attempts refused this way neither count as
        // failures nor extend the block, which ends at 6,000 ms as the next wrong PIN shows by
        // being judged again.
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), QStringLiteral("123456"))),
                 QStringLiteral("密码输入过于频繁，请稍后再试"));
        clock.advance(1);
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), wrong)), QStringLiteral("密码不正确"));
        // The fourth failure blocks for 8 s.
        clock.advance(7999);
        QCOMPARE(failureOf(f.store.switchProfile(kid, QString())), QStringLiteral("密码输入过于频繁，请稍后再试"));
        clock.advance(1);
        test::wait(f.store.switchProfile(QStringLiteral("default"), QStringLiteral("123456")));
        // A right PIN starts the count again.
        QCOMPARE(failureOf(f.store.switchProfile(QStringLiteral("default"), wrong)), QStringLiteral("密码不正确"));
        // If the count had gone on, the failure above would have been the fifth and this switch
        // would be blocked.
        QCOMPARE(failureOf(f.store.switchProfile(kid, QString())), QString());
    }

    void deletingRemovesTheUsersKeys()
    {
        Fixture f;
        const QString kid = f.withTwoUsers();
        SnapshotValues values;
        values.insertText(profileKey(store_keys::kHistory, kid), QStringLiteral("[]"));
        test::wait(Access::commit(f.store, values));
        // Confirms that the key was really written; otherwise its absence after the deletion would
        // prove nothing.
        QVERIFY(Access::values(f.store).contains(profileKey(store_keys::kHistory, kid)));
        QCOMPARE(failureOf(f.store.deleteProfile(QStringLiteral("default"))), QStringLiteral("不能删除管理员"));
        test::wait(f.store.deleteProfile(kid));
        QCOMPARE(f.store.profiles().size(), 1);
        QVERIFY(!Access::values(f.store).contains(profileKey(store_keys::kHistory, kid)));
    }

    // A deletion wins over a save of the same user, whichever of the two was asked for first while the other
    // was still being written: the user stays deleted and no user comes back under a new id.
    void deletionWinsOverASave_data()
    {
        QTest::addColumn<bool>("saveFirst");
        QTest::newRow("delete, then save") << false;
        QTest::newRow("save, then delete") << true;
    }

    void deletionWinsOverASave()
    {
        QFETCH(bool, saveFirst);
        Fixture f;
        const QString kid = f.withTwoUsers();
        // Keeps writes pending until resolve() is called, so that both requests overlap.
        f.preferences->hold.emplace();
        const QStringList sources{QStringLiteral("hongguo")};
        // QCoro tasks start running when they are created, so the order of the emplace calls is
        // the order of the requests. The optionals let either branch choose that order while both
        // tasks outlive it.
        std::optional<QCoro::Task<>> save;
        std::optional<QCoro::Task<>> removal;
        if (saveFirst) {
            save.emplace(f.store.saveProfile(kid, QStringLiteral("改名"), std::nullopt, sources, true));
            removal.emplace(f.store.deleteProfile(kid));
        } else {
            removal.emplace(f.store.deleteProfile(kid));
            save.emplace(f.store.saveProfile(kid, QStringLiteral("改名"), std::nullopt, sources, true));
        }
        f.preferences->hold->resolve();
        QCOMPARE(failureOf(std::move(*removal)), QString());
        const QString saved = failureOf(std::move(*save));
        // A save asked for first still reports success, although its user is deleted afterwards.
        // Asked for second, it finds no such user and must not create one.
        QCOMPARE(saved, saveFirst ? QString() : QStringLiteral("用户不存在"));
        QCOMPARE(f.store.profiles().size(), 1);
        QCOMPARE(f.store.profiles().constFirst().id, QStringLiteral("default"));
        f.preferences->hold.reset();
        // Checks the record as well as the memory: a late write of the old list would bring the
        // user back only at the next load.
        LocalStore reread(f.preferences, &quickHash);
        QCOMPARE(reread.profiles().size(), 1);
    }

    void forceLoginFollowsTheAdministratorPin()
    {
        Fixture f;
        QVERIFY(!f.store.forceLogin());
        f.withTwoUsers();
        // Setting the administrator's PIN during the setup turned this on without a separate call.
        // The administrator can then switch it off while keeping the PIN.
        QVERIFY(f.store.forceLogin());
        test::wait(f.store.setForceLogin(false));
        QVERIFY(!f.store.forceLogin());
    }

    void sourceGate_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("off");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<bool>("unlocked");
        const QString salt = QString(32, u'a');
        QTest::newRow("nothing stored") << false << false << QString() << false;
        QTest::newRow("gate off") << false << true << QString() << true;
        // Both flags are true here and the sources stay locked, so a well-formed enabled gate
        // outweighs the off flag. In the next row the salt "xyz" is not accepted, and the result
        // is the one the off flag gives alone.
        QTest::newRow("enabled with a well-formed hash") << true << true << salt << false;
        QTest::newRow("enabled with a malformed salt") << true << true << QStringLiteral("xyz") << true;
    }

    void sourceGate()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, off);
        QFETCH(QString, salt);
        QFETCH(bool, unlocked);
        Fixture f;
        SnapshotValues values;
        values.insertBool(store_keys::kSourceGateEnabled, enabled);
        values.insertBool(store_keys::kSourceGateOff, off);
        values.insertText(store_keys::kSourceGateSalt, salt);
        values.insertText(store_keys::kSourceGateHash, QString(64, u'b'));
        test::wait(Access::commit(f.store, values));
        // The values were committed directly, past the store's public methods, so a new store is
        // built to have the gate worked out from the record.
        LocalStore reread(f.preferences, &quickHash);
        QCOMPARE(reread.sourcesUnlocked(), unlocked);
    }
};

// Runs without a GUI. The moc include has to follow because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestStoreProfiles)
#include "tst_store_profiles.moc"
