/*
 * Turns text into LanJson values and back, converts them to and from the general Json type, and
 * hashes them. Parsing is strict: malformed input throws FormatError with the message the caller
 * passed in. Writing goes through one set of templates that fill a string or only count bytes,
 * either in stored member order or, for hashing, with members sorted by key, so equal contents
 * give equal bytes. The digest class feeds such bytes to SHA-256 piece by piece and must be
 * finished once, after the last piece. The remaining helpers compare and check text fields,
 * throwing FormatError for a value of the wrong shape.
 */
#include "data/lan/lan_json.h"

#include "core/random_id.h"

#include "core/failures.h"

#include <QHash>
#include <QSet>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace lan {

// lanText throws this for every check that fails, so the message alone does not tell a wrong type
// from an overlong, blank or control-bearing text.
QString textFieldMessage()
{
    return QStringLiteral("设备返回的文字字段无效");
}

QString recordFormatMessage()
{
    return QStringLiteral("设备返回的记录格式无效");
}

} // namespace lan

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends to the caller's string and keeps what it already holds, which is how appendLanString can
// add to a half-built text. The string must outlive the sink.
struct TextSink {
    std::string &out;
    void put(char c) { out += c; }
    void put(const char *data, size_t size) { out.append(data, size); }
};

// Takes the same calls as TextSink but keeps only the byte count, so a size can be had without
// building the text. The two must keep matching `put` overloads, since the templates below call
// both.
struct CountSink {
    qsizetype size = 0;
    void put(char) { ++size; }
    void put(const char *, size_t n) { size += qsizetype(n); }
};

// Writes the text as a quoted JSON string in UTF-8. Only the quote, the backslash, control
// characters below 0x20 and lone surrogates are escaped; the slash and 0x7F go out as they are.
// These bytes feed the hashes, so a different choice of escapes would change the hash of the same
// text.
template<typename Sink>
void writeString(Sink &out, QStringView text)
{
    // One pass through the text into a small buffer, handed on when it fills.
    char buffer[512];
    size_t used = 0;
    // Hands the buffer on when the next `bytes` would not fit, so `used` never passes 512. A piece
    // is never split between two buffers.
    auto room = [&](size_t bytes) {
        if (used + bytes > sizeof buffer) {
            out.put(buffer, used);
            used = 0;
        }
    };
    buffer[used++] = '"';
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = units[i];
        room(6);
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            buffer[used++] = char(c);
            continue;
        }
        char *at = buffer + used;
        if (c < 0x80) {
            at[0] = '\\';
            switch (c) {
            case u'"': at[1] = '"'; used += 2; break;
            case u'\\': at[1] = '\\'; used += 2; break;
            case 0x08: at[1] = 'b'; used += 2; break;
            case 0x09: at[1] = 't'; used += 2; break;
            case 0x0A: at[1] = 'n'; used += 2; break;
            case 0x0C: at[1] = 'f'; used += 2; break;
            case 0x0D: at[1] = 'r'; used += 2; break;
            default:
                at[1] = 'u', at[2] = '0', at[3] = '0', at[4] = kHex[c >> 4], at[5] = kHex[c & 0xF];
                used += 6;
            }
        } else if (c < 0x800) {
            at[0] = char(0xC0 | (c >> 6));
            at[1] = char(0x80 | (c & 0x3F));
            used += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
            // The two halves make one character of four bytes: D83D DE00 is U+1F600 and gives F0
            // 9F 98 80. The extra step of `i` below skips the low half, which would otherwise be
            // written again as a lone surrogate.
            const char32_t point = QChar::surrogateToUcs4(c, units[i + 1]);
            at[0] = char(0xF0 | (point >> 18));
            at[1] = char(0x80 | ((point >> 12) & 0x3F));
            at[2] = char(0x80 | ((point >> 6) & 0x3F));
            at[3] = char(0x80 | (point & 0x3F));
            used += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // A surrogate without its partner has no UTF-8 form, so it is written as an escape.
            // Parser::decode reads that back to the same code unit, so the text survives a round
            // trip.
            at[0] = '\\', at[1] = 'u', at[2] = kHex[c >> 12], at[3] = kHex[(c >> 8) & 0xF],
            at[4] = kHex[(c >> 4) & 0xF], at[5] = kHex[c & 0xF];
            used += 6;
        } else {
            at[0] = char(0xE0 | (c >> 12));
            at[1] = char(0x80 | ((c >> 6) & 0x3F));
            at[2] = char(0x80 | (c & 0x3F));
            used += 3;
        }
    }
    room(1);
    buffer[used++] = '"';
    out.put(buffer, used);
}

// Shortest text that reads back to the same double, laid out as JavaScript prints numbers, with ".0" after a
// whole value: 12.0, 0.001, 1e+21, 1e-7.
size_t formatDouble(double value, char *out)
{
    // JSON has no infinity or NaN, so both become null and read back as a Null value. The output
    // carries no terminating zero; the returned length is its only end mark.
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    char scientific[40];
    // Without a precision argument to_chars gives the fewest digits that read back to the same
    // double. The scientific form makes the digits and the exponent easy to take apart: 12.0
    // arrives as 1.2e+01.
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                       std::chars_format::scientific);
    std::string_view text(scientific, size_t(written.ptr - scientific));
    size_t length = 0;
    if (text.front() == '-') {
        out[length++] = '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits;
    digits.push_back(text[0]);
    // With a single digit, as in 1e-03, the 'e' stands at index 1 and there is no point to skip.
    if (e > 1)
        digits.append(text.substr(2, e - 2));
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a '+' is stepped over first. Leading zeros do
    // no harm: "-03" reads as -3.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    const int k = int(digits.size());
    // `n` is the place of the decimal point counted from the first digit, and `k` the number of
    // digits. For 12.5 the digits are 125, k is 3 and n is 2, so the point goes after the second
    // digit.
    const int n = exponent + 1;
    auto put = [&](std::string_view part) {
        std::memcpy(out + length, part.data(), part.size());
        length += part.size();
    };
    // A whole value below 1e21 is padded with zeros up to the point: 1200.0 has digits 12 and n =
    // 4, so two zeros follow. The ".0" makes the parser read it back as a Double and not as an
    // Integer.
    if (k <= n && n <= 21) {
        put(digits);
        put(std::string(size_t(n - k), '0'));
        put(".0");
    } else if (0 < n && n <= 21) {
        put(std::string_view(digits).substr(0, size_t(n)));
        put(".");
        put(std::string_view(digits).substr(size_t(n)));
    } else if (-6 < n && n <= 0) {
        // For 0.001 the digit is 1 and n is -2, so two zeros go between the point and the digit.
        // At n = -6, as for 1e-7, the exponent form below takes over.
        put("0.");
        put(std::string(size_t(-n), '0'));
        put(digits);
    } else {
        put(std::string_view(digits).substr(0, 1));
        if (k > 1) {
            put(".");
            put(std::string_view(digits).substr(1));
        }
        // The sign is written by hand and the exponent from its absolute value, so it has no
        // leading zeros: 1.5e-07 becomes 1.5e-7.
        put(n - 1 < 0 ? "e-" : "e+");
        char number[8];
        const auto end = std::to_chars(number, number + sizeof number, std::abs(n - 1)).ptr;
        put(std::string_view(number, size_t(end - number)));
    }
    return length;
}

// Writes a value and everything inside it without any white space. `canonical` is passed down
// unchanged, so nested objects are sorted too; the order of list items is kept, as it carries
// meaning.
template<typename Sink>
void writeValue(Sink &out, const LanJson &value, bool canonical)
{
    switch (value.type()) {
    case LanJson::Type::Null:
        out.put("null", 4);
        break;
    case LanJson::Type::Bool:
        if (value.boolean())
            out.put("true", 4);
        else
            out.put("false", 5);
        break;
    case LanJson::Type::Integer: {
        char number[24];
        const auto end = std::to_chars(number, number + sizeof number, value.integer()).ptr;
        out.put(number, size_t(end - number));
        break;
    }
    case LanJson::Type::Double: {
        // The longest result of formatDouble is about 25 bytes: a sign, "0.", five zeros and 17
        // digits. A change to its layout limits must be checked against this buffer.
        char number[48];
        out.put(number, formatDouble(value.number(), number));
        break;
    }
    case LanJson::Type::String:
        writeString(out, value.string());
        break;
    case LanJson::Type::List: {
        out.put('[');
        bool first = true;
        for (const LanJson &item : value.list()) {
            if (!first)
                out.put(',');
            first = false;
            writeValue(out, item, canonical);
        }
        out.put(']');
        break;
    }
    case LanJson::Type::Object: {
        const LanJson::Object &members = value.object();
        auto writeMember = [&](const LanJson::Member &member, bool first) {
            if (!first)
                out.put(',');
            writeString(out, member.first);
            out.put(':');
            writeValue(out, member.second, canonical);
        };
        out.put('{');
        if (canonical && members.size() > 1) {
            // Records' objects are small: sort pointers on the stack.
            std::array<const LanJson::Member *, 32> small;
            std::vector<const LanJson::Member *> large;
            const LanJson::Member **sorted = small.data();
            // Up to 32 members are sorted in the stack array; the 33rd moves the pointers to the
            // heap. Only pointers are reordered, so the value itself keeps its member order.
            if (members.size() > small.size()) {
                large.resize(members.size());
                sorted = large.data();
            }
            for (size_t i = 0; i < members.size(); ++i)
                sorted[i] = &members[i];
            // QString compares by UTF-16 code unit, not by code point or locale, so the order is
            // the same on every machine. lanTextLess gives this same order for UTF-8 text.
            std::sort(sorted, sorted + members.size(),
                      [](const LanJson::Member *a, const LanJson::Member *b) { return a->first < b->first; });
            for (size_t i = 0; i < members.size(); ++i)
                writeMember(*sorted[i], i == 0);
        } else {
            for (size_t i = 0; i < members.size(); ++i)
                writeMember(members[i], i == 0);
        }
        out.put('}');
        break;
    }
    }
}

// A recursive descent parser with one cursor, `m_at`, that only moves forward. Each reading method
// starts on the first character of its item and leaves the cursor just past the last one. It holds
// views of the input and a reference to the message, so both must outlive it.
class Parser
{
public:
    Parser(QByteArrayView text, const QString &message)
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_message(message)
    {
    }

    LanJson document()
    {
        LanJson value = this->value(0);
        skipSpace();
        // Only white space may follow the value, so "1 2" or a stray closing bracket is refused
        // here.
        if (m_at != m_end)
            fail();
        return value;
    }

private:
    [[noreturn]] void fail() const { throw FormatError(m_message); }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    void expectWord(std::string_view word)
    {
        // The length is checked first so that the comparison cannot read past the end. Letters
        // right after the word, as in "trueish", are refused by the caller, which expects a
        // separator or the end.
        if (size_t(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            fail();
        m_at += word.size();
    }

    LanJson value(int depth)
    {
        // The outermost value has depth 0 and each list or object adds one, so the limit bounds
        // the recursion and with it the stack used by hostile or broken nesting. Plain values
        // count as a level too.
        if (depth >= json::kMaxDepth)
            fail();
        skipSpace();
        if (m_at == m_end)
            fail();
        switch (*m_at) {
        case '{':
            return object(depth);
        case '[':
            return list(depth);
        case '"':
            return LanJson(string());
        case 't':
            expectWord("true");
            return LanJson(true);
        case 'f':
            expectWord("false");
            return LanJson(false);
        case 'n':
            expectWord("null");
            return LanJson();
        default:
            // Anything that starts no other value ends up here, and number() refuses it unless it
            // is a minus or a digit.
            return number();
        }
    }

    LanJson list(int depth)
    {
        ++m_at;
        LanJson::List items;
        skipSpace();
        if (m_at != m_end && *m_at == ']') {
            ++m_at;
            return LanJson(std::move(items));
        }
        for (;;) {
            // A value must follow every comma, so "[1,]" fails: the bracket reaches number(),
            // which finds no digit.
            items.push_back(value(depth + 1));
            skipSpace();
            if (m_at == m_end)
                fail();
            if (*m_at == ',') {
                ++m_at;
                continue;
            }
            if (*m_at != ']')
                fail();
            ++m_at;
            return LanJson(std::move(items));
        }
    }

    LanJson object(int depth)
    {
        ++m_at;
        LanJson::Object members;
        skipSpace();
        if (m_at != m_end && *m_at == '}') {
            ++m_at;
            return LanJson(std::move(members));
        }
        for (;;) {
            // The loop comes back here after a comma, so a key must follow it and "{"a":1,}" is
            // refused.
            skipSpace();
            if (m_at == m_end || *m_at != '"')
                fail();
            QString key = string(true);
            skipSpace();
            if (m_at == m_end || *m_at != ':')
                fail();
            ++m_at;
            members.emplace_back(std::move(key), value(depth + 1));
            skipSpace();
            if (m_at == m_end)
                fail();
            if (*m_at == ',') {
                ++m_at;
                continue;
            }
            if (*m_at != '}')
                fail();
            ++m_at;
            return LanJson(uniqueMembers(std::move(members)));
        }
    }

    // Makes keys unique: the last value of a repeated key wins but stays at the key's first place.
    // {"a":1,"b":2,"a":3} becomes a = 3, b = 2. Without a repeat the members are handed back as
    // they came.
    static LanJson::Object uniqueMembers(LanJson::Object members)
    {
        bool repeated = false;
        // For 16 members comparing all pairs takes at most 120 comparisons and no allocation;
        // larger objects use a hash set, so the cost does not grow with the square of the size.
        if (members.size() <= 16) {
            for (size_t i = 1; i < members.size() && !repeated; ++i)
                for (size_t j = 0; j < i && !repeated; ++j)
                    repeated = members[i].first == members[j].first;
        } else {
            // The set holds views of the keys inside `members`, so the members must not be moved
            // or changed while it is in use.
            QSet<QStringView> seen;
            seen.reserve(qsizetype(members.size()));
            for (size_t i = 0; i < members.size() && !repeated; ++i) {
                const qsizetype before = seen.size();
                seen.insert(members[i].first);
                repeated = seen.size() == before;
            }
        }
        if (!repeated)
            return members;
        LanJson::Object unique;
        QHash<QString, size_t> place;
        for (LanJson::Member &member : members) {
            const auto found = place.constFind(member.first);
            if (found != place.cend()) {
                unique[*found].second = std::move(member.second);
            } else {
                // The key is copied and the index taken before the member is moved; the other way
                // round the key would already be gone and the index one too high.
                place.insert(member.first, unique.size());
                unique.push_back(std::move(member));
            }
        }
        return unique;
    }

    // Takes one UTF-8 continuation byte, 10xxxxxx, and returns its six data bits. It advances the
    // cursor, so callers that need several use separate statements to fix the order.
    unsigned continuation()
    {
        if (m_at == m_end || (quint8(*m_at) & 0xC0) != 0x80)
            fail();
        return quint8(*m_at++) & 0x3F;
    }

    int hexDigit(char c) const
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        fail();
    }

    // Keys and short texts repeat across records (member names, replica ids, status names): one shared
    // copy each saves an allocation per occurrence.
    QString string(bool key = false)
    {
        // Looks for the closing quote without checking the contents, then either reuses an earlier
        // copy or leaves the checking to decode().
        ++m_at;
        const char *from = m_at;
        const char *close = from;
        bool escaped = false;
        while (close != m_end && *close != '"') {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. The end test keeps `close` from stepping past the input when the backslash
            // is the last byte.
            if (*close == '\\') {
                escaped = true;
                if (++close == m_end)
                    break;
            }
            ++close;
        }
        const size_t bytes = size_t(close - from);
        // Keys are shared at any length, values up to 16 bytes. Text with escapes is left out, and
        // an unclosed string goes to decode(), which throws at the end of the input.
        const bool shared = !escaped && close != m_end && (key || bytes <= 16);
        if (shared) {
            const auto found = m_shared.find(std::string_view(from, bytes));
            if (found != m_shared.end()) {
                m_at = close + 1;
                return found->second;
            }
        }
        QString out = decode(qsizetype(bytes));
        // Stored only after decode() has accepted the bytes, so a later hit may skip the checks:
        // the same bytes passed them before.
        if (shared)
            m_shared.emplace(std::string_view(from, bytes), out);
        return out;
    }

    // Starts just past the opening quote and consumes the closing one. Runs of plain ASCII are not
    // copied character by character but appended in one piece when something else ends the run.
    QString decode(qsizetype bytes)
    {
        QString out;
        // The input length is enough room: no UTF-8 sequence or escape gives more UTF-16 units
        // than it has bytes. Four bytes give two units, a six-byte escape gives one.
        out.reserve(bytes);
        const char *plain = m_at;
        auto flushPlain = [&]() {
            if (m_at > plain)
                out.append(QLatin1StringView(plain, m_at - plain));
        };
        for (;;) {
            if (m_at == m_end)
                fail();
            const quint8 c = quint8(*m_at);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++m_at;
                continue;
            }
            flushPlain();
            if (c == '"') {
                ++m_at;
                return out;
            }
            // Control characters must be escaped within a string, so a raw tab or line break is
            // refused.
            if (c < 0x20)
                fail();
            if (c == '\\') {
                ++m_at;
                if (m_at == m_end)
                    fail();
                const char escape = *m_at++;
                switch (escape) {
                case '"': out.append(u'"'); break;
                case '\\': out.append(u'\\'); break;
                case '/': out.append(u'/'); break;
                case 'b': out.append(QChar(0x08)); break;
                case 'f': out.append(QChar(0x0C)); break;
                case 'n': out.append(QChar(0x0A)); break;
                case 'r': out.append(QChar(0x0D)); break;
                case 't': out.append(QChar(0x09)); break;
                case 'u': {
                    if (m_end - m_at < 4)
                        fail();
                    char16_t unit = 0;
                    for (int i = 0; i < 4; ++i)
                        unit = char16_t(unit << 4 | hexDigit(*m_at++));
                    // A lone surrogate is kept as the code unit it names.
                    out.append(QChar(unit));
                    break;
                }
                default:
                    fail();
                }
            } else {
                ++m_at;
                char32_t point = 0;
                // Lead bytes C0 and C1 could only encode ASCII in an overlong way, so two-byte
                // sequences begin at C2.
                if (c >= 0xC2 && c <= 0xDF) {
                    point = char32_t(c & 0x1F) << 6 | continuation();
                } else if (c >= 0xE0 && c <= 0xEF) {
                    if (m_at == m_end)
                        fail();
                    const quint8 next = quint8(*m_at);
                    // The second byte is looked at before it is consumed: after E0 a value below
                    // A0 would be overlong, and after ED one above 9F would encode a surrogate. As
                    // an example, E5 AD A3 gives 0x5000 | 0xB40 | 0x23 = U+5B63.
                    if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F))
                        fail();
                    point = char32_t(c & 0x0F) << 12;
                    point |= continuation() << 6;
                    point |= continuation();
                } else if (c >= 0xF0 && c <= 0xF4) {
                    if (m_at == m_end)
                        fail();
                    const quint8 next = quint8(*m_at);
                    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F
                    // would lie beyond U+10FFFF.
                    if ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next > 0x8F))
                        fail();
                    point = char32_t(c & 0x07) << 18;
                    point |= continuation() << 12;
                    point |= continuation() << 6;
                    point |= continuation();
                } else {
                    fail();
                }
                if (point >= 0x10000) {
                    out.append(QChar(QChar::highSurrogate(point)));
                    out.append(QChar(QChar::lowSurrogate(point)));
                } else {
                    out.append(QChar(char16_t(point)));
                }
            }
            // The next plain run starts behind the character just appended; without this its bytes
            // would be copied a second time.
            plain = m_at;
        }
    }

    // Walks over the number by the JSON grammar first, because from_chars is laxer, then converts
    // the accepted range. A number without point or exponent becomes an Integer, any other a
    // Double, so 1 and 1.0 stay apart.
    LanJson number()
    {
        const char *start = m_at;
        auto digits = [&]() {
            const char *from = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - from;
        };
        if (m_at != m_end && *m_at == '-')
            ++m_at;
        if (m_at == m_end)
            fail();
        // A leading zero stands alone: for "012" the cursor stops after the 0, and the caller then
        // refuses the 1.
        if (*m_at == '0')
            ++m_at;
        else if (digits() == 0)
            fail();
        bool integral = true;
        if (m_at != m_end && *m_at == '.') {
            integral = false;
            ++m_at;
            if (digits() == 0)
                fail();
        }
        bool negativeExponent = false;
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            integral = false;
            ++m_at;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                negativeExponent = *m_at++ == '-';
            if (digits() == 0)
                fail();
        }
        if (integral) {
            qint64 value = 0;
            if (std::from_chars(start, m_at, value).ec == std::errc())
                return LanJson(value);
            // Beyond 64 bits an integer cannot be kept exactly; every reader that wants an integer refuses it.
        }
        double value = 0;
        const auto parsed = std::from_chars(start, m_at, value);
        if (parsed.ec == std::errc())
            return LanJson(value);
        // This code covers both too large and too small numbers. The wider type tells them apart:
        // 1e-400 becomes 0.0, while 1e400 has no finite double and is refused.
        if (parsed.ec == std::errc::result_out_of_range) {
            long double wide = 0;
            if (std::from_chars(start, m_at, wide).ec == std::errc()) {
                value = double(wide);
                if (std::isfinite(value))
                    return LanJson(value);
            } else if (negativeExponent) {
                // Too small even for the wider type; the result is zero with the sign of the text
                // kept.
                return LanJson(*start == '-' ? -0.0 : 0.0);
            }
        }
        fail();
    }

    const char *m_at;
    const char *m_end;
    const QString &m_message;
    // The keys are views into the input text, not copies, so the map is only good while that text
    // is.
    std::unordered_map<std::string_view, QString> m_shared;
};

QString utf8ToQString(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Json strings must be valid UTF-8, so a lone surrogate becomes U+FFFD here. Unlike writeString
// this loses information: the original unit cannot be recovered.
std::string toUtf8Replacing(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t point = units[i];
        if (QChar::isHighSurrogate(units[i]) && i + 1 < count && QChar::isLowSurrogate(units[i + 1]))
        {
            point = QChar::surrogateToUcs4(units[i], units[i + 1]);
            ++i;
        }
        else if (QChar::isSurrogate(units[i]))
            point = 0xFFFD;
        if (point < 0x80) {
            out.push_back(char(point));
        } else if (point < 0x800) {
            out.push_back(char(0xC0 | (point >> 6)));
            out.push_back(char(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            out.push_back(char(0xE0 | (point >> 12)));
            out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
            out.push_back(char(0x80 | (point & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (point >> 18)));
            out.push_back(char(0x80 | ((point >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
            out.push_back(char(0x80 | (point & 0x3F)));
        }
    }
    return out;
}

// Two lower-case digits per byte, high half first. The string starts uninitialised, which works
// because the loop fills all count * 2 characters.
QString hex(const unsigned char *bytes, size_t count)
{
    QString out(qsizetype(count * 2), Qt::Uninitialized);
    QChar *at = out.data();
    for (size_t i = 0; i < count; ++i) {
        *at++ = QLatin1Char(kHex[bytes[i] >> 4]);
        *at++ = QLatin1Char(kHex[bytes[i] & 0xF]);
    }
    return out;
}

} // namespace

LanJson LanJson::parse(QByteArrayView text, const QString &message)
{
    return Parser(text, message).document();
}

LanJson LanJson::fromJson(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    // Discarded and binary values have no counterpart in LanJson and become Null like a real null.
    case Json::value_t::discarded:
    case Json::value_t::binary:
        return LanJson();
    case Json::value_t::boolean:
        return LanJson(value.get<bool>());
    case Json::value_t::number_integer:
        return LanJson(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto unsignedValue = value.get<quint64>();
        // LanJson integers are signed 64-bit, so a larger unsigned value is kept as a double and
        // may be rounded: 18446744073709551615 becomes 18446744073709551616.
        if (unsignedValue > quint64(std::numeric_limits<qint64>::max()))
            return LanJson(double(unsignedValue));
        return LanJson(qint64(unsignedValue));
    }
    case Json::value_t::number_float:
        return LanJson(value.get<double>());
    case Json::value_t::string:
        return LanJson(utf8ToQString(value.get_ref<const std::string &>()));
    case Json::value_t::array: {
        List items;
        items.reserve(value.size());
        for (const Json &item : value)
            items.push_back(fromJson(item));
        return LanJson(std::move(items));
    }
    case Json::value_t::object: {
        Object members;
        members.reserve(value.size());
        for (const auto &[key, member] : value.items())
            members.emplace_back(utf8ToQString(key), fromJson(member));
        return LanJson(std::move(members));
    }
    }
    return LanJson();
}

// Builds a separate Json tree. Text passes through toUtf8Replacing, so two keys that differ only
// in lone surrogates fall together and the later value stays.
Json LanJson::toJson() const
{
    switch (type()) {
    case Type::Null:
        return nullptr;
    case Type::Bool:
        return boolean();
    case Type::Integer:
        return integer();
    case Type::Double:
        return number();
    case Type::String:
        return toUtf8Replacing(string());
    case Type::List: {
        Json items = Json::array();
        for (const LanJson &item : list())
            items.push_back(item.toJson());
        return items;
    }
    case Type::Object: {
        Json members = Json::object();
        for (const Member &member : object())
            members[toUtf8Replacing(member.first)] = member.second.toJson();
        return members;
    }
    }
    return nullptr;
}

std::string LanJson::compact() const
{
    std::string out;
    TextSink sink{out};
    writeValue(sink, *this, false);
    return out;
}

// Runs the same writer as compact(), so the result is the exact byte length of that text, escapes
// and multi-byte characters included.
qsizetype LanJson::compactSize() const
{
    CountSink sink;
    writeValue(sink, *this, false);
    return sink.size;
}

// Searches the members in order and returns null for a missing key and for a value that is no
// object. The pointer leads into this value, so it must not be used after the value is changed or
// destroyed.
const LanJson *LanJson::find(QStringView key) const
{
    if (!isObject())
        return nullptr;
    for (const Member &member : object())
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// The types must match, so Integer 1 and Double 1.0 differ. Members are compared in stored order:
// objects with the same members in another order are unequal here, though lanJSON writes them
// alike.
bool operator==(const LanJson &a, const LanJson &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case LanJson::Type::Null:
        return true;
    case LanJson::Type::Bool:
        return a.boolean() == b.boolean();
    case LanJson::Type::Integer:
        return a.integer() == b.integer();
    case LanJson::Type::Double:
        // NaN counts as equal to NaN, so a value always equals itself. The address shortcuts for
        // lists and objects below rely on that to give the same answer as a full walk.
        return a.number() == b.number() || (std::isnan(a.number()) && std::isnan(b.number()));
    case LanJson::Type::String:
        return a.string() == b.string();
    case LanJson::Type::List:
        return &a.list() == &b.list() || a.list() == b.list();
    case LanJson::Type::Object:
        return &a.object() == &b.object() || a.object() == b.object();
    }
    return false;
}

std::string lanJSON(const LanJson &value)
{
    std::string out;
    TextSink sink{out};
    writeValue(sink, value, true);
    return out;
}

void appendLanString(std::string &out, QStringView text)
{
    TextSink sink{out};
    writeString(sink, text);
}

// Owns the OpenSSL context and frees it with the digest. The type is complete only in this source,
// so the code that destroys it has to be here as well.
struct LanDigest::Context {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

LanDigest::LanDigest() : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
    // The reserve matches the limit at which add() and addString() flush, so many small pieces
    // reach OpenSSL as one block. The piece that crosses the limit may still make the buffer grow.
    m_pending.reserve(16384);
}

LanDigest::~LanDigest() = default;

void LanDigest::flush()
{
    EVP_DigestUpdate(m_context->md, m_pending.data(), m_pending.size());
    m_pending.clear();
}

// Bytes are hashed as given, with no separator. Only their joined sequence counts, so the digest
// equals lanSha256 of the whole text however it was split.
void LanDigest::add(std::string_view bytes)
{
    m_pending.append(bytes);
    if (m_pending.size() >= 16384)
        flush();
}

// Adds the text in its quoted and escaped form, as lanJSON would write it, so a record can be
// hashed without building its whole text first.
void LanDigest::addString(QStringView text)
{
    appendLanString(m_pending, text);
    if (m_pending.size() >= 16384)
        flush();
}

// The pending bytes must be flushed first or the tail would be missing from the hash. The context
// is finalised by this call, so nothing can be added and no second result taken afterwards.
QString LanDigest::finish()
{
    flush();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, digest.data(), &length);
    return hex(digest.data(), length);
}

QString lanSha256(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The buffer fits the largest digest OpenSSL knows; `length` comes back as 32 for SHA-256, so
    // the result has 64 hex digits.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hex(digest.data(), length);
}

// Hashes the canonical text, so the member order does not affect the result, but the number type
// does: 1 and 1.0 are written differently.
QString lanHash(const LanJson &value)
{
    return lanSha256(lanJSON(value));
}

QString lanID()
{
    return randomHexId();
}

bool isLanReplica(QStringView text)
{
    // Exactly 32 lower-case hex digits pass; upper-case ones are refused, so an id has a single
    // spelling.
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Orders UTF-8 texts as their UTF-16 forms would sort, without converting them. Plain byte order
// follows code points and differs only where characters above U+FFFF meet those from U+E000 to
// U+FFFF.
bool lanTextLess(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    // One text is a prefix of the other: the shorter comes first, and equal texts give false, as a
    // sort comparison requires.
    if (i == common)
        return a.size() < b.size();
    // Back up to the start of the character that differs; both texts agree up to there.
    while (i > 0 && (quint8(a[i]) & 0xC0) == 0x80)
        --i;
    // Decodes the character at `at` and maps it to a number that sorts like its first UTF-16 unit.
    // U+1F600 becomes 0x1CE00 and U+FF01 becomes 0x10FF01, so the first sorts lower although its
    // bytes are greater.
    auto weight = [](std::string_view text, size_t at) -> char32_t {
        const quint8 lead = quint8(text[at]);
        char32_t point = lead;
        int extra = 0;
        if (lead >= 0xF0)
            point = lead & 0x07, extra = 3;
        else if (lead >= 0xE0)
            point = lead & 0x0F, extra = 2;
        else if (lead >= 0xC0)
            point = lead & 0x1F, extra = 1;
        // The size test stops at the end of the text, so a sequence cut short is weighed by the
        // bytes it has.
        for (int k = 1; k <= extra && at + size_t(k) < text.size(); ++k)
            point = point << 6 | (quint8(text[at + size_t(k)]) & 0x3F);
        // In UTF-16 a character above U+FFFF begins with a surrogate, below U+E000.
        if (point >= 0x10000)
            return 0xD800 + (point - 0x10000);
        if (point >= 0xE000)
            return point + 0x100000;
        return point;
    };
    return weight(a, i) < weight(b, i);
}

// Tab, line feed and carriage return are allowed; the other characters below 0x20 are not. 0x7F
// and above pass.
bool hasForbiddenControl(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D;
    });
}

QString lanText(const LanJson &value, qsizetype max, LanTextRule rule)
{
    if (!value.isString())
        throw FormatError(lan::textFieldMessage());
    const QString &text = value.string();
    // `max` counts UTF-16 units, so a character above U+FFFF takes two. Trimming serves only the
    // blank test: the text is returned with its outer spaces.
    if (text.size() > max || (!rule.empty && text.trimmed().isEmpty()) || hasForbiddenControl(text))
        throw FormatError(lan::textFieldMessage());
    return text;
}

// Returns the members by value, so the caller can change or move them without touching the record
// they came from.
LanJson::Object lanMap(const LanJson &value)
{
    if (!value.isObject())
        throw FormatError(lan::recordFormatMessage());
    return value.object();
}
