#!/usr/bin/env bash
# Builds the command-line tool and computes the coefficients of the bundled sample survey
# (a synthetic ten-minute calibration flight, examples/sample.xyz; its true coefficients are in
# examples/sample-coefficients.txt). The report goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ventrix >&2
exec build/release/cli/ventrix compute examples/sample.xyz --low-pass 360 --high-pass 9 "$@"
