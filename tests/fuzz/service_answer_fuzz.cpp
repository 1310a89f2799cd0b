// The client's reading of the service's answer: the exchange gets fuzzed bytes from a
// transport that answers with them, as a service on the network could.

#include "solver/coefficient_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class FuzzedAnswer final : public ventrix::CoefficientService {
public:
    FuzzedAnswer(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    void fetchUrl(const char* url, char* buffer, std::size_t size) override {
        // The request must be whole and fit the buffer it shares with the answer.
        if (std::strlen(url) >= size) {
            std::abort();
        }
        std::memset(buffer, 0, size);
        if (m_size > 0) {
            std::memcpy(buffer, m_data, std::min(m_size, size - 1));
        }
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ventrix;
    Coefficients s{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = 0.25 * static_cast<double>(i) - 1.0;
    }
    const Coefficients before = s;
    FuzzedAnswer service(data, size);
    const ExchangeResult result = exchangeHardTerms(s, "http://127.0.0.1:1/coefficients", &service);
    // Complete means three finite numbers; three with one not finite is said as such.
    const bool three = result.numbersRead == 3;
    const bool finite = std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
    bool consistent = result.numbersRead >= 0 && result.numbersRead <= 3;
    switch (result.status) {
    case ExchangeStatus::Complete:
        consistent = consistent && three && finite;
        break;
    case ExchangeStatus::NotFiniteAnswer:
        consistent = consistent && three && !finite;
        break;
    case ExchangeStatus::ShortAnswer:
        consistent = consistent && !three;
        break;
    default:
        consistent = false;
    }
    if (!consistent) {
        std::abort();
    }
    // Only the hard terms are the service's to change.
    if (!std::equal(s.begin() + 3, s.end(), before.begin() + 3)) {
        std::abort();
    }
    return 0;
}
