#include "solver/segment_stream.h"

namespace ventrix {

bool SegmentStream::allocate(int coordinateWidth) {
    m_width = coordinateWidth;
    m_step = coordinateWidth / windowsPerWidth;
    m_windowCount = 0;
    m_first = 0;
    m_rowCount = 0;
    resetLine();
    return m_rows.allocate(static_cast<std::size_t>(m_width));
}

void SegmentStream::resetLine() {
    // The next line starts where this one's rows end; any place in the ring serves.
    m_first += m_rowCount;
    if (m_first >= m_width) {
        m_first -= m_width;
    }
    m_rowCount = 0;
    m_lineOffset = 0;
    // Eight steps before the first row; exact for a multiple of 18.
    m_segmentOffset = ((-m_width) / windowsPerWidth) * 8;
}

SegmentStream::Next SegmentStream::feed(ReadStatus status, const WindowSink& sink) {
    if (status == ReadStatus::RowReady) {
        if (++m_rowCount >= m_width) {
            process(status, sink);
        }
        return Next::Read;
    }
    // Breaks in a row act as one; they reset nothing while the line is empty.
    if (m_rowCount == 0) {
        return status == ReadStatus::EndOfInput ? Next::Stop : Next::Read;
    }
    process(status, sink);
    return status == ReadStatus::EndOfInput ? Next::Stop : Next::ResetLine;
}

void SegmentStream::process(ReadStatus status, const WindowSink& sink) {
    const SegmentRows rows{m_rows.data() + m_first, m_width - m_first, m_rows.data()};
    if (m_rowCount > minSegmentRows) {
        // Nine windows at the line's first processing, one at each later one.
        while (m_segmentOffset <= 0) {
            sink(rows, m_rowCount, m_segmentOffset, m_lineOffset + m_segmentOffset);
            ++m_windowCount;
            m_segmentOffset += m_step;
        }
    }
    m_segmentOffset = 0;
    if (status == ReadStatus::RowReady) {
        // Full buffer: drop the first ninth; the rest stays for the windows still to come.
        m_first += m_step;
        if (m_first >= m_width) {
            m_first -= m_width;
        }
        m_rowCount -= m_step;
        m_lineOffset += m_step;
        return;
    }
    // The line ends: windows over fewer and fewer remaining rows.
    for (;;) {
        m_segmentOffset += m_step;
        if (m_rowCount - m_segmentOffset < minSegmentRows) {
            break;
        }
        sink(rows.from(m_segmentOffset), m_rowCount - m_segmentOffset, 0,
             m_lineOffset + m_segmentOffset);
        ++m_windowCount;
    }
}

} // namespace ventrix
