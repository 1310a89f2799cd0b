#include "service/http_service.h"

#include "service/internet_session.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <string_view>

namespace ventrix {

namespace {

// A service that answers with redirects is followed a few hops, as browsers do, but a loop of
// them must not use up the time-out.
constexpr long maxRedirects = 5;

// The first line of an error page is kept for the warning, cut to this many characters.
constexpr std::size_t maxQuotedErrorLength = 160;

// Where the body goes: the caller's buffer, of which `capacity` bytes may be filled.
struct AnswerSink {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool full = false;
};

std::size_t keepAnswer(char* data, std::size_t itemSize, std::size_t count, void* context) {
    auto* sink = static_cast<AnswerSink*>(context);
    const std::size_t offered = itemSize * count;
    const std::size_t room = sink->capacity - sink->used;
    const std::size_t kept = offered < room ? offered : room;
    std::memcpy(sink->buffer + sink->used, data, kept);
    sink->used += kept;
    if (kept < offered) {
        // Only the first bytes can matter, so the rest of a long answer is not waited for:
        // a short count ends the transfer.
        sink->full = true;
    }
    return kept;
}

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

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

HttpCoefficientService::HttpCoefficientService(ServiceClientSettings settings)
    : m_settings(settings) {}

void HttpCoefficientService::fetchUrl(const char* url, char* buffer, std::size_t size) {
    // `url` may live in `buffer`: take it before the buffer is cleared.
    const std::string target = url;
    if (size == 0) {
        m_lastError = "no room for an answer";
        return;
    }
    std::memset(buffer, 0, size);
    m_lastError.clear();

    if (!internetSessionOpen()) {
        m_lastError = "the internet session is not open";
        return;
    }
    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        m_lastError = "cannot start an HTTP request";
        return;
    }
    CURL* const curl = handle.get();
    AnswerSink sink{buffer, size - 1, 0, false};
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_settings.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.totalTimeout.count()));
    // The fetch runs on a worker thread: time-outs must not rely on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (m_settings.direct) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(curl);
    const bool cutShort = code == CURLE_WRITE_ERROR && sink.full;
    if (code != CURLE_OK && !cutShort) {
        std::memset(buffer, 0, size);
        m_lastError = detail[0] != '\0' ? detail : curl_easy_strerror(code);
        return;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // An error page is no answer, even one that begins with a number ("404 page not
        // found"): its digits must not become hard terms.
        const std::string quoted = firstLine(std::string_view(buffer, sink.used));
        std::memset(buffer, 0, size);
        m_lastError = "the service answered with HTTP status " + std::to_string(status);
        if (!quoted.empty()) {
            m_lastError += ": " + quoted;
        }
    }
}

} // namespace ventrix
