#!/usr/bin/env bash
# cli/demo.sh BIN HOME OUT: the demo month's interface file and its error report on the
# embedded server.
# HOME holds the database and the demo user's password file (made under umask 077, never
# printed); a second run reuses both. The file and errores.pdf go into OUT.
set -euo pipefail
bin=$1 home=$2 out=$3
src=$(cd "$(dirname "$0")/.." && pwd)
export ZALMOR_HOME="$home"
mkdir -p "$home" "$out"
year=$(sed -n 's/.*kDemoYear = \([0-9]*\);.*/\1/p' "$src/server/db/Schema.h")
month=$(sed -n 's/.*kDemoMonth = \([0-9]*\);.*/\1/p' "$src/server/db/Schema.h")
db="sqlite:$home/zalmor.db"
if [ ! -s "$home/zalmor.db" ]; then
    "$bin/znmitzor-server" --db "$db" --init --seed-demo
fi
if [ ! -s "$home/demo.clave" ]; then
    # A lost password file is replaced: --update-user gives the existing user the new
    # password (and creates the user the first time). A failure leaves no half file.
    trap 'rm -f "$home/demo.clave.tmp"' EXIT
    rm -f "$home/demo.clave.tmp"
    (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$home/demo.clave.tmp")
    "$bin/znmitzor-server" --db "$db" --add-user DEMO --company all --update-user < "$home/demo.clave.tmp" >/dev/null
    mv "$home/demo.clave.tmp" "$home/demo.clave"
    trap - EXIT
fi
from=$(printf '%04d-%02d-01' "$year" "$month")
to=$(date -d "$from +1 month -1 day" +%Y-%m-%d)
rc=0
result=$("$bin/itzor" run --server local --user DEMO --company 1 --password-file "$home/demo.clave" \
    --from "$from" --to "$to" --types NSAP --header "INTERFAZ CONTABLE NOMINA $from A $to" \
    --dir "$out" --format txt --sep tab --report "$out/errores.pdf") || rc=$?
session=$(printf '%s\n' "$result" | sed -n '1p')
file=$(printf '%s\n' "$result" | sed -n '2p')
echo >&2
if [ -n "$file" ]; then
    echo "Archivo de interfaz: $file" >&2
else
    echo "No se generó el archivo de interfaz (código de salida $rc)" >&2
fi
if [ -n "$session" ]; then
    echo "El reporte de errores de la sesión $session, de nuevo:" >&2
    echo "  ZALMOR_HOME=$home $bin/itzor report --user DEMO --company 1 \\" >&2
    echo "      --password-file $home/demo.clave --session $session --pdf $out/errores.pdf" >&2
fi
exit $rc
