/*
 * Drives the video enhancement controller against fakes: a manual clock, a device channel for
 * power and heat, a player, a video surface and a core that holds the player's options and records
 * changes to them. A test builds a Rig, makes the controller, reports a pane and ready media,
 * moves the clock, then reads the chosen backend, the status and the options left in the core.
 * Triggers wait 220 ms before they are applied, and a monitor step every 2 s verifies and falls
 * back, so tests count in those units. Fed-in values must be in place before the step meant to
 * read them.
 */
#include "core/async.h"
#include "core/completion.h"
#include "playback/enhancement/video_enhancement.h"
#include "playback/enhancement/video_enhancement_assets.h"
#include "support/fake_device_channel.h"
#include "support/fake_enhancement_access.h"
#include "support/fake_player.h"
#include "support/scopes.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

using Backend = VideoEnhancementBackend;
using Mode = VideoEnhancementPreferences::Mode;
using Content = VideoEnhancementPreferences::Content;

// A picture with square pixels: dw × dh equals w × h and par is 1.0, so the scale factors in the
// tests come straight from 1280 × 720. Tests that need another format insert over a key of this
// map before they report it.
QVariantMap video720()
{
    return {{"w", 1280},          {"h", 720},           {"dw", 1280}, {"dh", 720},
            {"pixelformat", "yuv420p"}, {"primaries", "bt.709"}, {"gamma", "bt.1886"}, {"par", 1.0}};
}

VideoEnhancementPreferences preferencesOf(Mode mode, Content content = Content::Automatic)
{
    VideoEnhancementPreferences preferences;
    preferences.mode = mode;
    preferences.content = content;
    return preferences;
}

// Plays the part of a shader loaded before enhancement began. It is in the core's list from the
// start, so a clean-up that empties the list instead of taking out its own entry shows up as a
// missing path.
const QString kOtherShader = QStringLiteral("/elsewhere/user.glsl");

// One controller over a fake core on a manual clock, with a 720p picture and a GPU renderer unless changed.
struct Rig {
    // Members are destroyed in reverse order, and that order is needed: the controller at the end
    // goes first, while the player and the surface it points to, the installed channel and the
    // clock still exist. A new member that the controller uses belongs above it.
    test::ManualClockScope clock;
    FakeDeviceChannel channel;
    test::InstanceScope<DeviceChannel> installChannel{&channel};
    // Shared with the access object that the controller owns, so a test can change options behind
    // the controller's back and still read the core after the controller has closed.
    std::shared_ptr<FakeEnhancementAccess::Core> core = std::make_shared<FakeEnhancementAccess::Core>();
    FakePlayer player;
    FakeVideoOutput surface;
    std::unique_ptr<VideoEnhancementController> controller;

    Rig()
    {
        // What the player had before any enhancement. The bilinear scalers differ from those the
        // controller sets, so a restored value can be told from one left behind. The core version
        // is too old for the driver filter, which keeps shaders the outcome even in Mode::Quality.
        core->properties = {{"current-vo", "gpu"},
                            {"mpv-version", "mpv 0.35.1"},
                            {"hwdec-current", "no"},
                            {"glsl-shaders", QVariantList{kOtherShader}},
                            {"vf", QVariantList{}},
                            {"scale", "bilinear"},
                            {"dscale", "bilinear"},
                            {"cscale", "bilinear"},
                            {"correct-downscaling", false},
                            {"fbo-format", "auto"}};
        // Reported before a controller exists, so the controller has to pick up the player's
        // current parameters when it starts and cannot rely on a later change alone.
        player.reportVideoParams(video720());
    }

    // Returns with the initialisation done but nothing applied, because no pane and no ready media
    // have been reported yet; play() or the test does that next. Properties that the
    // initialisation should see are set before this call.
    VideoEnhancementController &make(VideoEnhancementPreferences preferences, QString category = {},
                                     QStringList tags = {})
    {
        makeUnsettled(std::move(preferences), std::move(category), std::move(tags));
        settle();
        return *controller;
    }

    // The controller, its initialisation under way.
    VideoEnhancementController &makeUnsettled(VideoEnhancementPreferences preferences, QString category = {},
                                              QStringList tags = {})
    {
        controller = std::make_unique<VideoEnhancementController>(
            std::move(category), &player, preferences, std::move(tags), &surface,
            std::make_unique<FakeEnhancementAccess>(core));
        // Lets work queued on the event loop start without moving the clock, so whatever waits on
        // a timer is still pending on return.
        QCoreApplication::processEvents();
        return *controller;
    }

    // Lets the initialisation, the 220 ms delay and every queued application run.
    void settle()
    {
        // Comes before the clock moves, so that queued work can arm its timers first. A timer
        // armed after the advance would have to wait for the next one.
        QCoreApplication::processEvents();
        // Each settle() costs 220 ms of the manual clock. make() followed by play() therefore
        // leaves it 440 ms on from the start, which matters to the tests that count monitor steps.
        clock->advance(220);
        (void)test::wait(controller->idle());
        // A shader's preparation runs on a thread of its own.
        QTRY_VERIFY(!controller->busy());
        (void)test::wait(controller->idle());
    }

    // A playing 720p episode in a 1920 × 1080 pane.
    void play(QSize viewport = {1920, 1080}, bool television = false)
    {
        // Both the pane and the ready media are needed before anything is applied. They are
        // reported inside one 220 ms delay, so together they lead to a single application.
        controller->setViewport(viewport, television);
        controller->mediaReady();
        settle();
    }

    // A machine whose driver filter is usable, on mains power.
    void hardwareCapable()
    {
        // The renderer's vendor is not set here: it reaches the controller as a log line, which a
        // test has to send itself once the controller exists.
        channel.answer = QVariantMap{{"onBattery", false}};
        core->properties.insert("mpv-version", "mpv v0.39.0");
        core->properties.insert("hwdec-current", "d3d11va");
    }

    // What the renderer reports of its last frame: the passes drawn, each taking `lastNs`, and the target.
    void render(const QStringList &passes, QSize target = {1920, 1080}, qint64 lastNs = 1'000'000)
    {
        QVariantList fresh;
        for (const QString &pass : passes)
            fresh << QVariantMap{{"desc", "user shader: " + pass}, {"last", lastNs}, {"avg", lastNs}};
        // Added to each frame without the shader prefix, so that an empty pass list still
        // describes a drawn frame, one in which no shader ran.
        fresh << QVariantMap{{"desc", "output"}, {"last", 50'000}};
        core->properties.insert("vo-passes", QVariantMap{{"fresh", fresh}, {"redraw", QVariantList{}}});
        // The size really drawn, kept apart from the pane so that a test can report a target that
        // misses the chosen size.
        core->properties.insert("osd-dimensions", QVariantMap{{"w", target.width()}, {"h", target.height()}});
    }

    // The next monitor step, 2 s on, and what it set off.
    void tick()
    {
        // A 2 s advance crosses one monitor step whatever the offset left by earlier settle()
        // calls, so a count of ticks is a count of steps.
        clock->advance(2000);
        QCoreApplication::processEvents();
        QTRY_VERIFY(!controller->busy());
        (void)test::wait(controller->idle());
    }

    [[nodiscard]] QStringList shaders() const
    {
        QStringList list;
        for (const QVariant &item : core->properties.value("glsl-shaders").toList())
            list << item.toString();
        return list;
    }
    // Compares whole entries, value included: "set scale=spline36" does not count a change of
    // scale to something else.
    [[nodiscard]] int count(const QString &call) const { return int(core->calls.count(call)); }
    // Gives Original both when there is no decision yet and when the decision is the plain
    // picture. A test that must tell the two apart looks at controller->decision() itself.
    [[nodiscard]] Backend backend() const
    {
        return controller->decision() ? controller->decision()->backend : Backend::Original;
    }
};

} // namespace

// Test functions build their own fakes, once for each data row, so their order does not matter.
// The trust flag is the exception: it is static in the controller and outlives a Rig.
class TestVideoEnhancement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sends Qt's standard writable locations to its test directories, so that files stored there
    // during a run stay out of the real user's folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this after each test function and each data row, also when a check has failed.
    // Without the reset, a row that trusts the software rasteriser would change the outcome of a
    // later row that expects it to be refused.
    void cleanup() { VideoEnhancementController::setTrustSoftwareRenderer(false); }

    // Has two halves. With enhancement off from the start, the core must see no change at all;
    // after on and off again, the scalers must be back and the user's shader and hflip filter
    // untouched.
    void offClearsNothingItDidNotSet()
    {
        Rig rig;
        rig.core->properties.insert("vf", QVariantList{QVariantMap{{"label", "user"}, {"name", "hflip"}}});
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Off));
        rig.play();
        QCOMPARE(controller.status(), QStringLiteral("画质增强已关闭"));
        QCOMPARE(rig.backend(), Backend::Original);
        // The call list records changes, while reading a property leaves no entry. An empty list
        // therefore shows that nothing was written, not even a value equal to the old one.
        QCOMPARE(rig.core->calls, QStringList{});
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QVERIFY(!controller.canCompare());
        // Off and back again: the clean-up takes only what it set.
        controller.setPreferences(preferencesOf(Mode::Automatic));
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Ravu);
        controller.setPreferences(preferencesOf(Mode::Off));
        rig.settle();
        QCOMPARE(controller.status(), QStringLiteral("画质增强已关闭"));
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QCOMPARE(rig.core->properties.value("vf").toList().size(), 1);
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("bilinear"));
        // The property began as the boolean false, and the clean-up writes it back in the core's
        // own spelling, "no". A comparison with the original value would not match.
        QCOMPARE(rig.core->properties.value("correct-downscaling").toString(), QStringLiteral("no"));
        // The surface's requests are optional sizes, and an empty one asks for the video's own
        // size. back() needs at least one request, which the enhanced phase has made.
        QVERIFY(!rig.surface.asked.back());
    }

    void triggersWithin220msApplyOnce()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        controller.mediaReady();
        rig.clock->advance(100);
        controller.setViewport({1280, 720}, false);
        rig.clock->advance(100);
        controller.setViewport({1920, 1080}, false);
        // Counted from mediaReady(), the panes came at 100 and 200 ms and the clock is now at 419
        // ms. That nothing is set yet shows that each trigger restarts the delay: had the first
        // one fixed its end, the application would have run at 220 ms.
        rig.clock->advance(219);
        QCOMPARE(rig.count("set scale=spline36"), 0);
        rig.settle();
        QCOMPARE(rig.count("set scale=spline36"), 1);
        // The 1280 × 720 pane was replaced before its delay ran out, so the surface must not have
        // been asked for that size even once.
        QCOMPARE(std::count(rig.surface.asked.begin(), rig.surface.asked.end(), std::optional<QSize>(QSize(1280, 720))),
                 0);
        QCOMPARE(rig.surface.asked.back(), std::optional<QSize>(QSize(1920, 1080)));
        QCOMPARE(rig.backend(), Backend::Ravu);
    }

    // An application that is overtaken while it waits for an answer has to notice this when it
    // resumes, and stop before its first change.
    void newerGenerationBetweenAwaitsChangesNothing()
    {
        Rig rig;
        // Without a renderer line the capabilities ask the renderer's statistics, off the UI thread.
        rig.core->properties.insert("current-vo", "libmpv");
        rig.core->properties.insert("vo-passes", QVariantMap{{"fresh", QVariantList{}}});
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        // Set after make(), so that the hold catches the read made by the application and not one
        // made during the initialisation.
        rig.core->holdPasses = true;
        controller.setViewport({1920, 1080}, false);
        controller.mediaReady();
        rig.clock->advance(220);
        // The read comes from another thread, so its arrival is polled for in real time; the
        // manual clock has no say in it.
        QTRY_COMPARE(rig.core->heldPasses.size(), 1);
        // A play request supersedes the application while it waits.
        controller.suspend();
        // Lowered before the held read is resolved, so that a later read goes straight through and
        // settle() does not wait on a second held one.
        rig.core->holdPasses = false;
        rig.core->heldPasses.first().resolve();
        rig.settle();
        QCOMPARE(rig.core->calls, QStringList{});
        // The surface may have been asked for nothing, or for the video's own size last; both are
        // right. A size left as the last request is not.
        QVERIFY(rig.surface.asked.empty() || !rig.surface.asked.back());
        QCOMPARE(controller.status(), QStringLiteral("等待播放画面"));
    }

    // A comparison shows the plain picture at the enhanced size, so switching changes the
    // treatment and not the geometry. The second toggle must bring back the same backend with the
    // same options.
    void comparisonKeepsTheSizeAndTogglesBack()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        QCOMPARE(controller.status(), QStringLiteral("正在确认轻量增强"));
        const QStringList enhanced = rig.shaders();
        // One entry is the player's own shader, the other the controller's. The new one is
        // appended, and reading last() below depends on that order.
        QCOMPARE(enhanced.size(), 2);
        QVERIFY(enhanced.last().endsWith(QStringLiteral("-ravu-lite-ar-r2.hook")));
        QVERIFY(controller.canCompare());

        (void)test::wait(controller.toggleCompareAsync());
        QVERIFY(controller.comparing());
        QCOMPARE(controller.status(), QStringLiteral("原画对比中"));
        QCOMPARE(rig.backend(), Backend::Original);
        // Elsewhere a return to the plain picture ends with an empty size request. During a
        // comparison the decision keeps its output size, and the surface goes on being asked for
        // it.
        QCOMPARE(controller.decision()->outputSize, std::optional<QSize>(QSize(1920, 1080)));
        QCOMPARE(rig.surface.asked.back(), std::optional<QSize>(QSize(1920, 1080)));
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("bilinear"));
        QCOMPARE(rig.core->properties.value("fbo-format").toString(), QStringLiteral("auto"));
        QVERIFY(controller.canCompare());

        (void)test::wait(controller.toggleCompareAsync());
        QVERIFY(!controller.comparing());
        QCOMPARE(rig.backend(), Backend::Ravu);
        // Compares the whole list: the second application must yield the same path at the same
        // place, and not a second copy of the shader.
        QCOMPARE(rig.shaders(), enhanced);
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("spline36"));
        QCOMPARE(controller.status(), QStringLiteral("正在确认轻量增强"));
    }

    void hardwareFilterIsAddedAndRemoved()
    {
        Rig rig;
        rig.channel.answer = QVariantMap{{"onBattery", false}};
        rig.core->properties.insert("mpv-version", "mpv v0.39.0");
        rig.core->properties.insert("hwdec-current", "d3d11va");
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Quality));
        // Tells the controller the vendor, which decides whether the filter is usable. It has to
        // arrive before the decision is made, so it is logged between make() and play().
        rig.player.logMessage("vo/gpu/d3d11", "v", "GL_RENDERER='NVIDIA GeForce RTX 3060'");
        rig.play();
        QCOMPARE(rig.backend(), Backend::Hardware);
        // The factor is 1920 / 1280 = 1080 / 720 = 1.5, written with six decimals. The label after
        // the @ is the one the removal below names, so the two strings must change together.
        QVERIFY(rig.core->calls.contains(
            "vf add @savrin_vsr:d3d11vpp=scale=1.500000:scaling-mode=nvidia:format=nv12:deint=no"));
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QCOMPARE(controller.status(), QStringLiteral("正在确认硬件增强"));
        (void)test::wait(controller.beforeMedia());
        QVERIFY(rig.core->calls.contains("vf remove @savrin_vsr"));
        QCOMPARE(rig.core->properties.value("vf").toList(), QVariantList{});
    }

    // Nothing is applied before the picture's surface is ready (the page's first frame), so the first media
    // need not wait for it before the player opens, even with applications queued behind the initialisation:
    // the play request suspends the controller just before its clean-up.
    void theFirstMediaDoesNotWaitForTheSurface_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("nothing queued") << QString();
        QTest::newRow("the play request's suspend") << QStringLiteral("suspend");
    }

    void theFirstMediaDoesNotWaitForTheSurface()
    {
        QFETCH(QString, before);
        Rig rig;
        rig.surface.holdReady = true;
        // make() would let the initialisation settle first, and the test needs the moment at which
        // the surface is still not ready.
        VideoEnhancementController &controller = rig.makeUnsettled(preferencesOf(Mode::Automatic));
        if (before == u"suspend")
            controller.suspend();
        // A QCoro task runs from the call to its first suspension, so isReady() right after it
        // shows that beforeMedia() finished without waiting for anything.
        const QCoro::Task<> clearing = controller.beforeMedia();
        QVERIFY(clearing.isReady());
        QVERIFY(!rig.controller->decision());
        // Once the surface is ready, the episode is enhanced as usual: neither the early clean-up
        // nor the suspend before it may leave the controller switched off.
        rig.surface.ready.resolve();
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
    }

    // Restoring goes option by option. One that still has the controller's value goes back to the
    // saved one, and one that something else has changed meanwhile is left as it is.
    void someoneElsesOptionIsKeptAndBeforeMediaRestoresTheRest()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // Another part of the player changes a scaler and adds a shader of its own after the controller's.
        rig.core->properties.insert("scale", "ewa_lanczos");
        // Puts the controller's shader between two that are not its own. Writing back the list
        // saved earlier would lose /mine.glsl, so the clean-up has to take out one path and keep
        // the rest in order.
        rig.core->properties.insert("glsl-shaders", QVariantList{kOtherShader, rig.shaders().last(), "/mine.glsl"});
        (void)test::wait(controller.beforeMedia());
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("ewa_lanczos"));
        QCOMPARE(rig.core->properties.value("dscale").toString(), QStringLiteral("bilinear"));
        QCOMPARE(rig.core->properties.value("correct-downscaling").toString(), QStringLiteral("no"));
        QCOMPARE(rig.shaders(), (QStringList{kOtherShader, "/mine.glsl"}));
        QVERIFY(!rig.surface.asked.back());
        QVERIFY(!controller.decision());
        QVERIFY(!controller.canCompare());
        // The next episode is enhanced afresh.
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // The second application saves the current values anew before it sets its own: scale is
        // remembered as ewa_lanczos this time, and then becomes spline36.
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("spline36"));
        (void)test::wait(controller.beforeMedia());
        // What the player had before this episode's enhancement, not before the first one.
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("ewa_lanczos"));
    }

    // libmpv reads an unset "dscale" as "" and takes "" back as a scaler of that name.
    void anUnsetDownscalerFollowsTheScalerAgain()
    {
        Rig rig;
        rig.core->properties.insert("dscale", "");
        rig.core->properties.insert("scale", "lanczos");
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        // Enhancement gives dscale a value of its own, so there is something to undo even though
        // it was unset before.
        QCOMPARE(rig.core->properties.value("dscale").toString(), QStringLiteral("mitchell"));
        (void)test::wait(controller.beforeMedia());
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("lanczos"));
        // The empty string cannot be written back, so the clean-up writes the restored value of
        // scale in its place. That has the effect of an unset dscale, which follows scale.
        QCOMPARE(rig.core->properties.value("dscale").toString(), QStringLiteral("lanczos"));
    }

    // libmpv leaves the unused lanes of a scaler's weight rows unset, which a software rasteriser turns into a
    // black picture: there both scalers are spline64, whose rows are full, for the shader and for the scaling
    // that replaces it.
    void theScalersSuitTheRenderer_data()
    {
        QTest::addColumn<QString>("rendererLine");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("dscale");
        QTest::newRow("gpu") << "GL_RENDERER='NVIDIA GeForce'" << "spline36" << "mitchell";
        QTest::newRow("software rasteriser, trusted")
            << "GL_RENDERER='llvmpipe (LLVM 15.0.6, 256 bits)'" << "spline64" << "spline64";
    }

    void theScalersSuitTheRenderer()
    {
        QFETCH(QString, rendererLine);
        QFETCH(QString, scale);
        QFETCH(QString, dscale);
        // Set for both rows, though only the software rasteriser needs it: untrusted, that row
        // would stay on the plain picture and no scaler would be set.
        VideoEnhancementController::setTrustSoftwareRenderer(true);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.player.logMessage("libmpv_render", "v", rendererLine);
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        QCOMPARE(rig.core->properties.value("scale").toString(), scale);
        QCOMPARE(rig.core->properties.value("dscale").toString(), dscale);
        // A renderer error costs the shader its place, and the controller falls back to scaling.
        // The renderer is still the same one, so the choice of scalers must survive the change.
        rig.player.logMessage("libmpv_render", "error", "fragment shader compile log (status=0):");
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Scaling);
        QCOMPARE(rig.core->properties.value("scale").toString(), scale);
        QCOMPARE(rig.core->properties.value("dscale").toString(), dscale);
        // The clean-up still puts back what the player had.
        (void)test::wait(controller.beforeMedia());
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("bilinear"));
        QCOMPARE(rig.core->properties.value("dscale").toString(), QStringLiteral("bilinear"));
    }

    // What the renderer reports against whether the shaders run (a 720p picture in 1920 × 1080, "自动").
    void rendererCapabilities_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("rendererLine");
        QTest::addColumn<bool>("passesMap");
        QTest::addColumn<bool>("trustSoftware");
        QTest::addColumn<bool>("enhanced");
        const QString nvidia = QStringLiteral("GL_RENDERER='NVIDIA GeForce'");
        const QString llvmpipe = QStringLiteral("GL_RENDERER='llvmpipe (LLVM 15.0.6, 256 bits)'");
        // The output gpu is enough by itself. libmpv needs a further sign, either a renderer line
        // in the log or statistics in the form of a map, and a null output overrules both.
        QTest::newRow("gpu") << "gpu" << QString() << false << false << true;
        QTest::newRow("libmpv, renderer logged") << "libmpv" << nvidia << false << false << true;
        QTest::newRow("libmpv, passes as a map") << "libmpv" << QString() << true << false << true;
        QTest::newRow("libmpv, nothing known") << "libmpv" << QString() << false << false << false;
        QTest::newRow("null output") << "null" << nvidia << true << false << false;
        // A software rasteriser is known by its renderer line and refused unless the flag says
        // otherwise; the next row differs in that flag alone.
        QTest::newRow("software rasteriser") << "libmpv" << llvmpipe << false << false << false;
        QTest::newRow("software rasteriser, trusted") << "libmpv" << llvmpipe << false << true << true;
    }

    void rendererCapabilities()
    {
        QFETCH(QString, output);
        QFETCH(QString, rendererLine);
        QFETCH(bool, passesMap);
        QFETCH(bool, trustSoftware);
        QFETCH(bool, enhanced);
        VideoEnhancementController::setTrustSoftwareRenderer(trustSoftware);
        Rig rig;
        rig.core->properties.insert("current-vo", output);
        // An empty list of passes will do. What counts is that the property is a map at all, so
        // the renderer can be recognised before it has drawn a frame.
        if (passesMap)
            rig.core->properties.insert("vo-passes", QVariantMap{{"fresh", QVariantList{}}});
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        if (!rendererLine.isEmpty())
            rig.player.logMessage("libmpv_render", "v", rendererLine);
        rig.play();
        QCOMPARE(rig.backend(), enhanced ? Backend::Ravu : Backend::Original);
        if (!enhanced)
            QCOMPARE(controller.status(), QStringLiteral("当前渲染环境保持原画"));
    }

    // Whether the driver's filter is usable ("清晰优先", general content, on mains power).
    void hardwareCapabilities_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("hardware");
        // The refused rows below each change one thing from this one, so a failing row points to
        // its own condition.
        QTest::newRow("capable") << "mpv v0.39.0" << "NVIDIA GeForce" << "d3d11va" << "nv12" << true;
        // Also covers the reading of the version: the leading v is optional and the suffix -dev
        // does no harm.
        QTest::newRow("intel, yuv420p") << "mpv 0.40.1-dev" << "Intel(R) UHD" << "d3d11va" << "yuv420p" << true;
        QTest::newRow("old core") << "mpv 0.35.1" << "NVIDIA GeForce" << "d3d11va" << "nv12" << false;
        // The limit is exclusive: 0.38.0 is refused, while 0.39.0 in the first row is accepted.
        QTest::newRow("0.38 is not above") << "mpv v0.38.0" << "NVIDIA GeForce" << "d3d11va" << "nv12" << false;
        QTest::newRow("other vendor") << "mpv v0.39.0" << "AMD Radeon" << "d3d11va" << "nv12" << false;
        QTest::newRow("other decoder") << "mpv v0.39.0" << "NVIDIA GeForce" << "vaapi" << "nv12" << false;
        QTest::newRow("other format") << "mpv v0.39.0" << "NVIDIA GeForce" << "d3d11va" << "yuv422p" << false;
    }

    void hardwareCapabilities()
    {
        QFETCH(QString, version);
        QFETCH(QString, renderer);
        QFETCH(QString, decoder);
        QFETCH(QString, format);
        QFETCH(bool, hardware);
        Rig rig;
        rig.channel.answer = QVariantMap{{"onBattery", false}};
        rig.core->properties.insert("mpv-version", version);
        rig.core->properties.insert("hwdec-current", decoder);
        QVariantMap video = video720();
        // Changes the format of the hardware decoder's frames and leaves pixelformat at yuv420p,
        // so the fallback sees the same YUV picture in each row.
        video.insert("hw-pixelformat", format);
        rig.player.reportVideoParams(video);
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Quality, Content::General));
        rig.player.logMessage("vo/gpu/d3d11", "v", "GL_RENDERER='" + renderer + "'");
        rig.play();
        // Without the filter the YUV picture gets the general neural shader.
        QCOMPARE(rig.backend(), hardware ? Backend::Hardware : Backend::Fsrcnnx);
        QCOMPARE(controller.status(), hardware ? QStringLiteral("正在确认硬件增强") : QStringLiteral("正在确认通用神经超分"));
    }

    // A channel that does not answer may hold the initialisation up for 2 s and no longer. After
    // that the controller goes on with its default power record.
    void silentPowerChannelKeepsTheDefaultRecord()
    {
        Rig rig;
        rig.channel.silent = true;
        rig.core->properties.insert("mpv-version", "mpv v0.39.0");
        rig.core->properties.insert("hwdec-current", "d3d11va");
        // Built by hand because make() would move the clock by 220 ms and wait for an
        // initialisation that cannot end before the 2 s are over.
        rig.controller = std::make_unique<VideoEnhancementController>(
            QString(), &rig.player, preferencesOf(Mode::Quality), QStringList(), &rig.surface,
            std::make_unique<FakeEnhancementAccess>(rig.core));
        rig.player.logMessage("vo/gpu/d3d11", "v", "GL_RENDERER='NVIDIA GeForce'");
        rig.controller->setViewport({1920, 1080}, false);
        rig.controller->mediaReady();
        // The 220 ms delay is long past by now. There is still no decision because the application
        // queues behind the initialisation, which waits for the power answer until 2000 ms.
        rig.clock->advance(1999);
        QVERIFY(!rig.controller->decision());
        rig.clock->advance(1);
        rig.settle();
        // Asked at the start and again by the monitor step due at the same moment.
        QVERIFY(!rig.channel.asked.isEmpty());
        // Every question put to the channel has to be this one; how many there were is left open.
        QCOMPARE(rig.channel.asked.count("playbackPower"), rig.channel.asked.size());
        // Counted as on battery: no driver filter.
        QCOMPARE(rig.backend(), Backend::Fsrcnnx);
    }

    // The status line and the detail for what the policy decides.
    void statusAndDetail_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("off") << int(Mode::Off) << QSize(1920, 1080) << true << "画质增强已关闭" << "";
        QTest::newRow("waiting for media") << int(Mode::Automatic) << QSize(1920, 1080) << false << "等待播放画面"
                                           << "";
        QTest::newRow("no pane yet") << int(Mode::Automatic) << QSize() << true << "等待播放画面" << "";
        QTest::newRow("ravu") << int(Mode::Automatic) << QSize(1920, 1080) << true << "正在确认轻量增强"
                              << "1280×720 → 1920×1080";
        QTest::newRow("economy") << int(Mode::Economy) << QSize(1920, 1080) << true << "正在确认高质量缩放"
                                 << "1280×720 → 1920×1080";
        // Nothing has to be enlarged, so the policy settles for scaling, although the mode is the
        // one that gives a shader in the larger pane.
        QTest::newRow("pane of the picture's size") << int(Mode::Automatic) << QSize(1280, 720) << true
                                                    << "正在确认高质量缩放" << "1280×720 → 1280×720";
        // The width is the limit here: 1000 × 720 / 1280 = 562.5, and the height comes down to the
        // even number 562.
        QTest::newRow("smaller pane, even sides") << int(Mode::Automatic) << QSize(1000, 1000) << true
                                                  << "正在确认高质量缩放" << "1280×720 → 1000×562";
    }

    void statusAndDetail()
    {
        QFETCH(int, mode);
        QFETCH(QSize, viewport);
        QFETCH(bool, ready);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode(mode)));
        // The triggers are called one by one because play() would report ready media in each row,
        // including the one that is to go without.
        controller.setViewport(viewport, false);
        if (ready)
            controller.mediaReady();
        rig.settle();
        QCOMPARE(controller.status(), status);
        QCOMPARE(controller.detail(), detail);
    }

    void contentLabel_data()
    {
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("label");
        QTest::newRow("automatic, plain") << int(Content::Automatic) << "都市" << QStringList{"逆袭"}
                                          << "当前按通用画面增强";
        // The tag has the word among other text, so a tag need not be equal to it to count as
        // animation.
        QTest::newRow("automatic, animation tag") << int(Content::Automatic) << "都市" << QStringList{"AI 动漫"}
                                                  << "当前按动漫增强";
        QTest::newRow("automatic, animation category") << int(Content::Automatic) << "漫剧" << QStringList{}
                                                       << "当前按动漫增强";
        // The explicit choice wins, even with a category and a tag that both speak for animation.
        QTest::newRow("general over tags") << int(Content::General) << "漫剧" << QStringList{"动画"}
                                           << "当前按通用画面增强";
        QTest::newRow("animation chosen") << int(Content::Animation) << "都市" << QStringList{} << "当前按动漫增强";
    }

    void contentLabel()
    {
        QFETCH(int, content);
        QFETCH(QString, category);
        QFETCH(QStringList, tags);
        QFETCH(QString, label);
        Rig rig;
        // Nothing is played: the label follows from the preference, the category and the tags,
        // before any pane or media is known.
        VideoEnhancementController &controller =
            rig.make(preferencesOf(Mode::Automatic, Content(content)), category, tags);
        QCOMPARE(controller.contentLabel(), label);
    }

    // Picture, pane and mode are those that give the light shader in other tests. The category
    // alone makes the difference.
    void animationContentGetsTheAnimeShader()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic), "漫剧");
        rig.play();
        QCOMPARE(rig.backend(), Backend::Anime);
        QVERIFY(rig.shaders().last().endsWith(QStringLiteral("-Anime4K_Upscale_Denoise_CNN_x2_S.glsl")));
        QCOMPARE(controller.status(), QStringLiteral("正在确认动漫神经超分"));
    }

    // A stay in the background is undone by coming back, with no new mediaReady(). After suspend()
    // the controller waits for media again, as the status at the end shows.
    void suspendAndTheBackgroundReturnToThePlainPicture()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        controller.setForeground(false);
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Original);
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QVERIFY(!controller.canCompare());
        controller.setForeground(true);
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Ravu);
        controller.suspend();
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Original);
        QCOMPARE(controller.status(), QStringLiteral("等待播放画面"));
    }

    void otherPlayersLeaveItInert()
    {
        // Rig is not used because it hands over a surface and an access object, and this
        // controller gets neither. It must then take every call without doing or asking anything.
        test::ManualClockScope clock;
        FakeDeviceChannel channel;
        const test::InstanceScope<DeviceChannel> install(&channel);
        FakePlayer player;
        player.reportVideoParams(video720());
        VideoEnhancementController controller(QString(), &player, preferencesOf(Mode::Off), QStringList());
        QVERIFY(!controller.supported());
        QCOMPARE(controller.status(), QStringLiteral("当前平台暂不支持画质增强"));
        controller.setViewport({1920, 1080}, false);
        controller.mediaReady();
        controller.setPreferences(preferencesOf(Mode::Automatic));
        (void)test::wait(controller.toggleCompareAsync());
        (void)test::wait(controller.beforeMedia());
        // Long enough for the 220 ms delay and two monitor steps, so a timer started by mistake
        // would have had its chance to act.
        clock->advance(5000);
        QVERIFY(!controller.canCompare());
        QVERIFY(!controller.decision());
        QCOMPARE(controller.status(), QStringLiteral("当前平台暂不支持画质增强"));
        QCOMPARE(controller.detail(), QString());
        QVERIFY(channel.asked.isEmpty());
        QCOMPARE(player.calls, QStringList{});
        // The screen still keeps the choice it was given.
        QCOMPARE(controller.preferences().mode, Mode::Automatic);
        (void)test::wait(controller.close());
        (void)test::wait(controller.close());
    }

    void closeOnceAndNothingAfter()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        // Compared again at the end. Closing does not write the old options back, so neither the
        // close nor the calls after it may add an entry.
        const QStringList before = rig.core->calls;
        bool first = false;
        bool second = false;
        // The pointers are parameters and not captures. A coroutine keeps its parameters in its
        // own frame, while captures live in the lambda, a temporary that is gone at the end of
        // this statement, possibly before the coroutine resumes.
        fireAndForget([](VideoEnhancementController *controller, bool *done) -> QCoro::Task<> {
            co_await controller->close();
            *done = true;
        }(&controller, &first));
        // Starts while the first close may still be under way. Both have to finish: the second
        // caller must neither wait for good nor close the core again.
        fireAndForget([](VideoEnhancementController *controller, bool *done) -> QCoro::Task<> {
            co_await controller->close();
            *done = true;
        }(&controller, &second));
        QTRY_VERIFY(first && second);
        QVERIFY(rig.core->closed);
        (void)test::wait(controller.close());
        controller.setViewport({1280, 720}, true);
        controller.mediaReady();
        controller.setPreferences(preferencesOf(Mode::Quality));
        (void)test::wait(controller.beforeMedia());
        rig.player.reportVideoParams({});
        rig.clock->advance(5000);
        QCOMPARE(rig.core->calls, before);
        // A timer left behind would fire into a closed controller. The count covers the 220 ms
        // delay and the monitor alike.
        QCOMPARE(rig.clock->pendingTimers(), 0);
    }

    void closeWaitsOutTheInitialisation()
    {
        Rig rig;
        rig.channel.silent = true;
        // makeUnsettled() leaves the clock where it was, so the 2 s limit on the unanswered power
        // question ends exactly with the second advance below.
        rig.makeUnsettled(preferencesOf(Mode::Automatic));
        bool closed = false;
        fireAndForget([](VideoEnhancementController *controller, bool *done) -> QCoro::Task<> {
            co_await controller->close();
            *done = true;
        }(rig.controller.get(), &closed));
        rig.clock->advance(1999);
        // Gives a close that did not wait the chance to finish, since otherwise the check below
        // would pass for the wrong reason.
        QCoreApplication::processEvents();
        QVERIFY(!closed);
        rig.clock->advance(1);
        QTRY_VERIFY(closed);
        QCOMPARE(rig.core->calls, QStringList{});
    }

    // The monitoring: verification, the performance watch, the log's blame and the fallback.

    void verification_data()
    {
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("passes");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("rendering");
        QTest::addColumn<bool>("confirmed");
        const QSize exact(1920, 1080);
        // An invalid size tells the test to leave the surface's own reported size alone.
        const QSize none;
        const QString lite = "RAVU-Lite-AR (step2, radius 2)";
        const QString rgb = "RAVU (step4, radius 2, rgb)";
        const int automatic = int(Mode::Automatic);
        const int quality = int(Mode::Quality);
        // The pixel format selects one of two variants of the shader, each known by its own pass
        // name. The next rows show that the passes of the wrong variant do not count as
        // confirmation.
        QTest::newRow("ravu on YUV") << "yuv420p" << "" << automatic << QStringList{lite} << exact << none << true;
        QTest::newRow("ravu on YUV, RGB passes") << "yuv420p" << "" << automatic << QStringList{rgb} << exact << none
                                                 << false;
        QTest::newRow("ravu on RGB") << "rgb24" << "" << automatic << QStringList{rgb} << exact << none << true;
        QTest::newRow("ravu on RGB, YUV passes") << "rgb24" << "" << automatic << QStringList{lite} << exact << none
                                                 << false;
        QTest::newRow("no passes") << "yuv420p" << "" << automatic << QStringList{} << exact << none << false;
        // One pixel off is accepted for the drawn target and three are not. For the surface's
        // output the rows draw the line more closely, with two accepted and three refused.
        QTest::newRow("target 1 px off") << "yuv420p" << "" << automatic << QStringList{lite} << QSize(1921, 1079)
                                         << none << true;
        QTest::newRow("target 3 px off") << "yuv420p" << "" << automatic << QStringList{lite} << QSize(1917, 1080)
                                         << none << false;
        QTest::newRow("output 2 px off") << "yuv420p" << "" << automatic << QStringList{lite} << exact
                                         << QSize(1918, 1082) << true;
        QTest::newRow("output 3 px off") << "yuv420p" << "" << automatic << QStringList{lite} << exact
                                         << QSize(1920, 1083) << false;
        QTest::newRow("anime") << "yuv420p" << "漫剧" << automatic
                               << QStringList{"Anime4K-Upscale-Denoise-CNN-x2-S (Conv-4x3x3x3)",
                                              "Anime4K-Upscale-Denoise-CNN-x2-S (Depth-to-Space)"}
                               << exact << none << true;
        // The last stage has to be among the passes: the first stages alone do not show that the
        // shader delivered its picture.
        QTest::newRow("anime without its last pass")
            << "yuv420p" << "漫剧" << automatic << QStringList{"Anime4K-Upscale-Denoise-CNN-x2-S (Conv-4x3x3x3)"}
            << exact << none << false;
        QTest::newRow("fsrcnnx") << "yuv420p" << "" << quality << QStringList{"feature map 1", "aggregation"}
                                 << exact << none << true;
        QTest::newRow("fsrcnnx half") << "yuv420p" << "" << quality << QStringList{"feature map 1"} << exact << none
                                      << false;
        // Scaling loads no shader, so there is no pass to look for and the sizes alone decide.
        QTest::newRow("scaling") << "yuv420p" << "" << int(Mode::Economy) << QStringList{} << exact << none << true;
    }

    void verification()
    {
        QFETCH(QString, pixelFormat);
        QFETCH(QString, category);
        QFETCH(int, mode);
        QFETCH(QStringList, passes);
        QFETCH(QSize, target);
        QFETCH(QSize, rendering);
        QFETCH(bool, confirmed);
        Rig rig;
        QVariantMap video = video720();
        video.insert("pixelformat", pixelFormat);
        rig.player.reportVideoParams(video);
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode(mode)), category);
        rig.play();
        // rig.play() reports only the pane and the ready media; the player itself is set playing
        // here.
        rig.player.play();
        const Backend chosen = rig.backend();
        QVERIFY(chosen != Backend::Original);
        rig.render(passes, target);
        if (rendering.isValid())
            rig.surface.rendering = rendering;
        // One step is enough to confirm, and one failed check is too few for a fallback, so the
        // backend has to stay as chosen in confirmed and unconfirmed rows alike.
        rig.tick();
        QCOMPARE(rig.backend(), chosen);
        const QString name = label(chosen);
        // The status is the backend's name, or the same name behind 正在确认. The two checks together
        // rule out a third text, such as a fallback message.
        QCOMPARE(controller.status().startsWith(name), confirmed);
        QCOMPARE(controller.status().startsWith("正在确认" + name), !confirmed);
    }

    void theFifthFailedCheckWhilePlayingFails_data()
    {
        QTest::addColumn<QSize>("target");
        QTest::addColumn<Backend>("after");
        // Rendering at the size without the effect blames the pass: the policy may choose a lesser one.
        QTest::newRow("pass missing") << QSize(1920, 1080) << Backend::Scaling;
        // The wrong size stops enhancement for the episode.
        QTest::newRow("size wrong") << QSize(1280, 720) << Backend::Original;
    }

    void theFifthFailedCheckWhilePlayingFails()
    {
        QFETCH(QSize, target);
        QFETCH(Backend, after);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        // No shader pass is reported, so from here on each check fails; the loops below vary only
        // whether the failure counts. Six uncounted steps are one more than the five that would
        // bring the fallback.
        rig.render({}, target);
        // Paused or buffering, checks do not count.
        for (int step = 0; step < 6; ++step)
            rig.tick();
        rig.player.play();
        rig.player.reportBuffering(true);
        for (int step = 0; step < 6; ++step)
            rig.tick();
        rig.player.reportBuffering(false);
        // Four counted failures change nothing, and the single step after the checks is the fifth.
        // Had even one of the twelve earlier steps counted, the fallback would already have come.
        for (int step = 0; step < 4; ++step)
            rig.tick();
        QCOMPARE(rig.backend(), Backend::Ravu);
        QCOMPARE(controller.status(), QStringLiteral("正在确认轻量增强"));
        rig.tick();
        QCOMPARE(rig.backend(), after);
        QVERIFY(controller.detail().endsWith(QStringLiteral("增强不可用，已自动回退")));
        if (after == Backend::Original)
            QCOMPARE(controller.status(), QStringLiteral("增强不可用，已恢复原画"));
    }

    void aPassingCheckStartsTheCountAgain()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        rig.player.play();
        // Twelve steps without a pass, in runs of four that each end with a good one. A count that
        // was not reset would reach five in the second run.
        for (int round = 0; round < 3; ++round) {
            rig.render({});
            for (int step = 0; step < 4; ++step)
                rig.tick();
            rig.render({"RAVU-Lite-AR (step2, radius 2)"});
            rig.tick();
        }
        QCOMPARE(rig.backend(), Backend::Ravu);
        QCOMPARE(controller.status(), QStringLiteral("轻量增强"));
    }

    // Steps counted from the first monitor step past the 6 s hold-off of the application.
    void performance_data()
    {
        QTest::addColumn<double>("shaderMs");
        QTest::addColumn<double>("containerFps");
        QTest::addColumn<QVariant>("estimatedFps");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("dropsPerStep");
        QTest::addColumn<int>("stepDownAt");
        // With 0 for the last column, the level has to hold through all twelve steps.
        QTest::newRow("within a quarter frame") << 8.0 << 30.0 << QVariant() << 1.0 << 0 << 0;
        // 1000 / 30 / 4 = 8.33 ms; the fifth sample starts the pressure, ten seconds of it step down.
        QTest::newRow("over a quarter frame") << 8.5 << 30.0 << QVariant() << 1.0 << 0 << 10;
        // The container gives no usable rate, so the estimate takes its place, with the same limit
        // of 8.33 ms and the same step.
        QTest::newRow("estimated rate") << 8.5 << 0.0 << QVariant(30.0) << 1.0 << 0 << 10;
        // Without a rate there is no frame time to compare with, so even 20 ms is not judged. The
        // next row shows that a rate of 300 is treated as unknown too.
        QTest::newRow("no rate") << 20.0 << 0.0 << QVariant() << 1.0 << 0 << 0;
        QTest::newRow("rate out of range") << 20.0 << 300.0 << QVariant() << 1.0 << 0 << 0;
        QTest::newRow("at 1.25x nothing is judged") << 20.0 << 30.0 << QVariant() << 1.25 << 0 << 0;
        // 2 of 100 frames in 2 s: overloaded from the second step on, without any shader time.
        QTest::newRow("2 % dropped") << 0.5 << 50.0 << QVariant() << 1.0 << 2 << 7;
        // Together with the row above, this puts the limit for dropped frames above 1 % and no
        // higher than 2 %.
        QTest::newRow("1 % dropped") << 0.5 << 50.0 << QVariant() << 1.0 << 1 << 0;
    }

    void performance()
    {
        QFETCH(double, shaderMs);
        QFETCH(double, containerFps);
        QFETCH(QVariant, estimatedFps);
        QFETCH(double, speed);
        QFETCH(int, dropsPerStep);
        QFETCH(int, stepDownAt);
        Rig rig;
        rig.core->properties.insert("container-fps", containerFps);
        // An invalid QVariant takes the place of a property for which the core has no value.
        rig.core->properties.insert("estimated-vf-fps", estimatedFps);
        rig.core->properties.insert("frame-drop-count", qint64(0));
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.player.setRate(speed);
        rig.play();
        rig.player.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // 8.5 ms becomes 8'500'000 ns, all of it on a single pass, so the frame's shader time is
        // just this number.
        rig.render({"RAVU-Lite-AR (step2, radius 2)"}, {1920, 1080}, qint64(shaderMs * 1'000'000));
        // Confirmed, then held off until 6 s after the application.
        for (int step = 0; step < 3; ++step)
            rig.tick();
        qint64 drops = 0;
        // The application ran 440 ms into the test and the three ticks brought the clock to 6440
        // ms, where the 6 s hold-off ends, so step 1 is the first that can be judged. Twelve steps
        // go two beyond the latest expected step-down.
        for (int step = 1; step <= 12; ++step) {
            drops += dropsPerStep;
            // The core reports a running total, not the drops of one step: with 2 a step it reads
            // 2, 4, 6. The controller has to work with the difference.
            rig.core->properties.insert("frame-drop-count", drops);
            rig.tick();
            if (step < stepDownAt || stepDownAt == 0) {
                QCOMPARE(rig.backend(), Backend::Ravu);
                continue;
            }
            QCOMPARE(rig.backend(), Backend::Scaling);
            QVERIFY(controller.detail().endsWith(QStringLiteral("本集已为保持流畅降低增强")));
            break;
        }
    }

    void judgementIsHeldBack_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("seek") << "seek";
        QTest::newRow("buffering") << "buffering";
        QTest::newRow("comparison") << "comparison";
    }

    // Overloaded all along, with the pressure broken by a hold-off: the step-down comes 10 s after it ends.
    void judgementIsHeldBack()
    {
        QFETCH(QString, event);
        Rig rig;
        rig.core->properties.insert("container-fps", 30.0);
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        rig.player.play();
        rig.render({"RAVU-Lite-AR (step2, radius 2)"}, {1920, 1080}, 20'000'000);
        // Three steps of hold-off, five samples of which the fifth starts the pressure, and four
        // more steps, which are 8 s of the 10 needed. One further step would lower the level, so
        // the event below comes at the last moment that can prevent it.
        for (int step = 0; step < 3 + 5 + 4; ++step)
            rig.tick();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // The event has to discard the samples and the running pressure as well as start a new
        // hold-off. If it only paused them, the level would drop at the first step after the hold.
        if (event == u"seek") {
            controller.ignorePerformance();
        } else if (event == u"buffering") {
            // On and off at the same moment: the end of a stall is what starts the hold-off,
            // however short the stall was.
            rig.player.reportBuffering(true);
            rig.player.reportBuffering(false);
        } else {
            (void)test::wait(controller.toggleCompareAsync());
            (void)test::wait(controller.toggleCompareAsync());
        }
        // 6 s held back, 5 samples again, then 10 s of pressure.
        for (int step = 0; step < 3 + 5 + 4; ++step) {
            rig.tick();
            QCOMPARE(rig.backend(), Backend::Ravu);
        }
        rig.tick();
        QCOMPARE(rig.backend(), Backend::Scaling);
    }

    void thermalPressureLowersTheLevelForTheEpisode()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        rig.player.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // Replaces the channel's whole answer. The monitor step in tick() asks for it, and
        // settle() then lets the 220 ms delay of the new application pass.
        rig.channel.answer = QVariantMap{{"thermalStatus", 2}};
        rig.tick();
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Scaling);
        QVERIFY(controller.detail().endsWith(QStringLiteral("本集已因温控降低增强")));
        // Cooled down, the episode stays at the lower level.
        rig.channel.answer = QVariantMap{{"thermalStatus", 0}};
        rig.tick();
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Scaling);
        (void)test::wait(controller.beforeMedia());
        // The pane is remembered across beforeMedia(), so mediaReady() alone starts the next
        // episode, in which the limit set by the heat no longer holds.
        controller.mediaReady();
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Ravu);
    }

    void logBlame_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blamed");
        const QString compile = "shader compilation failed: 0:12(3): error: syntax error";
        // A warning needs a text that tells of a failure; the harmless one below is let through.
        // The fatal row is blamed without any mention of shaders or compilation.
        QTest::newRow("warn, renderer, failed compilation") << "vo/gpu" << "warn" << compile << true;
        QTest::newRow("info, renderer, failed compilation") << "vo/gpu" << "info" << compile << false;
        QTest::newRow("warn, renderer, harmless") << "vo/gpu/opengl" << "warn" << "Suspicious timing" << false;
        QTest::newRow("error, render API") << "libmpv_render" << "error" << "fragment shader compile log:" << true;
        QTest::newRow("fatal, libmpv output") << "vo/libmpv" << "fatal" << "lost the context" << true;
        // The filter's prefix counts even though a shader is running here: the blame falls on the
        // backend in use.
        QTest::newRow("warn, filter unsupported") << "ffmpeg/d3d11vpp" << "warn" << "Unsupported format" << true;
        // The level error is not enough by itself; the prefix must belong to the renderer or the
        // filter.
        QTest::newRow("error, elsewhere") << "ffmpeg/demuxer" << "error" << "HTTP error 404" << false;
    }

    void logBlame()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, level);
        QFETCH(QString, text);
        QFETCH(bool, blamed);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        rig.player.logMessage(prefix, level, text);
        rig.settle();
        QCOMPARE(rig.backend(), blamed ? Backend::Scaling : Backend::Ravu);
        // A blamed text is remembered, because the player may report it once more as a playback
        // error. The check after this one adds spaces and a line break, so the text has to be
        // trimmed before it is looked up.
        QCOMPARE(controller.detail().endsWith(QStringLiteral("增强不可用，已自动回退")), blamed);
        // The error the log blamed is the player's error too.
        if (blamed)
            QVERIFY(controller.handlePlaybackError("  " + text + "\n"));
    }

    // Blame needs an enhancement to fall on. With none applied, messages that bring a shader down
    // in other tests change nothing, and handlePlaybackError() does not claim even a text that
    // names the shader option.
    void errorsOnThePlainPictureAreNotBlamed()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Off));
        rig.play();
        rig.player.logMessage("libmpv_render", "error", "fragment shader compile log:");
        rig.settle();
        QCOMPARE(controller.status(), QStringLiteral("画质增强已关闭"));
        QVERIFY(controller.detail().isEmpty());
        QVERIFY(!controller.handlePlaybackError("Error parsing option glsl-shaders"));
    }

    void playbackErrors_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("blamed");
        // No log line comes first in this test, so the blamed messages have to be recognised by
        // their wording alone.
        QTest::newRow("shader list") << "Error parsing option glsl-shaders (option parameter)" << true;
        QTest::newRow("compilation") << "Shader compilation failed" << true;
        // Recognised by the label under which the controller adds its filter, so a new label has
        // to be changed here as well.
        QTest::newRow("filter") << "Disabling filter savrin_vsr because it has failed." << true;
        QTest::newRow("network") << "Failed to open https://example.invalid/1.m3u8" << false;
    }

    void playbackErrors()
    {
        QFETCH(QString, message);
        QFETCH(bool, blamed);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        // The answer is given at once, while the fallback that it sets off is applied later,
        // during settle().
        QCOMPARE(controller.handlePlaybackError(message), blamed);
        rig.settle();
        QCOMPARE(rig.backend(), blamed ? Backend::Scaling : Backend::Ravu);
    }

    void theSeventeenthErrorClearsTheSet()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        // Odd rounds choose Quality and even ones Automatic. The controller starts with Automatic,
        // so each round, the first included, is a real change of choice.
        for (int error = 1; error <= 17; ++error) {
            // A new choice unblocks and resets the count, so every error finds an enhancement to blame.
            controller.setPreferences(preferencesOf(error % 2 ? Mode::Quality : Mode::Automatic));
            rig.settle();
            QVERIFY(rig.backend() != Backend::Original);
            rig.player.logMessage("vo/gpu", "error", QStringLiteral("renderer error %1").arg(error));
            rig.settle();
        }
        // Sixteen texts fit. The seventeenth empties the set and is then alone in it, so the first
        // and the sixteenth are both forgotten. The first is also the beginning of the
        // seventeenth, which must not count as a match.
        QVERIFY(!controller.handlePlaybackError("renderer error 1"));
        QVERIFY(!controller.handlePlaybackError("renderer error 16"));
        QVERIFY(controller.handlePlaybackError("renderer error 17"));
    }

    void theFourthFailureStopsUntilTheNextEpisode()
    {
        Rig rig;
        rig.hardwareCapable();
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Quality));
        rig.player.logMessage("vo/gpu/d3d11", "v", "GL_RENDERER='NVIDIA GeForce RTX 3060'");
        rig.play();
        // The order in which the policy steps down in this mode. A failed backend stays blocked,
        // so each round of the loop has to find the next one in the list.
        const QList<Backend> chain{Backend::Hardware, Backend::Fsrcnnx, Backend::Ravu, Backend::Scaling};
        for (const Backend backend : chain) {
            QCOMPARE(rig.backend(), backend);
            // The text is the same in each round, so a repeated message has to count as a new
            // failure and not be dropped as already seen.
            rig.player.logMessage("vo/gpu", "error", "renderer failed");
            rig.settle();
        }
        QCOMPARE(rig.backend(), Backend::Original);
        QCOMPARE(controller.status(), QStringLiteral("增强不可用，已恢复原画"));
        QCOMPARE(rig.shaders(), QStringList{kOtherShader});
        QCOMPARE(rig.core->properties.value("vf").toList(), QVariantList{});
        QCOMPARE(rig.core->properties.value("scale").toString(), QStringLiteral("bilinear"));
        QVERIFY(!rig.surface.asked.back());
        QVERIFY(!controller.canCompare());
        // Given up: no step and no change of the pane brings it back in this episode.
        controller.setViewport({2560, 1440}, false);
        rig.tick();
        rig.settle();
        QCOMPARE(controller.status(), QStringLiteral("增强不可用，已恢复原画"));
        // The next episode chooses again, still without the backends that failed.
        (void)test::wait(controller.beforeMedia());
        controller.mediaReady();
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Original);
        // The four failed backends are still blocked, so the policy has nothing left to offer and
        // gives its own message. The failure status of the last episode is gone.
        QCOMPARE(controller.status(), QStringLiteral("为保持流畅，已暂停增强"));
        // A new choice unblocks them all.
        controller.setPreferences(preferencesOf(Mode::Automatic));
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Ravu);
    }

    // Economy begins with scaling, the last backend of the chain, so a single failure leaves
    // nothing to step down to.
    void aFailureOfScalingPausesEnhancement()
    {
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Economy));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Scaling);
        rig.player.logMessage("vo/gpu", "error", "renderer failed");
        rig.settle();
        QCOMPARE(rig.backend(), Backend::Original);
        // The decision carries the policy's message, while the status line below gives the failure
        // precedence over it.
        QCOMPARE(controller.decision()->message, QStringLiteral("为保持流畅，已暂停增强"));
        QCOMPARE(controller.status(), QStringLiteral("增强不可用，已恢复原画"));
        QVERIFY(!rig.surface.asked.back());
    }

    void aFailureOfThePlainPictureStopsAtOnce_data()
    {
        QTest::addColumn<bool>("cleanUpFails");
        QTest::addColumn<QString>("status");
        QTest::newRow("clean-up succeeds") << false << "增强不可用，已恢复原画";
        QTest::newRow("clean-up fails") << true << "增强已停用，请重新打开本集";
    }

    void aFailureOfThePlainPictureStopsAtOnce()
    {
        QFETCH(bool, cleanUpFails);
        QFETCH(QString, status);
        Rig rig;
        VideoEnhancementController &controller = rig.make(preferencesOf(Mode::Automatic));
        rig.play();
        QCOMPARE(rig.backend(), Backend::Ravu);
        // Back to the plain picture, whose clean-up libmpv refuses.
        if (cleanUpFails)
            rig.core->properties.insert("glsl-shaders", "not a list");
        else
            rig.core->failSets = 1;
        // Starts the return to the plain picture, which meets the failure prepared above. With
        // failSets at 1, one change is refused and the clean-up after it can succeed; the shader
        // list that is no list stays that way, so the repeated clean-up fails too.
        controller.toggleCompare();
        rig.settle();
        QCOMPARE(controller.status(), status);
        QVERIFY(!controller.canCompare());
        // A further monitor step must neither bring the enhancement back nor replace the message.
        rig.tick();
        rig.settle();
        QCOMPARE(controller.status(), status);
        // Only a clean-up that ran puts the video back at its own size.
        QCOMPARE(!rig.surface.asked.back(), !cleanUpFails);
    }
};

// Creates a QCoreApplication, which gives the tests their event loop; no window system is needed
// because the surface is a fake. The .moc include that follows is required because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestVideoEnhancement)
#include "tst_video_enhancement.moc"
