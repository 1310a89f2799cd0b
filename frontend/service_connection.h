#pragma once

#include "frontend/settings.h"
#include "service/http_service.h"
#include "service/server/coefficient_server.h"

#include <memory>
#include <string>

namespace ventrix {

// The coefficient service as a front end reaches it: the configured address, or, with none
// configured, the service started in-process on loopback, so that a fresh install finishes the
// hard terms with no network at all. Opens the process-wide internet session.
class ServiceConnection {
public:
    // Fills settings.run.serviceAddress with the embedded service's address when it was empty.
    // Returns nothing, with `error` in words, when the embedded service cannot be started.
    static std::unique_ptr<ServiceConnection> open(FrontEndSettings& settings, std::string& error);

    CoefficientService* service() { return &m_client; }
    bool embedded() const { return m_embedded != nullptr; }

private:
    ServiceConnection(std::unique_ptr<EmbeddedService> embedded, ServiceClientSettings client);

    std::unique_ptr<EmbeddedService> m_embedded;
    HttpCoefficientService m_client;
};

} // namespace ventrix
