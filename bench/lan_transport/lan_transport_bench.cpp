// What the demo core's LAN transport costs: two core_hosts on loopback, one asking and one answering through
// "poll" and "respond" as the application would, next to a bare TLS link with the same settings (TLS 1.3, an
// Ed25519 certificate each side, no tickets) and the same frames between this process and a child of its own:
// a 200-byte request answered at once next to a bare echo, and 12 MB in 640 KB requests next to a bare copy, each
// also next to plain core calls of the same size through the host (the floor of the host's own path). Traffic
// stays on loopback.

#include "common/rounds.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kSmall = 200;
constexpr std::size_t kChunk = 640 * 1024;
constexpr std::size_t kTotal = 12 * 1024 * 1024;

void require(bool condition, const std::string &what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// A core_host read line by line with blocking waits, so that no event loop's tick is measured.
class Host
{
public:
    explicit Host(const QString &folder, int index)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KAVELIN_CORE_HOST), {});
        require(m_process.waitForStarted(30000), "core_host did not start");
        require(line().value("event", "") == "ready", "core_host not ready");
        send(Json{{"id", "c"}, {"control", Json{{"noMedia", true}, {"lan", {{"loopback", true}, {"port", 0}}}}}});
        line();
        send(Json{{"id", "i"}, {"request", Json{{"action", "initialize"},
                                                {"directory", json::toStd(folder + QString::number(index))}}}});
        require(line()["reply"].value("ok", false), "initialize failed");
        send(Json{{"id", "s"}, {"request", Json{{"action", "lan"}, {"command", "start"},
                                                {"lan", {{"config", {{"name", "bench"}, {"kind", "computer"}}}}}}}});
        record = line()["reply"]["data"];
        require(record.is_object(), "start failed");
        generation = record["generation"].get<std::string>();
    }
    ~Host()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

    // Written out at once: without an event loop a line would wait until this host is next read.
    void send(const Json &line)
    {
        m_process.write(QByteArray::fromStdString(json::dump(line) + "\n"));
        while (m_process.bytesToWrite() > 0)
            require(m_process.waitForBytesWritten(30000), "core_host does not read");
    }
    void lan(const Json &id, const std::string &command, Json arguments)
    {
        arguments["generation"] = generation;
        send(Json{{"id", id}, {"request", Json{{"action", "lan"}, {"command", command}, {"lan", arguments}}}});
    }
    // The next line, parsed.
    Json line()
    {
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) < 0) {
            require(m_process.waitForReadyRead(90000), "core_host went quiet");
            m_buffer += m_process.readAllStandardOutput();
        }
        const Json parsed = json::tryParse(std::string_view(m_buffer.constData(), std::size_t(end)));
        m_buffer.remove(0, end + 1);
        return parsed;
    }

    Json record;
    std::string generation;

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// A answers B's pair, B allows A: the token A presents.
std::string pair(Host &a, Host &b)
{
    b.lan("p", "poll", Json::object());
    a.lan("r", "request", Json{{"deviceId", b.record["deviceId"]}, {"pin", b.record["pin"]},
                              {"address", "127.0.0.1:" + std::to_string(b.record["port"].get<int>())},
                              {"path", "pair"}, {"payload", Json::object()}, {"requestId", "pair"}});
    const Json event = b.line()["reply"]["data"]["event"];
    b.lan("a", "allow", Json{{"deviceId", event["peerId"]}, {"pin", event["pin"]}});
    const std::string token = b.line()["reply"]["data"]["token"];
    b.lan("x", "respond", Json{{"eventId", event["id"]}, {"payload", Json::object()}, {"error", ""}});
    b.line();
    a.line();
    return token;
}

// One request of `size` payload bytes from A, polled and answered by B at once with a small reply.
void exchange(Host &a, Host &b, const std::string &token, std::size_t size, int n)
{
    // Appended, not "q" + text: g++ 12 at -O3 warns falsely about the latter.
    std::string id = "q";
    id += std::to_string(n);
    b.lan("p", "poll", Json::object());
    a.lan(id, "request", Json{{"deviceId", b.record["deviceId"]}, {"pin", b.record["pin"]},
                              {"address", "127.0.0.1:" + std::to_string(b.record["port"].get<int>())},
                              {"token", token}, {"path", "sync/chunk"}, {"payload", {{"d", std::string(size - 8, 'x')}}},
                              {"requestId", id}});
    const Json event = b.line()["reply"]["data"]["event"];
    require(event.is_object(), "no event");
    b.lan("x", "respond", Json{{"eventId", event["id"]}, {"payload", {{"ok", true}}}, {"error", ""}});
    require(b.line()["reply"].value("ok", false), "respond failed");
    require(a.line()["reply"].value("ok", false), "request failed");
}

// One plain core command through the host carrying `size` bytes ("configure" with a name that long): what the host
// and the core's request path cost before any LAN traffic. An exchange makes three such calls.
void plainCall(Host &b, std::size_t size)
{
    b.lan("c", "configure", Json{{"config", {{"name", std::string(size, 'n')}, {"kind", "computer"}}}});
    require(b.line()["reply"].value("ok", false), "configure failed");
}

// The bare link's TLS settings: those of the core's.
SSL_CTX *context(bool server)
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509 *certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, nullptr);
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx, certificate);
    SSL_CTX_use_PrivateKey(ctx, key);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       [](int, X509_STORE_CTX *) { return 1; });
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    return ctx;
}

bool readExactly(SSL *ssl, std::string &into)
{
    std::size_t got = 0;
    while (got < into.size()) {
        const int n = SSL_read(ssl, into.data() + got, int(into.size() - got));
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

std::string readFrame(SSL *ssl)
{
    std::string length(4, '\0');
    require(readExactly(ssl, length), "bare link closed");
    const auto *b = reinterpret_cast<const unsigned char *>(length.data());
    std::string body((std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3], '\0');
    require(readExactly(ssl, body), "bare link closed");
    return body;
}

void writeFrame(SSL *ssl, const std::string &body)
{
    const auto size = std::uint32_t(body.size());
    std::string bytes{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    bytes += body;
    require(SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()), "bare write failed");
}

// The child: a bare TLS listener on loopback that answers every frame with a small one.
int echoServer()
{
    SSL_CTX *ctx = context(true);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(listener, 4) != 0)
        return 1;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    const int fd = ::accept(listener, nullptr, nullptr);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1)
        return 1;
    try {
        for (;;) {
            const std::string frame = readFrame(ssl);
            writeFrame(ssl, frame.size() <= kSmall + 64 ? frame : std::string(R"({"ok":true})"));
        }
    } catch (const std::exception &) {
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--echo")
        return echoServer();
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir root;
    try {
        Host a(root.filePath(QStringLiteral("core")), 0);
        Host b(root.filePath(QStringLiteral("core")), 1);
        const std::string token = pair(a, b);

        QProcess echo;
        echo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        echo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo")});
        require(echo.waitForReadyRead(30000), "echo server did not start");
        const int port = echo.readLine().trimmed().toInt();
        SSL_CTX *ctx = context(false);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        require(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "no echo server");
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        require(SSL_connect(ssl) == 1, "bare handshake failed");

        int n = 0;
        const std::string small = R"({"type":"request","payload":{"d":")" + std::string(kSmall - 40, 'x') + "\"}}";
        std::vector<bench::Operation> echoRows = {
            {QStringLiteral("bare TLS echo, 200 bytes, 100 round trips"),
             [&] {
                 for (int i = 0; i < 100; ++i) {
                     writeFrame(ssl, small);
                     readFrame(ssl);
                 }
             }},
            {QStringLiteral("core request answered at once, 200 bytes, 100 round trips"),
             [&] {
                 for (int i = 0; i < 100; ++i)
                     exchange(a, b, token, kSmall, ++n);
             }},
            {QStringLiteral("plain core call through the host, 200 bytes, 100 calls"),
             [&] {
                 for (int i = 0; i < 100; ++i)
                     plainCall(b, kSmall);
             }},
        };
        const std::string chunk = R"({"type":"request","payload":{"d":")" + std::string(kChunk - 40, 'y') + "\"}}";
        std::vector<bench::Operation> copyRows = {
            {QStringLiteral("bare TLS copy, 12 MB in 640 KB frames"),
             [&] {
                 for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
                     writeFrame(ssl, chunk);
                     readFrame(ssl);
                 }
             }},
            {QStringLiteral("core requests, 12 MB in 640 KB payloads"),
             [&] {
                 for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
                     exchange(a, b, token, kChunk, ++n);
             }},
            {QStringLiteral("plain core calls through the host, 12 MB in 640 KB"),
             [&] {
                 for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
                     plainCall(b, kChunk);
             }},
        };
        bench::runRounds(echoRows, rounds);
        bench::runRounds(copyRows, rounds);
        std::printf("     best   median  ratio  (ms)\n");
        bench::printRounds(echoRows, 1);
        bench::printRounds(copyRows, 1);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
        echo.waitForFinished(10000);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "lan_transport: %s\n", failure.what());
        return 1;
    }
    return 0;
}
