/*
 * Drives ProfileEditorController against a real LocalStore over in-memory preferences, with faked
 * navigation and dialogs. Each test builds its own Fixture of three users, points a controller at
 * the store and one user id, sets the fields as the page would, and waits for the save or delete.
 * The outcome is then read from three places: the store's profiles, the controller's error and
 * label, and the close requests the fake navigator recorded. A new user is edited when no id, or
 * an empty one, is set. The last test deletes the controller while its own coroutine is still
 * waiting.
 */
#include "app/profile_editor_controller.h"
#include "store/local_store.h"
#include "support/fake_services.h"
#include "support/memory_preferences.h"
#include "support/test_support.h"
#include "support/quick_pin.h"

#include <QSignalSpy>
#include <QTest>

// The user editor's controller over a real store: what it shows for each user, what a save hands the store, and
// the confirmed delete.
namespace {


using test::quickHash;

const QString kAdminPin = test::kAdministratorPin;
// Six characters, the shortest PIN the store accepts, as its message in the "too short" row says.
const QString kKidPin = QStringLiteral("111111");

// The protected administrator "管理员", the protected "孩子" (hongguo only, online only) and the unprotected "访客".
struct Fixture {
    // Declared before the store, which is constructed from it. The shared pointer also lets a test
    // hold back writes while the store is using the same preferences.
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    LocalStore store{preferences, &quickHash};
    QString kid;
    QString guest;

    Fixture()
    {
        // The administrator gets a PIN first, because other users can only be created once it is
        // set.
        test::wait(store.saveProfile(QStringLiteral("default"), QStringLiteral("管理员"), kAdminPin, {}, true));
        const QStringList sources{QStringLiteral("hongguo")};
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("孩子"), kKidPin, sources, false));
        // The store picks the id of a new user, so it is read back from the last profile right
        // after each save; a later save would move the last place on.
        kid = store.profiles().last().id;
        test::wait(store.saveProfile(std::nullopt, QStringLiteral("访客"), std::nullopt, sources, true));
        guest = store.profiles().last().id;
    }

    // Returns a copy of the profile as it is at the time of the call, so tests call it again after
    // a change. An unknown or empty id gives nullopt, which the tests use for both a new and a
    // deleted user.
    [[nodiscard]] std::optional<LocalProfile> find(const QString &id) const
    {
        for (const LocalProfile &profile : store.profiles()) {
            if (profile.id == id)
                return profile;
        }
        return std::nullopt;
    }
};

} // namespace

class TestProfileEditorController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Runs before each test and each data row, so recorded closes and asked dialogs start from
        // zero and the counts below can be exact.
        m_fakes.emplace();
    }

    void cleanup()
    {
        m_fakes.reset();
    }

    void whatEachUserShows_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("clearPinVisible");
        QTest::addColumn<bool>("sourcesVisible");
        QTest::addColumn<bool>("deleteVisible");
        QTest::newRow("new user") << "" << "添加用户" << false << true << false;
        // The administrator has a PIN too, yet gets no switch to clear it, no source list and no
        // delete.
        QTest::newRow("administrator") << "admin" << "编辑用户" << false << false << false;
        QTest::newRow("protected user") << "kid" << "编辑用户" << true << true << true;
        QTest::newRow("unprotected user") << "guest" << "编辑用户" << false << true << true;
    }

    void whatEachUserShows()
    {
        QFETCH(QString, who);
        QFETCH(QString, title);
        QFETCH(bool, clearPinVisible);
        QFETCH(bool, sourcesVisible);
        QFETCH(bool, deleteVisible);
        Fixture f;
        // Generated ids are unknown when the data rows are built, so the rows carry a short word
        // that is turned into an id here. The empty word stays an empty id and means a new user.
        const QString id = who == u"admin" ? QStringLiteral("default")
                         : who == u"kid"   ? f.kid
                         : who == u"guest" ? f.guest
                                           : QString();
        ProfileEditorController controller;
        controller.setStore(&f.store);
        controller.setProfileId(id);
        QCOMPARE(controller.title(), title);
        QCOMPARE(controller.clearPinVisible(), clearPinVisible);
        QCOMPARE(controller.sourcesVisible(), sourcesVisible);
        QCOMPARE(controller.deleteVisible(), deleteVisible);
        // A new user has no password to keep.
        QCOMPARE(controller.keepPinHintVisible(), !who.isEmpty());
        QCOMPARE(controller.saveLabel(), QStringLiteral("保存"));
        QCOMPARE(controller.administratorNote(),
                 QStringLiteral("管理员可以访问全部站源和功能。创建其他用户前需要先设置管理员密码。"));
        const std::optional<LocalProfile> edited = f.find(id);
        QCOMPARE(controller.name(), edited ? edited->name : QString());
        QCOMPARE(controller.download(), edited ? edited->download : true);
        // A new user starts with every source the administrator sees.
        QStringList every;
        for (const SourceSite &source : f.store.sources())
            every.append(source.id);
        QVERIFY(!every.isEmpty());
        QCOMPARE(controller.sources(), edited ? edited->sources : every);
        // The rows list every source, ticked or not: the kid has one source but still sees them
        // all.
        QCOMPARE(controller.sourceRows().size(), every.size());
    }

    // The PIN handed to the store: none when both fields are empty, "" when the PIN is cleared, else the text;
    // two different texts never reach the store.
    void savingMapsThePasswordFields_data()
    {
        QTest::addColumn<bool>("clearPin");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("pinAgain");
        QTest::addColumn<QString>("error");
        // The PIN that verifies afterwards; "" for none.
        QTest::addColumn<QString>("verifies");
        QTest::newRow("both empty keep the PIN") << false << "" << "" << "" << kKidPin;
        QTest::newRow("a new PIN") << false << "222222" << "222222" << "" << "222222";
        QTest::newRow("cleared") << true << "" << "" << "" << "";
        // Clearing does not skip the comparison of the two fields, so the old PIN survives.
        QTest::newRow("cleared, fields differ") << true << "222222" << "" << "两次输入的密码不一致" << kKidPin;
        QTest::newRow("fields differ") << false << "222222" << "333333" << "两次输入的密码不一致" << kKidPin;
        QTest::newRow("second field only") << false << "" << "222222" << "两次输入的密码不一致" << kKidPin;
        // The fields agree, so the controller passes them on and the error shown is the store's
        // own refusal.
        QTest::newRow("too short for the store") << false << "123" << "123" << "密码需要 6 至 128 个字符" << kKidPin;
    }

    void savingMapsThePasswordFields()
    {
        QFETCH(bool, clearPin);
        QFETCH(QString, pin);
        QFETCH(QString, pinAgain);
        QFETCH(QString, error);
        QFETCH(QString, verifies);
        Fixture f;
        ProfileEditorController controller;
        controller.setStore(&f.store);
        controller.setProfileId(f.kid);
        // Starts with the label before the save. The setters below may emit changed as well, so
        // the handler records a label only when it differs from the last one.
        QStringList labels{controller.saveLabel()};
        connect(&controller, &ProfileEditorController::changed, this, [&] {
            if (labels.last() != controller.saveLabel())
                labels.append(controller.saveLabel());
        });
        controller.setName(QStringLiteral("  小红 "));
        controller.setClearPin(clearPin);
        controller.setPin(pin);
        controller.setPinAgain(pinAgain);

        test::wait(controller.saveEdits());
        QCOMPARE(controller.error(), error);
        QVERIFY(!controller.saving());
        // Rows with an error expect the same three labels, so a refused save also enters the
        // saving state and must leave it again.
        QCOMPARE(labels, (QStringList{QStringLiteral("保存"), QStringLiteral("正在保存…"), QStringLiteral("保存")}));
        const LocalProfile saved = *f.find(f.kid);
        QCOMPARE(saved.isProtected(), !verifies.isEmpty());
        // The hash is recomputed with the salt from the saved record, so the check holds whether
        // the PIN was kept or replaced.
        if (!verifies.isEmpty())
            QCOMPARE(saved.pinHash, test::quickHashNow(verifies, saved.salt));
        // The name goes as typed; the store trims it.
        QCOMPARE(saved.name, error.isEmpty() ? QStringLiteral("小红") : QStringLiteral("孩子"));
        QCOMPARE(m_fakes->navigator.closes.size(), error.isEmpty() ? 1 : 0);
        // The close request must name this controller as its origin, not merely exist.
        if (error.isEmpty())
            QCOMPARE(m_fakes->navigator.closes.first().from, &controller);
    }

    void newUserIsSavedWithTheTickedSources()
    {
        Fixture f;
        ProfileEditorController controller;
        controller.setStore(&f.store);
        // No profile id is set, so this controller edits a new user. The list is a snapshot from
        // before the untick, which is why the saved sources are later compared with its size minus
        // one.
        const QVariantList rows = controller.sourceRows();
        const QString dropped = rows.first().toMap().value(QStringLiteral("id")).toString();
        QVERIFY(rows.first().toMap().value(QStringLiteral("ticked")).toBool());
        QCOMPARE(rows.first().toMap().value(QStringLiteral("name")).toString(), f.store.sources().first().name);

        QSignalSpy changed(&controller, &ProfileEditorController::changed);
        controller.setSource(dropped, false);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!controller.sourceRows().first().toMap().value(QStringLiteral("ticked")).toBool());
        controller.setDownload(false);
        QCOMPARE(controller.downloadSubtitle(), QStringLiteral("仅在线观看，隐藏下载入口"));
        controller.setName(QStringLiteral("小红"));
        controller.setPin(QStringLiteral("222222"));
        controller.setPinAgain(QStringLiteral("222222"));
        test::wait(controller.saveEdits());
        QCOMPARE(controller.error(), QString());

        // The id of the new user is not known here, so it is found by its name.
        const auto found = std::find_if(f.store.profiles().cbegin(), f.store.profiles().cend(),
                                        [](const LocalProfile &profile) { return profile.name == u"小红"; });
        QVERIFY(found != f.store.profiles().cend());
        const LocalProfile added = *found;
        QCOMPARE(added.name, QStringLiteral("小红"));
        QVERIFY(!added.sources.contains(dropped));
        QCOMPARE(added.sources.size(), rows.size() - 1);
        QVERIFY(!added.download);
        QCOMPARE(added.pinHash, test::quickHashNow(QStringLiteral("222222"), added.salt));
        QCOMPARE(m_fakes->navigator.closes.size(), 1);
    }

    // What the user typed stays through a store notification; what the page shows around it follows the store.
    void typedFieldsOutliveStoreNotifications()
    {
        Fixture f;
        ProfileEditorController controller;
        controller.setStore(&f.store);
        controller.setProfileId(f.guest);
        controller.setName(QStringLiteral("新名字"));
        controller.setDownload(false);
        QVERIFY(!controller.clearPinVisible());
        // Created after the edits above, so it counts only notifications caused by the store.
        QSignalSpy changed(&controller, &ProfileEditorController::changed);
        const QStringList sources{QStringLiteral("hongguo")};
        // Saves behind the controller's back with the old name, downloads allowed and a first PIN.
        // The PIN must make the clear switch appear, while the typed name and the download choice
        // must not be overwritten.
        test::wait(f.store.saveProfile(f.guest, QStringLiteral("访客"), kKidPin, sources, true));
        QVERIFY(!changed.isEmpty());
        QVERIFY(controller.clearPinVisible());
        QCOMPARE(controller.name(), QStringLiteral("新名字"));
        QVERIFY(!controller.download());
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("asAdministrator");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("error");
        QTest::newRow("declined") << QVariant(false) << true << false << "";
        // An invalid QVariant stands for a dialog closed without an answer, which must count as a
        // no.
        QTest::newRow("dismissed") << QVariant() << true << false << "";
        QTest::newRow("confirmed") << QVariant(true) << true << true << "";
        // The user agrees, but the active profile is the kid, so the refusal comes from the store
        // and the page stays open.
        QTest::newRow("refused by the store") << QVariant(true) << false << false << "仅管理员可以修改此设置";
    }

    void deleteAsksFirst()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, asAdministrator);
        QFETCH(bool, deleted);
        QFETCH(QString, error);
        Fixture f;
        // The fixture leaves the administrator active, so only the refused row has to switch.
        if (!asAdministrator)
            test::wait(f.store.switchProfile(f.kid, kKidPin));
        ProfileEditorController controller;
        controller.setStore(&f.store);
        controller.setProfileId(f.guest);
        bool sawSaving = false;
        // Accumulates over every notification, so even a brief saving state during the delete
        // would be caught.
        connect(&controller, &ProfileEditorController::changed, this, [&] { sawSaving |= controller.saving(); });
        m_fakes->dialogs.script = {answer};

        test::wait(controller.deleteUser());
        // The question comes first in every row, including the one the store goes on to refuse.
        QCOMPARE(m_fakes->dialogs.asked.size(), 1);
        QCOMPARE(m_fakes->dialogs.asked.first().title, QStringLiteral("删除此用户？"));
        QCOMPARE(m_fakes->dialogs.asked.first().text, QStringLiteral("会同时删除该用户的追剧和观看记录。下载文件会保留。"));
        QCOMPARE(!f.find(f.guest), deleted);
        QCOMPARE(controller.error(), error);
        QCOMPARE(m_fakes->navigator.closes.size(), deleted ? 1 : 0);
        QVERIFY(!sawSaving);
    }

    // Covers a controller destroyed at each of its two kinds of wait: an open dialog and a pending
    // store write. The coroutine must finish without touching the controller that is gone.
    void pageGoneDuringAWaitChangesNothing()
    {
        Fixture f;
        // A raw pointer, because the dialog callback has to delete the controller in the middle of
        // its own call and clear the variable for the check below.
        auto *controller = new ProfileEditorController;
        controller->setStore(&f.store);
        controller->setProfileId(f.guest);
        m_fakes->dialogs.script = {true};
        m_fakes->dialogs.whileOpen = [&controller] {
            delete controller;
            controller = nullptr;
        };
        test::wait(controller->deleteUser());
        QVERIFY(!controller);
        // The scripted answer was yes, but the guest stays because the page that asked no longer
        // exists.
        QVERIFY(f.find(f.guest));

        // Gone while the store saves: the save lands, but nothing closes a page that is no longer there.
        controller = new ProfileEditorController;
        controller->setStore(&f.store);
        controller->setProfileId(f.guest);
        controller->setName(QStringLiteral("新名字"));
        // With writes held, saveEdits returns at its first wait with the save still pending, so
        // the controller can be deleted in between.
        f.preferences->hold.emplace();
        QCoro::Task<> saving = controller->saveEdits();
        QVERIFY(controller->saving());
        delete controller;
        // Releasing the write only after the delete makes the coroutine resume without its
        // controller.
        f.preferences->hold->resolve();
        test::wait(std::move(saving));
        QCOMPARE(f.find(f.guest)->name, QStringLiteral("新名字"));
        // The same fakes serve both halves, so this also shows that the abandoned delete closed
        // nothing.
        QVERIFY(m_fakes->navigator.closes.isEmpty());
    }

private:
    // Optional, so that init can build a new set and cleanup can destroy it around every row.
    std::optional<test::FakeServices> m_fakes;
};

QTEST_GUILESS_MAIN(TestProfileEditorController)
#include "tst_profile_editor_controller.moc"
