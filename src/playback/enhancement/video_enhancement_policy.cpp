/*
 * Turns a snapshot of the video, viewport, host power and user preference into one decision: which
 * backend to run and at what output size. The choice is a chain of early returns, from conditions
 * that keep the original picture, through limits that allow only scaling, to the shader and driver
 * backends with their own cost and level checks. The readers of loosely typed maps above it turn
 * missing or mistyped values into defaults, so the chain works on plain numbers. Nothing here
 * changes shared state, so equal inputs give equal decisions.
 */
#include "playback/enhancement/video_enhancement_policy.h"

#include "playback/engine/video_output_size.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using Backend = VideoEnhancementBackend;
using Mode = VideoEnhancementPreferences::Mode;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kShaderBudgetMiB = 512;

const QString kWaiting = QStringLiteral("等待播放画面");
const QString kPaused = QStringLiteral("为保持流畅，已暂停增强");

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A missing key yields an invalid QVariant, which isNumber refuses, so it ends as nullopt like a
// mistyped one. NaN and infinity pass through; callers that need a finite value test for it.
std::optional<double> number(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (!isNumber(value))
        return std::nullopt;
    return value.toDouble();
}

QString lowerText(const QVariantMap &map, const QString &key)
{
    return map.value(key).toString().toLower();
}

// Halves away from zero, then down to an even number, and never below 2.
int evenSide(double side)
{
    // For example 607.5 rounds to 608 and stays, while 607.4 rounds to 607 and drops to 606.
    const auto rounded = qint64(std::round(side));
    return int(std::max<qint64>(2, rounded - rounded % 2));
}

VideoEnhancementDecision original(const QString &message)
{
    return {Backend::Original, std::nullopt, message};
}

} // namespace

// chooseVideoEnhancement compares its cap with the literals 2, 3 and 4, so a changed rank needs
// the same change there. The two neural backends share a rank because the animation flag, not the
// level, decides between them.
int rank(VideoEnhancementBackend backend)
{
    switch (backend) {
    case Backend::Original: return 0;
    case Backend::Scaling: return 1;
    case Backend::Ravu: return 2;
    case Backend::Fsrcnnx:
    case Backend::Anime: return 3;
    case Backend::Hardware: return 4;
    }
    return 0;
}

QString label(VideoEnhancementBackend backend)
{
    switch (backend) {
    case Backend::Original: return QStringLiteral("原画");
    case Backend::Scaling: return QStringLiteral("高质量缩放");
    case Backend::Ravu: return QStringLiteral("轻量增强");
    case Backend::Fsrcnnx: return QStringLiteral("通用神经超分");
    case Backend::Anime: return QStringLiteral("动漫神经超分");
    case Backend::Hardware: return QStringLiteral("硬件增强");
    }
    return {};
}

VideoEnhancementPower VideoEnhancementPower::fromMap(const QVariantMap &map)
{
    VideoEnhancementPower power;
    // A NaN or infinite headroom is dropped and stays empty, which the policy later reads as 0,
    // meaning no limit from this value.
    if (const auto headroom = number(map, QStringLiteral("headroom")); headroom && std::isfinite(*headroom))
        power.headroom = *headroom;
    // Only a real bool counts: a number 1 or the text "true" gives nullopt, and the default after
    // value_or applies.
    const auto flag = [&map](const char *key) {
        const QVariant value = map.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
    };
    power.batterySaver = flag("batterySaver").value_or(false);
    power.onBattery = flag("onBattery").value_or(true);
    power.lowMemory = flag("lowMemory").value_or(false);
    const auto integer = [&map](const char *key) {
        const auto value = number(map, QString::fromLatin1(key));
        // Clamped before the cast, since converting a double outside int's range is undefined.
        // Fractions are cut off, so 2.9 becomes 2.
        return value && std::isfinite(*value) ? int(std::clamp(*value, -1e9, 1e9)) : 0;
    };
    power.thermalStatus = integer("thermalStatus");
    power.gles = integer("gles");
    return power;
}

QString videoEnhancementPixelFormat(const QVariantMap &video)
{
    // With hardware decoding libmpv's "pixelformat" names the surface type, while this one names
    // the layout inside it, which is what tells 8-bit from deeper pictures.
    const QString hardware = video.value(QStringLiteral("hw-pixelformat")).toString().trimmed();
    if (!hardware.isEmpty())
        return hardware.toLower();
    return lowerText(video, QStringLiteral("pixelformat"));
}

bool videoHasSafeEnhancementColor(const QVariantMap &video)
{
    static const QStringList gammas{"bt.1886", "srgb", "gamma1.8", "gamma2.2", "gamma2.8"};
    static const QStringList primaries{"bt.709", "bt.601-525", "bt.601-625", "bt.470bg", "smpte-170m"};
    static const QStringList formats{"yuv420p", "yuvj420p", "yuv422p", "yuvj422p", "yuv444p", "yuvj444p",
                                     "nv12",    "nv21",     "yuyv422", "uyvy422",  "rgb0",    "bgr0",
                                     "0rgb",    "0bgr",     "rgba",    "bgra",     "rgb24",   "bgr24"};
    // An absent gamma reads as empty text, which is not in the list, so unknown color is refused.
    // Primaries and format work the same way.
    if (!gammas.contains(lowerText(video, QStringLiteral("gamma"))))
        return false;
    if (!primaries.contains(lowerText(video, QStringLiteral("primaries"))))
        return false;
    if (!formats.contains(videoEnhancementPixelFormat(video)))
        return false;
    const auto peak = number(video, QStringLiteral("sig-peak"));
    // An absent peak is accepted because the gamma list has already ruled out HDR curves; a NaN
    // peak fails the comparison and is refused.
    return !peak || *peak <= 1.01;
}

bool videoHasAnimationTags(const QString &category, const QStringList &tags)
{
    // Without Unicode properties \b sees only Latin letters, digits and "_" as word characters, so "动漫anime"
    // still finds "anime"; matching itself works on code points and folds case.
    static const QRegularExpression pattern(
        QStringLiteral("漫剧|动漫|动画|二次元|\\banime\\b|\\banimation\\b|comic_series"),
        QRegularExpression::CaseInsensitiveOption);
    // Joined with spaces so that words of neighboring parts don't run together: "tv" and "anime"
    // joined directly would hide "anime" from \b.
    QStringList parts{category};
    parts << tags;
    return pattern.match(parts.join(QLatin1Char(' '))).hasMatch();
}

VideoEnhancementDecision chooseVideoEnhancement(const VideoEnhancementInputs &in)
{
    const Mode mode = in.preferences.mode;
    if (mode == Mode::Off)
        return original(QStringLiteral("画质增强已关闭"));
    const std::optional<QSize> display = videoDisplaySize(in.video);
    if (!in.ready || !display)
        return original(kWaiting);
    const double viewportWidth = in.viewport.width();
    const double viewportHeight = in.viewport.height();
    if (!std::isfinite(viewportWidth) || !std::isfinite(viewportHeight) || viewportWidth <= 0 || viewportHeight <= 0)
        return original(kWaiting);
    if (!videoHasSafeEnhancementColor(in.video))
        return original(QStringLiteral("当前色彩或位深保持原画"));
    if (!in.rendererReady)
        return original(QStringLiteral("当前渲染环境保持原画"));
    const double headroom = in.power.headroom.value_or(0);
    const auto blocked = [&in](Backend backend) { return in.blocked.count(backend) > 0; };
    // Scaling is the fallback of every later step, so blocking it stops the shader and driver
    // backends too. A missing headroom counts as 0 and never pauses.
    if (in.level < 1 || blocked(Backend::Scaling) || in.power.thermalStatus >= 3 || headroom >= 1.0)
        return original(kPaused);

    const double displayWidth = display->width();
    const double displayHeight = display->height();
    // The smaller ratio keeps the whole picture inside the viewport without changing its shape.
    const double fit = std::min(viewportWidth / displayWidth, viewportHeight / displayHeight);
    const double pixelBudget = in.television ? 1920.0 * 1080 : 3840.0 * 2160;
    const double largestSide = in.television ? 4096 : 8192;
    // The tightest of four limits wins. A 1280x720 picture in a 2560x1440 viewport has fit 2; on a
    // desktop the pixel budget allows 3, so it renders at 2560x1440. On a television the budget
    // allows sqrt(2.25) = 1.5, giving 1920x1080.
    const double scale = std::min({fit, 2.0, std::sqrt(pixelBudget / (displayWidth * displayHeight)),
                                   largestSide / std::max(displayWidth, displayHeight)});
    // Written as a negation so that NaN ends here as well.
    if (!(scale > 0))
        return original(QStringLiteral("等待显示尺寸"));

    const QSize output(evenSide(displayWidth * scale), evenSide(displayHeight * scale));
    // Measured again from the rounded size, taking the smaller side, so the thresholds below judge
    // the enlargement really rendered.
    const double achieved = std::min(output.width() / displayWidth, output.height() / displayHeight);
    const VideoEnhancementDecision fallback{
        Backend::Scaling, output, fit <= 1.0 ? QStringLiteral("当前尺寸无需超分，使用高质量缩放") : QString()};
    // Economy mode never gets past scaling, and neither does a picture enlarged by 1.2 times or
    // less.
    if (achieved <= 1.2 || mode == Mode::Economy)
        return fallback;

    // When high speed and a power limit hold together, the message names the speed.
    if (in.power.batterySaver || in.speed >= 1.75 || in.power.thermalStatus >= 2 || headroom >= 0.85) {
        return {Backend::Scaling, output,
                in.speed >= 1.75 ? QStringLiteral("倍速播放，已降低增强") : QStringLiteral("省电或温控限制，已降低增强")};
    }

    const double aspect = number(in.video, QStringLiteral("par")).value_or(1.0);
    const auto rotation = qint64(number(in.video, QStringLiteral("rotate")).value_or(0));
    // The coded size: what the shaders' first passes read.
    const double codedPixels = std::max(0.0, number(in.video, QStringLiteral("w")).value_or(0))
                               * std::max(0.0, number(in.video, QStringLiteral("h")).value_or(0));
    // The shader and driver backends get only square pixels and upright or half-turned pictures: a
    // rotation of 180 passes, 90 does not. A missing "w" or "h" makes the coded size 0 and also
    // ends in scaling, as no cost could be estimated from it.
    if (!(aspect > 0.99 && aspect < 1.01) || rotation % 180 != 0 || !(codedPixels > 0))
        return fallback;

    // The condition covers both flags: a television or a host low on memory is capped at 2, which
    // leaves Ravu as the strongest choice.
    const int cap = std::min(in.level, in.television || in.power.lowMemory ? 2 : 4);
    const double outputPixels = double(output.width()) * output.height();
    // An estimate from coded and output pixels. 1920x1080 rendered at 3840x2160 comes to about 475
    // MiB and fits the budget of 512; 2560x1440 at the same output comes to about 696 and does
    // not.
    const double neuralMiB = (codedPixels * 144 + outputPixels * 24) / kMiB;
    const bool neuralAffordable = neuralMiB <= kShaderBudgetMiB && in.speed < 1.5;

    // Tested first as the highest rank. It skips the shader budget and the 1.5 speed limit, as
    // those apply to shaders only.
    if (mode == Mode::Quality && !in.animation && in.hardwareCapable && !in.power.onBattery && cap >= 4
        && !blocked(Backend::Hardware))
        return {Backend::Hardware, output, QStringLiteral("驱动增强效果以原画对比为准")};
    // Unlike the general neural backend this needs neither Quality mode nor YUV input.
    if (in.animation && neuralAffordable && cap >= 3 && !blocked(Backend::Anime))
        return {Backend::Anime, output, {}};
    if (mode == Mode::Quality && !in.animation && in.yuvInput && neuralAffordable && achieved > 1.31 && cap >= 3
        && !blocked(Backend::Fsrcnnx))
        return {Backend::Fsrcnnx, output, {}};
    const double ravuMiB = (codedPixels * 80 + outputPixels * 24) / kMiB;
    // The step down for animation and other pictures alike when the neural shaders are too costly,
    // too fast or blocked. The 2560x1440 example above costs about 471 MiB here and is enlarged
    // 1.5 times, so it gets Ravu.
    if (achieved > 1.42 && ravuMiB <= kShaderBudgetMiB && cap >= 2 && !blocked(Backend::Ravu))
        return {Backend::Ravu, output, {}};
    return fallback;
}
