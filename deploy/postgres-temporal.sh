# A throwaway PostgreSQL cluster on loopback, for ./make.sh (the tests' cluster) and
# deploy/varios-servidores.sh. Sourced, not run.
#   pg_start        initdb and start it in a new folder; sets PG_DIR, PG_PORT, PG_PASSWORD
#                   (of the superuser postgres, also in PG_DIR/pwfile, mode 600)
#   pg_stop         stop it and remove its folder
# Run as root, the cluster belongs to the user postgres, as a packaged one does.

PG_DIR=""
PG_PORT=""
PG_PASSWORD=""

pg_bindir() { ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1; }

free_port() {
    python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

pg_as_owner() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_stop() {
    [ -n "$PG_DIR" ] || return 0
    pg_as_owner "$(pg_bindir)/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$PG_DIR"
    PG_DIR=""
}

# pg_start [MAX_CONNECTIONS]
pg_start() {
    local bin
    bin=$(pg_bindir)
    PG_PORT=$(free_port)
    PG_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    PG_DIR=$(mktemp -d /tmp/zalmor-pg.XXXXXX)
    printf '%s\n' "$PG_PASSWORD" > "$PG_DIR/pwfile"
    chmod 600 "$PG_DIR/pwfile"
    if [ "$(id -u)" = 0 ]; then
        chown -R postgres:postgres "$PG_DIR"
        chmod 700 "$PG_DIR"
    fi
    pg_as_owner "$bin/initdb" -D "$PG_DIR/data" -U postgres --pwfile="$PG_DIR/pwfile" \
        --auth-host=scram-sha-256 --auth-local=peer -E UTF8 --locale=C.UTF-8 >"$PG_DIR/initdb.log" 2>&1 \
        || { cat "$PG_DIR/initdb.log"; echo "error: no se pudo crear el clúster PostgreSQL" >&2; return 1; }
    pg_as_owner setsid -w "$bin/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 30 \
        -o "-p $PG_PORT -k $PG_DIR -c listen_addresses=127.0.0.1 -c max_connections=${1:-200} -c fsync=off" \
        start >/dev/null \
        || { cat "$PG_DIR/server.log"; echo "error: no se pudo arrancar PostgreSQL" >&2; return 1; }
}
