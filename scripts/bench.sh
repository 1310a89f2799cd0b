#!/usr/bin/env bash
# Builds the release tree and times whole computations of `ventrix compute` (file to report,
# the built-in coefficient service included) over generated calibration flights of one and ten
# million records, widths 360/9, with the default threads and with --threads 1: wall and CPU
# seconds (the best of REPEAT runs, 5 unless set, with the median wall time), records per second
# of each, peak resident memory (the largest), and the processor's clock rate measured just
# before (a shared virtual machine's host changes it with its other guests' load, and every
# figure scales with it). Then `ventrix apply` at one and five million records beside
# `compute --threads 1` and a plain read-correct-write program (see below). Then the Google
# Benchmark figures of
# applying coefficients to a million records, reading a million records (numbers alone, then
# the whole reading stage; and a 100-column export read through its columns, in MB of text per
# second of CPU), one segment window, the window sums on each instruction set the
# processor has, and one 16-term solve (arguments go to that program). Before those, the cost
# of starting: a C++ hello world, `ventrix --version`, a compute that stops at its survey
# (missing), and a compute and an apply of a calibration-sized flight (20,000 records), each the
# median of STARTS runs (40 unless set), as multiples of the hello world's CPU and wall time.
#
# The surveys are generated once into build/release/bench-data (about 1.1 GB) with a fixed
# seed, so every run times the same input. RECORDS="1000000 10000000" and THREADS="default 1"
# choose other sizes and thread settings; every setting is timed with the held-out check
# (check "on", the default) and with --no-validation ("off"); CHECKS="off" or "on" times one
# way only. CPU_LIST (e.g. "1" or "0,1") runs the timings under
# taskset on those processors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
    --target ventrix make_bench_flight ventrix_timed_run ventrix_bench clock_rate start_time \
    hello_world apply_floor >&2

records_list=${RECORDS:-"1000000 10000000"}
threads_list=${THREADS:-"default 1"}
bin=build/release
data=$bin/bench-data
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/ventrix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

pin=()
if [ -n "${CPU_LIST:-}" ]; then
    pin=(taskset -c "$CPU_LIST")
fi

echo "machine: $(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg)${CPU_LIST:+; taskset -c $CPU_LIST}"
printf '%-10s %-8s %-5s %9s %9s %14s %14s %10s %9s %9s\n' records threads check wall_s cpu_s \
    records/s_wall records/s_cpu peak_MiB median_s clock_GHz
for records in $records_list; do
    survey=$data/flight-$records.xyz
    if [ ! -s "$survey" ]; then
        "$bin/examples/make_bench_flight" "$records" "$survey.part" >/dev/null
        mv "$survey.part" "$survey"
    fi
    # Data records in the file: every line but the comment and the line headers.
    count=$(grep -c '^[0-9-]' "$survey")
    for threads in $threads_list; do
      for check in ${CHECKS:-off on}; do
        option=()
        [ "$threads" = default ] || option=(--threads "$threads")
        [ "$check" = on ] || option+=(--no-validation)
        # The best of REPEAT runs (default 5), and the median wall time beside it: shared
        # machines vary by half from run to run, and the best is what the code can do.
        runs=$work/runs.txt
        : >"$runs"
        clock=$("${pin[@]}" "$bin/bench/clock_rate")
        for ((i = 0; i < ${REPEAT:-5}; i++)); do
            read -r wall cpu peak status < <("${pin[@]}" "$bin/bench/ventrix_timed_run" \
                "$bin/cli/ventrix" compute "$survey" -q --low-pass 360 --high-pass 9 \
                -o "$work/report.txt" "${option[@]}")
            if [ "$status" != 0 ]; then
                echo "ventrix compute failed with status $status on $survey" >&2
                exit 1
            fi
            echo "$wall $cpu $peak" >>"$runs"
        done
        sort -n "$runs" | awk -v r="$count" -v t="$threads" -v c="$check" -v ghz="$clock" '
            { wall[NR] = $1; if (NR == 1 || $2 < cpu) cpu = $2; if ($3 > peak) peak = $3 }
            END {
                median = wall[int((NR + 1) / 2)]
                printf "%-10d %-8s %-5s %9.2f %9.2f %13.2fM %13.2fM %10.1f %9.2f %9s\n", r, t, c,
                    wall[1], cpu, r / wall[1] / 1e6, r / cpu / 1e6, peak / 1024, median, ghz }'
      done
    done
done

# What the record rules cost: `compute --threads 1` with the rules as by default (the turn rule
# on), with the turn rule off, and with every rule an option turns off, on the same
# 1,000,000-record flight; best CPU of REPEAT runs, and each as a ratio to all off.
echo
echo "record rules, best CPU of ${REPEAT:-5} runs"
survey=$data/flight-1000000.xyz
if [ ! -s "$survey" ]; then
    "$bin/examples/make_bench_flight" 1000000 "$survey.part" >/dev/null
    mv "$survey.part" "$survey"
fi
rules_cpu() { # OPTIONS...: the least CPU seconds of REPEAT computes
    local runs=$work/rules-runs.txt
    : >"$runs"
    for ((i = 0; i < ${REPEAT:-5}; i++)); do
        "${pin[@]}" "$bin/bench/ventrix_timed_run" "$bin/cli/ventrix" compute "$survey" -q \
            --low-pass 360 --high-pass 9 --threads 1 --no-validation -o "$work/rules.txt" "$@" \
            >>"$runs"
    done
    sort -k2 -n "$runs" | head -1 | cut -d' ' -f2
}
rules_on=$(rules_cpu)
rules_no_turn=$(rules_cpu --turn 0)
rules_off=$(rules_cpu --spike 0 --max-step none --fluxgate-band 0 --zero-axis off \
    --stuck-fluxgate 0 --attitude-step 0 --turn 0 --level-step 0)
awk -v on="$rules_on" -v noturn="$rules_no_turn" -v off="$rules_off" 'BEGIN {
    printf "%-10s %12s %12s %12s %9s %9s\n", "records", "defaults_s", "no_turn_s", "all_off_s",
        "def/off", "noturn/off"
    printf "%-10d %12.2f %12.2f %12.2f %9.3f %9.3f\n", 1000000, on, noturn, off, on / off,
        noturn / off }'

# Applying coefficients: `ventrix apply` of a report to its own flight (file to file, the
# tables to /dev/null) beside `compute --threads 1` on the same file (with and without the
# held-out check) and beside bench/apply_floor, a plain read-correct-write program that gives
# the same bytes (checked). CPU seconds the best of REPEAT runs, peak memory the largest.
# APPLY_RECORDS="1000000 5000000" unless set.
echo
echo "apply, best CPU of ${REPEAT:-5} runs"
printf '%-10s %9s %9s %10s %11s %11s %9s %10s %11s %9s\n' records wall_s cpu_s peak_MiB \
    compute1_s check1_s floor_s floor_MiB cpu/compute1 cpu/floor
for records in ${APPLY_RECORDS:-"1000000 5000000"}; do
    survey=$data/flight-$records.xyz
    if [ ! -s "$survey" ]; then
        "$bin/examples/make_bench_flight" "$records" "$survey.part" >/dev/null
        mv "$survey.part" "$survey"
    fi
    "$bin/cli/ventrix" compute "$survey" -q --low-pass 360 --high-pass 9 --no-validation \
        -o "$work/apply-report.txt" --json "$work/apply-report.json"
    best() { # the least CPU and the largest peak of REPEAT runs of a command: "wall cpu peak"
        local runs=$work/apply-runs.txt
        : >"$runs"
        for ((i = 0; i < ${REPEAT:-5}; i++)); do
            "${pin[@]}" "$bin/bench/ventrix_timed_run" sh -c 'exec "$@" >/dev/null' sh "$@" \
                >>"$runs"
        done
        if awk '$4 != 0 { bad = 1 } END { exit !bad }' "$runs"; then
            echo "failed: $*" >&2
            return 1
        fi
        awk 'NR == 1 || $2 < cpu { cpu = $2; wall = $1 } $3 > peak { peak = $3 }
            END { print wall, cpu, peak }' "$runs"
    }
    # Assigned first, so that a failed run stops the script.
    applied=$(best "$bin/cli/ventrix" apply "$survey" \
        --coefficients "$work/apply-report.json" -o "$work/applied.xyz")
    compute1=$(best "$bin/cli/ventrix" compute "$survey" -q --low-pass 360 \
        --high-pass 9 --threads 1 --no-validation -o "$work/report.txt")
    check1=$(best "$bin/cli/ventrix" compute "$survey" -q --low-pass 360 \
        --high-pass 9 --threads 1 -o "$work/report.txt")
    floor=$(best "$bin/bench/apply_floor" "$survey" "$work/apply-report.json" "$work/floor.xyz")
    read -r wall cpu peak <<<"$applied"
    read -r _ compute1 _ <<<"$compute1"
    read -r _ check1 _ <<<"$check1"
    read -r _ floor floorPeak <<<"$floor"
    if ! cmp -s "$work/applied.xyz" "$work/floor.xyz"; then
        echo "apply_floor does not give the bytes of ventrix apply on $survey" >&2
        exit 1
    fi
    rm -f "$work/applied.xyz" "$work/floor.xyz"
    awk -v r="$records" -v w="$wall" -v c="$cpu" -v p="$peak" -v k="$compute1" -v h="$check1" \
        -v f="$floor" -v fp="$floorPeak" 'BEGIN {
        printf "%-10d %9.2f %9.2f %10.1f %11.2f %11.2f %9.2f %10.1f %11.2f %9.2f\n", r, w, c,
            p / 1024, k, h, f, fp / 1024, c / k, c / f }'
done

# Start-up: what a short run costs beside the floor of any C++ program. The CPU time is the
# figure to compare; the wall time follows the machine's load.
small=$data/flight-20000.xyz
if [ ! -s "$small" ]; then
    "$bin/examples/make_bench_flight" 20000 "$small.part" >/dev/null
    mv "$small.part" "$small"
fi
"$bin/cli/ventrix" compute "$small" -q --low-pass 360 --high-pass 9 -o "$work/small-report.txt"
starts=${STARTS:-40}
echo
echo "start-up, median of $starts runs"
printf '%-36s %9s %9s %9s %10s %10s\n' command wall_ms best_ms cpu_ms cpu/hello wall/hello
hello_cpu=
hello_wall=
start_line() {
    local name=$1
    shift
    read -r wall best cpu < <("${pin[@]}" "$bin/bench/start_time" "$starts" "$@")
    [ -n "$hello_cpu" ] || { hello_cpu=$cpu; hello_wall=$wall; }
    printf '%-36s %9.2f %9.2f %9.2f %10.2f %10.2f\n' "$name" "$wall" "$best" "$cpu" \
        "$(awk -v c="$cpu" -v h="$hello_cpu" 'BEGIN { print c / h }')" \
        "$(awk -v c="$wall" -v h="$hello_wall" 'BEGIN { print c / h }')"
}
start_line "hello world" "$bin/bench/hello_world"
start_line "ventrix --version" "$bin/cli/ventrix" --version
# Everything a compute does before it reads a record (options, settings, the coefficient
# service), ended by a survey that is not there (status 3).
start_line "ventrix compute, start only" --status 3 "$bin/cli/ventrix" compute \
    "$work/no-survey.xyz" -q --low-pass 360 --high-pass 9 -o "$work/no-report.txt"
start_line "ventrix compute, 20,000 records" "$bin/cli/ventrix" compute "$small" -q \
    --low-pass 360 --high-pass 9 -o "$work/small-report.txt"
start_line "ventrix apply, 20,000 records" "$bin/cli/ventrix" apply "$small" \
    --coefficients "$work/small-report.txt" -o "$work/small-applied.xyz"
echo

"${pin[@]}" "$bin/bench/ventrix_bench" --benchmark_filter='ApplyRun|ReadNumbers|ReadRecords|ReadExportColumns|SegmentWindow|WindowRows|Solve16' "$@"
