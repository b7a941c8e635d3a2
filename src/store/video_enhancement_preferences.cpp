/*
 * Converts the enhancement choice to and from JSON and gives the stored names and the Chinese
 * labels of its values. The stored names sit in two arrays indexed by enum value, which fromJson
 * searches and toJson, modeName and contentName index.
 */
#include "store/video_enhancement_preferences.h"

#include <array>

namespace {
// The order must match the enum: Mode::Economy is 2 and kModeNames[2] is "economy". A new mode
// needs its name at the same place.
constexpr std::array<const char *, 4> kModeNames{"off", "automatic", "economy", "quality"};
constexpr std::array<const char *, 3> kContentNames{"automatic", "general", "animation"};
} // namespace

QString VideoEnhancementPreferences::modeName(Mode mode)
{
    // The index is not checked, so `mode` must be one of the enumerators.
    return QString::fromLatin1(kModeNames[std::size_t(mode)]);
}

QString VideoEnhancementPreferences::contentName(Content content)
{
    return QString::fromLatin1(kContentNames[std::size_t(content)]);
}

QString VideoEnhancementPreferences::modeLabel(Mode mode)
{
    switch (mode) {
    case Mode::Off:
        return QStringLiteral("关闭");
    case Mode::Automatic:
        return QStringLiteral("自动");
    case Mode::Economy:
        return QStringLiteral("节能");
    case Mode::Quality:
        return QStringLiteral("画质优先");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString VideoEnhancementPreferences::contentLabel(Content content)
{
    switch (content) {
    case Content::Automatic:
        return QStringLiteral("自动识别");
    case Content::General:
        return QStringLiteral("真人");
    case Content::Animation:
        return QStringLiteral("动画");
    }
    return {};
}

VideoEnhancementPreferences VideoEnhancementPreferences::fromJson(const Json &value)
{
    VideoEnhancementPreferences result;
    if (!value.is_object())
        return result;
    // A missing key gives null, which the is_string() test below rejects before get_ref could
    // throw.
    const Json mode = value.value("mode", Json());
    for (std::size_t i = 0; i < kModeNames.size(); ++i) {
        // The index is the enum value: "quality" matches at 3 and gives Mode::Quality.
        if (mode.is_string() && mode.get_ref<const std::string &>() == kModeNames[i])
            result.mode = Mode(i);
    }
    const Json content = value.value("content", Json());
    for (std::size_t i = 0; i < kContentNames.size(); ++i) {
        if (content.is_string() && content.get_ref<const std::string &>() == kContentNames[i])
            result.content = Content(i);
    }
    return result;
}

Json VideoEnhancementPreferences::toJson() const
{
    return Json{{"mode", kModeNames[std::size_t(mode)]}, {"content", kContentNames[std::size_t(content)]}};
}
