#pragma once

#include "quality/plot_file.h"

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace ventrix {

// The stdio stream PLplot's cairo drivers write to, passing each piece to the sink. A refused
// piece makes the stream fail, which cairo sees and stops at; the first refusal is kept.
// PLplot closes the stream itself at the end of the drawing (the cookie notes it). Should PLplot
// end the process on an internal error, nothing is in place: the sink is a staged file.
class PlotStream {
public:
    explicit PlotStream(PlotSink& sink) : m_sink(sink) {}
    ~PlotStream() {
        if (m_file != nullptr && !m_closed) {
            std::fclose(m_file);
        }
    }
    PlotStream(const PlotStream&) = delete;
    PlotStream& operator=(const PlotStream&) = delete;

    // False with `error` in words when no stream can be had.
    bool open(std::string& error);
    std::FILE* file() const { return m_file; }

    // After the drawing: flushes and closes the stream if PLplot did not; false with the first
    // refusal, or with an empty drawing.
    bool finish(const std::string& path, std::string& error);

private:
    static ssize_t writePiece(void* cookie, const char* bytes, std::size_t size);
    static int closed(void* cookie);

    PlotSink& m_sink;
    std::FILE* m_file = nullptr;
    bool m_closed = false;
    std::size_t m_bytes = 0;
    std::string m_failure;
};

} // namespace ventrix
