#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <string>
#include <string_view>

// The data layer's JSON: keeps member order, tells 1080 from 1080.0, keeps 64-bit integers, writes UTF-8 as is.
using Json = nlohmann::ordered_json;

namespace json {

// The deepest nesting of lists and objects that any reader of outside or stored text accepts. Nothing the system
// writes comes near it, and the recursive walks over a value (copying, comparing, dumping) stay shallow on any
// thread's stack.
inline constexpr int kMaxDepth = 256;

// Parses UTF-8 JSON text; a discarded value (`is_discarded()`) when the text is malformed (invalid UTF-8 included)
// or nests lists and objects deeper than kMaxDepth. Every reader of such text parses through here or `parse`.
[[nodiscard]] Json tryParse(std::string_view text);
// The same; malformed or too deeply nested text raises FormatError with `message`.
[[nodiscard]] Json parse(std::string_view text, const QString &message);
// Compact text, UTF-8 written as is.
[[nodiscard]] std::string dump(const Json &value);

[[nodiscard]] QString toQString(std::string_view text);
[[nodiscard]] std::string toStd(const QString &text);

// A number gives its integer part (toward zero); any other value is read from its text form as an optionally
// signed decimal integer, 0 when that fails. Never throws.
[[nodiscard]] qint64 intValue(const Json &value);
// True only for the JSON value true.
[[nodiscard]] bool isTrue(const Json &value) noexcept;
// The text form of any value: a string's own text, else its compact JSON.
[[nodiscard]] std::string textForm(const Json &value);

// Member lookup that tolerates a non-object: null when `object` is not an object or lacks the key.
[[nodiscard]] const Json *find(const Json &object, std::string_view key);
// Whether the member is missing or null, the cases that take a field's default.
[[nodiscard]] bool absent(const Json &object, std::string_view key);

// Typed member readers: a missing or null member gives the default, a member of another type raises FormatError
// with `message`.
[[nodiscard]] QString text(const Json &object, std::string_view key, const QString &fallback = {},
                           const QString &message = {});
[[nodiscard]] double number(const Json &object, std::string_view key, double fallback = 0,
                            const QString &message = {});

// The failure message used when a caller has none of its own.
[[nodiscard]] QString defaultFormatMessage();

// Strict UTF-8: nullopt on any malformed sequence, never silent replacement. A leading BOM is kept as a character.
[[nodiscard]] std::optional<QString> decodeUtf8(QByteArrayView bytes);
[[nodiscard]] bool isValidUtf8(QByteArrayView bytes);

// Where a member's value lies in JSON object text, found by its structure alone and never decoded, so a value this
// library would refuse (a lone surrogate escape) or write differently (12.0) is handed on as its bytes. `key` is
// compared as written. The position and length of the value; none when `text` is no object or lacks the key.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> memberSpan(std::string_view text, std::string_view key);

} // namespace json
