/*
 * Helpers for time, random text, hashing, whole-file access and typed reading of JSON requests.
 * The request readers share member(), which decides what counts as absent, and badArgument(),
 * which throws a Failure through fail(). writeFileAtomic() takes its temporary name from
 * randomHex(), whose generator, behind its own mutex, is the only state kept between calls.
 */
#include "demo_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace demo {

void fail(std::string error, std::string code)
{
    throw Failure(std::move(error), std::move(code));
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoTime(std::int64_t ms)
{
    // Whole seconds go to the calendar and the remainder to the fraction: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return buffer;
}

std::string localHourMinute(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return buffer;
}

std::string randomHex(std::size_t bytes)
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    // Every draw changes the shared engine, so threads take turns. Each byte gives two digits, so
    // 4 bytes make 8 characters.
    const std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(engine() & 0xff);
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::int64_t clampInt(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return std::min(high, std::max(low, value));
}

std::string trim(std::string text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    return text.substr(start);
}

// Each step can be undone, so two different values never give the same result.
std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

std::uint64_t hashText(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // FNV-1a over the bytes. The unsigned cast keeps a byte such as 0xC3 from being sign-extended,
    // which would tie the hash to the platform's char type.
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return mix(hash);
}

bool writeFileAtomic(const fs::path &path, std::string_view content, unsigned mode)
{
    // The random suffix keeps two writers of one path apart, and a sibling stays on the same
    // filesystem, which the rename needs.
    const fs::path temporary = path.string() + ".writing-" + randomHex(4);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some filesystems report a failed write only at close, so this is checked before the old file
    // is replaced.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// An empty file gives empty text; nullopt means that it could not be opened.
std::optional<std::string> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

[[noreturn]] void badArgument(const char *key)
{
    fail(std::string("请求参数无效：") + key, "bad_request");
}

// A request that is no object, a missing key and a null all count as absent. The pointer leads
// into `request` and is valid only while that lives.
const Json *member(const Json &request, const char *key)
{
    if (!request.is_object())
        return nullptr;
    const auto it = request.find(key);
    return it == request.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

std::string textArg(const Json &request, const char *key, std::string fallback)
{
    const Json *value = member(request, key);
    if (value == nullptr)
        return fallback;
    if (!value->is_string())
        badArgument(key);
    return value->get<std::string>();
}

std::int64_t intArg(const Json &request, const char *key, std::int64_t fallback)
{
    const Json *value = member(request, key);
    if (value == nullptr)
        return fallback;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // The bound lies below 2^63, about 9.22e18, where the cast would be undefined. Fractions
        // drop toward zero: -2.9 gives -2.
        if (std::isfinite(number) && std::fabs(number) < 9.0e18)
            return static_cast<std::int64_t>(number);
    }
    badArgument(key);
}

// Does not fail on another type: 1 and the text "true" both read as false.
bool boolArg(const Json &request, const char *key)
{
    const Json *value = member(request, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Has no default, so an absent member fails too. The reference points into `request`.
const Json &objectArg(const Json &request, const char *key)
{
    const Json *value = member(request, key);
    if (value == nullptr || !value->is_object())
        badArgument(key);
    return *value;
}

} // namespace demo
