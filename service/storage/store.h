// Storage of the web service, the same for every database: a SQLite file,
// or a PostgreSQL database that several instances of a team share.
//
// All work happens inside a transaction: store_write() or store_read() hands
// the caller's function a StoreTx*, and the store_* primitives act on it.
// Texts are UTF-8. Instants are milliseconds since 1970-01-01 UTC.
//
// Threads: every function may be called from any thread except the HTTP
// server's polling threads, and blocks until its work is done (a write until
// it is on disk).
//
// This folder uses nothing of the service above it. store.cpp writes each
// primitive once; store_schema.cpp holds the tables; store_sqlite.cpp and
// store_pg.cpp hold what their databases do differently (store_driver.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Store;
struct StoreTx;

enum StoreResult {
    STORE_OK = 0,
    STORE_NOT_FOUND,  // no such row
    STORE_EXISTS,     // a unique rule refused the row (login, name, running task)
    STORE_REFUSED,    // the caller's own rule refused the work; nothing is written
    STORE_ERROR,      // the database failed; nothing is written
};

// Events of the journal. The numbers are stored: never renumber.
enum JournalKind {
    JOURNAL_START = 0,     // a task was started
    JOURNAL_STOP = 1,      // a task was stopped (also the stop a start implies)
    JOURNAL_ADD = 2,       // a task was added to the user's list
    JOURNAL_REMOVE = 3,    // a task was removed from the user's list
    JOURNAL_AUTOSAVE = 4,  // the whole table came with the periodic save
    JOURNAL_REPORT = 5,    // the whole table came with a saved time report
    JOURNAL_LOWERED = 6,   // a synchronisation lowered a task's seconds
};
enum { JOURNAL_KIND_COUNT = 7 };

// The kind's name in the journal's text forms ("start", "stop", "add",
// "remove", "autosave", "report", "lowered"); "?" for any other value.
const char* store_journal_kind_name(int kind);

struct StoreUser {
    int64_t id = 0;
    std::string login;
    std::string display_name;
    std::string password_hash;       // crypto_pwhash_str form
    bool admin = false;
    bool restricted = false;         // may track catalogue tasks only
    bool has_utc_offset = false;     // false: the server's local zone
    int utc_offset_minutes = 0;
    std::string message;             // left by an administrator, "" for none
    // Goes up each time all the user's sessions end (store_user_end_sessions);
    // written by nothing else.
    int64_t session_epoch = 0;
};

struct StoreTask {
    int64_t id = 0;
    int64_t user_id = 0;
    std::string name;
    int64_t seconds = 0;
    bool running = false;
    int64_t started_ms = 0;          // when it was started; 0 when stopped
};

struct StoreJournalEntry {
    int64_t id = 0;
    int64_t user_id = 0;
    int kind = JOURNAL_START;        // JournalKind
    std::string task;                // "" for autosave and report
    int64_t seconds = 0;             // the task's seconds as the event gave them
    int64_t previous_seconds = 0;    // lowered: the seconds before
    int64_t run_started_ms = 0;      // stop: when that run began; else 0
    std::string date_stamp;          // the plug-in's "YYYYMMDD" as sent, "" if none
    int64_t utc_ms = 0;              // the server's clock at the event (a late event: its own instant)
    int utc_offset_minutes = 0;      // the user's offset from UTC at that instant
};

// ---- Opening ----------------------------------------------------------

// Opens (creating and upgrading the schema if needed) the database at url:
// "postgresql://..." or "postgres://..." for PostgreSQL, anything else is a
// SQLite file path. Returns the store, or null with a reason in *error.
// store_close() frees it.
Store* store_open(const std::string& url, std::string* error);

// Waits for the writes under way, then closes and frees the store. Null is
// harmless.
void store_close(Store* store);

// ---- Copies -----------------------------------------------------------

// What a database holds: its rows by table and the seconds they add up to
// (the tasks' counters; the runs the journal's stops record).
struct StoreCounts {
    int64_t users = 0;
    int64_t sessions = 0;
    int64_t catalogue = 0;
    int64_t tasks = 0;
    int64_t journal = 0;
    int64_t task_seconds = 0;
    int64_t run_seconds = 0;
};

// Copies the SQLite database at from into the file to with SQLite's online
// backup: one consistent view of from as it is when the copy begins, taken
// while other processes go on writing to it, every commit they finished
// before then included. Then checks the copy's integrity and counts its
// rows into *counts. fresh: to must not exist yet, and the copy is left as
// one file (no write-ahead log); else from is checked first and to is
// replaced whole (a restore; it waits for the writes under way there). Returns false with a reason in
// *error; a fresh copy that failed is removed.
bool store_sqlite_copy(const std::string& from, const std::string& to, bool fresh,
                       StoreCounts* counts, std::string* error);

// Copies every row of from (users, sessions, catalogues, tasks, journal,
// signed-out page sessions, the plug-in's recorded events) with its keys into the empty database to, in one
// transaction of to: all of it or nothing. Counts both sides into
// *from_counts and *to_counts. Returns false with a reason in *error when to
// holds data already, a database fails, or the counts differ.
bool store_migrate(Store* from, Store* to, StoreCounts* from_counts, StoreCounts* to_counts,
                   std::string* error);

// True when url names a PostgreSQL database (store_open's rule).
bool store_is_postgresql(const std::string& url);

// ---- Counters ---------------------------------------------------------

// Commits are counted by the writes they held: at most 1, 2, 4... 512, and
// beyond.
const int STORE_BATCH_BOUNDS = 10;

// What the store has done since it opened, for a metrics route.
struct StoreStats {
    // Commits of write transactions that kept at least one write, by the
    // number of writes (store_write calls whose work was kept) they held:
    // not cumulative, the last beyond every bound.
    uint64_t commits_by_writes[STORE_BATCH_BOUNDS + 1] = {};
    uint64_t writes = 0;   // the writes those commits held
    uint64_t errors = 0;   // store_write, store_read and store_check calls ended in STORE_ERROR
    uint64_t retries = 0;  // transactions run again after a conflict or a lost connection
    // Exchanges with a database server that waited for its answer: a
    // statement, or several sent at once, on a connection already open
    // (PostgreSQL; none on SQLite, which runs in the process).
    uint64_t round_trips = 0;
};

// The store's counters at this moment (any thread).
StoreStats store_stats(Store* store);

// ---- Transactions -----------------------------------------------------

typedef StoreResult (*StoreTxFn)(StoreTx* tx, void* context);

// Runs fn in a write transaction and returns its result. When fn returns
// anything but STORE_OK, or the commit fails (STORE_ERROR), nothing fn did is
// kept. Returns only once the transaction is durable. fn may be run more than
// once (a backend retries on a serialisation failure): it must set its
// outputs afresh each time. Several writers' functions may share one commit.
StoreResult store_write(Store* store, StoreTxFn fn, void* context);

// Runs fn over a consistent read-only view; fn must not write.
StoreResult store_read(Store* store, StoreTxFn fn, void* context);

// store_read for an fn that reads once: one statement, or the statements of
// one store_session_user_... call. A database server is sent the view's end
// with that read, in the same round trip; there a further read of fn fails
// with STORE_ERROR.
StoreResult store_read_once(Store* store, StoreTxFn fn, void* context);

// Whether the database can be read and written now, for a health check: one
// short write transaction that reads the schema version and writes it back
// unchanged, tried at most a few times within a few seconds (store_write
// keeps trying for far longer). Returns STORE_OK, or STORE_ERROR with the
// database's reason in *reason (one line, never a password).
StoreResult store_check(Store* store, std::string* reason);

// The same with any callable taking StoreTx* and returning StoreResult.
template <typename F>
StoreResult store_write_with(Store* store, F&& f)
{
    return store_write(store, [](StoreTx* tx, void* c) { return (*static_cast<F*>(c))(tx); }, &f);
}
template <typename F>
StoreResult store_read_with(Store* store, F&& f)
{
    return store_read(store, [](StoreTx* tx, void* c) { return (*static_cast<F*>(c))(tx); }, &f);
}
template <typename F>
StoreResult store_read_once_with(Store* store, F&& f)
{
    return store_read_once(store, [](StoreTx* tx, void* c) { return (*static_cast<F*>(c))(tx); }, &f);
}

// ---- Primitives (inside a transaction) --------------------------------
// Each returns STORE_OK, STORE_NOT_FOUND for a missing row, STORE_EXISTS when
// a unique rule refuses the change, or STORE_ERROR. Outputs are written on
// STORE_OK only.

// Users. store_user_insert sets user->id.
StoreResult store_user_insert(StoreTx* tx, StoreUser* user);
StoreResult store_user_by_login(StoreTx* tx, const std::string& login, StoreUser* out);
StoreResult store_user_by_id(StoreTx* tx, int64_t id, StoreUser* out);
StoreResult store_user_list(StoreTx* tx, std::vector<StoreUser>* out);  // by login
// Writes every field but id and login.
StoreResult store_user_update(StoreTx* tx, const StoreUser& user);
// Removes the user with their sessions, catalogue, tasks and journal.
StoreResult store_user_delete(StoreTx* tx, int64_t id);
// Ends every session of the user: the plug-in's are removed, and the
// user's session_epoch goes up, which the page's cookies are signed under.
StoreResult store_user_end_sessions(StoreTx* tx, int64_t id);

// Sessions of the plug-in: uid is the token the plug-in sends back.
StoreResult store_session_insert(StoreTx* tx, int32_t uid, int64_t user_id, int64_t now_ms);
StoreResult store_session_get(StoreTx* tx, int32_t uid, int64_t* user_id, int64_t* last_seen_ms);
// The rows a plug-in's event on one task begins with: the user's task it
// names and their running task (the same task when it runs; id 0 for none),
// both locked in a write transaction; and, for a running task started
// before the event's instant, the instant up to which the desktop has
// counted its run (the last synchronisation of the whole table, autosave or
// report, since its start and not after the event; else its start).
struct StoreEventTasks {
    StoreTask named;
    StoreTask running;
    int64_t counted_until_ms = 0;
};

// One of the plug-in's events sent late: the event numbered seq of
// installation src (the user's), recorded at recorded_ms as being applied.
// repeat: it was recorded already (its reply was lost and it came again).
struct StoreEventClaim {
    std::string src;
    int64_t seq = 0;
    int64_t recorded_ms = 0;
    bool repeat = false;
};

// A plug-in request's reads: the user of session uid and the session's last
// use (a write transaction locks both rows), then what the request reads of
// that user's, sent together: one round trip to a database server. In a
// write transaction the second read runs once the first has locked the
// user's row, so it sees what the user's earlier writes left. Outputs are
// written on STORE_OK only; STORE_NOT_FOUND for an unknown uid.
// _tasks: the event tasks of name at until_ms (the event's instant).
// claim (when not null, in a write transaction): records the late event for
// the session's user in the same round trip, after the lock, setting
// claim->repeat; the record goes with the caller's transaction, so a
// refused event is not recorded.
StoreResult store_session_user_tasks(StoreTx* tx, int32_t uid, const std::string& name,
                                     int64_t until_ms, StoreEventClaim* claim, StoreUser* user,
                                     int64_t* last_seen_ms, StoreEventTasks* tasks);
// _task_list: the user's tasks, as store_task_list gives them.
StoreResult store_session_user_task_list(StoreTx* tx, int32_t uid, StoreUser* user,
                                         int64_t* last_seen_ms, std::vector<StoreTask>* tasks);
// _catalogue: the user's catalogue, as store_catalogue_list gives it.
StoreResult store_session_user_catalogue(StoreTx* tx, int32_t uid, StoreUser* user,
                                         int64_t* last_seen_ms, std::vector<std::string>* names);
StoreResult store_session_touch(StoreTx* tx, int32_t uid, int64_t now_ms);
StoreResult store_session_delete(StoreTx* tx, int32_t uid);
// Removes every session last seen before before_ms.
StoreResult store_session_purge(StoreTx* tx, int64_t before_ms);

// Page sessions signed out one by one, by their nonce, kept until
// expires_s (seconds since 1970 UTC), after which the cookie is refused
// anyway. store_web_signout_add also forgets those expired at now_s;
// store_web_signout_has gives STORE_OK for a signed-out nonce,
// STORE_NOT_FOUND otherwise.
StoreResult store_web_signout_add(StoreTx* tx, const std::string& nonce, int64_t expires_s,
                                  int64_t now_s);
StoreResult store_web_signout_has(StoreTx* tx, const std::string& nonce);

// The catalogue: names the user's task chooser offers, by name.
StoreResult store_catalogue_add(StoreTx* tx, int64_t user_id, const std::string& name);
StoreResult store_catalogue_remove(StoreTx* tx, int64_t user_id, const std::string& name);
StoreResult store_catalogue_has(StoreTx* tx, int64_t user_id, const std::string& name);
StoreResult store_catalogue_list(StoreTx* tx, int64_t user_id, std::vector<std::string>* out);

// The user's tasks, in the order they were added. store_task_insert adds
// task without asking for its key (as store_journal_add, so that a backend
// may send it with the transaction's next statement); store_task_update
// writes seconds, running and started_ms of the user's task of that name
// (its id is not needed), and gives STORE_EXISTS when another task of the
// user is running.
StoreResult store_task_list(StoreTx* tx, int64_t user_id, std::vector<StoreTask>* out);
StoreResult store_task_get(StoreTx* tx, int64_t user_id, const std::string& name, StoreTask* out);
StoreResult store_task_running(StoreTx* tx, int64_t user_id, StoreTask* out);
StoreResult store_task_insert(StoreTx* tx, const StoreTask& task);
StoreResult store_task_update(StoreTx* tx, const StoreTask& task);
StoreResult store_task_delete(StoreTx* tx, int64_t task_id);

// Counts every table (StoreCounts).
StoreResult store_count(StoreTx* tx, StoreCounts* out);

// The journal. store_journal_add leaves entry.id as it is (no one needs the
// new row's key, and not asking for it lets a backend send the row along
// with the transaction's next statement). store_journal_between gives
// the user's entries with from_ms <= utc_ms < to_ms whose kind is in
// kind_mask (bit 1 << kind; 0 for all), oldest first, at most limit of them
// (0: no limit).
StoreResult store_journal_add(StoreTx* tx, const StoreJournalEntry& entry);
StoreResult store_journal_between(StoreTx* tx, int64_t user_id, int64_t from_ms, int64_t to_ms,
                                  unsigned kind_mask, int64_t limit,
                                  std::vector<StoreJournalEntry>* out);
