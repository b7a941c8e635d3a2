#include "app/app_bootstrap.h"
#include "app/app_setup.h"
#include "app/savrin_app.h"
#include "store/local_store.h"
#include "support/memory_preferences.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"
#include "ui/app_theme.h"
#include "ui/toaster.h"
#include "ui/window_keys.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

// The application window as start-up builds it, over the scripted core: the root screen, the window-wide keys and
// the toast inside the theme.
using namespace test;

namespace {

// By the visual tree: pages a StackView creates have no owner to search from.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

struct Window {
    std::shared_ptr<MemoryPreferences> preferences;
    AppBootstrap bootstrap;
    SavrinApp app{&bootstrap};
    QQmlApplicationEngine engine;

    explicit Window(std::shared_ptr<MemoryPreferences> values)
        : preferences(values), bootstrap(AppDevice::desktop(), [values] { return values; })
    {
        AppSetup::prepareEngine(engine);
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
        engine.load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
    }

    [[nodiscard]] QQuickWindow *window() const
    {
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }
    [[nodiscard]] QQuickItem *find(const QString &name) const
    {
        return window() ? findItem(window()->contentItem(), name) : nullptr;
    }
};

} // namespace

class TestAppWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ScriptedCore::reset(); }

    // The home screen is built anew for a new key, and kept while the key stays.
    void homeScreenFollowsItsKey()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}}));
        QVERIFY(shown.window());
        QPointer<QQuickItem> home;
        QTRY_VERIFY((home = shown.find(QStringLiteral("homeScreen"))));
        LocalStore &store = *shown.bootstrap.store();
        const QString key = shown.app.homeKey();

        wait(store.setHideVip(true));
        QCOMPARE(shown.app.homeKey(), key);
        QTest::qWait(50);
        QVERIFY(home);
        QCOMPARE(shown.find(QStringLiteral("homeScreen")), home.data());

        wait(store.switchProfile(QStringLiteral("kid"), QString()));
        QVERIFY(shown.app.homeKey() != key);
        QTRY_VERIFY(!home);
        QVERIFY(shown.find(QStringLiteral("homeScreen")));
    }

    void theWindowKeysWatchTheWindowAndItsPages()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({}));
        QTRY_VERIFY(shown.find(QStringLiteral("pageStack")));
        auto *keys = shown.window()->findChild<WindowKeys *>();
        QVERIFY(keys);
        QCOMPARE(keys->window(), shown.window());
        QCOMPARE(keys->pages(), shown.find(QStringLiteral("pageStack")));
    }

    // The toast sits inside the themed layout: the dark theme's inverse surface in dark mode.
    void theToastTakesTheThemeInForce()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({{"themeMode", "dark"}}));
        QTRY_VERIFY(shown.find(QStringLiteral("homeScreen")));
        Toaster::instance().show(QStringLiteral("已保存"), 60000);
        QQuickItem *toast = shown.find(QStringLiteral("toast"));
        QVERIFY(toast);
        QTRY_VERIFY(toast->isVisible());
        QCOMPARE(toast->property("color").value<QColor>(), AppTheme::instance().dark()->inverseSurface);
        Toaster::instance().dismiss();
    }
};

int main(int argc, char **argv)
{
    AppSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    AppSetup::afterApplication(app);
    TestAppWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_window.moc"
