#include "service/http/server.h"

#include "service/http/head.h"
#include "service/http/relay.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "service/http/log.h"

const double server_latency_bounds[SERVER_LATENCY_BOUNDS] = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The replies of one path prefix, counted by the event thread without a
// lock and read by anyone.
struct RouteStats {
    std::string prefix;
    std::atomic<uint64_t> statuses[500] = {};  // 100 to 599
    std::atomic<uint64_t> latency[SERVER_LATENCY_BOUNDS + 1] = {};
    std::atomic<uint64_t> latency_us{0};
};

struct Route {
    std::string method;
    std::string prefix;
    HttpHandler handler;
    void* context;
    RouteStats* stats;
};

// One connection as the watchdog sees it, with the library's own socket.
// The library closes a socket only on the gate's thread and only after
// telling on_connection(), which forgets it under the lock the watchdog
// holds while it shuts sockets down; the watchdog stops before the library
// does. So the watchdog never names a socket the system has reused for
// someone else.
struct Watched {
    int socket;
    std::chrono::steady_clock::time_point started;
    bool headers_done = false;  // the request line and headers have arrived
    bool handed = false;        // the whole request is with a worker
    bool dropped = false;       // shut down, waiting for the server to close it
    const char* cause = nullptr; // why it was dropped
};

struct RequestState;

// Why a connection was dropped, as the log says it.
static const char timed_out[] = "timed-out";
static const char gave_way[] = "gave-way";

struct Server {
    ServerLimits limits;
    std::vector<Route> routes;
    // The routes' counters, one per distinct prefix; the first for the
    // requests no route took.
    std::vector<std::unique_ptr<RouteStats>> stats;
    std::atomic<uint64_t> too_large{0};
    MHD_Daemon* daemon = nullptr;
    HeadGate* gate = nullptr;  // accepts the connections and runs the daemon
    Relay* relay = nullptr;    // ends HTTPS in front of the gate; null for plain HTTP
    int port = 0;
    ServerTls tls;  // empty: plain HTTP

    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<MHD_Connection*, Watched> watched;
    size_t live = 0;  // watched connections not dropped
    bool stopping = false;
    std::thread watchdog;
    ServerCounters counters;

    // Requests waiting for a worker.
    std::mutex jobs_lock;
    std::condition_variable jobs_ready;
    std::deque<RequestState*> jobs;
    bool workers_stopping = false;
    std::vector<std::thread> workers;
};

// The state of one request, from its request line to its completion.
struct RequestState {
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    std::string raw_uri;
    std::string body;
    bool started = false;
    bool too_large = false;  // its body grew past the bound: dropped
    int status = 0;  // of the reply queued, 0 before
    // Set by the worker before it resumes the connection.
    bool answered = false;
    MHD_Connection* connection = nullptr;
    const Route* route = nullptr;
    HttpRequest request;
    HttpResponse reply;
};

Server* server_new(const ServerLimits& limits)
{
    Server* server = new Server;
    server->limits = limits;
    server->stats.push_back(std::make_unique<RouteStats>());
    return server;
}

void server_add_route(Server* server, const char* method, const char* path_prefix,
                      HttpHandler handler, void* context)
{
    RouteStats* stats = nullptr;
    for (auto& known : server->stats)
        if (known.get() != server->stats[0].get() && known->prefix == path_prefix)
            stats = known.get();
    if (!stats) {
        server->stats.push_back(std::make_unique<RouteStats>());
        stats = server->stats.back().get();
        stats->prefix = path_prefix;
    }
    server->routes.push_back(Route{method, path_prefix, handler, context, stats});
}

static const Route* find_route(const Server* server, const std::string& method,
                               const std::string& path)
{
    const Route* best = nullptr;
    for (const Route& route : server->routes) {
        if (route.method != "*" && route.method != method)
            continue;
        bool match = path == route.prefix ||
                     (!route.prefix.empty() && route.prefix.back() == '/' &&
                      path.compare(0, route.prefix.size(), route.prefix) == 0);
        if (match && (!best || route.prefix.size() > best->prefix.size()))
            best = &route;
    }
    return best;
}

const std::string* http_header(const HttpRequest& request, const char* name)
{
    for (const auto& header : request.headers)
        if (strcasecmp(header.first.c_str(), name) == 0)
            return &header.second;
    return nullptr;
}

const std::string* http_cookie(const HttpRequest& request, const char* name)
{
    for (const auto& cookie : request.cookies)
        if (cookie.first == name)
            return &cookie.second;
    return nullptr;
}

static std::string client_address(MHD_Connection* connection);

static void* on_uri(void*, const char* uri, MHD_Connection* connection)
{
    RequestState* state = new RequestState;
    state->raw_uri = uri ? uri : "";
    state->request.client_address = client_address(connection);
    return state;
}

// Counts a reply in its route's counters and logs the request; on the event
// thread.
static void on_completed(void* cls, MHD_Connection* connection, void** context,
                         MHD_RequestTerminationCode)
{
    Server* server = static_cast<Server*>(cls);
    RequestState* state = static_cast<RequestState*>(*context);
    *context = nullptr;
    if (!state)
        return;
    using namespace std::chrono;
    int64_t us = duration_cast<microseconds>(steady_clock::now() - state->begun).count();
    const char* cut = nullptr;
    if (state->status >= 100 && state->status <= 599) {
        RouteStats* stats = state->route ? state->route->stats : server->stats[0].get();
        stats->statuses[state->status - 100].fetch_add(1, std::memory_order_relaxed);
        int bucket = 0;
        while (bucket < SERVER_LATENCY_BOUNDS && us > server_latency_bounds[bucket] * 1e6)
            bucket++;
        stats->latency[bucket].fetch_add(1, std::memory_order_relaxed);
        stats->latency_us.fetch_add(static_cast<uint64_t>(us), std::memory_order_relaxed);
    } else if (state->too_large) {
        cut = "too-large";
    } else {
        std::lock_guard<std::mutex> guard(server->lock);
        auto found = server->watched.find(connection);
        cut = found != server->watched.end() && found->second.cause ? found->second.cause : "closed";
    }
    log_request(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
                state->request.client_address, state->request.method, state->raw_uri,
                state->status, cut, us);
    delete state;
}

// Shuts a connection down (the server then closes it) for cause
// ("timed-out" or "gave-way"); under server->lock.
static void drop(Server* server, Watched* watched, const char* cause)
{
    shutdown(watched->socket, SHUT_RDWR);
    watched->dropped = true;
    watched->cause = cause;
    server->live--;
    server->counters.slow_dropped++;
    (cause == gave_way ? server->counters.gave_way : server->counters.timed_out)++;
}

// How many connections are kept free for new clients: when fewer remain,
// the oldest requests still arriving give way. More than the server accepts
// in one turn of its loop, so that the drops take effect before the limit
// turns anyone away.
static size_t reserve_of(const ServerLimits& limits)
{
    size_t total = static_cast<size_t>(limits.total_connections);
    return std::min(total / 2, std::max<size_t>(16, total / 16));
}

// Drops the oldest connections whose request is still arriving until the
// reserve is free again; under server->lock.
static void make_room(Server* server)
{
    size_t bound = static_cast<size_t>(server->limits.total_connections) - reserve_of(server->limits);
    while (server->live > bound) {
        Watched* oldest = nullptr;
        for (auto& entry : server->watched) {
            Watched& w = entry.second;
            if (!w.dropped && !w.handed && (!oldest || w.started < oldest->started))
                oldest = &w;
        }
        if (!oldest)
            return;
        drop(server, oldest, gave_way);
    }
}

static void on_connection(void* cls, MHD_Connection* connection, void**,
                          MHD_ConnectionNotificationCode code)
{
    Server* server = static_cast<Server*>(cls);
    std::lock_guard<std::mutex> guard(server->lock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) {
            server->watched[connection] = Watched{info->connect_fd, std::chrono::steady_clock::now()};
            server->live++;
            make_room(server);
        }
    } else {
        auto found = server->watched.find(connection);
        if (found != server->watched.end()) {
            if (!found->second.dropped)
                server->live--;
            server->watched.erase(found);
        }
    }
}

// Marks how far a connection's request has come.
static void mark(Server* server, MHD_Connection* connection, bool handed)
{
    std::lock_guard<std::mutex> guard(server->lock);
    auto found = server->watched.find(connection);
    if (found == server->watched.end())
        return;
    found->second.headers_done = true;
    if (handed && !found->second.handed) {
        found->second.handed = true;
        server->counters.requests++;
    }
}

// Ends every connection whose headers or whole request are late: the
// connection time-out of the server counts idle time only, so a client
// sending one byte a second would otherwise hold its connection for ever.
// A request with a worker is the worker's to finish.
static void watchdog_main(Server* server)
{
    std::unique_lock<std::mutex> guard(server->lock);
    const auto header_bound = std::chrono::seconds(server->limits.header_seconds);
    const auto request_bound = std::chrono::seconds(server->limits.request_seconds);
    while (!server->stopping) {
        server->wake.wait_for(guard, std::chrono::milliseconds(250));
        auto now = std::chrono::steady_clock::now();
        for (auto& entry : server->watched) {
            Watched& w = entry.second;
            if (w.dropped || w.handed)
                continue;
            auto age = now - w.started;
            if (age > request_bound || (!w.headers_done && age > header_bound))
                drop(server, &w, timed_out);
        }
    }
}

static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    list->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Queues reply as the answer to state's request.
static MHD_Result send_response(RequestState* state, MHD_Connection* connection,
                                const HttpResponse& reply)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    for (const auto& header : reply.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    // The plug-in reads until the server closes the connection.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result result = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    if (result == MHD_YES)
        state->status = reply.status;
    return result;
}

static MHD_Result send_error(RequestState* state, MHD_Connection* connection, int status,
                             const char* text)
{
    HttpResponse reply;
    reply.status = status;
    reply.body = text;
    return send_response(state, connection, reply);
}

static std::string client_address(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "";
    if (info && info->client_addr) {
        const sockaddr* address = info->client_addr;
        if (address->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                      sizeof text);
        else if (address->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                      sizeof text);
    }
    return text;
}

// Runs the handlers of the requests handed over, then resumes their
// connections for the event thread to send the replies. On stopping, it
// finishes the requests already handed over.
static void worker_main(Server* server)
{
    for (;;) {
        RequestState* state;
        {
            std::unique_lock<std::mutex> guard(server->jobs_lock);
            server->jobs_ready.wait(
                guard, [server] { return server->workers_stopping || !server->jobs.empty(); });
            if (server->jobs.empty())
                return;
            state = server->jobs.front();
            server->jobs.pop_front();
        }
        state->route->handler(state->request, &state->reply, state->route->context);
        state->answered = true;
        MHD_resume_connection(state->connection);
        // The library's loop, run by the gate, has no signal of its own for
        // this when it has no thread of its own.
        head_gate_wake(server->gate);
    }
}

// Hands a complete request to the workers, its connection suspended until
// the reply is ready. Returns false when the workers are stopping.
static bool hand_over(Server* server, RequestState* state)
{
    {
        std::lock_guard<std::mutex> guard(server->jobs_lock);
        if (server->workers_stopping)
            return false;
        MHD_suspend_connection(state->connection);
        server->jobs.push_back(state);
    }
    // Woken outside the lock, a worker does not wait for it at once.
    server->jobs_ready.notify_one();
    return true;
}

static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*,
                             const char* method, const char*, const char* upload_data,
                             size_t* upload_data_size, void** context)
{
    Server* server = static_cast<Server*>(cls);
    RequestState* state = static_cast<RequestState*>(*context);
    if (!state)
        return MHD_NO;
    if (state->answered) {
        if (!server->tls.certificate.empty())
            state->reply.headers.emplace_back("Strict-Transport-Security", TLS_STRICT_TRANSPORT);
        return send_response(state, connection, state->reply);
    }
    HttpRequest& request = state->request;
    if (!state->started) {
        state->started = true;
        mark(server, connection, false);
        request.method = method;
        size_t question = state->raw_uri.find('?');
        request.path = state->raw_uri.substr(0, question);
        if (question != std::string::npos)
            request.query = state->raw_uri.substr(question + 1);
        state->route = find_route(server, request.method, request.path);
        // Refuse a body announced too large before it is read.
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && strtoull(length, nullptr, 10) > server->limits.max_body) {
            server->too_large.fetch_add(1, std::memory_order_relaxed);
            return send_error(state, connection, MHD_HTTP_CONTENT_TOO_LARGE,
                              "Request body too large\n");
        }
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        if (state->body.size() + *upload_data_size > server->limits.max_body) {
            // A body without a length that grows past the bound: drop the
            // connection rather than read on.
            server->too_large.fetch_add(1, std::memory_order_relaxed);
            state->too_large = true;
            return MHD_NO;
        }
        state->body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }

    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &request.headers);
    MHD_get_connection_values(connection, MHD_COOKIE_KIND, collect, &request.cookies);
    request.body = std::move(state->body);

    mark(server, connection, true);
    if (!state->route)
        return send_error(state, connection, MHD_HTTP_NOT_FOUND, "Not found\n");
    state->connection = connection;
    if (!hand_over(server, state))
        return send_error(state, connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Stopping\n");
    return MHD_YES;
}

// The library's part of the gate's thread. A connection whose request head
// passed the gate goes to the library, which closes it when it cannot take
// it.
static void hand_to_library(int socket, const sockaddr_in& client, void* context)
{
    Server* server = static_cast<Server*>(context);
    MHD_add_connection(server->daemon, socket, reinterpret_cast<const sockaddr*>(&client), sizeof client);
}

static void run_library(void* context)
{
    MHD_run(static_cast<Server*>(context)->daemon);
}

static int library_timeout(void* context)
{
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(static_cast<Server*>(context)->daemon, &ms) != MHD_YES)
        return -1;
    return static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 60 * 1000));
}

static int wrap_in_relay(int socket, void* context)
{
    return relay_take(static_cast<Server*>(context)->relay, socket);
}

void server_use_tls(Server* server, const ServerTls& tls)
{
    server->tls = tls;
}

bool server_start(Server* server, int port, bool loopback_only, std::string* error)
{
    // HTTPS, when set, is ended by the relay in front of the gate, so the
    // library only ever reads plain bytes the gate has judged.
    const bool secure = !server->tls.certificate.empty();
    if (secure) {
        std::string reason;
        server->relay = relay_start(server->tls, server->limits.connection_timeout_seconds, &reason);
        if (!server->relay) {
            *error = "cannot start HTTPS: " + reason;
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    const ServerLimits& limits = server->limits;
    for (int i = 0; i < std::max(1, limits.workers); i++)
        server->workers.emplace_back(worker_main, server);
    // One event thread on epoll, which, unlike select(), has no bound on
    // descriptors and costs nothing per idle connection: the gate's, which
    // accepts the connections and runs the library's loop. Handlers run on
    // the workers while their connection is suspended.
    server->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET,
        0, nullptr, nullptr, on_request, server,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.connection_timeout_seconds),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.per_address_connections),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.total_connections),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory,
        MHD_OPTION_URI_LOG_CALLBACK, on_uri, server,
        MHD_OPTION_NOTIFY_COMPLETED, on_completed, server,
        MHD_OPTION_NOTIFY_CONNECTION, on_connection, server,
        MHD_OPTION_END);
    std::string reason = "the HTTP library does not start";
    const MHD_DaemonInfo* events =
        server->daemon ? MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    if (events) {
        HeadGateLimits gate;
        gate.header_seconds = std::min(limits.header_seconds, limits.request_seconds);
        gate.per_address_connections = limits.per_address_connections;
        gate.total_connections = limits.total_connections;
        gate.head_bytes = limits.connection_memory;
        HeadGateLoop loop{hand_to_library, events->epoll_fd, run_library, library_timeout,
                          secure ? wrap_in_relay : nullptr};
        server->gate = head_gate_start(address, gate, loop, server, &reason);
    }
    if (!server->gate) {
        *error = "cannot listen on port " + std::to_string(port) + (secure ? " with HTTPS" : "") +
                 ": " + reason;
        return false;
    }
    server->port = head_gate_port(server->gate);
    server->watchdog = std::thread(watchdog_main, server);
    return true;
}

int server_port(const Server* server)
{
    return server->port;
}

ServerCounters server_counters(Server* server)
{
    ServerCounters counters;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        counters = server->counters;
        counters.open_connections = server->watched.size();
    }
    if (server->gate) {
        HeadGateCounters gate = head_gate_counters(server->gate);
        counters.connections = gate.accepted;
        counters.bad_heads = gate.refused;
        counters.timed_out += gate.timed_out;
        counters.gave_way += gate.gave_way;
        counters.slow_dropped += gate.timed_out + gate.gave_way;
    }
    counters.too_large = server->too_large.load(std::memory_order_relaxed);
    for (const auto& stats : server->stats) {
        ServerRouteCounters route;
        route.route = stats->prefix;
        for (int i = 0; i < 500; i++)
            if (uint64_t n = stats->statuses[i].load(std::memory_order_relaxed))
                route.statuses.emplace_back(100 + i, n);
        for (int i = 0; i <= SERVER_LATENCY_BOUNDS; i++)
            route.latency[i] = stats->latency[i].load(std::memory_order_relaxed);
        route.latency_microseconds = stats->latency_us.load(std::memory_order_relaxed);
        counters.routes.push_back(std::move(route));
    }
    return counters;
}

void server_free(Server* server)
{
    if (!server)
        return;
    // Stop accepting, let the requests under way finish (bounded), then
    // stop; the gate's thread runs the library until then.
    if (server->gate) {
        head_gate_quiesce(server->gate);
        for (int i = 0; i < 100 && server_counters(server).open_connections > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The workers finish what they hold and resume its connections, so
    // that none is left suspended when the server stops.
    {
        std::lock_guard<std::mutex> guard(server->jobs_lock);
        server->workers_stopping = true;
    }
    server->jobs_ready.notify_all();
    for (std::thread& worker : server->workers)
        worker.join();
    head_gate_stop(server->gate);
    if (server->watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> guard(server->lock);
            server->stopping = true;
        }
        server->wake.notify_all();
        server->watchdog.join();
    }
    if (server->daemon)
        MHD_stop_daemon(server->daemon);
    // Last: until the library has closed its connections, the relay still
    // carries their replies.
    relay_stop(server->relay);
    delete server;
}
