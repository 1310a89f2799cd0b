/*
 * Serves a file as text lines from one reusable block, so that most bytes are copied in bulk and
 * the descriptor is read only when the block runs dry. A successful open resets the counters and
 * the block; readLine then drains it, calling refill whenever the unread range is empty. Refill
 * moves the consumed count on by whole blocks, and position() subtracts what is still unread. A CR
 * leaves the bulk path, because the byte that decides its meaning may lie in the next block.
 */
#include "input/survey_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ventrix {

namespace {
constexpr std::size_t readBlockSize = 1 << 16;
}

SurveyFile::SurveyFile() : m_buffer(std::make_unique<unsigned char[]>(readBlockSize)) {}

SurveyFile::~SurveyFile() {
    close();
}

int SurveyFile::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, since the close that follows may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    m_fd = fd;
    m_regular = S_ISREG(info.st_mode);
    m_length = m_regular ? static_cast<std::int64_t>(info.st_size) : 0;
    m_consumed = 0;
    m_loneCarriageReturns = 0;
    m_lineFeeds = 0;
    m_next = m_end = 0;
    m_atEnd = false;
    return 0;
}

void SurveyFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool SurveyFile::refill() {
    if (m_atEnd || m_fd < 0) {
        return false;
    }
    ssize_t got;
    // A signal can interrupt the read before any byte arrives; without the retry that would pass
    // for the end of the file.
    do {
        got = ::read(m_fd, m_buffer.get(), readBlockSize);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // A read failure ends the input like the end of the file does.
        m_atEnd = true;
        return false;
    }
    m_next = 0;
    m_end = static_cast<std::size_t>(got);
    m_consumed += got;
    if (m_listener) {
        m_listener(m_consumed);
    }
    return true;
}

int SurveyFile::nextByte() {
    if (m_next == m_end && !refill()) {
        return -1;
    }
    return m_buffer[m_next++];
}

int SurveyFile::peekByte() {
    if (m_next == m_end && !refill()) {
        return -1;
    }
    return m_buffer[m_next];
}

std::size_t SurveyFile::readLine(char* buffer, std::size_t capacity) {
    std::size_t count = 0;
    while (count + 1 < capacity) {
        if (m_next == m_end && !refill()) {
            break;
        }
        // Copy in one go up to the line end, the room left or the block's end, whichever comes
        // first; a CR in that stretch is taken byte by byte below.
        const unsigned char* from = m_buffer.get() + m_next;
        const std::size_t span = std::min(m_end - m_next, capacity - 1 - count);
        const void* lineFeed = std::memchr(from, '\n', span);
        const std::size_t upTo =
            lineFeed != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - from) + 1
                : span;
        // Searched only up to this line's LF, so a CR belonging to a later line stays unread.
        const void* carriageReturn = std::memchr(from, '\r', upTo);
        const std::size_t plain =
            carriageReturn != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(carriageReturn) - from)
                : upTo;
        std::memcpy(buffer + count, from, plain);
        count += plain;
        m_next += plain;
        if (carriageReturn == nullptr) {
            if (lineFeed != nullptr) {
                ++m_lineFeeds;
                break;
            }
            continue;
        }
        // The CR lay inside the span, so one character of room is left for it. "ab\r\n" copies 2
        // bytes, then stores the LF alone: 3 characters returned, 4 bytes consumed. The peek may
        // refill the block, hence the CR is already held in `c`.
        int c = nextByte(); // the CR
        if (peekByte() == '\n') {
            c = nextByte();
        } else {
            ++m_loneCarriageReturns;
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') {
            ++m_lineFeeds;
            break;
        }
    }
    if (capacity > 0) {
        buffer[count] = '\0';
    }
    return count;
}

} // namespace ventrix
