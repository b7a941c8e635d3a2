/*
 * Converts playback preferences to and from JSON, strictly on the way in: a missing member keeps
 * its default, while a present one of the wrong type or range rejects the whole object with one
 * and the same format error.
 */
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
    // Each value is exact in binary, so the equality test in `fromJson` is reliable. A JSON
    // integer 1 matches 1.0, while 1.1 is rejected.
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
        result.speed = speed->get<double>();
        if (!speeds().contains(result.speed))
            reject();
    }
    if (const Json *quality = json::find(object, "quality")) {
        if (!quality->is_number_integer())
            reject();
        // Read as 64 bits and narrowed after the range check, so a huge number is rejected, not
        // cut down to a valid one. 4320 passes, 4321 does not.
        const qint64 value = quality->get<qint64>();
        if (value < 0 || value > 4320)
            reject();
        result.quality = int(value);
    }
    result.autoAdvance = flag(object, "autoAdvance", true);
    result.danmaku = flag(object, "danmaku", true);
    result.preload = flag(object, "preload", true);
    result.enhancement = VideoEnhancementPreferences::fromJson(object.value("enhancement", Json()));
    return result;
}

// The member names must match those `fromJson` looks up, or a saved choice would read back as its
// default.
Json PlaybackPreferences::toJson() const
{
    return Json{{"speed", speed},
                {"quality", quality},
                {"autoAdvance", autoAdvance},
                {"danmaku", danmaku},
                {"preload", preload},
                {"enhancement", enhancement.toJson()}};
}
