// The head of a request (its line and headers) judged before libmicrohttpd
// reads it, and the gate that holds each new connection until then.
//
// libmicrohttpd 0.9.75 answers a request whose Content-Length it cannot take
// by itself, before any handler sees the request, and writes the status line
// and headers of that answer twice. The gate accepts the connections, peeks
// at each head (MSG_PEEK: the bytes stay in the socket for the library),
// refuses a bad framing with one clean 400 and hands every other connection
// to the library. It also bounds the time a head may take and the
// connections waiting for theirs, so that slow clients give way. Over
// HTTPS it does the same with the plain side of the TLS relay (relay.h).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum HeadVerdict {
    HEAD_INCOMPLETE,  // the head has not ended yet
    HEAD_PASS,        // complete, with a framing the library takes
    HEAD_BAD_LENGTH,  // complete, with a Content-Length to refuse
};

// Judges the first `size` bytes a client sent (the head, perhaps followed
// by a body). Lines end with LF, a CR before it dropped; empty lines before
// the request line are skipped, as the library does. HEAD_BAD_LENGTH when a
// Content-Length value is not digits (after spaces or tabs; none after the
// digits, which the library refuses) of a value within 64 bits, when two of
// them differ, when one is folded onto the next line, or when a
// Transfer-Encoding comes with one.
HeadVerdict head_judge(const char* bytes, size_t size);

// The whole reply the gate sends to a head it refuses.
extern const char HEAD_REFUSAL[];

struct HeadGate;

struct HeadGateLimits {
    int header_seconds = 5;             // from the accept to the end of the head
    int per_address_connections = 64;   // waiting for their head, per client address
    int total_connections = 1024;       // waiting for their head in all
    size_t head_bytes = 32 * 1024;      // longer heads go to the library unjudged
};

struct HeadGateCounters {
    uint64_t accepted = 0;   // connections
    uint64_t refused = 0;    // bad heads answered 400
    uint64_t timed_out = 0;  // cut at the deadline
    uint64_t gave_way = 0;   // cut to make room for a new connection
};

// What the gate hands its connections to, run on the gate's own thread so
// that a connection costs no hop between threads: an event loop (the HTTP
// library's) that the gate's thread turns, every function called with the
// gate's context.
struct HeadGateLoop {
    // Takes a connection whose head passed; owns `socket` from then on.
    void (*hand_over)(int socket, const sockaddr_in& client, void* context);
    int fd;                             // readable when run() has work
    void (*run)(void* context);         // does that work without blocking
    int (*timeout_ms)(void* context);   // when run() is due anyway; -1: not
    // When set, takes each accepted socket (owned from then on) and returns
    // the socket whose bytes are the request, which the gate then judges
    // and hands over: the plain end of a TLS relay. -1: the connection could
    // not be taken and is closed.
    int (*wrap)(int socket, void* context) = nullptr;
};

// Listens on `address` and starts the gate's thread, which turns `loop` too.
// Returns the gate (head_gate_stop() frees it), or null with the reason in
// *error.
HeadGate* head_gate_start(const sockaddr_in& address, const HeadGateLimits& limits,
                          const HeadGateLoop& loop, void* context, std::string* error);

// The port the gate listens on.
int head_gate_port(const HeadGate* gate);

// The gate's counters at this moment (any thread).
HeadGateCounters head_gate_counters(const HeadGate* gate);

// Makes the gate's thread turn the loop soon (any thread). Null is
// harmless.
void head_gate_wake(HeadGate* gate);

// Stops listening (soon after the call); the loop goes on. Null is
// harmless.
void head_gate_quiesce(HeadGate* gate);

// Stops listening and the gate's thread, closes the connections still
// waiting and frees the gate. Null is harmless.
void head_gate_stop(HeadGate* gate);
