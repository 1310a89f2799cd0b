#!/usr/bin/env bash
# Takes the picture of the desk dialog after a run of the bundled sample survey, as a real X
# server draws it: starts a virtual X display (Xvfb) on a free display number, runs
# ventrix-desk on it with the sample filled in, presses Go, waits for the run to end and saves
# the window as desk.png in the folder given (default: a new temporary folder, named at the
# end). With --plot first, it opens "Plot..." after the run and saves the plot window as
# plot-window.png instead. The pictures in docs/ are replaced only by copying them there.
#   scripts/screenshot-desk.sh [--plot] [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ventrix-desk >&2

plot=()
name=desk.png
if [ "${1:-}" = "--plot" ]; then
    plot=(--plot)
    name=plot-window.png
    shift
fi
folder=${1:-$(mktemp -d "${TMPDIR:-/tmp}/ventrix-screenshot-XXXXXX")}
[ -d "$folder" ] || { echo "screenshot-desk: '$folder' is not a folder" >&2; exit 2; }
out=$folder/$name
scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
display=$(tr -d '[:space:]' <"$scratch/display")
[ -n "$display" ] || { echo "screenshot-desk: Xvfb did not start" >&2; exit 1; }

# A settings-free run: no configuration file, the built-in coefficient service.
mkdir -m 700 "$scratch/config" "$scratch/runtime"
env -u VENTRIX_SERVICE_ADDRESS -u VENTRIX_TAPER_EXPONENT \
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
    build/release/app/ventrix-desk --survey examples/sample.xyz --low-pass 360 --high-pass 9 \
    --go "${plot[@]}" --screenshot "$out"
echo "screenshot-desk: wrote $out" >&2
