#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/check.sh          release build with warnings as errors, the Debian package made
#                             from it and checked, then the sanitizer build, then the fuzzing,
#                             the service's load and abuse check and the formatting check
#                             (what CI runs)
#   scripts/check.sh release  one plain release build and its tests
#   scripts/check.sh sanitize the ASan/UBSan build and its tests
#   scripts/check.sh package  the Debian package of the ci build (made first when missing)
#   scripts/check.sh fuzz     the fuzz build (clang) and each target for FUZZ_SECONDS (60)
#   scripts/check.sh load     the load and abuse check of the service of the ci build (built
#                             first when missing)
# Each configuration is built once, with what its stages use: the sanitizer build leaves out
# the benchmarks (no test runs them), the fuzz build makes only the fuzz targets. Both keep line
# tables only for debug information (-g1, set in CMakePresets.json): the code is the same as
# with -g and the sanitizers' reports still name function, file and line, at about 60% of the
# compile time. The sanitizer build is optimised at -O1, the level the sanitizers' own
# documentation suggests: it compiles in about three quarters of the time -O2 takes. At the
# end, or
# when a stage fails, a table gives each stage's wall time and says which one failed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# Stage times, printed by the exit trap: a failing stage (set -e) is the one still open.
stage_names=()
stage_seconds=() # ms
stage_results=()
current_stage=""
stage_began=0

now_ms() { date +%s%3N; }
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

begin_stage() {
    current_stage=$1
    stage_began=$(now_ms)
    echo "== $1" >&2
}

end_stage() {
    stage_names+=("$current_stage")
    stage_seconds+=($(($(now_ms) - stage_began)))
    stage_results+=("${1:-ok}")
    current_stage=""
}

print_stage_times() {
    local status=$?
    if [ -n "$current_stage" ]; then
        end_stage FAILED
    fi
    if [ ${#stage_names[@]} -gt 0 ]; then
        local total=0 i
        {
            echo
            printf '%-26s %9s  %s\n' stage "wall (s)" result
            for i in "${!stage_names[@]}"; do
                printf '%-26s %9s  %s\n' "${stage_names[$i]}" "$(seconds "${stage_seconds[$i]}")" \
                    "${stage_results[$i]}"
                total=$((total + stage_seconds[i]))
            done
            printf '%-26s %9s  %s\n' total "$(seconds "$total")" \
                "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (status $status)")"
            printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
        } >&2
    fi
    exit "$status"
}
trap print_stage_times EXIT
# A stopped run is a failed one: the table says so.
trap 'exit 130' INT
trap 'exit 143' TERM

stage() {
    begin_stage "$1"
    shift
    "$@"
    end_stage
}

configure_and_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

run_preset() {
    stage "$1 build" configure_and_build "$1"
    stage "$1 tests" ctest --preset "$1" -j "$jobs"
}

load_check() {
    if [ ! -x build/ci/service/server/ventrix-service ]; then
        cmake --preset ci >/dev/null
        cmake --build --preset ci -j "$jobs" --target ventrix-service
    fi
    scripts/load-service.sh build/ci/service/server/ventrix-service
}

# The package is made from the ci build rather than a build of its own; CPack, the package test
# and lintian take well under a minute, the bound is for a machine that is very busy.
package_check() {
    if [ ! -f build/ci/CPackConfig.cmake ]; then
        cmake --preset ci >/dev/null
    fi
    timeout 900 scripts/package.sh build/ci
}

format_check() {
    git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
}

# The fuzz targets run two at a time (one a core on the 2-core CI machine).
fuzz_check() {
    stage "fuzz build" configure_and_build fuzz
    stage "fuzz run" env FUZZ_JOBS="${FUZZ_JOBS:-$jobs}" scripts/fuzz.sh
}

stage "dependencies" scripts/install-deps.sh
case "${1:-all}" in
    all)
        # The cheap check first: a badly formatted change fails in seconds.
        stage "format" format_check
        run_preset ci
        stage "package" package_check
        stage "load and abuse check" load_check
        run_preset sanitize
        fuzz_check
        ;;
    release | ci | sanitize)
        run_preset "$1"
        ;;
    fuzz)
        fuzz_check
        ;;
    load)
        stage "load and abuse check" load_check
        ;;
    package)
        stage "package" package_check
        ;;
    format)
        stage "format" format_check
        ;;
    *)
        echo "usage: scripts/check.sh [all|release|ci|sanitize|package|fuzz|load|format]" >&2
        exit 2
        ;;
esac
