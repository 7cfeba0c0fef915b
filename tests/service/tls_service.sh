#!/usr/bin/env bash
# zentrik-service over HTTPS, with an authority and certificates made for the
# run (tests/tls/make_certs.sh): curl trusting the authority reaches the
# plug-in's script and the page (Strict-Transport-Security, a Secure sign-in
# cookie without cookie_secure); plain HTTP, TLS 1.1 and a weak cipher are
# refused; a certificate or key that cannot be read, or a key of another
# certificate, stops the start with a message that names it. Inside TLS as
# outside: a malformed Content-Length gets one clean refusal, a client that
# sends nothing or no whole head is cut at header_seconds, and a request
# sent a byte at a time is served.
# Usage: tls_service.sh <zentrik-service>
set -euo pipefail
service=$1
[ -x "$service" ] || { echo "no $service"; exit 77; }
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
certs=$work/certs
sh "$(dirname "$0")/../tls/make_certs.sh" "$certs" >/dev/null
db=$work/zentrik.db
printf 'mot de passe\n' | "$service" user add marie --database "$db" --password-cost minimal >/dev/null
fail() { echo "FAILED: $*"; exit 1; }

# Refused at start: the message names the file and why; nothing listens.
check_refused() {  # check_refused EXPECTED-TEXT OPTION...
    local expected=$1
    shift
    if "$service" --port 0 --listen 127.0.0.1 --database "$db" --password-cost minimal "$@" \
        > "$work/refused" 2>&1; then
        fail "the service started with $*"
    fi
    grep -qF "$expected" "$work/refused" || fail "no '$expected' in: $(cat "$work/refused")"
    ! grep -q "listening" "$work/refused" || fail "it listened with $*"
    ! grep -q "PRIVATE KEY" "$work/refused" || fail "the key's text in the message"
}
check_refused "does not belong to the certificate" --tls-certificate "$certs/good.pem" --tls-key "$certs/other.key"
check_refused "cannot read the TLS certificate '$work/none.pem'" --tls-certificate "$work/none.pem" --tls-key "$certs/good.key"
check_refused "cannot read the TLS key '$work/none.key'" --tls-certificate "$certs/good.pem" --tls-key "$work/none.key"
check_refused "cannot be used" --tls-certificate "$certs/good.key" --tls-key "$certs/good.key"
check_refused "needs both" --tls-certificate "$certs/good.pem"

printf 'header_seconds = 2\n' > "$work/conf"
"$service" --port 0 --listen 127.0.0.1 --database "$db" --password-cost minimal --config "$work/conf" \
    --tls-certificate "$certs/good.pem" --tls-key "$certs/good.key" > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on port" "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on port \([0-9]*\),.*/\1/p' "$work/out")
[ -n "$port" ] || fail "the service did not start: $(cat "$work/out")"
grep -q "HTTPS only" "$work/out" || fail "not announced as HTTPS"
base=https://localhost:$port/KOVReport

# The plug-in's logon script and the page, trusting the test authority.
reply=$(curl -sS --cacert "$certs/ca.pem" "$base/PluginTools/plg_connect.asp" -d 'l=marie&p=mot%20de%20passe')
case $reply in *"--Start--"*";marie;"*) ;; *) fail "logon over HTTPS: $reply" ;; esac
curl -sS --cacert "$certs/ca.pem" -D "$work/page" -o /dev/null "$base/"
grep -qi "^Strict-Transport-Security: max-age=31536000" "$work/page" || fail "no HSTS: $(cat "$work/page")"
curl -sS --cacert "$certs/ca.pem" -D "$work/signin" -o /dev/null -H "Origin: https://localhost:$port" \
    "$base/api/signin" -d 'l=marie&p=mot%20de%20passe'
grep -i "^Set-Cookie:" "$work/signin" | grep -q "; Secure" || fail "sign-in cookie not Secure: $(cat "$work/signin")"

# Without the authority, in plain HTTP, below TLS 1.2 or with a weak cipher:
# no answer.
! curl -sS -o /dev/null "$base/" 2>/dev/null || fail "trusted without the authority"
! curl -sS -o /dev/null "http://127.0.0.1:$port/KOVReport/" 2>/dev/null || fail "plain HTTP answered"
! curl -sS -o /dev/null --cacert "$certs/ca.pem" --tls-max 1.1 "$base/" 2>/dev/null || fail "TLS 1.1 answered"
for cipher in AES128-SHA AES256-SHA256 ECDHE-ECDSA-AES128-SHA ECDHE-ECDSA-AES256-SHA384; do
    if openssl s_client -connect "127.0.0.1:$port" -tls1_2 -cipher "$cipher" < /dev/null 2>/dev/null |
        grep -q "Cipher is $cipher"; then
        fail "weak cipher $cipher accepted"
    fi
done

# Raw requests inside TLS: what comes back, and when the service closes.
python3 - "$port" "$certs/ca.pem" <<'PY' || fail "raw requests over TLS"
import socket, ssl, sys, time
port, ca = int(sys.argv[1]), sys.argv[2]
context = ssl.create_default_context(cafile=ca)
def connect(handshake=True):
    s = socket.create_connection(("127.0.0.1", port), 10)
    return context.wrap_socket(s, server_hostname="localhost") if handshake else s
def read_all(s):
    out = b""
    while True:
        try:
            chunk = s.recv(4096)
        except (ssl.SSLError, OSError):
            break
        if not chunk:
            break
        out += chunk
    return out
failed = []
head = b"POST /KOVReport/PluginTools/plg_connect.asp HTTP/1.0\r\nHost: x\r\n"
for value in [b"-1", b"abc", b"1, 2", b"100000000000000000000000"]:
    s = connect()
    s.sendall(head + b"Content-Length: " + value + b"\r\n\r\n")
    reply = read_all(s)
    if reply.count(b"HTTP/1.") != 1 or not reply.startswith(b"HTTP/1.1 400 "):
        failed.append("Content-Length %r: %r" % (value, reply[:300]))
# The plug-in's logon, one byte at a time.
body = b"l=marie&p=mot%20de%20passe"
s = connect()
for byte in head + b"Content-Length: %d\r\n\r\n" % len(body) + body:
    s.send(bytes([byte]))
reply = read_all(s)
if reply.count(b"HTTP/1.") != 1 or b";marie;" not in reply:
    failed.append("logon in pieces: %r" % reply[:300])
# Silent after the handshake, half a head, no handshake at all: cut within
# the 2 s a head may take (and some slack), not left to the idle time-out.
for name, handshake, sent in [("silent", True, b""), ("half a head", True, head),
                              ("no handshake", False, b"")]:
    s = connect(handshake)
    s.sendall(sent)
    began = time.monotonic()
    read_all(s)
    took = time.monotonic() - began
    if took > 4.5:
        failed.append("%s: closed after %.1f s" % (name, took))
print("\n".join(failed))
sys.exit(1 if failed else 0)
PY

kill -TERM "$pid"
wait "$pid"
pid=
echo "tls_service: all checks passed"
