#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ventrix {

// A survey file read as a text stream: a CR directly followed by LF reads as the LF alone (a
// lone CR stays a character), so a file with CR LF ends gives exactly the lines of the same
// file with LF ends. Positions and lengths are 64-bit byte counts of the file as stored.
class SurveyFile {
public:
    SurveyFile();
    ~SurveyFile();
    SurveyFile(const SurveyFile&) = delete;
    SurveyFile& operator=(const SurveyFile&) = delete;

    // Opens `path` for reading. Returns 0, or the errno value that explains the failure
    // (EISDIR for a directory).
    int open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Reads one line into `buffer`: at most capacity - 1 characters, up to and including the
    // LF; a longer line is left for the following calls. The text is always terminated.
    // Returns the number of characters stored (embedded NUL bytes included), 0 at the end of
    // the file or on a read failure.
    std::size_t readLine(char* buffer, std::size_t capacity);

    // Bytes of the file consumed so far, and the file's length in bytes (0 when the file is
    // not a regular file and has no length).
    std::int64_t position() const { return m_consumed - static_cast<std::int64_t>(m_end - m_next); }
    std::int64_t length() const { return m_length; }
    // Called with the bytes read so far each time a block has been read from the file.
    void setReadListener(std::function<void(std::int64_t)> listener) {
        m_listener = std::move(listener);
    }

    // Whether the file is a regular file, whose length is known.
    bool isRegular() const { return m_regular; }

    // Line ends met so far: CRs not followed by LF (a file written with old Mac line ends has
    // only these) and LFs.
    std::int64_t loneCarriageReturns() const { return m_loneCarriageReturns; }
    std::int64_t lineFeeds() const { return m_lineFeeds; }

private:
    int nextByte();
    int peekByte();
    bool refill();

    int m_fd = -1;
    std::int64_t m_length = 0;
    std::int64_t m_consumed = 0; // bytes read from the descriptor
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_next = 0;
    std::size_t m_end = 0;
    bool m_atEnd = false;
    bool m_regular = false;
    std::function<void(std::int64_t)> m_listener;
    std::int64_t m_loneCarriageReturns = 0;
    std::int64_t m_lineFeeds = 0;
};

} // namespace ventrix
