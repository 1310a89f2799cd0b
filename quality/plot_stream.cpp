/*
 * Joins a stdio stream to a PlotSink by way of fopencookie. The stream holds this object's
 * address, so the object must outlive it. writePiece hands on what stdio flushes, and a non-empty
 * m_failure marks the stream as failed for good. finish gives the verdict once the drawing is
 * over.
 */
#include "quality/plot_stream.h"

#include <cerrno>
#include <cstring>

namespace ventrix {

bool PlotStream::open(std::string& error) {
    cookie_io_functions_t io{};
    io.write = &PlotStream::writePiece;
    io.close = &PlotStream::closed;
    m_file = ::fopencookie(this, "w", io);
    if (m_file == nullptr) {
        error = std::string("cannot draw the plot: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool PlotStream::finish(const std::string& path, std::string& error) {
    // Closing flushes the last buffered bytes through writePiece, so it has to come before the
    // test for an empty plot. A refusal met there has already set m_failure and is not
    // overwritten.
    if (!m_closed && std::fclose(m_file) != 0 && m_failure.empty()) {
        m_failure = "cannot write '" + path + "': " + std::strerror(errno);
    }
    m_closed = true;
    if (m_failure.empty() && m_bytes == 0) {
        m_failure = "cannot write '" + path + "': the plot came out empty";
    }
    error = m_failure;
    return m_failure.empty();
}

ssize_t PlotStream::writePiece(void* cookie, const char* bytes, std::size_t size) {
    auto* self = static_cast<PlotStream*>(cookie);
    if (!self->m_failure.empty()) {
        errno = EIO;
        return -1;
    }
    if (!self->m_sink.write(std::string_view(bytes, size), self->m_failure)) {
        // A sink that refuses without words still needs a text here, since an empty m_failure
        // means success.
        if (self->m_failure.empty()) {
            self->m_failure = "cannot write the plot";
        }
        errno = EIO;
        return -1;
    }
    self->m_bytes += size;
    return static_cast<ssize_t>(size);
}

int PlotStream::closed(void* cookie) {
    static_cast<PlotStream*>(cookie)->m_closed = true;
    return 0;
}

} // namespace ventrix
