#!/usr/bin/env bash
# Shows how the solve's conditioning, the report's "Gaus:" line, falls as the manoeuvres of a
# calibration flight weaken, and what that does to the coefficients: flies the sample's
# installation (examples/sample-coefficients.txt) with its pitches, rolls and yaws scaled down,
# computes each flight as the README does and prints the smallest pivot beside the three
# coefficients that the weakest manoeuvres leave least determined, with their true values.
# Then sets the manoeuvres `apply` finds against those flown (examples/manoeuvre_truth.cpp):
# flights of one and three boxes, manoeuvres scaled 0.3 to 2, at the usual pace and twice as
# slow, each amplitude varied by up to a fifth, with total-field and fluxgate noise; per kind
# how many were found as one stretch, split or lost, and the largest and mean size error in
# degrees. Takes about half a minute.
#   scripts/weak-manoeuvres.sh            with the release build (made when missing)
#   scripts/weak-manoeuvres.sh BUILD_DIR  with a build made already
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ $# -eq 0 ]; then
    cmake --preset release >/dev/null
    build=build/release
else
    build=${1%/}
fi
cmake --build "$build" -j "$(nproc)" --target ventrix make_flight manoeuvre_truth >&2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
unset VENTRIX_SERVICE_ADDRESS VENTRIX_TAPER_EXPONENT

printf '%-6s %-10s %-12s %-10s %-10s %-10s %-10s\n' scale remaining pivot-prod smallest \
    'z=30' 'z*z=2' 'dz*z=75'
for scale in 1 0.7 0.5 0.3 0.2 0.1 0.05; do
    "$build/examples/make_flight" "$scratch/flight.xyz" "$scale"
    "$build/cli/ventrix" compute "$scratch/flight.xyz" --low-pass 360 --high-pass 9 -q \
        -o "$scratch/report.txt" || true
    # Report lines: 2 holds the hard x y z, 6 the soft z*x z*y z*z, 10 the dynamic dz*x dz*y dz*z.
    tr -d '\r' <"$scratch/report.txt" | awk -v scale="$scale" '
        NR == 2 { z = $3 }
        NR == 6 { zz = $3 }
        NR == 10 { dzz = $3 }
        /^Gaus:/ { remaining = $2; product = $3; smallest = $4 }
        END { printf "%-6s %-10s %-12s %-10s %-10s %-10s %-10s\n", scale, remaining, product,
                     smallest, z, zz, dzz }'
done

echo
echo "manoeuvres found against flown (sizes in degrees; fxn: fluxgate noise, nT)"
"$build/examples/manoeuvre_truth"
