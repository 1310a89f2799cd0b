#!/usr/bin/env bash
# Runs the ventrix-service program on 127.0.0.1: checks its options, one request, the access
# log, and that SIGTERM and SIGINT each stop it cleanly with status 0.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/log" ] && sed 's/^/  log: /' "$work/log" >&2
    exit 1
}

help=$("$program" --help)
for name in VENTRIX_SERVICE_HOST VENTRIX_SERVICE_PORT VENTRIX_SERVICE_PATH VENTRIX_TAPER_EXPONENT; do
    grep -q "$name" <<<"$help" || fail "--help does not name $name"
done
status=0
"$program" --port 70000 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "a port out of range exits $status, not 2"
status=0
VENTRIX_TAPER_EXPONENT=0 "$program" --port 0 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "a taper exponent of 0 from the environment exits $status, not 2"

# Sends one GET to 127.0.0.1 and prints the response body.
get() {
    local port=$1 target=$2
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$target" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}

for signal in TERM INT; do
    : >"$work/log"
    VENTRIX_TAPER_EXPONENT=4 "$program" --host 127.0.0.1 --port 0 --path /k 2>"$work/log" &
    pid=$!
    url=
    for _ in $(seq 100); do
        url=$(sed -n 's/^ventrix-service: listening on //p' "$work/log")
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || fail "no 'listening on' line"
    [[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/k$ ]] || fail "unexpected address $url"
    port=${BASH_REMATCH[1]}
    [ "$(get "$port" /healthz)" = ok ] || fail "/healthz does not answer ok"
    answer=$(get "$port" '/k?a=1&b=1&c=1&x=0&y=0&z=0' | tr -d '\r')
    [ "$answer" = "-3.1415926535897931 4 0 4" ] || fail "answer with K=4 is '$answer'"
    kill "-$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || fail "SIG$signal ends the program with status $status"
    grep -q "\"GET /k?a=1&b=1&c=1&x=0&y=0&z=0 HTTP/1.1\" 200 " "$work/log" ||
        fail "no access-log line for the query"
    [ "$(grep -c '" [0-9][0-9][0-9] [0-9]*$' "$work/log")" -eq 2 ] ||
        fail "not one access-log line per request"
    grep -q "stopped on SIG$signal" "$work/log" || fail "no stop line for SIG$signal"
done
echo "ventrix-service: options, answer, log and stop on SIGTERM and SIGINT are as expected"
