#pragma once

#include "core/json.h"

#include <QObject>
#include "store/video_enhancement_preferences.h"

#include <QList>

#include <optional>

// How the player starts, per user.
class PlaybackPreferences
{
    Q_GADGET
    Q_PROPERTY(double speed READ speed CONSTANT)
    Q_PROPERTY(int quality READ quality CONSTANT)
    Q_PROPERTY(bool autoAdvance READ autoAdvance CONSTANT)
    Q_PROPERTY(bool danmaku READ danmaku CONSTANT)
    Q_PROPERTY(bool preload READ preload CONSTANT)

public:
    struct Changes {
        std::optional<double> speed;
        std::optional<int> quality;
        std::optional<bool> autoAdvance;
        std::optional<bool> danmaku;
        std::optional<bool> preload;
        std::optional<VideoEnhancementPreferences> enhancement;
    };

    PlaybackPreferences() = default;

    // Absent keys take their defaults; a value of the wrong type, a speed outside the offered ones or a quality
    // outside 0..4320 fails with the format error "播放偏好无效".
    [[nodiscard]] static PlaybackPreferences fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] PlaybackPreferences copyWith(const Changes &changes) const;

    [[nodiscard]] static const QList<double> &speeds();
    [[nodiscard]] static QString invalidMessage();

    [[nodiscard]] double speed() const { return m_speed; }
    // 0 means automatic, else the preferred picture height.
    [[nodiscard]] int quality() const { return m_quality; }
    [[nodiscard]] bool autoAdvance() const { return m_autoAdvance; }
    [[nodiscard]] bool danmaku() const { return m_danmaku; }
    [[nodiscard]] bool preload() const { return m_preload; }
    [[nodiscard]] const VideoEnhancementPreferences &enhancement() const { return m_enhancement; }

    friend bool operator==(const PlaybackPreferences &, const PlaybackPreferences &) = default;

private:
    double m_speed = 1.0;
    int m_quality = 0;
    bool m_autoAdvance = true;
    bool m_danmaku = true;
    bool m_preload = true;
    VideoEnhancementPreferences m_enhancement;
};
