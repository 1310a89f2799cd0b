#!/usr/bin/env python3
"""Judges `ventrix tune` on generated flights whose truth is known: is the setting it
recommends as near the truth as the README's settings?

    scripts/tune-truth.py VENTRIX MAKE_TEST_FLIGHT [--quick] [--keep DIR] [--rows FILE]

Each flight of the grid (two seeds, noise 0, 0.1 and 0.5 nT, the sample's interference times
0.1, 1 and 5, one and three boxes) is tuned, then fitted with the arguments tune recommends and
with the README's (`--low-pass 360 --high-pass 9`, mode HXY). Both fits are applied to ANOTHER
flight of the same aircraft (same coefficients, another seed) and judged there, as
scripts/verdict-grid.py judges them: the fit's error is the in-band std of its compensated field
less the same flight without interference (what the true coefficients leave). Tune is "better"
or "worse" when its error differs from the README fit's by more than 10 % of the larger, else
"equal"; the table also gives the largest difference as a share of the in-band std the truth
leaves, which is what a surveyor sees beside it. Prints the table and, with --rows, one CSV row a flight. Build make_test_flight first
(target make_test_flight in examples/). --quick: four flights.
"""
import argparse
import collections
import importlib.machinery
import itertools
import json
import os
import statistics
import subprocess
import sys
import tempfile
import types

README_ARGS = ["--input", "HXY", "--low-pass", "360", "--high-pass", "9"]


def verdict_grid():
    """scripts/verdict-grid.py as a module: the same judge for both scripts."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "verdict-grid.py")
    loader = importlib.machinery.SourceFileLoader("verdict_grid", path)
    module = types.ModuleType(loader.name)
    loader.exec_module(module)
    return module


def fit(ventrix, survey, args, json_path):
    subprocess.run([ventrix, "compute", survey, "-q", "-o", "-", "--json", json_path] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(json_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def tune(ventrix, survey, json_path):
    done = subprocess.run([ventrix, "tune", survey, "-q", "--json", json_path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        return None
    with open(json_path) as f:
        doc = json.load(f)
    return (doc.get("recommended") or {}).get("arguments")


def compare(tuned, readme):
    if tuned is None or readme is None:
        return "unjudged"
    if abs(tuned - readme) <= 0.1 * max(tuned, readme):
        return "equal"
    return "better" if tuned < readme else "worse"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ventrix")
    parser.add_argument("generator")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--keep", help="folder for the flights (default: a temporary one)")
    parser.add_argument("--rows", help="write one CSV row a flight to FILE")
    args = parser.parse_args()
    grid = verdict_grid()

    if args.quick:
        seeds, noises, scales, boxes = [1], [0.1], [0.1, 1], [1, 3]
    else:
        seeds, noises, scales, boxes = [1, 2], [0, 0.1, 0.5], [0.1, 1, 5], [1, 3]
    folder = args.keep or tempfile.mkdtemp(prefix="tune-truth-")
    os.makedirs(folder, exist_ok=True)
    results = []
    for seed, noise, scale, box in itertools.product(seeds, noises, scales, boxes):
        flown = os.path.join(folder, "fit.xyz")
        other = os.path.join(folder, "other.xyz")
        twin = os.path.join(folder, "twin.xyz")
        for command in ([args.generator, flown, str(seed), str(noise), str(scale), str(box), "1"],
                        [args.generator, other, str(seed + 7919), str(noise), str(scale),
                         str(box), "1", twin]):
            if subprocess.run(command).returncode != 0:
                sys.exit(f"tune-truth: {args.generator} failed")
        recommended = tune(args.ventrix, flown, os.path.join(folder, "tune.json"))
        errors, truth = {}, None
        for name, fit_args in (("tune", recommended), ("readme", README_ARGS)):
            doc = fit(args.ventrix, flown, fit_args or [], os.path.join(folder, name + ".json"))
            if doc is None or fit_args is None:
                errors[name] = None
                continue
            if truth is None:
                coefficients = os.path.join(folder, "fit.json")
                with open(coefficients, "w") as f:
                    json.dump(dict(doc, valid=True, warnings=[]), f)
                truth = grid.band_std(args.ventrix, coefficients, other,
                                      [t - 50000 for t in grid.records(twin, 0)], folder)
            errors[name] = grid.fit_error(args.ventrix, doc, other, twin, folder)
        results.append({
            "seed": seed, "noise": noise, "scale": scale, "boxes": box,
            "recommended": " ".join(recommended or []), "truth": truth,
            "tuneError": errors["tune"], "readmeError": errors["readme"],
            "compared": compare(errors["tune"], errors["readme"]),
        })
        print(f"\rtune-truth: {len(results)} flights", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)

    if args.rows:
        grid.write_rows(args.rows, results)
    print(f"{len(results)} flights; fit error (nT) of tune's recommendation against the "
          "README's settings, judged on another flight of the same aircraft")
    print(f"{'tune is':8}{'flights':>9}{'median ratio':>14}{'extreme ratio':>15}"
          f"{'largest diff, % of truth':>26}")
    groups = collections.defaultdict(list)
    for r in results:
        groups[r["compared"]].append(r)
    for name in ("better", "equal", "worse", "unjudged"):
        rows = groups.get(name, [])
        ratios = [r["tuneError"] / r["readmeError"] for r in rows
                  if r["tuneError"] is not None and r["readmeError"]]
        diffs = [100 * abs(r["tuneError"] - r["readmeError"]) / r["truth"] for r in rows
                 if r["tuneError"] is not None and r["readmeError"] is not None and r["truth"]]
        extreme = (min(ratios) if name == "better" else max(ratios)) if ratios else float("nan")
        print(f"{name:8}{len(rows):>9}"
              f"{statistics.median(ratios) if ratios else float('nan'):>14.3f}"
              f"{extreme:>15.3f}{max(diffs) if diffs else float('nan'):>26.2f}")
    print("\nby flight (noise, interference, boxes): tune / README error, nT")
    for r in results:
        print(f"  seed {r['seed']} noise {r['noise']:<4} x{r['scale']:<4} {r['boxes']} box  "
              f"{r['tuneError'] or float('nan'):.5f} / {r['readmeError'] or float('nan'):.5f}  "
              f"truth {r['truth'] or float('nan'):.4f}  {r['compared']:7} {r['recommended']}")


if __name__ == "__main__":
    main()
