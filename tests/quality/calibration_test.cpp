#include "examples/flight_generator.h"
#include "quality/apply_survey.h"
#include "quality/figure_of_merit.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace ventrix {
namespace {

using testing::TempFile;

LineRecords lineFromTo(double lon0, double lat0, double lon1, double lat1) {
    LineRecords line;
    line.startLongitude = lon0;
    line.startLatitude = lat0;
    line.endLongitude = lon1;
    line.endLatitude = lat1;
    return line;
}

TEST(LineHeading, TrackOverGroundAndNearestCardinal) {
    // At 60 degrees north a degree of longitude is half a degree of latitude on the ground.
    // clang-format off
    const struct { const char* name; LineRecords line; double degrees; const char* nearest; } cases[] = {
        {"north", lineFromTo(24.5, 60.0, 24.5, 60.1), 0, "N"},
        {"east", lineFromTo(24.5, 60.0, 24.7, 60.0), 90, "E"},
        {"south", lineFromTo(24.5, 60.1, 24.5, 60.0), 180, "S"},
        {"west", lineFromTo(24.7, 60.0, 24.5, 60.0), 270, "W"},
        {"a little east of north-east", lineFromTo(24.5, 60.0, 24.72, 60.1), 47.7, "E"},
        {"just west of north", lineFromTo(24.5, 60.0, 24.49, 60.1), 357.1, "N"},
        {"south-west of south", lineFromTo(24.5, 60.1, 24.4, 60.0), 206.5, "S"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineHeading h = lineHeading(c.line);
        EXPECT_NEAR(h.degrees, c.degrees, 0.1);
        EXPECT_STREQ(h.nearest, c.nearest);
    }
    for (const LineRecords& still : {lineFromTo(24.5, 60, 24.5, 60), LineRecords{}}) {
        const LineHeading h = lineHeading(still);
        EXPECT_TRUE(std::isnan(h.degrees));
        EXPECT_STREQ(h.nearest, "-");
    }
}

// A generated flight compensated with its own true coefficients, judged as `apply` does.
struct JudgedFlight {
    ApplyResult applied;
    QualityReport report;
    FigureOfMerit fom;
};

JudgedFlight judgeFlight(const FlightPlan& plan) {
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile file(text.str());
    CorrectionModel model;
    model.normalisingField = plan.earthField;
    model.coefficients = plan.coefficients;
    JudgedFlight judged;
    EXPECT_TRUE(
        applyCorrection(file.path(), model, false, judged.applied, ColumnMap{}, RecordChecks{}));
    EXPECT_TRUE(
        judgeCompensation(judged.applied.lines, BandPassBand{}, defaultEdgeSeconds, judged.report));
    judged.fom = measureFigureOfMerit(judged.applied.lines, judged.report, plan.altitudeGradient);
    return judged;
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0) + 1);
}

// A found manoeuvre's size against the flown one's, degrees.
constexpr double sizeTolerance = 1;

// Every manoeuvre flown is found once, as one stretch of its kind with at least 90 % of its
// records, a single rotation within sizeTolerance of its size flown; and nothing else is found.
void expectFoundAsFlown(const FigureOfMerit& fom, const std::vector<FlownManoeuvre>& flown) {
    for (const FlownManoeuvre& f : flown) {
        const char* kind = manoeuvreName(static_cast<ManoeuvreKind>(f.kind));
        SCOPED_TRACE("flown " + std::string(kind) + " at record " + std::to_string(f.firstRecord));
        int pieces = 0;
        std::int64_t covered = 0;
        for (const ManoeuvreFigures& m : fom.manoeuvres) {
            const std::int64_t o =
                overlap(m.firstRecord, m.lastRecord, f.firstRecord, f.lastRecord);
            if (o > 1) {
                ++pieces;
                EXPECT_EQ(static_cast<int>(m.kind), f.kind) << manoeuvreName(m.kind);
                covered += o;
                if (f.kind != static_cast<int>(ManoeuvreKind::Combined)) {
                    EXPECT_NEAR(m.sizeDegrees, f.sizeDegrees, sizeTolerance);
                }
            }
        }
        EXPECT_EQ(pieces, 1);
        EXPECT_GE(static_cast<double>(covered),
                  0.9 * static_cast<double>(f.lastRecord - f.firstRecord + 1));
    }
    for (const ManoeuvreFigures& m : fom.manoeuvres) {
        SCOPED_TRACE("found " + std::string(manoeuvreName(m.kind)) + " at record " +
                     std::to_string(m.firstRecord));
        std::int64_t inside = 0;
        for (const FlownManoeuvre& f : flown) {
            if (static_cast<int>(m.kind) == f.kind) {
                inside += overlap(m.firstRecord, m.lastRecord, f.firstRecord, f.lastRecord);
            }
        }
        // A record at most on either side, where the difference to the next record starts.
        EXPECT_GE(inside, m.lastRecord - m.firstRecord - 1);
    }
    EXPECT_EQ(fom.manoeuvres.size(), flown.size());
}

TEST(FigureOfMerit, SampleHasItsTwelveManoeuvresWhereTheyWereFlownAndIsAcceptable) {
    const FlightPlan plan = sampleFlightPlan();
    const JudgedFlight judged = judgeFlight(plan);
    const std::vector<FlownManoeuvre> flown = flownManoeuvres(plan, true);
    // Four of each kind on each of the four headings, and the bursts of all three at once
    // (30-35 s of each 40) three times on each.
    ASSERT_EQ(flown.size(), 60u);
    expectFoundAsFlown(judged.fom, flown);

    EXPECT_TRUE(judged.fom.missing.empty());
    EXPECT_TRUE(judged.fom.weak.empty());
    for (std::size_t h = 0; h < 4; ++h) {
        for (std::size_t k = 0; k < 3; ++k) {
            const FomCell& cell = judged.fom.cells[h][k];
            EXPECT_EQ(cell.found, 4);
            // The signatures are nT before; after, the noise of 0.005 nT is what is left.
            EXPECT_GT(cell.before, 0.5);
            EXPECT_LT(cell.after, 0.05);
        }
    }
    EXPECT_GT(judged.fom.before, 30);
    EXPECT_LT(judged.fom.after, 0.3);
    const Verdict verdict = judgeCalibration(judged.fom, VerdictInputs{});
    EXPECT_TRUE(verdict.acceptable);
    EXPECT_EQ(verdictLine(judged.fom, verdict, VerdictInputs{}).rfind("verdict: acceptable", 0),
              0u);
}

TEST(FigureOfMerit, NamesAManoeuvreLeftOutAndOneFlownHalfSize) {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 600;
    plan.manoeuvreFactors[1][2] = 0;   // no yaw on heading E
    plan.manoeuvreFactors[2][1] = 0.5; // roll half size on heading S
    const JudgedFlight judged = judgeFlight(plan);
    expectFoundAsFlown(judged.fom, flownManoeuvres(plan, true));

    EXPECT_EQ(judged.fom.missing, std::vector<std::string>{"no yaw found on heading E"});
    EXPECT_EQ(judged.fom.weak, std::vector<std::string>{"roll on heading S"});
    const FomCell& weak = judged.fom.cells[2][1];
    const FomCell& full = judged.fom.cells[0][1];
    EXPECT_NEAR(weak.sizeDegrees, full.sizeDegrees / 2, 0.5);
    EXPECT_TRUE(weak.weak);
    EXPECT_EQ(judged.fom.cells[1][2].found, 0);

    const std::string table = figureOfMeritTable(judged.fom);
    EXPECT_NE(table.find("missing: no yaw found on heading E"), std::string::npos) << table;
    EXPECT_NE(table.find("sum of 11"), std::string::npos) << table;
    EXPECT_NE(table.find("weak"), std::string::npos) << table;

    const Verdict verdict = judgeCalibration(judged.fom, VerdictInputs{});
    EXPECT_FALSE(verdict.acceptable);
    const std::string line = verdictLine(judged.fom, verdict, VerdictInputs{});
    EXPECT_EQ(line.rfind("verdict: not acceptable: no yaw found on heading E", 0), 0u) << line;
    EXPECT_NE(line.find("roll on heading S is weak"), std::string::npos) << line;
}

TEST(Manoeuvres, EachFoundOnceAsFlownWithItsSize) {
    // Slow manoeuvres rest at their turning points longer than a pause inside one; a yaw turns
    // the steep field's direction by only a third of its angle; each amplitude varies by a
    // fifth, so that the sizes found are checked one by one.
    // clang-format off
    const struct { const char* name; double scale, slowness, fluxgateNoise, noise; int lines; std::uint64_t seed; } cases[] = {
        {"slow, as the sample", 1, 2, 0, 0.005, 4, 1},
        {"slow and small", 0.3, 2, 2, 0.02, 4, 2},
        {"slow, half size, three boxes", 0.5, 2, 2, 0.5, 12, 3},
        {"small at the usual pace", 0.3, 1, 2, 0.02, 4, 4},
        {"large at the usual pace", 1.5, 1, 2, 0.5, 4, 5},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlightPlan plan = sampleFlightPlan();
        plan.manoeuvreScale = c.scale;
        plan.manoeuvreSlowness = c.slowness;
        plan.amplitudeSpread = 0.2;
        plan.fluxgateNoise = c.fluxgateNoise;
        plan.noise = c.noise;
        plan.lines = c.lines;
        plan.recordsPerLine = static_cast<int>(800 * c.slowness);
        plan.seed = c.seed;
        const JudgedFlight judged = judgeFlight(plan);
        expectFoundAsFlown(judged.fom, flownManoeuvres(plan, true));
        EXPECT_TRUE(judged.fom.missing.empty());
        EXPECT_TRUE(judged.fom.weak.empty());
    }
}

TEST(Manoeuvres, AllThreeAtOnceAreFoundCombinedAndStayOutOfTheFigureOfMerit) {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 400; // one round: pitch, roll, yaw, all three at once
    const JudgedFlight judged = judgeFlight(plan);
    expectFoundAsFlown(judged.fom, flownManoeuvres(plan, true));
    std::vector<const ManoeuvreFigures*> combined;
    for (const ManoeuvreFigures& m : judged.fom.manoeuvres) {
        if (m.kind == ManoeuvreKind::Combined) {
            combined.push_back(&m);
        }
    }
    ASSERT_EQ(combined.size(), 4u);
    for (const ManoeuvreFigures* m : combined) {
        EXPECT_STREQ(manoeuvreName(m->kind), "combined");
        EXPECT_FALSE(m->weak);
        // Its 3 degrees of pitch and 6 of roll turn the field several degrees; it is the
        // largest signal of its line.
        EXPECT_GT(m->sizeDegrees, 3);
        EXPECT_GT(m->peakToPeakBefore, 1);
    }
    double singles = 0;
    for (const auto& heading : judged.fom.cells) {
        for (const FomCell& cell : heading) {
            EXPECT_EQ(cell.found, 1);
            singles += cell.after;
        }
    }
    EXPECT_EQ(judged.fom.after, singles);
    EXPECT_EQ(figureOfMeritTable(judged.fom).find("combined"), std::string::npos);
}

TEST(FigureOfMerit, VerdictWeighsTheLimitTheConditioningAndTheHeldOutRatio) {
    FigureOfMerit fom;
    for (auto& heading : fom.cells) {
        for (FomCell& cell : heading) {
            cell = FomCell{1, 2.0, 0.1, 10, false};
        }
    }
    fom.cells[3][0].after = 0.4; // pitch on W
    fom.before = 24;
    fom.after = 1.5;
    // clang-format off
    const struct { const char* name; double limit, pivot, heldOut; const char* reason; } cases[] = {
        {"at the limit", 1.5, NAN, NAN, nullptr},
        {"above the limit names the largest", 1.4, NAN, NAN, "FOM 1.5 nT above the limit of 1.4 nT: largest pitch on heading W (0.4 nT)"},
        {"conditioning as the README asks", 1.5, 1e-4, NAN, nullptr},
        {"conditioning too small", 1.5, 9e-6, NAN, "smallest pivot 9e-06 below 1e-05"},
        {"held out improves", 1.5, NAN, 12, nullptr},
        {"held out does not", 1.5, NAN, 0.9, "held-out improvement ratio 0.9"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerdictInputs inputs;
        inputs.fomLimit = c.limit;
        inputs.smallestPivot = c.pivot;
        inputs.heldOutRatio = c.heldOut;
        const Verdict verdict = judgeCalibration(fom, inputs);
        EXPECT_EQ(verdict.acceptable, c.reason == nullptr);
        if (c.reason != nullptr) {
            ASSERT_EQ(verdict.reasons.size(), 1u);
            EXPECT_EQ(verdict.reasons[0].rfind(c.reason, 0), 0u) << verdict.reasons[0];
        }
    }
}

// With no manoeuvre at all there is no calibration to judge: one line instead of the table,
// no verdict and nothing to fly again. One manoeuvre found makes it a calibration again, and
// the rest are missing.
TEST(Verdict, NoManoeuvresGiveFiguresOnly) {
    FigureOfMerit none;
    const Verdict quiet = judgeCalibration(none, VerdictInputs{});
    EXPECT_TRUE(quiet.figuresOnly);
    EXPECT_FALSE(quiet.acceptable);
    EXPECT_TRUE(quiet.reasons.empty());
    EXPECT_EQ(verdictLine(none, quiet, VerdictInputs{}), "");
    EXPECT_EQ(figureOfMeritTable(none), std::string(noManoeuvresFound) + "\n");

    FigureOfMerit one = none;
    one.cells[0][0] = FomCell{1, 2.0, 0.1, 10, false};
    one.missing.assign(11, "no roll found on heading N");
    const Verdict judged = judgeCalibration(one, VerdictInputs{});
    EXPECT_FALSE(judged.figuresOnly);
    EXPECT_EQ(judged.reasons.size(), 11u);
    EXPECT_EQ(verdictLine(one, judged, VerdictInputs{}).rfind("verdict: not acceptable: ", 0), 0u);
}

TEST(Manoeuvres, AYawAboutTheFieldDirectionIsNotSeen) {
    // With the field straight down the aircraft's z axis, a yaw turns nothing the fluxgate
    // sees; a roll of the same size is found.
    std::vector<std::array<float, 3>> yawing, rolling;
    constexpr double degree = 3.14159265358979323846 / 180;
    for (int i = 0; i < 100; ++i) {
        const double angle = 5 * degree * std::sin(2 * 3.14159265358979323846 * i / 50.0);
        yawing.push_back({0, 0, 1});
        rolling.push_back(
            {0, static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))});
    }
    EXPECT_TRUE(findManoeuvres(yawing, ManoeuvreSearch{}).empty());
    const std::vector<FoundManoeuvre> found = findManoeuvres(rolling, ManoeuvreSearch{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ManoeuvreKind::Roll);
    EXPECT_NEAR(found[0].sizeDegrees, 10, 0.1);
}

} // namespace
} // namespace ventrix
