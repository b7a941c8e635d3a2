#pragma once

#include "demo_util.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace httplib {
class Server;
}

namespace demo {

// One resolved stream: the server answers its files only with its headers, and only until it is released or
// expires.
struct PlaySession {
    std::string id;
    std::string token;
    std::string dramaSourceId;
    int episode = 0;
    int quality = 0;
    std::string danmakuId;
    int route = 0;
    int routeCount = 2;
    bool broken = false;
    bool singleFile = false;
    std::string mediaKey;
    fs::path folder;
    std::int64_t expiresAt = 0;
    bool download = false; // opened by the download engine rather than a player
    std::atomic<bool> released{false};
};

// What the server does to one request of a session's stream, as a test asked for it: 503, no answer, 500, or a
// body cut off halfway through.
enum class StreamFault { None, Refuse, Stall, ServerError, Truncate };

// The loopback HTTP server of the streams, on 127.0.0.1 at a port the system picks.
class DemoServer
{
public:
    static constexpr const char *kReferer = "https://www.hongguo.demo.invalid/";
    static constexpr const char *kTokenHeader = "X-Savrin-Token";

    // Binds and starts serving on the first call; later calls only report whether it runs.
    bool start();
    [[nodiscard]] int port() const { return m_port.load(); }

    std::shared_ptr<const PlaySession> add(std::shared_ptr<PlaySession> session);
    [[nodiscard]] std::shared_ptr<const PlaySession> find(const std::string &id);
    void release(const std::string &id);

    // Asked for every request with the file's name; called on the server's threads. A stalled request is held,
    // unanswered, until the session is released or the fault lifted.
    void setFaults(std::function<StreamFault(const PlaySession &, const std::string &name)> faults);
    // Milliseconds since the epoch of the first request a fault refused or held since the last forget, 0 before.
    [[nodiscard]] std::int64_t firstFaultAt() const { return m_firstFaultAt.load(); }
    void forgetFaultTime() { m_firstFaultAt = 0; }

    // NNN of a "seg_NNN.ts" name, -1 for any other name.
    [[nodiscard]] static int segmentOf(const std::string &name);

    [[nodiscard]] std::string urlFor(const PlaySession &session) const;
    [[nodiscard]] static Json headersFor(const PlaySession &session);

private:
    StreamFault faultOf(const PlaySession &session, const std::string &name);

    std::mutex m_mutex;
    httplib::Server *m_server = nullptr; // lives as long as the process: the library is never unloaded
    std::atomic<int> m_port{0};
    std::unordered_map<std::string, std::shared_ptr<PlaySession>> m_sessions;
    std::function<StreamFault(const PlaySession &, const std::string &)> m_faults;
    std::atomic<std::int64_t> m_firstFaultAt{0};
};

} // namespace demo
