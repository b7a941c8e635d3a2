#pragma once

#include "data/lan/lan_json.h"

#include <QByteArray>
#include <QString>

#include <optional>

// How many receipts of applied synchronisations a user keeps.
inline constexpr qsizetype kMaxLanReceipts = 64;

// The stored receipts, oldest first. Items that are not objects are left out, so that a list written back holds
// receipts only; a text that does not read gives none.
[[nodiscard]] LanJson::List readLanReceipts(const std::optional<QByteArray> &text);
// The receipt of `operation` among them.
[[nodiscard]] std::optional<LanJson> findLanReceipt(const LanJson::List &receipts, const QString &operation);
// Appends the receipt {"operation", "hash", "savedAt"}, dropping the oldest beyond kMaxLanReceipts.
void appendLanReceipt(LanJson::List &receipts, const QString &operation, const QString &hash,
                      const QString &savedAt);
[[nodiscard]] QByteArray encodeLanReceipts(LanJson::List receipts);

// The user's LAN settings ({} when none are stored); a text that is not a JSON object fails with the record
// format error.
[[nodiscard]] LanJson::Object readLanSettings(const std::optional<QByteArray> &text);
[[nodiscard]] QByteArray encodeLanSettings(LanJson::Object settings);
