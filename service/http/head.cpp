#include "service/http/head.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/http/log.h"

const char HEAD_REFUSAL[] =
    "HTTP/1.1 400 Bad Request\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 25\r\n"
    "\r\n"
    "Malformed Content-Length\n";

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the header line of `size` bytes at `line` is named `name`, in any
// letter case, directly followed by its colon.
static bool named(const char* line, size_t size, const char* name)
{
    size_t length = strlen(name);
    return size > length && line[length] == ':' && strncasecmp(line, name, length) == 0;
}

// Reads a Content-Length value as the library takes it: blanks, then digits
// to the end of the line, within 64 bits. Returns false when it is not one.
static bool length_value(const char* text, size_t size, uint64_t* value)
{
    size_t at = 0;
    while (at < size && is_blank(text[at]))
        at++;
    if (at == size)
        return false;
    uint64_t number = 0;
    for (; at < size; at++) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

HeadVerdict head_judge(const char* bytes, size_t size)
{
    size_t at = 0;
    bool request_line = true;
    bool has_length = false, has_transfer = false, after_length = false;
    uint64_t length = 0;
    for (;;) {
        if (at >= size)
            return HEAD_INCOMPLETE;
        const char* line = bytes + at;
        const char* end = static_cast<const char*>(memchr(line, '\n', size - at));
        if (!end)
            return HEAD_INCOMPLETE;
        size_t n = static_cast<size_t>(end - line);
        at += n + 1;
        if (n > 0 && line[n - 1] == '\r')
            n--;
        if (request_line) {
            request_line = n == 0;
            continue;
        }
        if (n == 0)
            break;
        if (is_blank(line[0])) {
            // Folded onto the line before: a length with a blank in it.
            if (after_length)
                return HEAD_BAD_LENGTH;
            continue;
        }
        after_length = false;
        if (named(line, n, "Content-Length")) {
            const size_t name = sizeof "Content-Length:" - 1;
            uint64_t value = 0;
            if (!length_value(line + name, n - name, &value) || (has_length && value != length))
                return HEAD_BAD_LENGTH;
            has_length = after_length = true;
            length = value;
        } else if (named(line, n, "Transfer-Encoding")) {
            has_transfer = true;
        }
    }
    return has_length && has_transfer ? HEAD_BAD_LENGTH : HEAD_PASS;
}

using Clock = std::chrono::steady_clock;

// How long a refused connection is read (and what it sends thrown away)
// before it is closed: closing a socket with unread bytes sends a reset,
// which can destroy the refusal before the client has read it.
static const auto LINGER = std::chrono::seconds(1);

// How long the gate stops accepting when the process runs out of
// descriptors, rather than spinning on a listener that stays readable.
static const auto OUT_OF_DESCRIPTORS_PAUSE = std::chrono::milliseconds(100);

// The events the gate's thread takes from epoll in one turn.
static const int EVENTS_PER_TURN = 64;

struct Waiting {
    int socket = -1;
    sockaddr_in client{};
    Clock::time_point accepted;
    Clock::time_point deadline;
    bool watched = false;    // in the gate's epoll set
    bool lingering = false;  // refused: read until the client closes or LINGER ends
    std::list<Waiting>::iterator self;
};

struct HeadGate {
    HeadGateLimits limits;
    HeadGateLoop loop{};
    void* context = nullptr;
    int listener = -1;
    int events = -1;  // epoll
    int wake = -1;    // eventfd: quiescing or stopping
    std::atomic<bool> quiescing{false};
    std::atomic<bool> stopping{false};
    int port = 0;
    // In the order of their accept, hence of their deadlines.
    std::list<Waiting> heads;
    std::list<Waiting> lingering;
    std::unordered_map<uint32_t, int> per_address;  // waiting connections by IPv4 address
    Clock::time_point paused_until{};
    bool paused = false;
    std::vector<char> buffer;
    // The events being handled: an entry naming a connection closed
    // meanwhile is cleared.
    epoll_event* batch = nullptr;
    int batch_size = 0;
    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> timed_out{0};
    std::atomic<uint64_t> gave_way{0};
    std::thread thread;
};

// Takes w out of the gate (its socket stays open); w is freed.
static void forget(HeadGate* gate, Waiting* w)
{
    if (w->watched)
        epoll_ctl(gate->events, EPOLL_CTL_DEL, w->socket, nullptr);
    for (int i = 0; i < gate->batch_size; i++)
        if (gate->batch[i].data.ptr == w)
            gate->batch[i].data.ptr = nullptr;
    auto count = gate->per_address.find(w->client.sin_addr.s_addr);
    if (count != gate->per_address.end() && --count->second <= 0)
        gate->per_address.erase(count);
    (w->lingering ? gate->lingering : gate->heads).erase(w->self);
}

static void close_waiting(HeadGate* gate, Waiting* w)
{
    int socket = w->socket;
    forget(gate, w);
    close(socket);
}

static void hand(HeadGate* gate, Waiting* w)
{
    int socket = w->socket;
    sockaddr_in client = w->client;
    forget(gate, w);
    gate->loop.hand_over(socket, client, gate->context);
}

// Watches w's socket; returns false when that fails, w then closed and
// freed.
static bool watch(HeadGate* gate, Waiting* w)
{
    if (w->watched)
        return true;
    // Edge-triggered: the bytes peeked stay in the socket, which would keep
    // a level-triggered watch firing.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = w;
    if (epoll_ctl(gate->events, EPOLL_CTL_ADD, w->socket, &event) == 0)
        return w->watched = true;
    close_waiting(gate, w);
    return false;
}

// Throws away what a refused client still sends; closes its connection once
// it has closed its side.
static void drain(HeadGate* gate, Waiting* w)
{
    for (;;) {
        ssize_t n = recv(w->socket, gate->buffer.data(), gate->buffer.size(), 0);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        close_waiting(gate, w);
        return;
    }
}

// Logs a refused request as the library's requests are logged, with the
// method and target of its request line (the log keeps only the path).
static void log_refusal(const Waiting* w, const char* head, size_t size)
{
    std::string_view rest(head, size);
    rest.remove_prefix(std::min(rest.find_first_not_of("\r\n"), rest.size()));
    std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
    std::string_view method = line.substr(0, line.find(' '));
    std::string_view target = line.substr(std::min(method.size() + 1, line.size()));
    target = target.substr(0, target.find(' '));
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &w->client.sin_addr, address, sizeof address);
    using namespace std::chrono;
    log_request(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(), address,
                std::string(method), std::string(target), 400, nullptr,
                duration_cast<microseconds>(Clock::now() - w->accepted).count());
}

static void refuse(HeadGate* gate, Waiting* w, size_t head_size)
{
    log_refusal(w, gate->buffer.data(), head_size);
    gate->refused++;
    // The reply is far smaller than a new socket's send buffer.
    send(w->socket, HEAD_REFUSAL, sizeof HEAD_REFUSAL - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(w->socket, SHUT_WR);
    w->lingering = true;
    w->deadline = Clock::now() + LINGER;
    gate->lingering.splice(gate->lingering.end(), gate->heads, w->self);
    if (watch(gate, w))
        drain(gate, w);
}

// Judges what w's client has sent so far, and hands it over, refuses it or
// waits for more.
static void examine(HeadGate* gate, Waiting* w, bool hung_up)
{
    ssize_t n = recv(w->socket, gate->buffer.data(), gate->buffer.size(), MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) {
        watch(gate, w);
        return;
    }
    if (n <= 0) {
        close_waiting(gate, w);
        return;
    }
    switch (head_judge(gate->buffer.data(), static_cast<size_t>(n))) {
    case HEAD_PASS:
        hand(gate, w);
        return;
    case HEAD_BAD_LENGTH:
        refuse(gate, w, static_cast<size_t>(n));
        return;
    case HEAD_INCOMPLETE:
        if (static_cast<size_t>(n) >= gate->buffer.size())
            hand(gate, w);  // longer than any head the library takes: it refuses it
        else if (hung_up)
            close_waiting(gate, w);
        else
            watch(gate, w);
        return;
    }
}

// Makes room for one more waiting connection: a refused one goes first,
// then the oldest still sending its head.
static void make_room(HeadGate* gate)
{
    if (!gate->lingering.empty()) {
        close_waiting(gate, &gate->lingering.front());
    } else if (!gate->heads.empty()) {
        close_waiting(gate, &gate->heads.front());
        gate->gave_way++;
    }
}

static void pause_listener(HeadGate* gate, bool pause)
{
    epoll_event event{};
    event.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
    event.data.ptr = &gate->listener;
    epoll_ctl(gate->events, EPOLL_CTL_MOD, gate->listener, &event);
    gate->paused = pause;
    gate->paused_until = Clock::now() + OUT_OF_DESCRIPTORS_PAUSE;
}

// Accepts what the listener holds, up to half the room for waiting
// connections in one turn (at most a batch of events): a connection
// accepted before its head came is then still waiting in the next turn,
// when the head that came meanwhile is judged before anything else is
// accepted. A burst of reconnecting slow clients taken all in one turn
// would push such a client out before its head was ever read.
static void accept_some(HeadGate* gate)
{
    const size_t total = static_cast<size_t>(std::max(1, gate->limits.total_connections));
    const size_t turn = std::min<size_t>(EVENTS_PER_TURN, std::max<size_t>(1, total / 2));
    for (size_t taken = 0; taken < turn; taken++) {
        sockaddr_in client{};
        socklen_t size = sizeof client;
        int socket = accept4(gate->listener, reinterpret_cast<sockaddr*>(&client), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            int failure = errno;
            if (failure == ECONNABORTED || failure == EINTR)
                continue;
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM) {
                if (!gate->heads.empty() || !gate->lingering.empty())
                    make_room(gate);
                else
                    pause_listener(gate, true);
            }
            return;
        }
        gate->accepted++;
        auto from = gate->per_address.find(client.sin_addr.s_addr);
        if (from != gate->per_address.end() && from->second >= gate->limits.per_address_connections) {
            close(socket);
            continue;
        }
        if (gate->loop.wrap && (socket = gate->loop.wrap(socket, gate->context)) < 0)
            continue;
        // A client usually sends its head with its connection: one whole
        // already goes over at once, without being held.
        ssize_t n = recv(socket, gate->buffer.data(), gate->buffer.size(), MSG_PEEK);
        if (n > 0 && head_judge(gate->buffer.data(), static_cast<size_t>(n)) == HEAD_PASS) {
            gate->loop.hand_over(socket, client, gate->context);
            continue;
        }
        if (gate->heads.size() + gate->lingering.size() >= total)
            make_room(gate);
        gate->per_address[client.sin_addr.s_addr]++;
        Waiting* w = &gate->heads.emplace_back();
        w->socket = socket;
        w->client = client;
        w->accepted = Clock::now();
        w->deadline = w->accepted + std::chrono::seconds(gate->limits.header_seconds);
        w->self = std::prev(gate->heads.end());
        examine(gate, w, false);
    }
}

// Closes the connections past their deadline; returns the milliseconds to
// the next deadline, -1 when none.
static int expire(HeadGate* gate)
{
    const Clock::time_point now = Clock::now();
    while (!gate->heads.empty() && gate->heads.front().deadline <= now) {
        close_waiting(gate, &gate->heads.front());
        gate->timed_out++;
    }
    while (!gate->lingering.empty() && gate->lingering.front().deadline <= now)
        close_waiting(gate, &gate->lingering.front());
    if (gate->paused && gate->paused_until <= now)
        pause_listener(gate, false);
    Clock::time_point next = Clock::time_point::max();
    if (!gate->heads.empty())
        next = gate->heads.front().deadline;
    if (!gate->lingering.empty())
        next = std::min(next, gate->lingering.front().deadline);
    if (gate->paused)
        next = std::min(next, gate->paused_until);
    if (next == Clock::time_point::max())
        return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::min<long long>(wait, 60 * 1000));
}

static void close_listener(HeadGate* gate)
{
    if (gate->listener < 0)
        return;
    epoll_ctl(gate->events, EPOLL_CTL_DEL, gate->listener, nullptr);
    close(gate->listener);
    gate->listener = -1;
}

static void gate_main(HeadGate* gate)
{
    epoll_event ready[EVENTS_PER_TURN];
    int timeout = -1;
    while (!gate->stopping) {
        int count = epoll_wait(gate->events, ready, EVENTS_PER_TURN, timeout);
        bool listener_ready = false;
        gate->batch = ready;
        gate->batch_size = std::max(0, count);
        for (int i = 0; i < gate->batch_size; i++) {
            void* what = ready[i].data.ptr;
            if (what == &gate->wake) {
                if (gate->quiescing)
                    close_listener(gate);
            } else if (what == &gate->loop) {
                // Run below, after every turn.
            } else if (what == &gate->listener) {
                listener_ready = true;  // once the heads that came are judged
            } else if (what) {
                Waiting* w = static_cast<Waiting*>(what);
                if (w->lingering)
                    drain(gate, w);
                else
                    examine(gate, w, (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            }
        }
        gate->batch_size = 0;
        if (listener_ready)
            accept_some(gate);
        gate->loop.run(gate->context);
        timeout = expire(gate);
        int due = gate->loop.timeout_ms(gate->context);
        if (due >= 0 && (timeout < 0 || due < timeout))
            timeout = due;
    }
    while (!gate->heads.empty())
        close_waiting(gate, &gate->heads.front());
    while (!gate->lingering.empty())
        close_waiting(gate, &gate->lingering.front());
}

static void close_descriptors(HeadGate* gate)
{
    for (int fd : {gate->listener, gate->events, gate->wake})
        if (fd >= 0)
            close(fd);
}

HeadGate* head_gate_start(const sockaddr_in& address, const HeadGateLimits& limits,
                          const HeadGateLoop& loop, void* context, std::string* error)
{
    HeadGate* gate = new HeadGate;
    gate->limits = limits;
    gate->loop = loop;
    gate->context = context;
    gate->buffer.resize(std::max<size_t>(limits.head_bytes, 1024));
    gate->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    gate->events = epoll_create1(EPOLL_CLOEXEC);
    gate->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int on = 1;
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    epoll_event listen_event{}, wake_event{}, loop_event{};
    listen_event.events = loop_event.events = EPOLLIN;
    // Edge-triggered, every write an edge: the count never needs reading.
    wake_event.events = EPOLLIN | EPOLLET;
    listen_event.data.ptr = &gate->listener;
    wake_event.data.ptr = &gate->wake;
    loop_event.data.ptr = &gate->loop;
    if (gate->listener < 0 || gate->events < 0 || gate->wake < 0 ||
        setsockopt(gate->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(gate->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(gate->listener, SOMAXCONN) != 0 ||
        getsockname(gate->listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        epoll_ctl(gate->events, EPOLL_CTL_ADD, gate->listener, &listen_event) != 0 ||
        epoll_ctl(gate->events, EPOLL_CTL_ADD, gate->wake, &wake_event) != 0 ||
        epoll_ctl(gate->events, EPOLL_CTL_ADD, loop.fd, &loop_event) != 0) {
        *error = strerror(errno);
        close_descriptors(gate);
        delete gate;
        return nullptr;
    }
    gate->port = ntohs(bound.sin_port);
    gate->thread = std::thread(gate_main, gate);
    return gate;
}

int head_gate_port(const HeadGate* gate)
{
    return gate->port;
}

HeadGateCounters head_gate_counters(const HeadGate* gate)
{
    HeadGateCounters counters;
    counters.refused = gate->refused;
    counters.accepted = gate->accepted;
    counters.timed_out = gate->timed_out;
    counters.gave_way = gate->gave_way;
    return counters;
}

void head_gate_wake(HeadGate* gate)
{
    if (!gate)
        return;
    uint64_t one = 1;
    if (write(gate->wake, &one, sizeof one) != sizeof one) {
        // An eventfd refuses a write only when its count is full: awake.
    }
}

void head_gate_quiesce(HeadGate* gate)
{
    if (!gate)
        return;
    gate->quiescing = true;
    head_gate_wake(gate);
}

void head_gate_stop(HeadGate* gate)
{
    if (!gate)
        return;
    gate->stopping = true;
    head_gate_wake(gate);
    gate->thread.join();
    close_descriptors(gate);
    delete gate;
}
