#!/bin/bash
# The server's folders, top to bottom: each includes only itself, those below it and
# the library's root headers (what a method receives, the registry); db/ and the root
# headers include nothing else of the server. Fails on an include that points up.
set -euo pipefail
cd "$(dirname "$0")"
layers=(app service methods run auth "" db)
rank() {
    local i
    for i in "${!layers[@]}"; do
        if [[ ${layers[$i]} == "$1" ]]; then echo "$i"; return; fi
    done
    echo -1
}
bad=0
while IFS= read -r file; do
    dir=${file%%/*}
    [[ $file == */* ]] || dir=""
    mine=$(rank "$dir")
    while IFS=: read -r line target; do
        tdir=${target#server/}
        if [[ $tdir == */* ]]; then tdir=${tdir%%/*}; else tdir=""; fi
        theirs=$(rank "$tdir")
        ok=1
        if ((theirs < 0 || mine < 0 || theirs < mine)); then ok=0; fi
        # db/ stands on nothing else of the server, not even the root headers.
        if [[ $dir == db && $tdir != db ]]; then ok=0; fi
        if ((ok == 0)); then
            echo "server/$file:$line incluye $target, que está por encima"
            bad=1
        fi
    done < <(grep -no '^#include "server/[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(git ls-files '*.cpp' '*.h')
if ((bad)); then exit 1; fi
echo "== capas: las carpetas de server/ solo incluyen hacia abajo"
