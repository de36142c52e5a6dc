#!/usr/bin/env bash
# tests/install/verify_unit.sh BUILD: systemd-analyze verify on the installed unit, its
# program and manual page those of a temporary install (skipped without systemd).
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze no está instalado (apt-get install systemd): se omite"
    exit 77
fi
t=$(mktemp -d /tmp/zalmor-unidad.XXXXXX)
trap 'rm -rf "$t"' EXIT
cmake --install "$build" --prefix "$t/p" >/dev/null
unit=$t/znmitzor-server.service
sed "s|/usr/bin/znmitzor-server|$t/p/bin/znmitzor-server|" "$t/p/lib/systemd/system/znmitzor-server.service" >"$unit"
grep -q '^ExecStart=/usr/bin/znmitzor-server --config /etc/zalmor/znmitzor-server.conf$' \
    "$t/p/lib/systemd/system/znmitzor-server.service"
out=$(MANPATH=$t/p/share/man systemd-analyze verify "$unit" 2>&1)
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
