// The LAN transport of the demo core: sessions, the listener, the commands and the frames between cores.
#include "demo_lan.h"

#include "demo_lan_json.h"
#include "demo_lan_link.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <thread>
#include <vector>

namespace demo {

namespace {

using namespace std::chrono_literals;

// The refusals a peer or the controller sees, shown as they are.
constexpr const char *kStale = "设备互联会话已失效，请重新开始";
constexpr const char *kBadToken = "设备未授权，请重新配对";
constexpr const char *kBusy = "接收设备繁忙，请稍后重试";
constexpr const char *kMalformed = "设备互联数据格式无效";
constexpr const char *kReplay = "重复的设备请求已拒绝";
constexpr const char *kWrongPin = "设备身份校验失败";
constexpr const char *kConnect = "无法连接设备";
constexpr const char *kHandshake = "设备握手失败";
constexpr const char *kTimeout = "设备响应超时";
constexpr const char *kCancelled = "设备请求已取消";
constexpr const char *kStopped = "设备互联已停止";
constexpr const char *kPeerStopped = "对方设备已停止互联";
constexpr const char *kLost = "设备连接已断开";
constexpr const char *kAddress = "设备地址无效";
constexpr const char *kListen = "无法开启设备互联端口";
constexpr const char *kDuplicate = "设备请求编号重复";
constexpr const char *kFaultText = "演示设备请求失败";
constexpr const char *kCode = "lan";

// With nothing queued, a poll returns a null event after this hold, and the caller is expected to
// poll again.
constexpr auto kPollHold = 20s;
constexpr auto kReplyWait = 60s;
// The limit applies to each resolved address in dial, so a host with two dead addresses can take
// about six seconds.
constexpr int kConnectMs = 3000;
constexpr std::size_t kMaxConnections = 32;
// Counts events still queued together with those polled but not yet answered.
constexpr std::size_t kMaxEvents = 256;
// Bounds only the payloads waiting in the queue; poll subtracts a payload once it has been handed
// over.
constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
constexpr std::size_t kTokensKept = 4;
constexpr std::size_t kMaxAddresses = 16;

// Gives the quoted JSON form of the text. Invalid UTF-8 is replaced rather than thrown on, so a
// bad name or message cannot abort building a frame.
std::string jsonText(const std::string &text)
{
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The payload is pasted in as it is, so callers must pass text already known to be a JSON object.
// A null requestId comes out as null, which is used when the id of the refused frame could not be
// read.
std::string replyFrame(const Json &requestId, const std::string &error, const std::string &payload = "{}")
{
    return R"({"type":"reply","requestId":)" + requestId.dump() + R"(,"error":)" + jsonText(error) + R"(,"payload":)"
        + payload + "}";
}

// Differing lengths are reported at once. For equal lengths CRYPTO_memcmp looks at the whole
// buffer, so the time taken does not show how many leading characters of a token were right.
bool constantTimeEqual(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// IPv6 hosts are bracketed so that the port can be told apart: "::1" with 8080 gives "[::1]:8080",
// which is the form dial takes apart again.
std::string addressText(const std::string &host, int port)
{
    return host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                               : host + ":" + std::to_string(port);
}

// A socket connected to `address` ("host:port", "[v6%zone]:port"), trying each of its addresses for a while.
int dial(const std::string &address)
{
    std::string host;
    std::string port;
    if (address.size() > 2 && address.front() == '[') {
        // For "[::1]:80" the "]:" is found at index 4, so the host is the three characters from
        // index 1, "::1", and the port starts at index 6.
        const auto close = address.find("]:");
        if (close == std::string::npos)
            fail(kAddress, kCode);
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        // More than one colon without brackets is refused, since in "fe80::1:80" the last group
        // could be a port or part of the address.
        if (colon == std::string::npos || address.find(':') != colon)
            fail(kAddress, kCode);
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric hosts and ports are accepted, so getaddrinfo does no name lookup and cannot
    // stall here on a name server.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (host.empty() || port.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        fail(kAddress, kCode);
    // Frees the list on each way out, including the early returns from inside the loop.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        // Non-blocking, so connect returns at once with EINPROGRESS and the poll below can bound
        // the wait. The descriptor stays non-blocking when it is handed to the caller, who then
        // owns it.
        const int fd = ::socket(entry->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            // A socket becomes writable when the connection fails as well as when it succeeds.
            // SO_ERROR tells which it was, and only zero means connected.
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&wait, 1, kConnectMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                && error == 0)
                return fd;
        }
        ::close(fd);
    }
    fail(kConnect, kCode);
}

// Returns a listening, non-blocking descriptor owned by the caller, or -1. An empty host means all
// addresses of the family, and port 0 lets the system choose.
int bindSocket(int family, const std::string &host, int port, bool v6only)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted session bind its former port while old connections on it are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        // With the option off, an IPv6 wildcard socket also takes IPv4 connections, so one
        // descriptor serves both families.
        const int only = v6only ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        v6.sin6_addr = in6addr_any;
        if (!host.empty())
            inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr);
        size = sizeof v6;
    } else {
        auto &v4 = reinterpret_cast<sockaddr_in &>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!host.empty())
            inet_pton(AF_INET, host.c_str(), &v4.sin_addr);
        size = sizeof v4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the port back from the socket, which is the only way to learn it after binding to port 0.
int boundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(address).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in &>(address).sin_port);
}

// Listening sockets on `port` (0: one the system picks): on 127.0.0.1 and ::1, or dual-stack on all addresses.
std::vector<int> bindListener(bool loopback, int port)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!loopback) {
            // One dual-stack socket is preferred; plain IPv4 is the fallback where an IPv6 socket
            // cannot be opened or bound.
            int fd = bindSocket(AF_INET6, {}, port, false);
            if (fd < 0)
                fd = bindSocket(AF_INET, {}, port, false);
            return fd < 0 ? std::vector<int>{} : std::vector<int>{fd};
        }
        const int v4 = bindSocket(AF_INET, "127.0.0.1", port, false);
        if (v4 < 0)
            return {};
        // The second socket asks for the port the first one really got, so that both loopback
        // addresses share the single port the session announces.
        const int v6 = bindSocket(AF_INET6, "::1", boundPort(v4), true);
        if (v6 >= 0)
            return {v4, v6};
        ::close(v4);
        // A fixed port would give the same result again, so there is no second attempt.
        if (port != 0)
            return {};
    }
    return {};
}

// The addresses peers can dial: no loopback, no link-local.
std::vector<std::string> ownAddresses(int port)
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *entry = list; entry != nullptr && addresses.size() < kMaxAddresses; entry = entry->ifa_next) {
        // Interfaces without an address are listed with a null pointer.
        if (entry->ifa_addr == nullptr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const in_addr address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr;
            const std::uint32_t host = ntohl(address.s_addr);
            if ((host >> 24) == 127 || (host >> 16) == 0xa9fe)
                continue;
            inet_ntop(AF_INET, &address, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const in6_addr &address = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address))
                continue;
            inet_ntop(AF_INET6, &address, text, sizeof text);
        } else {
            continue;
        }
        const std::string address = addressText(text, port);
        // An address found on more than one interface is listed once, in the order first seen.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

// An outgoing request waiting for its answer. Whoever finishes it first, be it a reply, a cancel,
// a lost link or the end of the session, sets done under m_mutex, and later results are ignored.
// An empty error with done set means success.
struct DemoLan::Held {
    std::string path;
    std::weak_ptr<LanLink> link;
    bool done = false;
    std::string error;
    std::string payload;
};

// An incoming request, kept in the session's queued until poll hands it out and then in polled
// until respond answers it. The id is made here for the local controller, while requestId is the
// peer's own and goes back in the reply. The weak link lets a connection close while its request
// is still open.
struct DemoLan::Event {
    std::string id;
    std::string path;
    std::string peerId;
    std::string pin;
    std::string host;
    std::string payload;
    Json requestId;
    std::weak_ptr<LanLink> link;
    bool dropReply = false;
};

// The state of one start-to-stop run. After start publishes it, its changing fields are guarded by
// DemoLan's m_mutex. Link handlers hold it weakly, because the session owns the links and strong
// references would form a cycle.
struct DemoLan::Session {
    std::string generation;
    std::string name;
    std::string kind;
    int port = 0;
    std::vector<std::string> addresses;
    std::vector<int> listeners;
    // An eventfd that stop writes to, so the listener leaves its poll without waiting for the
    // timeout.
    int wake = -1;
    std::thread listener;
    // Set once and not cleared. Code that let go of m_mutex has to look at it again before adding
    // anything to the session.
    bool ended = false;
    std::set<std::shared_ptr<LanLink>> served;
    std::map<std::string, std::shared_ptr<LanLink>> callers; // address + "|" + pin
    std::map<std::string, std::shared_ptr<std::mutex>> dialling; // one dial at a time per address and pin
    std::map<std::string, std::deque<std::string>> tokens;    // device id + "|" + pin
    std::deque<Event> queued;
    std::map<std::string, Event> polled;
    // The sum of the payload sizes in queued. It must change together with that queue, or the
    // limit on waiting bytes drifts.
    std::size_t queuedBytes = 0;
    std::map<std::string, std::shared_ptr<Held>> held; // by request id
    std::set<std::string> seen;                        // pin + "|" + request id

    ~Session()
    {
        // Destroying a joinable std::thread terminates the process, and the thread could not join
        // itself if it held the last reference.
        if (listener.joinable())
            listener.detach();
    }
};

DemoLan::DemoLan(ControlsSource controls) : m_controls(std::move(controls)) {}

DemoLan::~DemoLan() = default;

void DemoLan::setFolder(const fs::path &folder)
{
    const std::lock_guard lock(m_mutex);
    // The first folder that is not empty stays; later calls change nothing.
    if (m_folder.empty())
        m_folder = folder;
}

// Loads the identity on first use and builds a TLS context for each side of a connection from the
// same key and certificate. setFolder has to come first, otherwise this fails with
// not_initialized.
void DemoLan::ensureIdentity()
{
    const std::lock_guard lock(m_mutex);
    if (m_identity)
        return;
    if (m_folder.empty())
        fail("本地核心尚未初始化", "not_initialized");
    m_identity = lanidentity::load(m_folder);
    m_listenerContext = makeLanTlsContext(m_identity->key.get(), m_identity->certificate.get(), true);
    m_callerContext = makeLanTlsContext(m_identity->key.get(), m_identity->certificate.get(), false);
    if (!m_listenerContext || !m_callerContext)
        fail("无法准备设备证书", kCode);
}

// Replaces the key while a session may be running. The session keeps its port, generation and
// tokens, but its links were made with the old key and have to go, so later requests dial again
// with the new context.
void DemoLan::renewKey()
{
    ensureIdentity();
    std::vector<std::shared_ptr<LanLink>> links;
    {
        const std::lock_guard lock(m_mutex);
        m_identity = lanidentity::renewKey(m_folder, *m_identity);
        m_listenerContext = makeLanTlsContext(m_identity->key.get(), m_identity->certificate.get(), true);
        m_callerContext = makeLanTlsContext(m_identity->key.get(), m_identity->certificate.get(), false);
        if (m_session) {
            for (const auto &[key, link] : m_session->callers)
                links.push_back(link);
            // Cleared in the same locked step that swaps the contexts, so a request that looks up
            // a link afterwards does not pick up one of the old ones.
            m_session->callers.clear();
            links.insert(links.end(), m_session->served.begin(), m_session->served.end());
        }
    }
    // Works on its own list of shared pointers with m_mutex released, so the closed handlers,
    // which take that lock, can run and edit the session's sets without disturbing this loop.
    for (const auto &link : links)
        link->close(false);
}

// Restarts the numbering of requests on each path, so a fault rule with n equal to 1 applies to
// the next accepted request again.
void DemoLan::resetFaults()
{
    const std::lock_guard lock(m_mutex);
    m_received.clear();
}

int DemoLan::waitingPolls() const
{
    const std::lock_guard lock(m_mutex);
    return m_polls;
}

Json DemoLan::counts() const
{
    const std::lock_guard lock(m_mutex);
    Json counts = Json::object();
    for (const auto &[path, c] : m_counts)
        counts[path] = {{"frames", c.frames}, {"bytes", c.bytes}, {"roundTrips", c.roundTrips}};
    return counts;
}

// Takes m_mutex itself, so it must be called without that lock held. reply already holds it and
// updates the counters in place.
void DemoLan::count(const std::string &path, std::size_t bytes, bool roundTrip)
{
    const std::lock_guard lock(m_mutex);
    Counts &c = m_counts[path];
    ++c.frames;
    // Four bytes are added to the size of each frame, so a frame of 100 bytes counts as 104. reply
    // adds the same amount, and the two have to agree.
    c.bytes += static_cast<std::int64_t>(bytes + 4);
    if (roundTrip)
        ++c.roundTrips;
}

// Dispatches by name. Apart from start, each command must carry the generation of the running
// session, and this is checked before the name, so an unknown command with an old generation is
// reported as stale.
std::string DemoLan::command(const std::string &command, const Json &arguments, const std::string &payload)
{
    if (command == "start")
        return start(arguments);
    const auto session = current(arguments);
    if (command == "stop") {
        stop(session);
        return "{}";
    }
    if (command == "poll")
        return poll(session);
    if (command == "request")
        return request(session, arguments, payload);
    if (command == "respond")
        return respond(session, arguments, payload);
    if (command == "allow")
        return allow(session, arguments);
    if (command == "probe")
        return probe(session, arguments);
    if (command == "configure") {
        const Json &config = objectArg(arguments, "config");
        const std::lock_guard lock(m_mutex);
        // The current value is the fallback, so a config naming only one of the two leaves the
        // other alone. Later probe answers carry the new values.
        session->name = textArg(config, "name", session->name);
        session->kind = textArg(config, "kind", session->kind);
        return "{}";
    }
    if (command == "cancel") {
        const std::string requestId = textArg(arguments, "requestId");
        const std::lock_guard lock(m_mutex);
        // Marks the request as finished and wakes the exchange waiting for it, which then fails
        // with this text. An unknown or already finished id is ignored. The peer is not told, and
        // its late reply is dropped.
        if (const auto it = session->held.find(requestId); it != session->held.end() && !it->second->done) {
            it->second->done = true;
            it->second->error = kCancelled;
            m_changed.notify_all();
        }
        return "{}";
    }
    if (command == "disconnect") {
        const std::lock_guard lock(m_mutex);
        // Peers lose their authorisation but keep their connections: anything except a pair
        // request is refused until allow issues a new token.
        session->tokens.clear();
        return "{}";
    }
    fail("不支持的设备互联指令：" + command, "unsupported");
}

// A missing generation, or one that is not a string, counts as stale too. The returned pointer
// keeps the session alive if another thread stops it meanwhile, so its users must still check
// ended.
std::shared_ptr<DemoLan::Session> DemoLan::current(const Json &arguments)
{
    const auto generation = arguments.find("generation");
    const std::lock_guard lock(m_mutex);
    if (!m_session || generation == arguments.end() || !generation->is_string()
        || generation->get<std::string>() != m_session->generation)
        fail(kStale, "stale");
    return m_session;
}

// Does not lock, so call it with m_mutex held: the identity can be replaced by renewKey and the
// name by configure.
std::string DemoLan::record(const Session &session) const
{
    Json record{{"deviceId", m_identity->deviceId}, {"name", session.name}, {"pin", m_identity->pin},
                {"kind", session.kind},           {"port", session.port}, {"addresses", session.addresses},
                {"protocol", 1}};
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DemoLan::start(const Json &arguments)
{
    ensureIdentity();
    std::shared_ptr<Session> previous;
    {
        const std::lock_guard lock(m_mutex);
        previous = m_session;
    }
    // The old session is stopped before anything is bound, because it may still hold the port that
    // the new one wants.
    if (previous)
        stop(previous);

    const Json lan = m_controls();
    const bool loopback = lan.value("loopback", false);
    const Json config = arguments.contains("config") ? objectArg(arguments, "config") : Json::object();
    auto session = std::make_shared<Session>();
    session->name = textArg(config, "name");
    session->kind = textArg(config, "kind", "computer");
    {
        const std::lock_guard lock(m_mutex);
        // The port saved with the identity is tried first so that peers can find the device where
        // it was, unless the controls name another. If that port cannot be had, any free one is
        // taken and saved in turn.
        int port = m_identity->port;
        if (lan.contains("port") && lan["port"].is_number_integer())
            port = lan["port"].get<int>();
        session->listeners = bindListener(loopback, port);
        if (session->listeners.empty() && port != 0)
            session->listeners = bindListener(loopback, 0);
        if (session->listeners.empty())
            fail(kListen, kCode);
        session->port = boundPort(session->listeners.front());
        session->addresses = loopback ? std::vector<std::string>{addressText("127.0.0.1", session->port),
                                                                 addressText("::1", session->port)}
                                      : ownAddresses(session->port);
        lanidentity::savePort(m_folder, *m_identity, session->port);
        // A fresh value for each session makes commands meant for the previous one fail as stale.
        session->generation = lanidentity::secureHex(16);
        session->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Published only once the sockets, port and wake descriptor exist, so a failure above
        // leaves no half-made session behind.
        m_session = session;
    }
    // The thread shares ownership of the session but holds a plain pointer to this object, which
    // must outlive it.
    session->listener = std::thread([this, session] { listen(session); });
    const std::lock_guard lock(m_mutex);
    std::string text = record(*session);
    // The opening brace of the record is cut off so that its members follow the generation:
    // {"a":1} becomes {"generation":"x","a":1}.
    return R"({"generation":)" + jsonText(session->generation) + "," + text.substr(1);
}

// Ends a session once; a second call returns immediately. The state is taken apart under m_mutex,
// while sending, closing and joining happen after it is released, since the link handlers and the
// listener thread need that lock.
void DemoLan::stop(const std::shared_ptr<Session> &session)
{
    std::vector<std::pair<std::shared_ptr<LanLink>, std::string>> answers;
    std::vector<std::shared_ptr<LanLink>> links;
    {
        const std::lock_guard lock(m_mutex);
        if (session->ended)
            return;
        session->ended = true;
        if (m_session == session)
            m_session.reset();
        session->tokens.clear();
        // Requests not yet answered, whether still queued or already polled, get a refusal, so
        // their senders need not sit out their own timeout.
        for (const Event &event : session->queued)
            if (auto link = event.link.lock())
                answers.emplace_back(link, replyFrame(event.requestId, kPeerStopped));
        for (const auto &[id, event] : session->polled)
            if (auto link = event.link.lock())
                answers.emplace_back(link, replyFrame(event.requestId, kPeerStopped));
        session->queued.clear();
        session->polled.clear();
        session->queuedBytes = 0;
        // Local callers blocked in exchange wait on done, so it has to be set before the notify
        // below for them to wake and fail.
        for (const auto &[id, held] : session->held) {
            if (!held->done) {
                held->done = true;
                held->error = kStopped;
            }
        }
        for (const auto &[key, link] : session->callers)
            links.push_back(link);
        links.insert(links.end(), session->served.begin(), session->served.end());
        session->callers.clear();
        m_changed.notify_all();
    }
    // The refusals are handed to the links before the links are closed.
    for (const auto &[link, frame] : answers)
        link->send(frame);
    for (const auto &link : links)
        link->close(true);
    // An eventfd takes an eight-byte value, and any value other than zero makes it readable for
    // the listener's poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(session->wake, &one, sizeof one);
    // A thread cannot join itself, hence the comparison of ids.
    if (session->listener.joinable() && session->listener.get_id() != std::this_thread::get_id())
        session->listener.join();
    // Closed only after the join: while the thread is still polling, a closed number could be
    // reused by another socket and polled by mistake.
    for (const int fd : session->listeners)
        ::close(fd);
    session->listeners.clear();
    ::close(session->wake);
    session->wake = -1;
}

// Runs on the session's own thread until ended is set. Each wakeup, whether by a connection, the
// wake descriptor or the one-second timeout, leads back to that check.
void DemoLan::listen(const std::shared_ptr<Session> &session)
{
    std::vector<pollfd> fds;
    for (const int fd : session->listeners)
        fds.push_back({fd, POLLIN, 0});
    fds.push_back({session->wake, POLLIN, 0});
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (session->ended)
                return;
        }
        if (::poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        // The wake descriptor is the last entry and is left out here; its only task is to end the
        // wait.
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // Takes all pending connections. The listening socket is non-blocking, so accept4
            // fails instead of waiting once there are no more.
            for (;;) {
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                accept(session, fd);
            }
        }
    }
}

// Takes over the descriptor: it is closed here when the session has ended or already serves 32
// links, and otherwise passed on to a link.
void DemoLan::accept(const std::shared_ptr<Session> &session, int fd)
{
    const Json lan = m_controls();
    const bool stalls = lan.value("stallHandshake", false);
    const std::lock_guard lock(m_mutex);
    if (session->ended || session->served.size() >= kMaxConnections) {
        ::close(fd);
        return;
    }
    const std::weak_ptr<Session> weak = session;
    LanLink::Handlers handlers;
    handlers.refusal = replyFrame(nullptr, kMalformed);
    handlers.frame = [this, weak](const std::shared_ptr<LanLink> &link, std::string frame) {
        incoming(weak, link, frame);
    };
    handlers.closed = [this, weak](const std::shared_ptr<LanLink> &link) {
        const std::lock_guard lock(m_mutex);
        if (const auto session = weak.lock())
            session->served.erase(link);
    };
    // Started and inserted under m_mutex. A closed handler on another thread has to wait for that
    // lock, so it cannot try to erase the link before it is in the set.
    session->served.insert(LanLink::start(fd, m_listenerContext, LanLink::Role::Listener, std::move(handlers), stalls));
}

// Handles one frame from a peer: parse the head, answer a probe, check the request, apply a fault
// rule if one matches, then queue the event for poll. Refusals are sent after m_mutex is released,
// because count takes it.
void DemoLan::incoming(const std::weak_ptr<Session> &weak, const std::shared_ptr<LanLink> &link, const std::string &frame)
{
    const auto refuse = [&](const Json &requestId, const char *error, const std::string &path) {
        const std::string answer = replyFrame(requestId, error);
        count(path, answer.size());
        link->send(answer);
    };
    // The payload is cut out and replaced by {} before parsing. The head is then cheap to read,
    // and the payload reaches the controller with its text unchanged instead of being parsed and
    // written again.
    const auto payload = rawjson::member(frame, "payload");
    Json head = Json::parse(payload ? rawjson::splice(frame, *payload, "{}") : frame, nullptr, false);
    // The whole frame is checked for UTF-8, as parsing the head says nothing about the payload
    // that was cut out.
    if (!rawjson::validUtf8(frame) || head.is_discarded() || !head.is_object()) {
        count("", frame.size());
        refuse(nullptr, kMalformed, "");
        return;
    }
    // Read as plain Json so that a member of the wrong type is caught by the checks below; asking
    // for a string directly would throw.
    const Json requestId = head.value("requestId", Json());
    const Json type = head.value("type", Json());
    const Json pathValue = head.value("path", Json());
    const std::string path = pathValue.is_string() ? pathValue.get<std::string>() : std::string();
    count(type == "probe" ? "probe" : path, frame.size());
    const auto session = weak.lock();
    if (!session)
        return;
    // A probe needs no token, so a device can be identified before it is paired. The answer is the
    // record as the payload of a normal reply.
    if (type == "probe" && requestId.is_string()) {
        std::string answer;
        {
            const std::lock_guard lock(m_mutex);
            answer = replyFrame(requestId, "", record(*session));
        }
        count("probe", answer.size());
        link->send(answer);
        return;
    }
    if (type != "request" || !requestId.is_string() || requestId.get<std::string>().empty() || path.empty()
        || !payload || !rawjson::isObject(payload->of(frame))) {
        refuse(requestId.is_string() ? requestId : Json(), kMalformed, path);
        return;
    }
    const std::string pin = link->peerPin();
    const std::string peerId = link->peerId();
    const Json token = head.value("token", Json());

    Event event;
    event.path = path;
    event.peerId = peerId;
    event.pin = pin;
    event.host = link->peerHost();
    event.payload = std::string(payload->of(frame));
    event.requestId = requestId;
    event.link = link;
    Json rule;
    const char *refusal = nullptr;
    {
        // Checking and remembering happen under one lock, so two copies of a request arriving
        // together cannot both pass the replay check.
        const std::lock_guard lock(m_mutex);
        // Every token kept is compared, whichever matches. Only a request taken in is remembered: no stranger
        // can fill the replay record, and one refused as busy may come again.
        const std::string seen = pin + "|" + requestId.get<std::string>();
        // Pairing is how a peer gets its first token, so it is let in without one. Other paths
        // need a token issued for exactly this device id and pin.
        bool allowed = path == "pair";
        if (const auto tokens = session->tokens.find(peerId + "|" + pin);
            !allowed && token.is_string() && tokens != session->tokens.end())
            for (const std::string &given : tokens->second)
                allowed = constantTimeEqual(given, token.get<std::string>()) || allowed;
        // The first reason that applies is the one reported: a repeated request with a bad token
        // is told about the token, not about the replay.
        if (session->ended)
            refusal = kPeerStopped;
        else if (!allowed)
            refusal = kBadToken;
        else if (session->seen.count(seen) != 0)
            refusal = kReplay;
        // Polled events still count towards the number: with 200 queued and 56 awaiting an answer,
        // the total is 256 and the next request is refused as busy.
        if (refusal == nullptr
            && (session->queued.size() + session->polled.size() >= kMaxEvents
                || session->queuedBytes + event.payload.size() > kMaxQueuedBytes))
            refusal = kBusy;
        if (refusal == nullptr) {
            session->seen.insert(seen);
            // Counts accepted requests per path, starting at 1, so a rule with n equal to 2 hits
            // the second one. If several rules match, the last in the list wins.
            const int nth = ++m_received[path];
            // The controls are called with m_mutex held here, so the function behind them must not
            // call back into anything that locks it.
            const Json faults = m_controls().value("faults", Json::array());
            if (faults.is_array())
                for (const Json &candidate : faults)
                    if (candidate.is_object() && candidate.value("path", "") == path && candidate.value("n", 0) == nth)
                        rule = candidate;
        }
    }
    if (refusal != nullptr) {
        refuse(requestId, refusal, path);
        return;
    }
    // The request id is already remembered at this point, so a sender that resends under the same
    // id after a drop or a fail is refused as a replay.
    const std::string mode = rule.is_object() ? rule.value("mode", "") : "";
    if (mode == "drop") {
        link->close(false);
        return;
    }
    if (mode == "fail") {
        const Json error = rule.value("error", Json(kFaultText));
        refuse(requestId, error.is_string() ? error.get_ref<const std::string &>().c_str() : kFaultText, path);
        return;
    }
    event.dropReply = mode == "dropReply";
    // Both copies get their own event id but share the peer's request id. Each can be polled and
    // answered, and the requester uses only the first reply.
    const int copies = mode == "twice" ? 2 : 1;
    // Captures the event by value because the delayed path runs after this call has returned. The
    // session is looked up and checked again, since it may have ended in between.
    const auto queue = [this, weak, event, copies] {
        const auto session = weak.lock();
        if (!session)
            return;
        const std::lock_guard lock(m_mutex);
        if (session->ended)
            return;
        for (int i = 0; i < copies; ++i) {
            Event copy = event;
            copy.id = lanidentity::secureHex(12);
            session->queuedBytes += copy.payload.size();
            session->queued.push_back(std::move(copy));
        }
        m_changed.notify_all();
    };
    const std::int64_t delay = mode == "delay" ? rule.value("ms", std::int64_t(0)) : 0;
    if (delay <= 0) {
        queue();
        return;
    }
    // The delay is spent waiting on m_changed, so stopping the session ends it early. Other
    // notifications only cause the condition to be checked again and do not shorten it.
    std::thread([this, weak, queue, delay] {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(delay), [&] {
            const auto session = weak.lock();
            return !session || session->ended;
        });
        // Released first because queue takes the same mutex.
        lock.unlock();
        queue();
    }).detach();
}

// Hands out the oldest waiting event, one for each call, and blocks for up to 20 seconds when
// there is none. If several calls wait, one takes the event and the rest go on waiting.
std::string DemoLan::poll(const std::shared_ptr<Session> &session)
{
    std::unique_lock lock(m_mutex);
    ++m_polls;
    m_changed.wait_for(lock, kPollHold, [&] { return session->ended || !session->queued.empty(); });
    --m_polls;
    // Reached after a timeout as well as after a wakeup, so both conditions are looked at again.
    // An ended session also gives a null event.
    if (session->ended || session->queued.empty())
        return R"({"event":null})";
    Event event = std::move(session->queued.front());
    session->queued.pop_front();
    // Must come before the payload is cleared below, or nothing would be subtracted.
    session->queuedBytes -= event.payload.size();
    std::string text = R"({"event":{"id":)" + jsonText(event.id) + R"(,"path":)" + jsonText(event.path)
        + R"(,"peerId":)" + jsonText(event.peerId) + R"(,"pin":)" + jsonText(event.pin) + R"(,"payload":)"
        + event.payload + R"(,"host":)" + jsonText(event.host) + "}}";
    // The text now holds its own copy. What respond needs from the event is the link, the path,
    // the request id and the dropReply mark.
    event.payload.clear();
    // The key is copied before the event is moved, because a pair builds its first member before
    // its second.
    session->polled.emplace(event.id, std::move(event));
    return text;
}

// Answers an event handed out by poll, at most once. An unknown id, such as one already answered
// or cleared by stop, succeeds without doing anything.
std::string DemoLan::respond(const std::shared_ptr<Session> &session, const Json &arguments, const std::string &payload)
{
    const std::string eventId = textArg(arguments, "eventId");
    const std::string error = textArg(arguments, "error");
    const std::string body = payload.empty() ? std::string("{}") : payload;
    // The body goes into the frame unparsed, so broken JSON here would spoil the whole reply.
    if (!rawjson::validUtf8(body) || !rawjson::isObject(body))
        fail(kMalformed, "bad_request");
    Event event;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = session->polled.find(eventId);
        if (it == session->polled.end())
            return "{}";
        event = std::move(it->second);
        session->polled.erase(it);
    }
    const auto link = event.link.lock();
    if (!link)
        return "{}";
    // Simulates a reply lost on the way: the request has been handled, yet its sender sees only a
    // closed connection.
    if (event.dropReply) {
        link->close(false);
        return "{}";
    }
    // An error reply carries an empty payload, whatever body the controller passed.
    const std::string frame = replyFrame(event.requestId, error, error.empty() ? body : "{}");
    if (frame.size() > LanLink::kMaxFrame) {
        // Too long for one frame: the requester hears so at once rather than losing the link.
        const std::string refusal = replyFrame(event.requestId, kMalformed);
        count(event.path, refusal.size());
        link->send(refusal);
        fail(kMalformed, "bad_request");
    }
    count(event.path, frame.size());
    link->send(frame);
    return "{}";
}

// Issues a new token for a device and returns it for the controller to pass on. The token is
// accepted only from a peer with the same device id and pin.
std::string DemoLan::allow(const std::shared_ptr<Session> &session, const Json &arguments)
{
    const std::string deviceId = textArg(arguments, "deviceId");
    const std::string pin = textArg(arguments, "pin");
    if (deviceId.empty() || pin.empty())
        fail("设备信息无效", "bad_request");
    const std::string token = lanidentity::secureHex(32);
    const std::lock_guard lock(m_mutex);
    auto &tokens = session->tokens[deviceId + "|" + pin];
    tokens.push_back(token);
    // Earlier tokens stay valid next to the new one until they are pushed out: the fifth call for
    // a device drops the first token.
    while (tokens.size() > kTokensKept)
        tokens.pop_front();
    return R"({"token":)" + jsonText(token) + "}";
}

// Returns a live link to the address, dialling if needed. The mutex for this address and pin is
// held through the dial and the handshake, while m_mutex is not, so other commands continue
// meanwhile. The order is always this mutex first, then m_mutex.
std::shared_ptr<LanLink> DemoLan::callerLink(const std::shared_ptr<Session> &session, const std::string &address,
                                             const std::string &pin)
{
    // The pin is part of the key, so a link opened by a probe with no pin is not reused for a
    // request that expects one.
    const std::string key = address + "|" + pin;
    std::shared_ptr<ssl_ctx_st> context;
    std::shared_ptr<std::mutex> dialling;
    {
        const std::lock_guard lock(m_mutex);
        auto &slot = session->dialling[key];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        dialling = slot;
    }
    // Requests sent side by side share the one link the first of them makes.
    const std::lock_guard dialled(*dialling);
    {
        const std::lock_guard lock(m_mutex);
        // Looked up only once the dialling mutex is held, so a caller that waited finds the link
        // just made instead of dialling again.
        if (const auto it = session->callers.find(key); it != session->callers.end()) {
            if (it->second->up())
                return it->second;
            session->callers.erase(it);
        }
        // Copied under the lock because renewKey can swap the context during the dial; the shared
        // pointer keeps this one alive.
        context = m_callerContext;
    }
    const int fd = dial(address);
    const std::weak_ptr<Session> weak = session;
    LanLink::Handlers handlers;
    handlers.frame = [this, weak](const std::shared_ptr<LanLink> &link, std::string frame) { reply(weak, link, frame); };
    handlers.closed = [this, weak](const std::shared_ptr<LanLink> &link) { callerClosed(weak, link); };
    handlers.expectedPin = pin;
    auto link = LanLink::start(fd, context, LanLink::Role::Caller, std::move(handlers));
    // A refused pin is reported separately from other handshake failures, as it means another
    // device answered at this address.
    if (!link->waitReady()) {
        link->close(false);
        fail(link->pinRefused() ? kWrongPin : kHandshake, kCode);
    }
    const std::lock_guard lock(m_mutex);
    // stop may have run during the dial. It has already collected the links to close and would
    // miss this one, so the link is closed here and not stored.
    if (session->ended) {
        link->close(false);
        fail(kStopped, kCode);
    }
    session->callers[key] = link;
    return link;
}

// Matches a reply to the request waiting for it. Frames that are no reply, or that carry no string
// id, are ignored without an answer.
void DemoLan::reply(const std::weak_ptr<Session> &weak, const std::shared_ptr<LanLink> &link, const std::string &frame)
{
    const auto session = weak.lock();
    if (!session)
        return;
    const auto payload = rawjson::member(frame, "payload");
    const Json head = Json::parse(payload ? rawjson::splice(frame, *payload, "{}") : frame, nullptr, false);
    if (!head.is_object() || head.value("type", Json()) != "reply" || !head.value("requestId", Json()).is_string())
        return;
    const std::lock_guard lock(m_mutex);
    const auto it = session->held.find(head["requestId"].get<std::string>());
    // The reply must arrive on the link that the request went out on, so one peer cannot answer
    // for another. Late replies to cancelled or timed-out requests end here as well.
    if (it == session->held.end() || it->second->done || it->second->link.lock() != link)
        return;
    Held &held = *it->second;
    Counts &c = m_counts[held.path];
    ++c.frames;
    c.bytes += static_cast<std::int64_t>(frame.size() + 4);
    ++c.roundTrips;
    held.done = true;
    const Json error = head.value("error", Json());
    // An empty string means success. A missing error, or one of another type, is treated as
    // malformed and not as success.
    held.error = error.is_string() ? error.get<std::string>() : std::string(kMalformed);
    if (held.error.empty()) {
        // The head passed the parser, but the payload was cut out before that, so it gets its own
        // check here.
        if (!payload || !rawjson::validUtf8(frame) || !rawjson::isObject(payload->of(frame)))
            held.error = kMalformed;
        else
            held.payload = std::string(payload->of(frame));
    }
    m_changed.notify_all();
}

// Fails the requests waiting on this link at once, where they would otherwise wait out the full 60
// seconds, and forgets the link so that the next request dials anew.
void DemoLan::callerClosed(const std::weak_ptr<Session> &weak, const std::shared_ptr<LanLink> &link)
{
    const auto session = weak.lock();
    if (!session)
        return;
    const std::lock_guard lock(m_mutex);
    for (const auto &[id, held] : session->held) {
        if (!held->done && held->link.lock() == link) {
            held->done = true;
            held->error = kLost;
        }
    }
    for (auto it = session->callers.begin(); it != session->callers.end();)
        it = it->second == link ? session->callers.erase(it) : std::next(it);
    m_changed.notify_all();
}

// Sends one frame and blocks until its reply, a failure or the timeout. The entry is registered
// before sending, since a quick reply would otherwise find nothing to match and be dropped.
std::string DemoLan::exchange(const std::shared_ptr<Session> &session, const std::shared_ptr<LanLink> &link,
                              const std::string &requestId, const std::string &path, const std::string &frame)
{
    auto held = std::make_shared<Held>();
    held->path = path;
    held->link = link;
    {
        const std::lock_guard lock(m_mutex);
        if (session->ended)
            fail(kStopped, kCode);
        // Ids must be unique among the requests in progress; one can be used again locally after
        // its exchange has ended.
        if (!session->held.emplace(requestId, held).second)
            fail(kDuplicate, "bad_request");
    }
    // Removes the entry on each way out, including the failures that throw. It is created only
    // after the insert succeeded, so a duplicate id does not erase the entry of the request
    // already using it.
    struct Forget {
        DemoLan &lan;
        const std::shared_ptr<Session> &session;
        const std::string &requestId;
        ~Forget()
        {
            const std::lock_guard lock(lan.m_mutex);
            session->held.erase(requestId);
        }
    } forget{*this, session, requestId};
    count(path, frame.size());
    if (!link->send(frame))
        fail(kLost, kCode);
    // Declared after forget and therefore released before it: the destructor of forget takes
    // m_mutex again and would block if this lock were still held.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kReplyWait, [&] { return held->done; });
    if (!held->done)
        fail(kTimeout, "timeout");
    if (!held->error.empty())
        fail(held->error, kCode);
    return held->payload;
}

// The input and the frame size are checked before callerLink, so a request that cannot be sent
// does not open a connection.
std::string DemoLan::request(const std::shared_ptr<Session> &session, const Json &arguments, const std::string &payload)
{
    const std::string requestId = textArg(arguments, "requestId");
    const std::string path = textArg(arguments, "path");
    const std::string body = payload.empty() ? std::string("{}") : payload;
    if (requestId.empty() || path.empty() || !rawjson::validUtf8(body) || !rawjson::isObject(body))
        fail(kMalformed, "bad_request");
    const std::string frame = R"({"type":"request","requestId":)" + jsonText(requestId) + R"(,"path":)" + jsonText(path)
        + R"(,"token":)" + jsonText(textArg(arguments, "token")) + R"(,"payload":)" + body + "}";
    if (frame.size() > LanLink::kMaxFrame)
        fail(kMalformed, "bad_request");
    const auto link = callerLink(session, textArg(arguments, "address"), textArg(arguments, "pin"));
    return exchange(session, link, requestId, path, frame);
}

// Asks the device at an address who it is, for use before its pin is known.
std::string DemoLan::probe(const std::shared_ptr<Session> &session, const Json &arguments)
{
    const std::string address = textArg(arguments, "address");
    std::string requestId = textArg(arguments, "requestId");
    if (requestId.empty())
        requestId = lanidentity::secureHex(8);
    // With no pin to expect, the identity is checked after the exchange instead.
    const auto link = callerLink(session, address, "");
    const std::string text = exchange(session, link, requestId, "probe",
                                      R"({"type":"probe","requestId":)" + jsonText(requestId) + "}");
    Json record = Json::parse(text, nullptr, false);
    if (!record.is_object())
        fail(kMalformed, kCode);
    // The pin in the record must be the one the link reports for its peer, so a device cannot
    // present the record of another. A missing pin fails too, since null does not equal a string.
    if (record.value("pin", Json()) != Json(link->peerPin()))
        fail(kWrongPin, kCode);
    // Adds the address that was actually reached, which the peer cannot tell from its own list.
    record["address"] = address;
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace demo
