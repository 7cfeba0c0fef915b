// The service's figures for a monitoring system, in the Prometheus text
// format: the server's replies by route and status and their durations,
// its connections and refusals, the store's commits, errors and retries, and
// the sessions alive. Who may read them (metrics_allowed), and the tallies
// of sessions seen lately, kept without a lock on the request path.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

struct HttpRequest;
struct Service;
struct ServiceConfig;

// Sessions seen lately, by a 64-bit key (non-zero), each with the second it
// ends unless seen again: a fixed table of slots claimed with atomic
// operations. A session that finds no free slot near its own is left out,
// and two requests racing for slots may leave one session out or count one
// twice until it ends: the count is exact while the table is far from full,
// which a team's sessions never come near, and requests do not race.
struct MetricsSessionSlot {
    uint64_t key;  // 0: free
    int64_t ends;
};
struct MetricsSessions {
    static const size_t SLOTS = 16384;
    // From calloc, whose blocks this large are fresh zero pages from the
    // system: a page of the table becomes resident only when a session lands
    // on it, where zeroing the table here would make all 256 KiB resident.
    // A slot's two fields share a page, and are reached through atomic_ref.
    std::unique_ptr<MetricsSessionSlot[], void (*)(void*)> slots{
        static_cast<MetricsSessionSlot*>(calloc(SLOTS, sizeof(MetricsSessionSlot))), free};
};

// Notes that the session key was used at now_s and ends at ends_s.
void metrics_session_seen(MetricsSessions* sessions, uint64_t key, int64_t ends_s, int64_t now_s);

// Notes that the session key has ended (signed out, refused).
void metrics_session_ended(MetricsSessions* sessions, uint64_t key);

// The number of sessions that have not ended at now_s.
int64_t metrics_sessions_alive(const MetricsSessions* sessions, int64_t now_s);

// True when text is an IPv4 or IPv6 address, or a network written
// address/prefix length ("10.0.0.0/8", "fd00::/8").
bool metrics_network_ok(const std::string& text);

// True when request may read the metrics: it comes from an address within
// config.metrics_addresses, or carries "Authorization: Bearer <token>" with
// config.metrics_token (compared in constant time). Neither set: nobody.
bool metrics_allowed(const ServiceConfig& config, const HttpRequest& request);

// The metrics of service (its server, store, rate limiter and sessions) at
// now_ms as a Prometheus text exposition (version 0.0.4).
std::string metrics_render(Service* service, int64_t now_ms);
