/*
 * Starts the root with nothing scripted, reading a JSON file in a temporary folder, and checks
 * that it reaches home and clears its global slots on shutdown. The second test holds back the
 * read to show that construction does not wait for it.
 */
#include "app/app_bootstrap.h"
#include "lan/lan_controller.h"
#include "store/local_store.h"
#include "media/media_library.h"
#include "store/preferences_file.h"
#include "app/savrin_app.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The path is taken by value so that it lives in the coroutine frame across the suspension.
QCoro::Task<std::shared_ptr<Preferences>> opened(QString path)
{
    co_return co_await PreferencesFile::open(std::move(path));
}

} // namespace

// Start-up on the demo core, loaded as the application loads its core, over a real preferences file.
class TestAppStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsOnTheDemoCore()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The file does not exist yet, so the start must manage with defaults: the default user
        // and key number 0.
        const QString path = folder.filePath(QStringLiteral("preferences.json"));
        AppBootstrap bootstrap(AppDevice::desktop(), [path] { return opened(path); });
        SavrinApp app(&bootstrap);
        // Loading a real core may take longer than the macro's usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(bootstrap.state(), AppBootstrap::State::Ready, 20000);
        QCOMPARE(bootstrap.errorText(), QString());
        QCOMPARE(app.rootScreen(), QStringLiteral("home"));
        QCOMPARE(app.homeKey(), QStringLiteral("profile-default-0"));
        QVERIFY(!app.television());
        QCOMPARE(LanController::instance(), bootstrap.lanController());
        QCOMPARE(MediaLibrary::attached()->store(), bootstrap.store());
        bootstrap.shutdown();
        QVERIFY(!LanController::instance());
        QVERIFY(!MediaLibrary::attached());
    }

    void theFileIsReadWhileTheWindowStarts()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("preferences.json"));
        {
            // The inner scope destroys this store before the bootstrap opens the same file.
            LocalStore written(std::make_shared<PreferencesFile>(path));
            test::wait(written.setThemeMode(QStringLiteral("dark")));
        }
        // Must be in place before the bootstrap exists; otherwise the read could finish first and
        // the Opening check would be a race.
        test::PoolHold hold;
        AppBootstrap bootstrap(AppDevice::desktop(), [path] { return opened(path); });
        // Back before the file was read: the window shows its splash meanwhile.
        QCOMPARE(bootstrap.state(), AppBootstrap::State::Opening);
        QVERIFY(!bootstrap.store());
        hold.release();
        QTRY_COMPARE_WITH_TIMEOUT(bootstrap.state(), AppBootstrap::State::Ready, 20000);
        // Only the saved file can supply this value.
        QCOMPARE(bootstrap.store()->themeMode(), QStringLiteral("dark"));
        bootstrap.shutdown();
    }
};

QTEST_GUILESS_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
