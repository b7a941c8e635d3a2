#include "playback/player_screen.h"
#include "playback/enhancement/video_enhancement.h"
#include "store/local_store.h"
#include "support/demo_player_page.h"
#include "support/quick_items.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

// The enhancement on the player page over the demo core and real libmpv: the menu's quality section offers it,
// a choice is saved and reaches the controller, and the comparison closes the menu; in television mode the
// settings dialog carries it in its remote look over the playing picture. The software verdict on llvmpipe is
// overridden, so the picture is enhanced.
class TestPlayerEnhancementPage : public QObject
{
    Q_OBJECT

    test::DemoPlayerPage m_page;

    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = test::findItem(m_page.window.top(), name);
        return found ? found : test::findItem(m_page.window.view->contentItem(), name);
    }
    [[nodiscard]] QObject *menu() const { return m_page.window.top()->property("menu").value<QObject *>(); }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_page.window.view.get(), Qt::LeftButton, {}, centre);
    }

    [[nodiscard]] QString focusedName() const
    {
        QQuickItem *focused = m_page.window.view->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }

    void remoteKey(Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(m_page.window.view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(m_page.window.view.get(), &release);
    }

    // Beside the test, and also into the folder of the screenshots when one is named.
    void shot(const QString &name)
    {
        m_page.window.grab(name);
        const QString folder = qEnvironmentVariable("KAVELIN_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString target = QDir(folder).filePath(name + QStringLiteral(".png"));
        QFile::remove(target);
        QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(name + QStringLiteral(".png")), target);
    }

    // True when `inner` lies wholly inside what `viewport` shows.
    [[nodiscard]] static bool shownWithin(QQuickItem *inner, QQuickItem *viewport)
    {
        const QRectF shown = viewport->mapRectToScene(viewport->boundingRect());
        const QRectF rect = inner->mapRectToScene(inner->boundingRect());
        return inner->isVisible() && shown.contains(rect);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        // The page's checks look at the chosen enhancement; a loaded machine's slow frames must not lower it.
        VideoEnhancementController::setJudgePerformance(false);
        QVERIFY(m_page.start(4));
    }

    void cleanupTestCase()
    {
        m_page.stop();
        VideoEnhancementController::setTrustSoftwareRenderer(false);
        VideoEnhancementController::setJudgePerformance(true);
    }

    void theQualitySectionChoosesAndCompares()
    {
        QPointer<PlayerScreen> screen = m_page.push(m_page.dramas.at(0), 0, false, true);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading(), 20000);
        VideoEnhancementController *enhancement = screen->enhancementForUi();
        QVERIFY(enhancement);
        QCOMPARE(m_page.window.top()->property("screen").value<QObject *>()->property("enhancement").value<QObject *>(),
                 enhancement);

        QMetaObject::invokeMethod(m_page.window.top(), "openPanel", Q_ARG(QVariant, 2));
        QTRY_VERIFY(menu()->property("opened").toBool());
        QTRY_VERIFY(item("enhancementSettings") && item("enhancementSettings")->isVisible());
        QTRY_VERIFY(item("enhancement-mode-off")->property("selected").toBool());
        m_page.window.grab(QStringLiteral("player-menu-enhancement-off"));

        click("enhancement-mode-automatic");
        QTRY_COMPARE(enhancement->mode(), QStringLiteral("automatic"));
        QCOMPARE(m_page.store->playbackPreferences().enhancement.mode, VideoEnhancementPreferences::Mode::Automatic);
        QTRY_VERIFY_WITH_TIMEOUT(item("enhancement-compare") && item("enhancement-compare")->isEnabled(), 10000);
        QVERIFY(enhancement->decision() && enhancement->decision()->backend != VideoEnhancementBackend::Original);
        QVERIFY(!enhancement->detail().isEmpty());
        m_page.window.grab(QStringLiteral("player-menu-enhancement-automatic"));

        click("enhancement-compare");
        QTRY_VERIFY(!menu()->property("visible").toBool());
        QTRY_VERIFY(enhancement->comparing());
        QTRY_COMPARE(enhancement->status(), QStringLiteral("原画对比中"));
        QVERIFY(m_page.leave());
    }

    // In television mode "播放设置" opens the dialog with the enhancement in its remote look; the remote reaches
    // its buttons, which scroll into view, and a mode picked there closes the dialog and is saved.
    void theTelevisionSettingsCarryTheEnhancement()
    {
        QQuickItem *root = m_page.window.view->rootObject();
        root->setProperty("mode", QStringLiteral("television"));
        const auto darkAgain = qScopeGuard([root] { root->setProperty("mode", QStringLiteral("dark")); });
        QPointer<PlayerScreen> screen = m_page.push(m_page.dramas.at(0), 0, false, true);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading(), 20000);
        VideoEnhancementController *enhancement = screen->enhancementForUi();
        QVERIFY(enhancement);
        QTRY_VERIFY_WITH_TIMEOUT(screen->player()->playing() && screen->player()->position() > 500, 20000);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-play-pause"));
        // Paused, so that on a slow machine the short clip cannot end meanwhile: the next episode would start
        // quietly and take the focus to the picture.
        screen->togglePlayback();
        QTRY_VERIFY(!screen->player()->playing());

        item("tv-settings")->forceActiveFocus();
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
        remoteKey(Qt::Key_Select);
        QTRY_VERIFY(item("tvEnhancementSlot") && item("tvEnhancementSlot")->isVisible());
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-speed-1.0"));
        QQuickItem *automatic = item("enhancement-mode-automatic");
        QVERIFY(automatic);
        QVERIFY(automatic->property("selected").toBool());
        QVERIFY(automatic->property("hasAction").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(item("enhancement-compare") && item("enhancement-compare")->property("hasAction").toBool(),
                                 10000);

        // Down from the speeds, past the qualities, to the panel's first row.
        QQuickItem *scroller = item("tv-settings-scroller");
        QVERIFY(scroller);
        for (int i = 0; i < 6 && !focusedName().startsWith(QStringLiteral("enhancement-mode-")); ++i) {
            const QString before = focusedName();
            remoteKey(Qt::Key_Down);
            QTRY_VERIFY(focusedName() != before);
        }
        QVERIFY2(focusedName().startsWith(QStringLiteral("enhancement-mode-")), qPrintable(focusedName()));
        QTRY_VERIFY(shownWithin(m_page.window.view->activeFocusItem(), scroller));
        shot(QStringLiteral("tv-settings-enhancement"));

        QQuickItem *quality = item("enhancement-mode-quality");
        quality->forceActiveFocus();
        QTRY_COMPARE(focusedName(), QStringLiteral("enhancement-mode-quality"));
        remoteKey(Qt::Key_Select);
        QTRY_VERIFY(!item("tvEnhancementSlot"));
        QTRY_COMPARE(enhancement->mode(), QStringLiteral("quality"));
        QCOMPARE(m_page.store->playbackPreferences().enhancement.mode, VideoEnhancementPreferences::Mode::Quality);
        QTRY_COMPARE(focusedName(), QStringLiteral("tv-settings"));
        QVERIFY(m_page.leave());
    }
};

QTEST_MAIN(TestPlayerEnhancementPage)
#include "tst_player_enhancement_page.moc"
