// A structural scan of JSON text: enough to find a member and check a value is well formed, never decoding it.
#include "demo_lan_json.h"

#include <cstdint>

namespace demo::rawjson {

namespace {

// Walks JSON text by position and reports where values begin and end, without building or changing
// anything. The public functions each run a Scanner over the caller's view: validValue demands
// that one value fills the text, member steps through an object's pairs until a key matches, and
// splice cuts the span found that way out for other text. Nothing is copied before splice, so a
// Span is only meaningful for the text it came from. UTF-8 is checked apart from structure, by
// validUtf8. The limit below bounds the recursion, and so the stack that nested input can use.
constexpr int kMaxDepth = 256;

// Each parsing method moves `pos` just past what it accepted. After a false `pos` may stand
// anywhere, so a failure has to end the whole scan.
struct Scanner {
    std::string_view text;
    std::size_t pos = 0;

    [[nodiscard]] bool atEnd() const { return pos >= text.size(); }
    // The end reads as NUL, as would a real NUL byte. No token starts or continues with one, so
    // both end in a refusal without a separate bounds check.
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : text[pos]; }

    void space()
    {
        while (!atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // Looks at the word only, not at what follows it: in "truex" the literal passes and the
    // leftover x is refused by whoever called value.
    bool literal(std::string_view word)
    {
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool string()
    {
        if (peek() != '"')
            return false;
        ++pos;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(text[pos]);
            if (c == '"') {
                ++pos;
                return true;
            }
            // Raw control characters must be escaped in JSON. Bytes from 0x80 up pass here, as
            // their encoding is validUtf8's matter.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++pos;
                const char e = peek();
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i)
                        if (pos + i >= text.size() || !hex(text[pos + i]))
                            return false;
                    pos += 5;
                    continue;
                }
                // A backslash at the very end peeks as NUL and is refused here. An accepted escape
                // is stepped over below, so an escaped quote does not end the string.
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
            }
            ++pos;
        }
        return false;
    }

    bool number()
    {
        const std::size_t start = pos;
        if (peek() == '-')
            ++pos;
        // A leading zero stands alone: in "01" the number ends after the 0 and the 1 is refused by
        // the caller as a stray character.
        if (peek() == '0') {
            ++pos;
        } else if (digit(peek())) {
            while (digit(peek()))
                ++pos;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++pos;
            if (!digit(peek()))
                return false;
            while (digit(peek()))
                ++pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (!digit(peek()))
                return false;
            while (digit(peek()))
                ++pos;
        }
        return pos > start;
    }

    // Skips white space before the value but not after it, so `pos` ends exactly at the value's
    // last byte plus one; member relies on that for its span. A trailing comma fails by itself: in
    // "[1,]" the next value would have to start with "]".
    bool value(int depth)
    {
        // The outermost value has depth 0, so 257 arrays inside one another pass and the 258th is
        // refused.
        if (depth > kMaxDepth)
            return false;
        space();
        switch (peek()) {
        case '{': {
            ++pos;
            space();
            if (peek() == '}') {
                ++pos;
                return true;
            }
            for (;;) {
                space();
                if (!string())
                    return false;
                space();
                if (peek() != ':')
                    return false;
                ++pos;
                if (!value(depth + 1))
                    return false;
                space();
                if (peek() == ',') {
                    ++pos;
                    continue;
                }
                if (peek() != '}')
                    return false;
                ++pos;
                return true;
            }
        }
        case '[': {
            ++pos;
            space();
            if (peek() == ']') {
                ++pos;
                return true;
            }
            for (;;) {
                if (!value(depth + 1))
                    return false;
                space();
                if (peek() == ',') {
                    ++pos;
                    continue;
                }
                if (peek() != ']')
                    return false;
                ++pos;
                return true;
            }
        }
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }
};

} // namespace

bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t code = 0;
        // The ranges leave out lead bytes that can never be right: 0xc0 and 0xc1 would only encode
        // values below 0x80, 0x80 to 0xbf are continuation bytes, and 0xf5 upward lies beyond
        // U+10FFFF.
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last byte needed is at i + extra. For e2 82 at the end of the text that is index 2
        // of 2 bytes, so the cut sequence is refused before it is read.
        if (i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // e2 82 ac gives 0x20ac and passes; e0 80 af gives 0x2f, which belongs in one byte, and is
        // refused as overlong. Two-byte forms need no such test, since their lead starts at 0xc2.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff))
            || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

bool validValue(std::string_view text)
{
    Scanner scanner{text};
    if (!scanner.value(0))
        return false;
    scanner.space();
    return scanner.atEnd();
}

bool isObject(std::string_view text)
{
    Scanner scanner{text};
    scanner.space();
    return scanner.peek() == '{' && validValue(text);
}

// Only direct members count, as nested values are stepped over whole. The first of duplicate keys
// wins, and the text after the match is not looked at, so finding a member does not show that the
// whole object is well formed.
std::optional<Span> member(std::string_view text, std::string_view key)
{
    Scanner scanner{text};
    scanner.space();
    if (scanner.peek() != '{')
        return std::nullopt;
    ++scanner.pos;
    scanner.space();
    if (scanner.peek() == '}')
        return std::nullopt;
    for (;;) {
        scanner.space();
        const std::size_t keyStart = scanner.pos;
        if (!scanner.string())
            return std::nullopt;
        const std::string_view name = text.substr(keyStart + 1, scanner.pos - keyStart - 2);
        scanner.space();
        if (scanner.peek() != ':')
            return std::nullopt;
        ++scanner.pos;
        scanner.space();
        const std::size_t valueStart = scanner.pos;
        // Starts at depth 1, since the value lies inside the object, which gives it the same
        // nesting limit as in validValue.
        if (!scanner.value(1))
            return std::nullopt;
        if (name == key)
            return Span{valueStart, scanner.pos};
        scanner.space();
        if (scanner.peek() != ',')
            return std::nullopt;
        ++scanner.pos;
    }
}

// The span must lie within `text`, and `replacement` goes in unchecked, so it has to be valid JSON
// for the result to be. With span 5 to 6, {"a":1} and [2] give {"a":[2]}.
std::string splice(std::string_view text, Span span, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size() - (span.end - span.begin) + replacement.size());
    out.append(text.substr(0, span.begin));
    out.append(replacement);
    out.append(text.substr(span.end));
    return out;
}

} // namespace demo::rawjson
