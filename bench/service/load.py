#!/usr/bin/python3
"""Load figures of zentrik-service on loopback, with wrk.

Starts the service on a fresh SQLite database in a temporary folder (or on
the PostgreSQL database given), logs on 100 users, then runs wrk with 100
concurrent connections for DURATION seconds each: once on the fixed-reply
route (no database work), once with start/stop requests (each a
journalled, committed write) and once with task lists (reads only), and
prints the requests per second, the 99th
percentile latency, the service's CPU time per request (user and system, from
/proc) and their ratio. Then, in the same run, the database's own limit for
the least work a start needs (read and lock the user, update a task, add a
journal row): on SQLite, bench/service/sqlite_alone.cpp committing 128 at a
time from one writer; on PostgreSQL, pgbench with 100 clients. Then it keeps
the start/stop load going and prints the service's resident memory after
each further 100,000 requests.

    build/native/service/zentrik-service must exist (cmake --build --preset native)
    bench/service/load.py [--duration 10] [--database postgresql://...] [--binary PATH]
                          [--tls] [--no-memory]

--tls serves HTTPS with a certificate from a test authority made for the run
(tests/tls/make_certs.sh, openssl): every wrk connection then pays a full
TLS handshake, as each plug-in exchange does. --no-memory leaves out the
memory rounds.
"""
import argparse, os, re, shutil, signal, socket, ssl, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.path.join(ROOT, "build/native/service/zentrik-service")
TOOLS = "/KOVReport/PluginTools/"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


TLS_CONTEXT = None  # set by --tls: every exchange then goes over HTTPS


def exchange(port, data, timeout=None):
    """Sends `data` on a new connection and returns every byte of the reply."""
    s = socket.create_connection(("127.0.0.1", port), timeout)
    if TLS_CONTEXT:
        s = TLS_CONTEXT.wrap_socket(s, server_hostname="localhost")
    s.sendall(data)
    out = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        out += chunk
    s.close()
    return out


def logon(port, login, password):
    body = ("l=%s&p=%s" % (login, password)).encode()
    request = (b"POST " + TOOLS.encode() + b"plg_connect.asp HTTP/1.0\n"
               b"Content-Type:application/x-www-form-urlencoded;\nHost: x\n"
               b"Content-Length: %d\n\n" % len(body)) + body + b"\n"
    reply = exchange(port, request)
    return int(reply.split(b"--Start--\r\n")[1].split(b";")[0])


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wrk(port, script, duration, path, pid):
    cpu = cpu_seconds(pid)
    out = subprocess.run(["wrk", "-t", "4", "-c", "100", "-d", "%ds" % duration, "--latency",
                          "-s", script, "%s://127.0.0.1:%d%s" % ("https" if TLS_CONTEXT else "http", port, path)],
                         capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    cpu_us = (cpu_seconds(pid) - cpu) * 1e6 / max(1, total)
    return rate, float(p99.group(1)) * scale, total, (errors.group(1) if errors else "0"), \
        (socket_errors.group(1) if socket_errors else "none"), cpu_us


def sqlite_alone(work, database, duration, user_ids):
    program = os.path.join(work, "sqlite_alone")
    subprocess.run(["g++", "-O2", "-o", program, os.path.join(ROOT, "bench/service/sqlite_alone.cpp"),
                    "-lsqlite3"], check=True)
    out = subprocess.run([program, database, str(duration)] + [str(i) for i in user_ids],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def pgbench(work, database, duration, user_ids):
    script = os.path.join(work, "minimal.sql")
    with open(script, "w") as f:
        f.write("""\\set u random(%d, %d)
BEGIN;
SELECT id FROM users WHERE id = :u FOR UPDATE;
INSERT INTO tasks (user_id, name, seconds) VALUES (:u, 'alone', 0)
    ON CONFLICT (user_id, name) DO UPDATE SET seconds = tasks.seconds + 1;
INSERT INTO journal (user_id, kind, task, seconds, utc_ms, utc_offset_minutes)
    VALUES (:u, 1, 'alone', 0, 0, 0);
END;
""" % (min(user_ids), max(user_ids)))
    out = subprocess.run(["pgbench", "-n", "-c", "100", "-j", "2", "-T", str(duration), "-f", script,
                          database], capture_output=True, text=True, check=True).stdout
    return float(re.search(r"tps = ([\d.]+)", out).group(1))


def session_script(path, uids, target):
    """Writes the wrk script of requests for the sessions uids, each to
    target, a Lua expression of uid and n (the request's number); returns
    its path."""
    with open(path, "w") as f:
        f.write("uids = {%s}\n" % ",".join(map(str, uids)))
        f.write("""n = 0
setup = function(thread) thread:set("first", math.random(1, 1000)) end
request = function()
    n = n + 1
    local uid = uids[(first + n) % #uids + 1]
    return wrk.format("GET", "TOOLS" .. TARGET)
end
""".replace("TOOLS", TOOLS).replace("TARGET", target))
    return path


# Starts and stops, on three tasks of each user.
START_STOP = ('"plg_mgrTasks.asp?uid=" .. uid .. "&fct=" .. math.floor(n / #uids) % 2 .. '
              '"&task=T%20" .. (n % 3) .. "&time=" .. n .. "&date=20260315"')
# The user's task list, as the plug-in restores it.
TASK_LIST = '"plg_getTasks.asp?uid=" .. uid .. "&date=20260315"'


def user_ids(database, logins):
    if database.startswith("postgres"):
        out = subprocess.run(["psql", "-At", "-c", "SELECT id FROM users WHERE login LIKE '%s%%'" %
                              logins[0].rsplit("-", 1)[0], database],
                             capture_output=True, text=True, check=True).stdout
        return [int(line) for line in out.split()]
    import sqlite3
    db = sqlite3.connect(database)
    ids = [row[0] for row in db.execute("SELECT id FROM users WHERE login LIKE ?",
                                        (logins[0].rsplit("-", 1)[0] + "%",))]
    db.close()
    return ids


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--database", default="")
    parser.add_argument("--users", type=int, default=100)
    parser.add_argument("--binary", default=BINARY)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zentrik-load-")
    serving = []
    if args.tls:
        global TLS_CONTEXT
        certs = os.path.join(work, "certs")
        subprocess.run(["sh", os.path.join(ROOT, "tests/tls/make_certs.sh"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        TLS_CONTEXT = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
        serving = ["--tls-certificate", os.path.join(certs, "good.pem"),
                   "--tls-key", os.path.join(certs, "good.key")]
    database = args.database or os.path.join(work, "load.db")
    port = free_port()
    common = ["--database", database, "--password-cost", "minimal"]
    logins = ["load%d-%d" % (os.getpid(), i) for i in range(args.users)]
    for login in logins:
        subprocess.run([args.binary, "user", "add", login] + common, input="pw\n", text=True, check=True)
    # Its request log goes to a file, as the journal would take it: writing
    # it is part of each request's cost.
    log = open(os.path.join(work, "service.log"), "wb")
    server = subprocess.Popen([args.binary, "--port", str(port), "--listen", "127.0.0.1", "--fixed-route",
                               "--per-address-connections", "1000"] + common + serving,
                              stdout=subprocess.DEVNULL, stderr=log)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        uids = [logon(port, login, "pw") for login in logins]
        script = session_script(os.path.join(work, "startstop.lua"), uids, START_STOP)
        lists = session_script(os.path.join(work, "lists.lua"), uids, TASK_LIST)
        plain = os.path.join(work, "plain.lua")
        with open(plain, "w") as f:
            f.write("")
        fixed = wrk(port, plain, args.duration, TOOLS + "plg_fixed.asp", server.pid)
        db = wrk(port, script, args.duration, "/", server.pid)
        listed = wrk(port, lists, args.duration, "/", server.pid)
        print("100 connections, %d s each, 4 wrk threads, database %s, %s" %
              (args.duration, "SQLite" if not args.database else args.database.split("@")[-1],
               "HTTPS" if args.tls else "HTTP"))
        print("%-22s %12s %10s %12s %10s %s" % ("route", "requests/s", "p99 ms", "CPU us/req",
                                               "non-2xx", "socket errors"))
        for name, row in (("fixed reply", fixed), ("start/stop", db), ("task list", listed)):
            print("%-22s %12.0f %10.2f %12.1f %10s %s" % (name, row[0], row[1], row[5], row[3], row[4]))
        print("start/stop : fixed = %.2f" % (db[0] / fixed[0]))
        ids = user_ids(database, logins)
        if args.database:
            limit = pgbench(work, database, args.duration, ids)
            print("pgbench, least work of a start, 100 clients: %.0f/s; service : pgbench = %.2f" %
                  (limit, db[0] / limit))
        else:
            limit = sqlite_alone(work, database, args.duration, ids)
            print("SQLite alone, least work of a start, batches of 128: %.0f/s; service : alone = %.2f" %
                  (limit, db[0] / limit))
        # Every plug-in request comes on a connection of its own, closed
        # after the reply: the fixed reply's rate, with no database work,
        # bounds what any database route can reach here.
        print("fixed reply : database alone = %.2f (the most a database route can reach)" %
              (fixed[0] / limit))

        served = fixed[2] + db[2] + listed[2]
        print("RSS after %7d requests: %6d KiB" % (served, rss_kib(server.pid)))
        for _ in range(0 if args.no_memory else 3):
            goal = served + 100000
            while served < goal:
                served += wrk(port, script, max(1, args.duration // 2), "/", server.pid)[2]
            print("RSS after %7d requests: %6d KiB" % (served, rss_kib(server.pid)))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
        log.close()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
