#pragma once

#include "solver/run_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ventrix {

struct WindowTerms;

// The 16-term normal equations of some of a run's windows.
struct PartSums {
    std::array<std::array<double, solvedTerms>, solvedTerms> matrix16{};
    std::array<double, solvedTerms> rhs16{};
    std::int64_t windows = 0;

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
};

// Keeps the windows of a run apart by survey line (the headers read before a window's first
// row) and by the position of that row among the data records, beside the run's totals, so
// that the totals less any part can be solved afterwards. Memory is bounded: lines past
// maxLines are not kept apart (the check then falls back on blocks), and records are binned in
// at most maxBins bins whose width doubles as the survey grows.
class HeldOutSums {
public:
    static constexpr std::size_t maxLines = 64;
    static constexpr std::size_t maxBins = 1024;
    static constexpr int blocks = 4;
    static constexpr std::size_t minLines = 3;

    // `firstRecord`: 0-based index among the data records of the window's first row.
    void addWindow(const WindowTerms& terms, std::int64_t firstRecord, std::size_t headerGroup);

    // The parts of a run of `dataRecords` records: each survey line that holds a window when
    // there are at least three of them, else four consecutive blocks of about equal size
    // (their edges on the nearest bin edge; the bins are one record wide up to 1024 records).
    std::vector<HeldOutPart> parts(std::int64_t dataRecords) const;

    std::int64_t binWidth() const { return m_binWidth; }
    const WindowResidualSums& residuals() const { return m_residuals; }

private:
    WindowResidualSums m_residuals;
    std::vector<PartSums> m_lines;
    bool m_tooManyLines = false;
    std::vector<PartSums> m_bins;
    std::int64_t m_binWidth = 1;
};

// `totals` less `part`: what a fit without the part's windows solves.
NormalTotals totalsWithout(const NormalTotals& totals, const PartSums& part);

} // namespace ventrix
