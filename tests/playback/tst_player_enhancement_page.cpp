#include "playback/player_screen.h"
#include "playback/video_enhancement.h"
#include "store/local_store.h"
#include "support/demo_player_page.h"
#include "support/quick_items.h"
#include "support/test_support.h"

#include <QPointer>
#include <QTest>

// The enhancement on the player page over the demo core and real libmpv: the menu's quality section offers it,
// a choice is saved and reaches the controller, and the comparison closes the menu. The software verdict on
// llvmpipe is overridden, so the picture is enhanced.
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

private Q_SLOTS:
    void initTestCase()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        QVERIFY(m_page.start(4));
    }

    void cleanupTestCase()
    {
        m_page.stop();
        VideoEnhancementController::setTrustSoftwareRenderer(false);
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
};

QTEST_MAIN(TestPlayerEnhancementPage)
#include "tst_player_enhancement_page.moc"
