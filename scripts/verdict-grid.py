#!/usr/bin/env python3
"""Judges the verdicts of `ventrix compute` on generated flights whose truth is known.

    scripts/verdict-grid.py REFERENCE_VENTRIX CANDIDATE_VENTRIX MAKE_TEST_FLIGHT [--quick]
                            [--keep DIR] [--rows FILE]

Each flight of the grid (seeds, noise, interference x0, x0.1, x1, x5 of the sample's
installation, one and three boxes, full and weak manoeuvres) is fitted in the modes HXY, XY and
fiducial at a few window widths, by both builds. Each fit is then applied to ANOTHER flight of
the same aircraft (same coefficients, another seed, the full manoeuvres) and judged there
against the same flight without interference, which is what the true coefficients leave. The
fit's error is the in-band std of its compensated field less that: "good" when it is within
10 % of the in-band std the truth leaves, "poor" when it exceeds the interference itself (worse
than no compensation) or the in-band std the truth leaves (twice what the truth leaves), "fair"
between. Prints the confusion tables
(good/fair/poor against the reference's valid/caution/notValid and the candidate's four
outcomes), the reasons met, and the pivot and chi-square figures by judgement; --rows writes
one CSV row a fit. --quick runs a small grid (a minute). Build make_test_flight first
(target make_test_flight in examples/).
"""
import argparse
import collections
import csv
import itertools
import json
import os
import subprocess
import sys
import tempfile


def run(args):
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stderr


def compute(ventrix, survey, mode, low, high, json_path):
    code, err = run([ventrix, "compute", survey, "--input", mode, "--low-pass", str(low),
                     "--high-pass", str(high), "--json", json_path, "-o", "-"])
    try:
        with open(json_path) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        doc = None
    return code, err, doc


def reference_outcome(code, doc):
    """The reference's verdict where its JSON has one; else exit 4 is not valid, exit 0 valid or
    (with a caution) caution."""
    if doc is not None and doc.get("verdict"):
        return doc["verdict"]
    if code == 4:
        return "notValid"
    if code != 0 or doc is None:
        return "failed"
    return "caution" if doc.get("cautions") else "valid"


def records(path, column):
    """The numbers in `column` of every data record of a survey, in file order."""
    values = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith(("/", "Line")):
                values.append(float(fields[column]))
    return values


def band_std(ventrix, coefficients, template, field, folder):
    """The in-band std of `field` (nT, one value a record of `template`), band-passed as apply
    band-passes the field."""
    survey = os.path.join(folder, "band.xyz")
    with open(template) as f, open(survey, "w") as out:
        values = iter(field)
        for line in f:
            fields = line.split()
            if fields and not line.startswith(("/", "Line")):
                fields[0] = repr(50000 + next(values))
                line = " ".join(fields) + "\n"
            out.write(line)
    quality = os.path.join(folder, "quality.json")
    code, _ = run([ventrix, "apply", survey, "--coefficients", coefficients, "-o", os.devnull,
                   "--quality-json", quality])
    if code not in (0, 4) or not os.path.exists(quality):
        return None
    with open(quality) as f:
        q = json.load(f)
    os.unlink(quality)
    return q["wholeFile"]["before"]["standardDeviation"]


def fit_error(ventrix, doc, survey, twin, folder):
    """The in-band std of the survey compensated by the fit in `doc` less the twin without
    interference (what the true coefficients leave), nT; None when it cannot be applied."""
    usable = dict(doc)
    # apply refuses a report marked not valid; the grid judges every fit all the same.
    usable["valid"] = True
    usable["warnings"] = []
    coefficients = os.path.join(folder, "fit.json")
    with open(coefficients, "w") as f:
        json.dump(usable, f)
    compensated = os.path.join(folder, "compensated.xyz")
    code, _ = run([ventrix, "apply", survey, "--coefficients", coefficients, "-o", compensated])
    if code not in (0, 4):
        return None
    after = records(compensated, 7)
    truth = records(twin, 0)
    return band_std(ventrix, coefficients, survey, [a - t for a, t in zip(after, truth)], folder)


def write_rows(path, results):
    """One CSV row a result, its keys the header."""
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(results[0].keys()))
        writer.writeheader()
        writer.writerows(results)


def judgement(error, interference, truth):
    """good: the fit's error is within 10 % of what the truth leaves; poor: larger than the
    interference itself (worse than no compensation) or than what the truth leaves."""
    if error is None:
        return "unjudged"
    if error <= 0.1 * truth:
        return "good"
    if error > interference or error > truth:
        return "poor"
    return "fair"


def table(title, counts, rows, columns):
    print(f"\n{title}")
    print(f"{'':8}" + "".join(f"{c:>22}" for c in columns) + f"{'total':>8}")
    for r in rows:
        cells = [counts.get((r, c), 0) for c in columns]
        print(f"{r:8}" + "".join(f"{n:>22}" for n in cells) + f"{sum(cells):>8}")


def part_worse_errors(results):
    """Whether a heldOutPartWorse caution tells fits that are worse on another flight: the
    fit's error over what the truth leaves, median and upper quartile, of the fits with
    interference cautioned for a part against those not, by build and judgement."""
    print("\nfit error / what the truth leaves, flights with interference: median (upper "
          "quartile) [fits], with and without heldOutPartWorse")
    for build, key in (("reference", "referenceCodes"), ("candidate", "codes")):
        for judged in ("good", "fair", "poor", "all"):
            cells = []
            for flagged in (True, False):
                ratios = sorted(r["error"] / r["truth"] for r in results
                                if r["scale"] > 0 and r["error"] is not None and r["truth"]
                                and (judged == "all" or r["judged"] == judged)
                                and ("heldOutPartWorse" in r[key].split()) == flagged)
                cells.append(f"{ratios[len(ratios) // 2]:.3f} ({ratios[3 * len(ratios) // 4]:.3f})"
                             f" [{len(ratios)}]" if ratios else "- [0]")
            print(f"  {build:10} {judged:5} with: {cells[0]:24} without: {cells[1]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference")
    parser.add_argument("candidate")
    parser.add_argument("generator")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--keep", help="folder for the flights (default: a temporary one)")
    parser.add_argument("--rows", help="write one CSV row a fit to FILE")
    args = parser.parse_args()

    if args.quick:
        seeds, noises, scales, boxes, manoeuvres = [1], [0.02, 0.5], [0, 0.1, 1], [1], [1, 0.25]
        widths = [(360, 9)]
    else:
        seeds, noises, scales = [1, 2], [0.02, 0.1, 0.5], [0, 0.1, 1, 5]
        # A quarter of the manoeuvres leaves a smallest pivot near 4e-6, 0.35 of them near 1.4e-5.
        boxes, manoeuvres = [1, 3], [1, 0.35, 0.25]
        widths = [(90, 0), (360, 9)]
    modes = ["HXY", "XY", "fiducial"]

    folder = args.keep or tempfile.mkdtemp(prefix="verdict-grid-")
    os.makedirs(folder, exist_ok=True)
    results = []
    for seed, noise, scale, box, manoeuvre in itertools.product(seeds, noises, scales, boxes,
                                                               manoeuvres):
        fit = os.path.join(folder, "fit.xyz")
        other = os.path.join(folder, "other.xyz")
        twin = os.path.join(folder, "twin.xyz")
        # The other flight has the full manoeuvres: what a weak flight left undetermined shows.
        for path, flight_seed, flown, twin_path in ((fit, seed, manoeuvre, None),
                                                    (other, seed + 7919, 1, twin)):
            command = [args.generator, path, str(flight_seed), str(noise), str(scale), str(box),
                       str(flown)] + ([twin_path] if twin_path else [])
            if subprocess.run(command).returncode != 0:
                sys.exit(f"verdict-grid: {args.generator} failed")
        truth = None
        for mode, (low, high) in itertools.product(modes, widths):
            ref_code, _, ref_doc = compute(args.reference, fit, mode, low, high,
                                           os.path.join(folder, "ref.json"))
            new_code, new_err, new_doc = compute(args.candidate, fit, mode, low, high,
                                                 os.path.join(folder, "new.json"))
            if new_doc is None:
                continue
            if truth is None:
                coefficients = os.path.join(folder, "fit.json")
                with open(coefficients, "w") as f:
                    json.dump(dict(new_doc, valid=True, warnings=[]), f)
                field, left = records(other, 0), records(twin, 0)
                truth = band_std(args.candidate, coefficients, other,
                                 [t - 50000 for t in left], folder)
                interference = band_std(args.candidate, coefficients, other,
                                        [f - t for f, t in zip(field, left)], folder)
            error = fit_error(args.candidate, new_doc, other, twin, folder)
            test = new_doc.get("interferenceTest") or {}
            validation = new_doc.get("validation") or {}
            pooled = validation.get("pooled") or {}
            parts = [p.get("heldOutRatio") for p in validation.get("byPart", [])]
            results.append({
                "seed": seed, "noise": noise, "scale": scale, "boxes": box,
                "manoeuvres": manoeuvre, "mode": mode, "lowPass": low, "highPass": high,
                "error": error, "interference": interference, "truth": truth,
                "judged": judgement(error, interference, truth),
                "reference": reference_outcome(ref_code, ref_doc), "referenceExit": ref_code,
                "candidate": new_doc.get("verdict", "failed"), "candidateExit": new_code,
                "codes": " ".join(sorted({r["code"] for r in new_doc.get("reasons", [])})),
                "referenceCodes": " ".join(sorted({r["code"] for r in (ref_doc or {}).get(
                    "reasons", [])})),
                "pivot": (new_doc.get("solver16") or new_doc.get("solver") or {}).get(
                    "smallestPivot"),
                "chiSquare": test.get("chiSquare"), "chiLimit": test.get("limit"),
                "heldOutRatio": pooled.get("heldOutRatio"),
                "inSampleRatio": pooled.get("inSampleRatio"),
                "worstPart": min((p for p in parts if p is not None), default=None),
            })
        print(f"\rverdict-grid: {len(results)} fits", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)

    if args.rows:
        write_rows(args.rows, results)

    judged = ["good", "fair", "poor", "unjudged"]
    before = collections.Counter((r["judged"], r["reference"]) for r in results)
    after = collections.Counter((r["judged"], r["candidate"]) for r in results)
    print(f"{len(results)} fits, each judged on another flight of the same aircraft")
    table("before (reference build; without a verdict in its JSON, caution = exit 0 with a "
          "caution)", before, judged,
          ["valid", "caution", "notValid", "nothingToCompensate", "failed"])
    table("after (candidate build)", after, judged,
          ["valid", "caution", "notValid", "nothingToCompensate"])
    codes = collections.Counter()
    for r in results:
        for code in r["codes"].split():
            codes[(r["judged"], code)] += 1
    names = sorted({c for _, c in codes})
    table("reasons met (a fit may have several)", codes, judged, names)
    by_scale = collections.Counter((f"x{r['scale']:g}", r["candidate"]) for r in results)
    table("candidate outcome by interference", by_scale,
          [f"x{s:g}" for s in scales], ["valid", "caution", "notValid", "nothingToCompensate"])
    part_worse_errors(results)
    bands = [(0, 1e-6), (1e-6, 1e-5), (1e-5, 3e-5), (3e-5, 1e-4), (1e-4, float("inf"))]
    pivots = collections.Counter()
    for r in results:
        for low, high in bands:
            if r["pivot"] is not None and low <= r["pivot"] < high:
                pivots[(r["judged"], f"{low:g}-{high:g}")] += 1
    table("smallest pivot by judgement", pivots, judged,
          [f"{low:g}-{high:g}" for low, high in bands])


if __name__ == "__main__":
    main()
