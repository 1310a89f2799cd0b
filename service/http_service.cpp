/*
 * Fetches an answer through the client module's function into the caller's buffer, then has the
 * HTTP status screened, so that a failure leaves zeros and a reason.
 */
#include "service/http_service.h"

#include "service/answer_status.h"
#include "service/internet_session.h"

#include <cstring>

namespace ventrix {

HttpCoefficientService::HttpCoefficientService(ServiceClientSettings settings)
    : m_settings(settings) {}

void HttpCoefficientService::fetchUrl(const char* url, char* buffer, std::size_t size) {
    // `url` may live in `buffer`: take it before the buffer is cleared.
    const std::string target = url;
    // Must come first: with a size of 0, size - 1 below would wrap to a huge capacity.
    if (size == 0) {
        m_lastError = "no room for an answer";
        return;
    }
    std::memset(buffer, 0, size);
    m_lastError.clear();

    const ClientFetchEntry fetch = internetFetch();
    if (fetch == nullptr) {
        m_lastError = "the internet session is not open";
        return;
    }
    HttpTransfer transfer;
    // The byte held back stays zero and ends the text.
    fetch(target.c_str(), buffer, size - 1, &m_settings, &transfer);
    if (!transfer.answered) {
        // A transfer that failed midway may already have written part of a body.
        std::memset(buffer, 0, size);
        m_lastError = transfer.error;
        return;
    }
    screenAnswerStatus(transfer.status, buffer, transfer.kept, size, m_lastError);
}

} // namespace ventrix
