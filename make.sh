#!/usr/bin/env bash
# ./make.sh build   install what is missing and build into ./build
# ./make.sh test    build, start a throwaway PostgreSQL cluster on loopback, run every test
# ./make.sh with-pg CMD...   run CMD with such a cluster in ZALMOR_TEST_PG
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${ZALMOR_BUILD:-$ROOT/build}

PACKAGES="qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc libgl-dev
libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libsodium-dev
libsqlite3-dev sqlite3 postgresql xvfb poppler-utils fonts-dejavu-core fonts-liberation2 ninja-build
pkg-config cmake g++ python3 util-linux qt6-translations-l10n"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
    local missing=()
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== instalando: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build() {
    install_packages
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}

PG_DIR=""
pg_stop() {
    [ -n "$PG_DIR" ] || return 0
    local bin; bin=$(pg_bindir)
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$bin/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    else
        "$bin/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PG_DIR"
    PG_DIR=""
}

pg_bindir() { ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1; }

free_port() {
    python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

pg_start() {
    local bin port pass
    bin=$(pg_bindir)
    port=$(free_port)
    pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    PG_DIR=$(mktemp -d /tmp/zalmor-pg.XXXXXX)
    printf '%s\n' "$pass" > "$PG_DIR/pwfile"
    chmod 600 "$PG_DIR/pwfile"
    local run=()
    if [ "$(id -u)" = 0 ]; then
        chown -R postgres:postgres "$PG_DIR"
        chmod 700 "$PG_DIR"
        run=(runuser -u postgres --)
    fi
    "${run[@]}" "$bin/initdb" -D "$PG_DIR/data" -U postgres --pwfile="$PG_DIR/pwfile" \
        --auth-host=scram-sha-256 --auth-local=peer -E UTF8 --locale=C.UTF-8 >"$PG_DIR/initdb.log" 2>&1 \
        || { cat "$PG_DIR/initdb.log"; echo "error: no se pudo crear el clúster PostgreSQL" >&2; return 1; }
    "${run[@]}" "$bin/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 30 \
        -o "-p $port -k $PG_DIR -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off" start >/dev/null \
        || { cat "$PG_DIR/server.log"; echo "error: no se pudo arrancar PostgreSQL" >&2; return 1; }
    export ZALMOR_TEST_PG="postgresql://postgres:$pass@127.0.0.1:$port/postgres"
    echo "== PostgreSQL de pruebas en 127.0.0.1:$port"
}

run_tests() {
    build
    trap pg_stop EXIT
    pg_start
    export QT_QPA_PLATFORM=offscreen
    export ZALMOR_REQUIRE_PG=1
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/zalmor-xdg.XXXXXX); export XDG_RUNTIME_DIR
    chmod 700 "$XDG_RUNTIME_DIR"
    local rc=0
    (cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" "$@") || rc=$?
    rm -rf "$XDG_RUNTIME_DIR"
    return $rc
}

# Runs a command with a throwaway cluster in ZALMOR_TEST_PG (for running tests by hand).
with_pg() {
    trap pg_stop EXIT
    pg_start
    local rc=0
    "$@" || rc=$?
    return $rc
}

cmd=${1:-build}
shift || true
case "$cmd" in
    build) build ;;
    test) run_tests "$@" ;;
    with-pg) with_pg "$@" ;;
    *) echo "uso: $0 build|test [args de ctest]|with-pg CMD..." >&2; exit 2 ;;
esac
