#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, for passes against a real SIS server
# through psqlODBC: Debian's postgresql, data in FOLDER (in the build tree),
# listening on a free loopback port only (no socket anywhere else), with a
# superuser `pgadmin` and the SIS account `schadm` (password kqzv, may create
# databases), both behind SCRAM passwords.
#
#   sis_postgres.sh start FOLDER   stops a server left there by an earlier run,
#                                  makes a fresh cluster, starts it and writes
#                                  FOLDER/server.env (PGBIN, PGPORT, PGHOST,
#                                  admin user and password) for the tests
#   sis_postgres.sh stop FOLDER    stops it and removes its data
#
# The server refuses to run as root: as root it runs as the user postgres
# (Debian's package makes it), or nobody, with its data where that user may
# write (FOLDER itself when the user can reach it, else a private folder in
# /tmp named in FOLDER/data-folder).
set -euo pipefail

action="${1:?usage: sis_postgres.sh start|stop FOLDER}"
folder="${2:?usage: sis_postgres.sh start|stop FOLDER}"
admin_password=pgadmin-for-tests
sis_password=kqzv

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$pgbin" ] || [ ! -x "$pgbin/pg_ctl" ]; then
    echo "sis_postgres.sh: PostgreSQL's server programs are not installed (Debian: postgresql)" >&2
    exit 1
fi

as_server_user=()
server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    if id postgres >/dev/null 2>&1; then server_user=postgres; else server_user=nobody; fi
    as_server_user=(runuser -u "$server_user" --)
fi

data_folder() {
    if [ -f "$folder/data-folder" ]; then cat "$folder/data-folder"; else echo "$folder/data"; fi
}

stop_server() {
    local data
    data=$(data_folder)
    if [ -f "$data/postmaster.pid" ]; then
        "${as_server_user[@]}" "$pgbin/pg_ctl" -D "$data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
            true
    fi
    if [ -f "$folder/data-folder" ]; then
        rm -rf "$data"
    fi
    rm -rf "$folder/data" "$folder/data-folder" "$folder/server.env"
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
    echo "sis_postgres.sh: stopped the server in $folder"
    ;;
start)
    mkdir -p "$folder"
    folder=$(cd "$folder" && pwd)
    stop_server
    data="$folder/data"
    if [ ${#as_server_user[@]} -gt 0 ]; then
        mkdir -p "$data"
        chown "$server_user" "$data"
        if ! "${as_server_user[@]}" test -w "$data"; then
            rmdir "$data"
            data=$(mktemp -d /tmp/tellavo-sis-postgres.XXXXXX)
            chown "$server_user" "$data"
            echo "$data" >"$folder/data-folder"
        fi
    fi
    pwfile=$(mktemp)
    echo "$admin_password" >"$pwfile"
    chmod 644 "$pwfile"
    "${as_server_user[@]}" "$pgbin/initdb" -D "$data" -U pgadmin --pwfile="$pwfile" \
        --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || {
        rm -f "$pwfile"
        echo "sis_postgres.sh: initdb failed:" >&2
        cat "$folder/initdb.log" >&2
        exit 1
    }
    rm -f "$pwfile"
    started=0
    for _ in 1 2 3; do
        port=$(free_port)
        if "${as_server_user[@]}" "$pgbin/pg_ctl" -D "$data" -w -t 60 -l "$data/server.log" \
            -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c fsync=off" \
            start >/dev/null; then
            started=1
            break
        fi
    done
    if [ "$started" -ne 1 ]; then
        echo "sis_postgres.sh: the server did not start:" >&2
        cat "$data/server.log" >&2 || true
        exit 1
    fi
    PGPASSWORD="$admin_password" "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" \
        -U pgadmin -d postgres \
        -c "CREATE ROLE schadm LOGIN CREATEDB PASSWORD '$sis_password'"
    cat >"$folder/server.env" <<EOF
PGBIN=$pgbin
PGHOST=127.0.0.1
PGPORT=$port
PGADMIN=pgadmin
PGADMINPASSWORD=$admin_password
EOF
    echo "sis_postgres.sh: PostgreSQL ($("$pgbin/postgres" --version)) on 127.0.0.1:$port, data in $data"
    ;;
*)
    echo "usage: sis_postgres.sh start|stop FOLDER" >&2
    exit 2
    ;;
esac
