#pragma once

#include "store/video_enhancement_preferences.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <set>

// The ways a picture can be enhanced, from none to the driver's super-resolution filter.
enum class VideoEnhancementBackend { Original, Scaling, Ravu, Fsrcnnx, Anime, Hardware };

// The enhancement level a backend needs: the policy picks it only when allowed at least this level.
[[nodiscard]] int rank(VideoEnhancementBackend backend);
// The name the status line shows.
[[nodiscard]] QString label(VideoEnhancementBackend backend);

// What to run and at which size (physical pixels) to render the video; none keeps the video's own size.
struct VideoEnhancementDecision {
    VideoEnhancementBackend backend = VideoEnhancementBackend::Original;
    std::optional<QSize> outputSize;
    QString message;

    friend bool operator==(const VideoEnhancementDecision &, const VideoEnhancementDecision &) = default;
};

// The host's power and thermal state. The defaults are a host that never answered: on battery, so the
// driver's filter is never chosen.
struct VideoEnhancementPower {
    std::optional<double> headroom;
    bool batterySaver = false;
    bool onBattery = true;
    int thermalStatus = 0;
    bool lowMemory = false;
    int gles = 0;

    // From the host's "playbackPower" answer; what is missing or of another type keeps its default.
    [[nodiscard]] static VideoEnhancementPower fromMap(const QVariantMap &map);

    friend bool operator==(const VideoEnhancementPower &, const VideoEnhancementPower &) = default;
};

// Everything the choice depends on.
struct VideoEnhancementInputs {
    // Treated as animation: content "animation", or "automatic" with animation tags.
    bool animation = false;
    // The highest rank allowed for this episode.
    int level = 4;
    // A GPU renderer that runs shaders.
    bool rendererReady = false;
    // The driver's super-resolution filter is usable.
    bool hardwareCapable = false;
    bool yuvInput = false;
    // libmpv's "video-params".
    QVariantMap video;
    double speed = 1.0;
    VideoEnhancementPower power;
    VideoEnhancementPreferences preferences;
    // Media is loaded and its first picture known.
    bool ready = false;
    std::set<VideoEnhancementBackend> blocked;
    bool television = false;
    // The area the video is drawn into, in physical pixels.
    QSizeF viewport;
};

// The backend and render size for this moment, with the status line's message. Pure.
[[nodiscard]] VideoEnhancementDecision chooseVideoEnhancement(const VideoEnhancementInputs &inputs);

// SDR pictures of the usual primaries, gammas and 8-bit formats; anything else stays as it is.
[[nodiscard]] bool videoHasSafeEnhancementColor(const QVariantMap &video);
// The decoder's hardware format when there is one, else the picture's format; lower case, empty when absent.
[[nodiscard]] QString videoEnhancementPixelFormat(const QVariantMap &video);
// The drama's category and tags name animation.
[[nodiscard]] bool videoHasAnimationTags(const QString &category, const QStringList &tags);
