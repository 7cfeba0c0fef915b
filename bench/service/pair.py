#!/usr/bin/python3
"""CPU time per request of two builds of zentrik-service side by side.

Starts both on fresh SQLite databases, then, ROUNDS times, runs wrk on the
fixed-reply route of both at once (50 connections each, DURATION seconds),
so that both meet the same load of the machine, and prints each build's
requests and service CPU time (user and system, from /proc) per request.
On a machine shared with other work, single runs of load.py move by 15%
from one to the next; a pair run together differs far less.

--start-stop runs load.py's start/stop requests instead (each a committed
write, for 100 users logged on to each build, as in load.py), which is where the
database's side of a request shows.

    bench/service/pair.py BINARY_A BINARY_B [--rounds 3] [--duration 10] [--start-stop]
"""
import argparse, os, re, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load import TOOLS, cpu_seconds, free_port, logon, start_stop_script  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--start-stop", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zentrik-pair-")
    servers = []
    try:
        logins = ["pair%d-%d" % (os.getpid(), i) for i in range(100 if args.start_stop else 0)]
        for i, binary in enumerate(args.binaries):
            port = free_port()
            common = ["--password-cost", "minimal", "--database", os.path.join(work, "pair%d.db" % i)]
            for login in logins:
                subprocess.run([binary, "user", "add", login] + common, input="pw\n", text=True,
                               check=True, stdout=subprocess.DEVNULL)
            servers.append((subprocess.Popen(
                [binary, "--port", str(port), "--listen", "127.0.0.1", "--fixed-route",
                 "--per-address-connections", "1000"] + common,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), port))
        time.sleep(1.5)
        for server, _ in servers:
            if server.poll() is not None:
                sys.exit("a service did not start")
        scripts = [start_stop_script(os.path.join(work, "startstop%d.lua" % i),
                                     [logon(port, login, "pw") for login in logins])
                   if args.start_stop else None for i, (_, port) in enumerate(servers)]
        for _ in range(args.rounds):
            before = [cpu_seconds(server.pid) for server, _ in servers]
            runs = [subprocess.Popen(["wrk", "-t", "2", "-c", "50", "-d", "%ds" % args.duration] +
                                     (["-s", script] if script else []) +
                                     ["http://127.0.0.1:%d%s" % (port, "/" if script else TOOLS + "plg_fixed.asp")],
                                     stdout=subprocess.PIPE, text=True)
                    for (_, port), script in zip(servers, scripts)]
            outs = [run.communicate()[0] for run in runs]
            row = []
            for (server, _), out, cpu, binary in zip(servers, outs, before, args.binaries):
                total = int(re.search(r"(\d+) requests in", out).group(1))
                row.append("%s: %d requests, %.1f us/req" %
                           (binary, total, (cpu_seconds(server.pid) - cpu) * 1e6 / max(1, total)))
            print(" | ".join(row), flush=True)
    finally:
        for server, _ in servers:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
