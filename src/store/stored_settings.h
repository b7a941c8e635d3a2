#pragma once

#include "data/catalog/catalog_view.h"
#include "store/download_preferences.h"
#include "store/playback_preferences.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

// What the store keeps of each user's searches; a backup that holds more is refused.
inline constexpr qsizetype kMaxRecentSearches = 20;
// Counted in code points.
inline constexpr qsizetype kMaxSearchCodePoints = 80;

// The values "displayMode" and "themeMode" may take.
[[nodiscard]] const QStringList &displayModes();
[[nodiscard]] const QStringList &themeModes();

// The readers of the per-user settings, for any user; they never fail: what cannot be read gives the default.
[[nodiscard]] PlaybackPreferences readPlaybackPreferences(const std::optional<QByteArray> &text);
[[nodiscard]] DownloadPreferences readDownloadPreferences(const std::optional<QByteArray> &text);
[[nodiscard]] CatalogView readCatalogView(const std::optional<QByteArray> &text);
// The texts of the list, at most kMaxRecentSearches.
[[nodiscard]] QStringList readRecentSearches(const std::optional<QByteArray> &text);
