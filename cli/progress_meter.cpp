#include "cli/progress_meter.h"

#include <cstdio>
#include <ostream>

namespace ventrix {

void TerminalLine::show(const std::string& line) {
    m_err << "\r" << line;
    if (line.size() < m_width) {
        // Blanks over what is left of the longer line, then back to the end of this one.
        m_err << std::string(m_width - line.size(), ' ') << "\r" << line;
    }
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
    if (m_records > 0 && seconds > 0) {
        std::snprintf(part, sizeof part, "  %.0f records/s",
                      static_cast<double>(m_records) / seconds);
        line += part;
    }
    // The files still running are not counted: a guess from the bytes of the files done.
    if (m_doneBytes > 0 && m_totalBytes > m_doneBytes && m_done < m_files) {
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

} // namespace ventrix
