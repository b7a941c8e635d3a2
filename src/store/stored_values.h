#pragma once

#include "core/json.h"
#include "store/local_snapshot.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

// The texts of the record's values, read and written as JSON.

// The text stored under `key` in `values`, as UTF-8; none when absent or not a text.
[[nodiscard]] std::optional<QByteArray> storedUtf8(const SnapshotValues &values, const QString &key);

// The decoded JSON text (`fallback` when absent); none when it does not decode.
[[nodiscard]] std::optional<Json> decodeStored(const std::optional<QByteArray> &text, std::string_view fallback);

// A JSON value as the text it is stored as.
[[nodiscard]] QByteArray encodeStored(const Json &value);
[[nodiscard]] PreferenceValue storedJson(const Json &value);
