// libpq, loaded when the service first opens a PostgreSQL database rather
// than when it starts: the library and those it brings (OpenSSL, Kerberos,
// LDAP) hold about 2.7 MB of resident pages, which a service on SQLite
// would carry for nothing.
#pragma once

#include <libpq-fe.h>

#include <string>

// The libpq functions the PostgreSQL backend calls, each under its own name.
#define LIBPQ_FUNCTIONS(X)                                                                       \
    X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconnectdbParams) X(PQenterPipelineMode)        \
    X(PQerrorMessage) X(PQexec) X(PQexecPrepared) X(PQexitPipelineMode) X(PQfinish)             \
    X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQntuples) X(PQpipelineSync)   \
    X(PQprepare) X(PQresultErrorField) X(PQresultStatus) X(PQsendQueryParams)                   \
    X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQstatus) X(PQtransactionStatus)

struct LibPq {
#define LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    LIBPQ_FUNCTIONS(LIBPQ_MEMBER)
#undef LIBPQ_MEMBER
};

// The functions, set by the first libpq_load() that succeeds and never
// changed after it.
extern LibPq libpq;

// Loads libpq once per process (any thread; later calls return the first
// outcome). Returns true when every function of LibPq is set; false with
// the reason in *error when the library or one of its functions is missing.
// The library stays loaded until the process ends.
bool libpq_load(std::string* error);
