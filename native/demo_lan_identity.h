#pragma once

#include "demo_util.h"

#include <memory>
#include <string>

using evp_pkey_st = struct evp_pkey_st;
using x509_st = struct x509_st;

namespace demo {

// This device as the LAN link knows it: a random device id, an Ed25519 key with a self-signed certificate whose
// subject is the id, the pin (SHA-256 of the key's DER SubjectPublicKeyInfo) and the port last listened on.
// The pin is public; the key is the secret, kept encrypted and owner-readable only.
struct LanIdentity {
    std::string deviceId;
    std::string pin;
    int port = 0;
    std::shared_ptr<evp_pkey_st> key;
    std::shared_ptr<x509_st> certificate;
};

namespace lanidentity {

constexpr int kFirstPort = 53120;

// The identity kept in `folder`, made (and written) when there is none or it cannot be read.
[[nodiscard]] LanIdentity load(const fs::path &folder);
// The same id with a new key and certificate, written in place of the old.
[[nodiscard]] LanIdentity renewKey(const fs::path &folder, const LanIdentity &identity);
// Keeps `port` as the one last used.
void savePort(const fs::path &folder, LanIdentity &identity, int port);

// 64 lowercase hex digits of SHA-256 over the DER SubjectPublicKeyInfo of `key`; "" when it has none.
[[nodiscard]] std::string pinOf(evp_pkey_st *key);
// `bytes` bytes from the system's secure random source, as lowercase hex.
[[nodiscard]] std::string secureHex(std::size_t bytes);

} // namespace lanidentity
} // namespace demo
