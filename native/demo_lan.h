#pragma once

#include "demo_lan_identity.h"
#include "demo_util.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using ssl_ctx_st = struct ssl_ctx_st;

namespace demo {

class LanLink;

// The LAN transport: the device identity, a TLS listener for other cores, the tokens "allow" issues, requests
// carried to peers and the requests peers send here queued as events for "poll". Every payload crosses as the
// bytes it came as. Safe on any thread; a waiting command holds no lock.
class DemoLan
{
public:
    // The "lan" test controls in force: {"loopback", "port", "faults", "stallHandshake"}.
    using ControlsSource = std::function<Json()>;

    explicit DemoLan(ControlsSource controls);
    ~DemoLan();
    DemoLan(const DemoLan &) = delete;
    DemoLan &operator=(const DemoLan &) = delete;

    // Where the identity is kept; set by the first initialize.
    void setFolder(const fs::path &folder);
    // Answers `command` with its reply's "data" as JSON text. `payload` is the request's raw "payload" member.
    std::string command(const std::string &command, const Json &arguments, const std::string &payload);

    // Test controls: a new key under the same id (every link closes), fault counting from zero, and what went
    // over the link so far per path ({"frames", "bytes", "roundTrips"}).
    void renewKey();
    void resetFaults();
    [[nodiscard]] Json counts() const;
    // Polls waiting for an event now.
    [[nodiscard]] int waitingPolls() const;

private:
    struct Session;
    struct Held;
    struct Event;

    std::shared_ptr<Session> current(const Json &arguments);
    void ensureIdentity();
    std::string start(const Json &arguments);
    void stop(const std::shared_ptr<Session> &session);
    std::string poll(const std::shared_ptr<Session> &session);
    std::string request(const std::shared_ptr<Session> &session, const Json &arguments, const std::string &payload);
    std::string probe(const std::shared_ptr<Session> &session, const Json &arguments);
    std::string respond(const std::shared_ptr<Session> &session, const Json &arguments, const std::string &payload);
    std::string allow(const std::shared_ptr<Session> &session, const Json &arguments);

    // The session's link to `address` that proved `pin` ("" takes any), dialled when there is none.
    std::shared_ptr<LanLink> callerLink(const std::shared_ptr<Session> &session, const std::string &address,
                                        const std::string &pin);
    // Sends `frame` for `path` on `link` and waits for its reply; the reply's payload text.
    std::string exchange(const std::shared_ptr<Session> &session, const std::shared_ptr<LanLink> &link,
                         const std::string &requestId, const std::string &path, const std::string &frame);
    void listen(const std::shared_ptr<Session> &session);
    void accept(const std::shared_ptr<Session> &session, int fd);
    void incoming(const std::weak_ptr<Session> &session, const std::shared_ptr<LanLink> &link, const std::string &frame);
    void reply(const std::weak_ptr<Session> &session, const std::shared_ptr<LanLink> &link, const std::string &frame);
    void callerClosed(const std::weak_ptr<Session> &session, const std::shared_ptr<LanLink> &link);
    [[nodiscard]] std::string record(const Session &session) const;
    void count(const std::string &path, std::size_t bytes, bool roundTrip = false);

    ControlsSource m_controls;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    fs::path m_folder;
    std::optional<LanIdentity> m_identity;
    std::shared_ptr<ssl_ctx_st> m_listenerContext;
    std::shared_ptr<ssl_ctx_st> m_callerContext;
    std::shared_ptr<Session> m_session;
    int m_polls = 0;
    std::map<std::string, int> m_received; // requests received per path, for the fault controls
    struct Counts {
        std::int64_t frames = 0;
        std::int64_t bytes = 0;
        std::int64_t roundTrips = 0;
    };
    std::map<std::string, Counts> m_counts;
};

} // namespace demo
