// The device identity of the LAN link, one per core folder.
#include "demo_lan_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <vector>

namespace demo::lanidentity {

namespace {

// The key file holds the key encrypted under a passphrase kept in a file of its own; both are owner-only.
constexpr const char *kIdentityFile = "lan-identity.json";
constexpr const char *kSecretFile = "lan-identity.secret";
constexpr unsigned kOwnerOnly = 0600;
// Nothing here renews a certificate because of its age, so the span is long: 36500 days are about
// a hundred years.
constexpr long kCertificateDays = 36500;

// Writes two digits for each byte, high half first and leading zeros kept, so the text is always
// twice `size` long: 0x0a gives "0a".
std::string hexOf(const unsigned char *bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// `length` counts digits, not bytes. Uppercase digits or a trailing newline fail, because hexOf
// writes neither.
bool isHex(const std::string &text, std::size_t length)
{
    return text.size() == length
        && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The BIO owns the memory it hands out, so the text is copied while the BIO is still alive. An
// empty BIO gives "".
std::string bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The returned pointer carries EVP_PKEY_free, so the key lives as long as its last holder, be it
// an identity or a copy of one.
std::shared_ptr<EVP_PKEY> newKey()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr)
        fail("无法生成设备密钥", "lan");
    return {key, EVP_PKEY_free};
}

// Self-signed: subject and issuer are the same name, and the signature is made with the very key
// the certificate carries. X509_set_pubkey and X509_set_issuer_name must come before X509_sign,
// which covers them.
std::shared_ptr<X509> newCertificate(EVP_PKEY *key, const std::string &deviceId)
{
    std::shared_ptr<X509> certificate(X509_new(), X509_free);
    // The field counts from zero, so 2 means an X.509 version 3 certificate.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits 127 bits and its DER INTEGER needs no leading zero
    // byte: 0xe3 becomes 0x63.
    serial[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Starting a day in the past keeps the certificate valid by a clock that runs up to 24 hours
    // behind this one.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kCertificateDays, 0, nullptr);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(deviceId.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    // Ed25519 hashes inside the signature itself, so the digest must be null; OpenSSL refuses a
    // named one for this key type. Success returns the signature's size, hence the test for zero
    // or less.
    if (X509_sign(certificate.get(), key, nullptr) <= 0)
        fail("无法生成设备证书", "lan");
    return certificate;
}

// Returns the kept passphrase when it is exactly 64 lowercase hex digits (32 random bytes), else
// makes and stores a new one. A new passphrase leaves an older key file undecryptable, so this is
// called from write, which then stores the key again under what it got.
std::string secret(const fs::path &folder)
{
    const fs::path path = folder / kSecretFile;
    if (const auto text = readFile(path); text && isHex(*text, 64))
        return *text;
    const std::string made = secureHex(32);
    if (!writeFileAtomic(path, made, kOwnerOnly))
        fail("无法保存设备身份", "storage");
    return made;
}

// Puts the whole record in place anew, even when only the port changed: the key is encrypted again
// under the current passphrase. Both PEM texts are built in memory first, so a failure there
// leaves the identity file as it was.
void write(const fs::path &folder, const LanIdentity &identity)
{
    const std::string passphrase = secret(folder);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_PKCS8PrivateKey(keyBio.get(), identity.key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                      static_cast<int>(passphrase.size()), nullptr, nullptr)
            != 1
        || PEM_write_bio_X509(certBio.get(), identity.certificate.get()) != 1)
        fail("无法保存设备身份", "storage");
    const Json record{{"deviceId", identity.deviceId},
                      {"port", identity.port},
                      {"certificate", bioText(certBio.get())},
                      {"key", bioText(keyBio.get())}};
    if (!writeFileAtomic(folder / kIdentityFile, record.dump(2), kOwnerOnly))
        fail("无法保存设备身份", "storage");
}

// Gives nothing when a file is missing, the JSON is malformed, the passphrase does not open the
// key, or key and certificate disagree. load then makes a whole new identity, with another device
// id and pin, so a stricter check here can cost a device its identity.
std::optional<LanIdentity> read(const fs::path &folder)
{
    const auto text = readFile(folder / kIdentityFile);
    const auto passphrase = readFile(folder / kSecretFile);
    if (!text || !passphrase)
        return std::nullopt;
    // With exceptions switched off, malformed text yields a discarded value, which the is_object
    // test below turns away.
    const Json record = Json::parse(*text, nullptr, false);
    if (!record.is_object() || !record.value("deviceId", Json()).is_string()
        || !record.value("certificate", Json()).is_string() || !record.value("key", Json()).is_string())
        return std::nullopt;
    LanIdentity identity;
    identity.deviceId = record["deviceId"].get<std::string>();
    // 32 digits are what secureHex(16) gives in load.
    if (!isHex(identity.deviceId, 32))
        return std::nullopt;
    const Json port = record.value("port", Json());
    // A bad port does not cost the identity: 70000 becomes 65535, -5 becomes 0, and a missing or
    // non-integer one becomes 0.
    identity.port = port.is_number_integer() ? static_cast<int>(clampInt(port.get<std::int64_t>(), 0, 65535)) : 0;
    const std::string keyText = record["key"].get<std::string>();
    const std::string certText = record["certificate"].get<std::string>();
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyText.data(), int(keyText.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certText.data(), int(certText.size())),
                                                       BIO_free);
    // With no callback, OpenSSL reads the last argument of PEM_read_bio_PrivateKey as a
    // NUL-terminated passphrase through a plain void pointer, so a mutable copy is passed.
    std::string pass = *passphrase;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, pass.data());
    X509 *certificate = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    // Either one may have been read while the other failed. Both free functions accept null, so
    // the pair is released without asking which.
    if (key == nullptr || certificate == nullptr) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        return std::nullopt;
    }
    identity.key.reset(key, EVP_PKEY_free);
    identity.certificate.reset(certificate, X509_free);
    // The pin is not in the record; it is worked out from the key at each load, so it cannot drift
    // from it.
    identity.pin = pinOf(key);
    if (identity.pin != pinOf(X509_get0_pubkey(certificate)))
        return std::nullopt;
    return identity;
}

} // namespace

std::string secureHex(std::size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    // Any result but 1 means the buffer may not hold random bytes, so nothing is made from it.
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        fail("无法生成随机数", "lan");
    return hexOf(buffer.data(), bytes);
}

std::string pinOf(EVP_PKEY *key)
{
    if (key == nullptr)
        return {};
    unsigned char *der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and it must go back through
    // OPENSSL_free. Hashing the public key and not the certificate means a new certificate over
    // the same key keeps its pin.
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    return hexOf(digest, length);
}

// A fresh identity is written before it is returned, so a caller does not get an id that failed to
// be stored.
LanIdentity load(const fs::path &folder)
{
    if (auto identity = read(folder))
        return *identity;
    LanIdentity identity;
    identity.deviceId = secureHex(16);
    identity.port = kFirstPort;
    identity.key = newKey();
    identity.certificate = newCertificate(identity.key.get(), identity.deviceId);
    identity.pin = pinOf(identity.key.get());
    write(folder, identity);
    return identity;
}

// Works on a copy: `identity` keeps its old key and certificate, which stay alive for whoever
// still shares them. The device id and port carry over while the pin changes with the key.
LanIdentity renewKey(const fs::path &folder, const LanIdentity &identity)
{
    LanIdentity renewed = identity;
    renewed.key = newKey();
    renewed.certificate = newCertificate(renewed.key.get(), renewed.deviceId);
    renewed.pin = pinOf(renewed.key.get());
    write(folder, renewed);
    return renewed;
}

void savePort(const fs::path &folder, LanIdentity &identity, int port)
{
    // An unchanged port skips the write, which would otherwise encrypt the key again and replace
    // the file.
    if (identity.port == port)
        return;
    identity.port = port;
    write(folder, identity);
}

} // namespace demo::lanidentity
