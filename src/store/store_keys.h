#pragma once

#include <QString>

// The names of the values the store keeps in its record. A device-wide key is stored as it is; a user's key is
// stored bare for the administrator and as "profile.<id>.<name>" for every other user.
namespace store_keys {

// Device-wide.
inline const QString kProfiles = QStringLiteral("profiles");
inline const QString kActiveProfile = QStringLiteral("activeProfile");
inline const QString kDisplayMode = QStringLiteral("displayMode");
inline const QString kThemeMode = QStringLiteral("themeMode");
inline const QString kAutoExport = QStringLiteral("autoExport");
inline const QString kExportPosters = QStringLiteral("exportPosters");
inline const QString kSourceGateEnabled = QStringLiteral("sourceGateEnabled");
inline const QString kSourceGateOff = QStringLiteral("sourceGateOff");
inline const QString kSourceGateSalt = QStringLiteral("sourceGateSalt");
inline const QString kSourceGateHash = QStringLiteral("sourceGateHash");
inline const QString kForceLogin = QStringLiteral("forceLogin");

// Per user.
inline const QString kHistory = QStringLiteral("history");
inline const QString kFavorites = QStringLiteral("favorites");
inline const QString kFollowStates = QStringLiteral("followStates");
inline const QString kSeriesCandidates = QStringLiteral("seriesCandidates");
inline const QString kMediaHistory = QStringLiteral("mediaHistory");
inline const QString kSource = QStringLiteral("source");
inline const QString kHideVip = QStringLiteral("hideVip");
inline const QString kPlayback = QStringLiteral("playback");
inline const QString kDownloadPreferences = QStringLiteral("downloadPreferences");
inline const QString kCatalogView = QStringLiteral("catalogView");
inline const QString kRecentSearches = QStringLiteral("recentSearches");
inline const QString kLanRecords = QStringLiteral("lanRecords");
inline const QString kLanSettings = QStringLiteral("lanSettings");
inline const QString kLanReceipts = QStringLiteral("lanReceipts");

// What a key of a user other than the administrator starts with.
inline const QString kProfilePrefix = QStringLiteral("profile.");

} // namespace store_keys

// The storage key of the per-user value `name` of `profileId`: bare for the administrator.
[[nodiscard]] QString profileKey(const QString &name, const QString &profileId);
