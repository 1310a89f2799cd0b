#include "quality/quality_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ventrix {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

BandFigures spread(const std::vector<double>& values) {
    if (values.empty()) {
        return {notANumber, notANumber};
    }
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

void fill(LineFigures& figures, const std::vector<double>& before,
          const std::vector<double>& after) {
    figures.used = static_cast<std::int64_t>(before.size());
    figures.before = spread(before);
    figures.after = spread(after);
    figures.improvementRatio = figures.before.standardDeviation / figures.after.standardDeviation;
}

} // namespace

LineHeading lineHeading(const LineRecords& line) {
    constexpr double degree = 3.14159265358979323846 / 180;
    LineHeading heading;
    const double north = line.endLatitude - line.startLatitude;
    const double east = (line.endLongitude - line.startLongitude) *
                        std::cos((line.startLatitude + line.endLatitude) / 2 * degree);
    if (!std::isfinite(north) || !std::isfinite(east) || (north == 0 && east == 0)) {
        return heading;
    }
    double degrees = std::atan2(east, north) / degree;
    if (degrees < 0) {
        degrees += 360;
    }
    heading.degrees = degrees >= 360 ? 0 : degrees;
    static const char* const names[] = {"N", "E", "S", "W"};
    heading.nearest = names[static_cast<int>(std::floor(degrees / 90 + 0.5)) % 4];
    return heading;
}

bool judgeCompensation(const std::vector<LineRecords>& lines, const BandPassBand& band,
                       double edgeSeconds, QualityReport& report) {
    report = QualityReport{};
    report.band = band;
    report.edgeSeconds = edgeSeconds;
    BandPass filter;
    if (!filter.design(band)) {
        return false;
    }
    const auto edge =
        static_cast<std::size_t>(std::max(0L, std::lround(edgeSeconds * band.rateHz)));
    std::vector<double> allBefore, allAfter;
    std::int64_t allRecords = 0;
    for (const LineRecords& line : lines) {
        LineCurves curves;
        for (const LineRecords::Stretch& stretch : line.stretches) {
            const std::size_t n = stretch.before.size();
            if (n <= 2 * edge) {
                continue;
            }
            std::vector<double> before = stretch.before;
            std::vector<double> after = stretch.after;
            filter.filterZeroPhase(before);
            filter.filterZeroPhase(after);
            curves.stretchStarts.push_back(curves.time.size());
            for (std::size_t i = edge; i < n - edge; ++i) {
                curves.time.push_back(
                    static_cast<double>(stretch.firstRecord + static_cast<std::int64_t>(i)) /
                    band.rateHz);
                curves.before.push_back(before[i]);
                curves.after.push_back(after[i]);
            }
        }
        LineFigures figures;
        figures.name = line.name;
        figures.records = line.records;
        figures.heading = lineHeading(line);
        fill(figures, curves.before, curves.after);
        allBefore.insert(allBefore.end(), curves.before.begin(), curves.before.end());
        allAfter.insert(allAfter.end(), curves.after.begin(), curves.after.end());
        allRecords += line.records;
        report.lines.push_back(std::move(figures));
        report.curves.push_back(std::move(curves));
    }
    report.whole.name = "whole file";
    report.whole.records = allRecords;
    fill(report.whole, allBefore, allAfter);
    return true;
}

std::string describeBand(const QualityReport& report) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%g-%g Hz, %d-pole Butterworth forward and backward at %g Hz, %g s edges trimmed",
                  report.band.lowHz, report.band.highHz, report.band.poles, report.band.rateHz,
                  report.edgeSeconds);
    return text;
}

std::string qualityTable(const QualityReport& report) {
    std::string table;
    char row[256];
    std::snprintf(row, sizeof row, "%-30s %-9s %9s %9s %12s %12s %12s %12s %9s\n", "survey line",
                  "heading", "records", "used", "std before", "p-p before", "std after",
                  "p-p after", "IR");
    table += row;
    auto add = [&](const LineFigures& f) {
        char heading[16] = "-";
        if (std::isfinite(f.heading.degrees)) {
            std::snprintf(heading, sizeof heading, "%03.0f %s", f.heading.degrees,
                          f.heading.nearest);
        }
        std::snprintf(row, sizeof row, "%-30s %-9s %9lld %9lld %12.6g %12.6g %12.6g %12.6g %9.4g\n",
                      f.name.c_str(), heading, static_cast<long long>(f.records),
                      static_cast<long long>(f.used), f.before.standardDeviation,
                      f.before.peakToPeak, f.after.standardDeviation, f.after.peakToPeak,
                      f.improvementRatio);
        table += row;
    };
    for (const LineFigures& f : report.lines) {
        add(f);
    }
    add(report.whole);
    table += "nT; band-passed " + describeBand(report) + "; IR = std before / std after\n";
    return table;
}

} // namespace ventrix
