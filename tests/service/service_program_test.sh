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
for name in VENTRIX_SERVICE_HOST VENTRIX_SERVICE_PORT VENTRIX_SERVICE_PATH VENTRIX_TAPER_EXPONENT \
    VENTRIX_SERVICE_MAX_CONNECTIONS VENTRIX_SERVICE_MAX_CONNECTIONS_PER_ADDRESS \
    VENTRIX_SERVICE_MAX_HEADER_BYTES VENTRIX_SERVICE_REQUEST_TIMEOUT VENTRIX_SERVICE_THREADS \
    --taper; do
    grep -q -- "$name" <<<"$help" || fail "--help does not name $name"
done
[[ $("$program" --version) =~ ^ventrix-service\ [0-9]+(\.[0-9]+)+$ ]] ||
    fail "--version prints '$("$program" --version)'"
# Every wrong setting exits 2 with the program's name in front of each line it prints.
while IFS='|' read -r variable args; do
    status=0
    # shellcheck disable=SC2086
    env $variable "$program" $args 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "'$variable $args' exits $status, not 2"
    [ -s "$work/err" ] || fail "'$variable $args' says nothing"
    if grep -qv '^ventrix-service: ' "$work/err"; then
        fail "'$variable $args' prints a line without the program's name: $(cat "$work/err")"
    fi
done <<'CASES'
|--port 70000
VENTRIX_TAPER_EXPONENT=0|--port 0
|--taper -1
|--taper-exponent nan
|--max-connections 0
VENTRIX_SERVICE_MAX_HEADER_BYTES=10|--port 0
|--request-timeout 0
|--no-such-option
CASES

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
    # The old spelling of the taper option still works.
    "$program" --host 127.0.0.1 --port 0 --path /k --taper-exponent 4 2>"$work/log" &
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
