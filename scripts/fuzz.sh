#!/usr/bin/env bash
# Fuzzes the survey reader (through the run and the report), the service's request handling,
# the client's reading of the service's answer and apply's reading of a coefficients file:
# builds the fuzz preset (clang, libFuzzer, ASan, UBSan) once, then runs each target for
# FUZZ_SECONDS (default 60, at most 3600) from its seed corpus. Fails on any finding: the
# input is copied into tests/fuzz/regressions/TARGET/, where CTest replays it in the ordinary
# build once it is committed (with the fix). FUZZ_JOBS targets (default: the number of
# processors) run at once, each on a core of its own for its full time.
#   scripts/fuzz.sh [TARGET...]     targets: survey service_request service_answer
#                                    coefficient_file number_reader
# number_reader compares the survey's number reader with the C library's sscanf itself.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 3600 ]; then
    echo "fuzz: FUZZ_SECONDS must be 1 to 3600" >&2
    exit 2
fi
jobs=${FUZZ_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
    echo "fuzz: FUZZ_JOBS must be 1 or more" >&2
    exit 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(survey service_request service_answer coefficient_file number_reader column_reader)
fi
# Inputs the size of a small survey; the others are single requests, answers and reports.
declare -A maxLength=([survey]=65536 [service_request]=4096 [service_answer]=1024
    [coefficient_file]=8192 [number_reader]=600 [column_reader]=16384)

echo "== fuzz build" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
    if [ ! -x "build/fuzz/tests/fuzz/${target}_fuzz" ] || [ -z "${maxLength[$target]:-}" ]; then
        echo "fuzz: no target '$target'" >&2
        exit 2
    fi
done

# Runs one target into $work/TARGET; its exit status lands in $work/TARGET/status.
fuzz_target() {
    local target=$1 status=0
    local program=build/fuzz/tests/fuzz/${target}_fuzz
    # New inputs go to a scratch corpus: the committed seeds stay small.
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    local dictionary=()
    if [ -f "tests/fuzz/$target.dict" ]; then
        dictionary=(-dict="tests/fuzz/$target.dict")
    fi
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${dictionary[@]}" \
        -max_len="${maxLength[$target]}" -print_final_stats=1 \
        -artifact_prefix="$work/$target/findings/" \
        "$work/$target/corpus" "tests/fuzz/corpus/$target" \
        >"$work/$target/log" 2>&1 || status=$?
    echo "$status" >"$work/$target/status"
}

# Reports one finished target; false on a finding.
report_target() {
    local target=$1 status
    status=$(cat "$work/$target/status")
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -1)
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$target/findings")" ]; then
        mkdir -p "tests/fuzz/regressions/$target"
        cp "$work/$target/findings/"* "tests/fuzz/regressions/$target/" 2>/dev/null || true
        echo "fuzz: FAIL: $target (status $status) after ${runs:-?} runs; the input is in" \
            "tests/fuzz/regressions/$target/; commit it with the fix" >&2
        grep -E 'ERROR|SUMMARY|deadly|abort|timeout' "$work/$target/log" | head -20 >&2 || true
        return 1
    fi
    echo "fuzz: $target: ${runs:-?} runs in ${seconds}s, no finding"
}

running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_target "$target" &
    running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
    report_target "$target" || failed=1
done
exit "$failed"
