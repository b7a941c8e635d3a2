/*
 * Converts the download choices to and from a JSON object: a missing or null member keeps its
 * default, and any other unusable value refuses the whole object.
 */
#include "store/download_preferences.h"

#include "core/failures.h"

QString DownloadPreferences::invalidMessage()
{
    return QStringLiteral("下载偏好无效");
}

const QList<int> &DownloadPreferences::qualities()
{
    static const QList<int> values{0, 1080, 720, 480};
    return values;
}

QString DownloadPreferences::labelFor(int quality)
{
    // Zero stands for the automatic choice; other values are shown as given, so 720 becomes
    // "720P".
    return quality == 0 ? QStringLiteral("自动 · 优先高清") : QString::number(quality) + QLatin1Char('P');
}

DownloadPreferences DownloadPreferences::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(invalidMessage());
    DownloadPreferences result;
    const Json quality = object.value("quality", Json());
    if (!quality.is_null()) {
        // Clamped before narrowing to int: 4294968376 could otherwise wrap to 1080 and pass, but
        // it becomes 100000, which is not in the list.
        if (!quality.is_number_integer() || !qualities().contains(int(std::clamp<qint64>(quality.get<qint64>(), -1, 100000))))
            throw FormatError(invalidMessage());
        result.quality = int(quality.get<qint64>());
    }
    const Json includeVip = object.value("includeVip", Json());
    if (!includeVip.is_null()) {
        if (!includeVip.is_boolean())
            throw FormatError(invalidMessage());
        result.includeVip = includeVip.get<bool>();
    }
    return result;
}

Json DownloadPreferences::toJson() const
{
    return Json{{"quality", quality}, {"includeVip", includeVip}};
}
