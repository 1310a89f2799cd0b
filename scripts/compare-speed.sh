#!/usr/bin/env bash
# Times two builds of `ventrix compute` against each other on the generated flight of a
# million records (widths 360/9), in pairs, so that a shared machine's drift from minute to
# minute cancels out of the comparison:
#   - one thread: the two builds run at the same time, one on each of two processors, and swap
#     processors every pair, so both meet the same machine; CPU seconds are compared;
#   - default threads: the two builds take turns, the first of a pair alternating; wall seconds
#     are compared.
# Prints each build's best and median, and the median over the pairs of CANDIDATE / REFERENCE
# (below 1: the candidate is faster). Exits 1 when a run fails.
#
#   scripts/compare-speed.sh REFERENCE_VENTRIX CANDIDATE_VENTRIX [PAIRS]
#
# PAIRS is 20 unless given. The one-thread pairs need two processors. The survey is the one
# scripts/bench.sh generates (made here when missing); reports go to a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
reference=$(realpath "$1")
candidate=$(realpath "$2")
pairs=${3:-20}
case $pairs in
'' | *[!0-9]* | 0)
    echo "compare-speed: PAIRS must be a positive whole number, not '$pairs'" >&2
    exit 2
    ;;
esac
for program in "$reference" "$candidate"; do
    if [ ! -x "$program" ]; then
        echo "compare-speed: $program is not an executable file" >&2
        exit 2
    fi
done
if [ "$(nproc)" -lt 2 ]; then
    echo "compare-speed: needs two processors, this machine has $(nproc)" >&2
    exit 2
fi

bin=build/release
cmake --preset release >/dev/null
cmake --build --preset release --target make_bench_flight ventrix_timed_run >&2
survey=$bin/bench-data/flight-1000000.xyz
if [ ! -s "$survey" ]; then
    mkdir -p "$bin/bench-data"
    "$bin/examples/make_bench_flight" 1000000 "$survey.part" >/dev/null
    mv "$survey.part" "$survey"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ventrix-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one build, optionally pinned; writes "wall cpu peak status" to $2.
timed() {
    local program=$1 out=$2 cpu_list=$3
    shift 3
    local pin=()
    [ -z "$cpu_list" ] || pin=(taskset -c "$cpu_list")
    "${pin[@]}" "$bin/bench/ventrix_timed_run" "$program" compute "$survey" -q \
        --low-pass 360 --high-pass 9 -o "$out.report" "$@" >"$out"
}

# Checks a run's status and appends its measure (field 1 wall, 2 CPU) to a list.
keep() {
    local result=$1 field=$2 list=$3 status
    status=$(cut -d' ' -f4 "$result")
    if [ "$status" != 0 ]; then
        echo "compare-speed: a run ended with status $status" >&2
        exit 1
    fi
    cut -d' ' -f"$field" "$result" >>"$list"
}

# Best and median of each list, and the median of the pairs' ratios.
summary() {
    local title=$1 unit=$2
    paste "$work/ref" "$work/cand" | awk '{ print $2 / $1 }' | sort -n >"$work/ratio"
    printf '%s (%s, %d pairs): reference best %s median %s | candidate best %s median %s | candidate/reference median %s\n' \
        "$title" "$unit" "$pairs" \
        "$(sort -n "$work/ref" | head -1)" "$(sort -n "$work/ref" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
        "$(sort -n "$work/cand" | head -1)" "$(sort -n "$work/cand" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
        "$(awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }' "$work/ratio")"
}

echo "machine: $(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/ref"
: >"$work/cand"
for ((i = 0; i < pairs; i++)); do
    timed "$reference" "$work/a" $((i % 2)) --threads 1 &
    first=$!
    timed "$candidate" "$work/b" $((1 - i % 2)) --threads 1 &
    second=$!
    wait "$first" "$second"
    keep "$work/a" 2 "$work/ref"
    keep "$work/b" 2 "$work/cand"
done
summary "one thread, side by side" "CPU s"

: >"$work/ref"
: >"$work/cand"
for ((i = 0; i < pairs; i++)); do
    if ((i % 2)); then
        timed "$reference" "$work/a" ""
        timed "$candidate" "$work/b" ""
    else
        timed "$candidate" "$work/b" ""
        timed "$reference" "$work/a" ""
    fi
    keep "$work/a" 1 "$work/ref"
    keep "$work/b" 1 "$work/cand"
done
summary "default threads, alternating" "wall s"
