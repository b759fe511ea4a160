#!/usr/bin/env bash
# A MariaDB server of the tests' own, for passes against a real SIS server
# through MariaDB's ODBC connector: Debian's mariadb-server-core, data in
# FOLDER (in the build tree), listening on a free loopback port and a socket in
# a private folder of /tmp (a socket path must stay short), root without a
# password on that socket only, the SIS account `schadm` (password kqzv) on
# the port.
#
#   sis_mariadb.sh start FOLDER   stops a server left there by an earlier run,
#                                 makes fresh data, starts it and writes
#                                 FOLDER/server.env (MYSQL, MYSQLSOCKET,
#                                 MYSQLPORT) for the tests
#   sis_mariadb.sh stop FOLDER    stops it and removes its data
#
# As root the server runs as the user mysql where it exists, else nobody,
# with its data where that user may write (FOLDER itself when that user can
# reach it, else a private folder in /tmp named in FOLDER/data-folder).
set -euo pipefail

action="${1:?usage: sis_mariadb.sh start|stop FOLDER}"
folder="${2:?usage: sis_mariadb.sh start|stop FOLDER}"
sis_password=kqzv

for tool in mariadbd mariadb-install-db mariadb; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
        echo "sis_mariadb.sh: $tool is not installed (Debian: mariadb-server-core, mariadb-client-core)" >&2
        exit 1
    fi
done
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)

server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    if id mysql >/dev/null 2>&1; then server_user=mysql; else server_user=nobody; fi
fi
as_server_user=(runuser -u "$server_user" --)
[ "$(id -u)" -eq 0 ] || as_server_user=()

data_folder() {
    if [ -f "$folder/data-folder" ]; then cat "$folder/data-folder"; else echo "$folder/data"; fi
}

stop_server() {
    local data pid
    data=$(data_folder)
    # The server's own pid file first (the recorded pid may be runuser's).
    for pidfile in "$(cat "$folder/socket-folder" 2>/dev/null)/pid" "$folder/server.pid"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid"
            for _ in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
    done
    if [ -f "$folder/socket-folder" ]; then
        rm -rf "$(cat "$folder/socket-folder")"
    fi
    if [ -f "$folder/data-folder" ]; then
        rm -rf "$data"
    fi
    rm -rf "$folder/data" "$folder/data-folder" "$folder/socket-folder" "$folder/server.env" \
        "$folder/server.pid"
}

free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

case "$action" in
stop)
    stop_server
    echo "sis_mariadb.sh: stopped the server in $folder"
    ;;
start)
    mkdir -p "$folder"
    folder=$(cd "$folder" && pwd)
    stop_server
    data="$folder/data"
    mkdir -p "$data"
    if [ ${#as_server_user[@]} -gt 0 ]; then
        chown "$server_user" "$data"
        if ! "${as_server_user[@]}" test -w "$data"; then
            rmdir "$data"
            data=$(mktemp -d /tmp/tellavo-sis-mariadb.XXXXXX)
            chown "$server_user" "$data"
            echo "$data" >"$folder/data-folder"
        fi
    fi
    sockets=$(mktemp -d /tmp/tellavo-maria.XXXXXX)
    chmod 755 "$sockets"
    [ ${#as_server_user[@]} -eq 0 ] || chown "$server_user" "$sockets"
    echo "$sockets" >"$folder/socket-folder"
    "${as_server_user[@]}" mariadb-install-db --no-defaults --datadir="$data" \
        --auth-root-authentication-method=normal --skip-test-db >"$folder/install-db.log" 2>&1 || {
        echo "sis_mariadb.sh: mariadb-install-db failed:" >&2
        cat "$folder/install-db.log" >&2
        exit 1
    }
    started=0
    for _ in 1 2 3; do
        port=$(free_port)
        "${as_server_user[@]}" "$mariadbd" --no-defaults --datadir="$data" --port="$port" \
            --bind-address=127.0.0.1 --socket="$sockets/s" --pid-file="$sockets/pid" \
            --skip-log-bin --innodb-flush-log-at-trx-commit=0 \
            --character-set-server=utf8mb4 --collation-server=utf8mb4_bin \
            >"$folder/server.log" 2>&1 &
        echo $! >"$folder/server.pid"
        for _ in $(seq 1 150); do
            if mariadb --no-defaults --socket="$sockets/s" -u root -e 'select 1' >/dev/null 2>&1; then
                started=1
                break
            fi
            kill -0 "$(cat "$folder/server.pid")" 2>/dev/null || break
            sleep 0.2
        done
        [ "$started" -eq 1 ] && break
    done
    if [ "$started" -ne 1 ]; then
        echo "sis_mariadb.sh: the server did not start:" >&2
        cat "$folder/server.log" >&2 || true
        exit 1
    fi
    mariadb --no-defaults --socket="$sockets/s" -u root -e \
        "CREATE USER 'schadm'@'127.0.0.1' IDENTIFIED BY '$sis_password'; CREATE USER 'schadm'@'localhost' IDENTIFIED BY '$sis_password';"
    cat >"$folder/server.env" <<EOF
MYSQL=$(command -v mariadb)
MYSQLSOCKET=$sockets/s
MYSQLHOST=127.0.0.1
MYSQLPORT=$port
EOF
    echo "sis_mariadb.sh: MariaDB ($("$mariadbd" --version)) on 127.0.0.1:$port, data in $data"
    ;;
*)
    echo "usage: sis_mariadb.sh start|stop FOLDER" >&2
    exit 2
    ;;
esac
