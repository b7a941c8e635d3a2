/*
 * Runs ProfilesController against a real LocalStore kept in memory, while dialogs, file pickers
 * and page navigation are answered by scripted fakes. A test brings a store into some state, hands
 * it to a controller, calls an action and compares the controller's properties, the store and what
 * the fakes recorded. Dialog answers come from a script, and a question with no answer left counts
 * as cancelled. The fakes are rebuilt for each test row, while one exported backup is made at the
 * start and shared by the restore tests. Stores are declared before the controllers that get a
 * plain pointer to them, so they are destroyed later.
 */
#include "app/backup_file.h"
#include "app/profiles_controller.h"
#include "core/source_site.h"
#include "store/local_snapshot.h"
#include "store/local_store.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "support/quick_pin.h"

#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

// The users screen's controller over a real store: what shows in each mode, the permission label, and switching.
namespace {

using test::quickHash;

const QString kAdminPin = test::kAdministratorPin;

// The administrator "管理员" with a PIN and the unprotected "孩子", allowed "hongguo" only.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    LocalStore store{preferences, &quickHash};
    QString kid;

    Fixture()
    {
        // The administrator is saved under the fixed id "default" and is the active, unlocked user
        // once the constructor ends. Tests that need another state lock the store or switch to the
        // kid.
        test::wait(store.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), kAdminPin, {}, true));
        const QStringList sources{QStringLiteral("hongguo")};
        // Without an id the store creates a new user and picks the id itself. The new user lands
        // at the end of the list, which is how the id is read back.
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("孩子"), std::nullopt, sources, false));
        kid = store.profiles().last().id;
    }
};

QStringList trailingOf(const ProfilesController &controller)
{
    // One string per row, in the order shown, so a comparison also checks the number and order of
    // the cards. A row without the key adds an empty string instead of being skipped.
    QStringList trailing;
    for (const QVariant &row : controller.rows())
        trailing.append(row.toMap().value(QStringLiteral("trailing")).toString());
    return trailing;
}

// A store whose record does not read: blocked until recovered.
std::unique_ptr<LocalStore> blockedStore(std::shared_ptr<MemoryPreferences> *preferences = nullptr)
{
    // A lone opening brace is not valid JSON, so the store finds a record under its key but cannot
    // read it. Having no record at all is different: the reload test shows that it does not block
    // the store.
    PreferenceMap damaged;
    damaged.insert(LocalSnapshot::kKey, PreferenceValue::fromText(QStringLiteral("{")));
    // Shared with the store, so a caller that passes a pointer can change what the next reload
    // reads.
    auto stored = std::make_shared<MemoryPreferences>(damaged);
    if (preferences)
        *preferences = stored;
    return std::make_unique<LocalStore>(stored, &quickHash);
}

LocalProfile user(QStringList sources, bool download)
{
    LocalProfile profile;
    profile.id = QStringLiteral("u1");
    profile.name = QStringLiteral("小明");
    profile.sources = std::move(sources);
    profile.download = download;
    return profile;
}

} // namespace

class TestProfilesController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The backup holds the fixture's administrator, so kAdminPin is the password that the
        // restore tests need. Qt Test runs this before the data functions, which matters because
        // restoreRunsInOrder_data reads m_backup while building its rows.
        Fixture f;
        m_backup = test::wait(f.store.exportBackup());
    }

    void init()
    {
        // Called before each data row, not once per function, so scripts, recorded questions and
        // page counts start empty. Data functions run earlier, while m_fakes holds nothing, and
        // must not use it.
        m_fakes.emplace();
    }

    void cleanup()
    {
        m_fakes.reset();
    }

    void controlsOfEachMode_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("trailing");
        QTest::addColumn<bool>("adminView");
        QTest::addColumn<bool>("lockVisible");
        // The trailing lists have the administrator first and the kid second. Outside the
        // administrator's view a user with a PIN shows a padlock and an unprotected one an arrow;
        // a blocked store has no cards.
        QTest::newRow("unlock") << "locked" << true << "选择用户并输入密码"
                                << QStringList{"padlock", "arrow"} << false << false;
        QTest::newRow("blocked") << "blocked" << true << "需要恢复本地配置" << QStringList() << false << false;
        QTest::newRow("administrator") << "admin" << false << "当前用户：管理员" << QStringList{"edit", "edit"}
                                       << true << true;
        QTest::newRow("user") << "kid" << false << "当前用户：孩子" << QStringList{"padlock", "arrow"} << false
                              << false;
    }

    void controlsOfEachMode()
    {
        QFETCH(QString, state);
        QFETCH(bool, unlock);
        QFETCH(QString, heading);
        QFETCH(QStringList, trailing);
        QFETCH(bool, adminView);
        QFETCH(bool, lockVisible);

        std::unique_ptr<LocalStore> blocked;
        Fixture f;
        LocalStore *store = &f.store;
        // The "admin" state has no branch, because the fixture already leaves the administrator
        // active and unlocked.
        if (state == QLatin1String("locked")) {
            f.store.lock();
        } else if (state == QLatin1String("kid")) {
            test::wait(f.store.switchProfile(f.kid, QString()));
        } else if (state == QLatin1String("blocked")) {
            blocked = blockedStore();
            store = blocked.get();
        }

        ProfilesController controller;
        controller.setStore(store);
        controller.setUnlock(unlock);
        QCOMPARE(controller.title(), unlock ? QStringLiteral("解锁Kavelin") : QStringLiteral("用户管理"));
        QCOMPARE(controller.heading(), heading);
        QCOMPARE(trailingOf(controller), trailing);
        QCOMPARE(controller.adminView(), adminView);
        QCOMPARE(controller.lockVisible(), lockVisible);
        QCOMPARE(controller.blocked(), state == QLatin1String("blocked"));
        // The recovery message and the ordinary note exclude each other: a blocked store has the
        // first and not the second, the other states the reverse.
        QCOMPARE(controller.recoveryMessage().isEmpty(), state != QLatin1String("blocked"));
        QCOMPARE(controller.note().isEmpty(), state == QLatin1String("blocked"));
        // Read by property name, as QML would. An unknown name would also yield false, so the
        // administrator row is the one that proves both properties exist.
        QCOMPARE(controller.property("forceLoginVisible").toBool(), adminView);
        QCOMPARE(controller.property("addUserVisible").toBool(), adminView);
    }

    void storeNotificationsReachTheView()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        QSignalSpy changed(&controller, &ProfilesController::changed);
        const QString on = QStringLiteral("每次打开应用先解锁当前受保护用户");
        const QString off = QStringLiteral("保留密码，仅切换用户或手动锁定时验证");
        // Both values are worked out before the first pass, so each pass is a real change: a store
        // that starts at false goes to true and then back to false.
        for (const bool value : {!f.store.forceLogin(), f.store.forceLogin()}) {
            test::wait(controller.setForceLogin(value));
            QCOMPARE(controller.forceLogin(), value);
            QCOMPARE(controller.forceLoginSubtitle(), value ? on : off);
            QVERIFY(!controller.busy());
            QCOMPARE(controller.error(), QString());
        }
        // Busy on, busy off and the store's notification, twice.
        QVERIFY(changed.size() >= 6);

        // A user who is not the administrator may not change it.
        test::wait(f.store.switchProfile(f.kid, QString()));
        test::wait(controller.setForceLogin(true));
        QCOMPARE(controller.error(), QStringLiteral("仅管理员可以修改此设置"));
        QVERIFY(!controller.busy());
    }

    void libraryChangesDoNotWakeTheUsersScreen()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        QSignalSpy changed(&controller, &ProfilesController::changed);
        Drama drama;
        drama.id = QStringLiteral("hongguo:1");
        drama.source = QStringLiteral("hongguo");
        drama.sourceId = QStringLiteral("1");
        drama.title = QStringLiteral("重生之我在短剧");
        test::wait(f.store.toggleFavorite(drama));
        test::wait(f.store.saveWatch(WatchEntry(drama, 1, 12, 60, DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000, true))));
        // Favourites and watch progress live in the same store but must not emit changed. The
        // profile save that follows gives exactly one signal, which shows that the spy was
        // connected and the zero means something.
        QCOMPARE(changed.size(), 0);
        test::wait(f.store.saveProfile(f.kid, QStringLiteral("小孩"), std::nullopt, {}, false));
        QCOMPARE(changed.size(), 1);
    }

    void permissionLabels_data()
    {
        QTest::addColumn<LocalProfile>("profile");
        QTest::addColumn<QString>("expected");
        LocalProfile admin = LocalProfile::administrator();
        QTest::newRow("administrator") << admin << "管理员 · 全部权限";
        // Ids that the predicate does not accept are dropped before the label is built, so "dsd"
        // and "yeguo" read like no sources at all. From "sorani", "dsd", "hongguo" the middle one
        // goes and the other two keep the user's order.
        QTest::newRow("only unavailable ids") << user({"dsd", "yeguo"}, true) << "未开放站源 · 可下载";
        QTest::newRow("none, online only") << user({}, false) << "未开放站源 · 仅在线观看";
        QTest::newRow("two available, in list order")
            << user({"sorani", "dsd", "hongguo"}, false) << "青空 / 红果 · 仅在线观看";
    }

    void permissionLabels()
    {
        QFETCH(LocalProfile, profile);
        QFETCH(QString, expected);
        // permissionLabel takes the availability check as an argument, so these rows hold
        // whichever sources the build offers.
        const auto available = [](const QString &id) {
            return id == QLatin1String("hongguo") || id == QLatin1String("sorani");
        };
        QCOMPARE(ProfilesController::permissionLabel(profile, available), expected);
    }

    void rowsLabelWithThisBuildsSources()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        const QVariantMap kid = controller.rows().last().toMap();
        QCOMPARE(kid.value(QStringLiteral("name")).toString(), QStringLiteral("孩子"));
        QCOMPARE(kid.value(QStringLiteral("permission")).toString(),
                 SourceSite::byId(QStringLiteral("hongguo")).name + QStringLiteral(" · 仅在线观看"));
        QCOMPARE(kid.value(QStringLiteral("protected")).toBool(), false);
    }

    void unprotectedUserSwitchesWithoutAsking()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        test::wait(controller.switchTo(f.kid));
        QCOMPARE(f.store.activeProfile(), f.kid);
        // The kid has no PIN, so no dialog may appear, and success returns to the first page
        // exactly once.
        QVERIFY(m_fakes->dialogs.asked.isEmpty());
        QCOMPARE(m_fakes->navigator.popsToFirstPage, 1);
        QVERIFY(!controller.busy());
        QCOMPARE(controller.error(), QString());
    }

    void protectedUserUnlocksWithItsPin()
    {
        Fixture f;
        f.store.lock();
        ProfilesController controller;
        controller.setStore(&f.store);
        controller.setUnlock(true);

        // One wrong answer is scripted. The second switchTo finds the script used up, which acts
        // as a cancelled dialog, and the right PIN is loaded for the third. All three dialogs
        // count as asked.
        m_fakes->dialogs.script = {QStringLiteral("654321")};
        test::wait(controller.switchTo(QStringLiteral("default")));
        QCOMPARE(controller.error(), QStringLiteral("密码不正确"));
        QVERIFY(f.store.locked());
        QCOMPARE(m_fakes->navigator.popsToFirstPage, 0);

        // A cancelled dialog changes neither the busy flag nor the error line.
        test::wait(controller.switchTo(QStringLiteral("default")));
        QCOMPARE(controller.error(), QStringLiteral("密码不正确"));
        QVERIFY(!controller.busy());
        QVERIFY(f.store.locked());

        m_fakes->dialogs.script = {kAdminPin};
        test::wait(controller.switchTo(QStringLiteral("default")));
        QVERIFY(!f.store.locked());
        QCOMPARE(controller.error(), QString());
        QCOMPARE(m_fakes->navigator.popsToFirstPage, 1);
        QCOMPARE(m_fakes->dialogs.asked.size(), 3);
        QCOMPARE(m_fakes->dialogs.asked.first().title, QStringLiteral("登录 管理员"));
        QCOMPARE(m_fakes->dialogs.asked.first().text, QStringLiteral("密码"));
    }

    void controllerGoneDuringThePinDialogChangesNothing()
    {
        Fixture f;
        f.store.lock();
        // Allocated by hand so that the dialog hook can delete it while switchTo waits for the
        // answer. The hook also clears the pointer, which later proves that the dialog did open.
        auto *controller = new ProfilesController;
        controller->setStore(&f.store);
        // The PIN is the correct one on purpose: a switch that carried on after the deletion would
        // unlock the store and fail the last check.
        m_fakes->dialogs.script = {kAdminPin};
        m_fakes->dialogs.whileOpen = [&controller] {
            delete controller;
            controller = nullptr;
        };
        test::wait(controller->switchTo(QStringLiteral("default")));
        QVERIFY(!controller);
        QVERIFY(f.store.locked());
    }

    void lockingLeavesThePagesFirst()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        // Starts as true so that the test also fails if the pop hook is not called.
        bool lockedWhenPopped = true;
        m_fakes->navigator.whilePopping = [&] { lockedWhenPopped = f.store.locked(); };
        controller.lockCurrent();
        QVERIFY(!lockedWhenPopped);
        QVERIFY(f.store.locked());
    }

    // The editor is pushed with the store and the user (none for "添加用户"); the cards are rebuilt once it closes.
    void editingOpensTheEditorAndRebuildsAfterIt()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        QSignalSpy rebuilt(&controller, &ProfilesController::rowsChanged);
        // -1 would mean that no page was pushed. The hook overwrites it on each push, so the value
        // kept is from the second: 1, the rebuild after the first editor closed, with none yet for
        // the second.
        qsizetype rebuildsWhileOpen = -1;
        m_fakes->navigator.whilePushed = [&](const test::FakeNavigator::Pushed &) { rebuildsWhileOpen = rebuilt.size(); };

        test::wait(controller.openEditor(f.kid));
        test::wait(controller.openEditor(QString()));
        QCOMPARE(rebuildsWhileOpen, 1);
        QCOMPARE(rebuilt.size(), 2);
        QCOMPARE(m_fakes->navigator.pushes.size(), 2);
        const QUrl editor = PageNavigator::page(u"Kavelin/App", u"ProfileEditor.qml");
        for (const auto &pushed : std::as_const(m_fakes->navigator.pushes)) {
            QCOMPARE(pushed.page, editor);
            QCOMPARE(pushed.properties.value(QStringLiteral("store")).value<LocalStore *>(), &f.store);
        }
        QCOMPARE(m_fakes->navigator.pushes.first().properties.value(QStringLiteral("profileId")).toString(), f.kid);
        // A new user is marked by a missing profileId, not by an empty one.
        QVERIFY(!m_fakes->navigator.pushes.last().properties.contains(QStringLiteral("profileId")));
    }

    // While an action runs nothing else starts; only locking still works.
    void busyRefusesEveryActionButLocking()
    {
        Fixture f;
        ProfilesController controller;
        controller.setStore(&f.store);
        // The busy flag alone leaves the cards as they are.
        QSignalSpy rebuilt(&controller, &ProfilesController::rowsChanged);
        // Keeps setForceLogin pending until resolve() below. QCoro tasks start running when
        // called, so the busy flag is up before anything awaits the task, which is kept in a
        // variable and awaited at the end.
        f.preferences->hold.emplace();
        QCoro::Task<> running = controller.setForceLogin(true);
        QVERIFY(controller.busy());
        QCOMPARE(rebuilt.size(), 0);

        test::wait(controller.switchTo(f.kid));
        test::wait(controller.openEditor(f.kid));
        test::wait(controller.setForceLogin(false));
        test::wait(controller.recover(false, true));
        // The refused calls return without waiting for the held action and leave no trace: same
        // user, no page pushed, busy still set.
        QCOMPARE(f.store.activeProfile(), QStringLiteral("default"));
        QVERIFY(m_fakes->navigator.pushes.isEmpty());
        QVERIFY(controller.busy());

        controller.lockCurrent();
        QVERIFY(f.store.locked());
        f.preferences->hold->resolve();
        test::wait(std::move(running));
        QVERIFY(!controller.busy());
    }

    // The file's faults come before any question; declining or cancelling the PIN leaves the store blocked.
    void restoreRunsInOrder_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("restored");
        const QString confirm = QStringLiteral("从备份恢复用户与记录？");
        const QString pin = QStringLiteral("登录 管理员（原配置或备份中的密码）");
        // With no file the picker gets no path, which acts as a cancelled choice and leaves no
        // error.
        QTest::newRow("no file chosen") << QByteArray() << QVariantList() << "" << QStringList() << false;
        QByteArray tooLarge = m_backup;
        // Pads the good backup to kMaxBytes + 1 bytes; one of 1000 bytes would get kMaxBytes - 999
        // spaces. Trailing spaces are valid JSON, so size is the one reason left to reject it. The
        // scripted answers would accept everything, so the empty question list shows that the
        // check came first.
        tooLarge.append(QByteArray(BackupFile::kMaxBytes + 1 - m_backup.size(), ' '));
        QTest::newRow("one byte over") << tooLarge << QVariantList{true, kAdminPin} << "备份文件过大或无法读取"
                                       << QStringList() << false;
        QTest::newRow("validation fault") << QByteArrayLiteral("{\"schema\":2,\"app\":\"quenmora\"}")
                                          << QVariantList{true, kAdminPin} << "不支持的备份格式" << QStringList()
                                          << false;
        QTest::newRow("declined") << m_backup << QVariantList{false, kAdminPin} << "" << QStringList{confirm}
                                  << false;
        // The one answer goes to the confirmation, so the PIN question finds the script empty and
        // counts as cancelled.
        QTest::newRow("PIN cancelled") << m_backup << QVariantList{true} << "" << QStringList{confirm, pin}
                                       << false;
        QTest::newRow("restored") << m_backup << QVariantList{true, kAdminPin} << ""
                                  << QStringList{confirm, pin} << true;
    }

    void restoreRunsInOrder()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVariantList, answers);
        QFETCH(QString, error);
        QFETCH(QStringList, asked);
        QFETCH(bool, restored);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("backup.json"));
        if (!file.isEmpty()) {
            // Local to this block so that the file is closed, and its bytes flushed, before
            // recover() reads it.
            QFile written(path);
            QVERIFY(written.open(QIODevice::WriteOnly));
            QCOMPARE(written.write(file), file.size());
            m_fakes->files.script = {path};
        }
        m_fakes->dialogs.script = answers;
        const std::unique_ptr<LocalStore> store = blockedStore();
        ProfilesController controller;
        controller.setStore(store.get());
        controller.setUnlock(true);

        // Without arguments recover() restores from a chosen file; recover(true) exports the raw
        // values and recover(false, true) reads the record again.
        test::wait(controller.recover());
        QCOMPARE(controller.error(), error);
        QVERIFY(!controller.busy());
        QStringList titles;
        for (const auto &question : m_fakes->dialogs.asked)
            titles.append(question.title);
        QCOMPARE(titles, asked);
        QCOMPARE(m_fakes->files.asked.size(), 1);
        QCOMPARE(m_fakes->files.asked.first().extensions, QStringList{QStringLiteral("json")});
        QCOMPARE(!store->blocked(), restored);
    }

    void exportSavesTheRawValues()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("raw.json"));
        m_fakes->files.script = {path};
        const std::unique_ptr<LocalStore> store = blockedStore();
        ProfilesController controller;
        controller.setStore(store.get());
        test::wait(controller.recover(true));
        QCOMPARE(m_fakes->files.asked.size(), 1);
        QCOMPARE(m_fakes->files.asked.first().proposedName, QStringLiteral("kavelin-recovery.json"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The expected bytes come from the store itself, so the controller must write them without
        // reformatting.
        QCOMPARE(saved.readAll(), test::wait(store->exportRecoveryData()));
        QCOMPARE(controller.error(), QString());
        QVERIFY(!controller.busy());
        QVERIFY(m_fakes->dialogs.asked.isEmpty());
    }

    void reloadLeavesTheBlockedStateOnceTheRecordReads()
    {
        std::shared_ptr<MemoryPreferences> preferences;
        const std::unique_ptr<LocalStore> store = blockedStore(&preferences);
        ProfilesController controller;
        controller.setStore(store.get());
        test::wait(controller.recover(false, true));
        QVERIFY(controller.blocked());
        // With the damaged record gone nothing is left that fails to read, so the second reload
        // unblocks the store where the first could not.
        preferences->disk.clear();
        test::wait(controller.recover(false, true));
        QVERIFY(!controller.blocked());
        QCOMPARE(controller.error(), QString());
        QVERIFY(!controller.busy());
    }

    void controllerGoneDuringTheConfirmationRestoresNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("backup.json"));
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write(m_backup), m_backup.size());
        // Closed by hand because the file object lives to the end of the test, and buffered bytes
        // could be missing when recover() reads the path.
        written.close();
        m_fakes->files.script = {path};
        // Both answers are scripted, so a restore that went on without its controller could
        // succeed. The single recorded question shows that it stopped before the PIN.
        m_fakes->dialogs.script = {true, kAdminPin};
        const std::unique_ptr<LocalStore> store = blockedStore();
        auto *controller = new ProfilesController;
        controller->setStore(store.get());
        m_fakes->dialogs.whileOpen = [&controller] {
            delete controller;
            controller = nullptr;
        };
        test::wait(controller->recover());
        QVERIFY(!controller);
        QVERIFY(store->blocked());
        QCOMPARE(m_fakes->dialogs.asked.size(), 1);
    }

private:
    std::optional<test::FakeServices> m_fakes;
    QByteArray m_backup;
};

QTEST_GUILESS_MAIN(TestProfilesController)
#include "tst_profiles_controller.moc"
