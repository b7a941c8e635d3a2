#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace demo {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A failure that becomes the reply's "error" and "code".
class Failure : public std::exception
{
public:
    Failure(std::string error, std::string code) : m_error(std::move(error)), m_code(std::move(code)) {}
    [[nodiscard]] const char *what() const noexcept override { return m_error.c_str(); }
    [[nodiscard]] const std::string &error() const noexcept { return m_error; }
    [[nodiscard]] const std::string &code() const noexcept { return m_code; }

private:
    std::string m_error;
    std::string m_code;
};

[[noreturn]] void fail(std::string error, std::string code = {});

// Milliseconds since the epoch on the system clock.
[[nodiscard]] std::int64_t nowMs();
// UTC ISO-8601 with milliseconds and "Z".
[[nodiscard]] std::string isoTime(std::int64_t ms);
// Local wall-clock hour and minute of `ms`.
[[nodiscard]] std::string localHourMinute(std::int64_t ms);

// Hex text of `bytes` secure random bytes.
[[nodiscard]] std::string randomHex(std::size_t bytes);

// `value` held within [low, high].
[[nodiscard]] std::int64_t clampInt(std::int64_t value, std::int64_t low, std::int64_t high);
// `text` without the spaces, tabs and line ends around it.
[[nodiscard]] std::string trim(std::string text);

// Deterministic 64-bit mixing (splitmix64 finaliser).
[[nodiscard]] std::uint64_t mix(std::uint64_t value);
[[nodiscard]] std::uint64_t hashText(std::string_view text);

// Whole-file helpers. Writes go to a temporary sibling (made with `mode`) and are renamed into place.
[[nodiscard]] bool writeFileAtomic(const fs::path &path, std::string_view content, unsigned mode = 0644);
[[nodiscard]] std::optional<std::string> readFile(const fs::path &path);

// Request readers: a missing or null member gives the default, a member of another type fails the request.
[[nodiscard]] std::string textArg(const Json &request, const char *key, std::string fallback = {});
[[nodiscard]] std::int64_t intArg(const Json &request, const char *key, std::int64_t fallback = 0);
[[nodiscard]] bool boolArg(const Json &request, const char *key);
[[nodiscard]] const Json &objectArg(const Json &request, const char *key);

} // namespace demo
