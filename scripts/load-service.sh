#!/usr/bin/env bash
# Load check of the coefficient service on loopback: starts ventrix-service on 127.0.0.1 on a
# free port, runs wrk with a few connections for a few seconds against one coefficient query,
# fails on any socket error or non-2xx answer, prints the requests per second and stops the
# service with SIGTERM.
#   scripts/load-service.sh [path/to/ventrix-service]
# Without a path it uses the release (or ci) build, building the release one when there is none.
# LOAD_CONNECTIONS (default 4, at most 64), LOAD_THREADS (2, at most 8) and LOAD_SECONDS
# (5, at most 60) change the load.
set -euo pipefail
cd "$(dirname "$0")/.."

connections=${LOAD_CONNECTIONS:-4}
threads=${LOAD_THREADS:-2}
seconds=${LOAD_SECONDS:-5}
bounded() { [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le "$2" ]; }
bounded "$connections" 64 || { echo "load-service: LOAD_CONNECTIONS must be 1 to 64" >&2; exit 2; }
bounded "$threads" 8 || { echo "load-service: LOAD_THREADS must be 1 to 8" >&2; exit 2; }
bounded "$seconds" 60 || { echo "load-service: LOAD_SECONDS must be 1 to 60" >&2; exit 2; }
if [ "$threads" -gt "$connections" ]; then
    threads=$connections
fi
if ! command -v wrk >/dev/null; then
    echo "load-service: wrk is missing; scripts/install-deps.sh installs it" >&2
    exit 1
fi

program=${1:-}
if [ -z "$program" ]; then
    for preset in release ci; do
        if [ -x "build/$preset/service/server/ventrix-service" ]; then
            program=build/$preset/service/server/ventrix-service
            break
        fi
    done
fi
if [ -z "$program" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target ventrix-service
    program=build/release/service/server/ventrix-service
fi

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$program" --host 127.0.0.1 --port 0 2>"$work/service.log" &
pid=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^ventrix-service: listening on //p' "$work/service.log")
    [ -n "$url" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! $url =~ ^http://127\.0\.0\.1:([0-9]+)/ ]]; then
    echo "load-service: the service did not start" >&2
    cat "$work/service.log" >&2
    exit 1
fi
port=${BASH_REMATCH[1]}

# The query of a typical run, as the exchange prints it.
query='?a=-0.51193633238&b=0.39845204669&c=-0.09054302545&x=0.0001&y=0.0004&z=2.5e-07'
path=/${url#http://*/}
check=$(exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET %s%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' \
        "$path" "$query" >&3
    cat <&3)
if ! grep -q '^HTTP/1.1 200' <<<"$check"; then
    echo "load-service: the query is not answered with 200:" >&2
    echo "$check" >&2
    exit 1
fi

echo "load-service: $connections connections on $threads threads for ${seconds}s against $url" >&2
wrk --threads "$threads" --connections "$connections" --duration "${seconds}s" --timeout 5s \
    "$url$query" >"$work/wrk.txt"
cat "$work/wrk.txt" >&2

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=

failed=0
if grep -q 'Non-2xx or 3xx responses' "$work/wrk.txt"; then
    echo "load-service: FAIL: some answers were not 2xx" >&2
    failed=1
fi
if grep -q 'Socket errors' "$work/wrk.txt"; then
    echo "load-service: FAIL: socket errors" >&2
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "load-service: FAIL: the service ended with status $status on SIGTERM" >&2
    failed=1
fi
requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.txt")
logged=$(grep -c '" 200 ' "$work/service.log" || true)
# wrk leaves the requests still open at its deadline uncounted; the log holds those as well.
if [ -z "$requests" ] || [ "$logged" -lt "$requests" ]; then
    echo "load-service: FAIL: $logged requests logged as answered, wrk counted ${requests:-none}" >&2
    failed=1
fi
rate=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk.txt")
echo "requests per second: $rate ($requests requests, $connections connections, ${seconds}s)"
exit "$failed"
