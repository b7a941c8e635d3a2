/*
 * Serves the files of play sessions over loopback HTTP to callers that send the session's headers.
 * A session filed by add() is found again by the id in the request's path. The handler runs on the
 * library's worker threads: it checks session and headers, then asks the fault function, and only
 * then touches the disk. m_mutex guards the session map and the fault function, while the port,
 * the release flag and the first fault time are atomics. urlFor() needs a start() that succeeded,
 * as the port is 0 until then.
 */
#include "demo_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace demo {

namespace {

constexpr std::size_t kPruneAbove = 256;
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kWorkers = 24;
// A stalled request is given up after this long, so a forgotten fault never holds a worker for good.
constexpr std::int64_t kStallLimitMs = 120000;
constexpr auto kStallPoll = std::chrono::milliseconds(20);

const char *contentType(const std::string &name)
{
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0)
        return "application/vnd.apple.mpegurl";
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0)
        return "video/mp2t";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0)
        return "video/mp4";
    return "application/octet-stream";
}

// Admits names by the kind of session, so another file that happens to lie in the folder gets a
// 404. "enc.key" is served only when mediaKey starts with "aes/".
bool servable(const PlaySession &session, const std::string &name)
{
    if (session.singleFile)
        return name == "video.mp4";
    if (name == "enc.key")
        return session.mediaKey.rfind("aes/", 0) == 0;
    return name == "index.m3u8" || DemoServer::segmentOf(name) >= 0;
}

void refuse(httplib::Response &response, int status, const char *text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

bool DemoServer::start()
{
    const std::lock_guard lock(m_mutex);
    if (m_server != nullptr)
        return m_port.load() > 0;
    m_server = new httplib::Server;
    // A worker stays with its connection, so each stalled request ties one up; the short
    // keep-alive gives idle ones back.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    m_server->set_keep_alive_timeout(2);
    m_server->set_read_timeout(10);
    m_server->set_write_timeout(10);

    m_server->Get(R"(/play/([0-9a-f]+)/([A-Za-z0-9_.]+))", [this](const httplib::Request &request,
                                                                 httplib::Response &response) {
        const std::string id = request.matches[1];
        const std::string name = request.matches[2];
        const auto session = find(id);
        if (!session || session->released || nowMs() >= session->expiresAt) {
            refuse(response, 403, "播放地址已失效");
            return;
        }
        // headersFor() decides what is demanded here, so a header added there is required at once.
        // An absent header reads as empty text.
        const Json expected = headersFor(*session);
        for (const auto &[header, value] : expected.items()) {
            if (request.get_header_value(header) != value.get<std::string>()) {
                refuse(response, 403, "缺少播放请求头");
                return;
            }
        }
        if (session->broken) {
            refuse(response, 503, "线路不可用");
            return;
        }
        StreamFault fault = faultOf(*session, name);
        std::int64_t never = 0;
        // Only a swap from 0 succeeds, so later faults leave the first time in place.
        if (fault == StreamFault::Refuse || fault == StreamFault::Stall)
            m_firstFaultAt.compare_exchange_strong(never, nowMs());
        if (fault == StreamFault::Stall) {
            const std::int64_t until = nowMs() + kStallLimitMs;
            // Asks for the fault again every 20 ms. Only a change to None goes on to the file;
            // release, the time limit or another fault all end in 503.
            while (fault == StreamFault::Stall && !session->released && nowMs() < until) {
                std::this_thread::sleep_for(kStallPoll);
                fault = faultOf(*session, name);
            }
            if (fault != StreamFault::None) {
                refuse(response, 503, "线路不可用");
                return;
            }
        }
        if (fault == StreamFault::Refuse) {
            refuse(response, 503, "线路不可用");
            return;
        }
        if (fault == StreamFault::ServerError) {
            refuse(response, 500, "服务器内部错误");
            return;
        }
        const fs::path path = session->folder / name;
        std::error_code error;
        if (!servable(*session, name) || !fs::is_regular_file(path, error)) {
            refuse(response, 404, "文件不存在");
            return;
        }
        const auto size = static_cast<std::size_t>(fs::file_size(path, error));
        // Shared because the provider is kept in a copyable function object, and an ifstream
        // cannot be copied.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        if (error || !*file) {
            refuse(response, 404, "文件不存在");
            return;
        }
        // The server cuts ranges out of what the provider yields; a truncated body ends halfway, as a dropped
        // connection does.
        const std::size_t cutAt = fault == StreamFault::Truncate ? size / 2 : size;
        // The full size is announced even for a cut body, so the client can tell that bytes are
        // missing: for 100001 bytes cutAt is 50000, and there the provider returns false, which
        // ends the connection.
        response.set_content_provider(size, contentType(name),
                                      [file, cutAt](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                          if (offset >= cutAt)
                                              return false;
                                          // offset is below cutAt here, so the subtraction cannot
                                          // wrap. A whole file of 150000 bytes goes out as 65536,
                                          // 65536 and 18928.
                                          std::vector<char> buffer(std::min({length, kChunk, cutAt - offset}));
                                          file->clear();
                                          file->seekg(static_cast<std::streamoff>(offset));
                                          file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                          const std::streamsize got = file->gcount();
                                          return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                                      });
    });

    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return false;
    m_port = port;
    // The handler holds `this`, so the DemoServer has to live as long as this detached thread
    // serves.
    std::thread([server = m_server] { server->listen_after_bind(); }).detach();
    return true;
}

void DemoServer::setFaults(std::function<StreamFault(const PlaySession &, const std::string &)> faults)
{
    const std::lock_guard lock(m_mutex);
    m_faults = std::move(faults);
}

// Calls a copy taken under the lock, so a slow function holds up no other request and may itself
// use add(), find() or setFaults() without a deadlock.
StreamFault DemoServer::faultOf(const PlaySession &session, const std::string &name)
{
    std::function<StreamFault(const PlaySession &, const std::string &)> faults;
    {
        const std::lock_guard lock(m_mutex);
        faults = m_faults;
    }
    return faults ? faults(session, name) : StreamFault::None;
}

std::shared_ptr<const PlaySession> DemoServer::add(std::shared_ptr<PlaySession> session)
{
    const std::lock_guard lock(m_mutex);
    // Dead sessions are cleared only when the map already holds more than 256; live ones stay, so
    // it can grow further. A request using an erased session keeps it alive through its
    // shared_ptr.
    if (m_sessions.size() > kPruneAbove) {
        const std::int64_t now = nowMs();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->released || now >= it->second->expiresAt)
                it = m_sessions.erase(it);
            else
                ++it;
        }
    }
    m_sessions[session->id] = session;
    return session;
}

std::shared_ptr<const PlaySession> DemoServer::find(const std::string &id)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

// Sets a flag instead of erasing, so a stalled request sharing the session sees it at its next
// poll. An unknown id does nothing.
void DemoServer::release(const std::string &id)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it != m_sessions.end())
        it->second->released = true;
}

int DemoServer::segmentOf(const std::string &name)
{
    // Read by hand: the server's threads outlive any static a pattern would live in.
    const std::string prefix = "seg_";
    const std::string suffix = ".ts";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The length test above leaves at least one digit and this one at most six, so std::stoi
    // always gets a number that fits: "seg_007.ts" gives 7.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoi(digits);
}

std::string DemoServer::urlFor(const PlaySession &session) const
{
    return "http://127.0.0.1:" + std::to_string(m_port.load()) + "/play/" + session.id + "/"
        + (session.singleFile ? "video.mp4" : "index.m3u8");
}

Json DemoServer::headersFor(const PlaySession &session)
{
    Json headers = Json::object();
    headers["Referer"] = kReferer;
    headers[kTokenHeader] = session.token;
    return headers;
}

} // namespace demo
