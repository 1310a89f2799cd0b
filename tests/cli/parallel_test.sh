#!/usr/bin/env bash
# Spreads the flights of a survey over jobs with GNU parallel as the README shows, on this
# machine (the sshlogin ':' runs locally, so the transfer and return options are kept without
# ssh), and checks that every compensated flight and every table is what applying to that
# flight alone gives.
#   parallel_test.sh VENTRIX SAMPLE_SURVEY
set -euo pipefail

ventrix=$1
sample=$2

if ! command -v parallel >/dev/null; then
    echo "parallel test: GNU parallel is not installed; scripts/install-deps.sh installs it" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# parallel keeps its state under HOME, ventrix its settings under XDG_CONFIG_HOME.
export HOME=$work XDG_CONFIG_HOME=$work/config
unset VENTRIX_SERVICE_ADDRESS VENTRIX_TAPER_EXPONENT VENTRIX_CONNECT_TIMEOUT VENTRIX_TIMEOUT
cd "$work"
mkdir flights alone

# Each survey line of the sample as a flight of its own.
awk '/^Line /{n++} n{print > ("flights/line" n ".xyz")}' "$sample"
"$ventrix" compute "$sample" --low-pass 360 --high-pass 9 --no-validation -q \
    -o report.txt --json c.json 2>/dev/null

parallel --will-cite --jobs 2 --keep-order -S : --trc {.}.cmp.xyz \
    "$ventrix" apply --coefficients c.json {} -o {.}.cmp.xyz ::: flights/*.xyz >parallel.out

count=0
for flight in flights/line*.xyz; do
    case $flight in *.cmp.xyz) continue ;; esac
    name=$(basename "$flight" .xyz)
    "$ventrix" apply --coefficients c.json "$flight" -o "alone/$name.cmp.xyz" >>alone.out
    cmp "flights/$name.cmp.xyz" "alone/$name.cmp.xyz"
    count=$((count + 1))
done
cmp parallel.out alone.out
if [ "$count" -ne 4 ]; then
    echo "parallel test: $count flights compared, 4 expected" >&2
    exit 1
fi
echo "parallel test: $count flights compensated by GNU parallel equal those done one by one"
