#include "loopback.h"
#include "service/server/coefficient_server.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ventrix {
namespace {

using testing::LoopbackSocket;
using testing::rawRequest;

constexpr const char* validQuery = "a=1&b=1&c=1&x=0&y=0&z=0";
// With K = 2: s2 = 0, s1 = 1, s0 = -atan(1).
constexpr const char* validAnswer = "-1.5707963267948966 2 0 2\r\n";

// The query above stretched to `length` bytes by leading zeros in the value of a.
std::string queryOfLength(std::size_t length) {
    // Dropping "a=1" leaves 20 bytes, and "a=" plus the final "1" are the 3 others. For 1024 that
    // makes 1001 zeros: 2 + 1001 + 1 + 20 = 1024. A length below 23 would wrap the unsigned
    // subtraction.
    const std::string rest = std::string(validQuery).substr(3);
    return "a=" + std::string(length - 3 - rest.size(), '0') + "1" + rest;
}

// The service on 127.0.0.1, on a free port, served from a thread for each test.
class ServiceOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ServerSettings settings;
        settings.port = 0;
        // This is the K behind validAnswer: -atan(1) times 2 gives -1.5707963267948966, and s1 = 1
        // becomes 2. Another value here would change the expected bodies.
        settings.taperExponent = 2.0;
        m_server = std::make_unique<CoefficientServer>(settings, [this](const AccessRecord& r) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(r);
        });
        // Binding before the thread starts settles port() before a test asks for it. If it fails,
        // SetUp returns with m_thread unstarted, and stop() then has nothing to join.
        ASSERT_TRUE(m_server->bind());
        m_thread = std::thread([this] { m_server->serve(); });
    }
    void TearDown() override { stop(); }

    // Can be called twice: a test may stop early to read the log, and TearDown calls it again.
    // After the join the thread is no longer joinable, so the second call does nothing.
    void stop() {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }
    int port() const { return m_server->port(); }

    std::unique_ptr<CoefficientServer> m_server;
    std::thread m_thread;
    // Guards m_log while the server runs. The callback uses both, and they are destroyed before
    // m_server, so serving has to end in TearDown.
    std::mutex m_mutex;
    std::vector<AccessRecord> m_log;
};

TEST_F(ServiceOverLoopback, AnswersEachRequestAsTheTableSays) {
    const std::string q = std::string("?") + validQuery;
    const std::string notNumber = "Bad request: value of 'a' is not a number\r\n";
    const std::string notFinite = "Bad request: value of 'a' is not finite\r\n";
    const std::string notFiniteResult =
        "Bad request: the hard terms of these values are not finite\r\n";
    const std::string notFound = "Not found\r\n";
    const std::string notAllowed = "Method not allowed: use GET or HEAD\r\n";
    // clang-format off
    const struct { const char* name; const char* method; std::string target; int status;
                   // Some rows differ by one detail. A bare + must survive as part of the number,
                   // since a blank in its place would give a 400, while %2B is expected to stay
                   // undecoded and fail as text. With a = -1e308 and b = 1e308 each value is
                   // finite but their difference, 2e308, exceeds the largest double, about
                   // 1.8e308.
                   std::string body; } cases[] = {
        {"answer", "GET", "/coefficients" + q, 200, validAnswer},
        {"keys in any order", "GET", "/coefficients?z=0&y=0&x=0&c=1&b=1&a=1", 200, validAnswer},
        {"plus sign in exponents", "GET", "/coefficients?a=1e+16&b=1e+16&c=1&x=2.5e+20&y=0&z=0",
         200, "20000000000000000 2 0 2\r\n"},
        {"head", "HEAD", "/coefficients" + q, 200, ""},
        {"health", "GET", "/healthz", 200, "ok"},
        {"query at the limit", "GET", "/coefficients?" + queryOfLength(1024), 200, validAnswer},
        {"query over the limit", "GET", "/coefficients?" + queryOfLength(1025), 414,
         "Query too long: at most 1024 bytes\r\n"},
        {"no query", "GET", "/coefficients", 400, "Bad request: key 'a' is missing\r\n"},
        {"missing key", "GET", "/coefficients?a=1&b=1&c=1&x=0&y=0", 400,
         "Bad request: key 'z' is missing\r\n"},
        {"repeated key", "GET", "/coefficients" + q + "&a=2", 400,
         "Bad request: key 'a' is repeated\r\n"},
        {"unknown key", "GET", "/coefficients" + q + "&k=2", 400,
         "Bad request: unknown key 'k'; the keys are a, b, c, x, y, z\r\n"},
        {"key in capitals", "GET", "/coefficients?A=1&b=1&c=1&x=0&y=0&z=0", 400,
         "Bad request: unknown key 'A'; the keys are a, b, c, x, y, z\r\n"},
        {"empty parameter", "GET", "/coefficients?a=1&&b=1&c=1&x=0&y=0&z=0", 400,
         "Bad request: unknown key ''; the keys are a, b, c, x, y, z\r\n"},
        {"words", "GET", "/coefficients?a=one&b=1&c=1&x=0&y=0&z=0", 400, notNumber},
        {"trailing text", "GET", "/coefficients?a=1.5x&b=1&c=1&x=0&y=0&z=0", 400, notNumber},
        {"empty value", "GET", "/coefficients?a=&b=1&c=1&x=0&y=0&z=0", 400, notNumber},
        {"no value", "GET", "/coefficients?a&b=1&c=1&x=0&y=0&z=0", 400, notNumber},
        {"percent-encoded plus", "GET", "/coefficients?a=1e%2B16&b=1&c=1&x=0&y=0&z=0", 400,
         notNumber},
        {"infinity", "GET", "/coefficients?a=inf&b=1&c=1&x=0&y=0&z=0", 400, notFinite},
        {"not a number", "GET", "/coefficients?a=nan&b=1&c=1&x=0&y=0&z=0", 400, notFinite},
        {"overflow", "GET", "/coefficients?a=1e999&b=1&c=1&x=0&y=0&z=0", 400, notFinite},
        {"difference overflows", "GET", "/coefficients?a=-1e308&b=1e308&c=1&x=0&y=0&z=0", 400,
         notFiniteResult},
        {"scaling by K overflows", "GET", "/coefficients?a=1e308&b=1e308&c=1e308&x=0&y=0&z=0",
         400, notFiniteResult},
        {"other path", "GET", "/other" + q, 404, notFound},
        {"longer path", "GET", "/coefficients/v2" + q, 404, notFound},
        {"root", "GET", "/", 404, notFound},
        {"post", "POST", "/coefficients" + q, 405, notAllowed},
        {"put", "PUT", "/coefficients" + q, 405, notAllowed},
        {"delete", "DELETE", "/coefficients" + q, 405, notAllowed},
        {"options", "OPTIONS", "/coefficients", 405, notAllowed},
        {"trace", "TRACE", "/coefficients", 405, notAllowed},
        {"post to health", "POST", "/healthz", 405, notAllowed},
        {"post elsewhere", "POST", "/other", 404, notFound},
        {"unknown method", "BREW", "/coefficients" + q, 400,
         "Bad request: unknown method 'BREW'\r\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target goes out exactly as written, so an empty parameter or a made-up method
        // reaches the server unchanged.
        const testing::RawResponse response = rawRequest(port(), c.method, c.target);
        EXPECT_EQ(response.status, c.status) << response.head;
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Type"), "text/plain");
        if (c.status == 405) {
            EXPECT_EQ(response.header("Allow"), "GET, HEAD");
        }
        if (c.status != 200) {
            // The client takes numbers from the start of whatever comes back.
            double number = 0.0;
            // sscanf returns 0 for text that is no number and a negative EOF for an empty body,
            // hence "below 1". %lf also accepts "inf" and "nan", so an error text must not open
            // with those either.
            EXPECT_LT(std::sscanf(response.body.c_str(), "%lf", &number), 1) << response.body;
        }
    }
}

TEST_F(ServiceOverLoopback, LogsOneLinePerRequest) {
    const struct {
        const char* method;
        std::string target;
        int status;
    } requests[] = {
        {"GET", "/coefficients?" + std::string(validQuery), 200},
        {"GET", "/nowhere", 404},
        {"GET", "/coefficients?a=\x1b[2J", 400},
        {"BREW", "/coefficients", 400},
        {"GET", "/say\"hi\"\\", 404},
    };
    for (const auto& r : requests) {
        rawRequest(port(), r.method, r.target);
    }
    // Workers log after they answer, in any order; once stopped, every line is in.
    stop();
    std::string lines;
    for (const AccessRecord& a : m_log) {
        lines += formatAccessLine(a) + "\n";
    }
    ASSERT_EQ(m_log.size(), std::size(requests)) << lines;
    for (const auto& r : requests) {
        SCOPED_TRACE(r.target);
        // Records are matched by content because their order is not fixed. The target is compared
        // raw: escaping is applied by formatAccessLine, not to the stored record.
        const auto logged = std::find_if(m_log.begin(), m_log.end(), [&](const AccessRecord& a) {
            return a.method == r.method && a.target == r.target;
        });
        ASSERT_NE(logged, m_log.end());
        EXPECT_EQ(logged->status, r.status);
        const std::string text = formatAccessLine(*logged);
        if (r.status == 200) {
            // "2026-01-31T12:00:00Z 127.0.0.1:port "request line" status bytes"
            ASSERT_GT(text.size(), 21u) << text;
            EXPECT_EQ(text.substr(4, 1) + text.substr(7, 1) + text.substr(10, 1) +
                          text.substr(19, 2),
                      "--TZ ")
                << text;
            EXPECT_EQ(text.substr(21, 10), "127.0.0.1:") << text;
            const std::string tail =
                "\"GET /coefficients?a=1&b=1&c=1&x=0&y=0&z=0 HTTP/1.1\" 200 27";
            // The 27 is the size of validAnswer: 19 characters for the first number, 6 for " 2 0
            // 2" and 2 for the line end.
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        }
        // A request cannot write control bytes into the log: they are spelt out.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        if (r.target.find('\x1b') != std::string::npos) {
            EXPECT_NE(text.find(R"(a=\x1B[2J )"), std::string::npos) << text;
        }
        // Nor end the quoted request line early.
        if (r.target.find('"') != std::string::npos) {
            // The backslash is spelt out too, so a target containing a literal \x22 cannot be
            // confused with an escaped quote.
            EXPECT_NE(text.find(R"("GET /say\x22hi\x22\x5C HTTP/1.1")"), std::string::npos) << text;
        }
    }
}

TEST(AccessLine, CutsLongFieldsAndQuotesOnlyItsOwnFields) {
    // The target is 5001 bytes and would take over 20000 characters if escaped whole.
    const AccessRecord record{"127.0.0.1", 40000, "GET", "/" + std::string(5000, '"'),
                              "HTTP/1.1",  431,   0,     "refused: \"why\""};
    const std::string line = formatAccessLine(record);
    // 1024 bytes of the target, each spelt \x22, and the rest of the line.
    EXPECT_LT(line.size(), 1024u * 4 + 120) << line.size();
    // The dots follow a complete \x22, so the cut never splits an escape.
    EXPECT_NE(line.find(R"(\x22\x22... HTTP/1.1" 431 0 "refused: \x22why\x22")"), std::string::npos)
        << line.substr(line.size() - 80);
    // Two quotes enclose the request line and two the note; those from the fields are all escaped.
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 4);
}

TEST(CoefficientServerLifetime, StopEndsServingAlsoBeforeItStarted) {
    ServerSettings settings;
    settings.port = 0;
    CoefficientServer early(settings);
    ASSERT_TRUE(early.bind());
    // The stop has to be remembered: if serve() ignored one that came earlier, it would block and
    // the test would hang.
    early.stop();
    EXPECT_TRUE(early.serve()) << "returns at once";

    // Destroyed right after the start, the in-process service must still stop and join.
    for (int i = 0; i < 20; ++i) {
        const auto embedded = EmbeddedService::start(2.0);
        ASSERT_NE(embedded, nullptr);
    }
}

TEST(CoefficientServerLifetime, EmbeddedServiceListensOnLoopbackUntilDestroyed) {
    auto first = EmbeddedService::start(2.0);
    auto second = EmbeddedService::start(2.0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->port(), second->port());
    EXPECT_EQ(first->url(), testing::loopbackUrl(first->port(), "/coefficients"));
    EXPECT_EQ(rawRequest(first->port(), "GET", "/healthz").body, "ok");
    // Saved now because the service is gone after the reset.
    const int port = first->port();
    first.reset();
    // sendRaw leaves status at 0 when the connection is refused.
    EXPECT_EQ(rawRequest(port, "GET", "/healthz").status, 0) << "nothing listens any more";
    EXPECT_EQ(rawRequest(second->port(), "GET", "/healthz").body, "ok");
}

TEST(CoefficientServerLifetime, RefusesAPortAlreadyInUse) {
    // Holds its port until the test ends, so bind() has to report failure by returning false.
    const LoopbackSocket taken(true);
    ServerSettings settings;
    settings.port = taken.port();
    CoefficientServer server(settings);
    EXPECT_FALSE(server.bind());
}

} // namespace
} // namespace ventrix
