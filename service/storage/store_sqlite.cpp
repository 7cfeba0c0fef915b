// The SQLite backend: one database file in WAL mode with full sync.
//
// Writes go through one writer thread that commits the writes waiting at
// that moment together (group commit): each caller's function runs in a
// savepoint of the shared transaction, and every caller waits until the
// commit is on disk. One fsync thus serves a whole batch, and callers never
// meet "database is locked" among themselves. Reads use a pool of
// connections of their own, which WAL lets run beside the writer.
#include "service/storage/store_driver.h"

#include <sqlite3.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

// How long a connection waits for another process (the command line adding
// a user while the service runs) before giving up.
static const int busy_timeout_ms = 10000;
// At most this many writes share one commit.
static const size_t max_batch = 512;
// Read connections kept open between reads; a burst opens more, closed after.
static const size_t max_idle_readers = 16;
// The page caches, in KiB (SQLite's own default is 2000 per connection, all
// of it resident once filled). The writer's holds what every write reads
// again: the path to each user's last journal rows, their tasks and
// sessions; with 100 users writing, 1024 KiB misses once in 40 writes
// (512 KiB: once in 4), and a miss is a read from the log or the file the
// system has cached. A reader drops its cache anyway whenever a write has
// been committed since its last read, and its reads are indexed lookups
// and range scans, which visit a page once: a small cache is enough, and it
// bounds what the idle readers keep.
static const int writer_cache_kib = 1024;
static const int reader_cache_kib = 256;

struct Connection {
    sqlite3* db = nullptr;
    std::unordered_map<const StoreSql*, sqlite3_stmt*> statements;
};

// The records this backend hands out as StoreTx* and Store*: the opaque
// types themselves stay undefined, so that every backend can have its own.
struct SqliteTx {
    StoreHead head;
    Connection* connection;
};

struct WriteJob {
    StoreTxFn fn;
    void* context;
    std::string* reason = nullptr;  // the database's message on failure, when wanted
    StoreResult result = STORE_ERROR;
    // Its caller's own, with a lock of its own: waking one condition for all
    // callers after each commit would wake every caller still waiting for a
    // later batch, and a caller woken under the store's lock would wait
    // again for the writer to let go of it.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

struct SqliteStore {
    StoreHead head;
    std::string path;

    Connection writer;
    std::thread writer_thread;
    std::mutex lock;
    std::condition_variable work;      // the writer waits for jobs
    std::deque<WriteJob*> queue;
    bool stopping = false;

    std::mutex readers_lock;
    std::vector<Connection*> idle_readers;

    StoreTally tally;
};

extern const StoreDriver sqlite_driver;

static Connection* connection_of(StoreTx* tx)
{
    return reinterpret_cast<SqliteTx*>(tx)->connection;
}

static SqliteStore* sqlite_of(Store* store)
{
    return reinterpret_cast<SqliteStore*>(store);
}

// What SQLite calls the schema's types: it has no flag type and no 64-bit
// column type of its own (INTEGER holds 64 bits).
static const StoreToken tokens[] = {
    {"id", "INTEGER PRIMARY KEY"},
    {"int64", "INTEGER"},
    {"bool", "INTEGER"},
    {"false", "0"},
    {"running_check", " CHECK (running IN (0, 1))"},
    {"true_test", " = 1"},
    {"rowid_free", " WITHOUT ROWID"},
    {"bytes", ""},  // BINARY, its default order, is by bytes
    {nullptr, nullptr},
};
static const StoreDialect dialect = {'?', tokens};

// ---- Connections and statements ----------------------------------------

static bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

static bool open_connection(const std::string& path, int cache_kib, Connection* connection,
                            std::string* error)
{
    int rc = sqlite3_open_v2(path.c_str(), &connection->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        *error = path + ": " + (connection->db ? sqlite3_errmsg(connection->db) : "cannot open");
        sqlite3_close(connection->db);
        connection->db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(connection->db, busy_timeout_ms);
    std::string settings = "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA cache_size = -" +
                           std::to_string(cache_kib) + ";";
    if (!exec(connection->db, settings.c_str())) {
        *error = path + ": " + sqlite3_errmsg(connection->db);
        sqlite3_close(connection->db);
        connection->db = nullptr;
        return false;
    }
    return true;
}

static void close_connection(Connection* connection)
{
    for (auto& entry : connection->statements)
        sqlite3_finalize(entry.second);
    connection->statements.clear();
    sqlite3_close(connection->db);
    connection->db = nullptr;
}

// Rows are read straight from the statement.
static const sqlite3_stmt* stmt_of(const StoreRow& row)
{
    return static_cast<const sqlite3_stmt*>(row.at);
}

static bool row_is_null(const StoreRow& row, int column)
{
    return sqlite3_column_type(const_cast<sqlite3_stmt*>(stmt_of(row)), column) == SQLITE_NULL;
}

static int64_t row_integer(const StoreRow& row, int column)
{
    return sqlite3_column_int64(const_cast<sqlite3_stmt*>(stmt_of(row)), column);
}

static bool row_flag(const StoreRow& row, int column)
{
    return row_integer(row, column) != 0;
}

static std::string row_text(const StoreRow& row, int column)
{
    sqlite3_stmt* s = const_cast<sqlite3_stmt*>(stmt_of(row));
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, column))
                : std::string();
}

static const StoreRowReader sqlite_rows = {row_is_null, row_integer, row_flag, row_text};

// The prepared statement for sql (its address is the key), ready for its
// parameters; null on failure.
static sqlite3_stmt* statement(StoreTx* tx, const StoreSql& sql)
{
    Connection* connection = connection_of(tx);
    auto found = connection->statements.find(&sql);
    if (found != connection->statements.end())
        return found->second;
    sqlite3_stmt* prepared = nullptr;
    std::string text = store_sql_render(sql.text, dialect);
    if (sqlite3_prepare_v3(connection->db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr) != SQLITE_OK)
        return nullptr;
    connection->statements[&sql] = prepared;
    return prepared;
}

static StoreResult sqlite_run(StoreTx* tx, const StoreSql& sql, const StoreValue* params, int count,
                              StoreRowFn on_row, void* context, int64_t* changed)
{
    sqlite3_stmt* s = statement(tx, sql);
    if (!s)
        return STORE_ERROR;
    for (int i = 0; i < count; i++) {
        const StoreValue& value = params[i];
        switch (value.type) {
        case StoreValue::INTEGER:
        case StoreValue::FLAG: sqlite3_bind_int64(s, i + 1, value.integer); break;
        case StoreValue::TEXT:
            sqlite3_bind_text(s, i + 1, value.text->data(), static_cast<int>(value.text->size()),
                              SQLITE_STATIC);
            break;
        case StoreValue::NUL: sqlite3_bind_null(s, i + 1); break;
        }
    }
    StoreRow row{&sqlite_rows, s, 0};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (on_row)
            on_row(row, context);
        row.index++;
    }
    sqlite3_reset(s);
    // The texts were bound without a copy: they must not outlive the run.
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE)
        return (rc & 0xFF) == SQLITE_CONSTRAINT ? STORE_EXISTS : STORE_ERROR;
    if (changed)
        *changed = sqlite3_changes(connection_of(tx)->db);
    return STORE_OK;
}

static bool sqlite_script(StoreTx* tx, const std::string& sql, std::string* error)
{
    sqlite3* db = connection_of(tx)->db;
    if (exec(db, sql.c_str()))
        return true;
    *error = sqlite3_errmsg(db);
    return false;
}

// ---- Transactions -------------------------------------------------------

// Runs one of the writer's own statements, prepared once: every write sets
// and releases a savepoint, and parsing them anew each time is a cost the
// whole batch waits for. Returns false on failure.
static bool writer_exec(StoreTx* tx, const StoreSql& sql)
{
    return sqlite_run(tx, sql, nullptr, 0, nullptr, nullptr, nullptr) == STORE_OK;
}

static void writer_main(SqliteStore* store)
{
    static const StoreSql savepoint = {"SAVEPOINT job"};
    static const StoreSql rollback_to = {"ROLLBACK TO job"};
    static const StoreSql release = {"RELEASE job"};
    SqliteTx sqlite_tx{{&sqlite_driver}, &store->writer};
    StoreTx* tx = reinterpret_cast<StoreTx*>(&sqlite_tx);
    sqlite3* db = store->writer.db;
    std::vector<WriteJob*> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(store->lock);
            store->work.wait(guard, [store] { return store->stopping || !store->queue.empty(); });
            if (store->queue.empty())
                return;
            while (!store->queue.empty() && batch.size() < max_batch) {
                batch.push_back(store->queue.front());
                store->queue.pop_front();
            }
        }
        bool open = exec(db, "BEGIN IMMEDIATE");
        for (WriteJob* job : batch) {
            if (!open || !writer_exec(tx, savepoint)) {
                job->result = STORE_ERROR;
                continue;
            }
            job->result = job->fn(tx, job->context);
            if (job->result != STORE_OK && job->reason)
                *job->reason = sqlite3_errmsg(db);
            if (job->result != STORE_OK)
                writer_exec(tx, rollback_to);
            writer_exec(tx, release);
            // An I/O error or a full disk can end the whole transaction:
            // the batch's earlier writes are lost with it.
            if (sqlite3_get_autocommit(db))
                open = false;
        }
        bool committed = open && exec(db, "COMMIT");
        if (committed) {
            uint64_t kept = 0;
            for (WriteJob* job : batch)
                kept += job->result == STORE_OK;
            store_tally_commit(&store->tally, kept);
        } else {
            std::string message = sqlite3_errmsg(db);
            if (!sqlite3_get_autocommit(db))
                exec(db, "ROLLBACK");
            for (WriteJob* job : batch) {
                job->result = STORE_ERROR;
                if (job->reason)
                    *job->reason = message;
            }
        }
        // The caller frees its job once it holds the job's lock and sees it
        // done, so the job is not touched after the lock is let go.
        for (WriteJob* job : batch) {
            std::lock_guard<std::mutex> guard(job->lock);
            job->done = true;
            job->finished.notify_one();
        }
        batch.clear();
    }
}

// A write fails at once here (the writer never waits on another writer of
// this store), so the brief form is the same.
static StoreResult sqlite_write_briefly(Store* handle, StoreTxFn fn, void* context,
                                        std::string* reason)
{
    SqliteStore* store = sqlite_of(handle);
    WriteJob job;
    job.fn = fn;
    job.context = context;
    job.reason = reason;
    {
        std::lock_guard<std::mutex> guard(store->lock);
        if (store->stopping)
            return STORE_ERROR;
        store->queue.push_back(&job);
    }
    store->work.notify_one();
    std::unique_lock<std::mutex> guard(job.lock);
    job.finished.wait(guard, [&job] { return job.done; });
    return job.result;
}

static StoreResult sqlite_write(Store* handle, StoreTxFn fn, void* context)
{
    return sqlite_write_briefly(handle, fn, context, nullptr);
}

static StoreResult sqlite_read(Store* handle, StoreTxFn fn, void* context)
{
    SqliteStore* store = sqlite_of(handle);
    Connection* connection = nullptr;
    {
        std::lock_guard<std::mutex> guard(store->readers_lock);
        if (!store->idle_readers.empty()) {
            connection = store->idle_readers.back();
            store->idle_readers.pop_back();
        }
    }
    if (!connection) {
        connection = new Connection;
        std::string ignored;
        if (!open_connection(store->path, reader_cache_kib, connection, &ignored)) {
            delete connection;
            return STORE_ERROR;
        }
    }
    SqliteTx tx{{&sqlite_driver}, connection};
    StoreResult result = STORE_ERROR;
    if (exec(connection->db, "BEGIN")) {
        result = fn(reinterpret_cast<StoreTx*>(&tx), context);
        exec(connection->db, "COMMIT");
    }
    // A reader going idle gives its cached pages back: they are stale after
    // the next commit anyway, and the idle readers a burst of reads leaves
    // behind held 1.5 MB of them.
    sqlite3_db_release_memory(connection->db);
    {
        std::lock_guard<std::mutex> guard(store->readers_lock);
        if (store->idle_readers.size() < max_idle_readers) {
            store->idle_readers.push_back(connection);
            connection = nullptr;
        }
    }
    if (connection) {
        close_connection(connection);
        delete connection;
    }
    return result;
}

static void sqlite_close(Store* handle)
{
    SqliteStore* store = sqlite_of(handle);
    {
        std::lock_guard<std::mutex> guard(store->lock);
        store->stopping = true;
    }
    store->work.notify_all();
    if (store->writer_thread.joinable())
        store->writer_thread.join();
    for (Connection* connection : store->idle_readers) {
        close_connection(connection);
        delete connection;
    }
    close_connection(&store->writer);
    delete store;
}

Store* store_sqlite_open(const std::string& path, std::string* error)
{
    SqliteStore* store = new SqliteStore;
    store->head.driver = &sqlite_driver;
    store->path = path;
    if (!open_connection(path, writer_cache_kib, &store->writer, error)) {
        delete store;
        return nullptr;
    }
    sqlite3* db = store->writer.db;
    // WAL keeps readers off the writer's way; with synchronous = FULL every
    // commit is on disk before COMMIT returns.
    SqliteTx tx{{&sqlite_driver}, &store->writer};
    std::string reason;
    bool ready = exec(db, "PRAGMA journal_mode = WAL") && exec(db, "BEGIN IMMEDIATE");
    if (!ready)
        reason = sqlite3_errmsg(db);
    else if (!store_schema_upgrade(reinterpret_cast<StoreTx*>(&tx), dialect, &reason))
        ready = false;
    else if (!exec(db, "COMMIT")) {
        reason = sqlite3_errmsg(db);
        ready = false;
    }
    if (!ready) {
        if (!sqlite3_get_autocommit(db))
            exec(db, "ROLLBACK");
        *error = path + ": " + reason;
        close_connection(&store->writer);
        delete store;
        return nullptr;
    }
    store->writer_thread = std::thread(writer_main, store);
    return reinterpret_cast<Store*>(store);
}

// ---- Copies -------------------------------------------------------------

// The single answer of PRAGMA integrity_check, "ok" for a sound file.
static std::string integrity(sqlite3* db)
{
    std::string answer;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            std::string& text = *static_cast<std::string*>(out);
            text += (text.empty() ? "" : "; ") + std::string(values[0] ? values[0] : "");
            return 0;
        },
        &answer, nullptr);
    return answer.empty() ? "no answer" : answer;
}

bool store_sqlite_copy(const std::string& from, const std::string& to, bool fresh,
                       StoreCounts* counts, std::string* error)
{
    if (fresh && access(to.c_str(), F_OK) == 0) {
        *error = to + " exists already";
        return false;
    }
    Connection source, target;
    int rc = sqlite3_open_v2(from.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        *error = from + ": " + (source.db ? sqlite3_errmsg(source.db) : "cannot open");
        close_connection(&source);
        return false;
    }
    sqlite3_busy_timeout(source.db, busy_timeout_ms);
    // A restore replaces the data only with a sound copy.
    if (!fresh) {
        std::string checked = integrity(source.db);
        if (checked != "ok") {
            *error = from + ": the integrity check failed: " + checked;
            close_connection(&source);
            return false;
        }
    }
    bool ok = open_connection(to, writer_cache_kib, &target, error);
    if (ok) {
        // One step copies every page under one read transaction of the
        // source, which WAL lets writers go on beside; a restore waits
        // (busy time-out) for the target's writer to let go.
        sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
        rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
        sqlite3_backup_finish(backup);
        ok = rc == SQLITE_DONE;
        if (!ok)
            *error = "the copy failed: " + std::string(sqlite3_errmsg(target.db)) +
                     (rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? " (the database stayed busy)" : "");
    }
    // A backup keeps no write-ahead log beside it: one file to keep.
    if (ok && fresh && !exec(target.db, "PRAGMA journal_mode = DELETE")) {
        *error = to + ": " + sqlite3_errmsg(target.db);
        ok = false;
    }
    if (ok) {
        std::string checked = integrity(target.db);
        if (checked != "ok") {
            *error = to + ": the integrity check failed: " + checked;
            ok = false;
        }
    }
    if (ok) {
        SqliteTx tx{{&sqlite_driver}, &target};
        if (store_count(reinterpret_cast<StoreTx*>(&tx), counts) != STORE_OK) {
            *error = to + ": cannot count the rows: " + sqlite3_errmsg(target.db);
            ok = false;
        }
    }
    close_connection(&target);
    close_connection(&source);
    if (!ok && fresh)
        unlink(to.c_str());
    return ok;
}

static StoreTally* sqlite_tally(Store* store)
{
    return &sqlite_of(store)->tally;
}

const StoreDriver sqlite_driver = {
    sqlite_close, sqlite_write, sqlite_read, sqlite_write_briefly, sqlite_run, nullptr, sqlite_script, nullptr, nullptr, nullptr,
    sqlite_tally,
};
