#include "quality/band_pass.h"
#include "quality/quality_figures.h"

#include <cmath>
#include <gtest/gtest.h>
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

} // namespace
} // namespace ventrix
