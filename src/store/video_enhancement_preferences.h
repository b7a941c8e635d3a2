#pragma once

#include "core/json.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

// The player's picture enhancement choice, kept inside the playback preferences.
class VideoEnhancementPreferences
{
    Q_GADGET
    Q_PROPERTY(Mode mode READ mode CONSTANT)
    Q_PROPERTY(Content content READ content CONSTANT)

public:
    enum class Mode { Off, Automatic, Economy, Quality };
    Q_ENUM(Mode)
    enum class Content { Automatic, General, Animation };
    Q_ENUM(Content)

    VideoEnhancementPreferences() = default;
    VideoEnhancementPreferences(Mode mode, Content content) : m_mode(mode), m_content(content) {}

    // Anything but an object gives the defaults; unknown names give each field's default. Never fails.
    [[nodiscard]] static VideoEnhancementPreferences fromJson(const Json &value);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] VideoEnhancementPreferences copyWith(std::optional<Mode> mode, std::optional<Content> content = {}) const;

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] Content content() const { return m_content; }

    [[nodiscard]] static QString modeName(Mode mode);
    [[nodiscard]] static QString contentName(Content content);
    [[nodiscard]] static QString modeLabel(Mode mode);
    [[nodiscard]] static QString contentLabel(Content content);

    friend bool operator==(const VideoEnhancementPreferences &, const VideoEnhancementPreferences &) = default;

private:
    Mode m_mode = Mode::Off;
    Content m_content = Content::Automatic;
};
