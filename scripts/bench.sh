#!/usr/bin/env bash
# Builds the release tree and runs the benchmarks: whole runs over generated surveys of one and
# two million records (records per second, peak resident memory), applying coefficients to the
# one-million-record survey, one segment window, one solve.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ventrix_bench >&2
build/release/bench/ventrix_bench "$@"
