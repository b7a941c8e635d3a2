/*
 * Runs the settings controller against a real store kept in memory, and checks both what the page
 * would say and what the store holds afterwards. Dialogs, file picker and navigator are fakes: a
 * test puts their answers in script before it starts a controller task, waits for the task, then
 * reads asked, pushes or popsToFirstPage. init() builds new fakes for each test, while the toaster
 * is one shared instance that has to be dismissed between tests. The restore tests export a backup
 * from one store and feed the file to a second, new one.
 */
#include "app/backup_file.h"
#include "app/savrin_app.h"
#include "app/settings_controller.h"
#include "core/json.h"
#include "store/local_store.h"
#include "support/drama_builder.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "support/quick_pin.h"
#include "ui/toaster.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

// The settings page's controller over a real store: the entries of each role, the theme chooser, and the steps of
// a backup export and restore.
namespace {

using test::quickHash;

const QString kAdminPin = test::kAdministratorPin;

// The administrator with a PIN, "下载者" with the download right and "观众" without it.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    // Members are built in declaration order, so preferences has to stay above store, whose
    // initialiser reads it.
    LocalStore store{preferences, &quickHash};
    QString downloader;
    QString viewer;

    Fixture()
    {
        // The id "default" names the administrator a new store already has, so this gives that
        // user a PIN and adds nobody; the fixture ends with 3 users, not 4.
        test::wait(store.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), kAdminPin, {}, true));
        const QStringList sources{QStringLiteral("hongguo")};
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("下载者"), std::nullopt, sources, true));
        // A save without an id adds a user at the end of the list, so the new id has to be read
        // before the next save.
        downloader = store.profiles().last().id;
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("观众"), std::nullopt, sources, false));
        viewer = store.profiles().last().id;
    }
};

} // namespace

class TestSettingsController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<test::FakeServices> m_fakes;

    // Returns an empty path when the file can't be opened or takes fewer bytes than given. An
    // existing file of that name is overwritten, so data rows can share one name, and the QFile
    // closes on return, before the caller passes the path on.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        m_fakes.emplace();
    }

    void cleanup()
    {
        // A message left showing would reach the next test: the restore rows compare the toaster
        // with the controller's message, which is empty after a declined restore.
        Toaster::instance().dismiss();
        m_fakes.reset();
    }

    void entriesOfEachRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("keys");
        // The order counts as well as the keys, since tests compare whole lists and pick entries
        // by position: 2 is the theme, 3 the users, 4 the download preferences.
        const QStringList everyone{QStringLiteral("lan-settings"), QStringLiteral("sources"),
                                   QStringLiteral("theme-setting"), QStringLiteral("profiles")};
        const QStringList downloads = everyone + QStringList{QStringLiteral("download-preferences"),
                                                             QStringLiteral("storage")};
        QTest::newRow("without the download right") << "viewer" << everyone;
        QTest::newRow("with the download right") << "downloader" << downloads;
        QTest::newRow("administrator")
            << "admin"
            << downloads + QStringList{QStringLiteral("resources"), QStringLiteral("auto-export"),
                                       QStringLiteral("export-posters"), QStringLiteral("backup-export"),
                                       QStringLiteral("backup-restore")};
    }

    void entriesOfEachRole()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, keys);
        Fixture f;
        // The fixture's store is still on the administrator, so that row needs no switch; the
        // other two users have no PIN and are entered with an empty one.
        if (role != QLatin1String("admin"))
            test::wait(f.store.switchProfile(role == QLatin1String("viewer") ? f.viewer : f.downloader, QString()));
        SettingsController controller;
        controller.setStore(&f.store);
        QCOMPARE(controller.entryKeys(), keys);
        const QVariantMap users = controller.entries().at(3).toMap();
        QCOMPARE(users.value(QStringLiteral("subtitle")).toString(), QStringLiteral("当前：") + f.store.profile().name);
        // The viewer's list has exactly 4 entries, so at(4) exists just for the roles with the
        // download right.
        if (keys.size() > 4) {
            QCOMPARE(controller.entries().at(4).toMap().value(QStringLiteral("subtitle")).toString(),
                     f.store.downloadPreferences().qualityLabel());
        }
    }

    void themeLabels()
    {
        QCOMPARE(SettingsController::themeLabel(QStringLiteral("light")), QStringLiteral("浅色"));
        QCOMPARE(SettingsController::themeLabel(QStringLiteral("dark")), QStringLiteral("深色"));
        QCOMPARE(SettingsController::themeLabel(QStringLiteral("system")), QStringLiteral("跟随系统"));
        QCOMPARE(SettingsController::themeLabel(QStringLiteral("garbage")), QStringLiteral("跟随系统"));
    }

    void backupNameIsTheLocalDate()
    {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the end of the test needs that difference to put TZ back as it was.
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        // The C library may keep the zone it read earlier, so it is told to read TZ again after
        // each change.
        tzset();
        test::ManualClockScope clock;
        // 20:00 UTC on 13 December is 04:00 on the 14th at UTC+8, so a name built from the UTC
        // date would carry 12-13 and fail.
        clock->setNow(QDateTime(QDate(2026, 12, 13), QTime(20, 0), Qt::UTC));
        QCOMPARE(SettingsController::backupName(Clock::instance().now()), QStringLiteral("kavelin-backup-2026-12-14.json"));
        if (previous.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", previous);
        tzset();
    }

    // Any chosen value goes to the store, the current one too; a dismissed chooser changes nothing.
    void themeChooser()
    {
        Fixture f;
        SettingsController controller;
        controller.setStore(&f.store);
        m_fakes->dialogs.script = {QStringLiteral("dark")};
        test::wait(controller.chooseTheme());
        QCOMPARE(f.store.themeMode(), QStringLiteral("dark"));
        QCOMPARE(m_fakes->dialogs.asked.last().title, QStringLiteral("外观主题"));
        QCOMPARE(controller.entries().at(2).toMap().value(QStringLiteral("subtitle")).toString(), QStringLiteral("深色"));

        // An invalid QVariant is the answer of a chooser closed without a choice; dark, stored by
        // the first half, has to survive it.
        m_fakes->dialogs.script = {QVariant()};
        test::wait(controller.chooseTheme());
        QCOMPARE(f.store.themeMode(), QStringLiteral("dark"));
    }

    // A refused setting ends the task normally instead of leaving the page busy: the reason goes
    // to message() and the store's switch stays off.
    void automaticExportFailureIsThePageNote()
    {
        Fixture f;
        test::wait(f.store.switchProfile(f.downloader, QString()));
        SettingsController controller;
        controller.setStore(&f.store);
        test::wait(controller.setAutoExport(true));
        QCOMPARE(controller.message(), QStringLiteral("仅管理员可以修改此设置"));
        QVERIFY(!controller.busy());
        QVERIFY(!f.store.autoExport());
    }

    // backup(false) exports and backup(true) restores. The three exports here share one
    // controller, so each one also depends on the one before having released busy.
    void exportWritesTheFile()
    {
        Fixture f;
        SettingsController controller;
        controller.setStore(&f.store);

        // Cancelled: nothing is said.
        m_fakes->files.script = {std::nullopt};
        test::wait(controller.backup(false));
        QCOMPARE(controller.message(), QString());
        QVERIFY(!controller.busy());
        // A name was proposed even though the picker was cancelled; just its start is compared, as
        // the clock isn't fixed here.
        QVERIFY(m_fakes->files.asked.last().proposedName.startsWith(QStringLiteral("kavelin-backup-")));

        const QString path = m_dir.filePath(QStringLiteral("backup.json"));
        m_fakes->files.script = {path};
        test::wait(controller.backup(false));
        QCOMPARE(controller.message(), QStringLiteral("备份已保存"));
        // Also where the user looks, not only on the page's line below the entries.
        QCOMPARE(Toaster::instance().message(), QStringLiteral("备份已保存"));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Reading back through validateBackup checks the form of the file and not just that bytes
        // arrived; the fixture's 3 users have to be in it.
        const ReadBackup read = test::wait(LocalStore::validateBackup(written.readAll()));
        QCOMPARE(read.document().find(u"profiles")->list().size(), 3);

        // The folder "missing" isn't there, so the file can't be created.
        m_fakes->files.script = {m_dir.filePath(QStringLiteral("missing/backup.json"))};
        test::wait(controller.backup(false));
        QVERIFY2(controller.message().startsWith(QStringLiteral("无法写入文件")), qPrintable(controller.message()));
        QCOMPARE(Toaster::instance().message(), controller.message());
        QVERIFY(!controller.busy());
    }

    void exportOverTheLimitIsRefused()
    {
        Json favorites = Json::array();
        // 9,000 descriptions of 1,000 bytes make 9,000,000 bytes, above 8 MiB (8,388,608) before
        // any other field is counted.
        for (int i = 0; i < 9'000; ++i) {
            Json favorite = makeDrama(QStringLiteral("hongguo:%1").arg(i), QStringLiteral("剧")).toJson();
            favorite["description"] = std::string(1'000, 'x');
            favorites.push_back(std::move(favorite));
        }
        LocalStore store(test::administratorRecord(Json{{"favorites", json::dump(favorites)}}), &quickHash);
        SettingsController controller;
        controller.setStore(&store);
        test::wait(controller.backup(false));
        QCOMPARE(controller.message(), QStringLiteral("备份超过 8 MiB 保存上限，请先整理记录；尚未写出备份文件"));
        // The size is checked before the picker opens, so the user isn't asked for a place that
        // would get no file.
        QVERIFY(m_fakes->files.asked.isEmpty());
    }

    // Every fault of the file comes before any question; declining leaves the store and the page as they were.
    void restoreRunsInOrder_data()
    {
        // An empty message column is read together with asked: with asked false some message has
        // to appear, its wording left open; with asked true the page has to stay silent.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("restored");

        // Qt Test runs a _data slot once, before the rows and their init(), so nothing here may
        // use m_fakes.
        Fixture source;
        const QByteArray backup = test::wait(source.store.exportBackup());
        QByteArray tooLarge = backup;
        // JSON allows trailing blanks, so the padding leaves the content valid and makes the size
        // the single fault of this row.
        tooLarge.append(QByteArray(BackupFile::kMaxBytes + 1 - backup.size(), ' '));
        QTest::newRow("one byte over") << tooLarge << QVariantList{true} << "备份文件过大或无法读取" << false << false;
        QTest::newRow("malformed UTF-8") << QByteArray("{\"a\":\"\xff\"}") << QVariantList{true} << "" << false
                                         << false;
        QTest::newRow("not a backup") << QByteArray("{}") << QVariantList{true} << "" << false << false;
        QTest::newRow("declined") << backup << QVariantList{false} << "" << true << false;
        QTest::newRow("restored") << backup << QVariantList{true} << "" << true << true;
    }

    void restoreRunsInOrder()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVariantList, answers);
        QFETCH(QString, message);
        QFETCH(bool, asked);
        QFETCH(bool, restored);

        // A fresh device with its administrator only.
        auto preferences = std::make_shared<MemoryPreferences>();
        LocalStore store(preferences, &quickHash);
        SettingsController controller;
        controller.setStore(&store);
        const QString path = writeFile(QStringLiteral("restore.json"), file);
        QVERIFY(!path.isEmpty());
        m_fakes->files.script = {path};
        // The faulty files get a yes as well: if the controller asked too early, asked would hold
        // an entry and the row would fail.
        m_fakes->dialogs.script = answers;
        test::wait(controller.backup(true));

        // A failure is also told by the toaster; a declined or finished restore says nothing there.
        QCOMPARE(Toaster::instance().message(), controller.message());
        if (!message.isEmpty())
            QCOMPARE(controller.message(), message);
        else if (!asked)
            QVERIFY(!controller.message().isEmpty());
        else
            QCOMPARE(controller.message(), QString());
        QCOMPARE(m_fakes->dialogs.asked.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(m_fakes->dialogs.asked.first().title, QStringLiteral("恢复备份？"));
            QVERIFY(m_fakes->dialogs.asked.first().text.startsWith(QStringLiteral("包含 3 个用户")));
        }
        // The new store has its administrator alone, so 3 users mean the backup was taken over and
        // 1 that the store was left as it was.
        QCOMPARE(store.profiles().size(), restored ? 3 : 1);
        QCOMPARE(m_fakes->navigator.popsToFirstPage, restored ? 1 : 0);
        QVERIFY(!controller.busy());
    }

    // After a restore the root shows what the restored store calls for: the unlock screen when its start-up lock
    // is on, else the home screen.
    void restoredStoreDecidesTheRoot_data()
    {
        QTest::addColumn<bool>("forceLogin");
        QTest::addColumn<QString>("root");
        QTest::newRow("start-up lock") << true << "unlock";
        QTest::newRow("no lock") << false << "home";
    }

    void restoredStoreDecidesTheRoot()
    {
        QFETCH(bool, forceLogin);
        QFETCH(QString, root);
        Fixture source;
        // The start-up lock travels in the backup, so setting it on the source store is enough to
        // bring it to the restored one.
        test::wait(source.store.setForceLogin(forceLogin));
        const QByteArray backup = test::wait(source.store.exportBackup());
        LocalStore store(std::make_shared<MemoryPreferences>(), &quickHash);
        SettingsController controller;
        controller.setStore(&store);
        m_fakes->files.script = {writeFile(QStringLiteral("root.json"), backup)};
        m_fakes->dialogs.script = {true};
        test::wait(controller.backup(true));
        QCOMPARE(m_fakes->navigator.popsToFirstPage, 1);
        QCOMPARE(SavrinApp::rootScreenFor(&store), root);
    }

    // A backup of exactly 8 MiB is read and validated.
    void restoreAcceptsExactlyTheLimit()
    {
        Fixture source;
        QByteArray backup = test::wait(source.store.exportBackup());
        // One byte less than the row that is refused, which fixes the limit as inclusive.
        backup.append(QByteArray(BackupFile::kMaxBytes - backup.size(), ' '));
        LocalStore store(std::make_shared<MemoryPreferences>(), &quickHash);
        SettingsController controller;
        controller.setStore(&store);
        m_fakes->files.script = {writeFile(QStringLiteral("limit.json"), backup)};
        // Declining is enough here: the question comes after the file has passed, so one asked
        // dialog shows that it was accepted.
        m_fakes->dialogs.script = {false};
        test::wait(controller.backup(true));
        QCOMPARE(controller.message(), QString());
        QCOMPARE(m_fakes->dialogs.asked.size(), 1);
    }

    // A controller gone while the file picker is open opens nothing further.
    void pageGoneDuringAWaitChangesNothing()
    {
        Fixture source;
        const QByteArray backup = test::wait(source.store.exportBackup());
        LocalStore store(std::make_shared<MemoryPreferences>(), &quickHash);
        // Held by a raw pointer because the hook below deletes it in the middle of its own task;
        // after that wait the task may not touch the controller again.
        auto *controller = new SettingsController;
        controller->setStore(&store);
        m_fakes->files.script = {writeFile(QStringLiteral("gone.json"), backup)};
        // The answer is yes, so what stops the restore is the controller being gone and not a
        // refusal.
        m_fakes->dialogs.script = {true};
        m_fakes->dialogs.whileOpen = [&controller] {
            delete controller;
            controller = nullptr;
        };
        test::wait(controller->backup(true));
        QVERIFY(!controller);
        QCOMPARE(store.profiles().size(), 1);
        QCOMPARE(m_fakes->navigator.popsToFirstPage, 0);
    }

    void entriesOpenTheirPages()
    {
        Fixture f;
        SettingsController controller;
        controller.setStore(&f.store);
        // activate() isn't waited for, so each push has to be recorded by the time it returns, in
        // the order of the keys.
        for (const QString &key : {QStringLiteral("sources"), QStringLiteral("profiles"),
                                   QStringLiteral("download-preferences"), QStringLiteral("storage"),
                                   QStringLiteral("resources")})
            controller.activate(key);
        QStringList pages;
        for (const auto &pushed : m_fakes->navigator.pushes)
            pages.append(pushed.page.fileName());
        QCOMPARE(pages, (QStringList{QStringLiteral("SourcesScreen.qml"), QStringLiteral("ProfilesScreen.qml"),
                                     QStringLiteral("DownloadPreferencesScreen.qml"), QStringLiteral("StorageScreen.qml"),
                                     QStringLiteral("ResourceSettingsScreen.qml")}));
        // Push 1 is the profiles page, which has to be given unlock = false explicitly: a missing
        // property would read as an invalid QVariant and fail.
        QCOMPARE(m_fakes->navigator.pushes.at(1).properties.value(QStringLiteral("unlock")), QVariant(false));

        // Before the LAN controller exists the link's page is not opened.
        controller.activate(QStringLiteral("lan-settings"));
        QCOMPARE(Toaster::instance().message(), QStringLiteral("设备互联尚未就绪"));
        QCOMPARE(m_fakes->navigator.pushes.size(), 5);
    }
};

QTEST_MAIN(TestSettingsController)
#include "tst_settings_controller.moc"
