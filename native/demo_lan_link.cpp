// One TLS connection of the LAN link: handshake, frames in and out, all on a thread of its own.
#include "demo_lan_link.h"

#include "demo_lan_identity.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

// The most one SSL_read takes, and also the size above which pump gives back a written-out buffer
// or cuts off the consumed front of the read buffer.
constexpr std::size_t kReadChunk = 256 * 1024;
// How long a closing link may go on trying to write out what was queued before it gives up.
constexpr int kFlushMs = 1000;

// Any certificate passes the handshake: what counts is the key's pin, checked by whoever dialled it.
int acceptAnyCertificate(int, X509_STORE_CTX *)
{
    return 1;
}

// The peer's address as text. An IPv4 peer on an IPv6 socket shows up as a mapped address, whose
// last four bytes are the IPv4 one, so it reads the same as over an IPv4 socket.
std::string hostOf(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string host = text;
    // A link-local address means nothing without its interface, so that is appended as "%name", or
    // as the number, such as "%3", when the interface has no name any more.
    if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) && v6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += '%';
        host += if_indextoname(v6.sin6_scope_id, name) != nullptr ? std::string(name)
                                                                  : std::to_string(v6.sin6_scope_id);
    }
    return host;
}

} // namespace

// Both sides present the device's certificate and speak TLS 1.3 only. Null means the context could
// not be made or did not take the certificate or key.
std::shared_ptr<SSL_CTX> makeLanTlsContext(EVP_PKEY *key, X509 *certificate, bool listener)
{
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(listener ? TLS_server_method() : TLS_client_method()), SSL_CTX_free);
    if (!context)
        return nullptr;
    SSL_CTX *ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate(ctx, certificate) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        return nullptr;
    // SSL_VERIFY_PEER makes a listener ask for the caller's certificate and the second flag ends
    // the handshake when none comes. Without them handshake would have no certificate to take the
    // peer's pin from.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (listener ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0), acceptAnyCertificate);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // SSL_OP_NO_TICKET alone only turns TLS 1.3 tickets into stateful ones; a count of zero stops
    // them being sent. With no resumption, each connection is a full handshake in which the peer
    // proves its key again.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_max_early_data(ctx, 0);
    // pump's unsent buffer may grow and move between two tries of the same SSL_write, which
    // OpenSSL refuses without the moving-buffer mode. Partial writes let it count progress in
    // `written`.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

// Takes over `fd`, which the destructor closes. It must be non-blocking, as handshake and pump
// wait in poll and not inside TLS calls. The peer's host is filled in before the thread starts, so
// that needs no lock. From then on the thread alone uses the SSL object and the handlers, while
// other threads reach the link through fields under m_mutex and the wake descriptor.
std::shared_ptr<LanLink> LanLink::start(int fd, std::shared_ptr<SSL_CTX> context, Role role, Handlers handlers,
                                        bool stalls)
{
    std::shared_ptr<LanLink> link(new LanLink(fd, std::move(context), role, std::move(handlers), stalls));
    // A frame goes out whole at once: without this a reply's last segment would wait for the peer's delayed ack.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0)
        link->m_peerHost = hostOf(peer);
    // The thread keeps the link alive until it ends.
    std::thread([link] { link->run(); }).detach();
    return link;
}

LanLink::LanLink(int fd, std::shared_ptr<SSL_CTX> context, Role role, Handlers handlers, bool stalls)
    : m_fd(fd), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_context(std::move(context)), m_role(role),
      m_handlers(std::move(handlers)), m_stalls(stalls)
{
}

// Runs when the last holder lets go, which is after the thread has ended, as that holds a
// reference too. The descriptors stay open until then, so a late wake cannot hit a number reused
// for something else.
LanLink::~LanLink()
{
    if (m_ssl != nullptr)
        SSL_free(m_ssl);
    ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
}

// An eventfd adds up writes, so many wakes before one read end as a single turn of the loop.
// Callers change the state under the lock first and wake afterwards, so the thread sees the change
// when it looks.
void LanLink::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

int LanLink::remainingMs(Clock::time_point deadline) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits 2 seconds longer than the handshake may take, so the link's own thread normally decides
// the outcome first. False covers a failed handshake, one still going on, and a link that came up
// but has already ended.
bool LanLink::waitReady()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(kHandshakeMs + 2000),
                       [this] { return m_state != State::Handshake; });
    return m_state == State::Up;
}

bool LanLink::pinRefused() const
{
    const std::lock_guard lock(m_mutex);
    return m_pinRefused;
}

// A link being closed is no longer up, even while it still flushes. During the handshake both this
// and ended are false.
bool LanLink::up() const
{
    const std::lock_guard lock(m_mutex);
    return m_state == State::Up && !m_closing;
}

bool LanLink::ended() const
{
    const std::lock_guard lock(m_mutex);
    return m_state == State::Ended || m_closing;
}

std::string LanLink::peerPin() const
{
    const std::lock_guard lock(m_mutex);
    return m_peerPin;
}

std::string LanLink::peerId() const
{
    const std::lock_guard lock(m_mutex);
    return m_peerId;
}

std::string LanLink::peerHost() const
{
    const std::lock_guard lock(m_mutex);
    return m_peerHost;
}

// True means queued, not delivered. Frames may be queued during the handshake and go out first
// once the link is up; after close they are refused.
bool LanLink::send(std::string body)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_state == State::Ended || m_closing)
            return false;
        const auto size = static_cast<std::uint32_t>(body.size());
        // The length goes first, high byte first: 300 bytes are announced as 00 00 01 2c. Prefix
        // and body are appended under one lock, so frames from different threads do not mix.
        const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        m_outgoing.append(length, 4);
        m_outgoing.append(body);
    }
    wake();
    return true;
}

// The first call decides: a later close cannot change `flush`. Without flush, whatever is still
// queued is dropped.
void LanLink::close(bool flush)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_closing = true;
        m_flush = flush;
    }
    wake();
}

// The life of the link's thread: handshake, then pump until the link closes or breaks, then finish
// on every path, so waiters are woken and the closed handler runs even when the handshake failed.
void LanLink::run()
{
    // A stalling link never answers the handshake. It holds the connection open and silent until
    // someone closes it, so its state stays Handshake and waitReady runs its full time.
    if (m_stalls) {
        pollfd wait{m_wake, POLLIN, 0};
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                if (m_closing)
                    break;
            }
            ::poll(&wait, 1, 1000);
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto read = ::read(m_wake, &drained, sizeof drained);
        }
        finish();
        return;
    }
    if (handshake())
        pump();
    finish();
}

// Drives the TLS handshake under one overall deadline that arriving bytes do not extend. On
// failure the state stays Handshake, and finish then sets Ended and wakes the waiters.
bool LanLink::handshake()
{
    m_ssl = SSL_new(m_context.get());
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHandshakeMs);
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closing)
                return false;
        }
        // SSL_get_error also looks at this thread's error queue, so an old entry left there could
        // make a plain "try again" look fatal.
        ERR_clear_error();
        const int result = m_role == Role::Caller ? SSL_connect(m_ssl) : SSL_accept(m_ssl);
        if (result == 1)
            break;
        const int error = SSL_get_error(m_ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        pollfd fds[2] = {{m_fd, short(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0}, {m_wake, POLLIN, 0}};
        ::poll(fds, 2, left);
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto read = ::read(m_wake, &drained, sizeof drained);
    }
    X509 *certificate = SSL_get0_peer_certificate(m_ssl);
    if (certificate == nullptr)
        return false;
    char subject[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, subject, sizeof subject);
    const std::string pin = lanidentity::pinOf(X509_get0_pubkey(certificate));
    const std::lock_guard lock(m_mutex);
    // An empty expectedPin accepts any key. On a mismatch peerPin and peerId stay empty, and the
    // flag is set before finish ends the link, so whoever is woken by waitReady can already read
    // why.
    if (m_role == Role::Caller && !m_handlers.expectedPin.empty() && pin != m_handlers.expectedPin) {
        m_pinRefused = true;
        return false;
    }
    m_peerPin = pin;
    m_peerId = subject;
    m_state = State::Up;
    m_changed.notify_all();
    return true;
}

// One turn takes over queued frames, writes, reads, hands out whole frames and then waits in poll.
// `written` and `consumed` mark how far the front of each buffer is done with.
void LanLink::pump()
{
    std::string writing;
    std::size_t written = 0;
    std::string reading;
    std::size_t consumed = 0;
    std::optional<Clock::time_point> frameDeadline;
    std::optional<Clock::time_point> flushDeadline;
    std::string chunk(kReadChunk, '\0');
    // The refusal must be queued before close, because send turns frames away once the link is
    // closing.
    const auto refuse = [&] {
        if (!m_handlers.refusal.empty())
            send(m_handlers.refusal);
        close(true);
    };
    for (;;) {
        bool closing = false;
        bool flush = false;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_outgoing.empty()) {
                // The buffer is emptied only when all of it went out. A blocked SSL_write must be
                // repeated with the same bytes, so new frames are otherwise added behind them.
                if (written == writing.size()) {
                    writing.clear();
                    written = 0;
                }
                writing.append(m_outgoing);
                m_outgoing.clear();
            }
            closing = m_closing;
            flush = m_flush;
        }
        if (closing) {
            // Everything queued before close was moved to `writing` above, so equal counts mean
            // the flush is complete.
            if (!flush || written == writing.size())
                return;
            if (!flushDeadline)
                flushDeadline = Clock::now() + std::chrono::milliseconds(kFlushMs);
            else if (Clock::now() > *flushDeadline)
                return;
        }
        bool wantWrite = false;
        while (written < writing.size()) {
            ERR_clear_error();
            const int n = SSL_write(m_ssl, writing.data() + written, static_cast<int>(writing.size() - written));
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(m_ssl, n);
            // TLS may need to read before it can write, or the other way round. Wanting to read
            // needs no flag, as the poll below always waits for input.
            if (error == SSL_ERROR_WANT_WRITE)
                wantWrite = true;
            else if (error != SSL_ERROR_WANT_READ)
                return;
            break;
        }
        if (written == writing.size() && writing.size() > kReadChunk) {
            writing.clear();
            writing.shrink_to_fit();
            written = 0;
        }
        bool gone = false; // closed by the peer, or broken: what came before still counts
        // A peer that sends faster than it is read gets no more than a frame buffered at a time; the rest waits
        // in the socket (or in TLS, hence no wait below when some was left).
        bool more = false;
        for (;;) {
            // With more than 4 + kMaxFrame bytes at hand, the first frame is either whole or too
            // long, so the parsing below is sure to make progress before the next read.
            if (reading.size() - consumed > 4 + kMaxFrame) {
                more = true;
                break;
            }
            ERR_clear_error();
            const int n = SSL_read(m_ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (n > 0) {
                reading.append(chunk.data(), static_cast<std::size_t>(n));
                continue;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_WRITE)
                wantWrite = true;
            else if (error != SSL_ERROR_WANT_READ)
                gone = true;
            break;
        }
        // A closing link goes on reading but hands out no more frames. The prefix 00 00 01 2c
        // means 300, so that frame is ready once 304 bytes are there.
        while (!closing && reading.size() - consumed >= 4) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(reading.data() + consumed);
            const std::size_t length = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16)
                | (std::size_t(bytes[2]) << 8) | std::size_t(bytes[3]);
            if (length > kMaxFrame) {
                refuse();
                closing = true;
                break;
            }
            if (reading.size() - consumed < 4 + length) {
                // The deadline runs from when the unfinished frame was first seen and later pieces
                // do not extend it. An idle link between frames has none.
                if (!frameDeadline)
                    frameDeadline = Clock::now() + std::chrono::milliseconds(kFrameMs);
                break;
            }
            std::string frame = reading.substr(consumed + 4, length);
            consumed += 4 + length;
            frameDeadline.reset();
            // Called on the link's thread with no lock held, so the handler may call send or close
            // on this link; until it returns, nothing is read or written here.
            if (m_handlers.frame)
                m_handlers.frame(shared_from_this(), std::move(frame));
        }
        // Erasing moves the rest of the buffer down, so it waits until nothing is left over or
        // more than kReadChunk is done with, and not after each small frame.
        if (consumed > 0 && (consumed == reading.size() || consumed > kReadChunk)) {
            reading.erase(0, consumed);
            consumed = 0;
        }
        if (gone)
            return;
        // The parsing loop does not reach one to three bytes of a length prefix, so their deadline
        // starts here.
        if (!closing && reading.size() - consumed > 0 && reading.size() - consumed < 4 && !frameDeadline)
            frameDeadline = Clock::now() + std::chrono::milliseconds(kFrameMs);
        if (frameDeadline && Clock::now() >= *frameDeadline) {
            frameDeadline.reset();
            refuse();
            continue;
        }
        int timeout = more && !closing ? 0 : 1000;
        // The extra millisecond makes up for the cut fraction: with 300.6 ms left the wait is 301,
        // so poll does not return just short of the deadline and spin.
        if (frameDeadline)
            timeout = std::min(timeout, remainingMs(*frameDeadline) + 1);
        // Output is waited for only when something is blocked. A socket is nearly always writable,
        // so asking each time would turn the wait into a busy loop.
        pollfd fds[2] = {{m_fd, short(POLLIN | (wantWrite || written < writing.size() ? POLLOUT : 0)), 0},
                         {m_wake, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto read = ::read(m_wake, &drained, sizeof drained);
    }
}

void LanLink::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_state = State::Ended;
        m_closing = true;
        // Wakes a waitReady whose handshake failed.
        m_changed.notify_all();
    }
    // A close notice is only allowed once the handshake is done. It is sent without waiting for
    // the peer's own.
    if (m_ssl != nullptr && SSL_is_init_finished(m_ssl))
        SSL_shutdown(m_ssl);
    ::shutdown(m_fd, SHUT_RDWR);
    // Runs after the state is Ended and without the lock, so the handler already sees an ended
    // link and may call its methods.
    if (m_handlers.closed)
        m_handlers.closed(shared_from_this());
    // Drops whatever the handlers captured, so a handler that holds this link, or something that
    // does, cannot keep it alive.
    m_handlers = {};
}

} // namespace demo
