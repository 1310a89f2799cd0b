#include "frontend/service_connection.h"

#include "service/internet_session.h"

#include <chrono>

namespace ventrix {

ServiceConnection::ServiceConnection(std::unique_ptr<EmbeddedService> embedded,
                                     ServiceClientSettings client)
    : m_embedded(std::move(embedded)), m_client(client) {}

std::unique_ptr<ServiceConnection> ServiceConnection::open(FrontEndSettings& settings,
                                                           std::string& error) {
    openInternetSession();
    ServiceClientSettings client;
    client.connectTimeout =
        std::chrono::milliseconds(static_cast<long long>(settings.connectTimeoutSeconds * 1000));
    client.totalTimeout =
        std::chrono::milliseconds(static_cast<long long>(settings.totalTimeoutSeconds * 1000));
    std::unique_ptr<EmbeddedService> embedded;
    if (settings.run.serviceAddress.empty()) {
        embedded = EmbeddedService::start(settings.run.taperExponent);
        if (embedded == nullptr) {
            error = "cannot start the built-in coefficient service on 127.0.0.1";
            return nullptr;
        }
        settings.run.serviceAddress = embedded->url();
        client.direct = true; // a proxy elsewhere cannot reach our loopback port
    }
    return std::unique_ptr<ServiceConnection>(new ServiceConnection(std::move(embedded), client));
}

} // namespace ventrix
