#!/usr/bin/env bash
# Runs two builds of `ventrix compute` over the same surveys and compares every report, JSON
# file, warning and exit status byte for byte. The surveys are the bundled sample in all input
# modes, output levels and several widths, generated flights, and awkward files (long lines,
# nan/inf, CR LF and lone CR, headers and blank lines inside a stretch, hex floats, a leading
# '+', huge exponents, NUL bytes, lines cut at the 511-character piece). Then `ventrix apply`
# of the reference's reports to the same surveys and to an export read through its columns.
#
#   scripts/compare-reports.sh REFERENCE_VENTRIX CANDIDATE_VENTRIX [CANDIDATE_OPTIONS...]
#
# REFERENCE_VENTRIX is usually a release build of the commit before a change; the candidate is
# run once per option set given after it, e.g. "--threads 1" "--threads 2" (one quoted word
# each). Exits 1 on the first difference, after printing it.
#
# A candidate that makes the held-out check runs with --no-validation for the byte comparison:
# its JSON is compared on the reference's keys (the format version aside), and its standard
# error without the warnings that leave a report valid. Every case is then run once more with
# the check, and its report and exit status compared again: a status may change only where the
# check found that the fit makes the band worse on its own flight.
#
# A candidate that judges each fit by a verdict (valid, caution, notValid, nothingToCompensate)
# against a reference that does not is compared without its verdict lines: the JSON's valid,
# warnings, cautions, verdict, reasons and interferenceTest, the warnings, the verdict line and
# what follows from the outcome on standard error, the exit status, and whether the report went
# to -o FILE or standard output. Every case whose verdict lines differ is listed with both
# builds' outcomes; everything else must be identical.
#
# The candidate's JSON and apply's quality JSON may hold "recordRules" (how many records each
# record rule set aside), which it drops before comparing; "standardErrors",
# "standardErrorsLeaveOut" and the notice the errors give are dropped from both sides. A file
# the candidate holds out by heading where the reference held it out in blocks is compared
# without its held-out table and "validation", and listed. Apply's plot (SVG), a picture and
# not a report, may differ when the candidate's is a whole SVG: such runs are listed. The
# sample, the generated flights and their line-end variants must be identical. An awkward file may differ only where a record rule fired (its
# JSON counts a record under a rule other than "missingValue"): such cases are listed, not
# failed. Nor is an awkward file whose report is identical and whose JSON and standard error
# differ only in notices (the new notices, such as a window longer than every stretch). The
# same holds for the apply runs: an awkward file's may differ only where a record rule fired.
#
# apply writes magCr and the interference to the decimals of each record's total field, where
# a reference may write them exactly: a compensated survey that differs is compared number by
# number, only those two fields of a record may differ, each by at most half a unit of the
# decimals the candidate wrote. Such runs are listed as written to the input's precision.
# A survey in which no manoeuvre is found is judged by its figures alone: where the reference
# listed all 12 manoeuvres as missing, the candidate's figures-only line and quality JSON keys
# are compared without the reference's table of the figure of merit and verdict, and listed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
reference=$(realpath "$1")
candidate=$(realpath "$2")
shift 2
option_sets=("$@")
[ ${#option_sets[@]} -gt 0 ] || option_sets=("")

make_flight=${MAKE_FLIGHT:-build/release/examples/make_bench_flight}
if [ ! -x "$make_flight" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target make_bench_flight >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ventrix-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/ref" "$work/new"
in=$work/in

cp examples/sample.xyz "$in/sample.xyz"
"$make_flight" 30000 "$in/flight-30k.xyz" 7 >/dev/null
"$make_flight" 4100 "$in/flight-4k.xyz" 3 >/dev/null

# Awkward files: the sample's records with an awkward block after every 211 lines, so that the
# block lands inside stretches, at their ends and next to headers.
rec="52034.222359529602 15912.502 2236.35645 49454.9375 3000 24.5 60.200062667258848"
split -l 211 -d -a 3 "$in/sample.xyz" "$work/chunk-"
awkward() { # NAME, then the block as printf %b text
    local name=$1 block=$2 chunk
    : >"$in/$name.xyz"
    for chunk in "$work"/chunk-*; do
        cat "$chunk" >>"$in/$name.xyz"
        printf '%b' "$block" >>"$in/$name.xyz"
    done
}
pad() { printf '%*s' "$1" ''; }
columns() { local i; for ((i = 0; i < $1; i++)); do printf ' %d.25' $((i % 97)); done; }

awkward extra-columns "$rec$(columns 150)\n$rec $(columns 40)\n"
awkward long-tail-record "$rec$(pad 500)$rec\n"
awkward cut-at-511 "$rec$(pad $((511 - ${#rec})))\n$rec$(pad $((510 - ${#rec})))\n$rec$(pad $((512 - ${#rec})))1 2 3 4 5 6 7\n"
awkward number-cut-by-piece "$(pad $((511 - 30)))52034.2223 15912.502 2236.35645 49454.9375 3000 24.5 60.2\n"
awkward nan-inf "52034.2 nan 2236.3 49454.9 3000 24.5 60.2\n52034.2 15912.5 inf 49454.9 3000 24.5 60.2\n-infinity 15912.5 2236.3 49454.9 3000 24.5 60.2\n52034.2 15912.5 2236.3 49454.9 NAN(12ab) 24.5 60.2\n52034.2 15912.5 2236.3 49454.9 3000 nan() 60.2\n52034.2 0 0 0 3000 24.5 60.2\n"
awkward missing-star "52034.2 15912.5 * 49454.9 3000 24.5 60.2\n*\n"
awkward headers-mid-stretch "\nLine 2020\n  line 5 here\n/ comment\n$rec\n\n\t\n$rec\nLine\t3030\nlINE 4040\n"
awkward hex-floats "0x1.96p15 0x1.f1p13 2236.35645 49454.9375 3000 24.5 60.2\n52034.2 15912.5 0X1P11 49454.9 0x1.77p11 0x18.8 60.2\n52034.2 0x 2236.3 49454.9 3000 24.5 60.2\n"
awkward leading-plus "+52034.2 +15912.5 +2236.3 +49454.9 +3000 +24.5 +60.2\n52034.2 15912.5 2236.3 49454.9 3000 24.5 +-60.2\n"
awkward huge-exponents "1e999 15912.5 2236.3 49454.9 3000 24.5 60.2\n52034.2 1e39 2236.3 49454.9 3000 24.5 60.2\n52034.2 15912.5 2236.3 49454.9 3000 1e-400 60.2\n52034.2 1e-45 1e-40 49454.9 3000 24.5 60.2\n52034.2 3.4028235e38 2236.3 49454.9 3000 24.5 1e308\n"
awkward nul-bytes "52034.2 15912.5 2236.3\x0049454.9 3000 24.5 60.2\n$rec\x00 7 8\n\x00$rec\n"
awkward odd-numbers ".5e4 15912. 2236.35645 49454.9375 3000 24.5 60.2\n52034.2 -0 2236.3 49454.9 00003000 24.5 60.2\n52034.2 1e 2236.3 49454.9 3000 24.5 60.2\n52034.2 15912.5 1.5e+ 49454.9 3000 24.5 60.2\n52034.2 15912.5 2236.3 49454.9 3000 24.5 60.2e-\n52034.222359529602123456789012345678901234567890 15912.50000000000000000000000000000000000001 2236.35645 49454.9375 3000 24.5 60.2\n52034.2\t15912.5\v2236.3\f49454.9\r3000 24.5 60.2\n52034.2 15912.5f 2236.3 49454.9 3000 24.5 60.2\n52034.2 15912.5 2236.3 49454.9 3000 24.5 60.2x\n52034.2,15912.5 2236.3 49454.9 3000 24.5 60.2\n52034.2 - 2236.3 49454.9 3000 24.5 60.2\n52034.2 . 2236.3 49454.9 3000 24.5 60.2\n52034.2 \xc2\xa015912.5 2236.3 49454.9 3000 24.5 60.2\n"
awkward few-values "52034.2 15912.5 2236.3 49454.9 3000 24.5\n52034.2\n"
sed 's/$/\r/' "$in/sample.xyz" >"$in/crlf.xyz"
awk 'NR % 5 == 0 { printf "%s\r", $0; next } { print }' "$in/sample.xyz" >"$in/lone-cr.xyz"
tr '\n' '\r' <"$in/flight-4k.xyz" >"$in/old-mac.xyz"
: >"$in/empty.xyz"

run() { # BINARY OUTDIR TAG SURVEY MODE LEVEL LOW HIGH [OPTIONS...]
    local bin=$1 out=$2 tag=$3 survey=$4 mode=$5 level=$6 low=$7 high=$8
    shift 8
    # Both builds write to the same paths, since messages name them; the files are moved
    # to OUTDIR afterwards.
    local at=$work/run
    rm -rf "$at" && mkdir "$at"
    local status=0
    "$bin" compute "$survey" -q --input "$mode" --output "$level" --low-pass "$low" \
        --high-pass "$high" -o "$at/$tag.txt" --json "$at/$tag.json" "$@" \
        >"$at/$tag.stdout" 2>"$at/$tag.stderr" || status=$?
    echo "$status" >"$at/$tag.status"
    rm -f "$out/$tag".*
    mv "$at/$tag".* "$out/"
}

cases=()
for mode in HXY XY H fiducial; do
    for level in dynamic soft hard; do
        for widths in 360/9 36/0 54/2 180/5 90/1; do
            cases+=("sample $mode $level ${widths%/*} ${widths#*/}")
        done
        for f in flight-30k flight-4k crlf; do
            cases+=("$f $mode $level 360 9" "$f $mode $level 54 2")
        done
    done
done
for f in "$in"/*.xyz; do
    name=$(basename "$f" .xyz)
    case $name in sample | flight-30k | flight-4k | crlf) continue ;; esac
    for widths in 360/9 36/0 54/2; do
        cases+=("$name HXY dynamic ${widths%/*} ${widths#*/}" "$name fiducial soft ${widths%/*} ${widths#*/}")
    done
done

# The candidate's extra outputs, taken out of the comparison where the reference has none.
extra_opts=()
checks=false
# A reference that makes the check too is compared with it on, as it comes.
if "$candidate" compute --help 2>/dev/null | grep -q -- --no-validation &&
    ! "$reference" compute --help 2>/dev/null | grep -q -- --no-validation; then
    extra_opts=(--no-validation)
    checks=true
fi
verdicts=false
if "$candidate" compute --help 2>/dev/null | grep -q 'no measurable interference' &&
    ! "$reference" compute --help 2>/dev/null | grep -q 'no measurable interference'; then
    verdicts=true
fi
verdict_lines='^ventrix: (verdict: |warning: |nothing to compensate: |not applied: |the report is not valid, so |THE REPORT BELOW)'
verdict_changes=()
# Takes the verdict lines out of one run's outputs (DIR TAG KEYS): the JSON keys KEYS, those
# lines of standard error, and the place of the report (standard output when -o was left).
strip_verdict() {
    local j=$1/$2.json e=$1/$2.stderr
    if [ -s "$j" ]; then
        jq --indent 2 "$3" "$j" >"$j.tmp" && mv "$j.tmp" "$j"
    fi
    if [ -e "$e" ]; then
        grep -v -E "$verdict_lines" "$e" >"$e.tmp" || true
        mv "$e.tmp" "$e"
    fi
    if [ ! -e "$1/$2.txt" ] && [ -s "$1/$2.stdout" ]; then
        mv "$1/$2.stdout" "$1/$2.txt" && : >"$1/$2.stdout"
    fi
}
# A run's outcome in words: the reference's exit status and cautions, the candidate's verdict.
outcome() { # DIR TAG
    local line
    line=$(grep -E '^ventrix: verdict: ' "$1/$2.stderr" 2>/dev/null | tail -1 || true)
    if [ -n "$line" ]; then
        echo "exit $(cat "$1/$2.status") ${line#ventrix: }"
    else
        echo "exit $(cat "$1/$2.status"), $(grep -c '^ventrix: warning: ' "$1/$2.stderr" 2>/dev/null || true) warnings"
    fi
}
cautions='^ventrix: warning: (the smallest pivot of the 16-term solve|the (altitude|longitude|latitude) column does not change|the coefficients do not carry over)'
same_json() { # REFERENCE CANDIDATE: the candidate on the reference's keys, format version aside
    local filter='def on($r): if type == "object" and ($r | type) == "object"
        then with_entries(select(.key as $k | $r | has($k)) | .key as $k | .value |= on($r[$k]))
        else . end;
        on($ref[0]) | del(.format.version)'
    cmp -s <(jq -S 'del(.format.version)' "$1") <(jq -S --slurpfile ref "$1" "$filter" "$2")
}
same() { # PART REFERENCE CANDIDATE
    case $1 in
    json) if [ "$checks" = true ]; then same_json "$2" "$3"; else cmp -s "$2" "$3"; fi ;;
    stderr) if [ "$checks" = true ]; then cmp -s "$2" <(grep -v -E "$cautions" "$3" || true); else cmp -s "$2" "$3"; fi ;;
    *) cmp -s "$2" "$3" ;;
    esac
}
# True when the candidate's JSON counts a record under one of the record rules.
rules_fired() {
    [ -s "$1" ] && python3 - "$1" <<'PY'
import json, sys
rules = json.load(open(sys.argv[1])).get("recordRules", {})
sys.exit(0 if any(v["records"] for k, v in rules.items() if k != "missingValue") else 1)
PY
}
# True when PART of the two runs differs only in notices.
notices_only() { # PART REFERENCE CANDIDATE
    case $1 in
    json) python3 - "$2" "$3" <<'PY' ;;
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:3])
def on(ref, x):  # the candidate on the reference's keys
    if isinstance(ref, dict) and isinstance(x, dict):
        return {k: on(ref[k], v) for k, v in x.items() if k in ref}
    return x
b = on(a, b)
for j in (a, b):
    j.pop("notices", None)
    j.get("format", {}).pop("version", None)
sys.exit(0 if a == b else 1)
PY
    stderr) cmp -s <(grep -v 'notice:' "$2") <(grep -v -e 'notice:' -E -e "$cautions" "$3") ;;
    *) return 1 ;;
    esac
}
clean_file() { case $1 in sample | flight-30k | flight-4k | crlf | lone-cr | old-mac | empty) return 0 ;; esac; return 1; }

compared=0
changed_by_rules=()
by_heading=()
combined=()
found_anew=()
redrawn=()
declare -A fired_tags=()
for c in "${cases[@]}"; do
    read -r name mode level low high <<<"$c"
    tag="$name-$mode-$level-$low-$high"
    run "$reference" "$work/ref" "$tag" "$in/$name.xyz" "$mode" "$level" "$low" "$high"
    for opts in "${option_sets[@]}"; do
        # shellcheck disable=SC2086
        run "$candidate" "$work/new" "$tag" "$in/$name.xyz" "$mode" "$level" "$low" "$high" $opts \
            "${extra_opts[@]}"
        fired=no
        if rules_fired "$work/new/$tag.json"; then
            fired=yes
            fired_tags[$tag]=1
            if clean_file "$name"; then
                echo "DIFFERENT: a record rule fired on the clean file $tag" >&2
                exit 1
            fi
        fi
        for j in "$work/new/$tag.json" "$work/ref/$tag.json"; do
            [ ! -s "$j" ] || sed -i '/^  "recordRules": {/,/^  },/d' "$j"
            # Standard errors are an estimate beside the report; a better estimate may
            # change them, and the notice naming the terms they leave undetermined.
            if [ -s "$j" ]; then
                jq --indent 2 'del(.standardErrors, .standardErrorsLeaveOut) |
                    if (.notices | type) == "array" then
                    .notices |= map(select(startswith("the standard error exceeds") | not))
                    else . end' "$j" >"$j.tmp" && mv "$j.tmp" "$j"
            fi
        done
        for e in "$work/new/$tag.stderr" "$work/ref/$tag.stderr"; do
            [ ! -e "$e" ] || sed -i '/^ventrix: notice: the standard error exceeds the term/d' "$e"
        done
        # A file of fewer than three survey lines flown on several headings is now held out
        # heading by heading, not in blocks: its held-out figures change by design.
        if [ -s "$work/new/$tag.json" ] && [ -s "$work/ref/$tag.json" ] &&
            [ "$(jq -r '.validation.parts? // empty' "$work/new/$tag.json")" = headings ] &&
            [ "$(jq -r '.validation.parts? // empty' "$work/ref/$tag.json")" = blocks ]; then
            by_heading+=("$tag")
            for d in "$work/new" "$work/ref"; do
                jq --indent 2 'del(.validation)' "$d/$tag.json" >"$d/$tag.json.tmp" &&
                    mv "$d/$tag.json.tmp" "$d/$tag.json"
                sed -i '/^held-out check:/,/^nT; band-passed/d' "$d/$tag.stderr"
            done
        fi
        if [ $verdicts = true ]; then
            was=$(outcome "$work/ref" "$tag")
            now=$(outcome "$work/new" "$tag")
            cp "$work/ref/$tag.json" "$work/ref/$tag.verdict" 2>/dev/null || : >"$work/ref/$tag.verdict"
            cp "$work/new/$tag.json" "$work/new/$tag.verdict" 2>/dev/null || : >"$work/new/$tag.verdict"
            grep -E '^ventrix: warning: ' "$work/ref/$tag.stderr" >"$work/ref/$tag.warned" || true
            grep -E '^ventrix: warning: ' "$work/new/$tag.stderr" >"$work/new/$tag.warned" || true
            strip_verdict "$work/ref" "$tag" 'del(.valid, .warnings, .cautions)'
            strip_verdict "$work/new" "$tag" \
                'del(.valid, .warnings, .cautions, .verdict, .reasons, .interferenceTest)'
            if ! cmp -s "$work/ref/$tag.status" "$work/new/$tag.status" ||
                ! cmp -s "$work/ref/$tag.warned" "$work/new/$tag.warned"; then
                verdict_changes+=("$tag: $was -> $now")
            fi
            cp "$work/ref/$tag.status" "$work/new/$tag.status"
        fi
        differs=no
        for part in txt json stdout stderr status; do
            a=$work/ref/$tag.$part
            b=$work/new/$tag.$part
            if [ -e "$a" ] || [ -e "$b" ]; then
                if ! same "$part" "$a" "$b"; then
                    if [ $fired = yes ] || { ! clean_file "$name" && notices_only "$part" "$a" "$b"; }; then
                        differs=yes
                        continue
                    fi
                    echo "DIFFERENT: $tag.$part (candidate options: '$opts')" >&2
                    diff <(od -c "$a" | head -50) <(od -c "$b" | head -50) >&2 || true
                    exit 1
                fi
            fi
        done
        if [ $differs = yes ]; then
            changed_by_rules+=("$tag$([ $fired = yes ] || echo '(notices)')")
        else
            compared=$((compared + 1))
        fi
    done
done
if [ ${#by_heading[@]} -gt 0 ]; then
    echo "held out by heading: ${#by_heading[@]} cases whose held-out table and JSON" \
        "\"validation\" now leave out a heading instead of a block (compared without them):" >&2
    printf '  %s\n' "${by_heading[@]}" >&2
fi
if [ $verdicts = true ]; then
    echo "verdict lines: ${#verdict_changes[@]} cases whose exit status or warnings changed" \
        "(everything else identical):" >&2
    printf '  %s\n' "${verdict_changes[@]}" >&2
fi
checked=0
invalidated=0
if [ "$checks" = true ]; then
    mkdir "$work/checked"
    for c in "${cases[@]}"; do
        read -r name mode level low high <<<"$c"
        tag="$name-$mode-$level-$low-$high"
        # shellcheck disable=SC2086
        run "$candidate" "$work/checked" "$tag" "$in/$name.xyz" "$mode" "$level" "$low" "$high" \
            ${option_sets[0]}
        checked=$((checked + 1))
        # Where a record rule fired the report changed already; that was listed above.
        [ -z "${fired_tags[$tag]:-}" ] || continue
        # A report the check made not valid goes to standard output instead of -o.
        report=$work/checked/$tag.txt
        [ -e "$report" ] || report=$work/checked/$tag.stdout
        if [ -e "$work/ref/$tag.txt" ] && ! cmp -s "$work/ref/$tag.txt" "$report"; then
            echo "DIFFERENT with the held-out check: $tag.txt" >&2
            exit 1
        fi
        if ! cmp -s "$work/ref/$tag.status" "$work/checked/$tag.status"; then
            if [ "$(cat "$work/checked/$tag.status")" = 4 ] &&
                grep -q 'the fit makes the band worse on the very flight' "$work/checked/$tag.stderr"; then
                echo "not valid by the held-out check: $tag" >&2
                invalidated=$((invalidated + 1))
            else
                echo "DIFFERENT exit status with the held-out check: $tag" >&2
                exit 1
            fi
        fi
    done
fi
# `ventrix apply` of a report to every survey above and to an export read through its columns:
# the compensated survey, the tables, the quality JSON, the warnings and the exit status, to a
# file and to standard output, byte for byte. The reports are the reference's own, of the
# sample and of a generated flight.
awk 'BEGIN { print "line,mag,fx,fy,fz,alt,lon,lat" }
     /^Line/ { line = $2; next }
     NF == 7 { printf "%s,%s,%s,%s,%s,%s,%s,%s\n", line, $1, $2, $3, $4, $5, $6, $7 }' \
    "$in/sample.xyz" >"$work/export.csv"
awk '/^Line/ || /^\// { print; next } NF == 7 { $1 = sprintf("%.3f", $1); print; next } { print }' \
    "$in/sample.xyz" >"$work/sample-3dp.xyz"
awk -F, 'NR == 1 { print; next } { $2 = sprintf("%.3f", $2); print }' OFS=, "$work/export.csv" \
    >"$work/export-3dp.csv"
# True when the compensated surveys REFERENCE and CANDIDATE differ only in the last two fields
# of records, each by at most half a unit of the decimals the candidate wrote; prints how many
# values differ and the largest difference over its half unit.
within_precision() {
    python3 - "$1" "$2" <<'PY'
import re, sys
a, b = (open(f, "rb").read().decode("latin-1").splitlines(keepends=True) for f in sys.argv[1:3])
if len(a) != len(b):
    sys.exit(1)
def fields(line):
    parts = re.split(r"([ ,\t]+)", line.rstrip("\r\n"))
    return parts, line[len(line.rstrip("\r\n")):]
changed, worst = 0, 0.0
for x, y in zip(a, b):
    if x == y:
        continue
    (px, ex), (py, ey) = fields(x), fields(y)
    if ex != ey or len(px) != len(py) or len(px) < 5 or px[:-3] != py[:-3] or px[-2] != py[-2]:
        sys.exit(1)
    for r, c in ((px[-3], py[-3]), (px[-1], py[-1])):
        if r == c:
            continue
        try:
            rv, cv = float(r), float(c)
        except ValueError:
            sys.exit(1)
        decimals = len(c) - c.index(".") - 1 if "." in c else 0
        half = 0.5 * 10 ** -decimals
        if abs(rv - cv) > half * (1 + 1e-9) + 1e-12 * abs(rv):
            sys.exit(1)
        changed += 1
        worst = max(worst, abs(rv - cv) / half)
print(f"{changed} values, largest difference {worst:.3f} of half a unit")
PY
}
precision_runs=()
figures_only=()
# Takes the figure of merit out of one apply run (DIR TAG), the table and verdict of a
# reference or the figures-only line of a candidate, and the quality JSON's keys of either.
strip_figure_of_merit() {
    local part
    for part in stdout piped piped-stderr; do
        [ -e "$1/$2.$part" ] || continue
        sed -i -e '/^figure of merit: /,/^verdict: /d' \
            -e '/^no calibration manoeuvres found: figures only$/d' "$1/$2.$part"
    done
    if [ -s "$1/$2.quality" ]; then
        jq --indent 2 'del(.figureOfMerit, .manoeuvres, .verdict, .figuresOnly)' \
            "$1/$2.quality" >"$1/$2.quality.tmp" && mv "$1/$2.quality.tmp" "$1/$2.quality"
    fi
}
mkdir "$work/apply"
for survey in sample flight-30k; do
    "$reference" compute "$in/$survey.xyz" -q --low-pass 360 --high-pass 9 \
        -o "$work/apply/$survey.txt" --json "$work/apply/$survey.json" >/dev/null 2>&1 || true
done
apply_run() { # BINARY OUTDIR TAG SURVEY REPORT [OPTIONS...]
    local bin=$1 out=$2 tag=$3 survey=$4 report=$5
    shift 5
    local at=$work/run
    rm -rf "$at" && mkdir "$at"
    local status=0
    "$bin" apply "$survey" --coefficients "$report" -o "$at/$tag.xyz" \
        --quality-json "$at/$tag.quality" "$@" >"$at/$tag.stdout" 2>"$at/$tag.stderr" ||
        status=$?
    echo "$status" >"$at/$tag.status"
    status=0
    "$bin" apply "$survey" --coefficients "$report" "$@" >"$at/$tag.piped" \
        2>"$at/$tag.piped-stderr" || status=$?
    echo "$status" >"$at/$tag.piped-status"
    rm -f "$out/$tag".*
    mv "$at/$tag".* "$out/"
}
applied=0
apply_cases=()
for f in "$in"/*.xyz; do
    name=$(basename "$f" .xyz)
    report=sample
    case $name in flight-*) report=flight-30k ;; esac
    apply_cases+=("$name|$f|$work/apply/$report.json|")
done
apply_cases+=("sample-text-report|$in/sample.xyz|$work/apply/sample.txt|")
apply_cases+=("sample-rate-20|$in/sample.xyz|$work/apply/sample.json|--rate 20")
apply_cases+=("sample-plot|$in/sample.xyz|$work/apply/sample.json|--plot $work/run/sample-plot.svg")
apply_cases+=("export|$work/export.csv|$work/apply/sample.json|--columns mag,fx,fy,fz,alt,lon,lat --line-column line")
apply_cases+=("sample-3dp|$work/sample-3dp.xyz|$work/apply/sample.json|")
apply_cases+=("export-3dp|$work/export-3dp.csv|$work/apply/sample.json|--columns mag,fx,fy,fz,alt,lon,lat --line-column line")
mkdir "$work/apply/ref" "$work/apply/new"
for c in "${apply_cases[@]}"; do
    IFS='|' read -r tag survey report opts <<<"$c"
    # shellcheck disable=SC2086
    apply_run "$reference" "$work/apply/ref" "$tag" "$survey" "$report" $opts
    # shellcheck disable=SC2086
    apply_run "$candidate" "$work/apply/new" "$tag" "$survey" "$report" $opts
    # apply reads by the record rules too: where one fired on an awkward file, its run is
    # listed, not failed; the counts in the quality JSON are dropped before comparing.
    fired=no
    if rules_fired "$work/apply/new/$tag.quality" ||
        grep -q -e '(--dummy)' -e '(--max-step)' -e '(--spike)' -e 'repeating the seven values' \
            -e 'skipped as no reading' "$work/apply/new/$tag.stderr" 2>/dev/null; then
        fired=yes
        if clean_file "$tag" || [ "$tag" = export ] || [ "${tag#sample-}" != "$tag" ]; then
            echo "DIFFERENT: a record rule fired on the clean file of apply $tag" >&2
            exit 1
        fi
    fi
    # Both sides: the reference holds the counts of the rules it knew.
    for q in "$work/apply/new/$tag.quality" "$work/apply/ref/$tag.quality"; do
        [ ! -s "$q" ] || sed -i '/^  "recordRules": {/,/^  },\{0,1\}$/d' "$q"
    done
    # Pitch, roll and yaw flown at once are found as a manoeuvre of their own ("combined"),
    # listed in the quality JSON and shaded in the plot; the reference found none of them.
    q=$work/apply/new/$tag.quality
    if [ -s "$q" ] && [ -s "$work/apply/ref/$tag.quality" ] &&
        jq -e '[.manoeuvres[]? | select(.kind == "combined")] | length > 0' "$q" >/dev/null &&
        ! jq -e '[.manoeuvres[]? | select(.kind == "combined")] | length > 0' \
            "$work/apply/ref/$tag.quality" >/dev/null; then
        combined+=("$tag")
        jq --indent 2 '.manoeuvres |= map(select(.kind != "combined"))' "$q" >"$q.tmp" &&
            mv "$q.tmp" "$q"
        jq --indent 2 . "$work/apply/ref/$tag.quality" >"$q.ref" &&
            mv "$q.ref" "$work/apply/ref/$tag.quality"
        rm -f "$work/apply/new/$tag.svg" "$work/apply/ref/$tag.svg"
    fi
    # The manoeuvre finder joins the pieces of a manoeuvre cut by a stretch's end or a slow
    # turning point: on an awkward file (headers inside the lines) its figure of merit may
    # change, never the compensated survey. Such runs are listed, not failed.
    anew=no
    if ! clean_file "$tag" && [ "$tag" != export ] && [ "${tag#sample-}" = "$tag" ] &&
        [ -s "$work/apply/ref/$tag.quality" ] && [ -s "$work/apply/new/$tag.quality" ] &&
        cmp -s <(jq -S 'del(.figureOfMerit, .manoeuvres, .verdict)' "$work/apply/ref/$tag.quality") \
            <(jq -S 'del(.figureOfMerit, .manoeuvres, .verdict)' "$work/apply/new/$tag.quality"); then
        anew=yes
    fi
    if [ -s "$q" ] && [ -s "$work/apply/ref/$tag.quality" ] &&
        jq -e '.figuresOnly != null' "$q" >/dev/null &&
        jq -e '(.figureOfMerit.missing | length) == 12' "$work/apply/ref/$tag.quality" >/dev/null; then
        figures_only+=("$tag")
        strip_figure_of_merit "$work/apply/ref" "$tag"
        strip_figure_of_merit "$work/apply/new" "$tag"
    fi
    differs=no
    for part in xyz quality svg stdout stderr status piped piped-stderr piped-status; do
        a=$work/apply/ref/$tag.$part
        b=$work/apply/new/$tag.$part
        if { [ -e "$a" ] || [ -e "$b" ]; } && ! cmp -s "$a" "$b"; then
            if case $part in xyz | piped) true ;; *) false ;; esac &&
                [ -e "$a" ] && [ -e "$b" ] && figures=$(within_precision "$a" "$b"); then
                precision_runs+=("$tag.$part ($figures)")
                continue
            fi
            if [ $fired = yes ]; then
                differs=yes
                continue
            fi
            # The plot is a picture, not a report: it is drawn anew by design (a title block,
            # the residual on a panel of its own). It must still be a whole SVG; it is listed.
            if [ $part = svg ] && [ -s "$b" ] && head -c 200 "$b" | grep -q '<svg' &&
                tail -c 200 "$b" | grep -q '</svg>'; then
                redrawn+=("$tag")
                continue
            fi
            if [ $anew = yes ] && case $part in quality | stdout | piped | piped-stderr) true ;; *) false ;; esac; then
                found_anew+=("$tag.$part")
                continue
            fi
            echo "DIFFERENT: apply $tag.$part" >&2
            diff <(od -c "$a" 2>&1 | head -50) <(od -c "$b" 2>&1 | head -50) >&2 || true
            exit 1
        fi
    done
    if [ $differs = yes ]; then
        changed_by_rules+=("apply:$tag")
    else
        applied=$((applied + 1))
    fi
done
echo "compare-reports: $applied apply runs identical (to a file and to standard output)"
if [ ${#figures_only[@]} -gt 0 ]; then
    echo "compare-reports: by design, no manoeuvre found: figures only, no list of 12 missing" \
        "and no verdict (compared without them): ${figures_only[*]}"
fi
if [ ${#precision_runs[@]} -gt 0 ]; then
    echo "compare-reports: by design, magCr and the interference written to the decimals of" \
        "each record's total field, within half a unit of the reference's exact values:"
    printf '  %s\n' "${precision_runs[@]}"
fi
if [ ${#found_anew[@]} -gt 0 ]; then
    echo "compare-reports: figure of merit found anew (manoeuvres joined) on awkward files," \
        "compensated survey identical: ${found_anew[*]}"
fi
if [ ${#redrawn[@]} -gt 0 ]; then
    echo "compare-reports: plot drawn anew by design (title block, residual on its own panel)," \
        "compared runs otherwise identical: ${redrawn[*]}"
fi
if [ ${#combined[@]} -gt 0 ]; then
    echo "compare-reports: compared without the combined manoeuvres the candidate lists and" \
        "shades (quality JSON, plot): ${combined[*]}"
fi
if [ ${#changed_by_rules[@]} -gt 0 ]; then
    echo "compare-reports: changed where a record rule fired: ${changed_by_rules[*]}"
fi
echo "compare-reports: $compared runs identical, ${#changed_by_rules[@]} changed by record rules" \
    "(${#cases[@]} cases x ${#option_sets[@]} option sets)"
if [ "$checks" = true ]; then
    echo "compare-reports: $checked runs with the held-out check: reports identical, $invalidated made not valid by it"
fi
