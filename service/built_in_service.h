#pragma once

#include "service/server/service_answer.h"
#include "solver/coefficient_exchange.h"

#include <cstddef>
#include <string>

namespace ventrix {

// The address the front ends give the exchange for the built-in service. The request text is
// built on it as on any other address, and the service answers the target after it.
constexpr const char* builtInServiceAddress = "built-in:/coefficients";

// The coefficient service answered in-process, for front ends with no address configured: the
// request text the exchange built goes to the same answer code as ventrix-service's (a GET of
// its target), and the answer text comes back to the exchange's own reading through the same
// status check as an HTTP answer. No socket, no HTTP library, nothing to start.
class BuiltInCoefficientService final : public CoefficientService {
public:
    explicit BuiltInCoefficientService(double taperExponent);

    // Answers `url`, the request text on builtInServiceAddress, as CoefficientService
    // promises; the text of another address asks for a path the service does not have (404).
    void fetchUrl(const char* url, char* buffer, std::size_t size) override;
    std::string lastError() const override { return m_lastError; }

private:
    ServerSettings m_settings;
    std::string m_lastError;
};

} // namespace ventrix
