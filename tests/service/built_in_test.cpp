/*
 * Compares the in-process coefficient service with the same service reached over HTTP, then checks
 * the in-process one by itself. Both go through the same exchange from equal starting terms, so a
 * difference comes from the service or its transport. The second test calls the fetch directly, to
 * see what it leaves in the buffer.
 */
#include "loopback.h"
#include "service/built_in_service.h"
#include "service/http_service.h"
#include "service/server/coefficient_server.h"
#include "solver/coefficient_exchange.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ventrix {
namespace {

// Terms not named here stay zero.
Coefficients solved(double s0, double s1, double s2, double s3 = 0.0) {
    Coefficients s{};
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
    return s;
}

// The built-in service must finish the hard terms exactly as ventrix-service does over HTTP:
// the reports of a default run depend on it to the last bit.
TEST(BuiltInService, AnswersAsTheServiceDoesOverHttp) {
    testing::clearProxyEnvironment();
    for (const double exponent : {2.0, 0.37}) {
        SCOPED_TRACE(exponent);
        const auto served = EmbeddedService::start(exponent);
        ASSERT_NE(served, nullptr);
        HttpCoefficientService http;
        BuiltInCoefficientService builtIn(exponent);
        const Coefficients cases[] = {
            solved(0.5, -1.25, 0.75, 0.1),
            solved(-0.031, 0.047, -0.052, 1e-3),
            solved(3e11, -2e11, 1e11), // sent with exponents
            solved(1e-300, 0, -1e-300),
            solved(1.7e308, 1e308, 0), // finite query, hard terms that are not: refused
        };
        for (const Coefficients& original : cases) {
            SCOPED_TRACE(original[0]);
            Coefficients overHttp = original;
            Coefficients inProcess = original;
            // Each side works on its own copy, because the exchange overwrites the terms it is
            // given.
            const ExchangeResult a = exchangeHardTerms(overHttp, served->url(), &http);
            const ExchangeResult b = exchangeHardTerms(inProcess, builtInServiceAddress, &builtIn);
            EXPECT_EQ(b.status, a.status);
            EXPECT_EQ(b.numbersRead, a.numbersRead);
            EXPECT_EQ(b.taperGiven, a.taperGiven);
            EXPECT_EQ(b.answeredTaper, a.answeredTaper);
            // Compares bits rather than values: 0.0 and -0.0 would pass as equal with ==.
            EXPECT_EQ(std::memcmp(inProcess.data(), overHttp.data(), sizeof inProcess), 0);
            EXPECT_EQ(builtIn.lastError(), http.lastError());
        }
    }
}

// The cases cover a full answer, one cut short, and two refusals. With size 5, four characters "0
// 0 " and a zero byte fit.
TEST(BuiltInService, AnswersOnlyItsOwnAddressAndKeepsTheBufferPromise) {
    BuiltInCoefficientService builtIn(2.0);
    const struct {
        const char* name;
        std::string url;
        std::size_t size;
        std::string kept; // what the buffer holds before its zero bytes
        const char* error;
    } cases[] = {
        {"its own address", std::string(builtInServiceAddress) + "?a=0&b=0&c=0&x=0&y=0&z=0", 64,
         "0 0 0 2\r\n", ""},
        {"cut to the buffer", std::string(builtInServiceAddress) + "?a=0&b=0&c=0&x=0&y=0&z=0", 5,
         "0 0 ", ""},
        {"an address of the network", "http://127.0.0.1:8080/coefficients?a=1&b=1&c=1&x=0&y=0&z=0",
         128, "", "HTTP status 404: Not found"},
        {"a broken query", std::string(builtInServiceAddress) + "?a=1&b=2", 64, "",
         "HTTP status 400: Bad request: key 'c' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request sits in the buffer that receives the answer, as in the exchange.
        std::vector<char> buffer(std::max(c.size, c.url.size() + 1), 'x');
        std::memcpy(buffer.data(), c.url.c_str(), c.url.size() + 1);
        builtIn.fetchUrl(buffer.data(), buffer.data(), c.size);
        // An empty expected text is found in any string, so the next line is what demands that no
        // error is set.
        EXPECT_NE(builtIn.lastError().find(c.error), std::string::npos) << builtIn.lastError();
        EXPECT_EQ(builtIn.lastError().empty(), c.error[0] == '\0');
        if (!c.kept.empty()) {
            EXPECT_EQ(std::string(buffer.data(), c.kept.size()), c.kept);
        }
        // After an answer the zero bytes must run from its end to the given size: "0 0 0 2\r\n" is
        // 9 bytes, so bytes 9 to 63. After an error they must run from byte 0, so that nothing of
        // the URL can be taken for numbers.
        const std::size_t from = c.error[0] == '\0' ? std::strlen(buffer.data()) : 0;
        EXPECT_TRUE(c.error[0] != '\0' || from > 0) << "an answer was expected";
        for (std::size_t i = from; i < c.size; ++i) {
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        }
    }
}

} // namespace
} // namespace ventrix
