// The HTTP server of the web service (libmicrohttpd) and its routes.
//
// Handlers are plain functions registered by path prefix before the server
// starts. A gate thread accepts the connections and, over plain HTTP, holds
// each one until its request line and headers have arrived, refusing a
// malformed Content-Length itself (head.h). One event thread then reads
// every connection; a request whose line, headers and body have arrived is
// handed, its connection suspended, to a pool of worker threads, so a
// handler may block on the database without holding up any other
// connection. Every reply goes out with "Connection: close".
//
// Each request ends with a line on standard error (log.h).
//
// Slow clients: a request's line and headers must arrive within
// header_seconds and the whole request within request_seconds; when the
// connections run short, the oldest requests still arriving are dropped to
// make room for new ones.
//
// To add pages: write `void my_handler(const HttpRequest&, HttpResponse*,
// void* context)` and call server_add_route(server, "GET", "/KOVReport/x",
// my_handler, context) from a registration function called by main.cpp
// (routes_register in service/routes) before server_start().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/http/tls.h"

struct Server;

struct HttpRequest {
    std::string method;          // "GET", "POST", ...
    std::string path;            // the path as sent, without the query
    std::string query;           // the raw text after '?', "" when none
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::vector<std::pair<std::string, std::string>> cookies;
    std::string body;            // the raw body (at most the server's bound)
    std::string client_address;  // "127.0.0.1"
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    std::string body;
};

typedef void (*HttpHandler)(const HttpRequest& request, HttpResponse* response, void* context);

struct ServerLimits {
    int connection_timeout_seconds = 15;  // idle time before a connection is dropped
    int header_seconds = 5;               // bound on the request line and headers
    int request_seconds = 30;             // whole-request bound (slow senders)
    int per_address_connections = 64;
    int total_connections = 1024;
    size_t connection_memory = 32 * 1024; // headers and buffers per connection
    size_t max_body = 1024 * 1024;        // larger bodies get 413
    int workers = 32;                     // threads running handlers
};

// Upper bounds of the request-duration buckets, in seconds, ascending; one
// more bucket holds the longer requests.
const int SERVER_LATENCY_BOUNDS = 14;
extern const double server_latency_bounds[SERVER_LATENCY_BOUNDS];

// The replies of one route (or of the requests no route took).
struct ServerRouteCounters {
    std::string route;  // the path prefix as registered, "" for no route
    std::vector<std::pair<int, uint64_t>> statuses;  // status, replies; ascending, none zero
    // Requests whose duration (from the request line to the last byte of
    // the reply) fell in each bucket: not cumulative, the last is beyond
    // every bound.
    uint64_t latency[SERVER_LATENCY_BOUNDS + 1] = {};
    uint64_t latency_microseconds = 0;  // their durations added up
};

// What the server has done since it started, for a health or metrics route.
struct ServerCounters {
    uint64_t connections = 0;      // accepted
    uint64_t requests = 0;         // handed to a handler (routes and 404s)
    uint64_t slow_dropped = 0;     // cut at a deadline or to make room
    uint64_t timed_out = 0;        // ...at a deadline
    uint64_t gave_way = 0;         // ...to make room for new connections
    uint64_t too_large = 0;        // refused for a body beyond max_body
    uint64_t bad_heads = 0;        // refused for a malformed Content-Length
    uint64_t open_connections = 0; // at this moment
    std::vector<ServerRouteCounters> routes;  // in the order routes were added, "" first
};

// Returns a new server with no routes (server_free() frees it).
Server* server_new(const ServerLimits& limits);

// Adds a route: requests whose method equals method ("*" for any) and whose
// path equals path_prefix, or starts with it when it ends with '/', go to
// handler with context. The longest matching prefix wins; the first route
// added wins between equal ones. No route: 404. Call before server_start().
void server_add_route(Server* server, const char* method, const char* path_prefix,
                      HttpHandler handler, void* context);

// Starts listening on 127.0.0.1 (loopback_only) or on every address, on port
// (0: a free port, see server_port()). Returns false with a reason in *error.
bool server_start(Server* server, int port, bool loopback_only, std::string* error);

// Makes the server speak HTTPS only, with `tls` (tls_load), from its start:
// call before server_start(). Every reply then carries
// Strict-Transport-Security.
void server_use_tls(Server* server, const ServerTls& tls);

// The port the server listens on, 0 before it starts.
int server_port(const Server* server);

// The server's counters at this moment (any thread).
ServerCounters server_counters(Server* server);

// Stops accepting, waits for the requests under way, and frees the server.
// Null is harmless.
void server_free(Server* server);

// The value of the first header named name (any letter case), or null.
const std::string* http_header(const HttpRequest& request, const char* name);

// The value of the first cookie named name, or null.
const std::string* http_cookie(const HttpRequest& request, const char* name);
