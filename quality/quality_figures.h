#pragma once

#include "quality/band_pass.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ventrix {

// Seconds of band-passed values left out at each end of a stretch, where the filter has not
// settled.
constexpr double defaultEdgeSeconds = 2;

// The records of one survey line as the figures need them: the total field before and after
// compensation, stretch by stretch (records between two breaks of the survey file).
struct LineRecords {
    struct Stretch {
        std::int64_t firstRecord = 0; // index of its first record among the line's records
        std::vector<double> before;   // mag, nT
        std::vector<double> after;    // magCr, nT
    };
    std::string name;         // the header text, or a name for records before any header
    std::int64_t records = 0; // data records of the line
    std::vector<Stretch> stretches;
    // Index of the line's first data record among all data records of the file, from 0.
    std::int64_t firstFileRecord = 0;
    // Fluxgate direction cosines x, y, z of every data record of the line, as the reader forms
    // them; empty when not gathered.
    std::vector<std::array<float, 3>> cosines;
    std::vector<float> altitudes; // of every data record of the line, as read
    // Longitude and latitude (degrees) of the line's first and last data record with finite
    // ones; not-a-number when there is none.
    double startLongitude = std::numeric_limits<double>::quiet_NaN();
    double startLatitude = std::numeric_limits<double>::quiet_NaN();
    double endLongitude = std::numeric_limits<double>::quiet_NaN();
    double endLatitude = std::numeric_limits<double>::quiet_NaN();
};

// Track over ground of a survey line, from its first to its last position.
struct LineHeading {
    double degrees = std::numeric_limits<double>::quiet_NaN(); // clockwise from true north, [0,
                                                               // 360); NaN: unknown
    const char* nearest = "-"; // "N", "E", "S" or "W"; "-" when unknown
};

// The heading of `line` from its start and end positions on a sphere (longitude differences
// shortened by the cosine of the mean latitude). Unknown when the line did not move.
LineHeading lineHeading(const LineRecords& line);

// Spread of the band-passed total field, nT; not-a-number when no value was left.
struct BandFigures {
    double standardDeviation = 0; // about the mean, divided by the count
    double peakToPeak = 0;
};

struct LineFigures {
    std::string name;
    std::int64_t records = 0; // data records
    std::int64_t used = 0;    // band-passed values inside the trimmed stretches
    BandFigures before;
    BandFigures after;
    double improvementRatio = 0; // before / after standard deviation
    LineHeading heading;         // unknown for the whole file
};

// One line's band-passed field for plotting: the values in the figures, in record order.
struct LineCurves {
    std::vector<double> time;               // s from the line's first record, at the record rate
    std::vector<double> before;             // nT
    std::vector<double> after;              // nT
    std::vector<std::size_t> stretchStarts; // index of the first value of each stretch
};

struct QualityReport {
    BandPassBand band;
    double edgeSeconds = defaultEdgeSeconds;
    std::vector<LineFigures> lines;
    std::vector<LineCurves> curves; // one per line, same order
    LineFigures whole;              // every used value of the file
};

// The spread of a series met in pieces, the same to the last bit as the spread of the whole
// series at once: the sum runs in the same order, and the squares about the mean, known only
// at the end, take a second pass over the values. Past the first MiB the values wait for that
// pass in a scratch file (see openScratchFile), 8 bytes each, so memory stays flat; where no
// scratch file can be made they stay in memory.
class SeriesSpread {
public:
    SeriesSpread() = default;
    ~SeriesSpread();
    SeriesSpread(const SeriesSpread&) = delete;
    SeriesSpread& operator=(const SeriesSpread&) = delete;

    void add(const std::vector<double>& values);
    std::int64_t count() const { return m_count; }
    // Standard deviation and peak-to-peak of every value added; not-a-number for none.
    BandFigures figures() const;

private:
    void spill();

    std::vector<double> m_held; // values not yet in the scratch file
    int m_scratch = -1;
    bool m_noScratch = false; // no scratch file could be made or written: all stay held
    std::int64_t m_spilled = 0;
    std::int64_t m_count = 0;
    double m_sum = 0;
    double m_low = 0;  // the first of the smallest
    double m_high = 0; // the last of the largest
};

// Judges a survey one line at a time, as judgeCompensation does all at once: each line's
// figures (and, when asked, its curves for a plot) as the line is given, the whole file's at
// the end. Only the figures and the whole file's band-passed values (see SeriesSpread) stay.
class CompensationJudge {
public:
    // False when the band cannot be designed for the rate (see BandPass::design).
    bool design(const BandPassBand& band, double edgeSeconds, bool keepCurves);
    // The line's figures, as they join the report.
    const LineFigures& addLine(const LineRecords& line);
    // The report with the whole file's figures; the judge starts empty again.
    QualityReport finish();

private:
    BandPass m_filter;
    std::size_t m_edge = 0;
    bool m_keepCurves = false;
    QualityReport m_report;
    SeriesSpread m_before;
    SeriesSpread m_after;
    std::int64_t m_records = 0;
};

// Band-passes each stretch of each line before and after compensation (zero phase), drops
// `edgeSeconds` at both ends of every stretch and forms the figures per line and for the
// whole file. False when the band cannot be designed for the rate (see BandPass::design).
bool judgeCompensation(const std::vector<LineRecords>& lines, const BandPassBand& band,
                       double edgeSeconds, QualityReport& report);

// The figures as an aligned table (nT), one row per line and one for the whole file, with a
// closing line naming the band; LF line ends.
std::string qualityTable(const QualityReport& report);

// "0.1-0.9 Hz, 4-pole Butterworth forward and backward at 10 Hz, 2 s edges trimmed".
std::string describeBand(const QualityReport& report);

} // namespace ventrix
