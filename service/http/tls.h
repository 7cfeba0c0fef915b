// HTTPS for the service: the certificate and key read from their files and
// checked before the server starts, and the TLS settings of the server's
// relay (relay.h, GnuTLS).
#pragma once

#include <string>

// A certificate (chain) and its private key as PEM texts; both empty when
// the service speaks plain HTTP.
struct ServerTls {
    std::string certificate;
    std::string key;
};

// The GnuTLS priorities of the server: TLS 1.2 and 1.3 only, forward-secret
// key exchanges and AEAD ciphers only (no CBC, RC4, 3DES, SHA-1 MACs or
// static RSA key exchange).
extern const char* const TLS_PRIORITIES;

// The Strict-Transport-Security value sent with every reply over HTTPS.
extern const char* const TLS_STRICT_TRANSPORT;

// Reads the PEM certificate at `certificate_path` and the PEM key at
// `key_path` into *tls and checks that GnuTLS takes them and that the key
// is the certificate's. Returns true, or false with a message naming the
// file and the reason in *error (the key's contents never appear in it).
bool tls_load(const std::string& certificate_path, const std::string& key_path, ServerTls* tls,
              std::string* error);
