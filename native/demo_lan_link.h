#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using ssl_ctx_st = struct ssl_ctx_st;
using ssl_st = struct ssl_st;
using evp_pkey_st = struct evp_pkey_st;
using x509_st = struct x509_st;

namespace demo {

// TLS 1.3 settings both ends of the link share: this device's certificate, a peer certificate required both
// ways (any key: the caller checks the pin it dialled, the listener learns the one proven), no session
// resumption, no early data.
std::shared_ptr<ssl_ctx_st> makeLanTlsContext(evp_pkey_st *key, x509_st *certificate, bool listener);

// One TLS connection between two cores carrying frames: a 4-byte big-endian length and that many bytes of
// UTF-8 JSON, at most kMaxFrame, all of them within kFrameMs of the length. A thread of its own does the
// handshake and every read and write, so a slow or bad peer holds up nothing else.
class LanLink : public std::enable_shared_from_this<LanLink>
{
public:
    static constexpr std::size_t kMaxFrame = 4 * 1024 * 1024;
    static constexpr int kHandshakeMs = 5000;
    static constexpr int kFrameMs = 5000;

    enum class Role { Caller, Listener };
    struct Handlers {
        // A whole frame's bytes, on the link's thread.
        std::function<void(const std::shared_ptr<LanLink> &, std::string)> frame;
        // The link ended (also when its handshake failed), on the link's thread, once.
        std::function<void(const std::shared_ptr<LanLink> &)> closed;
        // Sent before closing on a frame that is too long or does not arrive whole in time.
        std::string refusal;
        // A caller's link to a key that does not hash to this pin ends in its handshake, before a byte of data
        // goes either way; "" takes any key.
        std::string expectedPin;
    };

    // Takes the connected socket `fd`. A listener that `stalls` accepts and never answers the handshake.
    static std::shared_ptr<LanLink> start(int fd, std::shared_ptr<ssl_ctx_st> context, Role role, Handlers handlers,
                                          bool stalls = false);
    ~LanLink();
    LanLink(const LanLink &) = delete;
    LanLink &operator=(const LanLink &) = delete;

    // Waits for the handshake's end; true when the link is up.
    bool waitReady();
    // Whether the handshake ended because the peer's key did not hash to the expected pin.
    [[nodiscard]] bool pinRefused() const;
    [[nodiscard]] bool up() const;
    [[nodiscard]] bool ended() const;
    // The proven key's pin and the certificate's subject, once up.
    [[nodiscard]] std::string peerPin() const;
    [[nodiscard]] std::string peerId() const;
    // The TCP peer: IPv4-mapped addresses as IPv4, a link-local IPv6 with its zone.
    [[nodiscard]] std::string peerHost() const;

    // Queues a frame body; false when the link has ended.
    bool send(std::string body);
    // Ends the link; with `flush` what is queued is written first (for a short while at most).
    void close(bool flush);

private:
    LanLink(int fd, std::shared_ptr<ssl_ctx_st> context, Role role, Handlers handlers, bool stalls);
    void run();
    bool handshake();
    void pump();
    void finish();
    void wake();
    int remainingMs(std::chrono::steady_clock::time_point deadline) const;

    const int m_fd;
    const int m_wake;
    std::shared_ptr<ssl_ctx_st> m_context;
    const Role m_role;
    Handlers m_handlers;
    const bool m_stalls;
    ssl_st *m_ssl = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    enum class State { Handshake, Up, Ended } m_state = State::Handshake;
    bool m_closing = false;
    bool m_flush = false;
    bool m_pinRefused = false;
    std::string m_outgoing;
    std::string m_peerPin;
    std::string m_peerId;
    std::string m_peerHost;
};

} // namespace demo
