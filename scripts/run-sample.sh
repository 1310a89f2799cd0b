#!/usr/bin/env bash
# Builds the tools and runs the main job on the bundled sample survey.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ventrix >&2
build/release/cli/ventrix --version
