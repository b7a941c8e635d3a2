#pragma once

#include "core/json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A JSON value as LAN records carry it. Strings are UTF-16 and may hold lone surrogates, which peers send and
// cuts by code units produce; numbers keep the integer-or-double kind their text had (12 is not 12.0), so that
// two devices hashing the same content compute the same digest. Immutable: lists and objects are shared
// between copies.
class LanJson
{
public:
    enum class Type : quint8 { Null, Bool, Integer, Double, String, List, Object };
    using List = std::vector<LanJson>;
    using Member = std::pair<QString, LanJson>;
    // Members in their order of insertion; keys are unique.
    using Object = std::vector<Member>;

    LanJson() noexcept = default;
    LanJson(std::nullptr_t) noexcept {}
    LanJson(bool value) noexcept : m_value(value) {}
    template<std::integral T>
        requires(!std::same_as<T, bool>)
    LanJson(T value) noexcept : m_value(qint64(value))
    {
    }
    template<std::floating_point T>
    LanJson(T value) noexcept : m_value(double(value))
    {
    }
    LanJson(QString value) : m_value(std::move(value)) {}
    LanJson(QStringView value) : m_value(value.toString()) {}
    LanJson(const char16_t *value) : m_value(QString::fromUtf16(value)) {}
    // UTF-8.
    LanJson(const char *value) : m_value(QString::fromUtf8(value)) {}
    LanJson(List value) : m_value(std::make_shared<const List>(std::move(value))) {}
    LanJson(Object value) : m_value(std::make_shared<const Object>(std::move(value))) {}

    // Strict UTF-8 JSON text; anything malformed (invalid UTF-8, a raw control character in a string, a number
    // out of the double range, trailing text, nesting beyond json::kMaxDepth levels) raises FormatError with `message`.
    // A repeated key keeps its first place and its last value.
    [[nodiscard]] static LanJson parse(QByteArrayView text, const QString &message);
    // The data layer's JSON, strings decoded from UTF-8.
    [[nodiscard]] static LanJson fromJson(const Json &value);
    // For the data layer's records: a lone surrogate becomes U+FFFD, the only UTF-8 form it has.
    [[nodiscard]] Json toJson() const;

    // Plain compact JSON in member order, UTF-8; `compactSize` is its length without writing it.
    [[nodiscard]] std::string compact() const;
    [[nodiscard]] qsizetype compactSize() const;

    [[nodiscard]] Type type() const noexcept { return Type(m_value.index()); }
    [[nodiscard]] bool isNull() const noexcept { return type() == Type::Null; }
    [[nodiscard]] bool isBool() const noexcept { return type() == Type::Bool; }
    [[nodiscard]] bool isInteger() const noexcept { return type() == Type::Integer; }
    [[nodiscard]] bool isDouble() const noexcept { return type() == Type::Double; }
    [[nodiscard]] bool isNumber() const noexcept { return isInteger() || isDouble(); }
    [[nodiscard]] bool isString() const noexcept { return type() == Type::String; }
    [[nodiscard]] bool isList() const noexcept { return type() == Type::List; }
    [[nodiscard]] bool isObject() const noexcept { return type() == Type::Object; }

    // Each of these expects the matching type; `number` takes an integer or a double.
    [[nodiscard]] bool boolean() const { return std::get<bool>(m_value); }
    [[nodiscard]] qint64 integer() const { return std::get<qint64>(m_value); }
    [[nodiscard]] double number() const { return isInteger() ? double(integer()) : std::get<double>(m_value); }
    [[nodiscard]] const QString &string() const { return std::get<QString>(m_value); }
    [[nodiscard]] const List &list() const { return *std::get<ListPtr>(m_value); }
    [[nodiscard]] const Object &object() const { return *std::get<ObjectPtr>(m_value); }

    // A member of an object; null when this is not an object or has no such key.
    [[nodiscard]] const LanJson *find(QStringView key) const;

    // Same type and same content, member order included; 12 and 12.0 differ.
    friend bool operator==(const LanJson &a, const LanJson &b);

private:
    using ListPtr = std::shared_ptr<const List>;
    using ObjectPtr = std::shared_ptr<const Object>;
    std::variant<std::monostate, bool, qint64, double, QString, ListPtr, ObjectPtr> m_value;
};

// Canonical JSON: object keys in ascending UTF-16 code-unit order at every depth, compact, UTF-8.
[[nodiscard]] std::string lanJSON(const LanJson &value);
// Appends a JSON string as the canonical form writes it.
void appendLanString(std::string &out, QStringView text);

// SHA-256 of text written in pieces, without holding all of it.
class LanDigest
{
public:
    LanDigest();
    ~LanDigest();
    LanDigest(const LanDigest &) = delete;
    LanDigest &operator=(const LanDigest &) = delete;

    void add(std::string_view bytes);
    // A JSON string as the canonical form writes it.
    void addString(QStringView text);
    // 64 lowercase hex digits.
    [[nodiscard]] QString finish();

private:
    void flush();

    struct Context;
    std::unique_ptr<Context> m_context;
    std::string m_pending;
};
// SHA-256 of the canonical JSON, 64 lowercase hex digits.
[[nodiscard]] QString lanHash(const LanJson &value);
[[nodiscard]] QString lanSha256(std::string_view bytes);
// 16 secure-random bytes as 32 lowercase hex digits.
[[nodiscard]] QString lanID();
// Whether the text is 32 lowercase hex digits, the form of a replica id.
[[nodiscard]] bool isLanReplica(QStringView text);

// Orders UTF-8 texts as their UTF-16 forms compare code unit by code unit (which differs from byte order for
// characters above U+FFFF against U+E000..U+FFFF).
[[nodiscard]] bool lanTextLess(std::string_view a, std::string_view b);

struct LanTextRule {
    bool empty = false;
};
// A received text of at most `max` UTF-16 code units, not blank (unless `rule.empty`), without control
// characters other than tab, line feed and carriage return; else FormatError "设备返回的文字字段无效".
[[nodiscard]] QString lanText(const LanJson &value, qsizetype max, LanTextRule rule = {});
// Whether the text has a control character that received texts may not hold.
[[nodiscard]] bool hasForbiddenControl(QStringView text);
// A copy of a JSON object's members; anything else fails with FormatError "设备返回的记录格式无效".
[[nodiscard]] LanJson::Object lanMap(const LanJson &value);

namespace lan {
[[nodiscard]] QString textFieldMessage();
[[nodiscard]] QString recordFormatMessage();
} // namespace lan
