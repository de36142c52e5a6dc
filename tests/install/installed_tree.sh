#!/usr/bin/env bash
# tests/install/installed_tree.sh install|deb BUILD
# Installs the build (cmake --install into a temporary prefix, or the .deb that cpack
# makes, unpacked with dpkg-deb -x), checks that every installed file is there, then
# moves the build tree away and runs the demo month with the installed programs only:
# the server started from a configuration file alone, itzor against it over TCP.
set -euo pipefail
mode=$1 build=$2
t=$(mktemp -d /tmp/zalmor-instalado.XXXXXX)
moved="" pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    if [ -n "$moved" ]; then mv "$moved" "$build"; fi
    rm -rf "$t"
}
trap cleanup EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

files="bin/znmitzor-server bin/zalmor-host bin/itzor lib/zalmor/librtl.so lib/zalmor/libserver.so
lib/zalmor/modulos/libCNmItzor.so share/applications/zalmor-host.desktop
lib/systemd/system/znmitzor-server.service share/doc/zalmor/znmitzor-server.conf
share/man/man1/znmitzor-server.1 share/man/man1/zalmor-host.1 share/man/man1/itzor.1"

if [ "$mode" = install ]; then
    cmake --install "$build" --prefix "$t/p" >/dev/null
    p=$t/p
else
    (cd "$build" && cpack -G DEB -B "$t/deb" >"$t/cpack.log" 2>&1) || { cat "$t/cpack.log"; fail "cpack -G DEB"; }
    deb=$(ls "$t"/deb/*.deb)
    dpkg-deb -c "$deb" >"$t/contents"
    for f in $files; do
        grep -q " \./usr/$f\$" "$t/contents" || fail "dpkg-deb -c no lista usr/$f"
    done
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "Depends sin las bibliotecas: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -e "$deb" "$t/control"
    for s in postinst prerm postrm; do
        test -x "$t/control/$s" && sh -n "$t/control/$s" || fail "falta el guion $s, o no es sh válido"
    done
    grep -q 'systemctl start\|deb-systemd-invoke start' "$t/control/postinst" && fail "postinst arranca el servicio"
    dpkg-deb -x "$deb" "$t/x"
    p=$t/x/usr
fi
for f in $files; do test -e "$p/$f" || fail "falta $f"; done

mv "$build" "$build.lejos"
moved="$build.lejos"

# Every program and library finds its libraries inside the installed tree.
for f in "$p"/bin/* "$p"/lib/zalmor/*.so "$p"/lib/zalmor/modulos/*.so; do
    ! ldd "$f" | grep -q 'not found' || fail "$f: $(ldd "$f" | grep 'not found')"
done
env -u DISPLAY -u QT_QPA_PLATFORM "$p/bin/zalmor-host" --version >/dev/null || fail "zalmor-host --version"
"$p/bin/znmitzor-server" --config "$p/share/doc/zalmor/znmitzor-server.conf" --print-config >/dev/null \
    || fail "el ejemplo de configuración no se lee"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$t/znmitzor-server.conf" <<CONF
[servidor]
listen = 127.0.0.1:$port
db = sqlite:$t/datos/zalmor.db
output-root = $t/datos/servidor
CONF
export ZALMOR_HOME=$t/home
mkdir -p "$t/datos" "$t/salida"
(umask 077 && printf 'clave de la prueba instalada\n' >"$t/clave")
timeout 60 "$p/bin/znmitzor-server" --config "$t/znmitzor-server.conf" --init --seed-demo
timeout 60 "$p/bin/znmitzor-server" --config "$t/znmitzor-server.conf" --add-user DEMO --company all <"$t/clave" >/dev/null
"$p/bin/znmitzor-server" --config "$t/znmitzor-server.conf" >"$t/server.out" 2>"$t/server.err" &
pid=$!
for _ in $(seq 100); do grep -q '^Escuchando' "$t/server.out" && break; sleep 0.1; done
grep -q '^Escuchando' "$t/server.out" || { cat "$t/server.err"; fail "el servidor no escucha"; }
timeout 120 "$p/bin/itzor" run --server "127.0.0.1:$port" --user DEMO --company 1 --password-file "$t/clave" \
    --from 2024-01-01 --to 2024-01-31 --types NSAP --header "INTERFAZ CONTABLE NOMINA" --dir "$t/salida" \
    --format txt --sep tab --report "$t/salida/errores.pdf" >"$t/run.out" || fail "itzor run: $(cat "$t/run.out")"
ls "$t"/salida/ITZOR_*.txt >/dev/null || fail "no hay archivo de interfaz"
test -s "$t/salida/errores.pdf" || fail "no hay reporte de errores"
echo "== árbol instalado ($mode): el mes de demostración, sin el árbol de compilación"
