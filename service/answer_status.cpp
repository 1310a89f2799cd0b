#include "service/answer_status.h"

#include <cstring>
#include <string_view>

namespace ventrix {

namespace {

// The first line of an error page is kept for the warning, cut to this many characters.
constexpr std::size_t maxQuotedErrorLength = 160;

// The first line of an error page, printable characters only, for the warning.
std::string firstLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || line.size() == maxQuotedErrorLength) {
            break;
        }
        line += (c >= ' ' && c <= '~') ? c : '?';
    }
    return line;
}

} // namespace

void screenAnswerStatus(long status, char* buffer, std::size_t kept, std::size_t size,
                        std::string& error) {
    if (status >= 200 && status <= 299) {
        return;
    }
    const std::string quoted = firstLine(std::string_view(buffer, kept));
    std::memset(buffer, 0, size);
    error = "the service answered with HTTP status " + std::to_string(status);
    if (!quoted.empty()) {
        error += ": " + quoted;
    }
}

} // namespace ventrix
