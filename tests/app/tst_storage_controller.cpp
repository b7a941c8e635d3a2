/*
 * Queues scripted core replies, awaits a storage controller's tasks and compares the texts and
 * flags it shows afterwards. init() clears the scripted core and installs fake file and dialog
 * services; a case then builds its controller and scripts the answers a move will ask for before
 * starting it. cleanup() lets the core settle before it drops those fakes. The cases built on
 * Fixture run a NativeRepository over the scripted core, while the last one swaps in a fake
 * repository whose settings role can be absent or present.
 */
#include "app/storage_controller.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/fake_repository.h"
#include "support/fake_repository_roles.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"

#include <QTest>

#include <limits>

// The download directory page's controller over the scripted core and a real store: how the figures read,
// who may move, and a move given up at the folder chooser or the confirmation.
namespace {

// Filters the core's request log by action. A request without an action reads as "" and so matches
// none of the names asked for here; an empty result is how a case proves that something was not
// requested.
std::vector<Json> sent(const char *action)
{
    std::vector<Json> found;
    for (const Json &request : ScriptedCore::requests())
        if (request.value("action", "") == action)
            found.push_back(request);
    return found;
}

// Members are destroyed in reverse order, so the controller goes before the repository and the
// store whose addresses it was given. Keep it declared after them.
struct Fixture {
    std::shared_ptr<MemoryPreferences> preferences = test::administratorRecord(Json::object());
    LocalStore store{preferences, &test::quickHash};
    NativeRepository repository;
    StorageController controller;
    // Whether the page ever showed a move in progress.
    bool everMoving = false;

    Fixture()
    {
        repository.setStore(&store);
        controller.setStore(&store);
        controller.setRepository(&repository);
        // Latches the flag at each change. A move that started and ended inside one awaited call
        // would be missed by reading moving() afterwards.
        QObject::connect(&controller, &StorageController::changed, &controller,
                         [this] { everMoving = everMoving || controller.moving(); });
    }
};

} // namespace

class TestStorageController : public QObject
{
    Q_OBJECT

    std::optional<test::FakeServices> m_fakes;

private Q_SLOTS:
    void init()
    {
        // givingUpChangesNothing() compares exact request counts, so it relies on the log starting
        // empty for each case.
        ScriptedCore::reset();
        m_fakes.emplace();
    }

    void cleanup()
    {
        // QVERIFY returns from the function when it fails, which skips the reset below; the next
        // init() still replaces the fakes, because emplace() destroys the held value first.
        QVERIFY(ScriptedCore::settle());
        m_fakes.reset();
    }

    void figuresOfAReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<QString>("directory");
        // 1536 / 1024 = 1.5 KB, and 1073741824 is 1024 cubed, so 1.00 GB. GB takes two decimals
        // where KB and MB take one.
        QTest::newRow("whole") << QByteArray(R"({"bytes":1536,"free":1073741824,"files":3,"directory":"/d/下载"})")
                               << "已使用 1.5 KB" << "剩余 1.00 GB · 3 个文件" << "/d/下载";
        QTest::newRow("free missing") << QByteArray(R"({"bytes":1048576,"files":3})") << "已使用 1.0 MB"
                                      << "剩余 暂不可用 · 3 个文件" << "";
        // The two figures treat absence differently: absent bytes count as zero, while absent free
        // space is reported as unavailable. An absent file count is zero too.
        QTest::newRow("bytes missing") << QByteArray(R"({"free":1536})") << "已使用 0.0 KB" << "剩余 1.5 KB · 0 个文件"
                                       << "";
        // The oversized value is held at the largest 64-bit integer: about 2^63 / 2^30 = 2^33 =
        // 8589934592 GB. A negative free space reads as unavailable, not as a negative size.
        QTest::newRow("beyond the 64-bit range") << QByteArray(R"({"bytes":1e300,"free":-1e300,"files":1})")
                                                 << "已使用 8589934592.00 GB" << "剩余 暂不可用 · 1 个文件" << "";
        // 2047.9 becomes 2047, and 2047 / 1024 = 1.999 prints as 2.0 at one decimal.
        QTest::newRow("fractions dropped") << QByteArray(R"({"bytes":1536.9,"free":2047.9,"files":2})")
                                           << "已使用 1.5 KB" << "剩余 2.0 KB · 2 个文件" << "";
        QTest::newRow("numeric texts") << QByteArray(R"({"bytes":"2048","free":"+1024","files":"12"})")
                                       << "已使用 2.0 KB" << "剩余 1.0 KB · 12 个文件" << "";
        // A boolean is not taken as the number 1, and a directory that is not text becomes an
        // empty one instead of "7".
        QTest::newRow("other texts and kinds") << QByteArray(R"({"bytes":"很多","free":true,"files":null,"directory":7})")
                                               << "已使用 0.0 KB" << "剩余 暂不可用 · 0 个文件" << "";
        // The file count keeps the form the number had in the reply, so 4.0 is shown with its
        // fraction.
        QTest::newRow("a list and an object") << QByteArray(R"({"bytes":[1],"free":{"n":1},"files":4.0})")
                                              << "已使用 0.0 KB" << "剩余 暂不可用 · 4.0 个文件" << "";
    }

    void figuresOfAReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, used);
        QFETCH(QString, remaining);
        QFETCH(QString, directory);
        Fixture f;
        // The reply has to be queued before the refresh asks for it. Parsing the raw text keeps
        // the JSON number kinds, which rows such as 4.0 depend on.
        ScriptedCore::pushOk(QStringLiteral("storage"), Json::parse(reply.toStdString()));
        test::wait(f.controller.refreshStats());
        QVERIFY(f.controller.hasStats());
        QCOMPARE(f.controller.used(), used);
        QCOMPARE(f.controller.remaining(), remaining);
        QCOMPARE(f.controller.directory(), directory);
        QVERIFY(!f.controller.busy());
    }

    // Progress shows during the first load only; a failed refresh keeps the last figures.
    void refreshFailureKeepsTheFigures()
    {
        Fixture f;
        // Busy is already true before any request is made: it stands for "nothing loaded yet", and
        // a failed first load ends it as well.
        QVERIFY(f.controller.busy());
        ScriptedCore::push(QStringLiteral("storage"), R"({"ok":false,"error":"读取失败，请重试"})");
        test::wait(f.controller.refreshStats());
        QVERIFY(!f.controller.busy());
        QVERIFY(!f.controller.hasStats());
        QCOMPARE(f.controller.error(), QStringLiteral("读取失败，请重试"));

        ScriptedCore::pushOk(QStringLiteral("storage"), Json{{"bytes", 1536}, {"directory", "/d"}});
        test::wait(f.controller.refreshStats());
        QVERIFY(f.controller.error().isEmpty());
        // This second failure comes after a good reply, so the error text changes while the 1.5 KB
        // and the directory from that reply stay.
        ScriptedCore::push(QStringLiteral("storage"), R"({"ok":false,"error":"站源响应超时，请重试"})");
        test::wait(f.controller.refreshStats());
        QCOMPARE(f.controller.error(), QStringLiteral("站源响应超时，请重试"));
        QCOMPARE(f.controller.used(), QStringLiteral("已使用 1.5 KB"));
        QCOMPARE(f.controller.directory(), QStringLiteral("/d"));
    }

    void onlyTheAdministratorMoves()
    {
        Fixture f;
        QVERIFY(f.controller.canMove());
        test::wait(f.store.saveProfile(f.store.profile().id, f.store.profile().name, test::kAdministratorPin, {}, true));
        // No id makes this a new profile, found below as the last in the list. It has no PIN, so
        // an empty text is enough to switch to it.
        test::wait(f.store.saveProfile(std::nullopt, QStringLiteral("小明"), std::nullopt, {QStringLiteral("hongguo")}, true));
        test::wait(f.store.switchProfile(f.store.profiles().last().id, QString()));
        // Checked first so that the refusal below is down to not being the administrator and not
        // to a lacking download right.
        QVERIFY(f.store.canDownload());
        QVERIFY(!f.controller.canMove());
        // The figures are still there for a user with the download right.
        ScriptedCore::pushOk(QStringLiteral("storage"), Json{{"bytes", 1536}});
        test::wait(f.controller.refreshStats());
        QVERIFY(f.controller.hasStats());
    }

    // No folder, or no yes: nothing is asked of the core and no progress shows.
    void givingUpChangesNothing_data()
    {
        QTest::addColumn<bool>("folderChosen");
        QTest::newRow("chooser cancelled") << false;
        QTest::newRow("confirmation cancelled") << true;
    }

    void givingUpChangesNothing()
    {
        QFETCH(bool, folderChosen);
        Fixture f;
        ScriptedCore::pushOk(QStringLiteral("storage"), Json{{"bytes", 1536}, {"directory", "/d"}});
        test::wait(f.controller.refreshStats());
        const QString folder = QStringLiteral("/mnt/新的下载");
        // An empty optional plays a cancelled chooser. The dialog's answer is scripted in both
        // rows, but the confirmation comes after the folder, so the cancelled row leaves it
        // unused.
        m_fakes->files.script = {folderChosen ? std::optional<QString>(folder) : std::nullopt};
        m_fakes->dialogs.script = {false};
        test::wait(f.controller.moveDirectory());
        QCOMPARE(m_fakes->files.asked.size(), 1);
        if (folderChosen) {
            QCOMPARE(m_fakes->dialogs.asked.size(), 1);
            QCOMPARE(m_fakes->dialogs.asked[0].title, QStringLiteral("迁移已下载内容？"));
            QCOMPARE(m_fakes->dialogs.asked[0].text,
                     QStringLiteral("将视频、合并成品及导出内容迁移到：\n/mnt/新的下载\n\n下载会先暂停，复制成功后清理旧目录。"
                                    "请保证目标有足够空间，并在完成后继续下载。"));
        } else {
            QVERIFY(m_fakes->dialogs.asked.isEmpty());
        }
        QVERIFY(!f.everMoving);
        QVERIFY(!f.controller.busy());
        QVERIFY(sent("workLease").empty() && sent("moveDownloads").empty());
        // The single request is the refresh at the top: giving up does not read the figures again
        // either.
        QCOMPARE(sent("storage").size(), std::size_t(1));
    }

    // The page reaches the directory only through a repository's settings role: without one it reads nothing
    // and offers no move; with one, the figures and the move are the role's.
    void worksOverTheSettingsRole()
    {
        std::shared_ptr<MemoryPreferences> preferences = test::administratorRecord(Json::object());
        LocalStore store{preferences, &test::quickHash};
        FakeRepository repository;
        StorageController controller;
        controller.setStore(&store);
        controller.setRepository(&repository);

        test::wait(controller.refreshStats());
        QCOMPARE(controller.error(), QStringLiteral("读取失败，请重试"));
        test::wait(controller.moveDirectory());
        // Without the role the move ends before the chooser opens, so the user is not asked for a
        // folder that could not be used.
        QVERIFY(m_fakes->files.asked.isEmpty());

        FakeCoreSettings settings;
        settings.stats = Json{{"bytes", 1536}, {"free", 2048}, {"files", 2}, {"directory", "/d"}};
        // The role is attached after setRepository(), so the controller has to ask the repository
        // for it at each call; a role remembered from the setter would still be absent here.
        repository.settingsRole = &settings;
        test::wait(controller.refreshStats());
        QVERIFY(controller.error().isEmpty());
        QCOMPARE(controller.used(), QStringLiteral("已使用 1.5 KB"));
        QCOMPARE(controller.directory(), QStringLiteral("/d"));

        m_fakes->files.script = {std::optional<QString>(QStringLiteral("/mnt/新的下载"))};
        m_fakes->dialogs.script = {true};
        test::wait(controller.moveDirectory());
        // Comparing the whole list shows that the move was requested once, with the chosen folder
        // unchanged.
        QCOMPARE(settings.moves, QStringList{QStringLiteral("/mnt/新的下载")});
        QVERIFY(!controller.moving());
    }
};

// Provides an event loop for the awaited tasks without needing a display. The moc include has to
// follow the class, because a Q_OBJECT class defined in a .cpp has no header for moc to read.
QTEST_GUILESS_MAIN(TestStorageController)
#include "tst_storage_controller.moc"
