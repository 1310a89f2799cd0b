#pragma once

#include "frontend/settings.h"
#include "solver/coefficient_exchange.h"

#include <memory>
#include <string>

namespace ventrix {

// The coefficient service as a front end reaches it: over HTTP at the configured address, or,
// with none configured, the built-in service answered in-process, so that a fresh install
// finishes the hard terms with no network at all and loads no HTTP library.
class ServiceConnection {
public:
    // Fills settings.run.serviceAddress with the built-in service's address when it was empty;
    // opens the process-wide internet session when it was not. Returns nothing, with `error` in
    // words, when the HTTP client that the address needs cannot be loaded.
    static std::unique_ptr<ServiceConnection> open(FrontEndSettings& settings, std::string& error);

    CoefficientService* service() { return m_service.get(); }
    bool builtIn() const { return m_builtIn; }

private:
    ServiceConnection(std::unique_ptr<CoefficientService> service, bool builtIn);

    std::unique_ptr<CoefficientService> m_service;
    bool m_builtIn;
};

} // namespace ventrix
