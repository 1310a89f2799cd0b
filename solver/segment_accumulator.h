#pragma once

#include "input/design_row.h"
#include "input/taper_window.h"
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

struct SegmentLayout {
    CoordinateMode coordinateMode;
    int nuisanceCount;
};

// Adds one window of filtered rows to `totals`. `rows` holds `rowsAvailable` rows; the window
// starts at row `windowStart` (negative when it begins before the first row) and is
// `windowLength` rows long. Nuisance columns are projected out before the model terms are
// added; with altitude the 17-term sums are taken before altitude itself is projected out.
// `progress` may be null.
void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const TaperWindow& window, const DesignRow* rows, int rowsAvailable,
                        int windowStart, int windowLength, ProgressMeter* progress,
                        std::int64_t position);

} // namespace ventrix
