/*
 * Chooses how the coefficient service is reached: an empty address gives the in-process service,
 * any other an HTTP client that needs the internet session opened first.
 */
#include "frontend/service_connection.h"

#include "service/built_in_service.h"
#include "service/http_service.h"
#include "service/internet_session.h"

#include <chrono>

namespace ventrix {

ServiceConnection::ServiceConnection(std::unique_ptr<CoefficientService> service, bool builtIn)
    : m_service(std::move(service)), m_builtIn(builtIn) {}

std::unique_ptr<ServiceConnection> ServiceConnection::open(FrontEndSettings& settings,
                                                           std::string& error) {
    if (settings.run.serviceAddress.empty()) {
        settings.run.serviceAddress = builtInServiceAddress;
        // The constructor is private, so std::make_unique cannot call it. The taper exponent is
        // handed over here, so the settings must have been read before.
        return std::unique_ptr<ServiceConnection>(new ServiceConnection(
            std::make_unique<BuiltInCoefficientService>(settings.run.taperExponent), true));
    }
    std::string why;
    if (!openInternetSession(why)) {
        error =
            "cannot reach the coefficient service at " + settings.run.serviceAddress + ": " + why;
        return nullptr;
    }
    ServiceClientSettings client;
    // The cast drops fractions of a millisecond: 0.0015 s becomes 1 ms, and anything under 0.001 s
    // would become 0.
    client.connectTimeout =
        std::chrono::milliseconds(static_cast<long long>(settings.connectTimeoutSeconds * 1000));
    client.totalTimeout =
        std::chrono::milliseconds(static_cast<long long>(settings.totalTimeoutSeconds * 1000));
    return std::unique_ptr<ServiceConnection>(
        new ServiceConnection(std::make_unique<HttpCoefficientService>(client), false));
}

} // namespace ventrix
