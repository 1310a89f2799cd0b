/*
 * Picks the PLplot cairo device from the ending of a path; other endings give a null pointer,
 * which drawPlotFile turns into an error.
 */
#include "quality/plot_file.h"

#include <cstring>

namespace ventrix {

namespace {

bool endsWith(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    if (text.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[text.size() - n + i];
        // Only the path's letters are lowered, so `ending` must be in lower case: "A.PNG" matches
        // ".png".
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ending[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

const char* plotDevice(const std::string& path) {
    if (endsWith(path, ".png")) {
        return "pngcairo";
    }
    if (endsWith(path, ".svg")) {
        return "svgcairo";
    }
    if (endsWith(path, ".pdf")) {
        return "pdfcairo";
    }
    return nullptr;
}

} // namespace ventrix
