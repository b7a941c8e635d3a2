#pragma once

#include "core/json.h"
#include "store/video_enhancement_preferences.h"

#include <QList>
#include <QObject>

// How the player starts, per user.
class PlaybackPreferences
{
    Q_GADGET
    Q_PROPERTY(double speed MEMBER speed CONSTANT)
    Q_PROPERTY(int quality MEMBER quality CONSTANT)
    Q_PROPERTY(bool autoAdvance MEMBER autoAdvance CONSTANT)
    Q_PROPERTY(bool danmaku MEMBER danmaku CONSTANT)
    Q_PROPERTY(bool preload MEMBER preload CONSTANT)

public:
    double speed = 1.0;
    // 0 means automatic, else the preferred picture height.
    int quality = 0;
    bool autoAdvance = true;
    bool danmaku = true;
    bool preload = true;
    VideoEnhancementPreferences enhancement{};

    // Absent keys take their defaults; a value of the wrong type, a speed outside the offered ones or a quality
    // outside 0..4320 fails with the format error "播放偏好无效".
    [[nodiscard]] static PlaybackPreferences fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] static const QList<double> &speeds();
    [[nodiscard]] static QString invalidMessage();

    friend bool operator==(const PlaybackPreferences &, const PlaybackPreferences &) = default;
};
