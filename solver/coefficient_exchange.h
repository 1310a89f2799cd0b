#pragma once

#include "solver/coefficients.h"

#include <cstddef>
#include <string>

namespace ventrix {

// The request text (address and query) and the answer share one buffer of this size.
constexpr std::size_t requestBufferSize = 512;

// Transport to the coefficient service: one HTTP GET per run.
class CoefficientService {
public:
    virtual ~CoefficientService() = default;

    // Fetches `url` by GET and leaves at most size - 1 bytes of the answer in `buffer`,
    // followed by zero bytes up to `size`; nothing read leaves it all zero. `url` may point
    // into `buffer`: it is used before the buffer is cleared.
    virtual void fetchUrl(const char* url, char* buffer, std::size_t size) = 0;

    // Why the last fetch gave nothing, in words, for the front ends' warnings; empty when it
    // did not fail or the transport cannot tell.
    virtual std::string lastError() const { return {}; }
};

enum class ExchangeStatus : int {
    Complete = 0,        // three finite numbers came back and replaced the hard terms
    ShortAnswer = 1,     // the service answered with fewer than three numbers
    AddressTooLong = 2,  // the address leaves no room for the query; nothing was sent
    NoService = 3,       // no transport was given; nothing was sent
    NotFiniteTerms = 4,  // the solve gave query values that are not finite; nothing was sent
    NotFiniteAnswer = 5, // three numbers came back, not all of them finite
    TaperMismatch = 6,   // the answer was made for another taper exponent (set by the caller)
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoService;
    int numbersRead = 0;      // 0 to 3: how many hard terms the answer replaced
    bool taperGiven = false;  // the answer held a fourth number: the service's exponent
    double answeredTaper = 0; // that fourth number
};

// Longest address that leaves room for the query and the terminating zero in the request.
constexpr std::size_t maxQueryLength = 126;
constexpr std::size_t maxServiceAddressLength = requestBufferSize - 1 - maxQueryLength;

// Writes the request text for the six values into `buffer`. Returns false, writing nothing
// useful, when it does not fit in `size` bytes.
bool formatExchangeRequest(char* buffer, std::size_t size, const std::string& serviceAddress,
                           double a, double b, double c, double x, double y, double z);

// Finishes the hard terms of `s` (as the solve left them) through the service: mixes s[0] and
// s[1] in place, sends them with s[2] and the squares of s[3], s[5] and s[8], and replaces
// s[0], s[1], s[2] with as many of the first three numbers of the answer as it holds. Terms the
// answer does not reach keep their mixed (or solved) values. A fourth number, the exponent the
// service worked with, is returned for the caller to compare. Nothing is sent when one of the
// six query values is not finite: such a query asks nothing a service could answer.
ExchangeResult exchangeHardTerms(Coefficients& s, const std::string& serviceAddress,
                                 CoefficientService* service);

} // namespace ventrix
