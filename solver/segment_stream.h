#pragma once

#include "input/design_row.h"
#include "input/fixed_buffer.h"
#include "input/record_reader.h"
#include "solver/segment_accumulator.h"

#include <cstdint>
#include <functional>

namespace ventrix {

// Windows need more rows than this at a line's first processing, and at least this many from
// their own start when a line is flushed.
constexpr int minSegmentRows = 20;
// Windows start every this fraction of the coordinate width.
constexpr int windowsPerWidth = 9;

// The filtered rows of the current survey line and the layout of its segment windows: windows
// of coordinateWidth rows start every ninth of that width, the first eight steps before the
// line's first row, so that a row in the body of a line lies under nine windows.
class SegmentStream {
public:
    // Receives one window: `rowsAvailable` rows from `rows` on, the window starting at row
    // `windowStart` relative to them (negative: before the first row), which is row
    // `lineStart` counted from the line's first row.
    using WindowSink = std::function<void(const SegmentRows& rows, int rowsAvailable,
                                          int windowStart, std::int64_t lineStart)>;

    enum class Next { Read, ResetLine, Stop };

    // `coordinateWidth` must be a positive multiple of 18. False when the buffer cannot be had.
    bool allocate(int coordinateWidth);

    // The slot the next filtered row is written to.
    DesignRow& nextSlot() {
        int slot = m_first + m_rowCount;
        if (slot >= m_width) {
            slot -= m_width;
        }
        return m_rows[static_cast<std::size_t>(slot)];
    }

    // Takes the status of the read that targeted nextSlot(), hands any windows that are due to
    // `sink`, and tells the caller whether to read on, reset the line state and read on, or stop.
    Next feed(ReadStatus status, const WindowSink& sink);

    // Empties the line: the next line starts with its line-start windows.
    void resetLine();

    int rowCount() const { return m_rowCount; }
    // Windows handed to the sink since allocate().
    std::int64_t windowCount() const { return m_windowCount; }

private:
    void process(ReadStatus status, const WindowSink& sink);

    // A ring of m_width rows: the line's rows start at m_first and wrap round, so sliding the
    // window along the line moves no rows.
    FixedBuffer<DesignRow> m_rows;
    int m_first = 0;
    int m_width = 0;
    int m_step = 0;
    int m_rowCount = 0;
    int m_segmentOffset = 0;
    std::int64_t m_lineOffset = 0; // line rows dropped from the buffer's start
    std::int64_t m_windowCount = 0;
};

} // namespace ventrix
