#!/usr/bin/env bash
# Checks the web service's Debian package on this machine (as root):
#   - its files, owners and modes, its conffile, its dependencies, and the
#     configuration made from service/zentrik-service.conf;
#   - installed with dpkg -i (without systemd as PID 1 the maintainer scripts
#     must still succeed): the unit checked by systemd-analyze verify, and its
#     exposure by systemd-analyze security, which must stay low;
#   - the installed unit's ExecStart run as systemd would run it, as far as
#     that goes without systemd: as a user of the dynamic range without
#     capabilities and with no_new_privs, the unit's umask, file limit and
#     environment, its configuration handed over as a credential, in a mount
#     namespace where everything is read-only but the state folder (private
#     /tmp, no /home), under strace to hold what it calls against the
#     unit's system-call filter and address families. It must answer its
#     health check, serve the page, write the administrator's password to a
#     file of its own without printing it, accept the plug-in's logon with
#     it, keep its database in the state folder and stop on SIGTERM; then on
#     PostgreSQL through its socket when run by scripts/pg-test-server;
#   - dpkg -r keeps the configuration and the data; dpkg --purge removes the
#     configuration and still keeps the data.
# Leaves the machine as it found it, also on failure, and refuses to start
# where the package or its folders are already there.
#   tests/package/service_deb.sh DEB VERSION
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tests/package/service_deb.sh DEB VERSION" >&2; exit 2; }
deb=$(realpath "$1")
version=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)

unit=zentrik-service.service
unit_file=/lib/systemd/system/$unit
conf=/etc/zentrik/zentrik-service.conf
state=/var/lib/private/zentrik

fail() { echo "service_deb: $*" >&2; exit 1; }
# dpkg -i, another user, mount namespaces: root's.
[ "$(id -u)" -eq 0 ] ||
    exec sudo --preserve-env=ZENTRIK_TEST_DATABASE,ZENTRIK_PG_DIR -- "$0" "$@"

# --- The package's contents ---------------------------------------------
diff -u <(printf '%s\n' \
    'drwxr-xr-x root/root ./' \
    'drwxr-xr-x root/root ./etc/' \
    'drwxr-xr-x root/root ./etc/zentrik/' \
    '-rw------- root/root ./etc/zentrik/zentrik-service.conf' \
    'drwxr-xr-x root/root ./lib/' \
    'drwxr-xr-x root/root ./lib/systemd/' \
    'drwxr-xr-x root/root ./lib/systemd/system/' \
    '-rw-r--r-- root/root ./lib/systemd/system/zentrik-service.service' \
    'drwxr-xr-x root/root ./usr/' \
    'drwxr-xr-x root/root ./usr/bin/' \
    '-rwxr-xr-x root/root ./usr/bin/zentrik-service') \
    <(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}') || fail "unexpected files in the package"
[ "$(dpkg-deb -I "$deb" conffiles)" = "$conf" ] || fail "the configuration is not the only conffile"
[ "$(dpkg-deb -f "$deb" Package)" = zentrik-service ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libmicrohttpd libsodium libsqlite3 libpq init-system-helpers; do
    [[ $depends == *$library* ]] || fail "no dependency on $library: $depends"
done
# libpq is loaded only when a PostgreSQL database is opened: the program
# itself must not need it, or a service on SQLite carries it and all it
# brings.
program=$(mktemp)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/zentrik-service >"$program"
needed=$(readelf -d "$program" | grep NEEDED)
rm -f "$program"
[[ $needed != *libpq* ]] || fail "the program links libpq: $needed"

# Only one run at a time installs the package on this machine. flock's lock
# does not meet the fcntl locks dpkg and apt take on files in there.
exec 9</var/lib/dpkg
flock 9

status=$(dpkg-query -W -f='${db:Status-Status}' zentrik-service 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] ||
    fail "zentrik-service is installed here ($status): not touching it"
for path in /etc/zentrik /var/lib/zentrik "$state"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path exists already: not touching it"
done
made_private=no
[ -d /var/lib/private ] || made_private=yes
var_lib_times=$(stat -c %y /var/lib /var/lib/private 2>/dev/null || true)
helper_state_before=$(find /var/lib/systemd /etc/systemd -name "$unit*" 2>/dev/null | sort)

tmp=$(mktemp -d)
pid=
cleanup() {
    rc=$?
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
    dpkg --purge zentrik-service >/dev/null 2>&1 || true
    rm -rf "$state" /var/lib/zentrik "$tmp"
    [ $made_private = no ] || rmdir /var/lib/private 2>/dev/null || true
    # The folders' times as they were, too.
    touch -d "$(sed -n 1p <<<"$var_lib_times")" /var/lib
    [ $made_private = yes ] || touch -d "$(sed -n 2p <<<"$var_lib_times")" /var/lib/private
    exit $rc
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The configuration is service/zentrik-service.conf under a header: every
# line of it, in order, at the end.
dpkg-deb -x "$deb" "$tmp/contents"
tail -n "$(wc -l <"$repo/service/zentrik-service.conf")" "$tmp/contents$conf" |
    cmp -s - "$repo/service/zentrik-service.conf" ||
    fail "the packaged configuration does not end with service/zentrik-service.conf"

# --- Installed -----------------------------------------------------------
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -i failed"; }
[ "$(stat -c '%a %U' "$conf")" = "600 root" ] || fail "$conf is not root's alone"
dpkg-query -W -f='${Conffiles}\n' zentrik-service | grep -q "^ $conf " ||
    fail "dpkg does not keep $conf as a conffile"

systemd-analyze verify "$unit_file" || fail "systemd-analyze verify found faults in the unit"
exposure=$(systemd-analyze security --offline=yes "$unit_file" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "service_deb: systemd-analyze security --offline=yes $unit_file: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' ||
    fail "the unit's exposure $exposure is above 2.0"

# --- The unit's command line, run as systemd would run it -----------------
# A setting of the unit (its last line), or systemd's default $2.
setting() {
    local value
    value=$(sed -n "s/^$1=//p" "$unit_file" | tail -n 1)
    echo "${value:-${2:-}}"
}
# The specifiers the unit uses; any other one would go through unreplaced.
specifiers() {
    local s=${1//%S//var/lib}
    s=${s//%d/$credentials}
    [[ $s != *%* ]] || fail "unknown specifier in $1"
    echo "$s"
}
[ "$(setting DynamicUser)" = yes ] || fail "the unit has no DynamicUser"
[ "$(setting StateDirectory)" = zentrik ] || fail "the unit's state folder is not /var/lib/zentrik"
credentials=/run/credentials/$unit
exec_start=$(specifiers "$(setting ExecStart)")
read -ra command <<<"$exec_start"
workdir=$(specifiers "$(setting WorkingDirectory /)")
IFS=: read -r credential_name credential_source <<<"$(setting LoadCredential)"
[ "$credential_source" = "$conf" ] || fail "the unit does not load $conf"
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin HOME=/ USER=zentrik-service
             LOGNAME=zentrik-service STATE_DIRECTORY=/var/lib/zentrik CREDENTIALS_DIRECTORY="$credentials")
while read -r assignment; do environment+=("$assignment"); done < <(sed -n 's/^Environment=//p' "$unit_file")

# A free id of systemd's dynamic range (61184-65519).
uid=61184
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done

# The state folder as systemd makes it for a dynamic user.
[ -d /var/lib/private ] || mkdir -m 0700 /var/lib/private
install -d -m "$(setting StateDirectoryMode 0755)" -o "$uid" -g "$uid" "$state"
ln -s private/zentrik /var/lib/zentrik

# The unit's system-call filter as names: the first line allows, the lines
# starting with ~ take away; groups (@name) as this systemd defines them.
syscall_set() {
    local item
    for item in "$@"; do
        if [[ $item == @* ]]; then
            # shellcheck disable=SC2046 # one name per line
            syscall_set $(systemd-analyze syscall-filter "$item" | sed -n 's/^    \([^# ][^ ]*\)$/\1/p')
        else
            echo "$item"
        fi
    done
}
allowed=() denied=()
while read -r -a names; do
    if [[ ${names[0]} == "~"* ]]; then
        names[0]=${names[0]#"~"}
        denied+=("${names[@]}")
    else
        allowed+=("${names[@]}")
    fi
done < <(sed -n 's/^SystemCallFilter=//p' "$unit_file")
[ ${#allowed[@]} -gt 0 ] || fail "the unit has no system-call filter"
comm -23 <(syscall_set "${allowed[@]}" | sort -u) <(syscall_set "${denied[@]}" | sort -u) >"$tmp/filter"
read -ra families <<<"$(setting RestrictAddressFamilies)"
[ ${#families[@]} -gt 0 ] || fail "the unit does not restrict the address families"

# Runs the unit's command line on the database $1 (the configuration's line
# when empty) until it has answered; $2, when set, is a PostgreSQL server's
# socket folder, shown to the service at /run/postgresql as on a server.
# The service runs under strace: what it calls is checked against the
# unit's filters, which cannot be applied here.
run_service() {
    local database=$1 pg_socket=$2
    # The test's copy of the configuration listens on a free loopback port.
    local edits=(-e 's/^port = .*/port = 0/' -e 's/^listen = .*/listen = 127.0.0.1/')
    [ -z "$database" ] || edits+=(-e "s|^database = .*|database = ${database//&/\\&}|")
    sed "${edits[@]}" "$conf" >"$tmp/credential"
    grep -q '^port = 0$' "$tmp/credential" && grep -q '^listen = 127.0.0.1$' "$tmp/credential" ||
        fail "no port or listen line in $conf"
    : >"$tmp/stdout"
    install -m 0600 -o "$uid" /dev/null "$tmp/syscalls"
    exec 3>"$tmp/syscalls"
    # In a mount namespace of its own: the host's /var/lib/private stays
    # closed and the service sees its state folder through a folder it may
    # cross, as systemd shows it; the credentials on a tmpfs of their own; a
    # private /tmp and /var/tmp; no /home or /root; the rest read-only
    # (ProtectSystem=strict).
    unshare --mount --propagation private -- bash -c '
        set -euo pipefail
        state=$1 holder=$2 credentials=$3 credential=$4 name=$5 uid=$6 workdir=$7 umask=$8 files=$9
        pg_socket=${10}
        shift 10
        mount --bind "$state" "$holder"
        mount -t tmpfs -o mode=0755 tmpfs /var/lib/private
        mkdir /var/lib/private/zentrik
        mount --bind "$holder" /var/lib/private/zentrik
        mount -t tmpfs -o mode=0755 tmpfs /run
        mkdir -p -m 0500 "$credentials"
        install -m 0400 -o "$uid" -g "$uid" "$credential" "$credentials/$name"
        chown "$uid:$uid" "$credentials"
        if [ -n "$pg_socket" ]; then
            mkdir /run/postgresql
            mount --bind "$pg_socket" /run/postgresql
        fi
        mount -o remount,ro /run
        mount -t tmpfs -o mode=1777 tmpfs /tmp
        mount -t tmpfs -o mode=1777 tmpfs /var/tmp
        for home in /home /root; do [ ! -d $home ] || mount -t tmpfs -o ro,mode=0755 tmpfs $home; done
        mount -o remount,bind,ro /
        cd "$workdir"
        umask "$umask"
        # SOFT:HARD or one value for both, as systemd reads it; a hard limit
        # above the one here cannot be set without systemd and stays.
        ulimit -Hn "${files##*:}" 2>/dev/null || true
        soft=${files%%:*}
        ulimit -Sn "$((soft < $(ulimit -Hn) ? soft : $(ulimit -Hn)))"
        exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs \
            --inh-caps=-all --bounding-set=-all -- "$@"
    ' service "$state" "$tmp/state-holder" "$credentials" "$tmp/credential" "$credential_name" "$uid" \
        "$workdir" "$(setting UMask 0022)" "$(setting LimitNOFILE "1024:$(ulimit -Hn)")" "$pg_socket" \
        env -i "${environment[@]}" strace -f -qq -o /dev/fd/3 "${command[@]}" \
        >"$tmp/stdout" 2>"$tmp/stderr" &
    pid=$!
    exec 3>&-

    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^zentrik-service: listening on port \([0-9]*\),.*/\1/p' "$tmp/stdout")
        [ -z "$port" ] && kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$tmp/stdout" "$tmp/stderr" >&2; fail "the service did not start"; }

    # The health check, as a load balancer asks it: no session.
    [ "$(curl -sf "http://127.0.0.1:$port/KOVReport/health")" = ok ] ||
        fail "GET /KOVReport/health did not answer ok"

    # The page, as compiled in.
    curl -sf "http://127.0.0.1:$port/KOVReport/" -o "$tmp/page" || fail "GET /KOVReport/ failed"
    cmp -s "$tmp/page" "$repo/service/routes/www/index.html" || fail "GET /KOVReport/ is not the page"

    # The first start writes the administrator's password to a file of the
    # service's user in the state folder and prints only where it is: never
    # the password itself, which the journal would keep. The plug-in logs on
    # with it (a write: the session is stored).
    local password reply uid_line refused
    grep -qx "Administrator account 'admin' created; its password is in $state/admin-password (readable by this service's user and root only)" \
        "$tmp/stdout" || fail "the first start did not say where the administrator's password is"
    [ "$(stat -c '%a %u' "$state/admin-password")" = "600 $uid" ] ||
        fail "the administrator's password file is not the service user's alone"
    password=$(head -n 1 "$state/admin-password")
    [ -n "$password" ] || fail "the administrator's password file is empty"
    ! grep -qF -- "$password" "$tmp/stdout" "$tmp/stderr" || fail "the administrator's password was printed"
    printf 'l=admin&p=%s' "$password" >"$tmp/logon"
    reply=$(curl -sf --data-binary "@$tmp/logon" "http://127.0.0.1:$port/KOVReport/PluginTools/plg_connect.asp") ||
        fail "the plug-in's logon request failed"
    uid_line=$(printf '%s\n' "$reply" | sed -n '/--Start--/,/--End--/p' | sed -n 2p)
    [[ $uid_line =~ ^[1-9][0-9]*\; ]] || fail "the plug-in's logon was refused: $reply"

    # strace's child is the service.
    kill -TERM "$(pgrep -P "$pid")"
    timeout "$(setting TimeoutStopSec 90)" tail --pid="$pid" -f /dev/null || fail "the service did not stop on SIGTERM"
    wait "$pid" || fail "the service stopped with status $? on SIGTERM"
    pid=
    grep -q '^zentrik-service: stopping$' "$tmp/stdout" || fail "the service did not stop cleanly"

    refused=$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' "$tmp/syscalls" | sort -u | comm -23 - "$tmp/filter")
    [ -z "$refused" ] || fail "the unit's system-call filter refuses calls the service makes: ${refused//$'\n'/ }"
    refused=$(sed -n 's/^[0-9]* *socket(\(AF_[A-Z0-9]*\),.*/\1/p' "$tmp/syscalls" | sort -u |
        comm -23 - <(printf '%s\n' "${families[@]}" | sort -u))
    [ -z "$refused" ] || fail "the unit refuses sockets the service opens: ${refused//$'\n'/ }"
}

mkdir -p "$tmp/state-holder"
run_service "" ""
[ "$(stat -c '%a %u' "$state/zentrik.db")" = "600 $uid" ] ||
    fail "the database is not the service user's alone in the state folder"
# PostgreSQL through its socket, as when it runs beside the service.
if [ -n "${ZENTRIK_PG_DIR:-}" ]; then
    pg_port=${ZENTRIK_TEST_DATABASE##*:}
    run_service "postgresql://zentrik@/zentrik?host=/run/postgresql&port=${pg_port%%/*}" "$ZENTRIK_PG_DIR"
fi

# --- Removal keeps the data; purge keeps it too ---------------------------
dpkg -r zentrik-service >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -r failed"; }
[ ! -e /usr/bin/zentrik-service ] && [ ! -e "$unit_file" ] || fail "dpkg -r left the program or the unit"
[ -f "$conf" ] || fail "dpkg -r removed the configuration"
[ -s "$state/zentrik.db" ] || fail "dpkg -r removed the data"
dpkg --purge zentrik-service >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg --purge failed"; }
[ ! -e /etc/zentrik ] || fail "dpkg --purge left /etc/zentrik"
[ -s "$state/zentrik.db" ] || fail "dpkg --purge removed the data"
[ "$(find /var/lib/systemd /etc/systemd -name "$unit*" 2>/dev/null | sort)" = "$helper_state_before" ] ||
    fail "dpkg --purge left systemd records of the unit"
echo "service_deb: the package's contents, unit, run as its user, removal and purge are right"
