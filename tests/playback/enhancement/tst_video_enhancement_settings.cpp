/*
 * Drives the enhancement panel with mouse clicks in a shown window and reads back its texts,
 * enabled flags and selection. A click makes the panel emit a signal, a host object passes it to
 * the controller, and the controller's new state returns to the panel through bindings. The
 * controller runs on a scripted player, output and core, so a test sets properties or emits log
 * lines to bring a status about. It must be built before the window is shown, and pending work is
 * let through by moving a manual clock. Screenshots are saved on the way but compared with
 * nothing.
 */
#include "playback/enhancement/video_enhancement.h"
#include "support/fake_device_channel.h"
#include "support/fake_enhancement_access.h"
#include "support/fake_player.h"
#include "support/quick_items.h"
#include "support/scopes.h"
#include "support/test_support.h"
#include "ui/quick_setup.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// The enhancement block as the menu and the television settings show it, over a controller on a scripted core.
namespace {

using test::findItem;
using Mode = VideoEnhancementPreferences::Mode;

// The `busy` property stays writable on the root, so a test can change it while the panel is
// shown. The `panel` alias is how show() reaches the panel to connect its signals.
constexpr char kHost[] = R"(import QtQuick
import Kavelin.Ui
import Kavelin.Playback
ThemedLayout {
    id: host
    property string mode: "light"
    property QtObject controller
    property bool busy: false
    readonly property alias panel: panel
    width: 560; height: 640
    television: mode === "television"
    theme: mode === "television" ? AppTheme.televisionTheme(AppTheme.dark)
                                 : mode === "dark" ? AppTheme.dark : AppTheme.light
    Rectangle { anchors.fill: parent; color: host.theme.surface }
    VideoEnhancementSettings {
        id: panel
        x: 24; y: 24; width: parent.width - 48
        controller: host.controller
        television: host.television
        busy: host.busy
    }
}
)";

QVariantMap video720()
{
    // Stored and display size agree and the pixel ratio is 1.0, so the detail line reads 1280×720
    // with no correction for pixel shape.
    return {{"w", 1280},          {"h", 720},           {"dw", 1280}, {"dh", 720},
            {"pixelformat", "yuv420p"}, {"primaries", "bt.709"}, {"gamma", "bt.1886"}, {"par", 1.0}};
}

} // namespace

// What the panel asks of its host: the host saves the choice and hands it to the controller.
class PanelHost : public QObject
{
    Q_OBJECT
public:
    // Not owned. makeController() sets it, and both slots use it without a check, so no click may
    // come earlier.
    VideoEnhancementController *controller = nullptr;
    // One "mode/content" entry for each change signal, oldest first; an empty list shows that a
    // click had no effect.
    QStringList picked;
    int compares = 0;

public Q_SLOTS:
    // Records the pair, then gives the controller preferences rebuilt from the same two strings. A
    // click on automatic, for example, leaves "automatic/automatic" in the list.
    void pick(const QString &mode, const QString &content)
    {
        picked << mode + u'/' + content;
        controller->setPreferences(VideoEnhancementPreferences::fromJson(
            Json{{"mode", mode.toStdString()}, {"content", content.toStdString()}}));
    }
    void compare()
    {
        ++compares;
        controller->toggleCompare();
    }
};

// One set of members serves all the tests, so cleanup() has to clear what the next test would
// otherwise see.
class TestVideoEnhancementSettings : public QObject
{
    Q_OBJECT

    test::ManualClockScope m_clock;
    // Declared before the scope that installs it, so the channel is still alive when that scope
    // ends.
    FakeDeviceChannel m_channel;
    test::InstanceScope<DeviceChannel> m_installChannel{&m_channel};
    // Shared with the access object given to the controller, so a test can still change what the
    // core reports after construction.
    std::shared_ptr<FakeEnhancementAccess::Core> m_core;
    // The controller gets plain pointers to the player and the output. Members are destroyed in
    // reverse order: the view before the controller, and the controller before the two objects it
    // points to.
    std::unique_ptr<FakePlayer> m_player;
    std::unique_ptr<FakeVideoOutput> m_output;
    std::unique_ptr<VideoEnhancementController> m_controller;
    std::unique_ptr<QQuickView> m_view;
    PanelHost m_host;

    // Builds a fresh core, player, output and controller, and returns once the controller has
    // settled. With `supported` false the controller gets a null access, which stands for a
    // platform without enhancement. The previous controller must be gone by now, since replacing
    // the player would take it from under that controller; cleanup() sees to this.
    VideoEnhancementController *makeController(bool supported, Mode mode)
    {
        m_core = std::make_shared<FakeEnhancementAccess::Core>();
        m_core->properties = {{"current-vo", "gpu"}, {"glsl-shaders", QVariantList{}}, {"vf", QVariantList{}},
                              {"scale", "bilinear"},   {"dscale", "bilinear"},        {"cscale", "bilinear"},
                              {"correct-downscaling", false}, {"fbo-format", "auto"}};
        m_player = std::make_unique<FakePlayer>();
        m_player->reportVideoParams(video720());
        m_output = std::make_unique<FakeVideoOutput>();
        VideoEnhancementPreferences preferences;
        preferences.mode = mode;
        m_controller = std::make_unique<VideoEnhancementController>(
            QString(), m_player.get(), preferences, QStringList(), m_output.get(),
            supported ? std::make_unique<FakeEnhancementAccess>(m_core) : nullptr);
        m_host.controller = m_controller.get();
        settle();
        return m_controller.get();
    }

    // Lets the controller finish what it has begun: queued events run first, then the clock moves,
    // then the idle task is awaited. A failed check here returns only from settle(); the calling
    // test runs on, though it is reported as failed.
    void settle()
    {
        QCoreApplication::processEvents();
        m_clock->advance(220);
        (void)test::wait(m_controller->idle());
        QTRY_VERIFY(!m_controller->busy());
    }

    // Opens the panel in the look "light", "dark" or "television" and connects it to the host. The
    // controller is read from the member, so makeController() has to run first.
    void show(const QString &look)
    {
        m_view = std::make_unique<QQuickView>();
        QuickSetup::prepareEngine(*m_view->engine());
        QQmlComponent component(m_view->engine());
        component.setData(kHost, QUrl());
        // Initial properties are set before creation completes, so the panel's bindings see the
        // controller and the look from the start.
        auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"mode", look}, {"controller", QVariant::fromValue<QObject *>(m_controller.get())}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        m_view->setContent(QUrl(), &component, root);
        m_view->resize(560, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QObject *panel = root->property("panel").value<QObject *>();
        QVERIFY(panel);
        // The panel is known here only as a QObject, so its signals are connected by text
        // signature. A changed parameter list breaks this at run time, not at compile time.
        connect(panel, SIGNAL(changed(QString, QString)), &m_host, SLOT(pick(QString, QString)));
        connect(panel, SIGNAL(compare()), &m_host, SLOT(compare()));
    }

    // Null when the panel has not created the item, which the tests keep apart from an item that
    // exists but is hidden or disabled.
    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_view->rootObject(), name); }
    // False for a missing item as well as for a hidden one, so a negative check does not tell
    // which it was.
    [[nodiscard]] bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    [[nodiscard]] bool enabled(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isEnabled();
    }
    // Sends the click to the window at the item's centre, not to the item itself, so a disabled
    // item can be clicked too and has to ignore it. An item of 100 × 40 at scene position (24, 60)
    // is hit at (74, 80).
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre);
    }

    // Into the folder of the screenshots when one is named, else beside the test.
    void grab(const QString &name)
    {
        QTest::qWait(300);
        const QImage image = m_view->grabWindow();
        QVERIFY(!image.isNull());
        const QString folder = qEnvironmentVariableIsSet("KAVELIN_SHOTS") ? qEnvironmentVariable("KAVELIN_SHOTS")
                                                                          : QCoreApplication::applicationDirPath();
        // QImage::save() creates no directories, so a named folder has to exist or the check
        // fails.
        QVERIFY(image.save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }

private Q_SLOTS:
    // Moves QStandardPaths to its test locations, so files written there during the run stay apart
    // from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs after failed tests too. The view goes first because its panel holds the controller, and
    // the controller is closed and awaited before it is destroyed. The host lives as long as the
    // class, so its records are emptied by hand.
    void cleanup()
    {
        m_view.reset();
        if (m_controller)
            (void)test::wait(m_controller->close());
        m_controller.reset();
        m_host.picked.clear();
        m_host.compares = 0;
    }

    void unsupportedOffersOnlyOff()
    {
        makeController(false, Mode::Off);
        show("light");
        QVERIFY(enabled("enhancement-mode-off"));
        for (const char *mode : {"automatic", "economy", "quality"})
            QVERIFY2(!enabled(QStringLiteral("enhancement-mode-") + QLatin1String(mode)), mode);
        QVERIFY(shown("enhancement-status"));
        QCOMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("当前平台暂不支持画质增强"));
        QVERIFY(!item("enhancement-content-automatic"));
        QVERIFY(!item("enhancement-compare"));
        // The empty list after this click shows that the disabled button sent no signal.
        click("enhancement-mode-quality");
        QCOMPARE(m_host.picked, QStringList{});
        grab("enhancement-unsupported");
    }

    void offToAutomaticRevealsTheRest()
    {
        makeController(true, Mode::Off);
        show("light");
        QVERIFY(!shown("enhancement-status"));
        QVERIFY(!item("enhancement-content-automatic"));
        QVERIFY(!item("enhancement-compare"));
        QVERIFY(item("enhancement-mode-off")->property("selected").toBool());
        grab("enhancement-off");

        click("enhancement-mode-automatic");
        // The content was never chosen, so the second half of the entry is the default.
        QCOMPARE(m_host.picked, QStringList{"automatic/automatic"});
        settle();
        // The item is looked up and checked for null on every try, so a button that is rebuilt
        // after the change leaves no stale pointer.
        QTRY_VERIFY(item("enhancement-mode-automatic") && item("enhancement-mode-automatic")->property("selected").toBool());
        for (const char *content : {"automatic", "general", "animation"})
            QVERIFY2(enabled(QStringLiteral("enhancement-content-") + QLatin1String(content)), content);
        QVERIFY(item("enhancement-content-automatic")->property("selected").toBool());
        QCOMPARE(item("enhancementContentNote")->property("text").toString(),
                 QStringLiteral("当前按通用画面增强；分类不准确时可手动切换。"));
        QVERIFY(shown("enhancement-status"));
        QCOMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("等待播放画面"));
        // Nothing is enhanced yet, so there is nothing to compare with.
        QVERIFY(shown("enhancement-compare"));
        QVERIFY(!enabled("enhancement-compare"));

        // The 1920×1080 viewport is 1.5 times the 720p video each way; both sizes appear in the
        // detail line.
        m_controller->setViewport({1920, 1080}, false);
        m_controller->mediaReady();
        settle();
        QTRY_VERIFY(enabled("enhancement-compare"));
        QCOMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("正在确认轻量增强"));
        QCOMPARE(item("enhancementDetail")->property("text").toString(), QStringLiteral("1280×720 → 1920×1080"));
        QCOMPARE(item("enhancement-compare")->property("text").toString(), QStringLiteral("原画对比"));
        grab("enhancement-automatic");

        click("enhancement-compare");
        QCOMPARE(m_host.compares, 1);
        QTRY_VERIFY(m_controller->comparing());
        QTRY_COMPARE(item("enhancement-compare")->property("text").toString(), QStringLiteral("恢复增强"));
        QCOMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("原画对比中"));
        grab("enhancement-comparing");

        click("enhancement-content-general");
        // The new content keeps the mode, hence automatic/general. The list still holds the first
        // pick, so only the last entry is compared.
        QCOMPARE(m_host.picked.last(), QStringLiteral("automatic/general"));
        QTRY_COMPARE(item("enhancementContentNote")->property("text").toString(),
                     QStringLiteral("动漫档适用于动画和 AI 动漫；写实 AI 画面建议使用通用档。"));
    }

    // Each mode's status over a playing 720p picture in a 1920 × 1080 pane.
    void modesShowTheirStatus_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("status");
        QTest::newRow("economy") << "economy" << "正在确认高质量缩放";
        QTest::newRow("quality") << "quality" << "正在确认通用神经超分";
    }

    void modesShowTheirStatus()
    {
        QFETCH(QString, mode);
        QFETCH(QString, status);
        makeController(true, Mode::Off);
        // The media is ready while the mode is still off, so the click below changes the mode over
        // an existing picture.
        m_controller->setViewport({1920, 1080}, false);
        m_controller->mediaReady();
        show("dark");
        click("enhancement-mode-" + mode);
        settle();
        QTRY_COMPARE(item("enhancement-status")->property("text").toString(), status);
        QCOMPARE(item("enhancementDetail")->property("text").toString(), QStringLiteral("1280×720 → 1920×1080"));
        QVERIFY(enabled("enhancement-compare"));
        grab("enhancement-" + mode);
    }

    // The status line through confirmation and the fallback: confirming, confirmed from the frame's passes,
    // recovering after the renderer's error, and the plain picture once nothing is left to fall back on.
    void fallbackStatuses()
    {
        makeController(true, Mode::Automatic);
        // Without a renderer line the capabilities ask the renderer's statistics, which the test can hold.
        m_core->properties.insert("current-vo", "libmpv");
        const QVariantMap passes{
            {"fresh", QVariantList{QVariantMap{{"desc", "user shader: RAVU-Lite-AR (step2, radius 2)"},
                                               {"last", 2'000'000}}}}};
        // Replaces nothing until the controller asks again: the core is shared, so this pass list
        // is there when the confirmation reads it.
        m_core->properties.insert("vo-passes", passes);
        m_core->properties.insert("osd-dimensions", QVariantMap{{"w", 1920}, {"h", 1080}});
        m_controller->setViewport({1920, 1080}, false);
        m_controller->mediaReady();
        m_player->play();
        settle();
        show("light");
        QTRY_COMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("正在确认轻量增强"));
        grab("enhancement-confirming");

        // settle() moved the clock by only 220, which leaves the status at confirming; this
        // further step brings the confirmation.
        m_clock->advance(2000);
        QTRY_COMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("轻量增强"));
        grab("enhancement-confirmed");

        // Set before the error is raised, so the statistics request that follows stays open and
        // the recovering status can be read before the fallback completes.
        m_core->holdPasses = true;
        Q_EMIT m_player->logMessage("libmpv_render", "error", "fragment shader compile log:");
        QTRY_COMPARE(m_core->heldPasses.size(), 1);
        QCOMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("正在恢复原画播放"));
        QVERIFY(item("enhancementDetail")->property("text").toString().endsWith(QStringLiteral("增强不可用，已自动回退")));
        grab("enhancement-recovering");
        // The hold is lifted before the waiting request is answered, so that requests made by the
        // next step are not held as well.
        m_core->holdPasses = false;
        m_core->heldPasses.first().resolve();
        settle();
        QTRY_COMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("正在确认高质量缩放"));

        // This error arrives while the fallback is still being confirmed and leaves no further
        // step, so the comparison is disabled too.
        Q_EMIT m_player->logMessage("vo/gpu", "error", "renderer failed");
        settle();
        QTRY_COMPARE(item("enhancement-status")->property("text").toString(), QStringLiteral("增强不可用，已恢复原画"));
        QVERIFY(!enabled("enhancement-compare"));
        grab("enhancement-given-up");
    }

    void busyDisablesEverything()
    {
        makeController(true, Mode::Automatic);
        m_controller->setViewport({1920, 1080}, false);
        m_controller->mediaReady();
        settle();
        show("light");
        // Waiting for the enabled state first makes sure that it is `busy` that disables the
        // button below.
        QTRY_VERIFY(enabled("enhancement-compare"));
        m_view->rootObject()->setProperty("busy", true);
        for (const char *name : {"enhancement-mode-off", "enhancement-mode-automatic", "enhancement-mode-economy",
                                 "enhancement-mode-quality", "enhancement-content-automatic",
                                 "enhancement-content-general", "enhancement-content-animation",
                                 "enhancement-compare"})
            QVERIFY2(!enabled(QString::fromLatin1(name)), name);
        click("enhancement-mode-off");
        click("enhancement-content-animation");
        click("enhancement-compare");
        QCOMPARE(m_host.picked, QStringList{});
        QCOMPARE(m_host.compares, 0);
    }

    void televisionLookUsesRemoteButtons()
    {
        makeController(true, Mode::Automatic);
        m_controller->setViewport({1920, 1080}, true);
        m_controller->mediaReady();
        settle();
        show("television");
        QQuickItem *automatic = item("enhancement-mode-automatic");
        QVERIFY(automatic);
        // In this look the buttons are read through `hasAction` and `label`, where the other tests
        // use the enabled flag and `text`.
        QVERIFY(automatic->property("hasAction").toBool());
        QVERIFY(automatic->property("selected").toBool());
        QCOMPARE(automatic->property("label").toString(), QStringLiteral("自动"));
        QCOMPARE(item("enhancement-compare")->property("label").toString(), QStringLiteral("原画对比"));
        QTRY_VERIFY(item("enhancement-compare")->property("hasAction").toBool());
        QCOMPARE(item("enhancementTitle")->property("font").value<QFont>().pixelSize(), 18);
        grab("enhancement-television");
        m_view->rootObject()->setProperty("busy", true);
        // Needs no retry, because setProperty() updates the dependent bindings before it returns.
        QVERIFY(!item("enhancement-compare")->property("hasAction").toBool());
        QVERIFY(!item("enhancement-mode-off")->property("hasAction").toBool());
    }
};

QTEST_MAIN(TestVideoEnhancementSettings)
#include "tst_video_enhancement_settings.moc"
