#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// What the program and its HTTP client module share. libcurl, and the TLS, Kerberos and LDAP
// libraries it pulls in, cost a run about three times a small program's whole start-up: only a
// run that asks a service at an address loads them, through the module.
namespace ventrix {

struct ServiceClientSettings {
    // Bounds on one exchange, so that a silent service cannot hold a run forever.
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{30'000};
};

// One GET as the module made it.
struct HttpTransfer {
    bool answered = false; // an answer came (a body cut short at the buffer's end counts)
    long status = 0;       // its HTTP status
    std::size_t kept = 0;  // bytes of its body in the buffer
    std::string error;     // why there was no answer, in words
};

// The module's entry points, looked up by these names. The version is the program's: a module
// of another build is refused.
using ClientVersionEntry = const char* (*)();
// Opens the library's process-wide state; false when it cannot.
using ClientOpenEntry = bool (*)();
// GET of `url`, keeping at most `capacity` bytes of the body in `buffer`; the rest of a longer
// body is not read. Redirects to http or https are followed.
using ClientFetchEntry = void (*)(const char* url, char* buffer, std::size_t capacity,
                                  const ServiceClientSettings* settings, HttpTransfer* transfer);
// Whether libcurl reads `url` as a URL with a host name: an address accepted with it is one the
// fetch can open.
using ClientHostEntry = bool (*)(const char* url);
constexpr const char* clientVersionSymbol = "ventrixClientModuleVersion";
constexpr const char* clientOpenSymbol = "ventrixClientOpen";
constexpr const char* clientFetchSymbol = "ventrixClientFetch";
constexpr const char* clientHostSymbol = "ventrixClientUrlHasHost";

} // namespace ventrix
