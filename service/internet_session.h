#pragma once

namespace ventrix {

// Opens the process-wide internet session that every fetch of the coefficient service uses.
// Call it once at start-up, before any worker thread fetches; later calls do nothing and give
// the first call's result. Proxies come from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy) as for any curl program. Makes no connection. Returns false when the
// session could not be opened; every fetch then comes back empty.
bool openInternetSession();

// True once openInternetSession has succeeded.
bool internetSessionOpen();

} // namespace ventrix
