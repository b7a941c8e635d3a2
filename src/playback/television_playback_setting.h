#pragma once

#include "store/playback_preferences.h"
#include "store/video_enhancement_preferences.h"

#include <QVariant>

#include <optional>

// The one change a television settings dialog closes with; every field left out keeps its value.
struct TelevisionPlaybackSetting {
    std::optional<double> speed;
    std::optional<int> quality;
    std::optional<bool> danmaku;
    std::optional<VideoEnhancementPreferences> enhancement;

    // A dialog's answer: a map of "speed", "quality", "danmaku" and "enhancement" (a VideoEnhancementPreferences),
    // each optional. Anything else sets nothing.
    [[nodiscard]] static TelevisionPlaybackSetting fromVariant(const QVariant &answer);
    // `preferences` with the given fields replaced; automatic advance and preparation stay on.
    [[nodiscard]] PlaybackPreferences appliedTo(PlaybackPreferences preferences) const;
};
