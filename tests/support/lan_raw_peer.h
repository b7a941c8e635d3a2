/*
 * Connects to a TLS listener on loopback with a self-signed identity and exchanges frames, each a
 * four-byte big-endian length followed by the body. The constructor makes key, certificate and
 * context for the object's whole life; connect() adds the socket and the TLS session, and close()
 * drops just those two, so one peer can reconnect under the same identity. Writing, reading and
 * the two peer getters work on that session and need a connect() that returned true.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

// A TLS 1.3 client of the demo core's LAN listener that writes whatever bytes a test gives, for frames no core
// would send. It brings an Ed25519 key and certificate of its own, as a peer must.
class LanRawPeer
{
public:
    LanRawPeer()
    {
        m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        m_certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
        // Valid from an hour ago to an hour ahead, which leaves room for clocks that differ a
        // little.
        X509_gmtime_adj(X509_getm_notBefore(m_certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_certificate), 3600);
        // This pointer belongs to the certificate, so adding the entry edits the certificate
        // directly and nothing is freed here.
        X509_NAME *name = X509_get_subject_name(m_certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"), -1, -1, 0);
        // Issuer equal to subject, and signed below with its own key: self-signed.
        X509_set_issuer_name(m_certificate, name);
        X509_set_pubkey(m_certificate, m_key);
        // Signing comes last because the signature covers the fields set above. The digest is null
        // because Ed25519 does its own hashing.
        X509_sign(m_certificate, m_key, nullptr);
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION);
        SSL_CTX_use_certificate(m_context, m_certificate);
        SSL_CTX_use_PrivateKey(m_context, m_key);
        // The handshake does not judge the listener's certificate; a test can compare peerPin()
        // and peerSubject() itself.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    }
    ~LanRawPeer()
    {
        close();
        // The context holds its own references to certificate and key, so the two are still
        // released separately below.
        SSL_CTX_free(m_context);
        X509_free(m_certificate);
        EVP_PKEY_free(m_key);
    }
    // A copy would free the same raw handles a second time.
    LanRawPeer(const LanRawPeer &) = delete;
    LanRawPeer &operator=(const LanRawPeer &) = delete;

    // TCP to 127.0.0.1:`port` and the TLS handshake.
    bool connect(int port)
    {
        // Overwrites m_fd, and m_ssl further down, so an earlier connection has to be closed
        // first.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Twenty seconds for each direction, so a silent listener fails a test instead of hanging
        // it.
        timeval wait{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        // In TLS 1.3 the client finishes before the listener has judged the client's certificate,
        // so true does not yet mean this peer was accepted; a refusal shows on a later read.
        return SSL_connect(m_ssl) == 1;
    }
    void close()
    {
        // No SSL_shutdown first, so the listener sees the TCP connection end without a TLS close
        // notice. SSL_set_fd leaves the socket to its owner, hence the separate close below.
        if (m_ssl != nullptr)
            SSL_free(m_ssl);
        m_ssl = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // SHA-256 over the DER SubjectPublicKeyInfo of the listener's key, and its certificate's subject.
    [[nodiscard]] std::string peerPin() const
    {
        // Starting from null makes i2d_PUBKEY allocate the buffer, which is then ours to free.
        unsigned char *der = nullptr;
        const int size = i2d_PUBKEY(X509_get0_pubkey(SSL_get0_peer_certificate(m_ssl)), &der);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(der, static_cast<std::size_t>(size), digest);
        OPENSSL_free(der);
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const unsigned char byte : digest) {
            // High half first: byte 0xa7 becomes "a7", and the whole digest 64 lower-case digits.
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        }
        return text;
    }
    [[nodiscard]] std::string peerSubject() const
    {
        char subject[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(SSL_get0_peer_certificate(m_ssl)), NID_commonName, subject,
                                  sizeof subject);
        return subject;
    }

    // The announced length is separate from the body so that a test can make the two disagree.
    static std::string frame(const std::string &body, std::size_t length)
    {
        const auto size = static_cast<std::uint32_t>(length);
        // Most significant byte first: a length of 258 goes out as 0, 0, 1, 2.
        std::string bytes{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        return bytes + body;
    }
    static std::string frame(const std::string &body) { return frame(body, body.size()); }

    bool write(const std::string &bytes)
    {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // The body of the next frame; none when the link closed or nothing came for the socket's 20 s.
    std::optional<std::string> readFrame()
    {
        std::string length(4, '\0');
        if (!readExactly(length))
            return std::nullopt;
        // Read as unsigned, since a plain char of 0x80 or more could turn negative and spoil the
        // sum.
        const auto *bytes = reinterpret_cast<const unsigned char *>(length.data());
        std::string body((std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) | (std::size_t(bytes[2]) << 8)
                             | std::size_t(bytes[3]),
                         '\0');
        // A length of 0 reads nothing more and gives an empty body, which is distinct from no
        // frame.
        if (!readExactly(body))
            return std::nullopt;
        return body;
    }
    // Whether the listener closed the link (reading gives its end, not a time-out).
    bool closedByPeer()
    {
        // If data is waiting, one byte of it is consumed and the answer is false, so no
        // readFrame() can follow sensibly.
        char byte = 0;
        const int n = SSL_read(m_ssl, &byte, 1);
        return n <= 0 && SSL_get_error(m_ssl, n) != SSL_ERROR_WANT_READ && errno != EAGAIN;
    }

private:
    bool readExactly(std::string &into)
    {
        std::size_t got = 0;
        while (got < into.size()) {
            // SSL_read returns at most one TLS record's data, so a longer body takes several
            // rounds.
            const int n = SSL_read(m_ssl, into.data() + got, static_cast<int>(into.size() - got));
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    EVP_PKEY *m_key = nullptr;
    X509 *m_certificate = nullptr;
    SSL_CTX *m_context = nullptr;
    SSL *m_ssl = nullptr;
    int m_fd = -1;
};
