/*
 * Measures how much compensation quietens the band-passed field. CompensationJudge must be
 * designed first; it then filters and trims each line's stretches, forms the line's figures, and
 * feeds the same values to two SeriesSpread objects, one for before and one for after. Its finish
 * draws the whole file's figures from those. judgeCompensation runs these steps over a list of
 * lines, and qualityTable and describeBand turn the report into text.
 */
#include "quality/quality_figures.h"

#include "quality/scratch_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace ventrix {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Values a SeriesSpread holds before it writes them to its scratch file: 1 MiB.
constexpr std::size_t heldValues = std::size_t{1} << 17;

// Takes the mean in one pass and the squares about it in a second. The values 1 and 3 give mean 2,
// deviation 1 and peak-to-peak 2. SeriesSpread repeats this arithmetic in the same order, so a
// change here must be made there as well.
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
    // Above 1 means the compensated field is quieter: 2 nT before and 0.5 nT after give 4. Without
    // values both deviations, and so the ratio, are not-a-number.
    figures.improvementRatio = figures.before.standardDeviation / figures.after.standardDeviation;
}

} // namespace

LineHeading lineHeading(const LineRecords& line) {
    constexpr double degree = 3.14159265358979323846 / 180;
    LineHeading heading;
    const double north = line.endLatitude - line.startLatitude;
    // One degree of longitude at latitude 60 counts as half a degree of latitude. The units cancel
    // in the angle, so degrees will do.
    const double east = (line.endLongitude - line.startLongitude) *
                        std::cos((line.startLatitude + line.endLatitude) / 2 * degree);
    // Missing positions are not-a-number and end here too, leaving the heading at its unknown
    // defaults.
    if (!std::isfinite(north) || !std::isfinite(east) || (north == 0 && east == 0)) {
        return heading;
    }
    double degrees = std::atan2(east, north) / degree;
    if (degrees < 0) {
        degrees += 360;
    }
    // Adding 360 to a tiny negative angle can round to 360 itself, which belongs at 0.
    heading.degrees = degrees >= 360 ? 0 : degrees;
    static const char* const names[] = {"N", "E", "S", "W"};
    // Each name covers 90 degrees centred on its direction: 45 gives index 1, E, while 315 gives
    // 4, which the remainder brings back to N.
    heading.nearest = names[static_cast<int>(std::floor(degrees / 90 + 0.5)) % 4];
    return heading;
}

SeriesSpread::~SeriesSpread() {
    if (m_scratch >= 0) {
        ::close(m_scratch);
    }
}

void SeriesSpread::add(const std::vector<double>& values) {
    for (const double v : values) {
        // The first of the smallest and the last of the largest, as std::minmax_element.
        if (m_count == 0) {
            m_low = v;
            m_high = v;
        } else {
            if (v < m_low) {
                m_low = v;
            }
            if (!(v < m_high)) {
                m_high = v;
            }
        }
        m_sum += v;
        ++m_count;
    }
    // The whole piece is taken in before the size is tested, so m_held can pass heldValues by the
    // length of one piece.
    m_held.insert(m_held.end(), values.begin(), values.end());
    if (m_held.size() >= heldValues && !m_noScratch) {
        spill();
    }
}

void SeriesSpread::spill() {
    if (m_scratch < 0) {
        m_scratch = openScratchFile();
    }
    const auto bytes = static_cast<std::ptrdiff_t>(m_held.size() * sizeof(double));
    const auto* data = reinterpret_cast<const char*>(m_held.data());
    std::ptrdiff_t written = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. Without
    // a scratch file it does not run at all, and the test after it sees nothing written.
    while (m_scratch >= 0 && written < bytes) {
        const ssize_t n =
            ::write(m_scratch, data + written, static_cast<std::size_t>(bytes - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += n;
    }
    if (written < bytes) {
        // No scratch file, or a full disk: the values from here on stay in memory; those
        // already in the file are read back from it as they are.
        m_noScratch = true;
        return;
    }
    // Counted only after a complete write. What a failed write left in the file lies beyond
    // m_spilled and is not read, while m_held still has those values.
    m_spilled += static_cast<std::int64_t>(m_held.size());
    m_held.clear();
}

BandFigures SeriesSpread::figures() const {
    if (m_count == 0) {
        return {notANumber, notANumber};
    }
    const double mean = m_sum / static_cast<double>(m_count);
    double squares = 0;
    const auto addSquares = [&](const double* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            squares += (values[i] - mean) * (values[i] - mean);
        }
    };
    std::vector<double> chunk(m_spilled > 0 ? heldValues : 0);
    std::int64_t read = 0;
    while (read < m_spilled) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(m_spilled - read, static_cast<std::int64_t>(heldValues)));
        // Reads at an explicit offset, so the file position stays at the end for later spills.
        // With 200000 values spilled, a full first read takes 131072 and the next asks for 68928
        // from byte 1048576. A shorter read is fine as long as it ends on a whole value.
        const ssize_t n = ::pread(m_scratch, chunk.data(), want * sizeof(double),
                                  read * static_cast<std::int64_t>(sizeof(double)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || n % static_cast<ssize_t>(sizeof(double)) != 0) {
            return {notANumber, notANumber}; // the scratch file cannot be read back
        }
        const auto values = static_cast<std::size_t>(n) / sizeof(double);
        addSquares(chunk.data(), values);
        read += static_cast<std::int64_t>(values);
    }
    // The held values come after the spilled ones, as they were added; another order could change
    // the last bits of the sum.
    addSquares(m_held.data(), m_held.size());
    return {std::sqrt(squares / static_cast<double>(m_count)), m_high - m_low};
}

bool CompensationJudge::design(const BandPassBand& band, double edgeSeconds, bool keepCurves) {
    m_report = QualityReport{};
    m_report.band = band;
    m_report.edgeSeconds = edgeSeconds;
    m_keepCurves = keepCurves;
    // Seconds become records at the band's rate: 2 s at 10 Hz are 20. A negative time trims
    // nothing.
    m_edge = static_cast<std::size_t>(std::max(0L, std::lround(edgeSeconds * band.rateHz)));
    return m_filter.design(band);
}

const LineFigures& CompensationJudge::addLine(const LineRecords& line) {
    LineCurves curves;
    std::size_t used = 0;
    for (const LineRecords::Stretch& stretch : line.stretches) {
        // The sizes are unsigned, so a stretch shorter than its two edges must not reach the
        // subtraction.
        used += stretch.before.size() > 2 * m_edge ? stretch.before.size() - 2 * m_edge : 0;
    }
    curves.before.reserve(used);
    curves.after.reserve(used);
    if (m_keepCurves) {
        curves.time.reserve(used);
    }
    for (const LineRecords::Stretch& stretch : line.stretches) {
        const std::size_t n = stretch.before.size();
        // With 20 records trimmed at each end, a stretch of 40 leaves nothing and is passed over;
        // one of 41 gives a single value.
        if (n <= 2 * m_edge) {
            continue;
        }
        // Filtered as copies because the filter works in place and `line` is not to change. The
        // whole stretch goes through before trimming, so that the unsettled ends fall in the part
        // left out. `after` must be as long as `before`, whose size sets the range of both.
        std::vector<double> before = stretch.before;
        std::vector<double> after = stretch.after;
        m_filter.filterZeroPhase(before, after);
        curves.stretchStarts.push_back(curves.before.size());
        for (std::size_t i = m_edge; i < n - m_edge; ++i) {
            if (m_keepCurves) {
                // Counted from the line's first record, so breaks between stretches stay visible
                // as gaps in time. Record 25 at 10 Hz lies at 2.5 s.
                curves.time.push_back(
                    static_cast<double>(stretch.firstRecord + static_cast<std::int64_t>(i)) /
                    m_report.band.rateHz);
            }
            curves.before.push_back(before[i]);
            curves.after.push_back(after[i]);
        }
    }
    LineFigures figures;
    figures.name = line.name;
    figures.records = line.records;
    figures.heading = lineHeading(line);
    // The figures and both running spreads read the curves, so all of this comes before the curves
    // are moved into the report. A line with no value left still gets its row, with `used` at 0.
    fill(figures, curves.before, curves.after);
    m_before.add(curves.before);
    m_after.add(curves.after);
    m_records += line.records;
    m_report.lines.push_back(std::move(figures));
    if (m_keepCurves) {
        m_report.curves.push_back(std::move(curves));
    }
    // Refers to an element of a growing vector: use or copy it before the next addLine or finish.
    return m_report.lines.back();
}

QualityReport CompensationJudge::finish() {
    QualityReport report = std::move(m_report);
    report.whole.name = "whole file";
    report.whole.records = m_records;
    report.whole.used = m_before.count();
    // Computed from all the values together, not averaged over the lines, so long lines weigh more
    // and differences in level between lines count.
    report.whole.before = m_before.figures();
    report.whole.after = m_after.figures();
    report.whole.improvementRatio =
        report.whole.before.standardDeviation / report.whole.after.standardDeviation;
    m_report = QualityReport{};
    m_records = 0;
    return report;
}

bool judgeCompensation(const std::vector<LineRecords>& lines, const BandPassBand& band,
                       double edgeSeconds, QualityReport& report) {
    CompensationJudge judge;
    if (!judge.design(band, edgeSeconds, true)) {
        // Even a failed design leaves the band and edges in the report, so describeBand can still
        // name what was asked for.
        report = QualityReport{};
        report.band = band;
        report.edgeSeconds = edgeSeconds;
        return false;
    }
    for (const LineRecords& line : lines) {
        judge.addLine(line);
    }
    report = judge.finish();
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
    // The column widths must stay the same as in the format of the rows below.
    std::snprintf(row, sizeof row, "%-30s %-9s %9s %9s %12s %12s %12s %12s %9s\n", "survey line",
                  "heading", "records", "used", "std before", "p-p before", "std after",
                  "p-p after", "IR");
    table += row;
    // Used for the lines and the whole file alike; the latter has no heading and shows "-".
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
