#include "core/async.h"
#include "core/native_repository.h"
#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/player_screen.h"
#include "playback/player_screen_host.h"
#include "store/local_store.h"
#include "support/demo_core_control.h"
#include "support/demo_player_page.h"
#include "support/local_store_access.h"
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

// The player page in a window over the demo core, pushed the way the detail screen pushes it: the picture of
// a resumed AES-128 stream, the CENC and MP4 streams, a failure; leaving the page writes the history.
namespace {

using test::findItem;

} // namespace

class TestPlayerPage : public QObject
{
    Q_OBJECT

    test::DemoPlayerPage m_page;

    PlayerScreen *push(const Drama &drama, double start, bool local = false)
    {
        return m_page.push(drama, start, local, true);
    }

    // The middle of the window is drawn by the video, not left black.
    bool pictureShown()
    {
        const QImage image = m_page.window.view->grabWindow();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2 + 40);
        return middle.red() + middle.green() + middle.blue() > 60;
    }

    void leave()
    {
        QVERIFY(m_page.leave());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_page.start(20));
    }

    void cleanupTestCase()
    {
        m_page.stop();
    }

    // Resumed where the history points, the picture runs; leaving the page saves where it got to.
    void theAesStreamResumes()
    {
        const Drama drama = m_page.dramas.at(0);
        QPointer<PlayerScreen> screen = push(drama, 12.346);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading() && screen->player()->position() >= 12346, 20000);
        QVERIFY(screen->player()->position() < 14500);
        QTRY_VERIFY_WITH_TIMEOUT(pictureShown(), 10000);
        QCOMPARE(findItem(m_page.window.top(), QStringLiteral("playerFailure"))->isVisible(), false);
        m_page.window.grab(QStringLiteral("player-aes-resumed"));
        leave();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 10000);
        const WatchEntry *entry = LocalStoreTestAccess::history(*m_page.store).find(drama.id);
        QVERIFY(entry != nullptr);
        QVERIFY(entry->position >= 12.3);
        QCOMPARE(entry->episode, qint64(1));
    }

    void encryptedAndPlainFilesPlay_data()
    {
        QTest::addColumn<int>("drama");
        QTest::addColumn<QString>("shot");
        QTest::newRow("CENC") << 1 << "player-cenc";
        QTest::newRow("MP4") << 2 << "player-mp4";
    }

    void encryptedAndPlainFilesPlay()
    {
        QFETCH(int, drama);
        QFETCH(QString, shot);
        QPointer<PlayerScreen> screen = push(m_page.dramas.at(drama), 0);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading() && screen->player()->position() >= 1500, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pictureShown(), 10000);
        m_page.window.grab(shot);
        leave();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 10000);
    }

    // A local screen without the downloaded file shows the failure with its two ways on.
    void aFailureShowsItsText()
    {
        QPointer<PlayerScreen> screen = push(m_page.dramas.at(2), 0, true);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->failure().isEmpty(), 20000);
        QQuickItem *text = findItem(m_page.window.top(), QStringLiteral("statusMessage"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->property("text").toString(), QStringLiteral("本地视频不可用，请重新下载或选择在线播放。"));
        QQuickItem *retry = findItem(m_page.window.top(), QStringLiteral("statusRetry"));
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->property("text").toString(), QStringLiteral("重试本地播放"));
        QVERIFY(findItem(m_page.window.top(), QStringLiteral("playerOnline"))->isVisible());
        m_page.window.grab(QStringLiteral("player-failure"));

        // "改为在线播放" plays the episode online.
        QMetaObject::invokeMethod(findItem(m_page.window.top(), QStringLiteral("playerOnline")), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading() && screen->player()->position() > 500, 20000);
        QVERIFY(screen->failure().isEmpty());
        leave();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 10000);
    }
};

WINDOW_TEST_MAIN(TestPlayerPage)

#include "tst_player_page.moc"
