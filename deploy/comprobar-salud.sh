#!/bin/sh
# HAProxy's external check of one znmitzor-server: HAProxy gives the server's address
# and port as the third and fourth arguments, and takes exit 0 as "up". The server
# answers SERVING only while it reaches its database and can write its output root, and
# no longer once it drains on SIGTERM.
# HAProxy starts the check with an empty environment. For servers with TLS the check
# needs the authority that signed their certificate and the name it was made for, the
# balancer's: ZALMOR_TLS_CA and ZALMOR_TLS_TARGET_NAME, read from this file when it exists.
settings=/etc/zalmor/comprobar-salud.env
if [ -r "$settings" ]; then
    . "$settings"
    export ZALMOR_TLS_CA ZALMOR_TLS_TARGET_NAME
fi
exec znmitzor-server --health "$3:$4" >/dev/null
