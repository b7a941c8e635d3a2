/*
 * Plays generated clips through libmpv's OpenGL renderer in a real QQuickWindow and judges the
 * result by grabbed pixels, framebuffer sizes and the renderer's statistics. A player made with
 * videoOutput holds back its open until the MpvVideoItem it is set on has a render context, which
 * needs a shown window; the usual order is therefore to attach the player, show the window, then
 * wait for the open. Rendering and statistics reads proceed apart from the UI thread, so most
 * results are polled with a time-out.
 */
#include "core/async.h"
#include "playback/engine/media_engine.h"
#include "support/media_fixture.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_video_item.h"
#include "playback/enhancement/video_enhancement_mpv.h"
#include "playback/engine/video_output_size.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <clocale>
#include <memory>

namespace {

// Video encoding and the conversion from YUV shift pure colours, so a channel may be off by up to
// 59: for red, (200, 30, 30) passes and (190, 0, 0) does not. Alpha is ignored.
bool isMostly(QRgb pixel, int red, int green, int blue)
{
    return qAbs(qRed(pixel) - red) < 60 && qAbs(qGreen(pixel) - green) < 60 && qAbs(qBlue(pixel) - blue) < 60;
}

// The output size as mpv's core sees it, which can lag behind the item's framebuffer. If the
// property is unavailable the empty map yields 0 x 0, so a polling caller simply tries again.
QSize osdSize(const MpvPlayer &player)
{
    const QVariantMap osd = player.mpvProperty(QStringLiteral("osd-dimensions")).toMap();
    return QSize(osd.value(QStringLiteral("w")).toInt(), osd.value(QStringLiteral("h")).toInt());
}

// The UI loop's longest pause while `task` runs, with a 1 ms timer ticking.
template<typename T>
std::pair<T, qint64> whileTicking(QCoro::Task<T> task)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // A tick that comes late measures how long the loop was held: ticks at 1, 2 and 40 ms give
        // a longest pause of 38.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    timer.start();
    // Runs the event loop until the task ends, which is what lets the timer tick.
    T value = test::wait(std::move(task));
    // The stretch from the last tick to the end counts too; otherwise a block just before the task
    // finished would go unseen.
    longest = std::max(longest, clock.elapsed() - last);
    return {std::move(value), longest};
}

// Collects the descriptions of the passes mpv lists under "fresh", one on a line, so that a caller
// can search the text for part of a name. Without that list the result is empty.
QString passNames(const QVariant &passes)
{
    QStringList names;
    for (const QVariant &pass : passes.toMap().value(QStringLiteral("fresh")).toList())
        names << pass.toMap().value(QStringLiteral("desc")).toString();
    return names.join(QLatin1Char('\n'));
}

} // namespace

// The picture drawn by libmpv's OpenGL renderer into the scene graph (needs the X display).
class TestMpvVideoItem : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The small clip, 320x240, red above blue, used where colours and orientation matter.
    QString m_clip;
    // The large clip, 1280x720 and eight seconds long, used for output sizes and statistics.
    QString m_wide;

    // The window owns the item through its content item, so `item` is valid only as long as
    // `window` lives.
    struct Scene {
        std::unique_ptr<QQuickWindow> window;
        MpvVideoItem *item = nullptr;
    };

    // Leaves the window hidden, so a test can attach a player, or check what waits, before a
    // render context exists.
    static Scene scene()
    {
        Scene scene;
        scene.window = std::make_unique<QQuickWindow>();
        scene.window->resize(320, 240);
        scene.item = new MpvVideoItem(scene.window->contentItem());
        scene.item->setSize(QSizeF(320, 240));
        return scene;
    }

    // Members are destroyed in reverse order: the enhancement goes before the player it points to,
    // and the player before the item that draws it.
    struct Playing {
        Scene view;
        std::unique_ptr<MpvPlayer> player;
        std::unique_ptr<VideoEnhancementMpv> mpv;
    };

    // The wide clip playing under the renderer, with the enhancement's access to its core.
    void startWide(Playing &playing)
    {
        playing.view = scene();
        MpvPlayerOptions options;
        options.videoOutput = true;
        playing.player = std::make_unique<MpvPlayer>(options);
        playing.player->setAudioOutput(false);
        // Attached before the window is shown, so the item already knows its player when rendering
        // begins.
        playing.view.item->setPlayer(playing.player.get());
        playing.view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(playing.view.window.get()));
        playing.mpv = std::make_unique<VideoEnhancementMpv>(playing.player.get());
        test::wait(playing.mpv->initialize());
        test::wait(playing.player->open(m_wide));
        // A position of 200 ms shows that the file is playing, not merely opened.
        QTRY_VERIFY_WITH_TIMEOUT(playing.player->position() >= 200, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        MediaEngine::initialize();
        // Red above blue: a picture drawn upside down shows at once.
        m_clip = m_dir.filePath(QStringLiteral("halves.mp4"));
        // The box covers rows 120 to 239, so the pixel tests at y = 40 and y = 200 fall well
        // inside the red and the blue half.
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("color=c=red:s=320x240:r=25:d=3,"
                                                "drawbox=x=0:y=120:w=320:h=120:color=blue:t=fill"),
                                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p"), m_clip}));
        m_wide = m_dir.filePath(QStringLiteral("wide.mp4"));
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=1280x720:rate=25:duration=8"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), m_wide}));
    }

    void waitingForTheOutputEndsWithThePlayer()
    {
        Scene view = scene();
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        view.item->setPlayer(&player);
        // Never shown, so no render context comes.
        QCoro::Task<> ready = view.item->surfaceReady();
        // Handles events for a moment, to show that the task is waiting and not just slow to
        // start.
        QTest::qWait(100);
        QVERIFY(!ready.isReady());
        player.dispose();
        // Disposing the player ends the wait with an error that test::wait passes on; without it
        // the task would hang, as the window never appears.
        QVERIFY_THROWS_EXCEPTION(PlayerError, test::wait(std::move(ready)));
    }

    // The framebuffer has the asked size, else the picture's own; libmpv's idea of the output follows.
    void rendersAtTheAskedSize()
    {
        Scene view = scene();
        view.window->resize(640, 360);
        view.item->setSize(QSizeF(640, 360));
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        player.setAudioOutput(false);
        view.item->setPlayer(&player);
        VideoOutputSizeAdapter adapter(view.item);
        // Nothing has been rendered yet, so there is no size to report.
        QVERIFY(!adapter.actualSize());
        view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        test::wait(adapter.initialize());
        test::wait(player.open(m_wide));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 200, 15000);

        // With no target set the framebuffer takes the clip's 1280x720, although the item measures
        // only 640x360.
        QTRY_COMPARE_WITH_TIMEOUT(adapter.actualSize(), std::optional<QSize>(QSize(1280, 720)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(player), QSize(1280, 720), 5000);

        // Fractional sizes are rounded to whole pixels: 1919.6 becomes 1920 and 1080.4 becomes
        // 1080.
        test::wait(adapter.setTarget(QSizeF(1919.6, 1080.4)));
        QTRY_COMPARE_WITH_TIMEOUT(view.item->renderedSize(), std::optional<QSize>(QSize(1920, 1080)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(player), QSize(1920, 1080), 5000);

        // Paused, a new size still gets its picture.
        player.pause();
        test::wait(adapter.setTarget(QSizeF(960, 540)));
        QTRY_COMPARE_WITH_TIMEOUT(view.item->renderedSize(), std::optional<QSize>(QSize(960, 540)), 5000);
        // Clearing the target returns to the clip's own size, still while paused.
        test::wait(adapter.setTarget(std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(view.item->renderedSize(), std::optional<QSize>(QSize(1280, 720)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(player), QSize(1280, 720), 5000);
        test::wait(adapter.close());
    }

    // Renderer statistics are answered on the render thread: read off the UI thread, they arrive while the
    // UI loop keeps running.
    void rendererStatisticsArriveWithoutHoldingTheUiThread()
    {
        Playing playing;
        startWide(playing);
        // A failed check inside startWide returns only from that helper, so the test has to stop
        // itself before it uses a half-built player.
        if (QTest::currentTestFailed())
            return;
        MpvPlayer &player = *playing.player;
        VideoEnhancementMpv &mpv = *playing.mpv;

        // Both states matter: while playing, new frames keep the renderer busy; while paused, no
        // frame is due.
        for (const bool playing : {true, false}) {
            // Inside the loop `playing` is the bool and hides the struct, which is reached through
            // the two references taken above.
            if (!playing) {
                player.pause();
                QTRY_VERIFY(!player.playing());
            }
            const auto [passes, longestGap] = whileTicking(mpv.readOffThread(QStringLiteral("vo-passes")));
            QVERIFY2(passes.toMap().contains(QStringLiteral("fresh")), qPrintable(passes.toString()));
            // The limit leaves room for ordinary delays in the window's work; a read that blocked
            // the loop for longer shows up as a single gap above it.
            QVERIFY2(longestGap < 250, qPrintable(QString::number(longestGap)));
        }
    }

    // The UI thread calls libmpv while a statistics read waits for the renderer: the render thread answers it by
    // itself, else the core would wait for a frame only the blocked UI thread could schedule.
    void aStatisticsReadLeavesTheUiThreadFreeToCallTheCore()
    {
        Playing playing;
        startWide(playing);
        if (QTest::currentTestFailed())
            return;
        MpvPlayer &player = *playing.player;
        VideoEnhancementMpv &mpv = *playing.mpv;
        // Paused, no frame is due to carry the answer.
        player.pause();
        QTRY_VERIFY(!player.playing());
        // Lets frames already under way at the pause finish, so that none of them can carry the
        // answer.
        QTest::qWait(300);
        // Repeated because the outcome depends on how the threads happen to meet.
        for (int round = 0; round < 5; ++round) {
            // Fresh in each round, so an earlier answer cannot pass for this one.
            QVariant passes;
            bool done = false;
            // The lambda is a temporary that is gone after this statement, while the coroutine may
            // still be suspended. Parameters are kept in the coroutine's frame but captures would
            // vanish with the lambda, so the pointers are passed in.
            fireAndForget([](VideoEnhancementMpv *mpv, QVariant *passes, bool *done) -> QCoro::Task<> {
                *passes = co_await mpv->readOffThread(QStringLiteral("vo-passes"));
                *done = true;
            }(&mpv, &passes, &done));
            // Long enough for the read to reach the renderer, with no event handled meanwhile.
            QThread::msleep(100);
            // A synchronous call into the core with the read still pending: if the answer needed
            // the UI thread, both would wait on each other here.
            QCOMPARE(player.mpvProperty(QStringLiteral("pause")).toBool(), true);
            // Events are handled again from here on, so the coroutine can resume and store its
            // result.
            QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
            QVERIFY2(passes.toMap().contains(QStringLiteral("fresh")), qPrintable(passes.toString()));
        }
    }

    void eachShaderDoublesThePicture_data()
    {
        QTest::addColumn<QString>("shader");
        // Parts of pass descriptions, matched by substring, which is why some stop in the middle
        // of a parenthesis.
        QTest::addColumn<QStringList>("passes");
        QTest::newRow("RAVU-Lite for YUV") << "ravu-lite-ar-r2.hook" << QStringList{"RAVU-Lite-AR (step2"};
        QTest::newRow("RAVU for RGB") << "ravu-r2-rgb.hook" << QStringList{"RAVU (step4"};
        QTest::newRow("FSRCNNX") << "FSRCNNX_x2_8-0-4-1.glsl"
                                 << QStringList{"feature map 1", "mapping 1_1", "sub-band residuals 1",
                                                "sub-pixel convolution 1", "aggregation"};
        QTest::newRow("Anime4K") << "Anime4K_Upscale_Denoise_CNN_x2_S.glsl"
                                 << QStringList{"Anime4K", "Depth-to-Space"};
    }

    // Compiles without an error, runs its passes, and leaves the picture upright and in its colours. (A shader
    // that fails to compile is still listed among the passes, so the log is checked too.)
    void eachShaderDoublesThePicture()
    {
        QFETCH(QString, shader);
        QFETCH(QStringList, passes);
        Scene view = scene();
        MpvPlayerOptions options;
        options.videoOutput = true;
        // Warnings must reach logMessage as well, since shader trouble may be logged below error
        // level.
        options.logLevel = QStringLiteral("warn");
        MpvPlayer player(options);
        player.setAudioOutput(false);
        QStringList problems;
        connect(&player, &Player::logMessage, this,
                [&problems](const QString &prefix, const QString &level, const QString &text) {
                    static const QRegularExpression shaderTrouble(QStringLiteral("shader|compil|glsl|pass"),
                                                                  QRegularExpression::CaseInsensitiveOption);
                    // Errors and fatal messages count whatever they say; other levels count only
                    // if the text mentions shaders, as "compile" does through "compil".
                    if (level == QStringLiteral("error") || level == QStringLiteral("fatal")
                        || shaderTrouble.match(text).hasMatch())
                        problems << prefix + QStringLiteral(": ") + text;
                });
        view.item->setPlayer(&player);
        view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        VideoEnhancementMpv mpv(&player);
        test::wait(mpv.initialize());
        // Set before the open, so the frames examined below come after the shader was chosen.
        mpv.setStrings({QStringLiteral(ASSET_SOURCE_DIR "/") + shader});
        // Twice the clip's size, so that nothing scales after the shader.
        view.item->setRenderSize(QSize(640, 480));
        test::wait(player.open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 400, 15000);
        // The statistics are read only once a frame of the doubled size exists.
        QTRY_COMPARE_WITH_TIMEOUT(view.item->renderedSize(), std::optional<QSize>(QSize(640, 480)), 5000);

        const QString names = passNames(test::wait(mpv.readOffThread(QStringLiteral("vo-passes"))));
        for (const QString &pass : passes)
            QVERIFY2(names.contains(pass), qPrintable(names));
        // Polled, as the window may still show an earlier state. The window stays 320x240, so the
        // enlarged picture is scaled back onto it and the sample points keep their place.
        QTRY_VERIFY_WITH_TIMEOUT(isMostly(view.window->grabWindow().pixel(160, 40), 255, 0, 0), 5000);
        const QImage image = view.window->grabWindow();
        QVERIFY2(isMostly(image.pixel(160, 200), 0, 0, 255), qPrintable(QString::number(image.pixel(160, 200), 16)));
        // Checked last, so that messages from the whole run are included.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void drawsThePictureUprightOnceTheOutputIsReady()
    {
        // The choice made in main must have taken effect, as libmpv draws here through OpenGL.
        QCOMPARE(QQuickWindow::graphicsApi(), QSGRendererInterface::OpenGL);
        Scene view = scene();
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        player.setAudioOutput(false);
        view.item->setPlayer(&player);

        // Nothing opens before the item has its renderer.
        QCoro::Task<> opening = player.open(m_clip);
        QTest::qWait(200);
        QVERIFY(!opening.isReady());
        QVERIFY(!player.videoOutputReady());

        view.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(player.videoOutputReady(), 10000);
        // The same task that was waiting before the window appeared now completes; the file is not
        // opened a second time.
        test::wait(std::move(opening));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 400, 15000);
        // "libmpv" is the output mpv uses when the application renders the picture, so no separate
        // mpv window is involved.
        QCOMPARE(player.mpvProperty(QStringLiteral("current-vo")).toString(), QStringLiteral("libmpv"));

        QTRY_VERIFY_WITH_TIMEOUT(isMostly(view.window->grabWindow().pixel(160, 40), 255, 0, 0), 5000);
        const QImage image = view.window->grabWindow();
        QVERIFY2(isMostly(image.pixel(160, 200), 0, 0, 255), qPrintable(QString::number(image.pixel(160, 200), 16)));

        // A released player takes its picture along: the item draws nothing, and what lies behind it shows (the
        // window's white here, the page's black pane in the application).
        player.dispose();
        // Polled, because the item clears with a later frame and not within dispose().
        QTRY_VERIFY_WITH_TIMEOUT(isMostly(view.window->grabWindow().pixel(160, 40), 255, 255, 255), 5000);
    }

    void theItemMayGoBeforeThePlayer()
    {
        // Declared outside the inner block, so the player outlives the first window and its item.
        MpvPlayerOptions options;
        options.videoOutput = true;
        MpvPlayer player(options);
        player.setAudioOutput(false);
        {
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
        // Losing the output leaves the core running and able to answer.
        QVERIFY(player.mpvProperty(QStringLiteral("mpv-version")).isValid());

        Scene again = scene();
        again.item->setPlayer(&player);
        again.window->show();
        QTRY_VERIFY_WITH_TIMEOUT(player.videoOutputReady(), 10000);
        // Shows that the same player can take a new item and play again after its first output is
        // gone.
        test::wait(player.open(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 200, 15000);
    }
};

// Written out instead of using Qt Test's macro, because the steps have a fixed order: the graphics
// API is chosen before any window exists, and the numeric locale is set after QGuiApplication,
// whose constructor may apply the environment's locale.
int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestMpvVideoItem test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mpv_video_item.moc"
