/*
 * Carries values between the record and JSON: storedUtf8 fetches a text and decodeStored parses
 * it, while encodeStored and storedJson go the other way.
 */
#include "store/stored_values.h"

#include "core/failures.h"

std::optional<QByteArray> storedUtf8(const SnapshotValues &values, const QString &key)
{
    const PreferenceValue *value = values.find(key);
    if (value == nullptr || !value->isText())
        return std::nullopt;
    return value->utf8();
}

std::optional<Json> decodeStored(const std::optional<QByteArray> &text, std::string_view fallback)
{
    try {
        // The fallback replaces an absent text only, not an empty one, and must itself be valid
        // JSON.
        if (!text)
            return json::parse(fallback, {});
        return json::parse(std::string_view(text->constData(), size_t(text->size())), {});
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

QByteArray encodeStored(const Json &value)
{
    return QByteArray::fromStdString(json::dump(value));
}

PreferenceValue storedJson(const Json &value)
{
    return PreferenceValue::fromUtf8(encodeStored(value));
}
