#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/check.sh          release build with warnings as errors, then the sanitizer build,
#                             then the formatting check (what CI runs)
#   scripts/check.sh release  one plain release build and its tests
#   scripts/check.sh sanitize the ASan/UBSan build and its tests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

run_preset() {
    local preset=$1
    echo "== $preset build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

format_check() {
    echo "== format check" >&2
    git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
}

case "${1:-all}" in
    all)
        run_preset ci
        run_preset sanitize
        format_check
        ;;
    release | ci | sanitize)
        run_preset "$1"
        ;;
    format)
        format_check
        ;;
    *)
        echo "usage: scripts/check.sh [all|release|ci|sanitize|format]" >&2
        exit 2
        ;;
esac
