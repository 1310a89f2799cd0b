#!/usr/bin/env bash
# Load and abuse check of the coefficient service, on loopback only, bounded in time (about
# 40 s; every case stops by itself):
#   1. wrk at 1, 64 and 512 connections against one coefficient query: requests/s, p99, errors;
#   2. while 64 slow-header, 500 idle, 8 huge-header and 8 huge-body connections are held,
#      200 normal requests must each be answered correctly within 1 s;
#   3. 100 requests sent in one write must all be answered, in order;
#   4. memory after all this within twice the memory before;
#   5. with a log nobody reads, /healthz still answers, the dropped lines are counted in the
#      log once it is read again, and SIGTERM still stops the service;
#   6. with the default limits: heads of up to the header limit made of thousands of
#      parameters, header lines or cookies are each answered within 1 s; connections refused
#      from one address for 3 s are logged at most ten a second (the limit all refusal and 4xx
#      lines share), the rest counted in "... N more lines left out" lines; 10,000 idle, slow and
#      kept-alive connections from 20 addresses (127.0.0.10-29) cost at most 150 MB and leave
#      200 of 200 normal requests from 127.0.0.1 answered within 1 s.
# Measured on a busy 2-core machine: 36-40 s in all, 6-8 s of it for the last case.
# Prints the figures and exits 1 when any case fails.
#   scripts/load-service.sh [path/to/ventrix-service]
# Without a path it uses the release (or ci) build, building the release one when there is none.
# LOAD_SECONDS (default 3, at most 30) is the length of each wrk run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${LOAD_SECONDS:-3}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 30 ]; then
    echo "load-service: LOAD_SECONDS must be 1 to 30" >&2
    exit 2
fi
for tool in wrk python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "load-service: $tool is missing; scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done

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
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        if kill -0 "$p" 2>/dev/null; then
            kill -KILL "$p" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "load-service: FAIL: $*"
    failures=$((failures + 1))
}

# Starts the service with its log on $1; sets pid and port.
start_service() {
    local log=$1
    "$program" --host 127.0.0.1 --port 0 2>"$log" &
    pid=$!
    pids+=("$pid")
    port=
    for _ in $(seq 100); do
        local url
        url=$(sed -n 's/^ventrix-service: listening on //p' "$log" 2>/dev/null || true)
        if [[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/ ]]; then
            port=${BASH_REMATCH[1]}
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "load-service: the service did not start" >&2
    cat "$log" >&2
    exit 1
}

# Sends SIGTERM and waits up to 5 s; prints how it ended.
stop_service() {
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    local status=0
    wait "$pid" || status=$?
    return "$status"
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# One GET on its own connection with a 1 s bound; prints the body.
get() {
    timeout 1 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"
        printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" "$2" >&3
        sed "1,/^\r$/d" <&3' _ "$1" "$2" 2>/dev/null || true
}

echo "load-service: $program on 127.0.0.1; machine load: $(uptime | sed 's/.*load average/load average/')"

# The loopback clients of this check all come from 127.0.0.1 or 127.0.0.2: the per-address
# limit is raised so that it is the service's capacity, not that limit, which is measured.
export VENTRIX_SERVICE_MAX_CONNECTIONS=2000
export VENTRIX_SERVICE_MAX_CONNECTIONS_PER_ADDRESS=1000
start_service "$work/service.log"

# The query of a typical run, as the exchange prints it.
query='?a=-0.51193633238&b=0.39845204669&c=-0.09054302545&x=0.0001&y=0.0004&z=2.5e-07'
url=http://127.0.0.1:$port/coefficients
if ! [[ $(get "$port" "/coefficients$query") =~ ^-?[0-9] ]]; then
    fail "the query is not answered"
fi
before=$(rss_kib "$pid")

requests_total=0
for connections in 1 64 512; do
    threads=$((connections < 2 ? connections : 2))
    timeout $((seconds + 15)) wrk --threads "$threads" --connections "$connections" \
        --duration "${seconds}s" --timeout 2s --latency "$url$query" >"$work/wrk.txt" 2>&1 || true
    rate=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk.txt")
    p99=$(sed -n 's/^ *99% *//p' "$work/wrk.txt")
    requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.txt")
    errors=$(sed -n 's/^ *Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\)/\1 \2 \3 \4/p' "$work/wrk.txt" |
        awk '{print $1 + $2 + $3 + $4}')
    non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: *//p' "$work/wrk.txt")
    errors=$((${errors:-0} + ${non2xx:-0}))
    echo "wrk $connections connections: ${rate:-?} requests/s, p99 ${p99:-?}, errors: $errors"
    if [ -z "$requests" ] || [ "$errors" -ne 0 ]; then
        fail "wrk at $connections connections"
        sed 's/^/  /' "$work/wrk.txt"
    fi
    requests_total=$((requests_total + ${requests:-0}))
done

if ! timeout 120 python3 scripts/abuse-service.py hold "$port"; then
    fail "normal requests beside abusive connections"
fi
if ! timeout 30 python3 scripts/abuse-service.py pipeline "$port"; then
    fail "pipelined requests"
fi

after=$(rss_kib "$pid")
echo "memory: ${before} KiB before, ${after} KiB after"
if [ -z "$before" ] || [ -z "$after" ] || [ "$after" -gt $((2 * before)) ]; then
    fail "memory grew from ${before} KiB to ${after} KiB"
fi
if ! stop_service; then
    fail "SIGTERM does not stop the service cleanly"
fi
# Every request wrk counted is in the log, unless the log dropped lines (and said how many).
logged=$(grep -c '" 200 ' "$work/service.log" || true)
dropped=$(sed -n 's/^ventrix-service: \([0-9]*\) log lines dropped.*/\1/p' "$work/service.log" |
    awk '{n += $1} END {print n + 0}')
echo "log: $logged answers logged, $dropped lines dropped"
if [ $((logged + dropped)) -lt "$requests_total" ]; then
    fail "$logged answers logged and $dropped dropped, wrk counted $requests_total"
fi

# A log nobody reads: a FIFO held open here and not read until asked.
mkfifo "$work/log.fifo"
exec 3<>"$work/log.fifo"
"$program" --host 127.0.0.1 --port 0 2>&3 &
pid=$!
pids+=("$pid")
port=
for _ in $(seq 50); do
    # The FIFO holds the first line until read: read it, then leave the rest unread.
    if IFS= read -r -t 0.2 line <&3 && [[ $line =~ listening\ on\ http://127\.0\.0\.1:([0-9]+)/ ]]; then
        port=${BASH_REMATCH[1]}
        break
    fi
done
if [ -z "$port" ]; then
    fail "the service with a FIFO log did not start"
else
    # Long targets make long log lines: the 4 MiB queue fills within the first second even on
    # a slow machine.
    padded="http://127.0.0.1:$port/healthz?pad=$(printf 'p%.0s' $(seq 1000))"
    timeout 10 wrk --threads 2 --connections 4 --duration 2s "$padded" \
        >"$work/wrk-stalled.txt" 2>&1 || true
    stalled_rate=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk-stalled.txt")
    if [ "$(get "$port" /healthz)" = ok ]; then
        echo "stalled log: /healthz answers after ${stalled_rate:-?} requests/s for 2 s into a log nobody reads"
    else
        fail "/healthz does not answer while the log is not read"
    fi
    timeout 2 cat <&3 >"$work/drained" || true
    dropped=$(sed -n 's/^ventrix-service: \([0-9]*\) log lines dropped.*/\1/p' "$work/drained" |
        awk '{n += $1} END {print n + 0}')
    echo "stalled log: $dropped lines dropped and counted in the log once it was read"
    if [ "$dropped" -eq 0 ]; then
        fail "no count of dropped lines in the log"
    fi
    # Stalled again, then stopped.
    timeout 10 wrk --threads 2 --connections 4 --duration 1s "$padded" >/dev/null 2>&1 || true
    begin=$(date +%s%N)
    if stop_service; then
        echo "stalled log: SIGTERM stopped the service in $((($(date +%s%N) - begin) / 1000000)) ms"
    else
        fail "SIGTERM does not stop the service while its log is not read"
    fi
fi
exec 3<&-

# The default limits, against abusers from other loopback addresses than the normal client.
unset VENTRIX_SERVICE_MAX_CONNECTIONS VENTRIX_SERVICE_MAX_CONNECTIONS_PER_ADDRESS
start_service "$work/defaults.log"
if ! timeout 30 python3 scripts/abuse-service.py heads "$port"; then
    fail "heads of up to the header limit"
fi
refused=$(timeout 60 python3 scripts/abuse-service.py refused "$port") ||
    fail "connections beyond an address's limit are not closed at once"
echo "$refused"
sleep 1.5 # the count of the last second is logged after it
attempts=$(sed -n 's/^refused: \([0-9]*\) connections.*/\1/p' <<<"$refused")
lines=$(grep -c '127\.0\.0\.3:.*"refused: ' "$work/defaults.log" || true)
# The flood's address is the one most left out of each second's count line.
counted=$(sed -n 's/.* more lines left out .*most from 127\.0\.0\.3 (\([0-9]*\)).*/\1/p' \
    "$work/defaults.log" | awk '{n += $1} END {print n + 0}')
echo "refusal log: ${attempts:-?} refused connections from one address in 3 s, $lines log lines and $counted counted"
if [ -z "$attempts" ] || [ "$lines" -gt 50 ] || [ $((lines + counted)) -lt "$attempts" ]; then
    fail "refusals from one address are not limited to ten lines a second with their count"
fi
if ! timeout 120 python3 scripts/abuse-service.py crowd "$port" "$pid"; then
    fail "normal requests beside 10,000 held connections"
fi
if ! stop_service; then
    fail "SIGTERM does not stop the service after the crowd"
fi

if [ "$failures" -ne 0 ]; then
    echo "load-service: $failures case(s) failed"
    exit 1
fi
echo "load-service: every case passed"
