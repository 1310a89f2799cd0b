/*
 * Loads the HTTP client module and opens the session at most once per process, keeping the outcome
 * in the shared variables below. Loading and opening have separate once-flags, because opening
 * calls the loader from inside its own call_once. A failure is kept as text and handed to later
 * callers instead of being retried. Fetching threads see only sessionFetch, which is set last.
 */
#include "service/internet_session.h"

#include "common/program_folder.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace ventrix {

namespace {

// Shared by both httpClientModule functions, so whichever runs first decides the path for the
// whole process.
std::once_flag loadOnce;
HttpClientModule loaded;
// Stays null until the checks in load() pass, even if `loaded` is partly filled.
const HttpClientModule* module = nullptr;
std::string loadFailure;

std::once_flag sessionOnce;
// Atomic because fetching threads read it without passing through sessionOnce.
std::atomic<ClientFetchEntry> sessionFetch{nullptr};
std::string sessionFailure;

// Never closed: libcurl's global state lives until the program ends.
void load(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) {
        loadFailure = "the HTTP client module " + path + " is not installed";
        return;
    }
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a fetch.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loadFailure = std::string("the HTTP client module cannot be loaded: ") + ::dlerror();
        return;
    }
    const auto version = reinterpret_cast<ClientVersionEntry>(::dlsym(handle, clientVersionSymbol));
    loaded.open = reinterpret_cast<ClientOpenEntry>(::dlsym(handle, clientOpenSymbol));
    loaded.fetch = reinterpret_cast<ClientFetchEntry>(::dlsym(handle, clientFetchSymbol));
    loaded.urlHasHost = reinterpret_cast<ClientHostEntry>(::dlsym(handle, clientHostSymbol));
    // The null tests come first, so version() is called only if it was found.
    if (version == nullptr || loaded.open == nullptr || loaded.fetch == nullptr ||
        loaded.urlHasHost == nullptr || std::string(version()) != VENTRIX_VERSION) {
        loadFailure =
            "the HTTP client module " + path + " does not belong to this version of the program";
        return;
    }
    module = &loaded;
}

} // namespace

const HttpClientModule* httpClientModuleFrom(const std::string& modulePath, std::string& error) {
    std::call_once(loadOnce, [&modulePath] { load(modulePath); });
    // Empty after a successful load, so an old message in `error` is cleared too.
    error = loadFailure;
    return module;
}

const HttpClientModule* httpClientModule(std::string& error) {
    std::call_once(loadOnce, [] {
        const std::string folder = programFolder();
        if (folder.empty()) {
            loadFailure = "the program's own folder cannot be found";
            return;
        }
        // Resolves ".." in the text of the path alone, without following symbolic links.
        load(std::filesystem::path(folder + VENTRIX_CLIENT_MODULE_INSTALLED)
                 .lexically_normal()
                 .string());
    });
    error = loadFailure;
    return module;
}

bool openInternetSession(std::string& error) {
    std::call_once(sessionOnce, [] {
        const HttpClientModule* client = httpClientModule(sessionFailure);
        if (client == nullptr) {
            return;
        }
        if (!client->open()) {
            sessionFailure = "the HTTP client library cannot be initialised";
            return;
        }
        // Published only after open() succeeds, so a non-null pointer implies initialised library
        // state.
        sessionFetch = client->fetch;
    });
    error = sessionFailure;
    return internetSessionOpen();
}

bool internetSessionOpen() {
    return sessionFetch.load() != nullptr;
}

ClientFetchEntry internetFetch() {
    return sessionFetch.load();
}

} // namespace ventrix
