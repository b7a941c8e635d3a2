#include "playback/engine/media_engine.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_video_item.h"
#include "playback/enhancement/video_enhancement.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The enhancement on real libmpv drawing into the scene graph (needs the X display). This machine renders with
// llvmpipe, which the log marks as a software rasteriser; the shaders run on it only when that verdict is
// overridden.
namespace {

QSize osdSize(const MpvPlayer &player)
{
    const QVariantMap osd = player.mpvProperty(QStringLiteral("osd-dimensions")).toMap();
    return QSize(osd.value(QStringLiteral("w")).toInt(), osd.value(QStringLiteral("h")).toInt());
}

QStringList shaders(const MpvPlayer &player)
{
    QStringList list;
    for (const QVariant &item : player.mpvProperty(QStringLiteral("glsl-shaders")).toList())
        list << item.toString();
    return list;
}

// The bundled assets with one shader replaced, and a manifest that vouches for the replacement.
bool replaceShader(const QString &folder, const QString &name, const QString &replacement)
{
    const QDir bundled(QStringLiteral(ASSET_SOURCE_DIR));
    for (const QString &file : bundled.entryList(QDir::Files)) {
        if (!QFile::copy(bundled.filePath(file), QDir(folder).filePath(file)))
            return false;
    }
    QFile source(replacement);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    QFile::remove(QDir(folder).filePath(name));
    QFile target(QDir(folder).filePath(name));
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size())
        return false;
    target.close();
    QFile manifestFile(QDir(folder).filePath(QStringLiteral("manifest.json")));
    if (!manifestFile.open(QIODevice::ReadOnly))
        return false;
    QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    manifestFile.close();
    QJsonObject shaders = manifest.value(QStringLiteral("shaders")).toObject();
    shaders.insert(name, QJsonObject{{QStringLiteral("sha256"),
                                      QString::fromLatin1(
                                          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                                     {QStringLiteral("bytes"), bytes.size()}});
    manifest.insert(QStringLiteral("shaders"), shaders);
    QFile::remove(manifestFile.fileName());
    if (!manifestFile.open(QIODevice::WriteOnly))
        return false;
    return manifestFile.write(QJsonDocument(manifest).toJson()) > 0;
}

// How far the picture is from one flat colour: the spread of its grey levels.
int spread(const QImage &image)
{
    int lowest = 255;
    int highest = 0;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            const int grey = qGray(image.pixel(x, y));
            lowest = std::min(lowest, grey);
            highest = std::max(highest, grey);
        }
    }
    return highest - lowest;
}

// The share of the picture near black. The test picture has none; a scaler whose weights went bad leaves
// black rows, often with enough colour between them to pass for a picture by its spread.
double darkShare(const QImage &image)
{
    int dark = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            dark += qGray(image.pixel(x, y)) < 24;
            ++all;
        }
    }
    return all ? double(dark) / all : 1.0;
}

VideoEnhancementPreferences automatic()
{
    VideoEnhancementPreferences preferences;
    preferences.mode = VideoEnhancementPreferences::Mode::Automatic;
    return preferences;
}

} // namespace

class TestVideoEnhancementRender : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

    struct Scene {
        std::unique_ptr<QQuickWindow> window;
        MpvVideoItem *item = nullptr;
        std::unique_ptr<MpvPlayer> player;
        std::unique_ptr<VideoEnhancementController> controller;
        // Each status the controller showed, in order.
        QStringList statuses;

        void recordStatuses()
        {
            QObject::connect(controller.get(), &VideoEnhancementController::changed, controller.get(), [this] {
                if (statuses.isEmpty() || statuses.last() != controller->status())
                    statuses << controller->status();
            });
        }

        ~Scene()
        {
            if (controller)
                (void)test::wait(controller->close());
            controller.reset();
            if (player)
                player->dispose();
        }
    };

    // A 960 × 540 window playing the 720p clip, its enhancement told the pane is `pane`.
    void play(Scene &scene, QSize pane = {1920, 1080})
    {
        scene.window = std::make_unique<QQuickWindow>();
        scene.window->resize(960, 540);
        scene.item = new MpvVideoItem(scene.window->contentItem());
        scene.item->setSize(QSizeF(960, 540));
        MpvPlayerOptions options;
        options.videoOutput = true;
        options.logLevel = QStringLiteral("v");
        scene.player = std::make_unique<MpvPlayer>(options);
        scene.player->setAudioOutput(false);
        scene.item->setPlayer(scene.player.get());
        scene.controller = std::make_unique<VideoEnhancementController>(QString(), scene.player.get(), automatic(),
                                                                        QStringList(), scene.item);
        QVERIFY(scene.controller->supported());
        scene.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(scene.window.get()));
        test::wait(scene.player->open(m_clip, {}));
        QTRY_VERIFY_WITH_TIMEOUT(scene.player->position() >= 300, 15000);
        scene.controller->setViewport(pane, false);
        scene.controller->mediaReady();
    }

    // Into the folder of the screenshots when one is named, else beside the test.
    static QString shotPath(const QString &name)
    {
        const QString folder = qEnvironmentVariableIsSet("KAVELIN_SHOTS") ? qEnvironmentVariable("KAVELIN_SHOTS")
                                                                          : QCoreApplication::applicationDirPath();
        return QDir(folder).filePath(name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These checks look at the picture; a loaded machine's slow frames must not lower it meanwhile.
        VideoEnhancementController::setJudgePerformance(false);
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        MediaEngine::initialize();
        m_clip = m_dir.filePath(QStringLiteral("hd.mp4"));
        QVERIFY(test::makeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=1280x720:rate=25:duration=20"), QStringLiteral("-c:v"),
                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), m_clip}));
    }

    void cleanup() { VideoEnhancementController::setTrustSoftwareRenderer(false); }

    void theSoftwareRendererKeepsTheOriginal()
    {
        Scene scene;
        play(scene);
        QTRY_COMPARE_WITH_TIMEOUT(scene.controller->status(), QStringLiteral("当前渲染环境保持原画"), 10000);
        QVERIFY(!scene.controller->canCompare());
        QCOMPARE(shaders(*scene.player), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1280, 720), 5000);
    }

    void ravuRunsAndTheNextEpisodeLosesIt()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        Scene scene;
        play(scene);
        // Confirming, or already confirmed by the monitor.
        QTRY_VERIFY_WITH_TIMEOUT(scene.controller->status().endsWith(QStringLiteral("轻量增强")), 10000);
        const QStringList applied = shaders(*scene.player);
        QCOMPARE(applied.size(), 1);
        QVERIFY2(applied.first().startsWith(VideoEnhancementAssets::installFolder()), qPrintable(applied.first()));
        QVERIFY(applied.first().endsWith(QStringLiteral("-ravu-lite-ar-r2.hook")));
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1920, 1080), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(scene.item->renderedSize(), std::optional<QSize>(QSize(1920, 1080)), 5000);
        QCOMPARE(scene.controller->detail(), QStringLiteral("1280×720 → 1920×1080"));
        // On llvmpipe the scaler whose weight rows are full.
        QCOMPARE(scene.player->mpvProperty(QStringLiteral("scale")).toString(), QStringLiteral("spline64"));

        // The same frame with the shader and without it, at the same size.
        scene.player->pause();
        QTRY_VERIFY(!scene.player->playing());
        QTest::qWait(500);
        const QImage enhanced = scene.window->grabWindow();
        QVERIFY2(darkShare(enhanced) < 0.05, qPrintable(QString::number(darkShare(enhanced))));
        test::wait(scene.controller->toggleCompareAsync());
        QCOMPARE(scene.controller->status(), QStringLiteral("原画对比中"));
        QCOMPARE(shaders(*scene.player), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1920, 1080), 5000);
        QTest::qWait(500);
        const QImage original = scene.window->grabWindow();
        QCOMPARE(original.size(), enhanced.size());
        // Side by side, the middle of the picture enlarged twice: enhanced on the left.
        const QRect corner(590, 325, 250, 150);
        QImage pair(corner.width() * 4 + 8, corner.height() * 2, QImage::Format_RGB32);
        pair.fill(Qt::white);
        QPainter painter(&pair);
        painter.drawImage(QRect(0, 0, corner.width() * 2, corner.height() * 2), enhanced.copy(corner));
        painter.drawImage(QRect(corner.width() * 2 + 8, 0, corner.width() * 2, corner.height() * 2),
                          original.copy(corner));
        painter.end();
        QVERIFY(pair.save(shotPath(QStringLiteral("render-ravu-vs-original"))));
        QVERIFY(enhanced.save(shotPath(QStringLiteral("render-ravu"))));
        QVERIFY(original.save(shotPath(QStringLiteral("render-original"))));
        // A trigger that came meanwhile may have superseded the comparison's end after it cleared the effects:
        // the shader is back once the application it scheduled has run.
        test::wait(scene.controller->toggleCompareAsync());
        QTRY_COMPARE(shaders(*scene.player), applied);

        // The next episode starts from the video's own picture.
        test::wait(scene.controller->beforeMedia());
        QCOMPARE(shaders(*scene.player), QStringList{});
        QCOMPARE(scene.player->mpvProperty(QStringLiteral("scale")).toString(), QStringLiteral("bilinear"));
        scene.player->play();
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1280, 720), 5000);
    }

    // The monitor confirms the shader from the pass names the renderer reports for its frames.
    void aSoundShaderIsConfirmedFromItsPasses()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        Scene scene;
        play(scene);
        scene.recordStatuses();
        QTRY_COMPARE_WITH_TIMEOUT(scene.controller->status(), QStringLiteral("轻量增强"), 15000);
        QVERIFY2(scene.statuses.contains(QStringLiteral("正在确认轻量增强")),
                 qPrintable(scene.statuses.join(u',')));
        QVERIFY(scene.controller->detail().startsWith(QStringLiteral("1280×720 → 1920×1080")));
        QVERIFY(!scene.controller->detail().contains(QStringLiteral("回退")));
    }

    // A shader that fails to compile still lists its pass, while the picture turns flat: the renderer's log
    // blames it, and plain scaling takes over.
    void aBrokenShaderIsBlamedFromTheLog()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        QTemporaryDir assets;
        QVERIFY(assets.isValid());
        QVERIFY(replaceShader(assets.path(), QStringLiteral("ravu-lite-ar-r2.hook"),
                              QStringLiteral(TEST_ASSET_DIR "/broken-ravu-lite-ar-r2.hook")));
        const QString bundled = VideoEnhancementAssets::root();
        VideoEnhancementAssets::setRoot(assets.path());
        const auto restore = qScopeGuard([&bundled] { VideoEnhancementAssets::setRoot(bundled); });

        Scene scene;
        QStringList errors;
        play(scene);
        connect(scene.player.get(), &Player::logMessage, scene.player.get(),
                [&errors](const QString &prefix, const QString &level, const QString &) {
                    if (level == u"error")
                        errors << prefix;
                });
        scene.recordStatuses();
        QTRY_COMPARE_WITH_TIMEOUT(scene.controller->status(), QStringLiteral("高质量缩放"), 15000);
        QVERIFY2(errors.contains(QStringLiteral("libmpv_render")), qPrintable(errors.join(u',')));
        QVERIFY2(scene.statuses.contains(QStringLiteral("正在恢复原画播放")),
                 qPrintable(scene.statuses.join(u',')));
        QVERIFY(!scene.statuses.contains(QStringLiteral("轻量增强")));
        QCOMPARE(shaders(*scene.player), QStringList{});
        QVERIFY(scene.controller->detail().endsWith(QStringLiteral("增强不可用，已自动回退")));
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1920, 1080), 5000);
        QTest::qWait(500);
        const QImage picture = scene.window->grabWindow();
        QVERIFY(picture.save(shotPath(QStringLiteral("render-after-broken-shader"))));
        QVERIFY2(spread(picture) > 100, qPrintable(QString::number(spread(picture))));
        QVERIFY2(darkShare(picture) < 0.05, qPrintable(QString::number(darkShare(picture))));

        // Scaling fails too: the plain picture at the video's own size.
        Q_EMIT scene.player->logMessage(QStringLiteral("vo/gpu"), QStringLiteral("error"),
                                        QStringLiteral("renderer failed"));
        QTRY_COMPARE_WITH_TIMEOUT(scene.controller->status(), QStringLiteral("增强不可用，已恢复原画"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(1280, 720), 5000);
        QCOMPARE(scene.player->mpvProperty(QStringLiteral("scale")).toString(), QStringLiteral("bilinear"));
        QTest::qWait(500);
        const QImage plain = scene.window->grabWindow();
        QVERIFY(plain.save(shotPath(QStringLiteral("render-after-giving-up"))));
        QVERIFY(spread(plain) > 100);
    }

    // The comparison of a picture scaled down puts back an unset "dscale" without breaking the renderer.
    void comparingADownscaledPictureKeepsDrawing()
    {
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        Scene scene;
        play(scene, {960, 540});
        QTRY_VERIFY_WITH_TIMEOUT(scene.controller->status().endsWith(QStringLiteral("高质量缩放")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(osdSize(*scene.player), QSize(960, 540), 5000);
        QTest::qWait(500);
        const QImage scaled = scene.window->grabWindow();
        QVERIFY2(darkShare(scaled) < 0.05, qPrintable(QString::number(darkShare(scaled))));
        test::wait(scene.controller->toggleCompareAsync());
        QCOMPARE(scene.controller->status(), QStringLiteral("原画对比中"));
        const qint64 from = scene.player->position();
        QTRY_VERIFY_WITH_TIMEOUT(scene.player->position() >= from + 1000, 10000);
        const QImage image = scene.window->grabWindow();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY(middle.red() + middle.green() + middle.blue() > 60);
        test::wait(scene.controller->toggleCompareAsync());
        QTRY_VERIFY(scene.controller->status().endsWith(QStringLiteral("高质量缩放")));
    }
};

QTEST_MAIN(TestVideoEnhancementRender)
#include "tst_video_enhancement_render.moc"
