/*
 * Reads a settings dialog's answer into optional fields and lays those over the stored
 * preferences. fromVariant() leaves a field empty when its entry is missing or of an unusable
 * type, and appliedTo() then keeps the old value.
 */
#include "playback/television_playback_setting.h"

#include <QVariantMap>

TelevisionPlaybackSetting TelevisionPlaybackSetting::fromVariant(const QVariant &answer)
{
    TelevisionPlaybackSetting setting;
    const QVariantMap map = answer.toMap();
    const QVariant speed = map.value(QStringLiteral("speed"));
    if (speed.canConvert<double>() && speed.isValid())
        setting.speed = speed.toDouble();
    const QVariant quality = map.value(QStringLiteral("quality"));
    if (quality.isValid() && quality.canConvert<int>())
        setting.quality = quality.toInt();
    const QVariant danmaku = map.value(QStringLiteral("danmaku"));
    // Stricter than speed and quality, which take any convertible type: a number or text here
    // leaves the field unset.
    if (danmaku.isValid() && danmaku.typeId() == QMetaType::Bool)
        setting.danmaku = danmaku.toBool();
    const QVariant enhancement = map.value(QStringLiteral("enhancement"));
    // The exact type is tested first and taken whole; only otherwise is the value read as a map.
    if (enhancement.metaType() == QMetaType::fromType<VideoEnhancementPreferences>()) {
        setting.enhancement = enhancement.value<VideoEnhancementPreferences>();
    } else if (enhancement.canConvert<QVariantMap>()) {
        // The settings panel's choice, as QML gives it: {mode, content}.
        const QVariantMap choice = enhancement.toMap();
        // A missing "mode" or "content" is passed on as empty text, leaving its meaning to
        // fromJson().
        setting.enhancement = VideoEnhancementPreferences::fromJson(
            Json{{"mode", choice.value(QStringLiteral("mode")).toString().toStdString()},
                 {"content", choice.value(QStringLiteral("content")).toString().toStdString()}});
    }
    return setting;
}

PlaybackPreferences TelevisionPlaybackSetting::appliedTo(PlaybackPreferences preferences) const
{
    if (speed)
        preferences.speed = *speed;
    if (quality)
        preferences.quality = *quality;
    if (danmaku)
        preferences.danmaku = *danmaku;
    if (enhancement)
        preferences.enhancement = *enhancement;
    // Set whatever the answer held, so even an empty one turns both on in the returned copy.
    preferences.autoAdvance = true;
    preferences.preload = true;
    return preferences;
}
