#pragma once

#include "service/http_transfer.h"

#include <string>

namespace ventrix {

// The HTTP client module's entry points.
struct HttpClientModule {
    ClientOpenEntry open = nullptr;
    ClientFetchEntry fetch = nullptr;
    ClientHostEntry urlHasHost = nullptr;
};

// Loads the HTTP client module once, from where it is installed relative to the program (as in
// the build tree): neither the current folder nor the environment decides. Later calls give the
// first call's result. Null, with `error` in words, when the module is missing or is not this
// build's.
const HttpClientModule* httpClientModule(std::string& error);

// The same with the module at `modulePath`, for programs that are not installed beside it (the
// tests); only a first call loads.
const HttpClientModule* httpClientModuleFrom(const std::string& modulePath, std::string& error);

// Opens the process-wide internet session that every fetch of a coefficient service at an
// address uses: loads the module and opens libcurl's global state. Call it before any worker
// thread fetches; later calls do nothing and give the first call's result. Proxies come from the
// environment (http_proxy, https_proxy, all_proxy, no_proxy) as for any curl program. Makes no
// connection. Returns false, with `error` in words, when the module cannot be loaded or cannot
// open the session; every fetch then comes back empty.
bool openInternetSession(std::string& error);

// True once a session has been opened.
bool internetSessionOpen();

// The module's fetch; null until a session is open.
ClientFetchEntry internetFetch();

} // namespace ventrix
