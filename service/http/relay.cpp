#include "service/http/relay.h"

#include <gnutls/gnutls.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

// How long the client is read (and what it sends thrown away) after the
// reply and the TLS closure have gone: closing a socket with unread bytes
// sends a reset, which can destroy the end of the reply before the client
// has read it.
static const auto LINGER = std::chrono::seconds(1);

// One client's connection: its TCP socket and TLS session on one side, the
// relay's end of the socket pair (the plain side) on the other.
struct Link {
    int client = -1;
    int plain = -1;
    gnutls_session_t session = nullptr;
    bool handshaken = false;
    bool client_ended = false;   // the client closed its side (with TLS or without)
    bool plain_shut = false;     // ...and the plain side was told
    bool plain_broken = false;   // the plain side takes no more bytes
    bool plain_ended = false;    // the server closed the plain side
    bool bye_sent = false;       // close_notify sent, the client's socket shut for writing
    bool interrupted = false;    // GnuTLS holds to_client's first record, half sent
    bool dead = false;
    std::string to_plain;        // decrypted bytes the pair has not taken yet
    std::string to_client;       // plain bytes GnuTLS has not sent yet
    Clock::time_point last_progress = Clock::now();
    Clock::time_point linger_until{};
};

struct Relay {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priorities = nullptr;
    std::chrono::seconds flush_bound{10};
    int events = -1;  // epoll
    int wake = -1;    // eventfd: new connections, or stopping
    std::atomic<bool> stopping{false};
    std::mutex incoming_lock;
    std::vector<std::pair<int, int>> incoming;  // (client, plain) taken on other threads
    std::list<Link> links;
    std::vector<char> scratch = std::vector<char>(16 * 1024);
    std::thread thread;
};

static void end_link(Link* link)
{
    if (link->dead)
        return;
    link->dead = true;
    close(link->client);
    if (link->plain >= 0)
        close(link->plain);
    if (link->session)
        gnutls_deinit(link->session);
}

static void touch(Link* link)
{
    link->last_progress = Clock::now();
}

static bool would_block(ssize_t n)
{
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

static bool tls_would_block(ssize_t n)
{
    return n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED;
}

// Gives the pair what it takes of `size` bytes at `bytes`, keeping the rest
// in to_plain. Once the server has closed the plain side, what the client
// still sends goes nowhere.
static void put_plain(Link* link, const char* bytes, size_t size)
{
    if (link->plain_broken)
        return;
    ssize_t n = send(link->plain, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && !would_block(n)) {
        link->plain_broken = true;
        std::string().swap(link->to_plain);
        return;
    }
    size_t taken = n > 0 ? static_cast<size_t>(n) : 0;
    link->to_plain.append(bytes + taken, size - taken);
}

// Moves the client's decrypted bytes to the plain side. Returns whether
// anything moved; ends the link on a TLS failure.
static bool client_to_plain(Relay* relay, Link* link)
{
    bool moved = false;
    if (link->bye_sent)
        return false;  // the client is only read to be closed now
    if (!link->to_plain.empty()) {
        std::string waiting;
        waiting.swap(link->to_plain);
        put_plain(link, waiting.data(), waiting.size());
        moved = link->to_plain.size() < waiting.size();
        if (!link->to_plain.empty())
            return moved;
    }
    while (!link->client_ended && link->to_plain.empty()) {
        ssize_t n = gnutls_record_recv(link->session, relay->scratch.data(), relay->scratch.size());
        if (n > 0) {
            put_plain(link, relay->scratch.data(), static_cast<size_t>(n));
        } else if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) {
            link->client_ended = true;  // with or without its close_notify
        } else if (tls_would_block(n)) {
            return moved;
        } else if (gnutls_error_is_fatal(static_cast<int>(n))) {
            end_link(link);
            return false;
        }
        moved = true;
        touch(link);
    }
    if (link->client_ended && link->to_plain.empty() && !link->plain_shut) {
        shutdown(link->plain, SHUT_WR);
        link->plain_shut = true;
        moved = true;
    }
    return moved;
}

// Sends to_client (its front record again when it was interrupted). Returns
// 1 when all went, 0 when the socket is full, -1 when the link ended.
static int flush_to_client(Link* link)
{
    while (link->interrupted || !link->to_client.empty()) {
        // An interrupted send is finished with no data: GnuTLS holds it.
        ssize_t n = link->interrupted
                        ? gnutls_record_send(link->session, nullptr, 0)
                        : gnutls_record_send(link->session, link->to_client.data(), link->to_client.size());
        if (tls_would_block(n)) {
            link->interrupted = true;
            return 0;
        }
        if (n < 0) {
            end_link(link);
            return -1;
        }
        link->interrupted = false;
        link->to_client.erase(0, static_cast<size_t>(n));
        touch(link);
    }
    std::string().swap(link->to_client);
    return 1;
}

// Moves the server's plain bytes to the client, then ends the TLS
// connection once the server has closed the plain side and all went.
// Returns whether anything moved.
static bool plain_to_client(Relay* relay, Link* link)
{
    bool moved = false;
    for (;;) {
        int flushed = flush_to_client(link);
        if (flushed <= 0)
            return moved;
        if (link->plain_ended)
            break;
        ssize_t n = recv(link->plain, relay->scratch.data(), relay->scratch.size(), MSG_DONTWAIT);
        if (would_block(n))
            return moved;
        moved = true;
        touch(link);
        if (n <= 0) {
            link->plain_ended = true;
            continue;
        }
        link->to_client.assign(relay->scratch.data(), static_cast<size_t>(n));
    }
    if (!link->bye_sent) {
        int rc = gnutls_bye(link->session, GNUTLS_SHUT_WR);
        if (tls_would_block(rc))
            return moved;
        shutdown(link->client, SHUT_WR);
        link->bye_sent = true;
        link->linger_until = Clock::now() + LINGER;
        moved = true;
    }
    // Reads the client until it closes, throwing its bytes away.
    for (;;) {
        ssize_t n = recv(link->client, relay->scratch.data(), relay->scratch.size(), MSG_DONTWAIT);
        if (would_block(n))
            return moved;
        if (n <= 0) {
            end_link(link);
            return false;
        }
    }
}

// Whether the server has closed the plain side (it does when the client's
// head is late, or too many wait) while the handshake is still going.
static bool plain_closed_early(Link* link)
{
    char byte;
    ssize_t n = recv(link->plain, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && !would_block(n));
}

// Ends a handshake that failed with `failure`: the alert that says why, then
// the client read until it closes (or LINGER ends), so that closing with
// its bytes unread does not reset the connection before it has seen the
// end (a browser then shows its own page for a refused connection).
static void give_up(Relay* relay, Link* link, int failure)
{
    gnutls_alert_send_appropriate(link->session, failure);
    shutdown(link->client, SHUT_WR);
    close(link->plain);
    link->plain = -1;
    link->plain_ended = link->client_ended = link->bye_sent = true;
    link->linger_until = Clock::now() + LINGER;
    plain_to_client(relay, link);
}

// Moves whatever can move on link, until nothing does.
static void pump(Relay* relay, Link* link)
{
    while (!link->dead && !link->handshaken && !link->bye_sent) {
        int rc = gnutls_handshake(link->session);
        if (rc == GNUTLS_E_SUCCESS) {
            link->handshaken = true;
            touch(link);
        } else if (tls_would_block(rc)) {
            if (plain_closed_early(link))
                end_link(link);
            return;
        } else if (gnutls_error_is_fatal(rc)) {
            give_up(relay, link, rc);  // plain HTTP, an old protocol, no common cipher
            return;
        }
    }
    for (bool moved = true; moved && !link->dead;) {
        moved = client_to_plain(relay, link);
        if (!link->dead)
            moved = plain_to_client(relay, link) || moved;
    }
}

static bool start_link(Relay* relay, int client, int plain)
{
    Link& link = relay->links.emplace_back();
    link.client = client;
    link.plain = plain;
    // GNUTLS_NO_SIGNAL: a client gone meanwhile must not raise SIGPIPE in a
    // process that has not ignored it.
    if (gnutls_init(&link.session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
        link.session = nullptr;
        end_link(&link);
        return false;
    }
    gnutls_priority_set(link.session, relay->priorities);
    gnutls_credentials_set(link.session, GNUTLS_CRD_CERTIFICATE, relay->credentials);
    gnutls_certificate_server_set_request(link.session, GNUTLS_CERT_IGNORE);
    gnutls_transport_set_int(link.session, client);
    // Edge-triggered on both sockets, so the relay only hears of changes:
    // pump() always goes on until a socket would block.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = &link;
    if (epoll_ctl(relay->events, EPOLL_CTL_ADD, client, &event) != 0 ||
        epoll_ctl(relay->events, EPOLL_CTL_ADD, plain, &event) != 0) {
        end_link(&link);
        return false;
    }
    pump(relay, &link);
    return true;
}

static void take_incoming(Relay* relay)
{
    std::vector<std::pair<int, int>> taken;
    {
        std::lock_guard<std::mutex> guard(relay->incoming_lock);
        taken.swap(relay->incoming);
    }
    for (const auto& pair : taken)
        start_link(relay, pair.first, pair.second);
}

// How often the relay looks for links past their time and frees the ended
// ones: a look walks every link, so it is not done after every event.
static const auto SWEEP_EVERY = std::chrono::milliseconds(250);

// Ends the links that lingered long enough or stalled after the server
// closed their plain side, and frees every ended link (their sockets are
// closed, so epoll has forgotten them).
static void sweep(Relay* relay)
{
    const Clock::time_point now = Clock::now();
    for (auto at = relay->links.begin(); at != relay->links.end();) {
        Link& link = *at;
        if (!link.dead && link.bye_sent && now >= link.linger_until)
            end_link(&link);
        else if (!link.dead && link.plain_ended && now - link.last_progress > relay->flush_bound)
            end_link(&link);
        at = link.dead ? relay->links.erase(at) : std::next(at);
    }
}

static void relay_main(Relay* relay)
{
    epoll_event ready[64];
    Clock::time_point next_sweep = Clock::now() + SWEEP_EVERY;
    while (!relay->stopping) {
        int timeout = -1;
        if (!relay->links.empty()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, wait.count() + 1));
        }
        int count = epoll_wait(relay->events, ready, 64, timeout);
        for (int i = 0; i < count; i++) {
            if (ready[i].data.ptr == &relay->wake) {
                take_incoming(relay);
                continue;
            }
            Link* link = static_cast<Link*>(ready[i].data.ptr);
            // Ended links stay in the list until the sweep, so that a later
            // event of this batch naming one is still safe.
            if (!link->dead)
                pump(relay, link);
        }
        if (Clock::now() >= next_sweep) {
            sweep(relay);
            next_sweep = Clock::now() + SWEEP_EVERY;
        }
    }
    for (Link& link : relay->links)
        end_link(&link);
    std::lock_guard<std::mutex> guard(relay->incoming_lock);
    for (const auto& pair : relay->incoming) {
        close(pair.first);
        close(pair.second);
    }
}

static void free_relay(Relay* relay)
{
    for (int fd : {relay->events, relay->wake})
        if (fd >= 0)
            close(fd);
    if (relay->priorities)
        gnutls_priority_deinit(relay->priorities);
    if (relay->credentials)
        gnutls_certificate_free_credentials(relay->credentials);
    delete relay;
}

Relay* relay_start(const ServerTls& tls, int flush_seconds, std::string* error)
{
    Relay* relay = new Relay;
    relay->flush_bound = std::chrono::seconds(flush_seconds);
    gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certificate.data())),
                               static_cast<unsigned>(tls.certificate.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.key.data())),
                       static_cast<unsigned>(tls.key.size())};
    int rc = gnutls_certificate_allocate_credentials(&relay->credentials);
    if (rc >= 0)
        rc = gnutls_certificate_set_x509_key_mem(relay->credentials, &certificate, &key,
                                                 GNUTLS_X509_FMT_PEM);
    if (rc >= 0)
        rc = gnutls_certificate_set_known_dh_params(relay->credentials, GNUTLS_SEC_PARAM_MEDIUM);
    if (rc >= 0)
        rc = gnutls_priority_init(&relay->priorities, TLS_PRIORITIES, nullptr);
    if (rc < 0) {
        *error = std::string("TLS: ") + gnutls_strerror(rc);
        free_relay(relay);
        return nullptr;
    }
    relay->events = epoll_create1(EPOLL_CLOEXEC);
    relay->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wake_event{};
    // Edge-triggered, every write an edge: the count never needs reading.
    wake_event.events = EPOLLIN | EPOLLET;
    wake_event.data.ptr = &relay->wake;
    if (relay->events < 0 || relay->wake < 0 ||
        epoll_ctl(relay->events, EPOLL_CTL_ADD, relay->wake, &wake_event) != 0) {
        *error = strerror(errno);
        free_relay(relay);
        return nullptr;
    }
    relay->thread = std::thread(relay_main, relay);
    return relay;
}

static void wake(Relay* relay)
{
    uint64_t one = 1;
    if (write(relay->wake, &one, sizeof one) != sizeof one) {
        // An eventfd refuses a write only when its count is full: awake.
    }
}

int relay_take(Relay* relay, int socket)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        close(socket);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(relay->incoming_lock);
        relay->incoming.emplace_back(socket, pair[1]);
    }
    wake(relay);
    return pair[0];
}

void relay_stop(Relay* relay)
{
    if (!relay)
        return;
    relay->stopping = true;
    wake(relay);
    relay->thread.join();
    free_relay(relay);
}
