// zentrik-service: the web service of the desktop plug-in.
//   zentrik-service [--port N] [--database FILE|postgresql://URL] [--config FILE] ...
//   zentrik-service user add LOGIN --display NAME [--admin] [--restricted] --database ...
//   zentrik-service catalogue add LOGIN TASK... --database ...
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "service/auth.h"
#include "service/http/server.h"
#include "service/routes/routes.h"
#include "service/rules/accounts.h"
#include "service/service.h"
#include "service/text.h"

static const char usage[] =
    "Usage:\n"
    "  zentrik-service [OPTIONS]\n"
    "      Serves the plug-in's scripts and the web page until SIGTERM or SIGINT.\n"
    "  zentrik-service user add LOGIN [--display NAME] [--admin] [--restricted] [OPTIONS]\n"
    "      Adds a user; the password is read from standard input (one line).\n"
    "  zentrik-service catalogue add LOGIN TASK... [OPTIONS]\n"
    "      Adds task names to the list the user's task chooser offers.\n"
    "  zentrik-service backup FILE [OPTIONS]\n"
    "      Copies the SQLite database to the new FILE while the service runs,\n"
    "      checks the copy and says what it holds (PostgreSQL: use pg_dump).\n"
    "  zentrik-service migrate --from FILE --to postgresql://URL\n"
    "      Copies everything from the SQLite FILE into the empty PostgreSQL\n"
    "      database in one transaction; the plug-ins stay logged on.\n"
    "  zentrik-service restore FILE [OPTIONS]\n"
    "      Replaces the SQLite database with the backup FILE (stop the service\n"
    "      first).\n"
    "\n"
    "Options (each setting of the configuration file is also an option, with '-'\n"
    "in place of '_'):\n"
    "  --config FILE         read settings from FILE first (see zentrik-service.conf)\n"
    "  --port N              TCP port (8080)\n"
    "  --listen ADDRESS      127.0.0.1 or * for every address (*)\n"
    "  --database DB         SQLite file (zentrik.db in the current directory) or\n"
    "                        postgresql://user@host:port/name\n"
    "  --admin-login LOGIN   administrator created at first start (admin)\n"
    "  --admin-password FILE its password, the first line of FILE (- for standard\n"
    "                        input); without it a random one is written to\n"
    "  --admin-password-file PATH  (admin-password beside the SQLite database)\n"
    "  --http-login L, --http-password FILE\n"
    "                        Basic authorisation the plug-in must send (none); the\n"
    "                        password as for --admin-password\n"
    "  --session-idle-seconds N  idle time after which a plug-in session ends (1209600)\n"
    "  --web-session-idle-seconds N  idle time after which a page sign-in ends (28800)\n"
    "  --cookie-secure yes   mark the page's cookie Secure (behind a TLS proxy)\n"
    "  --tls-certificate FILE, --tls-key FILE\n"
    "                        serve HTTPS only, with this PEM certificate (chain) and key\n"
    "  --metrics-addresses LIST, --metrics-token-file FILE\n"
    "                        who may read the metrics: these addresses or networks,\n"
    "                        and requests bearing the token in FILE (nobody)\n"
    "  --help                this text\n";

struct CommandLine {
    std::vector<std::string> words;  // everything that is not an option
    std::string display;
    std::string from, to;            // migrate's databases
    bool admin = false;
    bool restricted = false;
};

static int fail(const std::string& message, int code = 1)
{
    std::cerr << "zentrik-service: " << message << "\n";
    return code;
}

// Reads the options into *config and *line; returns false with a message.
static bool parse_arguments(int argc, char** argv, ServiceConfig* config, CommandLine* line,
                            std::string* error)
{
    // The file first, so that options override it.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--config") == 0 && !config_load_file(argv[i + 1], config, error))
            return false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            line->words.push_back(arg);
            continue;
        }
        std::string key = arg.substr(2);
        if (key == "admin" || key == "restricted") {
            (key == "admin" ? line->admin : line->restricted) = true;
            continue;
        }
        if (key == "fixed-route") {
            config->fixed_route = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (key == "config")
            continue;
        if (key == "display" || key == "from" || key == "to") {
            (key == "display" ? line->display : key == "from" ? line->from : line->to) = value;
            continue;
        }
        for (char& c : key)
            if (c == '-')
                c = '_';
        if (!config_set_option(config, key, value, error))
            return false;
    }
    return true;
}

static bool open_service(Service* service, std::string* error)
{
    if (!auth_init()) {
        *error = "libsodium cannot start";
        return false;
    }
    auth_set_hash_limit(service->config.password_hashes);
    service->now_ms = service_clock_ms;
    service->store = store_open(service->config.database, error);
    return service->store != nullptr;
}

// Writes text to path, readable and writable by the service's user alone
// (root reads it too); the file is on disk when this returns true.
static bool write_private_file(const std::string& path, const std::string& text, std::string* error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    if (!ok)
        *error = path + ": " + strerror(errno);
    if (fd >= 0 && close(fd) != 0 && ok) {
        *error = path + ": " + strerror(errno);
        ok = false;
    }
    return ok;
}

// Puts the first administrator's random password where the administrator
// finds it, never in standard output, which the journal keeps: a file of
// the service's user. When that fails, the administrator is removed again
// (a later start makes another), since nobody could ever sign in with it.
static bool keep_admin_password(Service* service, const std::string& password, std::string* error)
{
    const ServiceConfig& config = service->config;
    std::string path = config_admin_password_path(config);
    if (!write_private_file(path, password + "\n", error)) {
        store_write_with(service->store, [&](StoreTx* tx) {
            StoreUser admin;
            StoreResult r = store_user_by_login(tx, config.admin_login, &admin);
            return r != STORE_OK ? r : store_user_delete(tx, admin.id);
        });
        *error = "the administrator's password cannot be written, so the account was not made: " +
                 *error;
        return false;
    }
    char* absolute = realpath(path.c_str(), nullptr);
    std::cout << "Administrator account '" << config.admin_login
              << "' created; its password is in " << (absolute ? absolute : path.c_str())
              << " (readable by this service's user and root only)" << std::endl;
    free(absolute);
    return true;
}

// How often the heap's free pages go back to the system while the service
// runs. Every connection takes a 32 KiB buffer (connection_memory) on the
// event thread and gives it back when it closes; the allocator keeps the
// freed blocks, and as a new buffer seldom lands exactly where an old one
// was, each page the most connections ever open at once have used stays
// resident (6 MB after a burst of 100 clients reconnecting), though a buffer
// writes only a few of its pages. malloc_trim gives back the whole free
// pages of every arena: between two trims only the pages written anew come
// back. The trims run on the main thread, otherwise idle; twice a second
// they cost no CPU per request that a side-by-side run can tell from the
// noise, where four times a second cost about 2%.
static const long trim_every_ms = 500;

// Waits for SIGTERM or SIGINT (blocked in every thread), trimming the heap
// meanwhile.
static void wait_for_stop(const sigset_t* stop_signals)
{
    const timespec every = {trim_every_ms / 1000, trim_every_ms % 1000 * 1000000};
    while (sigtimedwait(stop_signals, nullptr, &every) < 0)
        malloc_trim(0);
}

static int serve(Service* service)
{
    // Only the main thread takes the signals, and only in sigwait: the
    // threads started from here inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Each connection takes two descriptors (the server's and the
    // watchdog's copy): the usual soft limit of 1024 is too low.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    std::string error, password;
    if (!open_service(service, &error))
        return fail(error);
    const ServiceConfig& config = service->config;
    if (!accounts_ensure_admin(service->store, config.admin_login, config.admin_password,
                               config.password_cost, &password, &error)) {
        store_close(service->store);
        return fail(error);
    }
    if (!password.empty() && !keep_admin_password(service, password, &error)) {
        store_close(service->store);
        return fail(error);
    }
    service->limiter = limit_new(config.failures_per_minute);

    ServerTls tls;
    if (!config.tls_certificate.empty() || !config.tls_key.empty()) {
        bool loaded = false;
        if (config.tls_certificate.empty() || config.tls_key.empty())
            error = "HTTPS needs both tls_certificate and tls_key";
        else
            loaded = tls_load(config.tls_certificate, config.tls_key, &tls, &error);
        if (!loaded) {
            store_close(service->store);
            limit_free(service->limiter);
            return fail(error);
        }
        // Over HTTPS the sign-in cookie is always Secure.
        service->config.cookie_secure = true;
    }
    Server* server = server_new(service_server_limits(config));
    if (!tls.certificate.empty())
        server_use_tls(server, tls);
    routes_register(service, server);
    if (!server_start(server, config.port, config.loopback_only, &error)) {
        server_free(server);
        store_close(service->store);
        limit_free(service->limiter);
        return fail(error);
    }
    std::cout << "zentrik-service: listening on port " << server_port(server) << ", database "
              << config_database_shown(config.database)
              << (tls.certificate.empty() ? "" : ", HTTPS only") << std::endl;

    wait_for_stop(&stop_signals);
    std::cout << "zentrik-service: stopping" << std::endl;
    server_free(server);
    store_close(service->store);
    limit_free(service->limiter);
    return 0;
}

static int add_user(Service* service, const CommandLine& line)
{
    if (line.words.size() != 3)
        return fail("user add takes one LOGIN", 2);
    StoreUser user;
    user.login = line.words[2];
    user.display_name = line.display.empty() ? user.login : line.display;
    user.admin = line.admin;
    user.restricted = line.restricted;
    // The plug-in sends the login in Windows-1252.
    if (!accounts_login_ok(user.login))
        return fail("the login must be 1 to 100 characters of Windows-1252, without control characters", 2);
    std::string password;
    if (!std::getline(std::cin, password))
        return fail("no password on standard input", 2);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    if (password.empty())
        return fail("the password is empty", 2);
    std::string error;
    if (!open_service(service, &error))
        return fail(error);
    StoreResult result = accounts_user_add(service->store, &user, password, service->config.password_cost);
    store_close(service->store);
    if (result == STORE_EXISTS)
        return fail("the user " + user.login + " exists already");
    if (result != STORE_OK)
        return fail("the user could not be added");
    return 0;
}

static int add_catalogue(Service* service, const CommandLine& line)
{
    if (line.words.size() < 4)
        return fail("catalogue add takes a LOGIN and at least one TASK", 2);
    for (size_t i = 3; i < line.words.size(); i++)
        if (!text_task_name_ok(line.words[i]))
            return fail("'" + line.words[i] + "' is no usable task name (Windows-1252, no ';')", 2);
    std::string error;
    if (!open_service(service, &error))
        return fail(error);
    size_t present;
    StoreResult result = accounts_catalogue_add(
        service->store, line.words[2], std::vector<std::string>(line.words.begin() + 3, line.words.end()),
        &present);
    store_close(service->store);
    if (result == STORE_NOT_FOUND)
        return fail("no user " + line.words[2]);
    if (result != STORE_OK)
        return fail("the catalogue could not be changed");
    return 0;
}

static void print_counts(const std::string& where, const StoreCounts& counts)
{
    std::cout << where << ": " << counts.users << " users, " << counts.sessions << " sessions, "
              << counts.catalogue << " catalogue names, " << counts.tasks << " tasks, "
              << counts.journal << " journal events; " << counts.task_seconds
              << " seconds on the tasks, " << counts.run_seconds << " seconds of runs"
              << std::endl;
}

// backup FILE copies the database to FILE; restore FILE copies FILE over
// the database.
static int copy_database(const Service* service, const CommandLine& line, bool backup)
{
    const char* command = backup ? "backup" : "restore";
    if (line.words.size() != 2)
        return fail(std::string(command) + " takes one FILE", 2);
    const std::string& database = service->config.database;
    if (store_is_postgresql(database))
        return fail(backup ? "the database is PostgreSQL: back it up with pg_dump (see the README)"
                           : "the database is PostgreSQL: restore a pg_dump backup with pg_restore "
                             "(see the README)");
    const std::string& file = line.words[1];
    StoreCounts counts;
    std::string error;
    if (!store_sqlite_copy(backup ? database : file, backup ? file : database, backup, &counts,
                           &error))
        return fail(error);
    print_counts((backup ? "Copied " + database + " to " : "Restored " + file + " into ") +
                     (backup ? file : database) + ", integrity checked",
                 counts);
    return 0;
}

static int migrate(const CommandLine& line)
{
    if (line.words.size() != 1 || line.from.empty() || line.to.empty())
        return fail("migrate takes --from FILE --to postgresql://URL", 2);
    if (store_is_postgresql(line.from) || !store_is_postgresql(line.to))
        return fail("migrate copies a SQLite file (--from) into a PostgreSQL database (--to)", 2);
    if (access(line.from.c_str(), R_OK) != 0)
        return fail(line.from + ": " + strerror(errno));
    std::string error;
    Store* from = store_open(line.from, &error);
    if (!from)
        return fail(error);
    Store* to = store_open(line.to, &error);
    if (!to) {
        store_close(from);
        return fail(config_database_shown(line.to) + ": " + error);
    }
    StoreCounts from_counts, to_counts;
    bool copied = store_migrate(from, to, &from_counts, &to_counts, &error);
    store_close(to);
    store_close(from);
    if (!copied)
        return fail(error);
    print_counts(line.from, from_counts);
    print_counts(config_database_shown(line.to), to_counts);
    std::cout << "Migrated: the counts agree. Set database = " << config_database_shown(line.to)
              << " in the configuration and restart the service." << std::endl;
    return 0;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            std::cout << usage;
            return 0;
        }
    Service service;
    CommandLine line;
    std::string error;
    if (!parse_arguments(argc, argv, &service.config, &line, &error))
        return fail(error + " (see --help)", 2);
    if (line.words.empty())
        return serve(&service);
    if (line.words.size() >= 2 && line.words[0] == "user" && line.words[1] == "add")
        return add_user(&service, line);
    if (line.words.size() >= 2 && line.words[0] == "catalogue" && line.words[1] == "add")
        return add_catalogue(&service, line);
    if (line.words[0] == "migrate")
        return migrate(line);
    if (line.words[0] == "backup" || line.words[0] == "restore")
        return copy_database(&service, line, line.words[0] == "backup");
    return fail("unknown command '" + line.words[0] + "' (see --help)", 2);
}
