#pragma once

#include "solver/run_state.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace ventrix {

// One line of a terminal that a progress display redraws in place.
class TerminalLine {
public:
    explicit TerminalLine(std::ostream& err) : m_err(err) {}
    // Replaces the line drawn last with `line`.
    void show(const std::string& line);
    // Wipes the line, so that other text can be written from its start.
    void clear() { show(""); }

private:
    std::ostream& m_err;
    std::size_t m_width = 0;
};

// The progress of several surveys run as one command: files done of the total, records per
// second of the files done, and the time left from the bytes still to read. Draws nothing when
// not enabled.
class BatchProgress {
public:
    // `totalBytes`: the length of every survey together, 0 when unknown.
    BatchProgress(std::ostream& err, bool enabled, std::size_t files, std::int64_t totalBytes);

    // A survey of `bytes` bytes and `records` data records (0 when unknown) is done.
    void fileDone(std::int64_t bytes, std::int64_t records);
    // Draws the line again, with the time gone by.
    void redraw();
    // Wipes the line before other text goes to the terminal; the next redraw brings it back.
    void clear();
    // Wipes the line for good.
    void finish() { clear(); }

    // The line as drawn: what the tests and a terminal see.
    std::string text() const;

private:
    TerminalLine m_line;
    bool m_enabled;
    std::size_t m_files;
    std::size_t m_done = 0;
    std::int64_t m_totalBytes;
    std::int64_t m_doneBytes = 0;
    std::int64_t m_records = 0;
    std::chrono::steady_clock::time_point m_start;
};

// The bar of one computation, drawn on a terminal as the survey is read, then what the run
// waits for after it.
class TerminalProgress final : public RunObserver {
public:
    // `fileLength` in bytes, 0 when unknown; it turns percentages into a rate.
    TerminalProgress(std::ostream& err, std::int64_t fileLength)
        : m_line(err), m_fileLength(fileLength), m_start(std::chrono::steady_clock::now()) {}

    void setProgress(int percent) override;
    void setBytesRead(std::int64_t bytes) override;
    // The wait for the service comes after the bar has reached 100 %: say what it is.
    void exchanging(const std::string& address) {
        m_line.show("finishing hard terms at " + address + " ...");
    }
    void checking() { m_line.show("held-out check: fitting each part without its windows ..."); }
    void finish() { m_line.show(""); }

private:
    double elapsedSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

    TerminalLine m_line;
    std::int64_t m_fileLength;
    std::chrono::steady_clock::time_point m_start;
    std::int64_t m_lastMebibytes = -1;
};

} // namespace ventrix
