/*
 * Plays a generated clip through libmpv into a Quick window and checks pixels grabbed from it. The
 * item supplies the player's video output, so opening a file waits until the item's window is
 * shown. The tests cover that wait, the picture's orientation, the black picture after disposal,
 * and a player that outlives one window and goes on in another.
 */
#include "playback/media_engine.h"
#include "support/media_fixture.h"
#include "playback/mpv_player.h"
#include "playback/mpv_video_item.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <memory>

namespace {

// Each channel may be off by up to 59, which leaves room for the loss in YUV conversion and
// encoding. For pure red, (250, 10, 5) passes and (195, 0, 0) does not, as its red is off by 60.
bool isMostly(QRgb pixel, int red, int green, int blue)
{
    return qAbs(qRed(pixel) - red) < 60 && qAbs(qGreen(pixel) - green) < 60 && qAbs(qBlue(pixel) - blue) < 60;
}

} // namespace

// The picture drawn by libmpv's OpenGL renderer into the scene graph (needs the X display).
class TestMpvVideoItem : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

    // The item sits in the window's item tree, so its pointer is good only while `window` lives.
    struct Scene {
        std::unique_ptr<QQuickWindow> window;
        MpvVideoItem *item = nullptr;
    };

    static Scene scene()
    {
        Scene scene;
        scene.window = std::make_unique<QQuickWindow>();
        scene.window->resize(320, 240);
        scene.item = new MpvVideoItem(scene.window->contentItem());
        scene.item->setSize(QSizeF(320, 240));
        return scene;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        MediaEngine::initialize();
        // Red above blue: a picture drawn upside down shows at once.
        m_clip = m_dir.filePath(QStringLiteral("halves.mp4"));
        // Three seconds at 25 frames per second; the blue box covers rows 120 to 239, the lower
        // half.
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("color=c=red:s=320x240:r=25:d=3,"
                                                "drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill"),
                                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p"), m_clip}));
    }

    void drawsThePictureUprightOnceTheOutputIsReady()
    {
        QCOMPARE(QQuickWindow::graphicsApi(), QSGRendererInterface::OpenGL);
        Scene view = scene();
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        player.setAudioOutput(false);
        view.item->setPlayer(&player);

        // Nothing opens before the item has its renderer.
        QCoro::Task<> opening = player.open(m_clip);
        // The window is not shown yet, so after this wait the opening must still be pending.
        QTest::qWait(200);
        QVERIFY(!opening.isReady());
        QVERIFY(!player.videoOutputReady());

        view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(player.videoOutputReady(), 10000);
        test::wait(std::move(opening));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 400, 15000);
        QCOMPARE(player.mpvProperty(QStringLiteral("current-vo")).toString(), QStringLiteral("libmpv"));

        // Row 40 lies in the red half and row 200 in the blue one. The grab is repeated until a
        // frame with the picture has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(isMostly(view.window->grabWindow().pixel(160, 40), 255, 0, 0), 5000);
        const QImage image = view.window->grabWindow();
        QVERIFY2(isMostly(image.pixel(160, 200), 0, 0, 255), qPrintable(QString::number(image.pixel(160, 200), 16)));

        // A released player leaves a black picture; the renderer gives its core back.
        player.dispose();
        QTRY_VERIFY_WITH_TIMEOUT(isMostly(view.window->grabWindow().pixel(160, 40), 0, 0, 0), 5000);
    }

    void theItemMayGoBeforeThePlayer()
    {
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        player.setAudioOutput(false);
        {
            // This block's end destroys the window and the item while the player lives on.
            Scene view = scene();
            view.item->setPlayer(&player);
            view.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
            QTRY_VERIFY_WITH_TIMEOUT(player.videoOutputReady(), 10000);
            test::wait(player.open(m_clip));
            QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 200, 15000);
        }
        // The render context went with the window; the next open waits for a new output.
        QTRY_VERIFY(!player.videoOutputReady());
        // A valid answer shows that the core outlived its output.
        QVERIFY(player.mpvProperty(QStringLiteral("mpv-version")).isValid());

        Scene again = scene();
        again.item->setPlayer(&player);
        again.window->show();
        QTRY_VERIFY_WITH_TIMEOUT(player.videoOutputReady(), 10000);
        test::wait(player.open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 200, 15000);
    }
};

int main(int argc, char *argv[])
{
    // The graphics API has to be chosen before the first window sets up its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // On Unix QGuiApplication takes the locale from the environment, and libmpv requires "C" for
    // LC_NUMERIC, so this must follow the application and precede the first player.
    std::setlocale(LC_NUMERIC, "C");
    TestMpvVideoItem test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mpv_video_item.moc"
