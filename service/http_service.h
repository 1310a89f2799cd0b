#pragma once

#include "service/http_transfer.h"
#include "solver/coefficient_exchange.h"

#include <cstddef>
#include <string>

namespace ventrix {

// The coefficient service reached over HTTP or HTTPS on the session of openInternetSession.
// One object serves one thread at a time.
class HttpCoefficientService final : public CoefficientService {
public:
    explicit HttpCoefficientService(ServiceClientSettings settings = {});

    // GET of `url`. Keeps at most size - 1 bytes of a successful (2xx) answer's body in
    // `buffer` and zero bytes after them; the rest of a longer body is not read. An answer with
    // another status, a failed transfer or a session that is not open leaves `buffer` all zero
    // and says why in lastError(). Redirects to http or https are followed.
    void fetchUrl(const char* url, char* buffer, std::size_t size) override;

    // Why the last fetch gave no answer, in words; empty after a successful fetch.
    std::string lastError() const override { return m_lastError; }

private:
    ServiceClientSettings m_settings;
    std::string m_lastError;
};

} // namespace ventrix
