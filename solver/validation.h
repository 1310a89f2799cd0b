#pragma once

#include "solver/run_state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ventrix {

struct WindowTerms;
struct SegmentRows;

// The mean direction cosines x (fore) and y (wing) of a window's rows: the Earth's field seen
// from the aircraft, whose horizontal angle is the magnetic heading flown.
struct WindowDirection {
    double x = 0;
    double y = 0;
};

// The mean x and y of the rows a window of `windowLength` rows starting at `windowStart` of
// `rows` (`rowsAvailable` of them) takes; 0 and 0 for a window without rows.
WindowDirection windowDirection(const SegmentRows& rows, int rowsAvailable, int windowStart,
                                int windowLength);

// The 16-term normal equations of some of a run's windows.
struct PartSums {
    std::array<std::array<double, solvedTerms>, solvedTerms> matrix16{};
    std::array<double, solvedTerms> rhs16{};
    std::int64_t windows = 0;
    // The sums of the windows' mean direction cosines x and y (see WindowDirection).
    double directionX = 0;
    double directionY = 0;

    void add(const PartSums& other);
};

// The windows' own residuals, summed over the run: each window's weighted y'y with its
// nuisance columns projected out, and what the degrees of freedom are counted from.
struct WindowResidualSums {
    double squares = 0;       // sum over windows of y'y as projected, nT^2
    double weight = 0;        // sum over windows of the weights of their rows
    double weightSquares = 0; // the same of the squared weights
    // Sum over windows of (columns projected out) * (weight squares / weight): the weighted
    // share of the residuals those columns take on average.
    double projectedWeight = 0;
    std::int64_t windows = 0;
};

// One part of a held-out check: the windows left out and the data records they are scored on.
struct HeldOutPart {
    PartSums sums;
    bool byLine = false;
    std::size_t headerGroup = 0;                 // byLine: headers read before its records
    std::int64_t firstRecord = 0, endRecord = 0; // otherwise: data records [first, end)
    // A heading left out: its magnetic heading (degrees, 0 to 360) and the stretches of data
    // records [first, end) flown on it, in order (firstRecord and endRecord span them all).
    bool byHeading = false;
    double headingDegrees = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;

    // Whether data record `record` (0-based) is scored in this part (not for a line).
    bool holds(std::int64_t record) const;
};

// The compass point (N, NE, E, ... NW) nearest to a heading in degrees.
std::string compassPoint(double degrees);

// Keeps the windows of a run apart by survey line (the headers read before a window's first
// row) and by the position of that row among the data records, beside the run's totals, so
// that the totals less any part can be solved afterwards. Memory is bounded: lines past
// maxLines are not kept apart (the check then falls back on headings or blocks), and records
// are binned in at most maxBins bins whose width doubles as the survey grows.
class HeldOutSums {
public:
    static constexpr std::size_t maxLines = 64;
    static constexpr std::size_t maxBins = 1024;
    static constexpr int blocks = 4;
    static constexpr std::size_t minLines = 3;
    // A box's headings lie 90 degrees apart: a window within 30 degrees of a heading was flown
    // on it; one further from every heading (a turn, or a window over two headings) on none.
    static constexpr double headingTolerance = 30;
    // A heading holds at least this share of the windows, so that the fit without it keeps
    // most of the flight and a single turn is not taken for a heading.
    static constexpr double minHeadingShare = 0.1;

    // `firstRecord`: 0-based index among the data records of the window's first row;
    // `direction`: the window's mean direction cosines (none: the headings are not known).
    void addWindow(const WindowTerms& terms, std::int64_t firstRecord, std::size_t headerGroup,
                   const WindowDirection& direction = {});

    // The parts of a run of `dataRecords` records: each survey line that holds a window when
    // there are at least three of them; else each heading when the windows' directions show
    // two or more (each heading's windows left out together, scored on the records from its
    // windows' first rows to the next window of another heading or of a turn); else four
    // consecutive blocks of about equal size (their edges on the nearest bin edge; the bins
    // are one record wide up to 1024 records). `leadRecords`: how far a window's first row
    // reaches back into the records through the data filter (its taps less one), by which a
    // heading's stretches start earlier.
    std::vector<HeldOutPart> parts(std::int64_t dataRecords, int leadRecords = 0) const;

    std::int64_t binWidth() const { return m_binWidth; }
    // The windows binned by the data record of their first row, bin i from i * binWidth().
    const std::vector<PartSums>& bins() const { return m_bins; }
    const WindowResidualSums& residuals() const { return m_residuals; }

private:
    std::vector<HeldOutPart> headingParts(std::int64_t dataRecords, int leadRecords) const;

    WindowResidualSums m_residuals;
    std::vector<PartSums> m_lines;
    bool m_tooManyLines = false;
    std::vector<PartSums> m_bins;
    std::int64_t m_binWidth = 1;
};

// `totals` less `part`: what a fit without the part's windows solves.
NormalTotals totalsWithout(const NormalTotals& totals, const PartSums& part);

} // namespace ventrix
