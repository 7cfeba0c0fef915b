// What a database backend gives the store, and what the store gives it.
// Only the files of service/storage include this header.
//
// store.cpp writes every storage operation once, as SQL over this record;
// store_schema.cpp holds the tables once, and the upgrade from one schema
// version to the next. A backend (store_sqlite.cpp, store_pg.cpp) keeps what
// its database does differently: its column types and placeholders (a
// StoreDialect), how it runs a statement and reads a row, its transactions
// (group commit for SQLite; locks and retries for PostgreSQL).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "service/storage/store.h"

// A statement of the store. Its text names parameters $1, $2... and may hold
// {token}s that the backend's dialect replaces (see store_sql_render).
struct StoreSql {
    const char* text;
    // A read of a single row that a write transaction is going to change:
    // where the database lets writers run side by side, the row is locked
    // until the transaction ends.
    bool locks_row = false;
};

// One parameter: an integer, a flag, a text (not copied: it must outlive the
// statement's run) or NULL.
struct StoreValue {
    enum Type { INTEGER, FLAG, TEXT, NUL } type;
    int64_t integer = 0;
    const std::string* text = nullptr;
};

inline StoreValue store_int(int64_t value) { return {StoreValue::INTEGER, value}; }
inline StoreValue store_flag(bool value) { return {StoreValue::FLAG, value ? 1 : 0}; }
inline StoreValue store_text(const std::string& text) { return {StoreValue::TEXT, 0, &text}; }
inline StoreValue store_null() { return {StoreValue::NUL}; }

// One row of a result, read by column number (from 0) through the backend's
// functions; valid only inside the row callback.
struct StoreRow;
struct StoreRowReader {
    bool (*is_null)(const StoreRow& row, int column);
    int64_t (*integer)(const StoreRow& row, int column);
    bool (*flag)(const StoreRow& row, int column);
    std::string (*text)(const StoreRow& row, int column);
};
struct StoreRow {
    const StoreRowReader* reader;
    const void* at;  // the backend's own cursor
    int index;       // the row's number in a result held whole
};

typedef void (*StoreRowFn)(const StoreRow& row, void* context);

// A statement of run_together: sql with count params, each row of its
// result handed to on_row (when not null).
struct StoreStatement {
    const StoreSql* sql;
    const StoreValue* params;
    int count;
    StoreRowFn on_row;
    void* context;
};

// The counters of store_stats, kept by each backend's store record and
// counted without a lock.
struct StoreTally {
    std::atomic<uint64_t> commits_by_writes[STORE_BATCH_BOUNDS + 1] = {};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> errors{0};
    std::atomic<uint64_t> retries{0};
    std::atomic<uint64_t> round_trips{0};
};

// Counts a commit that kept writes writes (none: nothing is counted).
void store_tally_commit(StoreTally* tally, uint64_t writes);

struct StoreDriver {
    // Waits for the writes under way, then closes and frees the store.
    void (*close)(Store* store);
    // store_write and store_read, as store.h describes them.
    StoreResult (*write)(Store* store, StoreTxFn fn, void* context);
    StoreResult (*read)(Store* store, StoreTxFn fn, void* context);
    // store_write without the long retries: runs fn in a write transaction,
    // again only after a lost connection or a conflict and for a few seconds
    // at most. On failure, *reason gets the database's message.
    StoreResult (*write_briefly)(Store* store, StoreTxFn fn, void* context, std::string* reason);
    // Runs sql with count params in the transaction, handing each row of its
    // result to on_row (when not null) and the number of rows it changed to
    // *changed (when not null). Returns STORE_OK, STORE_EXISTS when a rule of
    // the schema refused the statement (the transaction goes on), or
    // STORE_ERROR.
    StoreResult (*run)(StoreTx* tx, const StoreSql& sql, const StoreValue* params, int count,
                       StoreRowFn on_row, void* context, int64_t* changed);
    // Runs sql, a statement that changes rows, with count params in the
    // transaction: STORE_NOT_FOUND when it changed none, else as run. A
    // backend may instead keep it (params copied) and send it with the
    // transaction's next statement or its commit, returning STORE_OK at
    // once: when it then fails or changes no row, nothing of the
    // transaction is kept and the backend runs the caller's function again
    // with every statement sent at once, so that the caller meets the
    // outcome above. Null: run, counting the rows changed.
    StoreResult (*change)(StoreTx* tx, const StoreSql& sql, const StoreValue* params, int count);
    // Runs a script of several statements without parameters (the schema).
    // Returns false with the database's reason in *error.
    bool (*script)(StoreTx* tx, const std::string& sql, std::string* error);
    // Where write transactions run side by side: locks user_id's row for the
    // rest of a write transaction before their tasks are read, so that the
    // writes of one user take turns; and notes that a locking read already
    // holds it. Null where writes take turns anyway.
    StoreResult (*lock_user)(StoreTx* tx, int64_t user_id);
    void (*user_locked)(StoreTx* tx, int64_t user_id);
    // After rows were copied in with their keys: makes the keys of new rows
    // follow them. Null where the database does so by itself.
    StoreResult (*keys_follow)(StoreTx* tx);
    // The store's counters.
    StoreTally* (*tally)(Store* store);
    // Runs count statements in the transaction, in order, each as run does
    // (without counting rows changed), in one round trip to the database:
    // for statements that all run whatever the ones before them give.
    // Returns STORE_OK when each gave STORE_OK, else the first other outcome
    // (the statements after it did not run). Null: run, one by one.
    StoreResult (*run_together)(StoreTx* tx, const StoreStatement* statements, int count) = nullptr;
    // store_read_once, as store.h describes it. Null: read.
    StoreResult (*read_once)(Store* store, StoreTxFn fn, void* context) = nullptr;
};

// The first member of every backend's store and transaction records: the
// driver of the backend that made it. The records themselves have the
// backend's own names (SqliteStore, PgTx...), handed out cast to Store* and
// StoreTx*.
struct StoreHead {
    const StoreDriver* driver;
};

// The names a backend gives the {token}s of the statements and the schema.
struct StoreToken {
    const char* name;
    const char* text;
};
struct StoreDialect {
    char placeholder;            // '?' or '$', before a parameter's number
    const StoreToken* tokens;    // ends with a null name
};

// sql's text for dialect: "$n" with the dialect's placeholder, each
// "{name}" replaced by its token's text (an unknown name is left as it is,
// and the database refuses the statement).
std::string store_sql_render(const char* sql, const StoreDialect& dialect);

// Brings the database to this service's schema version over tx, inside a
// transaction the backend has begun and locked against other instances
// doing the same. A database made before versions were kept holds the first
// version's tables and is marked with it. Returns false with a reason in
// *error, also for a database of a newer service.
bool store_schema_upgrade(StoreTx* tx, const StoreDialect& dialect, std::string* error);

// The backends' open functions (the contract of store_open).
Store* store_sqlite_open(const std::string& path, std::string* error);
Store* store_pg_open(const std::string& url, std::string* error);
