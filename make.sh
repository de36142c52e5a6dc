#!/usr/bin/env bash
# ./make.sh build   install what is missing and build into ./build
# ./make.sh demo    build, then the demo month's interface file into ./salida on the embedded server
# ./make.sh test    build, start a throwaway PostgreSQL cluster on loopback, run every test,
#                   the server, remote, transfer and data suites again with ASan and UBSan,
#                   then each fuzz target for ZALMOR_FUZZ_SECONDS (default 3; 0 skips)
# ./make.sh with-pg CMD...   run CMD with such a cluster in ZALMOR_TEST_PG
# ./make.sh sanitize [ctest args]   only those suites, with ASan and UBSan, in ./build-asan
# ./make.sh deb     build, then the Debian package (cpack -G DEB) into ./build
# ./make.sh check   list the sources that differ from .clang-format; fails when one does
# ./make.sh fuzz [SECONDS] [NAME...]   build the fuzz targets (clang, sanitizers) in
#                   ./build-fuzz and run each (or fuzz_NAME) for SECONDS (default 60) from
#                   its seeds in fuzz/corpus/NAME/
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${ZALMOR_BUILD:-$ROOT/build}

PACKAGES="qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc libgl-dev
libgrpc++-dev protobuf-compiler-grpc grpc-proto libprotobuf-dev protobuf-compiler libsodium-dev
libsqlite3-dev sqlite3 postgresql xvfb poppler-utils fonts-dejavu-core fonts-liberation2 ninja-build
pkg-config cmake g++ python3 util-linux qt6-translations-l10n clang libclang-rt-14-dev libpq-dev clang-format-14
help2man libsystemd-dev systemd dpkg-dev openssl haproxy"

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
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} -DZALMOR_WERROR=${ZALMOR_WERROR:-OFF} >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}

FUZZ_BUILD=${ZALMOR_FUZZ_BUILD:-$ROOT/build-fuzz}

# Each target runs from its seeds with a working corpus of its own (the seeds in the tree
# stay as they are); an input that finds a fault is kept in build-fuzz/hallazgos/. A single
# allocation over 256 MiB is a finding too: no input of a few KiB needs one, and a reader
# that sizes memory by a length it has not checked against its bytes shows that way.
# ./make.sh fuzz [SECONDS] [NAME...]: every target, or those named (fuzz_NAME).
fuzz() {
    local secs=${1:-60} rc=0 work name seeds
    shift || true
    local names=("$@")
    if [ ${#names[@]} -eq 0 ]; then
        for seeds in "$ROOT"/fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
    fi
    install_packages
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZALMOR_FUZZ=ON >/dev/null
    cmake --build "$FUZZ_BUILD" --target fuzz_targets -j "$(nproc)"
    work=$(mktemp -d /tmp/zalmor-fuzz.XXXXXX)
    mkdir -p "$FUZZ_BUILD/hallazgos"
    for name in "${names[@]}"; do
        seeds="$ROOT/fuzz/corpus/$name"
        mkdir -p "$work/$name"
        if "$FUZZ_BUILD/bin/fuzz_$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
            -artifact_prefix="$FUZZ_BUILD/hallazgos/$name-" "$work/$name" "$seeds" >"$work/$name.log" 2>&1; then
            echo "== fuzz_$name: $(grep -E '^Done ' "$work/$name.log" | tail -n 1)"
        else
            rc=1
            tail -n 40 "$work/$name.log"
            echo "== fuzz_$name: FALLÓ (entrada en $FUZZ_BUILD/hallazgos/)" >&2
        fi
    done
    rm -rf "$work"
    return $rc
}

SAN_BUILD=${ZALMOR_SANITIZE_BUILD:-$ROOT/build-asan}

# The server, remote, transfer and data suites again, built with gcc's AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan (only those tests and what they link), run with
# the cluster already in ZALMOR_TEST_PG. -O1 and line tables keep the build short.
sanitize_tests() {
    CC=gcc CXX=g++ cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DZALMOR_SANITIZE=ON >/dev/null
    cmake --build "$SAN_BUILD" -j "$(nproc)"
    # Leak detection stays on: these suites end with nothing of ours left allocated.
    (cd "$SAN_BUILD" && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --output-on-failure -j "$(nproc)" "$@")
}

# ./make.sh sanitize [ctest args]: the sanitizer run alone, with a cluster of its own.
sanitize() {
    install_packages
    trap pg_stop EXIT
    pg_start_tests
    export QT_QPA_PLATFORM=offscreen
    export ZALMOR_REQUIRE_PG=1
    sanitize_tests "$@"
}

# The tests' cluster, in ZALMOR_TEST_PG; pg_stop ends it.
. "$ROOT/deploy/postgres-temporal.sh"
pg_start_tests() {
    pg_start
    export ZALMOR_TEST_PG="postgresql://postgres:$PG_PASSWORD@127.0.0.1:$PG_PORT/postgres"
    echo "== PostgreSQL de pruebas en 127.0.0.1:$PG_PORT"
}

run_tests() {
    build
    trap pg_stop EXIT
    pg_start_tests
    export QT_QPA_PLATFORM=offscreen
    export ZALMOR_REQUIRE_PG=1
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/zalmor-xdg.XXXXXX); export XDG_RUNTIME_DIR
    chmod 700 "$XDG_RUNTIME_DIR"
    local rc=0
    (cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" "$@") || rc=$?
    echo "== con AddressSanitizer y UndefinedBehaviorSanitizer"
    sanitize_tests "$@" || rc=1
    rm -rf "$XDG_RUNTIME_DIR"
    # A short run of every fuzz target, so a reader that breaks on odd input shows here.
    # Targets listed in fuzz/known-findings (a finding someone is fixing) wait there.
    local secs=${ZALMOR_FUZZ_SECONDS:-3} names=() seeds name
    if [ "$secs" != 0 ]; then
        for seeds in "$ROOT"/fuzz/corpus/*/; do
            name=$(basename "$seeds")
            if grep -qE "^$name( |$)" "$ROOT/fuzz/known-findings" 2>/dev/null; then
                echo "== fuzz_$name: omitido en las pruebas ($(grep -E "^$name( |$)" "$ROOT/fuzz/known-findings"))"
            else
                names+=("$name")
            fi
        done
        fuzz "$secs" "${names[@]}" || rc=1
    fi
    return $rc
}

# Runs a command with a throwaway cluster in ZALMOR_TEST_PG (for running tests by hand).
with_pg() {
    trap pg_stop EXIT
    pg_start_tests
    local rc=0
    "$@" || rc=$?
    return $rc
}

# The main job on the embedded default: a database and a demo user of its own under the
# checkout (never the user's $ZALMOR_HOME), then the demo month's run into ./salida/.
demo() {
    build
    "$ROOT/cli/demo.sh" "$BUILD/bin" "$ROOT/demo" "$ROOT/salida"
}

# One .deb of everything cmake --install puts in place, under /usr.
deb() {
    build
    (cd "$BUILD" && cpack -G DEB)
}

# The sources git knows that clang-format would change; fails when there is one.
check() {
    install_packages
    local bad=() n=0 f
    while IFS= read -r f; do
        n=$((n + 1))
        clang-format-14 --style=file "$f" | cmp -s - "$f" || bad+=("$f")
    done < <(git -C "$ROOT" ls-files '*.cpp' '*.h')
    if [ ${#bad[@]} -gt 0 ]; then
        printf '%s\n' "${bad[@]}"
        echo "error: ${#bad[@]} de $n archivos no siguen .clang-format (clang-format-14 -i ARCHIVO los arregla)" >&2
        return 1
    fi
    echo "== formato: los $n archivos siguen .clang-format"
    "$ROOT/server/layers.sh"
}

cmd=${1:-build}
shift || true
case "$cmd" in
    build) build ;;
    demo) demo ;;
    test) run_tests "$@" ;;
    with-pg) with_pg "$@" ;;
    fuzz) fuzz "$@" ;;
    sanitize) sanitize "$@" ;;
    check) check ;;
    deb) deb ;;
    *) echo "uso: $0 build|demo|deb|test [args de ctest]|with-pg CMD...|fuzz [SEGUNDOS]|sanitize [args de ctest]|check" >&2; exit 2 ;;
esac
