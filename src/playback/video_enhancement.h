#pragma once

#include "store/video_enhancement_preferences.h"

#include <QCoroTask>
#include <QSize>
#include <QString>

// Picks and applies the picture enhancement for what plays. This one applies none yet: it keeps the
// preferences it was given and takes no playback error as its own.
class VideoEnhancementController
{
public:
    explicit VideoEnhancementController(VideoEnhancementPreferences preferences)
        : m_preferences(std::move(preferences))
    {
    }

    void suspend() {}
    QCoro::Task<> beforeMedia() { co_return; }
    void mediaReady() {}
    void setForeground(bool /*foreground*/) {}
    // The video pane in physical pixels.
    void setViewport(QSize /*size*/, bool /*television*/) {}
    void setPreferences(VideoEnhancementPreferences preferences) { m_preferences = std::move(preferences); }
    [[nodiscard]] const VideoEnhancementPreferences &preferences() const { return m_preferences; }
    // True when an enhancement caused the error and was dropped for it.
    [[nodiscard]] bool handlePlaybackError(const QString & /*text*/) { return false; }
    // The performance samples of this moment (a seek) say nothing of the enhancement.
    void ignorePerformanceSamples() {}
    QCoro::Task<> close() { co_return; }

private:
    VideoEnhancementPreferences m_preferences;
};
