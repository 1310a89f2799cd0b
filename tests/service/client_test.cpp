/*
 * Runs the hard-term exchange through the HTTP client against servers on the loopback interface.
 * An embedded copy of the real service shows that queries arrive as printed and that the terms
 * come back scaled, while a canned server supplies answers the real one would not give. Further
 * tests cover a refused connection, a silent one and a proxy. In each failure the exchange must
 * leave the terms mixed but otherwise untouched, with the reason in the client's last error. Proxy
 * variables are cleared before each test, since one left set could send loopback requests
 * elsewhere.
 */
#include "loopback.h"
#include "service/http_service.h"
#include "service/internet_session.h"
#include "service/server/coefficient_server.h"
#include "solver/coefficient_exchange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::CannedAnswer;
using testing::CannedServer;
using testing::LoopbackSocket;

// The query carries 11 significant digits, so the terms come back to about this, relatively.
constexpr double roundTripTol = 1e-10;
constexpr double serviceExponent = 2.0;
// Well within the default connect time-out of 10 s: a refused connection must not wait for it.
constexpr auto promptReturn = std::chrono::seconds(5);

// The first three are the hard terms; terms 3, 5 and 8 travel squared as x, y and z. The rest stay
// zero.
Coefficients solved(double s0, double s1, double s2, double s3 = 0.0, double s5 = 0.0,
                    double s8 = 0.0) {
    Coefficients s{};
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
    s[5] = s5;
    s[8] = s8;
    return s;
}

// The hard terms as the exchange leaves them when the answer does not reach them.
Coefficients mixed(Coefficients s) {
    // The order matters: the first term needs the second before that one is changed. For (0.5,
    // -1.25, 0.75) this gives about (-0.396, -0.606, 0.75).
    s[0] = s[0] + std::atan(s[1]);
    s[1] = s[1] + std::atan(s[2]);
    return s;
}

// The exchange against services on 127.0.0.1: the real one, started in-process for each test.
class ExchangeOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        testing::clearProxyEnvironment();
        ASSERT_TRUE(internetSessionOpen());
        // The callback takes the lock because the service's workers log from their own threads.
        m_service = EmbeddedService::start(serviceExponent, [this](const AccessRecord& record) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(record);
        });
        ASSERT_NE(m_service, nullptr);
    }
    void TearDown() override { m_service.reset(); }

    // Stops the service, so that every request it served is in the log, and returns the log.
    std::vector<AccessRecord> stopAndTakeLog() {
        // Leaves m_service null, so a test must take the address it needs before calling this.
        // TearDown() may still reset it again.
        m_service.reset();
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // Declared first and therefore destroyed last, after the log its callback writes to.
    // TearDown() has to stop it earlier for that reason.
    std::unique_ptr<EmbeddedService> m_service;
    std::mutex m_mutex;
    std::vector<AccessRecord> m_received;
};

// The expected texts follow from the mixed terms m: a = m0 + m1, b = m0 + m1 + m2, c = m1 + m2.
// For (0, 1, 0) m is (0.785..., 1, 0), so a and b are 1.785... and c is 1. The soft and dynamic
// terms 0.5, -2 and 3 become 0.25, 4 and 9, which loses their sign.
TEST_F(ExchangeOverLoopback, SendsTheQueryAsPrinted) {
    const struct {
        const char* name;
        Coefficients s;
        const char* query;
    } cases[] = {
        {"soft and dynamic terms squared", solved(0, 1, 0, 0.5, -2, 3),
         "a=1.7853981634&b=1.7853981634&c=1&x=0.25&y=4&z=9"},
        {"third hard term mixed into the second", solved(0, 0, 1),
         "a=0.7853981634&b=1.7853981634&c=1.7853981634&x=0&y=0&z=0"},
        // "%.11g" prints these with an exponent and its '+', which the service must read as
        // a sign, not as a form-encoded blank.
        {"large magnitudes", solved(2e11, 0, 0, 1e6), "a=2e+11&b=2e+11&c=0&x=1e+12&y=0&z=0"},
    };
    const std::string address = m_service->url();
    HttpCoefficientService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Coefficients s = c.s;
        const ExchangeResult result = exchangeHardTerms(s, address, &service);
        EXPECT_EQ(result.status, ExchangeStatus::Complete) << service.lastError();
    }
    // The workers log in any order; each query must have arrived once, as printed.
    const std::vector<AccessRecord> log = stopAndTakeLog();
    // With as many records as cases, and each distinct query found below, none can have been sent
    // twice.
    ASSERT_EQ(log.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = std::string("/coefficients?") + c.query;
        const auto received = std::find_if(log.begin(), log.end(), [&](const AccessRecord& r) {
            return r.method == "GET" && r.target == target;
        });
        ASSERT_NE(received, log.end()) << target;
        EXPECT_EQ(received->status, 200);
    }
}

// The service undoes the mixing and scales by its exponent, so 0.5 must come back as 1 and 12.5 as
// 25. The bound is relative: for 25 it is 2.5e-9. The remaining terms must be exactly as they
// were, as only the hard ones are written back.
TEST_F(ExchangeOverLoopback, RoundTripGivesTheScaledHardTerms) {
    const Coefficients cases[] = {
        solved(0.5, -1.25, 0.75, 0.1, 0.2, 0.3), solved(12.5, -3.25, 7.0),
        solved(-0.031, 0.047, -0.052, 1e-3, -2e-3, 5e-4),
        solved(3e11, -2e11, 1e11), // sent with exponents
    };
    HttpCoefficientService service;
    for (const Coefficients& original : cases) {
        SCOPED_TRACE(original[0]);
        Coefficients s = original;
        const ExchangeResult result = exchangeHardTerms(s, m_service->url(), &service);
        ASSERT_EQ(result.status, ExchangeStatus::Complete) << service.lastError();
        // The service's answer has a fourth number, the exponent, which is not counted here.
        EXPECT_EQ(result.numbersRead, 3);
        for (std::size_t i = 0; i < 3; ++i) {
            const double want = serviceExponent * original[i];
            EXPECT_NEAR(s[i], want, roundTripTol * std::abs(want)) << "hard term " << i;
        }
        for (std::size_t i = 3; i < s.size(); ++i) {
            EXPECT_EQ(s[i], original[i]) << "term " << i;
        }
    }
}

TEST_F(ExchangeOverLoopback, ReportsEveryStatus) {
    // The test's own server answers "1 2 3" on any path, so an address of exactly the longest
    // length can be served; one character more is refused before anything is sent.
    CannedServer canned({{"/empty", 200, ""}});
    const std::string root = canned.url("/");
    const std::string longest = root + std::string(maxServiceAddressLength - root.size(), 'p');
    HttpCoefficientService http;
    const struct {
        const char* name;
        std::string address;
        CoefficientService* service;
        ExchangeStatus status;
        int numbersRead;
    } cases[] = {
        {"complete answer", m_service->url(), &http, ExchangeStatus::Complete, 3},
        {"longest address", longest, &http, ExchangeStatus::Complete, 3},
        {"empty answer", canned.url("/empty"), &http, ExchangeStatus::ShortAnswer, 0},
        {"address one too long", longest + "q", &http, ExchangeStatus::AddressTooLong, 0},
        {"no transport", m_service->url(), nullptr, ExchangeStatus::NoService, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Coefficients s = solved(0.5, -1.25, 0.75);
        const ExchangeResult result = exchangeHardTerms(s, c.address, c.service);
        EXPECT_EQ(result.status, c.status) << http.lastError();
        EXPECT_EQ(result.numbersRead, c.numbersRead);
    }
    const std::vector<std::string> cannedSeen = canned.targets();
    // Only the longest address and /empty reached this server; the address with one character more
    // left no trace.
    ASSERT_EQ(cannedSeen.size(), 2u);
    // The first "/p" in the address is where its path begins, as the host is numeric. The query is
    // cut off the received target before comparing.
    EXPECT_EQ(cannedSeen[0].substr(0, cannedSeen[0].find('?')), longest.substr(longest.find("/p")));
    // Only the first case reached the real service.
    EXPECT_EQ(stopAndTakeLog().size(), 1u) << "nothing is sent without a transport";
}

// Answers that only a service of the test's own gives.
class CannedAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        testing::clearProxyEnvironment();
        ASSERT_TRUE(internetSessionOpen());
        // The third number starts at byte 509 and the 511 bytes kept end inside "2.5".
        const std::string pastTheBuffer = std::string(505, ' ') + "1.25 2.5 3.75\r\n";
        // In /long the blanks fill bytes 0 to 504, "1.25" takes 505 to 508, and the "2" of "2.5"
        // is byte 510, the last one kept. The client therefore reads 1.25 and 2, and never sees
        // 3.75.
        m_server = std::make_unique<CannedServer>(std::vector<CannedAnswer>{
            {"/three", 200, "12.5 -3.25\r\n7\r\n"},
            {"/five", 200, "1 2 3 4 5\r\n"},
            {"/one", 200, "12.5\r\n"},
            {"/empty", 200, ""},
            {"/words", 200, "Service busy, try later\r\n"},
            {"/error", 500, "<html><body>Internal error</body></html>"},
            {"/numbered-error", 404, "404 page not found\r\n"},
            {"/long", 200, pastTheBuffer},
            {"/huge", 200, std::string(1 << 20, '7')},
        });
    }
    void TearDown() override { m_server.reset(); }

    std::unique_ptr<CannedServer> m_server;
};

// An answer replaces the hard terms from the front, as far as its numbers go. The body of an error
// status must be ignored even when it begins with a number: the 404 in "404 page not found" must
// not become a hard term.
TEST_F(CannedAnswers, HardTermsTakeWhatTheAnswerHolds) {
    const struct {
        const char* name;
        const char* path;
        int numbersRead;
        double first[3];   // the first numbersRead are the new hard terms
        const char* error; // in lastError(); "" when the fetch itself succeeded
    } cases[] = {
        {"three numbers across lines", "/three", 3, {12.5, -3.25, 7}, ""},
        {"five numbers", "/five", 3, {1, 2, 3}, ""},
        {"one number", "/one", 1, {12.5}, ""},
        {"empty body", "/empty", 0, {}, ""},
        {"words", "/words", 0, {}, ""},
        {"error page", "/error", 0, {}, "HTTP status 500"},
        {"error page that begins with its status", "/numbered-error", 0, {}, "HTTP status 404"},
        {"body over 511 bytes", "/long", 2, {1.25, 2}, ""},
    };
    // One client serves all cases, so a success after an error also shows that the last error is
    // cleared.
    HttpCoefficientService service;
    const Coefficients original = solved(0.5, -1.25, 0.75, 0.1, 0.2, 0.3);
    const Coefficients unanswered = mixed(original);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Coefficients s = original;
        const ExchangeResult result = exchangeHardTerms(s, m_server->url(c.path), &service);
        EXPECT_EQ(result.numbersRead, c.numbersRead);
        EXPECT_EQ(result.status,
                  c.numbersRead == 3 ? ExchangeStatus::Complete : ExchangeStatus::ShortAnswer);
        for (int i = 0; i < 3; ++i) {
            // A term the answer does not reach keeps its mixed value, not its original one: "/one"
            // gives 12.5, then about -0.606 and 0.75.
            const double want = i < c.numbersRead ? c.first[i] : unanswered[std::size_t(i)];
            EXPECT_EQ(s[std::size_t(i)], want) << "hard term " << i;
        }
        if (c.error[0] == '\0') {
            EXPECT_EQ(service.lastError(), "");
        } else {
            EXPECT_NE(service.lastError().find(c.error), std::string::npos) << service.lastError();
        }
    }
}

// One byte of the size is kept for the closing zero, so a size of 1 keeps nothing. Cutting a body
// of 1 MiB short is no error, and it must not cost noticeable time.
TEST_F(CannedAnswers, FetchKeepsAtMostSizeMinusOneBytes) {
    const struct {
        const char* path;
        std::size_t size;
        std::size_t kept;
    } cases[] = {
        {"/five", 512, 11},
        {"/huge", 512, 511},
        {"/huge", 2, 1},
        {"/huge", 1, 0},
    };
    HttpCoefficientService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " into " + std::to_string(c.size));
        // The URL sits in the buffer that receives the answer, as in the exchange.
        std::vector<char> buffer(std::max<std::size_t>(c.size, 64), 'x');
        const std::string url = m_server->url(c.path);
        std::memcpy(buffer.data(), url.c_str(), url.size() + 1);
        const auto started = std::chrono::steady_clock::now();
        // Source and target are the same memory, so the URL has to be used before the answer
        // overwrites it. The buffer has at least 64 bytes to hold it, although the fetch may be
        // told of only 1.
        service.fetchUrl(buffer.data(), buffer.data(), c.size);
        EXPECT_LT(std::chrono::steady_clock::now() - started, promptReturn);
        EXPECT_EQ(service.lastError(), "");
        const std::string body =
            std::string(c.path) == "/five" ? "1 2 3 4 5\r\n" : std::string(c.kept, '7');
        EXPECT_EQ(std::string(buffer.data(), c.kept), body.substr(0, c.kept));
        for (std::size_t i = c.kept; i < c.size; ++i) {
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        }
    }
}

TEST(ExchangeFailure, RefusedConnectionReturnsPromptly) {
    testing::clearProxyEnvironment();
    ASSERT_TRUE(internetSessionOpen());
    const LoopbackSocket closed(false);
    HttpCoefficientService service;
    const Coefficients original = solved(0.5, -1.25, 0.75);
    Coefficients s = original;
    const auto started = std::chrono::steady_clock::now();
    const ExchangeResult result =
        exchangeHardTerms(s, testing::loopbackUrl(closed.port(), "/coefficients"), &service);
    EXPECT_LT(std::chrono::steady_clock::now() - started, promptReturn);
    // A failed connection has no status of its own: it appears as an answer with no numbers, and
    // only lastError() tells the two apart.
    EXPECT_EQ(result.status, ExchangeStatus::ShortAnswer);
    EXPECT_EQ(result.numbersRead, 0);
    EXPECT_EQ(s, mixed(original));
    // Leaves out the first letter so that "Connect" and "connect" both match.
    EXPECT_NE(service.lastError().find("onnect"), std::string::npos) << service.lastError();
}

// Here the connection is not refused, but no answer ever comes. The time-out of 300 ms must end
// the wait, and the 5 s bound leaves ample slack for a slow machine.
TEST(ExchangeFailure, SilentServiceRunsIntoTheTimeOut) {
    testing::clearProxyEnvironment();
    ASSERT_TRUE(internetSessionOpen());
    const LoopbackSocket silent(true);
    ServiceClientSettings settings;
    settings.totalTimeout = std::chrono::milliseconds(300);
    HttpCoefficientService service(settings);
    const Coefficients original = solved(0.5, -1.25, 0.75);
    Coefficients s = original;
    const auto started = std::chrono::steady_clock::now();
    const ExchangeResult result =
        exchangeHardTerms(s, testing::loopbackUrl(silent.port(), "/coefficients"), &service);
    EXPECT_LT(std::chrono::steady_clock::now() - started, promptReturn);
    EXPECT_EQ(result.status, ExchangeStatus::ShortAnswer);
    EXPECT_EQ(s, mixed(original));
    EXPECT_NE(service.lastError().find("timed out"), std::string::npos) << service.lastError();
}

// Proxies come from the environment as for any curl program, and so do the hosts they are not
// asked for. The "proxy" here is a loopback server of the test's own.
TEST(ExchangeProxy, FollowsTheEnvironmentButItsExceptions) {
    testing::clearProxyEnvironment();
    ASSERT_TRUE(internetSessionOpen());
    CannedServer proxy({});
    const auto service = EmbeddedService::start(serviceExponent);
    ASSERT_NE(service, nullptr);
    ::setenv("http_proxy", proxy.url("").c_str(), 1);

    // Nothing listens at this address: only the proxy can answer for it.
    const LoopbackSocket closed(false);
    const std::string unreachable = testing::loopbackUrl(closed.port(), "/coefficients");
    HttpCoefficientService viaProxy;
    Coefficients s = solved(0.5, -1.25, 0.75);
    EXPECT_EQ(exchangeHardTerms(s, unreachable, &viaProxy).status, ExchangeStatus::Complete)
        << viaProxy.lastError();
    // The canned answer "1 2 3" puts exactly 1 in the first term.
    EXPECT_EQ(s[0], 1.0);

    ::setenv("no_proxy", "127.0.0.1", 1);
    HttpCoefficientService straight;
    s = solved(0.5, -1.25, 0.75);
    EXPECT_EQ(exchangeHardTerms(s, service->url(), &straight).status, ExchangeStatus::Complete)
        << straight.lastError();
    // The real service gives about 2 * 0.5 = 1 here, much the same as the canned answer, so this
    // value alone does not show who answered. The count of targets seen by the proxy does.
    EXPECT_NEAR(s[0], serviceExponent * 0.5, roundTripTol);
    testing::clearProxyEnvironment();

    const std::vector<std::string> seen = proxy.targets();
    ASSERT_EQ(seen.size(), 1u);
    // A client asking a proxy for a plain HTTP address puts the whole URL in the request line, so
    // the target starts with the unreachable address and not just its path. Searching backwards
    // from position 0 tests only the beginning.
    EXPECT_EQ(seen[0].rfind(unreachable + "?a=", 0), 0u) << seen[0];
}

} // namespace
} // namespace ventrix
