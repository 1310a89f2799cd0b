#pragma once

#include <cstddef>
#include <cstdint>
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
};

} // namespace ventrix
