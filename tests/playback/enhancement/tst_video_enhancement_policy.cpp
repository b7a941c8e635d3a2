/*
 * Table-driven checks of how the video enhancement backend is chosen from the picture, the power
 * state, the viewport and the user's preferences. The rows start from one ordinary case that would
 * be enhanced and change a few fields, so a differing result can be traced to that change.
 * choice_data() builds these rows and choice() runs them through chooseVideoEnhancement(). The
 * remaining pairs and single tests cover the helpers that read the raw maps: power, pixel format
 * and colour, animation tags and display size. The tests only pass values in and compare what
 * comes back, so they need no player, window or event loop.
 */
#include "playback/enhancement/video_enhancement_policy.h"
#include "playback/engine/video_output_size.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

// QTest keeps table cells by meta type, so the struct is registered to serve as the "in" column of
// choice(). The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(VideoEnhancementInputs)

namespace {

using Backend = VideoEnhancementBackend;
using Mode = VideoEnhancementPreferences::Mode;
using Edit = std::function<void(VideoEnhancementInputs &)>;

// Coded size (w, h) and display size (dw, dh) start out equal, with square pixels, no rotation and
// 8-bit SDR colour. A row that edits only one of the two sizes therefore makes them disagree on
// purpose.
QVariantMap picture(int width, int height)
{
    return {{"w", width},           {"h", height},         {"dw", width},         {"dh", height},
            {"par", 1.0},           {"rotate", 0},         {"pixelformat", "yuv420p"},
            {"primaries", "bt.709"}, {"gamma", "bt.1886"}};
}

// A 1280 × 720 picture for a 1920 × 1080 viewport, on mains power, in "automatic" mode.
VideoEnhancementInputs inputs(const Edit &edit = {})
{
    VideoEnhancementInputs in;
    in.rendererReady = true;
    in.yuvInput = true;
    in.video = picture(1280, 720);
    // Mains power has to be stated: an empty map is read as running on battery.
    in.power = VideoEnhancementPower::fromMap({{"onBattery", false}});
    in.preferences.mode = Mode::Automatic;
    in.ready = true;
    in.viewport = QSizeF(1920, 1080);
    // The edit runs last so that it can override any default above. Calling an empty std::function
    // would throw, hence the test.
    if (edit)
        edit(in);
    return in;
}

// The returned edit sets both fields, so a row built on it says outright whether the driver filter
// is available. The flag is captured by value because the edit outlives this call.
Edit quality(bool driverFilter)
{
    return [driverFilter](VideoEnhancementInputs &in) {
        in.preferences.mode = Mode::Quality;
        in.hardwareCapable = driverFilter;
    };
}

// Runs the edits in order, so the second wins where both write the same field, as when one
// replaces the whole power state. Neither may be empty, since they are called without a check.
// They are captured by copy because the arguments are usually temporaries.
Edit both(Edit first, Edit second)
{
    return [first, second](VideoEnhancementInputs &in) {
        first(in);
        second(in);
    };
}

} // namespace

class TestVideoEnhancementPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<VideoEnhancementInputs>("in");
        QTest::addColumn<int>("backend");
        QTest::addColumn<QSize>("output");
        QTest::addColumn<QString>("message");

        const QSize fullHd(1920, 1080);
        // The messages are compared as exact text, so a change of wording in the policy has to be
        // repeated in these rows.
        const QString paused = QStringLiteral("为保持流畅，已暂停增强");
        const QString waiting = QStringLiteral("等待播放画面");
        // Cells must be streamed in the order and with the types of the columns above, which is
        // why the backend is turned into an int. An output of {} is an invalid QSize and stands
        // for "no output size"; a message left out means that the policy must stay silent.
        const auto row = [](const char *name, const VideoEnhancementInputs &in, Backend backend, QSize output,
                            const QString &message = {}) {
            QTest::newRow(name) << in << int(backend) << output << message;
        };

        // 1280 × 720 into 1920 × 1080: scale 1.5; neural shaders ≈ 174.0 MiB, RAVU ≈ 117.8 MiB.
        row("720p automatic", inputs(), Backend::Ravu, fullHd);
        row("720p quality with the driver filter", inputs(quality(true)), Backend::Hardware, fullHd,
            QStringLiteral("驱动增强效果以原画对比为准"));
        row("720p quality without the filter", inputs(quality(false)), Backend::Fsrcnnx, fullHd);
        // With RGB input the choice drops from FSRCNNX to RAVU, although everything else matches
        // the row before.
        row("720p quality, RGB input", inputs(both(quality(false), [](auto &in) { in.yuvInput = false; })),
            Backend::Ravu, fullHd);
        // Battery power rules out the driver filter only; the neural shader is still chosen.
        row("720p quality with the filter on battery",
            inputs(both(quality(true), [](auto &in) { in.power.onBattery = true; })), Backend::Fsrcnnx, fullHd);
        // A missing onBattery must give the same result as the battery row above, not the one for
        // mains power.
        row("720p quality, onBattery missing",
            inputs(both(quality(true), [](auto &in) { in.power = VideoEnhancementPower::fromMap({}); })),
            Backend::Fsrcnnx, fullHd);
        row("720p economy", inputs([](auto &in) { in.preferences.mode = Mode::Economy; }), Backend::Scaling,
            fullHd);
        row("720p animation", inputs([](auto &in) { in.animation = true; }), Backend::Anime, fullHd);
        // Animation takes precedence over the driver filter, which the same quality settings would
        // otherwise select.
        row("720p animation, quality with the filter",
            inputs(both(quality(true), [](auto &in) { in.animation = true; })), Backend::Anime, fullHd);
        row("720p on a low-memory device",
            inputs(both(quality(true), [](auto &in) { in.power.lowMemory = true; })), Backend::Ravu, fullHd);

        // Television: the pixel budget limits the scale to 1.5, the cap to RAVU.
        row("720p television in 2160p", inputs(both(quality(true), [](auto &in) {
                // The viewport alone would allow a scale of 3.0 (3840 / 1280), so an output of
                // 1920 × 1080 can only come from the television limits.
                in.television = true;
                in.viewport = QSizeF(3840, 2160);
            })),
            Backend::Ravu, fullHd);

        const auto fullHdVideo = [](QSizeF viewport) {
            return [viewport](VideoEnhancementInputs &in) {
                in.video = picture(1920, 1080);
                in.viewport = viewport;
            };
        };
        // The same 1.333 enlargement separates the modes: automatic settles for plain scaling
        // here, though it picks RAVU at 1.5, while quality in the next row still uses a shader.
        row("1080p into 1440p automatic (t 1.333)", inputs(fullHdVideo({2560, 1440})), Backend::Scaling,
            {2560, 1440});
        row("1080p into 1440p quality (≈ 369.1 MiB)", inputs(both(quality(false), fullHdVideo({2560, 1440}))),
            Backend::Fsrcnnx, {2560, 1440});
        row("1080p into 1080p", inputs(fullHdVideo({1920, 1080})), Backend::Scaling, fullHd,
            QStringLiteral("当前尺寸无需超分，使用高质量缩放"));
        // Both sides give exactly 1.5 (1281 / 854 and 720 / 480), so the full viewport would fit;
        // the odd width is then lowered to an even one.
        row("854 × 480 at 1.5: 1,281 becomes 1,280", inputs([](auto &in) {
                in.video = picture(854, 480);
                in.viewport = QSizeF(1281, 720);
            }),
            Backend::Ravu, {1280, 720});
        // The viewport would allow 6.0 (3840 / 640). The cap of 2.0 gives 1280 × 720, smaller than
        // the viewport.
        row("640 × 360 scaled by 2.0 at most", inputs([](auto &in) {
                in.video = picture(640, 360);
                in.viewport = QSizeF(3840, 2160);
            }),
            Backend::Ravu, {1280, 720});
        // Only w and h change, so the display size still asks for 1280 × 720 enlarged by 1.5. The
        // large coded frame alone rules out the shaders and leaves scaling to the same output.
        row("shaders judged by the coded size", inputs(both(quality(false), [](auto &in) {
                in.video[QStringLiteral("w")] = 3840;
                in.video[QStringLiteral("h")] = 2160;
            })),
            Backend::Scaling, fullHd);

        // Speed.
        const auto speed = [](double value) { return [value](VideoEnhancementInputs &in) { in.speed = value; }; };
        row("speed 1.5 keeps the driver filter", inputs(both(quality(true), speed(1.5))), Backend::Hardware, fullHd,
            QStringLiteral("驱动增强效果以原画对比为准"));
        row("speed 1.5, no neural shader", inputs(both(quality(false), speed(1.5))), Backend::Ravu, fullHd);
        // The animation shader falls under the same speed limit as FSRCNNX, so 1.5 turns it into
        // RAVU.
        row("speed 1.5, animation", inputs(both(speed(1.5), [](auto &in) { in.animation = true; })), Backend::Ravu,
            fullHd);
        // Between 1.5 and 1.75 even the driver filter is given up, and the message says why.
        row("speed 1.75", inputs(both(quality(true), speed(1.75))), Backend::Scaling, fullHd,
            QStringLiteral("倍速播放，已降低增强"));
        // Economy would have chosen scaling at normal speed too. The speed lowered nothing, so no
        // message is expected.
        row("speed 1.75 in economy",
            inputs(both(speed(1.75), [](auto &in) { in.preferences.mode = Mode::Economy; })), Backend::Scaling,
            fullHd);

        // Geometry and colour.
        row("pixel aspect 1.01", inputs([](auto &in) { in.video[QStringLiteral("par")] = 1.01; }),
            Backend::Scaling, fullHd);
        // A quarter turn makes the picture 720 × 1280, which fits the upright viewport at 1.5. It
        // is scaled without a shader, whereas a half turn in the next row keeps RAVU.
        row("rotated by 90", inputs([](auto &in) {
                in.video[QStringLiteral("rotate")] = 90;
                in.viewport = QSizeF(1080, 1920);
            }),
            Backend::Scaling, {1080, 1920});
        row("rotated by 180", inputs([](auto &in) { in.video[QStringLiteral("rotate")] = 180; }), Backend::Ravu,
            fullHd);
        row("HDR signal peak 2.0", inputs([](auto &in) { in.video[QStringLiteral("sig-peak")] = 2.0; }),
            Backend::Original, {}, QStringLiteral("当前色彩或位深保持原画"));
        row("10-bit picture", inputs([](auto &in) { in.video[QStringLiteral("pixelformat")] = "yuv420p10"; }),
            Backend::Original, {}, QStringLiteral("当前色彩或位深保持原画"));

        // Power, levels and blocked backends.
        const auto power = [](QVariantMap map) {
            // Replaces the whole power state, including the mains default of inputs(). A map
            // without onBattery, as in the headroom 0.85 row, therefore also means running on
            // battery.
            return [map](VideoEnhancementInputs &in) { in.power = VideoEnhancementPower::fromMap(map); };
        };
        row("thermal 3", inputs(power({{"onBattery", false}, {"thermalStatus", 3}})), Backend::Original, {}, paused);
        row("headroom 1.0", inputs(power({{"onBattery", false}, {"headroom", 1.0}})), Backend::Original, {}, paused);
        // Plain scaling is the base of the other backends: once it is blocked, RAVU is not tried
        // either, though it is not in the blocked set.
        row("scaling blocked", inputs([](auto &in) { in.blocked = {Backend::Scaling}; }), Backend::Original, {},
            paused);
        row("level 0", inputs([](auto &in) { in.level = 0; }), Backend::Original, {}, paused);
        // One step below the pausing limits (thermal 3, headroom 1.0) the picture is still scaled
        // to full size, only without a shader.
        row("thermal 2", inputs(power({{"onBattery", false}, {"thermalStatus", 2}})), Backend::Scaling, fullHd,
            QStringLiteral("省电或温控限制，已降低增强"));
        row("headroom 0.85", inputs(power({{"headroom", 0.85}})), Backend::Scaling, fullHd,
            QStringLiteral("省电或温控限制，已降低增强"));
        row("battery saver", inputs(power({{"batterySaver", true}})), Backend::Scaling, fullHd,
            QStringLiteral("省电或温控限制，已降低增强"));
        row("level 1", inputs([](auto &in) { in.level = 1; }), Backend::Scaling, fullHd);
        // The level caps the choice: 0 keeps the original, 1 allows scaling, and 2 stops at RAVU
        // even where quality mode has the driver filter at hand.
        row("level 2 in quality", inputs(both(quality(true), [](auto &in) { in.level = 2; })), Backend::Ravu, fullHd);
        // A blocked backend passes the choice on to the next one down, here from the driver filter
        // to FSRCNNX, and in the next row from RAVU to scaling.
        row("driver filter blocked",
            inputs(both(quality(true), [](auto &in) { in.blocked = {Backend::Hardware}; })), Backend::Fsrcnnx,
            fullHd);
        row("RAVU blocked", inputs([](auto &in) { in.blocked = {Backend::Ravu}; }), Backend::Scaling, fullHd);

        // Not yet anything to enhance.
        row("off", inputs([](auto &in) { in.preferences.mode = Mode::Off; }), Backend::Original, {},
            QStringLiteral("画质增强已关闭"));
        row("not ready", inputs([](auto &in) { in.ready = false; }), Backend::Original, {}, waiting);
        row("no picture", inputs([](auto &in) { in.video.clear(); }), Backend::Original, {}, waiting);
        row("empty viewport", inputs([](auto &in) { in.viewport = QSizeF(1920, 0); }), Backend::Original, {},
            waiting);
        // An infinite width would pass a simple test for being positive, so it needs a row of its
        // own beside the zero height.
        row("infinite viewport",
            inputs([](auto &in) { in.viewport = QSizeF(std::numeric_limits<double>::infinity(), 1080); }),
            Backend::Original, {}, waiting);
        row("software renderer", inputs([](auto &in) { in.rendererReady = false; }), Backend::Original, {},
            QStringLiteral("当前渲染环境保持原画"));
    }

    void choice()
    {
        QFETCH(VideoEnhancementInputs, in);
        QFETCH(int, backend);
        QFETCH(QSize, output);
        QFETCH(QString, message);
        const VideoEnhancementDecision decision = chooseVideoEnhancement(in);
        QCOMPARE(int(decision.backend), backend);
        QCOMPARE(decision.outputSize.value_or(QSize()), output);
        // The comparison above would also accept an optional that holds an invalid size; this one
        // insists that no size is set at all.
        QCOMPARE(decision.outputSize.has_value(), output.isValid());
        QCOMPARE(decision.message, message);
    }

    void decisionsCompareSizesAndMessages()
    {
        const VideoEnhancementDecision scaled{Backend::Scaling, QSize(1920, 1080), {}};
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas. The rows that follow change one member each, so equality has to look at backend,
        // size and message.
        QVERIFY(scaled == (VideoEnhancementDecision{Backend::Scaling, QSize(1920, 1080), {}}));
        QVERIFY(scaled != (VideoEnhancementDecision{Backend::Scaling, std::nullopt, {}}));
        QVERIFY(scaled != (VideoEnhancementDecision{Backend::Scaling, QSize(1920, 1082), {}}));
        QVERIFY(scaled != (VideoEnhancementDecision{Backend::Scaling, QSize(1920, 1080), QStringLiteral("x")}));
        QVERIFY(scaled != (VideoEnhancementDecision{Backend::Ravu, QSize(1920, 1080), {}}));
        QVERIFY((VideoEnhancementDecision{}) == (VideoEnhancementDecision{}));
    }

    void powerFromTheHostsAnswer()
    {
        // With no answer from the host the cautious reading applies to the battery, while the
        // other limits count as absent.
        const VideoEnhancementPower none = VideoEnhancementPower::fromMap({});
        QVERIFY(!none.headroom);
        QVERIFY(none.onBattery);
        QVERIFY(!none.batterySaver && !none.lowMemory);
        QCOMPARE(none.thermalStatus, 0);
        QCOMPARE(none.gles, 0);

        const VideoEnhancementPower full = VideoEnhancementPower::fromMap(
            {{"headroom", 0.5}, {"batterySaver", true}, {"onBattery", false}, {"thermalStatus", 2.0},
             {"lowMemory", true}, {"gles", qlonglong(3)}});
        // The map gave thermalStatus as a double and gles as a 64-bit integer; both must arrive as
        // plain ints.
        QCOMPARE(full.headroom, std::optional<double>(0.5));
        QVERIFY(full.batterySaver && !full.onBattery && full.lowMemory);
        QCOMPARE(full.thermalStatus, 2);
        QCOMPARE(full.gles, 3);

        // Only real booleans and numbers count.
        const VideoEnhancementPower odd = VideoEnhancementPower::fromMap(
            {{"headroom", std::numeric_limits<double>::infinity()}, {"batterySaver", 1}, {"onBattery", "false"},
             {"thermalStatus", "3"}});
        // QVariant's own conversions would read 1 as true, "false" as false and "3" as 3. Values
        // of the wrong type are ignored instead, so onBattery stays true despite the text "false".
        QVERIFY(!odd.headroom);
        QVERIFY(!odd.batterySaver);
        QVERIFY(odd.onBattery);
        QCOMPARE(odd.thermalStatus, 0);
        QVERIFY(!VideoEnhancementPower::fromMap({{"headroom", std::nan("")}}).headroom);
    }

    void pixelFormat_data()
    {
        QTest::addColumn<QVariantMap>("video");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("safe");
        const QVariantMap sdr{{"primaries", "BT.709"}, {"gamma", "sRGB"}};
        const auto with = [&sdr](QVariantMap extra) {
            QVariantMap map = sdr;
            // Inserting a map replaces keys that exist already, so a row can override the SDR
            // primaries or gamma. It cannot remove them, which is why the "no gamma" row builds
            // its map from scratch.
            map.insert(extra);
            return map;
        };
        QTest::newRow("software format") << with({{"pixelformat", "YUV420P"}}) << "yuv420p" << true;
        // The hardware format wins after trimming and lower-casing, and the colour check follows
        // it too: the 10-bit software format beside it does not make the picture unsafe.
        QTest::newRow("hardware format first") << with({{"hw-pixelformat", " NV12 "}, {"pixelformat", "yuv420p10"}})
                                               << "nv12" << true;
        QTest::newRow("blank hardware format") << with({{"hw-pixelformat", "  "}, {"pixelformat", "bgra"}}) << "bgra"
                                               << true;
        QTest::newRow("none") << sdr << "" << false;
        QTest::newRow("10 bit") << with({{"pixelformat", "yuv420p10"}}) << "yuv420p10" << false;
        // A peak slightly above 1.0 still counts as SDR; 1.01 passes and 1.02 in the next row does
        // not.
        QTest::newRow("peak at 1.01") << with({{"pixelformat", "rgb24"}, {"sig-peak", 1.01}}) << "rgb24" << true;
        QTest::newRow("HDR peak") << with({{"pixelformat", "rgb24"}, {"sig-peak", 1.02}}) << "rgb24" << false;
        QTest::newRow("PQ gamma") << with({{"pixelformat", "nv12"}, {"gamma", "pq"}}) << "nv12" << false;
        QTest::newRow("BT.2020 primaries") << with({{"pixelformat", "nv12"}, {"primaries", "bt.2020"}}) << "nv12"
                                           << false;
        QTest::newRow("no gamma") << QVariantMap{{"primaries", "bt.709"}, {"pixelformat", "nv12"}} << "nv12" << false;
    }

    void pixelFormat()
    {
        QFETCH(QVariantMap, video);
        QFETCH(QString, format);
        QFETCH(bool, safe);
        QCOMPARE(videoEnhancementPixelFormat(video), format);
        QCOMPARE(videoHasSafeEnhancementColor(video), safe);
    }

    void animationTags_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("animation");
        QTest::newRow("category") << "国漫动画" << QStringList{} << true;
        QTest::newRow("tag") << "都市" << QStringList{"逆袭", "二次元"} << true;
        QTest::newRow("manhua drama") << "" << QStringList{"漫剧"} << true;
        QTest::newRow("latin word, any case") << "ANIME" << QStringList{} << true;
        // Han characters next to a Latin word do not make it longer, so "anime" is found here,
        // while the added letter in "animes" below prevents a match.
        QTest::newRow("latin word beside Han") << "动作anime片" << QStringList{} << true;
        QTest::newRow("animation") << "" << QStringList{"Animation"} << true;
        QTest::newRow("comic series inside a word") << "xcomic_seriesx" << QStringList{} << true;
        QTest::newRow("longer latin word") << "animes" << QStringList{"animations"} << false;
        // Category and tags must not be run together without a break, or "ani" and "me" would form
        // a match.
        QTest::newRow("joined across tags") << "ani" << QStringList{"me"} << false;
        QTest::newRow("general") << "都市" << QStringList{"甜宠", "逆袭"} << false;
    }

    void animationTags()
    {
        QFETCH(QString, category);
        QFETCH(QStringList, tags);
        QFETCH(bool, animation);
        QCOMPARE(videoHasAnimationTags(category, tags), animation);
    }

    void displaySize_data()
    {
        QTest::addColumn<QVariantMap>("video");
        QTest::addColumn<QSize>("size");
        // The display size takes precedence over the coded one, as needed for pictures whose
        // pixels are not square.
        QTest::newRow("display size") << QVariantMap{{"w", 1440}, {"h", 1080}, {"dw", 1920}, {"dh", 1080}}
                                      << QSize(1920, 1080);
        QTest::newRow("rotated, coded size only") << QVariantMap{{"w", 1920}, {"h", 1080}, {"rotate", 90}}
                                                  << QSize(1080, 1920);
        QTest::newRow("rotated by 270") << QVariantMap{{"w", 1920}, {"h", 1080}, {"rotate", 270}} << QSize(1080, 1920);
        QTest::newRow("rotated by 180") << QVariantMap{{"w", 1920}, {"h", 1080}, {"rotate", 180}} << QSize(1920, 1080);
        // Each side falls back by itself: the width of 0 is replaced by the coded 1280, while the
        // display height of 540 is kept.
        QTest::newRow("display width 0") << QVariantMap{{"w", 1280}, {"h", 720}, {"dw", 0}, {"dh", 540}}
                                         << QSize(1280, 540);
        QTest::newRow("no height") << QVariantMap{{"w", 1280}} << QSize();
        QTest::newRow("nothing") << QVariantMap{} << QSize();
    }

    void displaySize()
    {
        QFETCH(QVariantMap, video);
        QFETCH(QSize, size);
        // An invalid QSize in the table stands for a missing result, as when one side is unknown.
        QCOMPARE(videoDisplaySize(video).value_or(QSize()), size);
    }
};

// Creates no application object, which is enough because no test here waits for events or timers.
QTEST_APPLESS_MAIN(TestVideoEnhancementPolicy)
#include "tst_video_enhancement_policy.moc"
