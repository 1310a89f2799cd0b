// The HTTP client module: the GET of the coefficient service on libcurl, loaded by the program
// only when a service address is used.
#include "service/http_transfer.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <type_traits>

namespace {

// A service that answers with redirects is followed a few hops, as browsers do, but a loop of
// them must not use up the time-out.
constexpr long maxRedirects = 5;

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

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void fetch(const char* url, char* buffer, std::size_t capacity,
           const ventrix::ServiceClientSettings& settings, ventrix::HttpTransfer& transfer) {
    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        transfer.error = "cannot start an HTTP request";
        return;
    }
    CURL* const curl = handle.get();
    AnswerSink sink{buffer, capacity, 0, false};
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
    // The fetch runs on a worker thread: time-outs must not rely on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(curl);
    const bool cutShort = code == CURLE_WRITE_ERROR && sink.full;
    if (code != CURLE_OK && !cutShort) {
        transfer.error = detail[0] != '\0' ? detail : curl_easy_strerror(code);
        return;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    transfer.answered = true;
    transfer.kept = sink.used;
}

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool hasHost(const char* address) {
    std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return false;
    }
    const bool named = host[0] != '\0';
    curl_free(host);
    return named;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* ventrixClientModuleVersion() {
    return VENTRIX_VERSION;
}

// The library's global state lives until the program ends: there is no matching cleanup.
__attribute__((visibility("default"))) bool ventrixClientOpen() {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

__attribute__((visibility("default"))) void
ventrixClientFetch(const char* url, char* buffer, std::size_t capacity,
                   const ventrix::ServiceClientSettings* settings,
                   ventrix::HttpTransfer* transfer) {
    *transfer = {};
    fetch(url, buffer, capacity, *settings, *transfer);
}

__attribute__((visibility("default"))) bool ventrixClientUrlHasHost(const char* url) {
    return hasHost(url);
}

} // extern "C"

// The entry points must keep the types the program looks them up as.
static_assert(std::is_same_v<decltype(&ventrixClientModuleVersion), ventrix::ClientVersionEntry>);
static_assert(std::is_same_v<decltype(&ventrixClientOpen), ventrix::ClientOpenEntry>);
static_assert(std::is_same_v<decltype(&ventrixClientFetch), ventrix::ClientFetchEntry>);
static_assert(std::is_same_v<decltype(&ventrixClientUrlHasHost), ventrix::ClientHostEntry>);
