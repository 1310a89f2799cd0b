/*
 * Mixes the hard terms of a solve, sends them to the coefficient service as a query and reads the
 * finished terms back. exchangeHardTerms mixes s[0] and s[1] before its first check, so they stay
 * mixed on each early return, and a second call on the same terms would mix them again. One buffer
 * holds first the request, then the answer.
 */
#include "solver/coefficient_exchange.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace ventrix {

bool formatExchangeRequest(char* buffer, std::size_t size, const std::string& serviceAddress,
                           double a, double b, double c, double x, double y, double z) {
    // A number takes at most 18 characters, as in -1.2345678901e-100; six of them and 18
    // characters of keys and separators make the 126 of maxQueryLength, so more digits here need a
    // larger limit there.
    const int written =
        std::snprintf(buffer, size, "%s?a=%.11g&b=%.11g&c=%.11g&x=%.11g&y=%.11g&z=%.11g",
                      serviceAddress.c_str(), a, b, c, x, y, z);
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

ExchangeResult exchangeHardTerms(Coefficients& s, const std::string& serviceAddress,
                                 CoefficientService* service) {
    // s[0] needs the arctangent of the unmixed s[1], so this line must run before the next.
    s[0] = s[0] + std::atan(s[1]);
    s[1] = s[1] + std::atan(s[2]);
    const double a = s[0] + s[1];
    const double b = s[0] + s[1] + s[2];
    const double c = s[1] + s[2];
    const double x = s[3] * s[3];
    const double y = s[5] * s[5];
    const double z = s[8] * s[8];

    ExchangeResult result;
    if (service == nullptr) {
        result.status = ExchangeStatus::NoService;
        return result;
    }
    for (const double value : {a, b, c, x, y, z}) {
        if (!std::isfinite(value)) {
            result.status = ExchangeStatus::NotFiniteTerms;
            return result;
        }
    }
    std::array<char, requestBufferSize> request{};
    // The address is refused rather than cut: a truncated query would ask another question.
    if (serviceAddress.size() > maxServiceAddressLength ||
        !formatExchangeRequest(request.data(), request.size(), serviceAddress, a, b, c, x, y, z)) {
        result.status = ExchangeStatus::AddressTooLong;
        return result;
    }
    service->fetchUrl(request.data(), request.data(), request.size());

    double answer[4] = {s[0], s[1], s[2], 0.0};
    const int read = std::sscanf(request.data(), "%lf %lf %lf %lf", &answer[0], &answer[1],
                                 &answer[2], &answer[3]);
    // sscanf returns a negative count for an empty answer, and 4 when the exponent came too.
    result.numbersRead = read < 0 ? 0 : (read > 3 ? 3 : read);
    for (int i = 0; i < result.numbersRead; ++i) {
        s[static_cast<std::size_t>(i)] = answer[i];
    }
    result.taperGiven = read == 4;
    result.answeredTaper = read == 4 ? answer[3] : 0.0;
    if (result.numbersRead < 3) {
        result.status = ExchangeStatus::ShortAnswer;
    } else if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) {
        result.status = ExchangeStatus::NotFiniteAnswer;
    } else {
        result.status = ExchangeStatus::Complete;
    }
    return result;
}

} // namespace ventrix
