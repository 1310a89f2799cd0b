/*
 * Draws progress on a single terminal line that is overwritten in place. TerminalLine does the
 * overwriting and remembers the width of the last text. BatchProgress adds up finished files,
 * bytes and records and builds its line from the totals, while TerminalProgress draws one file
 * being read, as a bar when given a percentage or as a running count when given bytes.
 */
#include "cli/progress_meter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace ventrix {

void TerminalLine::show(const std::string& line) {
    m_err << "\r" << line;
    // After 30 characters, a line of 20 is followed by 10 blanks and then printed again, which
    // leaves the cursor at its end.
    if (line.size() < m_width) {
        // Blanks over what is left of the longer line, then back to the end of this one.
        m_err << std::string(m_width - line.size(), ' ') << "\r" << line;
    }
    // With no line end to push the text out, it could otherwise sit in the buffer.
    m_err << std::flush;
    m_width = line.size();
}

BatchProgress::BatchProgress(std::ostream& err, bool enabled, std::size_t files,
                             std::int64_t totalBytes)
    : m_line(err), m_enabled(enabled), m_files(files), m_totalBytes(totalBytes),
      m_start(std::chrono::steady_clock::now()) {}

void BatchProgress::fileDone(std::int64_t bytes, std::int64_t records) {
    ++m_done;
    m_doneBytes += bytes;
    m_records += records;
    redraw();
}

std::string BatchProgress::text() const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string line =
        "surveys: " + std::to_string(m_done) + " of " + std::to_string(m_files) + " done";
    char part[96];
    // No rate is shown until a finished file has brought records and time has passed, which also
    // avoids dividing by zero.
    if (m_records > 0 && seconds > 0) {
        std::snprintf(part, sizeof part, "  %.0f records/s",
                      static_cast<double>(m_records) / seconds);
        line += part;
    }
    // The files still running are not counted: a guess from the bytes of the files done.
    if (m_doneBytes > 0 && m_totalBytes > m_doneBytes && m_done < m_files) {
        // Time per byte so far, applied to the bytes left: 2 MB of 6 MB done in 10 s gives 10 * 4
        // / 2 = 20 s.
        const double left = seconds * static_cast<double>(m_totalBytes - m_doneBytes) /
                            static_cast<double>(m_doneBytes);
        std::snprintf(part, sizeof part, "  about %.0f s left", left);
        line += part;
    }
    return line;
}

void BatchProgress::redraw() {
    if (m_enabled) {
        m_line.show(text());
    }
}

void BatchProgress::clear() {
    if (m_enabled) {
        m_line.clear();
    }
}

void TerminalProgress::setProgress(int percent) {
    // One mark for each full 5 %: 47 gives 9 marks and 11 blanks. `percent` must lie between 0 and
    // 100, or a count of characters below turns negative.
    const int filled = percent / 5;
    std::string line = "reading survey [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(20 - filled), ' ') + "] " +
                       std::to_string(percent) + "%";
    const double seconds = elapsedSeconds();
    // At 0 the time left would divide by zero, and at 100 there is none.
    if (percent > 0 && percent < 100 && seconds > 0) {
        char rate[64];
        // For 200 MB at 25 % after 5 s this shows 10.0 MB/s and 5 * 75 / 25 = 15 s left.
        std::snprintf(rate, sizeof rate, "  %.1f MB/s  %.0f s left",
                      static_cast<double>(m_fileLength) * percent / 100 / seconds / 1e6,
                      seconds * (100 - percent) / percent);
        line += rate;
    }
    m_line.show(line);
}

void TerminalProgress::setBytesRead(std::int64_t bytes) {
    // A pipe or a device has no length: show how much has come, a line per mebibyte.
    const std::int64_t mebibytes = bytes >> 20;
    // Redrawn only when the whole mebibyte count changes, however small the reads are.
    if (mebibytes != m_lastMebibytes) {
        m_lastMebibytes = mebibytes;
        char rate[64];
        // The floor of a millisecond keeps the first division finite. The rate is in units of 1e6
        // bytes, the count in units of 2^20.
        std::snprintf(rate, sizeof rate, "  %.1f MB/s",
                      static_cast<double>(bytes) / std::max(elapsedSeconds(), 1e-3) / 1e6);
        m_line.show("reading survey: " + std::to_string(mebibytes) + " MiB read" + rate);
    }
}

} // namespace ventrix
