/*
 * Parses and writes JSON, converts its values to Qt types, and locates a top-level member in raw
 * text without building a tree. Parsing passes through a depth-counting wrapper; tryParse reports
 * failure as a discarded value, which parse turns into a FormatError. The text and number readers
 * use the fallback for a missing or null member and throw on a wrong type, whereas intValue
 * answers 0 for what it cannot read as an integer. The raw scan follows only strings and brackets,
 * so the span it returns still has to be parsed.
 */
#include "core/json.h"

#include "core/failures.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <limits>

namespace json {

QString defaultFormatMessage()
{
    return QStringLiteral("数据格式无效");
}

namespace {

QString orDefault(const QString &message)
{
    return message.isEmpty() ? defaultFormatMessage() : message;
}

// The library's own tree builder behind a depth count: refusing the first list or object past the limit stops the
// parse there, before anything deep is built. (Its parser keeps no recursion of its own; the callback form of
// `parse` could count too, but costs about 2.5 times the plain parse.)
class DepthLimitedBuilder
{
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

    // The builder fills the given root in place, so the root must outlive it. With exceptions off,
    // a syntax error comes back as false from the parse instead of being thrown.
    explicit DepthLimitedBuilder(Json &root) : m_builder(root, /*allow_exceptions=*/false) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t &text) { return m_builder.number_float(value, text); }
    bool string(Json::string_t &value) { return m_builder.string(value); }
    bool binary(Json::binary_t &value) { return m_builder.binary(value); }
    bool key(Json::string_t &value) { return m_builder.key(value); }
    // The depth test comes first, so a refused container never reaches the tree builder, and the
    // false result ends the parse.
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object() { return leave() && m_builder.end_object(); }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() { return leave() && m_builder.end_array(); }
    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &error)
    {
        return m_builder.parse_error(position, token, error);
    }

private:
    // Exactly kMaxDepth nested containers pass and the next one is refused. Siblings do not add
    // up, because leave undoes the count: [[],[]] reaches depth 2.
    bool enter() { return ++m_depth <= kMaxDepth; }
    bool leave()
    {
        --m_depth;
        return true;
    }

    Builder m_builder;
    int m_depth = 0;
};

} // namespace

Json tryParse(std::string_view text)
{
    Json value;
    DepthLimitedBuilder builder(value);
    // Strict mode also refuses text left over after the value. On failure the root may be half
    // built, so a new discarded value is returned in its place.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true))
        return Json(Json::value_t::discarded);
    return value;
}

Json parse(std::string_view text, const QString &message)
{
    Json value = tryParse(text);
    if (value.is_discarded())
        throw FormatError(orDefault(message));
    return value;
}

std::string dump(const Json &value)
{
    // Writes compact text and leaves non-ASCII characters as UTF-8. The strict handler throws the
    // library's own exception, not a FormatError, when a string holds invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

QString toQString(std::string_view text)
{
    // The length is passed on, so the view needs no terminator and embedded null characters
    // survive.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

namespace {

qint64 clampToInt64(double value)
{
    const double truncated = std::trunc(value);
    // The negated comparisons catch NaN, which fails every comparison and so yields the minimum.
    // The largest qint64 rounds up to 2^63 as a double, so only values strictly below it may be
    // cast; -2.9 becomes -2.
    if (!(truncated > double(std::numeric_limits<qint64>::min())))
        return std::numeric_limits<qint64>::min();
    if (!(truncated < double(std::numeric_limits<qint64>::max())))
        return std::numeric_limits<qint64>::max();
    return qint64(truncated);
}

} // namespace

qint64 intValue(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<quint64>();
        // A number that is too large is held at the maximum, unlike a string of the same digits,
        // which gives 0 below.
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case Json::value_t::number_float:
        return clampToInt64(value.get<double>());
    case Json::value_t::string:
        break;
    default:
        // The text form of a list, an object, null or a boolean never reads as an integer: nothing to dump.
        return 0;
    }
    std::string_view digits = value.get_ref<const std::string &>();
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus sign. A second sign, or a
    // sign alone, fails the digit test that follows.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return 0;
    // Parse the magnitude as unsigned so that the most negative value is still in range.
    quint64 magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The whole text has to be digits: "12abc", "12.0" and "12 " all give 0, as does a magnitude
    // beyond 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    if (negative) {
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return 0;
        // For "-9223372036854775808" the magnitude is 2^63, one more than qint64 can hold, so it
        // is mapped directly instead of being cast and negated.
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                            : -qint64(magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return 0;
    return qint64(magnitude);
}

bool isTrue(const Json &value) noexcept
{
    return value.is_boolean() && value.get<bool>();
}

std::string textForm(const Json &value)
{
    // A string comes back without quotes or escapes, so the string "5" and the number 5 share one
    // text form.
    if (value.is_string())
        return value.get_ref<const std::string &>();
    return dump(value);
}

// The pointer refers into the given object and is good only while that object lives and keeps the
// member. A value that is not an object is treated as having no members.
const Json *find(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent(const Json &object, std::string_view key)
{
    const Json *member = find(object, key);
    return member == nullptr || member->is_null();
}

QString text(const Json &object, std::string_view key, const QString &fallback, const QString &message)
{
    const Json *member = find(object, key);
    // Only a missing or null member gets the fallback; an empty string is returned as it is.
    if (member == nullptr || member->is_null())
        return fallback;
    if (!member->is_string())
        throw FormatError(orDefault(message));
    return toQString(member->get_ref<const std::string &>());
}

double number(const Json &object, std::string_view key, double fallback, const QString &message)
{
    const Json *member = find(object, key);
    if (member == nullptr || member->is_null())
        return fallback;
    if (!member->is_number())
        throw FormatError(orDefault(message));
    // Integers are converted too, and beyond 2^53 they may lose their lowest digits.
    return member->get<double>();
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of input awaiting more bytes.
    // The other flag keeps a leading byte order mark as a character of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens when the result is converted to QString, so this has to come before
    // hasError is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isValidUtf8(QByteArrayView bytes)
{
    return decodeUtf8(bytes).has_value();
}

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string that opens at `pos`; npos when it never closes.
std::size_t stringEnd(std::string_view text, std::size_t pos)
{
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The end of the value that begins at `pos`; npos when it is cut short. Only brackets and strings are followed:
// whoever reads the value checks the rest.
std::size_t valueEnd(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return std::string_view::npos;
    if (text[pos] == '"')
        return stringEnd(text, pos);
    if (text[pos] != '{' && text[pos] != '[') {
        std::size_t i = pos;
        while (i < text.size() && !isSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
            ++i;
        // An empty run means the value is missing, as in {"a":}.
        return i == pos ? std::string_view::npos : i;
    }
    int depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            if (i == std::string_view::npos)
                return i;
            // stringEnd returns the position after the closing quote and the loop adds one more,
            // so stepping back keeps the next character from being skipped. Brackets inside
            // strings are thereby never counted.
            --i;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth)
                return std::string_view::npos;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    return pos;
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> memberSpan(std::string_view text, std::string_view key)
{
    std::size_t pos = skipSpace(text, 0);
    if (pos >= text.size() || text[pos] != '{')
        return std::nullopt;
    pos = skipSpace(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        const std::size_t keyEnd = stringEnd(text, pos);
        if (keyEnd == std::string_view::npos)
            return std::nullopt;
        // The name lies between the quotes: in {"id":7} the key starts at 1 and ends at 5, giving
        // two characters from 2, and the value span is offset 6, length 1. Escapes are not
        // decoded, so a key matches only as it is spelled in the text.
        const std::string_view name = text.substr(pos + 1, keyEnd - pos - 2);
        pos = skipSpace(text, keyEnd);
        if (pos >= text.size() || text[pos] != ':')
            return std::nullopt;
        const std::size_t begin = skipSpace(text, pos + 1);
        const std::size_t end = valueEnd(text, begin);
        if (end == std::string_view::npos)
            return std::nullopt;
        // The first match ends the scan, so whatever follows that value is not looked at.
        if (name == key)
            return std::pair{begin, end - begin};
        pos = skipSpace(text, end);
        if (pos >= text.size() || text[pos] != ',')
            return std::nullopt;
        pos = skipSpace(text, pos + 1);
    }
    // Reached when the next character opens no key, such as the closing brace: the member was not
    // found.
    return std::nullopt;
}

} // namespace json
