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

load_check() {
    echo "== load and abuse check" >&2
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
    echo "== format check" >&2
    git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
}

case "${1:-all}" in
    all)
        run_preset ci
        package_check
        run_preset sanitize
        scripts/fuzz.sh
        load_check
        format_check
        ;;
    release | ci | sanitize)
        run_preset "$1"
        ;;
    fuzz)
        scripts/fuzz.sh
        ;;
    load)
        load_check
        ;;
    package)
        package_check
        ;;
    format)
        format_check
        ;;
    *)
        echo "usage: scripts/check.sh [all|release|ci|sanitize|package|fuzz|load|format]" >&2
        exit 2
        ;;
esac
