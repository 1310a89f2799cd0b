// Flies generated calibration flights of known manoeuvres and sets what the manoeuvre search
// finds against what was flown: per manoeuvre flown, how many stretches were found over it,
// of which kind, and the size found beside the size flown. Prints one summary row per flight
// and kind and, with --each, every manoeuvre. Exits 1 when a manoeuvre was split, lost or
// misjudged by more than a degree.
//   manoeuvre_truth [--each] [--fluxgate-noise NT] [--slowness FACTOR]
// --fluxgate-noise (default 2) is the fluxgate's noise on the seeds 2 and 3 (seed 1 has none);
// --slowness (default 2) the slow flights' factor on the manoeuvres' duration.
#include "examples/flight_generator.h"
#include "quality/apply_survey.h"
#include "quality/figure_of_merit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace ventrix;

// One flight of the test grid. The main loop copies these into a FlightPlan: scale and slowness
// become the manoeuvres' size and duration factors, and each box becomes four survey lines.
struct Flight {
    std::uint64_t seed;
    double noise;         // nT on the total field
    double fluxgateNoise; // nT on each fluxgate component
    double scale;
    double slowness;
    int boxes;
};

// Flown manoeuvres carry kinds 0 to 3. Kind 3 is named here and is not cast to ManoeuvreKind.
const char* kindName(int kind) {
    return kind == 3 ? "combined" : manoeuvreName(static_cast<ManoeuvreKind>(kind));
}

// Counts the records two ranges share, both ends included, hence the + 1: 10-20 and 15-30 share 20
// - 15 + 1 = 6. Ranges that do not meet would give zero or less, which the max turns into 0.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0) + 1);
}

// Writes the flight to path, corrects it with the very coefficients it was generated from, and
// measures the manoeuvres in the result. On false, fom and kept are left as they were; kept
// otherwise receives the number of data records the correction used.
bool judge(const FlightPlan& plan, const std::string& path, FigureOfMerit& fom,
           std::int64_t& kept) {
    {
        // The inner block ends the stream's life here, which flushes and closes the file before
        // applyCorrection opens it by path.
        std::ofstream out(path, std::ios::binary);
        writeCalibrationFlight(out, plan);
    }
    CorrectionModel model;
    model.normalisingField = plan.earthField;
    model.coefficients = plan.coefficients;
    ApplyResult applied;
    QualityReport report;
    if (!applyCorrection(path, model, false, applied, ColumnMap{}, RecordChecks{}) ||
        !judgeCompensation(applied.lines, BandPassBand{}, defaultEdgeSeconds, report)) {
        return false;
    }
    fom = measureFigureOfMerit(applied.lines, report, plan.altitudeGradient);
    kept = applied.dataRecords;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool each = false;
    double fluxgateNoise = 2, slow = 2;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--each") {
            // An option given last, without a value, fails the a + 1 < argc test and ends in the
            // usage text.
            each = true;
        } else if ((arg == "--fluxgate-noise" || arg == "--slowness") && a + 1 < argc) {
            (arg == "--slowness" ? slow : fluxgateNoise) = std::strtod(argv[++a], nullptr);
        } else {
            std::fprintf(stderr, "usage: manoeuvre_truth [--each] [--fluxgate-noise NT] "
                                 "[--slowness FACTOR]\n");
            return 2;
        }
    }
    // The negated comparisons also refuse NaN, which strtod accepts as a number.
    if (!(slow >= 1) || !(fluxgateNoise >= 0)) {
        std::fprintf(stderr, "manoeuvre_truth: the slowness must be 1 or more and the noise "
                             "0 or more\n");
        return 2;
    }
    // mkdtemp writes the unique name over the X's, so this must be a writable array. Every flight
    // then reuses the one file inside the folder.
    char folder[] = "/tmp/ventrix-truth-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("manoeuvre_truth");
        return 1;
    }
    const std::string path = std::string(folder) + "/flight.xyz";
    std::vector<Flight> flights;
    // The grid holds 2 box counts x 4 scales x 2 slownesses x 3 seeds = 48 flights. Seed 1 flies
    // without fluxgate noise, and seed 3 alone has the larger noise on the total field.
    for (const int boxes : {1, 3}) {
        for (const double scale : {0.3, 0.5, 1.0, 2.0}) {
            for (const double slowness : {1.0, slow}) {
                for (const std::uint64_t seed : {1u, 2u, 3u}) {
                    const double noise = seed == 3 ? 0.5 : 0.02;
                    flights.push_back(
                        {seed, noise, seed == 1 ? 0.0 : fluxgateNoise, scale, slowness, boxes});
                }
            }
        }
    }
    std::printf("%-5s %-5s %-5s %-5s %-5s %-5s | %-8s %5s %5s %5s %5s %7s %7s | %s\n", "boxes",
                "scale", "slow", "seed", "noise", "fxn", "kind", "flown", "one", "split", "lost",
                "maxerr", "meanerr", "combined found/flown");
    int worst = 0;
    for (const Flight& f : flights) {
        FlightPlan plan = sampleFlightPlan();
        plan.seed = f.seed;
        plan.noise = f.noise;
        plan.fluxgateNoise = f.fluxgateNoise;
        plan.manoeuvreScale = f.scale;
        plan.manoeuvreSlowness = f.slowness;
        plan.amplitudeSpread = 0.2;
        plan.lines = 4 * f.boxes;
        // The line grows with the manoeuvres' duration: 1600 records at slowness 1, 3200 at
        // slowness 2.
        plan.recordsPerLine = static_cast<int>(1600 * f.slowness);
        FigureOfMerit fom;
        std::int64_t kept = 0;
        if (!judge(plan, path, fom, kept)) {
            std::printf("flight could not be judged\n");
            return 1;
        }
        const std::vector<FlownManoeuvre> flown = flownManoeuvres(plan, true);
        if (each) {
            std::printf("flight: %d box(es), scale %g, slowness %g, seed %llu, noise %g nT, "
                        "fluxgate noise %g nT\n",
                        f.boxes, f.scale, f.slowness, static_cast<unsigned long long>(f.seed),
                        f.noise, f.fluxgateNoise);
        }
        struct Tally {
            int flown = 0, one = 0, split = 0, lost = 0;
            double maxErr = 0, sumErr = 0;
        };
        // Indexed by the flown kind, so it needs a fourth place for the combined manoeuvres.
        std::array<Tally, 4> tally{};
        for (const FlownManoeuvre& m : flown) {
            Tally& t = tally[static_cast<std::size_t>(m.kind)];
            ++t.flown;
            int pieces = 0;
            bool sameKind = true;
            double found = 0;
            for (const ManoeuvreFigures& g : fom.manoeuvres) {
                const std::int64_t o =
                    overlap(g.firstRecord, g.lastRecord, m.firstRecord, m.lastRecord);
                // A found stretch counts as a piece when it covers more than half of the shorter
                // of the two. Flown 100-199 and found 150-260 share 50 records, and 50 * 2 exceeds
                // min(110, 99), so it counts; found from 151 on, they share 49, and 98 does not.
                if (o * 2 > std::min(g.lastRecord - g.firstRecord, m.lastRecord - m.firstRecord)) {
                    ++pieces;
                    sameKind = sameKind && static_cast<int>(g.kind) == m.kind;
                    // With several pieces the largest size stands for the manoeuvre; it then
                    // appears in the --each listing only, as split manoeuvres add nothing to the
                    // errors.
                    found = std::max(found, g.sizeDegrees);
                }
            }
            if (pieces == 0) {
                // Each flown manoeuvre lands in exactly one of lost, split and one, so the three
                // add up to flown. A single piece of the wrong kind is counted under split.
                ++t.lost;
            } else if (pieces > 1 || !sameKind) {
                ++t.split;
            } else {
                ++t.one;
                const double err = found - m.sizeDegrees;
                // maxErr takes the error's absolute value but sumErr keeps its sign, so errors of
                // +0.5 and -0.5 degrees give a largest error of 0.5 and a mean of 0.
                t.maxErr = std::max(t.maxErr, std::fabs(err));
                t.sumErr += err;
            }
            if (each) {
                std::printf("  line %d rec %6lld-%6lld %-8s flown %6.2f found %6.2f in %d\n",
                            m.line, static_cast<long long>(m.firstRecord),
                            static_cast<long long>(m.lastRecord), kindName(m.kind), m.sizeDegrees,
                            found, pieces);
            }
        }
        // Counts found stretches that share not even one record with a manoeuvre flown, combined
        // ones included. This is looser than the half-overlap rule above, so a stretch that only
        // touches a manoeuvre is not extra.
        int extra = 0;
        for (const ManoeuvreFigures& g : fom.manoeuvres) {
            bool matched = false;
            for (const FlownManoeuvre& m : flown) {
                matched = matched ||
                          overlap(g.firstRecord, g.lastRecord, m.firstRecord, m.lastRecord) > 0;
            }
            extra += matched ? 0 : 1;
        }
        // Only kinds 0 to 2 get a row and can set the exit status. The combined tally and extra
        // are printed at the end of the first row.
        for (int k = 0; k < 3; ++k) {
            const Tally& t = tally[static_cast<std::size_t>(k)];
            std::printf("%-5d %-5g %-5g %-5llu %-5g %-5g | %-8s %5d %5d %5d %5d %7.2f %7.2f | ",
                        f.boxes, f.scale, f.slowness, static_cast<unsigned long long>(f.seed),
                        f.noise, f.fluxgateNoise, kindName(k), t.flown, t.one, t.split, t.lost,
                        t.maxErr, t.one > 0 ? t.sumErr / t.one : 0.0);
            if (k == 0) {
                std::printf("%d/%d one, %d split, %d nowhere flown", tally[3].one, tally[3].flown,
                            tally[3].split, extra);
                const std::int64_t records = std::int64_t{plan.lines} * plan.recordsPerLine;
                // With all records kept the format is just a line end and the extra argument goes
                // unused, which printf allows.
                std::printf(kept == records ? "\n" : "; %lld records set aside by the rules\n",
                            static_cast<long long>(records - kept));
            } else {
                std::printf("\n");
            }
            if (t.split + t.lost > 0 || t.maxErr > 1) {
                worst = 1;
            }
        }
    }
    // The file goes first because rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
    return worst;
}
