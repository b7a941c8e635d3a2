#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace demo {

// Reading JSON text without decoding it, so that a payload crosses the link byte for byte: the JSON library
// refuses a lone surrogate escape and would write numbers and escapes its own way.
namespace rawjson {

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    [[nodiscard]] std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// Whether `text` is strict UTF-8 (no surrogates, no overlong forms).
[[nodiscard]] bool validUtf8(std::string_view text);
// Whether `text` is exactly one JSON value (white space around it allowed); lone surrogate escapes pass.
[[nodiscard]] bool validValue(std::string_view text);
// Whether `text` is one JSON object.
[[nodiscard]] bool isObject(std::string_view text);
// The value of the member `key` of the object `text` (keys compared as written); none when `text` is no object
// or has no such member.
[[nodiscard]] std::optional<Span> member(std::string_view text, std::string_view key);
// `text` with `span` replaced by `replacement`.
[[nodiscard]] std::string splice(std::string_view text, Span span, std::string_view replacement);

} // namespace rawjson
} // namespace demo
