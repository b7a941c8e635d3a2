/*
 * Loads the application's QML pages in a window and checks their items, found by object name, and
 * their controllers' properties. The store, the repository and three users are built once and
 * shared by the tests, so a test that changes a stored preference or the download directory puts
 * it back. DemoCoreControl decides how the core answers: a hold keeps a reply back so that a
 * passing state can be looked at, a failure replaces it, and both have to be set before the page
 * sends its request. A test shows the window first, then opens a page on the stack above the root.
 */
#include "core/async.h"
#include "core/native_repository.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_dialogs.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/quick_pin.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QJSEngine>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string_view>

// The network and resources, download directory and download preferences pages in a window over the demo
// core: what each state shows, back refused during a move, controls set back after a failed write; and the user
// editor driven by the remote. Each state is also saved as a picture beside the test, in the light, dark and
// television themes, for a person to look at.
namespace {


using test::findItem;


} // namespace

class TestSettingsPages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::shared_ptr<MemoryPreferences> m_preferences = test::administratorRecord(Json::object());
    std::optional<LocalStore> m_store;
    std::optional<NativeRepository> m_repository;
    test::PageWindow m_window;
    std::optional<test::FakeDialogs> m_dialogs;
    std::optional<test::FakeFileDialogs> m_files;
    QString m_admin;
    QString m_user;
    QString m_viewer;

    // Searches the page on top of the stack, so the same name can give another item, or none,
    // after open() or leave().
    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_window.top(), name); }
    [[nodiscard]] QObject *controller() const { return m_window.top()->property("controller").value<QObject *>(); }


    // The push isn't waited for. The page counts as open once the stack is one deeper and no
    // longer busy; items looked for earlier could belong to the page below or still be in
    // transition.
    void open(const char *file, bool withRepository = true)
    {
        QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)}};
        if (withRepository)
            properties.insert(QStringLiteral("repository"), QVariant::fromValue<QObject *>(&*m_repository));
        const int before = m_window.depth();
        fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/App", QString::fromLatin1(file)),
                                             properties));
        QTRY_COMPARE(m_window.depth(), before + 1);
        QTRY_VERIFY(!m_window.stack()->property("busy").toBool());
    }


    void switchTo(const QString &id)
    {
        // A locked store needs the switch even for the user it is already on. Just the
        // administrator has a PIN; the others are entered with an empty one.
        if (m_store->profile().id != id || m_store->locked())
            test::wait(m_store->switchProfile(id, id == m_admin ? test::kAdministratorPin : QString()));
    }

    // Pops the page as the stack's own pop() would (it takes its arguments the QML way only).
    void leave()
    {
        // The call goes through a JavaScript value with the stack as its this object. The wait is
        // for depth 1, so leave() suits a page opened directly above the root.
        QJSEngine *engine = qjsEngine(m_window.stack());
        QVERIFY(engine);
        QJSValue value = engine->toScriptValue(static_cast<QObject *>(m_window.stack()));
        value.property(QStringLiteral("pop")).callWithInstance(value);
        QTRY_COMPARE(m_window.depth(), 1);
    }

    // isVisible() is also false when a parent is hidden, and a missing item counts as hidden, so a
    // page may either hide a control or not create it.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Emits the signal directly, without a pointer event. A disabled button would emit it just the
    // same, so the enabled state has to be checked first.
    static void click(QQuickItem *button)
    {
        QVERIFY(button && button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        DemoCoreControl::reset();
        (void)DemoCoreControl::data(Json{{"action", "initialize"}, {"directory", m_data.path().toStdString()}});
        m_store.emplace(m_preferences, &test::quickHash);
        m_repository.emplace();
        m_repository->setStore(&*m_store);
        m_admin = m_store->profile().id;
        // Saving under the existing id gives the administrator a PIN; the two saves without an id
        // add users at the end of the list, where their new ids are read.
        test::wait(m_store->saveProfile(m_admin, m_store->profile().name, test::kAdministratorPin, {}, true));
        test::wait(m_store->saveProfile(std::nullopt, QStringLiteral("小明"), std::nullopt, {QStringLiteral("hongguo")}, true));
        m_user = m_store->profiles().last().id;
        test::wait(m_store->saveProfile(std::nullopt, QStringLiteral("访客"), std::nullopt, {QStringLiteral("hongguo")}, false));
        m_viewer = m_store->profiles().last().id;
    }

    void init()
    {
        DemoCoreControl::reset();
        // The service is pointed at the new fake in the same step, because emplace() destroys the
        // one before it.
        Dialogs::setInstance(&m_dialogs.emplace());
        FileDialogs::setInstance(&m_files.emplace());
        // The store outlives each test, and some, such as the resource and storage tests, end on
        // another user.
        switchTo(m_admin);
    }

    void cleanup()
    {
        // The window goes first, since its pages may still use the dialogs and the toaster while
        // they exist. A null instance brings back the default service, so no pointer to a fake
        // remains when init() replaces it.
        m_window.view.reset();
        Toaster::instance().dismiss();
        Dialogs::setInstance(nullptr);
        FileDialogs::setInstance(nullptr);
    }

    void cleanupTestCase()
    {
        // The repository was given a pointer to the store, so it has to go before the store does.
        m_repository.reset();
        m_store.reset();
    }

    // The mode picks the theme for show() and ends the picture names, so the three rows don't
    // overwrite each other's pictures. The other pages reuse these rows.
    void resourceStates_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("television") << "television";
    }

    // Spinner and a disabled "保存" until the first reply; the failure panel and its retry; the form in automatic
    // and manual mode; the administrator panel for anybody else.
    void resourceStates()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        (void)DemoCoreControl::data(Json{{"action", "saveResourceSettings"},
                                         {"settings", {{"proxyMode", "auto"}, {"proxyUrl", ""}, {"catalogConcurrency", 3},
                                                       {"catalogIntervalMs", 250}, {"downloadConcurrency", 2},
                                                       {"downloadBySource", false}}}});

        // The first reply is held until the loading state has been looked at, however slow the machine.
        DemoCoreControl::apply(Json{{"holds", {{"resourceSettings", true}}}});
        open("ResourceSettingsScreen.qml");
        QVERIFY(visible(item(QStringLiteral("loadingSpinner"))));
        QVERIFY(!item(QStringLiteral("saveButton"))->isEnabled());
        QVERIFY(!visible(item(QStringLiteral("form"))));
        m_window.grab(QStringLiteral("resources-loading-") + mode);
        DemoCoreControl::apply(Json{{"holds", {{"resourceSettings", false}}}});
        QTRY_VERIFY_WITH_TIMEOUT(visible(item(QStringLiteral("form"))), 20000);
        QVERIFY(item(QStringLiteral("saveButton"))->isEnabled());
        QVERIFY(!visible(item(QStringLiteral("loadingSpinner"))));
        m_window.grab(QStringLiteral("resources-auto-") + mode);
        // Each state needs a page of its own: the next open() builds a new one, which sends its
        // first request under the failure set below.
        leave();

        DemoCoreControl::apply(Json{{"failures", {{"resourceSettings", {{"error", "读取失败，请重试"}, {"code", "read"}}}}}});
        open("ResourceSettingsScreen.qml");
        QTRY_VERIFY(visible(item(QStringLiteral("failurePanel"))));
        // The administrator panel has a statusRetry too, so the search starts at the failure panel
        // instead of the page.
        QQuickItem *retry = findItem(item(QStringLiteral("failurePanel")), QStringLiteral("statusRetry"));
        QVERIFY(visible(retry));
        m_window.grab(QStringLiteral("resources-failure-") + mode);
        // A null entry removes the failure; it has to be gone before the click, or the retry would
        // fail like the first request.
        DemoCoreControl::apply(Json{{"failures", {{"resourceSettings", nullptr}}}});
        click(retry);
        QTRY_VERIFY(visible(item(QStringLiteral("form"))));

        // Manual without an address: the reply's warning and the toast; then an address, hidden until the eye.
        QObject *page = controller();
        page->setProperty("proxyMode", QStringLiteral("manual"));
        QTRY_VERIFY(visible(item(QStringLiteral("proxyUrl"))));
        // While saving only the address stays editable.
        DemoCoreControl::apply(Json{{"holds", {{"saveResourceSettings", true}}}});
        click(item(QStringLiteral("saveButton")));
        // The held reply keeps saving true for as long as the checks below take.
        QTRY_VERIFY(page->property("saving").toBool());
        QVERIFY(visible(item(QStringLiteral("savingProgress"))));
        QVERIFY(!item(QStringLiteral("saveButton"))->isEnabled());
        QVERIFY(item(QStringLiteral("proxyUrl"))->isEnabled());
        QVERIFY(!item(QStringLiteral("proxyUrl"))->property("readOnly").toBool());
        for (const char *control : {"proxyMode", "catalogConcurrency", "intervalSlider", "downloadConcurrency", "bySource"})
            QVERIFY2(!item(QString::fromLatin1(control))->isEnabled(), control);
        DemoCoreControl::apply(Json{{"holds", {{"saveResourceSettings", false}}}});
        QTRY_COMPARE_WITH_TIMEOUT(page->property("warning").toString(), QStringLiteral("未填写代理地址，将直接连接"), 20000);
        QTRY_VERIFY(!page->property("saving").toBool());
        QCOMPARE(Toaster::instance().message(), QStringLiteral("设置已保存，将用于后续请求和下载任务"));
        QQuickItem *field = item(QStringLiteral("proxyUrl"));
        // Key events go to the item with the focus, so the field has to take it before the typing
        // starts.
        field->forceActiveFocus();
        // The string_view leaves out the literal's closing NUL, which a loop over the plain char
        // array would send as a 22nd key.
        for (const char key : std::string_view("http://127.0.0.1:7890"))
            QTest::keyClick(m_window.view.get(), key);
        QCOMPARE(page->property("proxyUrl").toString(), QStringLiteral("http://127.0.0.1:7890"));
        QCOMPARE(field->property("displayText").toString(), QString(21, QChar(u'•')));
        m_window.grab(QStringLiteral("resources-manual-") + mode);
        click(item(QStringLiteral("proxyEye")));
        QCOMPARE(field->property("displayText").toString(), QStringLiteral("http://127.0.0.1:7890"));
        leave();

        Toaster::instance().dismiss();
        switchTo(m_user);
        open("ResourceSettingsScreen.qml");
        QVERIFY(visible(item(QStringLiteral("adminPanel"))));
        QVERIFY(!visible(findItem(item(QStringLiteral("adminPanel")), QStringLiteral("statusRetry"))));
        QVERIFY(!visible(item(QStringLiteral("loadingSpinner"))));
        QVERIFY(!item(QStringLiteral("saveButton"))->isEnabled());
        m_window.grab(QStringLiteral("resources-admin-only-") + mode);
    }

    void storageStates_data() { resourceStates_data(); }

    // The administrator's page, a user's (no move), and a slowed move that back, Escape and the back key cannot
    // leave.
    void storageStates()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        open("StorageScreen.qml");
        QTRY_VERIFY(visible(item(QStringLiteral("figures"))));
        QVERIFY(visible(item(QStringLiteral("moveButton"))));
        QVERIFY(!visible(item(QStringLiteral("progress"))));
        m_window.grab(QStringLiteral("storage-admin-") + mode);
        // Each theme copies the same path, so text left by the row before would pass without the
        // button doing anything.
        QGuiApplication::clipboard()->clear();
        click(item(QStringLiteral("copyPath")));
        QCOMPARE(QGuiApplication::clipboard()->text(), m_data.filePath(QStringLiteral("savrin-demo/downloads")));
        QVERIFY(!Toaster::instance().showing());

        // Deleted when the test ends, so the downloads have to be moved out of it before that,
        // also for the tests that follow.
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("新下载目录"));
        m_files->script = {folder};
        m_dialogs->script = {true};
        // The hold keeps the move unfinished while the three ways back are tried; the picker's
        // folder and the yes have to be ready before the click.
        DemoCoreControl::apply(Json{{"holds", {{"moveDownloads", true}}}});
        QQuickItem *page = m_window.top();
        click(item(QStringLiteral("moveButton")));
        QTRY_VERIFY(controller()->property("moving").toBool());
        QVERIFY(visible(item(QStringLiteral("movingText"))));
        QVERIFY(!item(QStringLiteral("refreshButton"))->isEnabled());
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTest::keyClick(m_window.view.get(), Qt::Key_Back);
        QMetaObject::invokeMethod(item(QStringLiteral("frameBack")), "clicked");
        m_window.grab(QStringLiteral("storage-moving-") + mode);
        // Depth 2 is the root and this page. Comparing the page itself as well rules out that it
        // was closed and another opened in its place.
        QCOMPARE(m_window.depth(), 2);
        QCOMPARE(m_window.top(), page);
        DemoCoreControl::apply(Json{{"holds", {{"moveDownloads", false}}}});
        QTRY_VERIFY_WITH_TIMEOUT(!controller()->property("moving").toBool(), 20000);
        QCOMPARE(controller()->property("directory").toString(), folder);
        QCOMPARE(controller()->property("error").toString(), QString());
        // Home again, for the next theme.
        m_files->script = {m_data.filePath(QStringLiteral("savrin-demo/downloads"))};
        m_dialogs->script = {true};
        click(item(QStringLiteral("moveButton")));
        // The directory is waited for first: right after the click moving may still be false, and
        // a check of it alone could pass too early.
        QTRY_COMPARE(controller()->property("directory").toString(), m_data.filePath(QStringLiteral("savrin-demo/downloads")));
        QTRY_VERIFY(!controller()->property("moving").toBool());
        // The same key that was refused during the move now closes the page.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(m_window.depth(), 1);

        switchTo(m_user);
        open("StorageScreen.qml");
        QTRY_VERIFY(visible(item(QStringLiteral("figures"))));
        QVERIFY(!visible(item(QStringLiteral("moveButton"))));
        QVERIFY(visible(item(QStringLiteral("refreshButton"))));
        m_window.grab(QStringLiteral("storage-user-") + mode);
    }

    void preferences_data() { resourceStates_data(); }

    void preferences()
    {
        QFETCH(QString, mode);
        m_window.show(mode);
        open("DownloadPreferencesScreen.qml", false);
        QQuickItem *quality = item(QStringLiteral("quality"));
        QVERIFY(quality && quality->isEnabled());
        // This is the text for a stored quality of 0. The store is shared, so it holds as long as
        // tests that change the quality store 0 again.
        QCOMPARE(quality->property("displayText").toString(), QStringLiteral("自动 · 优先高清"));
        m_window.grab(QStringLiteral("preferences-") + mode);
    }

    void settingsStates_data() { resourceStates_data(); }

    // The settings page of each role; the theme chooser, the restore confirmation and the note after an export,
    // each in the root's own dialog.
    void settingsStates()
    {
        QFETCH(QString, mode);
        // The root's dialog host binds to the service the engine first sees.
        Dialogs::setInstance(nullptr);
        m_window.show(mode);
        const QList<std::pair<QString, QString>> roles{
            {QStringLiteral("admin"), m_admin}, {QStringLiteral("downloader"), m_user}, {QStringLiteral("viewer"), m_viewer}};
        for (const auto &[role, id] : roles) {
            switchTo(id);
            open("SettingsScreen.qml");
            QVERIFY(visible(item(QStringLiteral("entry-profiles"))));
            QCOMPARE(visible(item(QStringLiteral("entry-storage"))), role != QLatin1String("viewer"));
            QCOMPARE(visible(item(QStringLiteral("entry-backup-restore"))), role == QLatin1String("admin"));
            m_window.grab(QStringLiteral("settings-") + role + QLatin1Char('-') + mode);
            leave();
        }

        switchTo(m_admin);
        open("SettingsScreen.qml");
        QObject *settings = controller();
        QMetaObject::invokeMethod(settings, "activate", Q_ARG(QString, QStringLiteral("theme-setting")));
        // The dialog is opened by a task still in progress, so its kind is polled. It is dismissed
        // by its current request, and an empty kind means no dialog is left.
        QTRY_COMPARE(Dialogs::instance().kind(), QStringLiteral("choice"));
        m_window.grab(QStringLiteral("settings-theme-") + mode);
        Dialogs::instance().dismiss(Dialogs::instance().request());
        QTRY_COMPARE(Dialogs::instance().kind(), QString());

        const QByteArray backup = test::wait(m_store->exportBackup());
        const QString path = m_data.filePath(QStringLiteral("restore.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(backup);
        // Closing flushes the buffered bytes, so the controller finds the whole backup when it
        // opens the file.
        file.close();
        m_files->script = {path};
        QMetaObject::invokeMethod(settings, "activate", Q_ARG(QString, QStringLiteral("backup-restore")));
        QTRY_COMPARE(Dialogs::instance().kind(), QStringLiteral("confirm"));
        QVERIFY(Dialogs::instance().text().startsWith(QStringLiteral("包含 3 个用户")));
        m_window.grab(QStringLiteral("settings-restore-") + mode);
        Dialogs::instance().dismiss(Dialogs::instance().request());
        // The declined restore has to end before the export starts, because both run on this one
        // controller.
        QTRY_VERIFY(!settings->property("busy").toBool());

        m_files->script = {m_data.filePath(QStringLiteral("exported.json"))};
        QMetaObject::invokeMethod(settings, "activate", Q_ARG(QString, QStringLiteral("backup-export")));
        QTRY_COMPARE(settings->property("message").toString(), QStringLiteral("备份已保存"));
        // The note sits under the last entry.
        QQuickItem *note = item(QStringLiteral("settingsMessage"));
        QVERIFY(note);
        QMetaObject::invokeMethod(findItem(m_window.top(), QStringLiteral("settingsFlick")), "positionViewAtEnd");
        m_window.grab(QStringLiteral("settings-exported-") + mode);
    }

    // In television mode the user editor is used with the remote alone: a source box unticked and ticked again
    // with select rebuilds the list of boxes each time, the focus stays on the box, and save is reached below it.
    void editorTicksASourceByRemote()
    {
        m_window.show(QStringLiteral("television"));
        // open() passes no profileId, so the editor is pushed here with its own properties.
        fireAndForget(PageNavigator::instance().push(
            PageNavigator::page(u"Kavelin/App", QStringLiteral("ProfileEditor.qml")),
            {{QStringLiteral("store"), QVariant::fromValue<QObject *>(&*m_store)}, {QStringLiteral("profileId"), m_user}}));
        QTRY_COMPARE(m_window.depth(), 2);
        QQuickWindow *window = m_window.view.get();
        // Gives an empty name when nothing has the focus, so the waits below keep polling instead
        // of using a null item.
        const auto focusedName = [window] {
            return window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString();
        };
        QTRY_COMPARE(focusedName(), QStringLiteral("profileNameField"));
        const QString name = QStringLiteral("sourceBox-hongguo");
        // The bound of 8 ends the loop if the focus gets stuck; the comparison after it then
        // reports where it stopped.
        for (int presses = 0; presses < 8 && focusedName() != name; ++presses)
            QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(focusedName(), name);
        QVERIFY(item(name)->property("checked").toBool());
        // The user was created with this source, so the box starts ticked and the two presses give
        // false, then true.
        for (const bool ticked : {false, true}) {
            // The old box goes away when the list is rebuilt. QPointer turns null once it is
            // destroyed, so the check for another item can't be misled by a new box at the same
            // address.
            QPointer<QQuickItem> before = item(name);
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_VERIFY(item(name) && item(name) != before.data());
            QCOMPARE(item(name)->property("checked").toBool(), ticked);
            QTRY_COMPARE(focusedName(), name);
        }
        m_window.grab(QStringLiteral("editor-ticked-television"));
        for (int presses = 0; presses < 6 && focusedName() != u"saveProfileButton"; ++presses)
            QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("saveProfileButton"));
    }

    // A write that fails shows saveUserChange's message, and the list and switch show the stored values again;
    // one that lands is kept.
    void failedWriteSetsTheControlsBack()
    {
        m_window.show(QStringLiteral("light"));
        open("DownloadPreferencesScreen.qml", false);
        QQuickItem *quality = item(QStringLiteral("quality"));
        QQuickItem *vip = item(QStringLiteral("includeVip"));
        QCOMPARE(quality->property("currentIndex").toInt(), 0);

        // One fault for each of the two writes that have to fail, the quality and then the switch;
        // the third write finds none and lands.
        m_preferences->faults = {MemoryPreferences::Fault::Fail, MemoryPreferences::Fault::Fail};
        // As a user's pick: the index moves (its binding gone), then the signal.
        QQmlProperty::write(quality, QStringLiteral("currentIndex"), 2);
        QMetaObject::invokeMethod(quality, "activated", Q_ARG(int, 2));
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("未能保存，请检查存储空间和权限后重试。"));
        QTRY_COMPARE(quality->property("currentIndex").toInt(), 0);
        QCOMPARE(quality->property("displayText").toString(), QStringLiteral("自动 · 优先高清"));
        QCOMPARE(m_store->downloadPreferences().quality, 0);

        // Both failures give the same text, so the first toast has to be gone before the second
        // can prove anything.
        Toaster::instance().dismiss();
        QQmlProperty::write(vip, QStringLiteral("checked"), true);
        QMetaObject::invokeMethod(vip, "toggled");
        QTRY_COMPARE(Toaster::instance().message(), QStringLiteral("未能保存，请检查存储空间和权限后重试。"));
        QTRY_VERIFY(!vip->property("checked").toBool());

        // The same pick as before, now stored: index 2 becomes 720, as index 0 is the automatic
        // choice stored as 0.
        QQmlProperty::write(quality, QStringLiteral("currentIndex"), 2);
        QMetaObject::invokeMethod(quality, "activated", Q_ARG(int, 2));
        QTRY_COMPARE(m_store->downloadPreferences().quality, 720);
        QCOMPARE(quality->property("displayText").toString(), QStringLiteral("720P"));

        // Without the download right (the store locked meanwhile) neither control can be used.
        m_store->lock();
        QVERIFY(m_store->locked());
        QTRY_VERIFY(!quality->isEnabled());
        QVERIFY(!vip->isEnabled());
        // The current user is the same and just the lock has changed, which is why switchTo()
        // looks at locked() beside the id.
        switchTo(m_admin);
        QTRY_VERIFY(quality->isEnabled());

        // Another writer changes the record: the page follows the store.
        DownloadPreferences stored = m_store->downloadPreferences();
        stored.quality = 480;
        test::wait(m_store->setDownloadPreferences(stored));
        QTRY_COMPARE(quality->property("displayText").toString(), QStringLiteral("480P"));
        stored.quality = 0;
        test::wait(m_store->setDownloadPreferences(stored));
    }
};

WINDOW_TEST_MAIN(TestSettingsPages)

#include "tst_settings_pages.moc"
