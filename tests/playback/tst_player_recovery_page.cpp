#include "core/async.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/memory_preferences.h"
#include "support/page_window.h"
#include "support/quick_items.h"
#include "support/test_support.h"
#include "support/window_test.h"
#include "ui/app_navigator.h"

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

// What the player page shows of a recovery, in a window over the demo core's faulty streams: the loading text
// over the picture while another route is fetched, the route in the title line, and the final texts.
namespace {

using test::findItem;

} // namespace

class TestPlayerRecoveryPage : public QObject
{
    Q_OBJECT

    test::DemoPlayerPage m_page;

    PlayerScreen *push(const Drama &drama, bool local = false, bool allowOnline = true)
    {
        return m_page.push(drama, 0.0, local, allowOnline);
    }

    void leave()
    {
        QVERIFY(m_page.leave());
    }

    [[nodiscard]] QString shown(const char *name) const
    {
        QQuickItem *item = findItem(m_page.window.top(), QString::fromLatin1(name));
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_page.start(12));
    }

    void cleanupTestCase()
    {
        m_page.stop();
    }

    void cleanup()
    {
        DemoCoreControl::apply(Json{{"streamFaults", nullptr}, {"routeCounts", nullptr},
                                    {"delays", {{"fallback", nullptr}}}, {"localPlayback", nullptr}});
    }

    // The first route breaks off after its first segments; while the next route is fetched the loading text
    // stands over the page, then the episode plays on with " · 线路 2" in the title line.
    void anotherRouteTakesOver()
    {
        const Drama drama = m_page.dramas.at(6);
        DemoCoreControl::apply(Json{
            {"streamFaults", Json::array({{{"drama", json::toStd(drama.sourceId)}, {"route", 0},
                                           {"fromSegment", 2}}})},
            {"delays", {{"fallback", 3000}}}});
        QPointer<PlayerScreen> screen = push(drama);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(shown("playerStatus") == QStringLiteral("正在切换备用线路"), 30000);
        m_page.window.grab(QStringLiteral("recovery-switching-route"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading() && screen->player()->position() > 4500, 20000);
        QCOMPARE(screen->titleLine(), drama.title + QStringLiteral(" · 第 1 集 · 线路 2"));
        m_page.window.grab(QStringLiteral("recovery-second-route"));
        // In full screen the controls carry the title line with its route.
        QQuickView *view = m_page.window.view.get();
        const auto click = [&](const char *name) {
            // The pointer brings the controls up.
            QTest::mouseMove(view, QPoint(640, 300));
            QTest::mouseMove(view, QPoint(650, 310));
            QQuickItem *item = findItem(m_page.window.top(), QString::fromLatin1(name));
            QVERIFY(item);
            QTRY_VERIFY(item->isVisible());
            QTest::mouseClick(view, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        click("player-fullscreen");
        QTest::mouseMove(view, QPoint(640, 300));
        QTest::mouseMove(view, QPoint(650, 310));
        QTRY_COMPARE(shown("playerTitle"), drama.title + QStringLiteral(" · 第 1 集 · 线路 2"));
        QQuickItem *chrome = findItem(m_page.window.top(), QStringLiteral("playerChrome"));
        QVERIFY(chrome);
        QTRY_VERIFY(chrome->opacity() == 1.0);
        m_page.window.grab(QStringLiteral("recovery-second-route-fullscreen"));
        click("playerExitFullscreen");
        leave();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 10000);
    }

    // Every way of giving up ends on the failure panel with its own text and the retry.
    void theFinalTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << "online" << "自动恢复未成功，请检查网络后重试，也可换一集或选择其他清晰度。" << false;
        QTest::newRow("download") << "download" << "本地视频读取失败，请重试或重新下载；也可以手动改为在线播放。"
                                  << true;
        QTest::newRow("media library item") << "item" << "本地成品读取失败，请重试或重新生成。" << false;
    }

    void theFinalTexts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, online);
        const Drama drama = m_page.dramas.at(6);
        const std::string id = json::toStd(drama.sourceId);
        if (kind == QStringLiteral("online"))
            DemoCoreControl::apply(Json{
                {"streamFaults", Json::array({{{"drama", id}, {"route", 0}, {"fromSegment", 0}},
                                              {{"drama", id}, {"route", 1}, {"fromSegment", 0}}})}});
        else
            DemoCoreControl::apply(Json{{"localPlayback", "missing"}});
        QPointer<PlayerScreen> screen = push(drama, kind != QStringLiteral("online"), kind != QStringLiteral("item"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->failure().isEmpty(), 40000);
        QQuickItem *panel = findItem(m_page.window.top(), QStringLiteral("playerFailurePanel"));
        QVERIFY(panel);
        QTRY_COMPARE(findItem(panel, QStringLiteral("statusMessage"))->property("text").toString(), text);
        QVERIFY(findItem(panel, QStringLiteral("statusRetry"))->isVisible());
        // Built only where the panel offers it.
        QQuickItem *onlineButton = findItem(m_page.window.top(), QStringLiteral("playerOnline"));
        QCOMPARE(onlineButton != nullptr && onlineButton->isVisible(), online);
        m_page.window.grab(QStringLiteral("recovery-final-") + kind);
        leave();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 10000);
    }
};

WINDOW_TEST_MAIN(TestPlayerRecoveryPage)

#include "tst_player_recovery_page.moc"
