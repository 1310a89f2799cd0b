#!/usr/bin/env python3
"""Judges the standard errors and --ridge auto of two builds on generated flights whose truth
is known (examples/make_truth_flight): the share of the terms within one and two standard
errors of the truth per input mode, window width, noise and ridge; for --ridge auto on long
clean flights the weight chosen, the soft and dynamic terms' error and the field error; and on
flights of two headings what the held-out check says beside the fit's true field error.

    scripts/se-coverage.py BEFORE_VENTRIX AFTER_VENTRIX MAKE_TRUTH_FLIGHT \
        [coverage|ridge|headings|both]

Takes a few minutes on two cores (both: all three parts)."""
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

NAMES = [("hard", n) for n in ("x", "y", "z")] + \
        [("soft", n) for n in ("xy", "yy", "zx", "zy", "zz")] + \
        [("dynamic", n) for n in ("dxy", "dxz", "dyx", "dyy", "dyz", "dzx", "dzy", "dzz")]


def make_flight(tool, path, seed, noise, scale, lines, records, gradient=0.021):
    out = subprocess.run([tool, path, str(seed), str(noise), str(scale), str(lines),
                          str(records), str(gradient)], check=True, capture_output=True,
                         text=True).stdout
    return [float(v) for v in out.split()]


def compute(ventrix, survey, args, scratch, tag):
    jpath = os.path.join(scratch, tag + ".json")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    env.pop("VENTRIX_SERVICE_ADDRESS", None)
    env.pop("VENTRIX_TAPER_EXPONENT", None)
    run = subprocess.run([ventrix, "compute", survey, "-q", "-o", os.path.join(scratch, tag + ".txt"),
                          "--json", jpath] + args, capture_output=True, text=True, env=env)
    try:
        with open(jpath) as f:
            j = json.load(f)
    except (OSError, ValueError):
        return None, run.stderr
    return j, run.stderr


def terms_of(j, key):
    return [j[key][g][n] for g, n in NAMES]


def coverage(before, after, tool, scratch):
    flights = []
    for noise in (0, 0.05, 0.5):
        # One box of 1500-record headings, three boxes of 500-record ones.
        for seed, scale, lines, records in ((1, 0.1, 4, 1500), (2, 1, 4, 1500), (3, 5, 4, 1500),
                                            (4, 0.3, 12, 500), (5, 2, 12, 500), (6, 1, 12, 500)):
            path = os.path.join(scratch, "f-%g-%d.xyz" % (noise, seed))
            flights.append((noise, path, make_flight(tool, path, seed, noise, scale, lines,
                                                     records)))
    jobs = []
    for mode in ("HXY", "XY", "fiducial"):
        for width in (90, 360):
            for ridge in ("0", "auto"):
                for noise, path, truth in flights:
                    for which, binary in (("before", before), ("after", after)):
                        jobs.append((mode, width, ridge, noise, path, truth, which, binary))

    def run(job):
        mode, width, ridge, noise, path, truth, which, binary = job
        tag = "%s-%s-%d-%s-%s" % (which, mode, width, ridge, os.path.basename(path))
        j, err = compute(binary, path, ["--input", mode, "--low-pass", str(width),
                                        "--high-pass", "9", "--ridge", ridge], scratch, tag)
        return job, j

    table = {}
    with ThreadPoolExecutor(2) as pool:
        for job, j in pool.map(run, jobs):
            mode, width, ridge, noise, path, truth, which, binary = job
            cell = table.setdefault((mode, width, noise, ridge, which), [0, 0, 0, 0, 0])
            if j is None or j.get("standardErrors") is None:
                cell[4] += 1
                continue
            for c, e, t in zip(terms_of(j, "coefficients"), terms_of(j, "standardErrors"), truth):
                if c is None or e is None:
                    continue
                off = abs(c - t)
                cell[0] += off <= e
                cell[1] += off <= 2 * e
                cell[2] += 1
                cell[3] += e == 0
    print("Coverage: share of the 16 terms within 1 and 2 SE of the truth, 6 flights a row "
          "(interference x0.1 to x5; one box of 1500-record headings and three of 500; "
          "--high-pass 9; SE=0: terms whose error was exactly 0)")
    print("%-9s %5s %6s %5s | %8s %8s %6s | %8s %8s %6s" % (
        "mode", "width", "noise", "ridge", "1SE bef", "2SE bef", "SE=0", "1SE aft", "2SE aft",
        "SE=0"))
    totals = {}
    for mode in ("HXY", "XY", "fiducial"):
        for width in (90, 360):
            for noise in (0, 0.05, 0.5):
                for ridge in ("0", "auto"):
                    row = []
                    for which in ("before", "after"):
                        w1, w2, n, zero, failed = table[(mode, width, noise, ridge, which)]
                        t = totals.setdefault((mode, ridge, which), [0, 0, 0])
                        t[0] += w1
                        t[1] += w2
                        t[2] += n
                        row += ["%7.0f%%" % (100 * w1 / n) if n else "    -", 
                                "%7.0f%%" % (100 * w2 / n) if n else "    -", "%6d" % zero]
                    print("%-9s %5d %6g %5s | %s %s %s | %s %s %s" % ((mode, width, noise, ridge) +
                                                                  tuple(row)))
    print("\nBy mode and ridge, over widths and noises (1SE / 2SE):")
    for (mode, ridge, which), (w1, w2, n) in sorted(totals.items()):
        print("%-9s ridge %-5s %-6s %5.0f%% %5.0f%%  (%d terms)" % (mode, ridge, which,
                                                                 100 * w1 / n, 100 * w2 / n, n))


def interference_error(survey, diff):
    """rms over records of the interference the coefficient errors `diff` make, each survey
    line's mean taken out (a constant per line is the Earth's), nT."""
    total, count = 0.0, 0
    line = []

    def flush():
        nonlocal total, count
        if line:
            mean = sum(line) / len(line)
            total += sum((v - mean) ** 2 for v in line)
            count += len(line)
        line.clear()

    prev = None
    with open(survey) as f:
        for text in f:
            if text.startswith("/"):
                continue
            if text.startswith("Line"):
                flush()
                prev = None
                continue
            v = text.split()
            fx, fy, fz = (float(v[1]), float(v[2]), float(v[3]))
            m = math.sqrt(fx * fx + fy * fy + fz * fz)
            cur = (fx / m, fy / m, fz / m)
            if prev is None:
                prev = cur
            x, y, z = cur
            dx, dy, dz = (cur[0] - prev[0], cur[1] - prev[1], cur[2] - prev[2])
            terms = (x, y, z, x * y, y * y, z * x, z * y, z * z, dx * y, dx * z, dy * x, dy * y,
                     dy * z, dz * x, dz * y, dz * z)
            line.append(sum(d * t for d, t in zip(diff, terms)))
            prev = cur
    flush()
    return math.sqrt(total / count) if count else float("nan")


def ridge_study(before, after, tool, scratch):
    print("\n--ridge auto on clean long flights (4 headings of 3000 records, noise 0.05 nT, "
          "HXY 360/9); error: rms over the 13 soft and dynamic terms of |term - truth| (nT); "
          "field: rms of the interference the term errors leave, per line (nT)")
    print("%4s %5s | %7s %8s %8s | %7s %8s %8s | %7s %8s %8s" % (
        "seed", "scale", "plain", "err", "field", "before", "err", "field", "after", "err",
        "field"))
    scales = (0.1, 0.3, 1, 2, 5)
    rows = []
    flights = []
    for seed in range(1, 41):
        scale = scales[seed % len(scales)]
        path = os.path.join(scratch, "long-%d.xyz" % seed)
        flights.append((seed, scale, path, make_flight(tool, path, 100 + seed, 0.05, scale, 4,
                                                       3000)))

    def run(flight):
        seed, scale, path, truth = flight
        out = []
        for tag, binary, ridge in (("plain", after, "0"), ("before", before, "auto"),
                                   ("after", after, "auto")):
            j, err = compute(binary, path, ["--low-pass", "360", "--high-pass", "9", "--ridge",
                                            ridge], scratch, "r-%s-%d" % (tag, seed))
            c = terms_of(j, "coefficients")
            diff = [a - t for a, t in zip(c, truth)]
            chosen = j["parameters"].get("ridge") if j.get("parameters") else None
            for line in err.splitlines():
                if "chose" in line:
                    chosen = line.rsplit("chose", 1)[1].split()[0]
            soft = math.sqrt(sum(d * d for d in diff[3:]) / 13)
            out.append((chosen if ridge == "auto" else "0", soft, interference_error(path, diff)))
        return flight, out

    with ThreadPoolExecutor(2) as pool:
        results = list(pool.map(run, flights))
    worse = {"before": 0, "after": 0}
    doubled = {"before": 0, "after": 0}
    ridged = {"before": 0, "after": 0}
    fieldWorse = {"before": [], "after": []}
    for (seed, scale, path, truth), out in results:
        print("%4d %5g | %7s %8.4f %8.5f | %7s %8.4f %8.5f | %7s %8.4f %8.5f" % (
            (seed, scale) + out[0] + out[1] + out[2]))
        for i, which in ((1, "before"), (2, "after")):
            if out[i][1] > 1.5 * out[0][1]:
                worse[which] += 1
            if out[i][1] > 2 * out[0][1]:
                doubled[which] += 1
            if str(out[i][0]) not in ("0", "0.0"):
                ridged[which] += 1
            fieldWorse[which].append(out[i][2] - out[0][2])
    for which in ("before", "after"):
        print("%s: a ridge chosen in %d of %d flights; soft/dynamic error more than 1.5 times "
              "the plain fit's in %d, more than twice in %d; field error less the plain fit's: "
              "worst %+.5f nT, mean %+.5f nT" % (
                  which, ridged[which], len(results), worse[which], doubled[which],
                  max(fieldWorse[which]), sum(fieldWorse[which]) / len(results)))


def headings_study(before, after, tool, scratch):
    print("\nFlights of two headings (2 lines of 3000 records, HXY 360/9): the held-out check's "
          "parts, its pooled held-out IR and whether it warns, beside the fit's true field error "
          "(rms of the interference its term errors leave, per line, nT) on its own two "
          "headings and on all four of a box")
    print("%4s %5s %5s | %8s %9s %5s | %8s %9s %5s | %8s %8s" % (
        "seed", "scale", "noise", "parts", "held-out", "warns", "parts", "held-out", "warns",
        "field", "on box"))
    flights = []
    for seed in range(1, 9):
        for noise in (0.05, 0.5):
            scale = (0.3, 1, 3, 5)[seed % 4]
            path = os.path.join(scratch, "two-%d-%g.xyz" % (seed, noise))
            truth = make_flight(tool, path, 200 + seed, noise, scale, 2, 3000)
            make_flight(tool, path + ".box", 200 + seed, noise, scale, 4, 3000)
            flights.append((seed, scale, noise, path, truth))

    def run(flight):
        seed, scale, noise, path, truth = flight
        out = []
        for tag, binary in (("before", before), ("after", after)):
            j, err = compute(binary, path, ["--low-pass", "360", "--high-pass", "9"], scratch,
                             "h-%s-%d-%g" % (tag, seed, noise))
            v = j["validation"]
            warned = any("do not carry over" in c for c in j.get("cautions", []))
            out.append((v["parts"], v["pooled"]["heldOutRatio"], "yes" if warned else "no"))
        diff = [a - t for a, t in zip(terms_of(j, "coefficients"), truth)]
        return flight, out, (interference_error(path, diff),
                             interference_error(path + ".box", diff))

    with ThreadPoolExecutor(2) as pool:
        for (seed, scale, noise, path, truth), out, field in pool.map(run, flights):
            print("%4d %5g %5g | %8s %9.3g %5s | %8s %9.3g %5s | %8.4f %8.3f" % (
                (seed, scale, noise) + out[0] + out[1] + field))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    before, after, tool = sys.argv[1:4]
    what = sys.argv[4] if len(sys.argv) > 4 else "both"
    with tempfile.TemporaryDirectory() as scratch:
        if what in ("coverage", "both"):
            coverage(before, after, tool, scratch)
        if what in ("ridge", "both"):
            ridge_study(before, after, tool, scratch)
        if what in ("headings", "both"):
            headings_study(before, after, tool, scratch)


if __name__ == "__main__":
    main()
