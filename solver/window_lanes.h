#pragma once

#include "input/design_row.h"
#include "solver/segment_accumulator.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ventrix {

// The sums of the windows open over the current line, built as each row arrives rather than
// from the buffered rows once a window is due.
//
// A row in the body of a line lies under nine windows. Eight of them take it at once, one per
// lane of a 512-bit vector: every multiply and add then does useful work (a single window's
// triangle leaves a quarter of each vector idle) and the row is read once, not nine times.
// The ninth window (every ninth window of the line) is left to accumulateWindowRows over the
// buffered rows. Each entry is the same sum of the same products in the same order as
// accumulateWindowRows gives: t = w x_j, then t x_k (t y for the right-hand side) added to the
// entry, rows in order from a zero start.
class WindowLanes {
public:
    WindowLanes();
    ~WindowLanes();
    WindowLanes(const WindowLanes&) = delete;
    WindowLanes& operator=(const WindowLanes&) = delete;

    // Whether this build and this processor run the lanes (AVX-512).
    static bool available();

    // Windows of `coordinateWidth` rows (a positive multiple of 18), starting every ninth of
    // that width, weighted by `weights` (built for that width), over the first `columns`
    // columns of each row. False when the memory cannot be had or the lanes cannot run here.
    bool allocate(int coordinateWidth, const WindowWeights& weights, int columns);

    // Starts a new line: its first row opens the line-start windows, eight steps before it.
    void resetLine();
    // Adds the line's next row to the windows open over it.
    void addRow(const DesignRow& row);
    // Fills `sums` for the window that starts at row `start` of the line (negative: before
    // its first row), over the rows added to it so far. False when the lanes do not keep that
    // window; the caller then sums its rows itself.
    bool takeSums(std::int64_t start, WindowSums& sums);

    struct Block;

private:
    static constexpr int lanes = 8;
    static constexpr int rowsPerPass = 4;

    int laneOf(std::int64_t start) const;
    void open(std::int64_t start);
    void copyLane(int lane, WindowSums& sums) const;
    void flush();

    std::unique_ptr<Block> m_block;
    // A window whose rows are all in but which is not yet taken, when its lane is needed for
    // the next window (the line-start windows, taken all at once when the line fills).
    std::unique_ptr<std::array<WindowSums, lanes>> m_closed;
    std::array<std::int64_t, lanes> m_closedStart{};
    std::array<std::int64_t, lanes> m_start{};
    std::array<bool, lanes> m_taken{};
    std::array<DesignRow, rowsPerPass> m_pending{};
    int m_pendingCount = 0;
    int m_untilOpen = 0;  // rows before the next window opens
    unsigned m_fresh = 0; // lanes whose window opened since the last pass
    std::int64_t m_rowsInLine = 0;
    int m_step = 0;
    int m_columns = 0;
    const double* m_weights = nullptr;
};

} // namespace ventrix
