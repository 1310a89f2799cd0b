#pragma once

#include "input/design_row.h"
#include "input/fixed_buffer.h"
#include "input/taper_window.h"
#include "input/vector_path.h"
#include "solver/run_state.h"

#include <array>
#include <cstdint>

namespace ventrix {

constexpr std::size_t segmentColumns = designRowSize - 1;

// Window-weighted normal equations of one segment; index k stands for row column k + 1.
struct SegmentSystem {
    std::array<std::array<double, segmentColumns>, segmentColumns> normal{};
    std::array<double, segmentColumns> rhs{};
};

// Projects variable k out of the system in place (the Schur complement), leaving its row,
// column and right-hand side zero.
void EliminateVariable(SegmentSystem& system, std::size_t k);

// Turns a file position into whole percentages for the observer, calling it only on change.
class ProgressMeter {
public:
    ProgressMeter(int& lastProgress, RunObserver* observer, std::int64_t fileLength)
        : m_lastProgress(lastProgress), m_observer(observer), m_fileLength(fileLength) {}
    void update(std::int64_t position);

private:
    int& m_lastProgress;
    RunObserver* m_observer;
    std::int64_t m_fileLength;
};

// The taper weight of every row position a window of one length can take: entry d is
// TaperWindow(2 d / windowLength - 1), the same function on the same argument as a row d rows
// after the window's start, so a table lookup gives the bits the evaluation gives.
class WindowWeights {
public:
    // False when the table cannot be had.
    bool build(const TaperWindow& window, int windowLength);
    int windowLength() const { return m_windowLength; }
    const double* data() const { return m_weights.data(); }

private:
    FixedBuffer<double> m_weights;
    int m_windowLength = 0;
};

// The rows of a segment in order: `firstCount` rows from `first`, then the rest from `second`
// (a ring buffer that wrapped round). `second` may be null when nothing wrapped.
struct SegmentRows {
    const DesignRow* first = nullptr;
    int firstCount = 0;
    const DesignRow* second = nullptr;

    // The same rows from row `offset` on.
    SegmentRows from(int offset) const;
};

// Lower triangles and right-hand sides summed over rows, before symmetrising. Each row of
// `normal` is summed in whole vector blocks, so some entries just above the diagonal are summed
// too (and then ignored); rows are padded to whole cache lines so no block straddles two.
struct WindowSums {
    static constexpr std::size_t rowStride = 24;
    alignas(64) std::array<std::array<double, rowStride>, segmentColumns> normal;
    alignas(64) std::array<double, segmentColumns> rhs;
    // The weighted squares of the total field (y), the weights and their squares: what the
    // window's residuals are measured from. Summed apart from the vector paths above.
    double squares = 0;
    double weight = 0;
    double weightSquares = 0;
};

// Sets the squares of `sums` from `count` rows, row r with the weight weights[r].
void sumWindowSquares(WindowSums& sums, const DesignRow* rows, int count, const double* weights);

// Adds `count` rows to `sums`, row r with the weight weights[r]: for each row, t = w x_j once,
// rhs[j] += t y and normal[j][k] += t x_k; rows in order, so each entry is the same sum in the
// same order as a row-by-row scalar loop gives. Only the first `columns` columns (those the
// mode uses; the rest of a row is zero) are summed: entries of later rows stay as they were.
// Uses the widest vectors the processor has.
void accumulateWindowRows(WindowSums& sums, const DesignRow* rows, int count, const double* weights,
                          int columns);
// The same on a chosen path (the baseline when the processor lacks it), so a test can hold the
// paths to each other.
void accumulateWindowRowsOn(VectorPath path, WindowSums& sums, const DesignRow* rows, int count,
                            const double* weights, int columns);

struct SegmentLayout {
    CoordinateMode coordinateMode;
    int nuisanceCount;
};

// What one window adds to the totals: its model-term block after the nuisance columns are
// projected out, and with altitude the 17-term block taken before altitude itself is. It
// depends on that window's rows alone, so windows can be worked out in any order (or on
// another thread) as long as they are added in order.
struct WindowTerms {
    std::array<std::array<double, solvedTermsWithAltitude>, solvedTermsWithAltitude> matrix17;
    std::array<double, solvedTermsWithAltitude> rhs17;
    std::array<std::array<double, solvedTerms>, solvedTerms> matrix16;
    std::array<double, solvedTerms> rhs16;
    bool altitude = false;
    // The window's weighted y'y with the nuisance columns (and altitude) projected out, so
    // that y'y - 2 c'rhs16 + c'matrix16 c is its weighted residual sum of squares at the terms
    // c; the weights of its rows, their squares, and the columns projected out.
    double squares16 = 0;
    double weight = 0;
    double weightSquares = 0;
    int projected = 0;
};

// The squares of the window starting at row `windowStart` of `rows` into `sums`, with the
// rows computeWindow takes.
void sumWindowSquares(WindowSums& sums, const WindowWeights& weights, const SegmentRows& rows,
                      int rowsAvailable, int windowStart);

// Works out one window: `rows` holds `rowsAvailable` rows and the window starts at row
// `windowStart` (negative when it begins before the first row), weighted by `weights`.
void computeWindow(WindowTerms& terms, const SegmentLayout& layout, const WindowWeights& weights,
                   const SegmentRows& rows, int rowsAvailable, int windowStart);
// Works out one window from its sums (summed as accumulateWindowRows sums them, the squares as
// sumWindowSquares sums them).
void finishWindow(WindowTerms& terms, const SegmentLayout& layout, const WindowSums& sums);
// Adds a worked-out window to `totals` (17-term block, progress, 16-term block, in that
// order). `progress` may be null.
void addWindow(NormalTotals& totals, const WindowTerms& terms, ProgressMeter* progress,
               std::int64_t position);

// Adds one window of filtered rows to `totals`. `rows` holds `rowsAvailable` rows; the window
// starts at row `windowStart` (negative when it begins before the first row) and is
// `windowLength` rows long. Nuisance columns are projected out before the model terms are
// added; with altitude the 17-term sums are taken before altitude itself is projected out.
// `progress` may be null.
void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const TaperWindow& window, const DesignRow* rows, int rowsAvailable,
                        int windowStart, int windowLength, ProgressMeter* progress,
                        std::int64_t position);

// The same, with the weights taken from `weights` (built for `windowLength` rows) and the rows
// from a segment that may wrap round a ring buffer.
void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const WindowWeights& weights, const SegmentRows& rows, int rowsAvailable,
                        int windowStart, ProgressMeter* progress, std::int64_t position);

} // namespace ventrix
