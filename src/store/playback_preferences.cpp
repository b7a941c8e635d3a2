#include "store/playback_preferences.h"

#include "core/failures.h"

namespace {

[[noreturn]] void reject()
{
    throw FormatError(PlaybackPreferences::invalidMessage());
}

bool flag(const Json &object, const char *key, bool fallback)
{
    const Json *member = json::find(object, key);
    if (member == nullptr)
        return fallback;
    if (!member->is_boolean())
        reject();
    return member->get<bool>();
}

} // namespace

QString PlaybackPreferences::invalidMessage()
{
    return QStringLiteral("播放偏好无效");
}

const QList<double> &PlaybackPreferences::speeds()
{
    static const QList<double> values{0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};
    return values;
}

PlaybackPreferences PlaybackPreferences::fromJson(const Json &object)
{
    if (!object.is_object())
        reject();
    PlaybackPreferences result;
    if (const Json *speed = json::find(object, "speed")) {
        if (!speed->is_number())
            reject();
        result.m_speed = speed->get<double>();
        if (!speeds().contains(result.m_speed))
            reject();
    }
    if (const Json *quality = json::find(object, "quality")) {
        if (!quality->is_number_integer())
            reject();
        const qint64 value = quality->get<qint64>();
        if (value < 0 || value > 4320)
            reject();
        result.m_quality = int(value);
    }
    result.m_autoAdvance = flag(object, "autoAdvance", true);
    result.m_danmaku = flag(object, "danmaku", true);
    result.m_preload = flag(object, "preload", true);
    result.m_enhancement = VideoEnhancementPreferences::fromJson(object.value("enhancement", Json()));
    return result;
}

Json PlaybackPreferences::toJson() const
{
    return Json{{"speed", m_speed},
                {"quality", m_quality},
                {"autoAdvance", m_autoAdvance},
                {"danmaku", m_danmaku},
                {"preload", m_preload},
                {"enhancement", m_enhancement.toJson()}};
}

PlaybackPreferences PlaybackPreferences::copyWith(const Changes &changes) const
{
    PlaybackPreferences result = *this;
    result.m_speed = changes.speed.value_or(m_speed);
    result.m_quality = changes.quality.value_or(m_quality);
    result.m_autoAdvance = changes.autoAdvance.value_or(m_autoAdvance);
    result.m_danmaku = changes.danmaku.value_or(m_danmaku);
    result.m_preload = changes.preload.value_or(m_preload);
    result.m_enhancement = changes.enhancement.value_or(m_enhancement);
    return result;
}
