// HTTPS ended in the service itself: each client's TLS connection is
// decrypted on the relay's thread and its plain bytes passed through a
// socket pair, whose other end the server treats as the client's
// connection (the gate judges its request head, then the HTTP library reads
// it). libmicrohttpd's own TLS offers no hook between its decryption and its
// parsing, and the library answers some malformed heads itself, badly; so
// the library is never given the TLS.
#pragma once

#include <string>

#include "service/http/tls.h"

struct Relay;

// Starts the relay's thread with tls's certificate and key (checked by
// tls_load) and the server's TLS priorities. A connection whose plain side
// has ended gets `flush_seconds` without progress to take the last bytes of
// its reply. Returns the relay (relay_stop() frees it), or null with the
// reason in *error.
Relay* relay_start(const ServerTls& tls, int flush_seconds, std::string* error);

// Takes a client's freshly accepted TCP socket (owned by the relay from then
// on, even on failure) and returns the plain end of its socket pair, which
// the caller owns and closes when done with the connection: the relay then
// ends the TLS connection cleanly. Returns -1 when no pair can be made (out
// of descriptors), the client's socket then closed. Any thread.
int relay_take(Relay* relay, int socket);

// Stops the relay's thread, closes every connection it still holds and
// frees it. Null is harmless.
void relay_stop(Relay* relay);
