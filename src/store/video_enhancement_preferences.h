#pragma once

#include "core/json.h"

#include <QMetaType>
#include <QObject>
#include <QString>

// The player's picture enhancement choice, kept inside the playback preferences.
class VideoEnhancementPreferences
{
    Q_GADGET
    Q_PROPERTY(Mode mode MEMBER mode CONSTANT)
    Q_PROPERTY(Content content MEMBER content CONSTANT)

public:
    enum class Mode { Off, Automatic, Economy, Quality };
    Q_ENUM(Mode)
    enum class Content { Automatic, General, Animation };
    Q_ENUM(Content)

    Mode mode = Mode::Off;
    Content content = Content::Automatic;

    // Anything but an object gives the defaults; unknown names give each field's default. Never fails.
    [[nodiscard]] static VideoEnhancementPreferences fromJson(const Json &value);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] static QString modeName(Mode mode);
    [[nodiscard]] static QString contentName(Content content);
    [[nodiscard]] static QString modeLabel(Mode mode);
    [[nodiscard]] static QString contentLabel(Content content);

    friend bool operator==(const VideoEnhancementPreferences &, const VideoEnhancementPreferences &) = default;
};
