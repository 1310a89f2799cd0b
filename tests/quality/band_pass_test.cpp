#include "quality/band_pass.h"
#include "quality/quality_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

constexpr double pi = 3.141592653589793;
// The filter must follow the textbook magnitude this closely, relative.
constexpr double responseTolerance = 0.01;

// Magnitude of the n-pole Butterworth band-pass from the bilinear transform with prewarped
// edges, |H|^2 = 1 / (1 + ((W^2 - W1 W2) / (W (W2 - W1)))^n), W = tan(pi f / rate).
double textbookMagnitude(const BandPassBand& s, double hz) {
    const double w = std::tan(pi * hz / s.rateHz);
    const double w1 = std::tan(pi * s.lowHz / s.rateHz);
    const double w2 = std::tan(pi * s.highHz / s.rateHz);
    const double r = (w * w - w1 * w2) / (w * (w2 - w1));
    return 1 / std::sqrt(1 + std::pow(r, s.poles));
}

const double frequencies[] = {0.03, 0.1, 0.2, 0.3, 0.5, 0.9, 1.5, 3.0};

TEST(BandPass, OnePassFollowsTheTextbookButterworth) {
    // clang-format off
    const BandPassBand bands[] = {
        {0.1, 0.9, 10, 4}, {0.1, 0.9, 20, 4}, {0.1, 0.9, 10, 8}, {0.05, 1.0, 5, 2}};
    // clang-format on
    for (const BandPassBand& band : bands) {
        SCOPED_TRACE(std::to_string(band.rateHz) + " Hz, " + std::to_string(band.poles) + " poles");
        BandPass filter;
        ASSERT_TRUE(filter.design(band));
        for (const double f : frequencies) {
            if (f >= band.rateHz / 2) {
                continue;
            }
            const double want = textbookMagnitude(band, f);
            EXPECT_NEAR(filter.magnitude(f), want, responseTolerance * want) << f << " Hz";
        }
        EXPECT_NEAR(filter.magnitude(band.lowHz), std::sqrt(0.5), 1e-4);
        EXPECT_NEAR(filter.magnitude(band.highHz), std::sqrt(0.5), 1e-4);
    }
}

// Run forward and backward over a sine on a large field, the filter keeps the sine's phase
// and scales it by the magnitude squared, once the trimmed edges are left out.
TEST(BandPass, ZeroPhaseFilteringScalesSinesByTheSquaredMagnitude) {
    const BandPassBand band;
    BandPass filter;
    ASSERT_TRUE(filter.design(band));
    const int n = 1500;
    const auto edge = static_cast<int>(defaultEdgeSeconds * band.rateHz);
    for (const double f : {0.1, 0.2, 0.5, 0.9, 1.5}) {
        SCOPED_TRACE(f);
        std::vector<double> data(n);
        for (int i = 0; i < n; ++i) {
            data[static_cast<std::size_t>(i)] =
                52000 + 0.01 * i + 3 * std::sin(2 * pi * f * i / band.rateHz + 0.3);
        }
        filter.filterZeroPhase(data);
        const double gain = textbookMagnitude(band, f) * textbookMagnitude(band, f);
        // Far from the ends the output is the sine scaled, with no shift. Past the trimmed
        // edges the start-up from a sine cut anywhere is smaller than a fifth of it.
        double worstMiddle = 0;
        double worstEdge = 0;
        for (int i = edge; i < n - edge; ++i) {
            const double want = 3 * gain * std::sin(2 * pi * f * i / band.rateHz + 0.3);
            const double miss = std::fabs(data[static_cast<std::size_t>(i)] - want);
            double& worst = i > 300 && i < n - 300 ? worstMiddle : worstEdge;
            worst = std::max(worst, miss);
        }
        EXPECT_LT(worstMiddle, responseTolerance * 3 * std::max(gain, 0.05));
        EXPECT_LT(worstEdge, 0.2 * 3);
    }
}

TEST(BandPass, RefusesBandsThatDoNotFitTheRate) {
    // clang-format off
    const struct { const char* name; BandPassBand band; } cases[] = {
        {"upper edge at Nyquist", {0.1, 0.9, 1.8, 4}},
        {"zero rate", {0.1, 0.9, 0, 4}},
        {"infinite rate", {0.1, 0.9, INFINITY, 4}},
        {"not-a-number rate", {0.1, 0.9, NAN, 4}},
        {"edges reversed", {0.9, 0.1, 10, 4}},
        {"zero lower edge", {0.0, 0.9, 10, 4}},
        {"odd poles", {0.1, 0.9, 10, 3}},
        {"too many poles", {0.1, 0.9, 10, 18}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandPass filter;
        EXPECT_FALSE(filter.design(c.band));
    }
}

TEST(QualityFigures, RatioOfBandPassedSpreadsPerLineAndForTheFile) {
    // Line A: a 0.3 Hz signature of 2 nT before, 0.2 nT after, over two stretches, one of them
    // too short to leave anything inside its trimmed edges. Line B: before equals after.
    auto sine = [](std::size_t n, double amplitude) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            v[i] = 50000 + amplitude * std::sin(2 * pi * 0.3 * static_cast<double>(i) / 10);
        }
        return v;
    };
    std::vector<LineRecords> lines(2);
    lines[0].name = "Line 10";
    lines[0].records = 640;
    lines[0].stretches.push_back({0, sine(600, 2), sine(600, 0.2)});
    lines[0].stretches.push_back({600, sine(40, 2), sine(40, 0.2)});
    lines[1].name = "Line 20";
    lines[1].records = 300;
    lines[1].stretches.push_back({0, sine(300, 1), sine(300, 1)});
    QualityReport report;
    ASSERT_TRUE(judgeCompensation(lines, BandPassBand{}, defaultEdgeSeconds, report));
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].records, 640);
    EXPECT_EQ(report.lines[0].used, 600 - 40);
    EXPECT_NEAR(report.lines[0].improvementRatio, 10, 1e-6);
    const double gain = textbookMagnitude(BandPassBand{}, 0.3);
    EXPECT_NEAR(report.lines[0].before.standardDeviation, 2 * gain * gain / std::sqrt(2), 0.02);
    EXPECT_NEAR(report.lines[0].before.peakToPeak, 4 * gain * gain, 0.1);
    EXPECT_NEAR(report.lines[1].improvementRatio, 1, 1e-12);
    EXPECT_EQ(report.whole.records, 940);
    EXPECT_EQ(report.whole.used, 560 + 260);
    ASSERT_EQ(report.curves[0].time.size(), 560u);
    EXPECT_DOUBLE_EQ(report.curves[0].time.front(), 2.0);
    EXPECT_EQ(report.curves[0].stretchStarts, std::vector<std::size_t>{0});

    const std::string table = qualityTable(report);
    EXPECT_NE(table.find("Line 10"), std::string::npos) << table;
    EXPECT_NE(table.find("whole file"), std::string::npos) << table;
    EXPECT_NE(table.find("0.1-0.9 Hz, 4-pole Butterworth"), std::string::npos) << table;
}

TEST(QualityFigures, NoValueLeftGivesNotANumber) {
    std::vector<LineRecords> lines(1);
    lines[0].records = 10;
    lines[0].stretches.push_back({0, std::vector<double>(10, 1.0), std::vector<double>(10, 1.0)});
    QualityReport report;
    ASSERT_TRUE(judgeCompensation(lines, BandPassBand{}, defaultEdgeSeconds, report));
    EXPECT_EQ(report.lines[0].used, 0);
    EXPECT_TRUE(std::isnan(report.lines[0].before.standardDeviation));
    EXPECT_TRUE(std::isnan(report.whole.improvementRatio));
}

// A noisy series: a random walk (a fixed generator, so every run is the same) with a 0.3 Hz
// signature of `amplitude` nT on a 50,000 nT field.
std::vector<double> noisySeries(std::size_t n, double amplitude, std::uint64_t& state) {
    std::vector<double> v(n);
    double walk = 0;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        walk += static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        v[i] =
            50000 + walk + amplitude * std::sin(2 * pi * 0.3 * static_cast<double>(i) / 10 + walk);
    }
    return v;
}

TEST(BandPass, TwoSeriesSideBySideGiveEachSeriesBitForBit) {
    std::uint64_t state = 7;
    for (const BandPassBand& band :
         {BandPassBand{}, BandPassBand{0.05, 1.0, 5, 2}, BandPassBand{0.1, 0.9, 20, 8}}) {
        BandPass filter;
        ASSERT_TRUE(filter.design(band));
        for (const std::size_t n : {2, 3, 250, 4001}) {
            std::vector<double> first = noisySeries(n, 2, state);
            std::vector<double> second = noisySeries(n, 0.2, state);
            std::vector<double> firstAlone = first;
            std::vector<double> secondAlone = second;
            filter.filterZeroPhase(firstAlone);
            filter.filterZeroPhase(secondAlone);
            filter.filterZeroPhase(first, second);
            EXPECT_EQ(first, firstAlone) << n;
            EXPECT_EQ(second, secondAlone) << n;
        }
    }
}

// The figures of the whole file as one would form them from every used value at once.
BandFigures spreadOfAll(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values) {
        squares += (v - mean) * (v - mean);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {std::sqrt(squares / static_cast<double>(values.size())), *high - *low};
}

// Many survey lines judged one at a time, each dropped once judged, give the figures of the
// whole file to the last bit: enough values that most of them wait for the second pass in the
// scratch file, and again with no scratch file to be had.
TEST(QualityFigures, LineByLineJudgementGivesTheWholeFileToTheBit) {
    std::uint64_t state = 11;
    std::vector<LineRecords> lines(1200);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        LineRecords& line = lines[l];
        line.name = "Line " + std::to_string(l);
        // Every seventh line is a header with no record; every fifth has a break.
        const std::size_t records = l % 7 == 3 ? 0 : 300 + l % 13;
        const std::size_t cut = l % 5 == 0 ? records / 3 : records;
        std::int64_t first = 0;
        for (const std::size_t n : {cut, records - cut}) {
            if (n > 0) {
                line.stretches.push_back(
                    {first, noisySeries(n, 2, state), noisySeries(n, 0.1, state)});
            }
            first += static_cast<std::int64_t>(n);
        }
        line.records = static_cast<std::int64_t>(records);
    }
    QualityReport whole;
    ASSERT_TRUE(judgeCompensation(lines, BandPassBand{}, defaultEdgeSeconds, whole));
    std::vector<double> before;
    std::vector<double> after;
    for (const LineCurves& c : whole.curves) {
        before.insert(before.end(), c.before.begin(), c.before.end());
        after.insert(after.end(), c.after.begin(), c.after.end());
    }
    ASSERT_GT(before.size(), std::size_t{2} << 17); // twice what is held in memory
    const BandFigures wantBefore = spreadOfAll(before);
    const BandFigures wantAfter = spreadOfAll(after);
    EXPECT_EQ(whole.whole.used, static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(whole.whole.before.standardDeviation, wantBefore.standardDeviation);
    EXPECT_EQ(whole.whole.before.peakToPeak, wantBefore.peakToPeak);
    EXPECT_EQ(whole.whole.after.standardDeviation, wantAfter.standardDeviation);
    EXPECT_EQ(whole.whole.after.peakToPeak, wantAfter.peakToPeak);

    const char* const savedTmpdir = std::getenv("TMPDIR");
    const std::string saved = savedTmpdir != nullptr ? savedTmpdir : "";
    for (const char* tmpdir : {static_cast<const char*>(nullptr), "/nonexistent/folder"}) {
        SCOPED_TRACE(tmpdir != nullptr ? tmpdir : "default scratch folder");
        if (tmpdir != nullptr) {
            ::setenv("TMPDIR", tmpdir, 1);
        }
        CompensationJudge judge;
        ASSERT_TRUE(judge.design(BandPassBand{}, defaultEdgeSeconds, false));
        for (LineRecords line : lines) {
            judge.addLine(line);
        } // each line gone once judged
        const QualityReport report = judge.finish();
        EXPECT_TRUE(report.curves.empty());
        ASSERT_EQ(report.lines.size(), lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l) {
            EXPECT_EQ(report.lines[l].used, whole.lines[l].used);
            const double got = report.lines[l].before.standardDeviation;
            const double want = whole.lines[l].before.standardDeviation;
            EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << l;
        }
        EXPECT_EQ(report.whole.records, whole.whole.records);
        EXPECT_EQ(report.whole.used, whole.whole.used);
        EXPECT_EQ(report.whole.before.standardDeviation, wantBefore.standardDeviation);
        EXPECT_EQ(report.whole.before.peakToPeak, wantBefore.peakToPeak);
        EXPECT_EQ(report.whole.after.standardDeviation, wantAfter.standardDeviation);
        EXPECT_EQ(report.whole.after.peakToPeak, wantAfter.peakToPeak);
    }
    if (savedTmpdir != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

} // namespace
} // namespace ventrix
