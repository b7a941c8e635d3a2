/*
 * Turns stored JSON text into the per-user settings and lists the names the display and theme
 * modes may take. The readers decode through decodeStored, with an empty object or list standing
 * in for an absent value, and give a default-constructed result when decoding fails.
 */
#include "store/stored_settings.h"

#include "core/failures.h"
#include "store/stored_values.h"

const QStringList &displayModes()
{
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("television"), QStringLiteral("standard")};
    return modes;
}

const QStringList &themeModes()
{
    static const QStringList modes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("system")};
    return modes;
}

PlaybackPreferences readPlaybackPreferences(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = decodeStored(text, "{}");
    try {
        // An absent value arrives here as an empty object and still goes through fromJson.
        if (stored && stored->is_object())
            return PlaybackPreferences::fromJson(*stored);
    } catch (const FormatError &) {
    }
    return {};
}

DownloadPreferences readDownloadPreferences(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = decodeStored(text, "{}");
    try {
        if (stored && stored->is_object())
            return DownloadPreferences::fromJson(*stored);
    } catch (const FormatError &) {
    }
    return {};
}

CatalogView readCatalogView(const std::optional<QByteArray> &text)
{
    const std::optional<Json> stored = decodeStored(text, "{}");
    // There is no object check here, so CatalogView::fromJson also receives arrays and plain
    // values.
    return stored ? CatalogView::fromJson(*stored) : CatalogView();
}

QStringList readRecentSearches(const std::optional<QByteArray> &text)
{
    QStringList searches;
    const std::optional<Json> stored = decodeStored(text, "[]");
    if (!stored || !stored->is_array())
        return searches;
    for (const Json &item : *stored) {
        // Only strings count towards the limit: 5 numbers followed by 25 strings give the first 20
        // strings.
        if (searches.size() == kMaxRecentSearches)
            break;
        if (item.is_string())
            searches.append(json::toQString(item.get_ref<const std::string &>()));
    }
    return searches;
}
