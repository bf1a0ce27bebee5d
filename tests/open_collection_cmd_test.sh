#!/usr/bin/env bash
# "Open hymn collection.cmd" under wine's cmd, started as Explorer starts it, from a folder
# named "Cântări și psalmi" beside the programs: a container dropped onto it, one whose name
# holds an "&", and none (carte.hymnes beside it). Each time the server must start and say
# so, and --open must reach the browser: a fake xdg-open on PATH, which wine's ShellExecuteW
# reaches through winebrowser, records the URL.
#
# Usage: tests/open_collection_cmd_test.sh BUILD_DIR (the Windows build, with drop_onto.exe)
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wine=${HYMNES_WINE:-$(command -v wine64 || command -v wine)}
export WINEDEBUG=-all

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/Cântări și psalmi"
mkdir -p "$folder" "$scratch/bin"
cp "$build/hymnes.exe" "$build/hymnes-serve.exe" "$source_dir/windows/Open hymn collection.cmd" \
    "$folder/"
cat >"$scratch/bin/xdg-open" <<SCRIPT
#!/bin/sh
echo "\$1" >>"$scratch/opened"
SCRIPT
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"
unset BROWSER

windows_path() { echo "Z:${1//\//\\}"; }

# One start: drop_onto.exe SCRIPT [FILE] in a process group of its own; waits for the line
# that says what it serves and for the browser, then stops it with Ctrl+C as a console does.
case_of() {
    local name=$1 expected=$2
    shift 2
    rm -f "$scratch/opened" "$scratch/out"
    setsid "$wine" "$build/drop_onto.exe" "$(windows_path "$folder/Open hymn collection.cmd")" "$@" \
        >"$scratch/out" 2>&1 </dev/null &
    local group=$!
    local served=""
    for _ in $(seq 300); do
        if grep -q "^Serving .*$expected at http://127.0.0.1:" "$scratch/out" 2>/dev/null &&
            [ -s "$scratch/opened" ]; then
            served=yes
            break
        fi
        sleep 0.1
    done
    kill -INT -- "-$group" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$group" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
    if [ -z "$served" ]; then
        echo "FAIL $name: said $(cat "$scratch/out"), opened $(cat "$scratch/opened" 2>/dev/null)" >&2
        return 1
    fi
    grep -qx "http://127.0.0.1:8423/" "$scratch/opened"
    echo "ok $name"
}

cp "$source_dir/examples/carte.hymnes" "$folder/Psalmi de seară.hymnes"
cp "$source_dir/examples/carte.hymnes" "$folder/Psalmi&imne.hymnes"
case_of "a container dropped" "Psalmi de seară.hymnes" "$(windows_path "$folder/Psalmi de seară.hymnes")"
case_of "a name with an &" "Psalmi&imne.hymnes" "$(windows_path "$folder/Psalmi&imne.hymnes")"
cp "$source_dir/examples/carte.hymnes" "$folder/carte.hymnes"
case_of "nothing dropped" "carte.hymnes"
