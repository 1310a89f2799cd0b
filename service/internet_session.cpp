#include "service/internet_session.h"

#include <atomic>
#include <curl/curl.h>
#include <mutex>

namespace ventrix {

namespace {

std::once_flag sessionOnce;
std::atomic<bool> sessionOpen{false};

} // namespace

bool openInternetSession() {
    // The session lives until the program ends, so there is no matching global cleanup.
    std::call_once(sessionOnce,
                   [] { sessionOpen = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return sessionOpen;
}

bool internetSessionOpen() {
    return sessionOpen;
}

} // namespace ventrix
