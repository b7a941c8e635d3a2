/*
 * Downloads one episode into a folder, either as a single file or as an HLS playlist with its keys
 * and segments. `fetchEpisode` builds a `Fetch` for the call, which splits the source's URL into a
 * client, a base path and a file name, then takes one of the two routes. Both routes pull media
 * through `getFile`, which asks for byte ranges, appends them to a part file and renames it when
 * complete. Progress lives on disk: a non-empty final name counts as finished and a part's size is
 * the offset to go on from, so a repeated call with the same target resumes.
 */
#include "demo_download_transfer.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace demo {

bool plainName(std::string_view name)
{
    // The empty test has to come before `front()`, which needs at least one character.
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    // The ranges are compared directly, so the answer does not depend on the locale, and bytes of
    // non-ASCII characters are refused.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    });
}

// Uses the error code form, so a missing file gives -1 instead of an exception. Callers test for
// more than 0, which makes an empty file count as not yet fetched, or clamp the result to 0 before
// adding it up.
std::int64_t fileSizeOf(const fs::path &path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

namespace {

constexpr const char *kPart = kPartSuffix;
constexpr int kPieceAttempts = 3;

// One write may take fewer bytes than asked, so the loop goes on from what was accepted: of 10
// bytes with 6 taken, the next call offers 4 from offset 6. After a failure the bytes already
// accepted stay in the file; for a part they are a correct beginning, which the next run counts by
// its size.
bool appendAll(int fd, const std::string &data)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `content` as "<path>.part" and renames it into place.
bool writeWhole(const fs::path &path, const std::string &content)
{
    const fs::path part = path.string() + kPart;
    // Truncates, unlike the open in `getFile`: keys and playlists are held whole in memory, so a
    // leftover part is replaced and not continued.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = appendAll(fd, content);
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write. Its result counts too, because some file systems report a write error only
    // then.
    if (::close(fd) != 0 || !written)
        return false;
    std::error_code error;
    fs::rename(part, path, error);
    return !error;
}

struct Address {
    std::string host;
    int port = 0;
    std::string path;
};

// Accepts plain HTTP with an explicit port and a path, and gives nothing for other forms. The
// colon has to come before the first slash, otherwise it belongs to the path and is no port
// separator. A port that is not a number becomes 0 through `atoi` and is refused by the last
// check.
std::optional<Address> addressOf(const std::string &url)
{
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        return std::nullopt;
    const std::size_t slash = url.find('/', scheme.size());
    const std::size_t colon = url.find(':', scheme.size());
    if (slash == std::string::npos || colon == std::string::npos || colon > slash)
        return std::nullopt;
    Address address;
    address.host = url.substr(scheme.size(), colon - scheme.size());
    address.port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    address.path = url.substr(slash);
    return address.port > 0 ? std::optional(address) : std::nullopt;
}

// The last entry of a playlist's reference, without query or fragment.
std::string referenceName(const std::string &uri)
{
    std::string name = uri.substr(0, uri.find_first_of("?#"));
    return name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
}

// The total length in a "bytes a-b/total" header, -1 when there is none.
std::int64_t totalOf(const std::string &contentRange)
{
    const std::size_t slash = contentRange.rfind('/');
    if (slash == std::string::npos || slash + 1 >= contentRange.size() || contentRange[slash + 1] == '*')
        return -1;
    return std::atoll(contentRange.c_str() + slash + 1);
}


// One transfer's requests to the stream server, piece by piece so that a slow transfer never holds a response
// half read.
class Fetch
{
public:
    // Keeps references to `stop` and `hooks`, so both must outlive this object. When the address
    // cannot be used the client stays null, and `prepare` turns that into an error before a
    // request is made. The path "/s1/index.m3u8" is split into the base "/s1/", against which
    // relative references are resolved, and the name "index.m3u8".
    Fetch(const DownloadSource &source, const std::atomic<bool> &stop, const DownloadHooks &hooks)
        : m_stop(stop), m_hooks(hooks)
    {
        if (const auto address = addressOf(source.url)) {
            m_client = std::make_unique<httplib::Client>(address->host, address->port);
            m_client->set_keep_alive(true);
            m_client->set_connection_timeout(5);
            m_client->set_read_timeout(20);
            m_base = address->path.substr(0, address->path.rfind('/') + 1);
            m_name = address->path.substr(address->path.rfind('/') + 1);
        }
        for (const auto &[name, value] : source.headers.items())
            if (value.is_string())
                m_headers.emplace(name, value.get<std::string>());
    }

    [[nodiscard]] int status() const { return m_status; }

    // The single file of the source, at `target`.
    DownloadOutcome file(const fs::path &target)
    {
        DownloadOutcome outcome;
        if (!prepare(target.parent_path(), outcome))
            return outcome;
        std::int64_t size = 0;
        const Step step = getFile(m_base + m_name, target, [&](std::int64_t have, std::int64_t total) {
            m_hooks.progress(have, static_cast<double>(have) / static_cast<double>(total));
        }, &size);
        return finish(step, size, outcome);
    }

    // The playlist of the source at `target`, its key and segments beside it; the playlist comes last, naming
    // them relatively.
    DownloadOutcome playlist(const fs::path &target)
    {
        DownloadOutcome outcome;
        const fs::path folder = target.parent_path();
        if (!prepare(folder, outcome))
            return outcome;
        // The playlist is written after its keys and segments, so finding it here means an earlier
        // run got through all of them, and nothing is requested.
        if (fileSizeOf(target) > 0) {
            outcome.done = true;
            outcome.bytes = folderBytes(folder);
            return outcome;
        }
        std::string served;
        if (!getWhole(m_base + m_name, &served))
            return failed(outcome);
        std::vector<std::pair<std::string, std::string>> keys;     // request path, local name
        std::vector<std::pair<std::string, std::string>> segments; // the same
        std::string local;
        if (!rewrite(served, &local, &keys, &segments)) {
            outcome.error = m_error;
            return outcome;
        }
        // A key already on disk is kept, which covers both a resumed download and a playlist that
        // names the same key several times.
        for (const auto &[request, name] : keys) {
            if (fileSizeOf(folder / name) > 0)
                continue;
            std::string key;
            if (!getWhole(request, &key))
                return failed(outcome);
            if (!writeWhole(folder / name, key)) {
                outcome.error = "无法写入下载目录";
                return outcome;
            }
        }
        // Starts the byte count with the keys, so the figures reported during the segments include
        // them.
        std::int64_t done = 0;
        for (const auto &[request, name] : keys)
            done += std::max<std::int64_t>(0, fileSizeOf(folder / name));
        const double count = static_cast<double>(segments.size());
        // Segments go in playlist order, each weighing the same in the progress whatever its size:
        // with 4 segments, half of the second gives (1 + 0.5) / 4 = 0.375. Those finished by an
        // earlier run return at once from `getFile` with their size, so `done` stays right after a
        // resume.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (m_stop)
                return outcome;
            std::int64_t size = 0;
            const Step step = getFile(segments[i].first, folder / segments[i].second,
                                      [&](std::int64_t have, std::int64_t total) {
                                          const double part = static_cast<double>(have) / static_cast<double>(total);
                                          m_hooks.progress(done + have,
                                                          (static_cast<double>(i) + part) / count);
                                      }, &size);
            if (step != Step::Done)
                return finish(step, size, outcome);
            done += size;
        }
        if (!writeWhole(target, local)) {
            outcome.error = "无法写入下载目录";
            return outcome;
        }
        outcome.done = true;
        outcome.bytes = folderBytes(folder);
        return outcome;
    }

private:
    enum class Step { Done, Stopped, Failed };

    bool prepare(const fs::path &folder, DownloadOutcome &outcome)
    {
        if (!m_client) {
            outcome.error = "下载地址无效";
            return false;
        }
        std::error_code error;
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder, error)) {
            outcome.error = "无法写入下载目录";
            return false;
        }
        return true;
    }

    // A stopped step leaves `done` false and `error` empty, which is how the caller tells a stop
    // from a failure.
    DownloadOutcome finish(Step step, std::int64_t size, DownloadOutcome &outcome) const
    {
        if (step == Step::Done) {
            outcome.done = true;
            outcome.bytes = size;
        } else if (step == Step::Failed) {
            outcome.error = m_error;
        }
        return outcome;
    }

    DownloadOutcome failed(DownloadOutcome &outcome) const
    {
        outcome.error = m_error;
        return outcome;
    }

    // Counts the entries directly in the folder and leaves out unfinished parts, which are
    // recognised by the five characters of ".part" at the end of the name.
    static std::int64_t folderBytes(const fs::path &folder)
    {
        std::int64_t bytes = 0;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() < 5 || name.compare(name.size() - 5, 5, kPart) != 0)
                bytes += std::max<std::int64_t>(0, fileSizeOf(it->path()));
        }
        return bytes;
    }

    // The served playlist with every reference turned into the local name of its file, and the files to fetch.
    bool rewrite(const std::string &served, std::string *local, std::vector<std::pair<std::string, std::string>> *keys,
                 std::vector<std::pair<std::string, std::string>> *segments)
    {
        std::size_t start = 0;
        bool first = true;
        while (start < served.size()) {
            std::size_t end = served.find('\n', start);
            if (end == std::string::npos)
                end = served.size();
            std::string line = served.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (first && line != "#EXTM3U") {
                m_error = "播放列表无效";
                return false;
            }
            first = false;
            if (line.rfind("#EXT-X-KEY:", 0) == 0) {
                // Offset 5 skips `URI="`, and `close` is the quote that ends the value. Only the
                // text between them is replaced, so the other attributes of the tag, before and
                // after, are kept.
                const std::size_t open = line.find("URI=\"");
                const std::size_t close = open == std::string::npos ? open : line.find('"', open + 5);
                if (open != std::string::npos && close != std::string::npos) {
                    const std::string uri = line.substr(open + 5, close - open - 5);
                    std::string name;
                    if (!localName(uri, &name))
                        return false;
                    keys->emplace_back(requestPath(uri), name);
                    line = line.substr(0, open + 5) + name + line.substr(close);
                }
            } else if (!line.empty() && line[0] != '#') {
                std::string name;
                if (!localName(line, &name))
                    return false;
                segments->emplace_back(requestPath(line), name);
                line = name;
            }
            *local += line + "\n";
        }
        if (segments->empty()) {
            m_error = "播放列表无效";
            return false;
        }
        return true;
    }

    // A file name the server gave may only name a file inside the episode's folder.
    bool localName(const std::string &uri, std::string *name)
    {
        *name = referenceName(uri);
        // "index.m3u8" is refused as well, so that a key or segment cannot take that name in the
        // folder, where the presence of the playlist file stands for a finished download.
        if (plainName(*name) && *name != "index.m3u8")
            return true;
        m_error = "播放列表含有无效的文件名";
        return false;
    }

    // An absolute reference loses its scheme and host, since the client stays connected to the
    // source's own address. A reference starting with a slash is used as it is, and a relative one
    // is put behind the base: "seg1.ts" with base "/s1/" becomes "/s1/seg1.ts".
    std::string requestPath(const std::string &uri) const
    {
        if (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) {
            const std::size_t slash = uri.find('/', uri.find("//") + 2);
            return slash == std::string::npos ? "/" : uri.substr(slash);
        }
        return uri.rfind('/', 0) == 0 ? uri : m_base + uri;
    }

    // The headers are copied for each request, so a range does not stay behind for the next one.
    // `answered` is called for any response, whatever its status, but not when the connection
    // failed.
    httplib::Result get(const std::string &path, const std::string &range)
    {
        httplib::Headers headers = m_headers;
        if (!range.empty())
            headers.emplace("Range", range);
        httplib::Result result = m_client->Get(path.c_str(), headers);
        if (result)
            m_hooks.answered();
        return result;
    }

    // Returns false so that `getWhole` can pass it straight on. The status kept here reaches the
    // outcome through `status()`; it stays 0 when no response was refused.
    bool refused(int status)
    {
        m_status = status;
        m_error = "下载失败：服务器返回 " + std::to_string(status);
        return false;
    }

    bool getWhole(const std::string &path, std::string *body)
    {
        // A request without a response is repeated, up to three attempts in all. A response with
        // another status is final, as the server has answered.
        for (int attempt = 0; attempt < kPieceAttempts; ++attempt) {
            const auto result = get(path, {});
            if (!result)
                continue;
            if (result->status != 200)
                return refused(result->status);
            *body = result->body;
            return true;
        }
        m_error = "下载中断：连接已断开";
        return false;
    }

    // Fetches one file to `dest` through "<dest>.part", going on from what the part holds.
    Step getFile(const std::string &path, const fs::path &dest,
                 const std::function<void(std::int64_t, std::int64_t)> &progress, std::int64_t *size)
    {
        if (const std::int64_t whole = fileSizeOf(dest); whole > 0) {
            *size = whole;
            return Step::Done;
        }
        // The first byte tells the whole length, so that no later range reaches past the end.
        std::int64_t total = -1;
        // Asks for one byte to learn the length from Content-Range. Lost connections use up
        // attempts, while a status other than 206 ends the fetch, because the later steps rely on
        // the server honouring ranges. From here on `total` is above 0, which the progress
        // callbacks need for their division.
        for (int attempt = 0; attempt < kPieceAttempts && total < 0; ++attempt) {
            const auto result = get(path, "bytes=0-0");
            if (!result)
                continue;
            if (result->status != 206)
                {
                    refused(result->status);
                    return Step::Failed;
                }
            total = totalOf(result->get_header_value("Content-Range"));
            if (total <= 0) {
                m_error = "下载中断：文件不完整";
                return Step::Failed;
            }
        }
        if (total < 0) {
            m_error = "下载中断：连接已断开";
            return Step::Failed;
        }
        const fs::path part = dest.string() + kPart;
        std::int64_t have = std::max<std::int64_t>(0, fileSizeOf(part));
        std::error_code error;
        // A part longer than the file cannot be a beginning of it, so it is dropped and the fetch
        // starts from 0. A part of exactly `total` bytes skips the loop below and only has to be
        // synced and renamed.
        if (have > total) {
            fs::remove(part, error);
            have = 0;
        }
        // Opened for appending without truncation, so new data lands behind what the part holds.
        // This keeps `have` equal to the file's length as long as only checked pieces are
        // appended.
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            m_error = "无法写入下载目录";
            return Step::Failed;
        }
        // Closes the descriptor on each of the many returns below.
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close{fd};
        progress(have, total);
        while (have < total) {
            if (m_stop)
                return Step::Stopped;
            // Ranges include both ends, hence the -1. With `total` 1000, `have` 600 and a piece of
            // 256, the first request is 600-855 and the second, cut to 144 bytes, is 856-999.
            // `piece()` has to give more than 0, or the range would end before it starts.
            const std::int64_t length = std::min(m_hooks.piece(), total - have);
            const std::string range = "bytes=" + std::to_string(have) + "-" + std::to_string(have + length - 1);
            bool got = false;
            for (int attempt = 0; attempt < kPieceAttempts && !got; ++attempt) {
                const auto result = get(path, range);
                if (!result)
                    continue;
                if (result->status != 206)
                    {
                    refused(result->status);
                    return Step::Failed;
                }
                // A body of the wrong length is thrown away before it touches the part and the
                // same range is asked for again. Appending it would shift all later data.
                if (static_cast<std::int64_t>(result->body.size()) != length)
                    continue;
                if (!appendAll(fd, result->body)) {
                    m_error = "无法写入下载目录";
                    return Step::Failed;
                }
                got = true;
            }
            if (!got) {
                m_error = "下载中断：文件不完整";
                return Step::Failed;
            }
            have += length;
            progress(have, total);
            // Waits after the piece is stored and reported, so a stop during the wait loses
            // nothing and no response is left open meanwhile.
            if (!m_hooks.throttle(length))
                return Step::Stopped;
        }
        // The data is flushed and the size checked before the rename, because the final name alone
        // later counts as proof of a whole file.
        if (::fsync(fd) != 0 || fileSizeOf(part) != total) {
            m_error = "下载中断：文件不完整";
            return Step::Failed;
        }
        fs::rename(part, dest, error);
        if (error) {
            m_error = "无法写入下载目录";
            return Step::Failed;
        }
        *size = total;
        return Step::Done;
    }

    const std::atomic<bool> &m_stop;
    const DownloadHooks &m_hooks;
    std::unique_ptr<httplib::Client> m_client;
    httplib::Headers m_headers;
    std::string m_base; // the session's folder on the server
    std::string m_name; // the file the source names
    std::string m_error;
    int m_status = 0;
};

} // namespace

// A stop shows as neither `done` nor an error. The status is copied for both kinds of source and
// whatever the result.
DownloadOutcome fetchEpisode(const DownloadSource &source, const fs::path &target, const std::atomic<bool> &stop,
                             const DownloadHooks &hooks)
{
    Fetch fetch(source, stop, hooks);
    DownloadOutcome outcome = source.singleFile ? fetch.file(target) : fetch.playlist(target);
    outcome.status = fetch.status();
    return outcome;
}

} // namespace demo
