#!/usr/bin/env bash
# deploy/varios-servidores.sh N [PUERTO]: several servers behind a balancer, on this
# machine, to try the deployment of docs/despliegue.md: a throwaway PostgreSQL with the
# demo data and the user DEMO, N znmitzor-server on one shared output folder, and HAProxy
# in TCP mode in front of them (deploy/haproxy.cfg.in) on 127.0.0.1:PUERTO (a free port
# when not given). Everything listens on loopback only and lives in one temporary folder;
# Ctrl-C, or any end of the script, stops all it started and removes that folder.
# The programs are ZALMOR_BIN's, else the checkout's build/bin, else those on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

usage() {
    echo "uso: $0 N [PUERTO]   (N servidores, de 1 a 16; PUERTO del balanceador, por omisión uno libre)" >&2
    exit 2
}
fail() {
    echo "varios-servidores: $*" >&2
    exit 1
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
count=$1
balancer_port=${2:-}
[[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 16 ] || usage
if [ -n "$balancer_port" ]; then
    [[ $balancer_port =~ ^[0-9]+$ ]] && [ "$balancer_port" -ge 1 ] && [ "$balancer_port" -le 65535 ] || usage
fi

bin=${ZALMOR_BIN:-$root/build/bin}
if [ ! -x "$bin/znmitzor-server" ]; then
    command -v znmitzor-server >/dev/null || fail "no se encuentra znmitzor-server: compile con ./make.sh build"
    bin=$(dirname "$(command -v znmitzor-server)")
fi
command -v haproxy >/dev/null || fail "falta HAProxy: apt-get install haproxy (./make.sh build lo instala)"
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || fail "falta PostgreSQL: apt-get install postgresql"

. "$here/postgres-temporal.sh"

work=""
server_pids=()
haproxy_pid=""

# Servers first, each finishing its running calls, while the balancer still carries
# their connections and the database still answers; then the balancer, then the
# database. A second Ctrl-C ends the servers at once.
stop_all() {
    trap - EXIT
    trap 'kill -KILL "${server_pids[@]}" 2>/dev/null || true' INT TERM HUP
    if [ ${#server_pids[@]} -gt 0 ]; then
        echo "== deteniendo los servidores (terminan las llamadas en curso; Ctrl-C otra vez para no esperar)" >&2
        kill -TERM "${server_pids[@]}" 2>/dev/null || true
        for pid in "${server_pids[@]}"; do
            while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
        done
    fi
    if [ -n "$haproxy_pid" ]; then
        kill -TERM "$haproxy_pid" 2>/dev/null || true
        wait "$haproxy_pid" 2>/dev/null || true
    fi
    pg_stop
    [ -z "$work" ] || rm -rf "$work"
    echo "== detenido todo lo que se arrancó" >&2
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

work=$(mktemp -d /tmp/zalmor-varios.XXXXXX)
chmod 700 "$work"
mkdir "$work/salida"

echo "== PostgreSQL" >&2
pg_start 300
export PGPASSFILE="$work/pgpass"
db_password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
(
    umask 077
    printf '127.0.0.1:%s:*:postgres:%s\n127.0.0.1:%s:zalmor:zalmor:%s\n' \
        "$PG_PORT" "$PG_PASSWORD" "$PG_PORT" "$db_password" > "$PGPASSFILE"
)
# The role's password goes in on standard input, never on a command line.
"$(pg_bindir)/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres >/dev/null <<SQL
CREATE ROLE zalmor LOGIN PASSWORD '$db_password';
CREATE DATABASE zalmor OWNER zalmor;
SQL
db="postgresql://zalmor@127.0.0.1:$PG_PORT/zalmor"
"$bin/znmitzor-server" --db "$db" --init --seed-demo >/dev/null
(umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$work/demo.clave")
"$bin/znmitzor-server" --db "$db" --add-user DEMO --company all < "$work/demo.clave" >/dev/null

# Each process in a session of its own, so that Ctrl-C reaches only this script, which
# stops them in order.
addresses=()
for i in $(seq 1 "$count"); do
    setsid "$bin/znmitzor-server" --listen 127.0.0.1:0 --db "$db" --output-root "$work/salida" \
        >"$work/servidor-$i.out" 2>"$work/servidor-$i.log" </dev/null &
    server_pids+=($!)
done
for i in $(seq 1 "$count"); do
    address=""
    for _ in $(seq 1 300); do
        address=$(sed -n 's/^Escuchando en \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/servidor-$i.out")
        [ -z "$address" ] || break
        kill -0 "${server_pids[$((i - 1))]}" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$address" ] || { cat "$work/servidor-$i.log" >&2; fail "el servidor $i no arrancó"; }
    addresses+=("$address")
done

[ -n "$balancer_port" ] || balancer_port=$(free_port)
servers=""
for i in $(seq 1 "$count"); do
    servers+="    server servidor$i ${addresses[$((i - 1))]}"$'\n'
done
shopt -u patsub_replacement 2>/dev/null || true
config=$(<"$here/haproxy.cfg.in")
config=${config//@BALANCEADOR@/127.0.0.1:$balancer_port}
config=${config//@RUTA@/$bin:/usr/bin:/bin}
config=${config//@COMPROBAR@/$here/comprobar-salud.sh}
config=${config//@INTERVALO@/2s}
config=${config//@SERVIDORES@/$servers}
printf '%s\n' "$config" > "$work/haproxy.cfg"
haproxy -c -q -f "$work/haproxy.cfg" || fail "HAProxy no acepta la configuración $work/haproxy.cfg"
setsid haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 </dev/null &
haproxy_pid=$!
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$balancer_port") 2>/dev/null && break
    kill -0 "$haproxy_pid" 2>/dev/null || { cat "$work/haproxy.log" >&2; fail "HAProxy no arrancó"; }
    sleep 0.1
done

year=$(sed -n 's/.*kDemoYear = \([0-9]*\);.*/\1/p' "$root/server/db/Schema.h" 2>/dev/null)
month=$(sed -n 's/.*kDemoMonth = \([0-9]*\);.*/\1/p' "$root/server/db/Schema.h" 2>/dev/null)
from=$(printf '%04d-%02d-01' "${year:-2024}" "${month:-1}")
to=$(date -d "$from +1 month -1 day" +%Y-%m-%d)
# Beside the programs of a build (bin/ and lib/); installed, the host finds it by name.
module=libCNmItzor.so
[ ! -e "$(dirname "$bin")/lib/$module" ] || module=$(dirname "$bin")/lib/$module

cat <<EOF

Balanceador (HAProxy, modo TCP): 127.0.0.1:$balancer_port
$(for i in $(seq 1 "$count"); do
    echo "  servidor $i: ${addresses[$((i - 1))]}, pid ${server_pids[$((i - 1))]}, registro $work/servidor-$i.log"
done)
PostgreSQL: 127.0.0.1:$PG_PORT, base zalmor, usuario zalmor (clave en $PGPASSFILE)
Carpeta de salida compartida: $work/salida
Configuración de HAProxy: $work/haproxy.cfg

Usuario DEMO, empresa 1; su clave está en $work/demo.clave

  $bin/itzor run --server 127.0.0.1:$balancer_port --user DEMO --company 1 \\
      --password-file $work/demo.clave --from $from --to $to --types NSAP \\
      --header "INTERFAZ DE PRUEBA" --dir . --format txt --sep tab

  $bin/zalmor-host --server 127.0.0.1:$balancer_port --user DEMO $module

Ctrl-C lo detiene todo.
EOF

# A server that ends (stopped by hand to see the others take over) is said once;
# the balancer ending ends the trial.
told=()
while kill -0 "$haproxy_pid" 2>/dev/null; do
    for i in $(seq 1 "$count"); do
        if [ -z "${told[$i]:-}" ] && ! kill -0 "${server_pids[$((i - 1))]}" 2>/dev/null; then
            echo "== el servidor $i terminó; su registro: $work/servidor-$i.log" >&2
            told[i]=1
        fi
    done
    sleep 1
done
cat "$work/haproxy.log" >&2
fail "HAProxy terminó"
