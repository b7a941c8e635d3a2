#include "app/app_bootstrap.h"
#include "app/savrin_app.h"
#include "core/lan_incoming_playback.h"
#include "core/playback_launcher.h"
#include "playback/playback_launch_screen.h"
#include "store/local_store.h"
#include "store/profile_pin.h"
#include "support/drama_builder.h"
#include "support/fake_dialogs.h"
#include "support/memory_preferences.h"
#include "support/quick_pin.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/scripted_core_control.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"
#include "ui/app_theme.h"
#include "ui/toaster.h"
#include "ui/window_keys.h"

#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

#include <memory>

// The application window as start-up builds it, over the scripted core: the first frame's splash, the root
// screen, the window-wide keys, the toast inside the theme and the application font. Pictures for a person to
// look at are saved beside the test.
using namespace test;

namespace {

using test::findItem;

// A view of `qml` (importing the application's modules), shown and exposed.
std::unique_ptr<QQuickView> showQml(const QByteArray &qml, const QSize &size)
{
    auto view = std::make_unique<QQuickView>();
    QuickSetup::prepareEngine(*view->engine());
    QQmlComponent component(view->engine());
    component.setData(qml, QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        qWarning() << component.errors();
        return {};
    }
    view->setContent(QUrl(), &component, root);
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return {};
    return view;
}

QString savedPath(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

struct Window {
    std::shared_ptr<MemoryPreferences> preferences;
    AppBootstrap bootstrap;
    SavrinApp app{&bootstrap};
    QQmlApplicationEngine engine;

    explicit Window(std::shared_ptr<MemoryPreferences> values)
        : preferences(values), bootstrap(AppDevice::desktop(), [values] { return test::alreadyOpen(values); })
    {
        // The player opens through the one launcher, as start-up installs it.
        DirectPlaybackLauncher::install();
        QuickSetup::prepareEngine(engine);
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

// The text items below `item` showing exactly `text`.
QList<QQuickItem *> itemsShowing(QQuickItem *item, const QString &text)
{
    QList<QQuickItem *> found;
    if (item->inherits("QQuickText") && item->property("text").toString() == text)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += itemsShowing(child, text);
    return found;
}

} // namespace

class TestAppWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ScriptedCore::reset(); }

    // Before the views have loaded, the window draws the splash with its progress indicator.
    void theFirstFrameShowsTheSplashWithItsIndicator()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({}));
        QQuickItem *splash = shown.find(QStringLiteral("startSplash"));
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QVERIFY(shown.find(QStringLiteral("splashProgress")));
        // Gone once the views are there.
        QTRY_VERIFY(shown.find(QStringLiteral("pageStack")));
        QTRY_VERIFY(!splash->isVisible());
    }

    // On a screen of the window's own default height, the first window leaves room for its title bar.
    void theFirstWindowFitsTheScreenWithItsTitleBar()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({}));
        QVERIFY(shown.window());
        const QRect available = shown.window()->screen()->availableGeometry();
        QVERIFY(shown.window()->width() <= available.width());
        QVERIFY2(shown.window()->height() + 40 <= available.height(),
                 qPrintable(QStringLiteral("%1 of %2").arg(shown.window()->height()).arg(available.height())));
        QTRY_VERIFY(shown.find(QStringLiteral("pageStack")));
    }

    // A failed unlock shows its error without moving the user cards under the pointer.
    void aFailedUnlockLeavesTheCardsInPlace()
    {
        Json list = Json::array();
        list.push_back(profileJson(QStringLiteral("default"), QStringLiteral("管理员"), true));
        list.push_back(profileJson(QStringLiteral("kid"), QStringLiteral("孩子"), true));
        FakeDialogs dialogs;
        dialogs.script = {QStringLiteral("000000")};
        InstanceScope<Dialogs> dialogsScope(&dialogs);
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(storedRecord({{"profiles", json::dump(list)}}));
        QTRY_VERIFY(shown.find(QStringLiteral("profileCard-kid")));
        QQuickItem *card = shown.find(QStringLiteral("profileCard-kid"));
        QTRY_VERIFY(card->isVisible() && card->height() > 0);
        QTest::qWait(300);
        const QPointF before = card->mapToScene(QPointF(0, 0));
        QQuickItem *error = shown.find(QStringLiteral("profilesError"));
        QVERIFY(error);
        QTest::mouseClick(shown.window(), Qt::LeftButton, {},
                          card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        QTRY_COMPARE(error->property("text").toString(), QStringLiteral("密码不正确"));
        QCOMPARE(error->opacity(), 1.0);
        QCOMPARE(card->mapToScene(QPointF(0, 0)), before);
        QVERIFY(shown.window()->grabWindow().save(savedPath(QStringLiteral("unlock-failed.png"))));
    }

    // Names restored from a backup are shown as the characters they are: markup in them draws nothing and fetches
    // nothing. The unlock screen lists both users while a loopback server waits for the request an image or a
    // link in the name would make.
    void aHostileBackupsNamesShowAsText_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void aHostileBackupsNamesShowAsText()
    {
        QFETCH(QString, theme);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
        const QString image = QStringLiteral("<img src=\"%1n\">").arg(address);
        const QString link = QStringLiteral("<a href=\"%1\">孩子</a>").arg(address);
        QByteArray backup;
        {
            LocalStore made(std::make_shared<MemoryPreferences>(), &quickHash);
            wait(made.saveProfile(QStringLiteral("default"), image, QStringLiteral("123456"), {}, true));
            wait(made.saveProfile(std::nullopt, link, QStringLiteral("654321"), {QStringLiteral("hongguo")}, false));
            wait(made.setThemeMode(theme));
            wait(made.setForceLogin(true));
            backup = wait(made.exportBackup());
        }
        auto preferences = std::make_shared<MemoryPreferences>();
        {
            LocalStore restored(preferences, &quickHash);
            wait(restored.importBackup(backup));
            QCOMPARE(restored.profiles().last().name, link);
        }

        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(preferences);
        QTRY_VERIFY(shown.window() && !itemsShowing(shown.window()->contentItem(), link).isEmpty());
        for (const QString &name : {image, link}) {
            QTRY_VERIFY(!itemsShowing(shown.window()->contentItem(), name).isEmpty());
            QQuickItem *text = itemsShowing(shown.window()->contentItem(), name).first();
            QTRY_VERIFY(text->isVisible() && text->height() > 0);
            // Laid out as its characters: as markup it would be a picture or one short word.
            const QFont font = text->property("font").value<QFont>();
            QVERIFY2(text->implicitWidth() >= 0.9 * QFontMetricsF(font).horizontalAdvance(name),
                     qPrintable(QStringLiteral("%1 for %2").arg(text->implicitWidth()).arg(name)));
        }
        QVERIFY(shown.window()->grabWindow().save(savedPath(QStringLiteral("unlock-hostile-names-%1.png").arg(theme))));
        // Frames drawn, nothing asked for: an image the text would load is requested as soon as it is laid out.
        QVERIFY(!server.waitForNewConnection(1500));
    }

    void theSplashIndicatorTurns()
    {
        const auto view = showQml("import QtQuick\nimport Kavelin.App\nimport Kavelin.Ui\n"
                                  "Rectangle { width: 480; height: 420; color: AppTheme.light.pageBackground\n"
                                  "  StartSplash { anchors.centerIn: parent; theme: AppTheme.light } }",
                                  QSize(480, 420));
        QVERIFY(view);
        auto *arc = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("splashProgress"));
        QVERIFY(arc);
        const QRectF area = arc->mapRectToScene(QRectF(0, 0, arc->width(), arc->height()));
        const auto arcImage = [&](const QImage &window) {
            const qreal ratio = window.devicePixelRatio();
            return window.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toRect());
        };
        QTest::qWait(300);
        const QImage image = view->grabWindow();
        QVERIFY(image.save(savedPath(QStringLiteral("start-splash.png"))));
        // It turns (on the render thread: the item's own rotation stays put).
        QTest::qWait(250);
        QVERIFY(arcImage(view->grabWindow()) != arcImage(image));
        // The arc is drawn in the primary colour.
        const QColor primary = AppTheme::instance().light()->primary;
        int strokes = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y) {
            for (int x = int(area.left()); x < int(area.right()); ++x) {
                const QColor pixel = image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
                if (qAbs(pixel.red() - primary.red()) < 24 && qAbs(pixel.green() - primary.green()) < 24
                    && qAbs(pixel.blue() - primary.blue()) < 24)
                    ++strokes;
            }
        }
        QVERIFY2(strokes > 100, qPrintable(QString::number(strokes)));
    }

    // Han characters take their Simplified Chinese forms in the application font, not the Japanese ones that
    // fontconfig picks without a family.
    void hanCharactersTakeTheSimplifiedChineseForms()
    {
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Noto Sans CJK SC"));
        const QByteArray line = "直 令 骨 写 角 说 关 门 边 过";
        const auto view = showQml("import QtQuick\n"
                                  "Rectangle { width: 720; height: 240; color: \"white\"\n"
                                  "  Column { x: 16; y: 8; spacing: 8\n"
                                  "    Text { objectName: \"app\"; font.pixelSize: 48; text: \"" + line + "\" }\n"
                                  "    Text { objectName: \"sc\"; font.family: \"Noto Sans CJK SC\"; font.pixelSize: 48;"
                                  " text: \"" + line + "\" }\n"
                                  "    Text { objectName: \"jp\"; font.family: \"Noto Sans CJK JP\"; font.pixelSize: 48;"
                                  " text: \"" + line + "\" } } }",
                                  QSize(720, 240));
        QVERIFY(view);
        // Pixels that differ clearly between two rows of `image`; antialiasing may differ by a shade.
        const auto differing = [&view](const QImage &image, const char *first, const char *second) {
            const auto area = [&](const char *name) {
                auto *text = view->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
                const QRectF scene = text->mapRectToScene(QRectF(0, 0, 640, text->height()));
                const qreal ratio = image.devicePixelRatio();
                return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toRect();
            };
            const QImage a = image.copy(area(first));
            const QImage b = image.copy(area(second));
            int count = 0;
            for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
                for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
                    if (qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 96)
                        ++count;
                }
            }
            return count;
        };
        // Glyphs may reach the window over a few frames; compare once the Japanese row stands apart.
        QImage image;
        QTRY_VERIFY((image = view->grabWindow(), differing(image, "app", "jp") > 500));
        QVERIFY(image.save(savedPath(QStringLiteral("han-glyphs.png"))));
        const int fromSc = differing(image, "app", "sc");
        const int fromJp = differing(image, "app", "jp");
        QVERIFY2(fromSc * 20 < fromJp, qPrintable(QStringLiteral("%1 %2").arg(fromSc).arg(fromJp)));
    }

    void theVersionIsTheBuildsOwn()
    {
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(KAVELIN_VERSION));
    }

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
        QTRY_VERIFY(shown.find(QStringLiteral("homeScreen")));
    }

    void theWindowKeysWatchTheWindowAndItsPages()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({}));
        QTRY_VERIFY(shown.find(QStringLiteral("pageStack")));
        auto *keys = shown.window()->findChild<WindowKeys *>();
        QVERIFY(keys);
        // The views are still being built behind the splash when the stack appears.
        QTRY_COMPARE(keys->window(), shown.window());
        QTRY_COMPARE(keys->pages(), shown.find(QStringLiteral("pageStack")));
    }

    // In television mode the remote reaches every user: down to the second card, select, its PIN, and the home
    // screen of that user is shown.
    void theRemoteUnlocksTheSecondUser()
    {
        const auto withPin = [](const QString &id, const QString &name, const QString &pin) {
            Json profile = profileJson(id, name, false);
            const QString salt = QStringLiteral("0123456789abcdef0123456789abcdef");
            profile["salt"] = salt.toStdString();
            profile["pinHash"] = deriveProfilePin(pin, salt).toStdString();
            return profile;
        };
        Json list = Json::array();
        list.push_back(withPin(QStringLiteral("default"), QStringLiteral("管理员"), QStringLiteral("123456")));
        list.push_back(withPin(QStringLiteral("kid"), QStringLiteral("孩子"), QStringLiteral("654321")));
        FakeDialogs dialogs;
        dialogs.script = {QStringLiteral("654321")};
        InstanceScope<Dialogs> dialogsScope(&dialogs);
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(storedRecord({{"profiles", json::dump(list)}, {"displayMode", "television"}}));
        QVERIFY(shown.window());
        QTRY_VERIFY(shown.find(QStringLiteral("unlockScreen")));
        QVERIFY(shown.bootstrap.store()->locked());

        QTRY_VERIFY(shown.find(QStringLiteral("profileCard-default")) && shown.find(QStringLiteral("profileCard-kid")));
        const auto focusedCard = [&shown] {
            for (QQuickItem *item = shown.window()->activeFocusItem(); item; item = item->parentItem()) {
                if (item->objectName().startsWith(QLatin1String("profileCard-")))
                    return item->objectName();
            }
            return QString();
        };
        QTRY_COMPARE(focusedCard(), QStringLiteral("profileCard-default"));
        QTest::keyClick(shown.window(), Qt::Key_Down);
        QTRY_COMPARE(focusedCard(), QStringLiteral("profileCard-kid"));
        QTest::keyClick(shown.window(), Qt::Key_Return);

        QTRY_VERIFY(shown.find(QStringLiteral("homeScreen")));
        QCOMPARE(shown.bootstrap.store()->activeProfile(), QStringLiteral("kid"));
        QVERIFY(!shown.bootstrap.store()->locked());
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked.first().title, QStringLiteral("登录 孩子"));
    }

    // The home screen's "更多" menu opens the users page in management mode over it; back leaves it.
    void theHomeMenuOpensUserManagement()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(storedRecord({{"profiles", twoUsers()}, {"forceLogin", false}}));
        QVERIFY(shown.window());
        QTRY_VERIFY(shown.find(QStringLiteral("homeScreen")));
        // A page the user can reach takes pushes at once: its menu items must not do nothing.
        auto *navigator = shown.find(QStringLiteral("pageStack"))->property("navigator").value<AppNavigator *>();
        QVERIFY(navigator && navigator->navigationReady());
        const auto clickOn = [&shown](QQuickItem *item) {
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(shown.window(), Qt::LeftButton, {}, centre.toPoint());
        };
        QQuickItem *more = shown.find(QStringLiteral("homeMenuButton"));
        QVERIFY(more);
        QTRY_VERIFY(more->isVisible() && more->width() > 0);
        clickOn(more);
        auto *menu = shown.window()->findChild<QObject *>(QStringLiteral("homeMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *item = nullptr;
        QTRY_VERIFY((item = shown.find(QStringLiteral("manageProfilesItem"))));
        QCOMPARE(item->property("text").toString(), QStringLiteral("用户管理"));
        clickOn(item);

        QQuickItem *users = nullptr;
        QTRY_VERIFY((users = shown.find(QStringLiteral("profilesScreen"))));
        QCOMPARE(users->property("unlock").toBool(), false);
        QCOMPARE(users->property("title").toString(), QStringLiteral("用户管理"));
        QTRY_VERIFY(shown.find(QStringLiteral("profileCard-kid")));
        // Back while the menu still fades out would close the menu first.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTest::keyClick(shown.window(), Qt::Key_Escape);
        QTRY_VERIFY(!shown.find(QStringLiteral("profilesScreen")));
        QVERIFY(shown.find(QStringLiteral("homeScreen")));
    }

    // A hand-off replaces every page above the first with the player, which takes the hand-off and its plan.
    void aHandOffOpensThePlayer()
    {
        ScriptedCore::pushOk(QStringLiteral("initialize"), Json{{"allSources", false}});
        Window shown(administratorRecord({}));
        QTRY_VERIFY(shown.find(QStringLiteral("homeScreen")));
        auto *navigator = shown.find(QStringLiteral("pageStack"))->property("navigator").value<AppNavigator *>();
        QVERIFY(navigator);
        QTRY_VERIFY(navigator->navigationReady());
        DramaDetail detail;
        detail.drama = makeDrama(QStringLiteral("hongguo:8001"), QStringLiteral("归来"));
        for (int number = 1; number <= 3; ++number) {
            Episode episode;
            episode.number = number;
            detail.episodes << episode;
        }
        PlaybackPlan plan;
        plan.url = QStringLiteral("http://127.0.0.1:9/none.m3u8");
        auto playback = std::make_shared<LanIncomingPlayback>(detail, 1, plan,
                                                              shown.bootstrap.store()->profileEpoch(), 21.5);
        navigator->openIncomingPlayback(playback);
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = shown.find(QStringLiteral("playerScreen"))));
        const PlayerLaunch launch = page->property("launch").value<PlayerLaunch>();
        QCOMPARE(launch.index, 1);
        QCOMPARE(launch.startPosition, 21.5);
        QCOMPARE(launch.local, false);
        QCOMPARE(launch.allowOnline, true);
        QCOMPARE(launch.incoming.data(), playback.get());
        QCOMPARE(page->property("store").value<QObject *>(), shown.bootstrap.store());
        QTRY_VERIFY(playback->adopted());
        // The title bar names the drama; the screen the episode the hand-off opened.
        QCOMPARE(page->property("title").toString(), QStringLiteral("归来"));
        QCOMPARE(page->property("screen").value<QObject *>()->property("title").toString(),
                 QStringLiteral("归来 · 第 2 集"));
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

WINDOW_TEST_MAIN(TestAppWindow)

#include "tst_app_window.moc"
