#include "service/routes/plg.h"

#include <sodium.h>

#include "protocol/proto.h"
#include "protocol/proto_form.h"
#include "protocol/proto_reply.h"
#include "protocol/proto_request.h"
#include "service/auth.h"
#include "service/http/server.h"
#include "service/service.h"
#include "service/rules/sheet.h"
#include "service/text.h"

// A session's last use is written at most this often (a read otherwise
// costs a write).
static const int64_t touch_interval_ms = 60 * 1000;
// An event sent late is recorded at its instant, but never after the
// service's clock, and never more than this before it: a plug-in's clock
// gone wrong, or an outbox kept for weeks, cannot rewrite an old journal.
static const int64_t late_event_bound_ms = 7LL * 24 * 3600 * 1000;

static const char too_many_failures[] = "Trop d'échecs : réessayez dans une minute";
static const char database_failed[] = "Erreur de la base de données";
static const char out_of_memory[] = "Mémoire insuffisante sur le service";
// The head of a refused logon: no session.
static const char no_uid[] = "0";

// Answers body (UTF-8), in Windows-1252 and framed.
static void answer(HttpResponse* response, const std::string& body, int status = 200)
{
    response->status = status;
    response->content_type = "text/plain; charset=windows-1252";
    response->body = proto_frame(text_utf8_to_cp1252_lossy(body));
}

// A reply's record: its head (PROTO_TRUE, PROTO_FALSE, or the logon's uid
// or no_uid) and the rest.
static std::string record(const char* head, const std::string& rest)
{
    return std::string(head) + PROTO_SEPARATOR + rest;
}

// ---- Checks common to the three scripts ------------------------------------

static std::string basic_value(const std::string& login, const std::string& password)
{
    // The plug-in encodes the Windows-1252 bytes of its settings.
    std::string pair = text_utf8_to_cp1252_lossy(login + ":" + password);
    std::string encoded(sodium_base64_encoded_len(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(pair.data()),
                      pair.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);
    return "Basic " + encoded;
}

// True when the request may go on; otherwise *response holds the refusal.
// refused_head is the first field of a refusal (no_uid for the logon).
static bool admit(Service* service, const HttpRequest& request, HttpResponse* response,
                  const char* refused_head)
{
    const ServiceConfig& config = service->config;
    if (!config.http_login.empty() || !config.http_password.empty()) {
        const std::string* given = http_header(request, "Authorization");
        if (!given || !auth_same(*given, basic_value(config.http_login, config.http_password))) {
            answer(response, record(refused_head, "Authentification requise"), 401);
            response->headers.emplace_back("WWW-Authenticate", "Basic realm=\"Zentrik\"");
            return false;
        }
    }
    if (!limit_allowed(service->limiter, request.client_address, service->now_ms())) {
        answer(response, record(refused_head, too_many_failures), 429);
        return false;
    }
    return true;
}

// A task name as the plug-in sends it (percent-decoded, in Windows-1252),
// given back in UTF-8. False when it is no usable name.
static bool name_of(const std::string& bytes, std::string* name)
{
    return text_cp1252_to_utf8(bytes, name) && text_task_name_ok(*name);
}

// Whether session uid, found by a read of the transaction (store_session_
// user...) last used at last_seen_ms, is alive at now_ms: STORE_OK, or
// STORE_NOT_FOUND when it has been idle too long. With touch, its last use
// is brought up to date.
static StoreResult still_alive(StoreTx* tx, Service* service, int32_t uid, int64_t now_ms,
                               int64_t last_seen_ms, bool touch)
{
    if (now_ms - last_seen_ms > service->config.session_idle_seconds * 1000)
        return STORE_NOT_FOUND;
    if (touch && now_ms - last_seen_ms >= touch_interval_ms)
        return store_session_touch(tx, uid, now_ms);
    return STORE_OK;
}

// Counts uid's session among those alive until its idle time would end it.
static void session_seen(Service* service, int32_t uid, int64_t now_ms)
{
    int64_t now_s = now_ms / 1000;
    metrics_session_seen(&service->plugin_sessions, static_cast<uint64_t>(uid),
                         now_s + service->config.session_idle_seconds, now_s);
}

// ---- Logon -----------------------------------------------------------------

// The forms a logon field may have come in: our plug-in percent-encodes the
// login and password, while older plug-ins send them as typed (so "%41" or
// "+" may be literal). Both are tried, encoded first; each in Windows-1252,
// given back in UTF-8.
static std::vector<std::string> logon_candidates(const std::string& raw)
{
    std::vector<std::string> candidates;
    std::string decoded, wide;
    if (raw.find_first_of("%+") != std::string::npos && proto_percent_decode(raw, &decoded) &&
        text_cp1252_to_utf8(decoded, &wide))
        candidates.push_back(wide);
    if (text_cp1252_to_utf8(raw, &wide) && (candidates.empty() || candidates[0] != wide))
        candidates.push_back(wide);
    return candidates;
}

// True when some form of the login names a user whose password is some form
// of the password; *user is then that user. An unknown login is checked
// against a decoy hash as many times as a known one with a wrong password.
static bool check_logon(Service* service, const std::string& login_raw,
                        const std::string& password_raw, StoreUser* user)
{
    std::vector<std::string> passwords = logon_candidates(password_raw);
    bool found = false;
    for (const std::string& login : logon_candidates(login_raw)) {
        found = store_read_once_with(service->store, [&](StoreTx* tx) {
                    return store_user_by_login(tx, login, user);
                }) == STORE_OK;
        if (found)
            break;
    }
    for (const std::string& password : passwords)
        if (auth_check_logon(found ? &user->password_hash : nullptr, password,
                             service->config.password_cost))
            return true;
    return false;
}

static void handle_connect(const HttpRequest& request, HttpResponse* response, void* context)
{
    Service* service = static_cast<Service*>(context);
    if (!admit(service, request, response, no_uid))
        return;
    if (request.method != "POST") {
        answer(response, record(no_uid, "Requête invalide"), 405);
        return;
    }
    ProtoLogon logon;
    if (proto_parse_logon(request.body, &logon) != PROTO_OK) {
        answer(response, record(no_uid, "Identifiant ou mot de passe manquant"));
        return;
    }
    // Counted before the hash, which may take a while: attempts sent
    // together cannot all pass the limit before any of them is counted.
    if (!limit_claim(service->limiter, request.client_address, service->now_ms())) {
        answer(response, record(no_uid, too_many_failures), 429);
        return;
    }
    StoreUser user;
    if (!check_logon(service, logon.login, logon.password, &user)) {
        answer(response, record(no_uid, "Identifiant ou mot de passe incorrect"));
        return;
    }
    limit_release(service->limiter, request.client_address);
    int64_t now_ms = service->now_ms();
    int32_t uid = 0;
    StoreResult result = store_write_with(service->store, [&](StoreTx* tx) {
        StoreResult r = store_session_purge(tx, now_ms - service->config.session_idle_seconds * 1000);
        for (int attempt = 0; r == STORE_OK && attempt < 8; attempt++) {
            uid = auth_random_uid();
            r = store_session_insert(tx, uid, user.id, now_ms);
            if (r != STORE_EXISTS)
                return r;
            r = STORE_OK;
        }
        return r == STORE_OK ? STORE_ERROR : r;
    });
    if (result != STORE_OK) {
        answer(response, record(no_uid, database_failed), 500);
        return;
    }
    session_seen(service, uid, now_ms);
    // PROTO_SEPARATOR separates the reply's fields.
    std::string display = user.display_name.empty() ? user.login : user.display_name;
    for (char& c : display)
        if (c == PROTO_SEPARATOR)
            c = ',';
    answer(response, std::to_string(uid) + PROTO_SEPARATOR + display + PROTO_SEPARATOR +
                         service->config.welcome);
}

// ---- Task list ---------------------------------------------------------------

static void refuse_session(Service* service, const HttpRequest& request, int32_t uid,
                           HttpResponse* response)
{
    metrics_session_ended(&service->plugin_sessions, static_cast<uint64_t>(uid));
    limit_failure(service->limiter, request.client_address, service->now_ms());
    answer(response, record(PROTO_FALSE, PROTO_UNKNOWN_SESSION));
}

static void handle_get_tasks(const HttpRequest& request, HttpResponse* response, void* context)
{
    Service* service = static_cast<Service*>(context);
    if (!admit(service, request, response, PROTO_FALSE))
        return;
    ProtoTaskList list;
    if (proto_parse_task_list(request.query, &list) != PROTO_OK) {
        answer(response, record(PROTO_FALSE, "Paramètre uid manquant ou invalide"));
        return;
    }
    int32_t uid = list.uid;
    int64_t now_ms = service->now_ms();
    StoreUser user;
    std::string body;
    int64_t last_seen_ms = now_ms;
    // Nothing is written here: the view ends with its one read.
    StoreResult result = store_read_once_with(service->store, [&](StoreTx* tx) {
        body.clear();
        // The list is read with the session, and given only when it is alive.
        std::vector<StoreTask> tasks;
        std::vector<std::string> names;
        StoreResult r = list.with_date
                            ? store_session_user_task_list(tx, uid, &user, &last_seen_ms, &tasks)
                            : store_session_user_catalogue(tx, uid, &user, &last_seen_ms, &names);
        if (r == STORE_OK)
            r = still_alive(tx, service, uid, now_ms, last_seen_ms, false);
        if (r != STORE_OK)
            return r;
        for (const StoreTask& task : tasks) {
            body += body.empty() ? "" : PROTO_LINE_END;
            body += task.name + PROTO_SEPARATOR + std::to_string(task.seconds) + PROTO_SEPARATOR +
                    (task.running ? "1" : "0");
        }
        for (const std::string& name : names)
            body += (body.empty() ? "" : PROTO_LINE_END) + name;
        return r;
    });
    if (result == STORE_NOT_FOUND) {
        refuse_session(service, request, uid, response);
        return;
    }
    if (result != STORE_OK) {
        answer(response, record(PROTO_FALSE, database_failed), 500);
        return;
    }
    session_seen(service, uid, now_ms);
    // Keep the idle expiry counting from the last use.
    if (now_ms - last_seen_ms >= touch_interval_ms)
        store_write_with(service->store, [&](StoreTx* tx) { return store_session_touch(tx, uid, now_ms); });
    answer(response, body);
}

// ---- Task management -----------------------------------------------------

// The reason given for a refused task-management request; row is the
// number of the synchronisation row at fault, or 0.
static std::string manage_refusal(ProtoError error, long long row)
{
    std::string suffix = " (" + std::to_string(row) + ")";
    switch (error) {
    case PROTO_ERR_UID: return "Paramètre uid manquant ou invalide";
    case PROTO_ERR_FCT: return "Paramètre fct manquant ou invalide";
    case PROTO_ERR_DATE: return "Paramètre date manquant ou invalide";
    case PROTO_ERR_TASK: return "Nom de tâche manquant ou invalide" + (row ? suffix : "");
    case PROTO_ERR_TIME: return row ? "Temps manquant ou invalide" + suffix
                                    : "Paramètre time manquant ou invalide";
    case PROTO_ERR_COUNT: return "Paramètre count manquant ou invalide";
    case PROTO_ERR_ROWS: return "Le nombre de tâches ne correspond pas à count";
    case PROTO_ERR_STATUS: return "Statut manquant ou invalide" + suffix;
    case PROTO_ERR_STAMP: return "Paramètres at, src et seq invalides";
    default: return "";
    }
}

static void handle_manage(const HttpRequest& request, HttpResponse* response, void* context)
{
    Service* service = static_cast<Service*>(context);
    if (!admit(service, request, response, PROTO_FALSE))
        return;
    ProtoManage manage;
    long long bad_row = 0;
    ProtoError invalid = proto_parse_manage(request.method == "POST" ? request.body : request.query,
                                            name_of, &manage, &bad_row);
    if (invalid == PROTO_ERR_MEMORY) {
        answer(response, record(PROTO_FALSE, out_of_memory), 500);
        return;
    }
    if (invalid != PROTO_OK) {
        answer(response, record(PROTO_FALSE, manage_refusal(invalid, bad_row)));
        return;
    }
    std::vector<SheetRow> rows;
    for (ProtoRow& row : manage.rows)
        rows.push_back(SheetRow{std::move(row.name), row.seconds, row.running});
    int64_t now_ms = service->now_ms();
    // The instant of the event: its own when it was sent late, within the
    // bounds above.
    int64_t event_ms = now_ms;
    if (manage.stamped) {
        int64_t at_ms = manage.at * 1000;
        event_ms = at_ms > now_ms ? now_ms : at_ms < now_ms - late_event_bound_ms ? now_ms - late_event_bound_ms : at_ms;
    }
    bool on_one_task = manage.fct <= PROTO_FCT_LAST_EVENT;
    bool session_unknown = false;
    std::string reason, message;
    std::vector<std::string> left_out;
    StoreResult result = store_write_with(service->store, [&](StoreTx* tx) {
        session_unknown = false;
        reason.clear();
        message.clear();
        left_out.clear();
        // The tasks the event needs are read with the session, and a late
        // event recorded with them: one round trip to the database.
        StoreUser user;
        StoreEventTasks tasks;
        std::vector<StoreTask> list;
        int64_t last_seen_ms = 0;
        // (Only events on one task are sent late.)
        StoreEventClaim claim{manage.src, manage.seq, now_ms};
        StoreResult r = on_one_task
                            ? store_session_user_tasks(tx, manage.uid, manage.name, event_ms,
                                                       manage.stamped ? &claim : nullptr, &user,
                                                       &last_seen_ms, &tasks)
                            : store_session_user_task_list(tx, manage.uid, &user, &last_seen_ms, &list);
        if (r == STORE_OK)
            r = still_alive(tx, service, manage.uid, now_ms, last_seen_ms, true);
        if (r == STORE_NOT_FOUND)
            session_unknown = true;
        // An event recorded already (its reply was lost and it came again)
        // is answered as the first time, and applied once.
        if (r != STORE_OK || claim.repeat)
            return r;
        SheetEvent event{&user, event_ms, service_user_offset(user, event_ms), manage.date};
        switch (manage.fct) {
        case PROTO_FCT_STARTED:
            r = sheet_start(tx, event, tasks, manage.name, manage.seconds, &reason);
            break;
        case PROTO_FCT_STOPPED:
            r = sheet_stop(tx, event, tasks, manage.name, manage.seconds, &reason);
            break;
        case PROTO_FCT_ADDED:
            r = sheet_add(tx, event, tasks, manage.name, &reason);
            break;
        case PROTO_FCT_REMOVED:
            r = sheet_remove(tx, event, tasks, manage.name, manage.seconds, &reason);
            break;
        default:  // PROTO_FCT_AUTOSAVE, PROTO_FCT_REPORT
            r = sheet_sync(tx, event, list,
                           manage.fct == PROTO_FCT_AUTOSAVE ? JOURNAL_AUTOSAVE : JOURNAL_REPORT, rows,
                           &left_out);
            // An administrator's message goes out once, with this reply.
            if (r == STORE_OK && !user.message.empty()) {
                message = user.message;
                user.message.clear();
                r = store_user_update(tx, user);
            }
        }
        return r;
    });
    if (!left_out.empty()) {
        std::string names;
        for (const std::string& name : left_out)
            names += (names.empty() ? "" : ", ") + name;
        message = "Tâches hors du catalogue, non enregistrées : " + names +
                  (message.empty() ? "" : PROTO_LINE_END + message);
    }
    if (session_unknown) {
        refuse_session(service, request, manage.uid, response);
        return;
    }
    if (result != STORE_ERROR)
        session_seen(service, manage.uid, now_ms);
    if (result == STORE_OK)
        answer(response, message.empty() ? record(PROTO_TRUE, "ok")
                                         : record(PROTO_TRUE, record("ok", message)));
    else if (result == STORE_REFUSED)
        answer(response, record(PROTO_FALSE, reason));
    else if (result == STORE_EXISTS)
        answer(response, record(PROTO_FALSE, "Une autre tâche est déjà en cours"));
    else
        answer(response, record(PROTO_FALSE, database_failed), 500);
}

static void handle_fixed(const HttpRequest&, HttpResponse* response, void*)
{
    answer(response, record(PROTO_TRUE, "ok"));
}

void plg_register_routes(Service* service, Server* server)
{
    const ServiceConfig& config = service->config;
    server_add_route(server, "*", (config.tools_path + config.script_connect).c_str(),
                     handle_connect, service);
    server_add_route(server, "*", (config.tools_path + config.script_get_tasks).c_str(),
                     handle_get_tasks, service);
    server_add_route(server, "*", (config.tools_path + config.script_manage).c_str(),
                     handle_manage, service);
    if (config.fixed_route)
        server_add_route(server, "*", (config.tools_path + "plg_fixed.asp").c_str(), handle_fixed,
                         service);
}
