#!/usr/bin/env bash
# Runs every example that ends a --help of ventrix (its own and each subcommand's) as a user
# would type it, in a folder holding the files the examples name, made from the sample: each
# must end with exit status 0. Also checks that every help ends with its examples.
#   help_examples_test.sh VENTRIX SAMPLE_SURVEY
set -uo pipefail
ventrix=$1
sample=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir bin day2
ln -s "$ventrix" bin/ventrix
PATH=$scratch/bin:$PATH
export XDG_CONFIG_HOME=$scratch/config
unset VENTRIX_SERVICE_ADDRESS VENTRIX_TAPER_EXPONENT VENTRIX_CONNECT_TIMEOUT VENTRIX_TIMEOUT

# The files the examples name: calibration flights, production lines, reports, an export.
for name in flight.xyz line1010.xyz june.xyz day2/line2010.xyz day2/line2020.xyz; do
    cp "$sample" "$name"
done
{ ventrix compute flight.xyz -q --low-pass 360 --high-pass 9 -o report.txt --json report.json &&
    ventrix compute flight.xyz -q --low-pass 360 --high-pass 9 --json march.json -o march.txt; } \
    2>/dev/null &&
    ventrix compute flight.xyz -q --low-pass 180 --high-pass 9 --json june.json -o june.txt \
        2>/dev/null ||
    { echo "help examples test: the reports cannot be made" >&2; exit 1; }
awk 'BEGIN { print "LINE,TIME,MAG,FLUX_X,FLUX_Y,FLUX_Z,ALT,LON,LAT"; t = 0 }
     /^Line/ { line = $2; next }
     NF == 7 { printf "%s,%.1f,%s,%s,%s,%s,%s,%s,%s\n", line, t, $1, $2, $3, $4, $5, $6, $7; t += 0.1 }' \
    "$sample" >export.csv

status=0
ran=0
for command in "" compute apply tune compare; do
    # shellcheck disable=SC2086
    help=$(ventrix $command --help) || { echo "help examples test: '$command --help' failed" >&2; status=1; continue; }
    examples=$(printf '%s\n' "$help" | sed -n '/^Examples:$/,$p')
    count=$(printf '%s\n' "$examples" | grep -c '^  ventrix ')
    if [ "$count" -lt 2 ] || [ "$count" -gt 3 ]; then
        echo "help examples test: 'ventrix $command --help' ends with $count examples, not 2 or 3" >&2
        status=1
    fi
    while IFS= read -r line; do
        ran=$((ran + 1))
        # The examples are typed as they stand; a shell pattern (day2/*.xyz) is expanded.
        if ! bash -c "${line#  }" >"out.txt" 2>"err.txt" </dev/null; then
            echo "help examples test: '${line#  }' failed: $(tail -3 err.txt)" >&2
            status=1
        fi
    done < <(printf '%s\n' "$examples" | grep '^  ventrix ')
done
[ $status -eq 0 ] && echo "help examples test: $ran examples ran as shown"
exit $status
