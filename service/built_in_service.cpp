#include "service/built_in_service.h"

#include "service/answer_status.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ventrix {

namespace {

// The scheme part of the built-in address; the target is what follows it.
constexpr std::string_view builtInScheme = "built-in:";

} // namespace

BuiltInCoefficientService::BuiltInCoefficientService(double taperExponent) {
    m_settings.taperExponent = taperExponent;
}

void BuiltInCoefficientService::fetchUrl(const char* url, char* buffer, std::size_t size) {
    // `url` may live in `buffer`: take it before the buffer is cleared.
    const std::string request = url;
    if (size == 0) {
        m_lastError = "no room for an answer";
        return;
    }
    std::memset(buffer, 0, size);
    m_lastError.clear();

    std::string_view target(request);
    if (target.substr(0, builtInScheme.size()) == builtInScheme) {
        target.remove_prefix(builtInScheme.size());
    }
    const ServiceAnswer answer = answerServiceRequest("GET", target, m_settings);
    const std::size_t kept = std::min(answer.body.size(), size - 1);
    std::memcpy(buffer, answer.body.data(), kept);
    screenAnswerStatus(answer.status, buffer, kept, size, m_lastError);
}

} // namespace ventrix
