/*
 * Checks which status the hard-term exchange reports for a given service answer, without opening a
 * connection. A canned transport hands back a fixed text and keeps the requests, so the tests see
 * both how an answer was judged and whether anything was sent at all. The first tests call the
 * exchange directly on hand-made coefficients; the last goes through the finalising step, which
 * solves a small prepared system first and then compares the exponent in the answer with the
 * configured one.
 */
#include "solver/coefficient_exchange.h"
#include "solver/finalise.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

// Answers every fetch with the same text and keeps the requests. The HTTP client itself is
// tested against the real service on loopback; here only what the exchange makes of an answer.
class CannedTransport final : public CoefficientService {
public:
    explicit CannedTransport(std::string answer) : m_answer(std::move(answer)) {}
    void fetchUrl(const char* url, char* buffer, std::size_t size) override {
        requests.emplace_back(url);
        std::memset(buffer, 0, size);
        // At most size - 1 bytes are copied over the zeroed buffer, so the text stays
        // NUL-terminated even when the answer is longer than the buffer.
        std::memcpy(buffer, m_answer.data(), std::min(m_answer.size(), size - 1));
    }
    std::vector<std::string> requests;

private:
    std::string m_answer;
};

Coefficients solvedHardTerms(double x, double y, double z) {
    Coefficients s{};
    s[0] = x;
    s[1] = y;
    s[2] = z;
    // A soft term that stays finite when squared, so only the three hard terms decide the outcome
    // unless a test overwrites another entry.
    s[3] = 0.5;
    return s;
}

// The flag taperGiven follows the presence of a fourth number, not the verdict: "nan 2 3 2" is
// refused and still sets it. 1e999 is beyond the range of a double and counts as infinite.
TEST(Exchange, OnlyFiniteAnswersFinishTheHardTerms) {
    const struct {
        const char* name;
        const char* answer;
        ExchangeStatus status;
        bool taperGiven;
    } cases[] = {
        {"three numbers", "1 2 3\r\n", ExchangeStatus::Complete, false},
        {"with the service's exponent", "1 2 3 2\r\n", ExchangeStatus::Complete, true},
        {"not a number", "nan 2 3 2\r\n", ExchangeStatus::NotFiniteAnswer, true},
        {"infinite", "1 -inf 3\r\n", ExchangeStatus::NotFiniteAnswer, false},
        {"overflowing", "1 2 1e999\r\n", ExchangeStatus::NotFiniteAnswer, false},
        {"two numbers", "1 2\r\n", ExchangeStatus::ShortAnswer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedTransport transport(c.answer);
        Coefficients s = solvedHardTerms(0.5, -1.25, 0.75);
        const ExchangeResult result = exchangeHardTerms(s, "http://127.0.0.1:9/c", &transport);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.taperGiven, c.taperGiven);
        // Refused answers are not asked for again: one request, whatever the status.
        EXPECT_EQ(transport.requests.size(), 1u);
    }
}

TEST(Exchange, NonFiniteSolvedTermsAreNotSent) {
    for (const double bad : {NAN, INFINITY}) {
        CannedTransport transport("1 2 3\r\n");
        Coefficients s = solvedHardTerms(0.5, bad, 0.75);
        EXPECT_EQ(exchangeHardTerms(s, "http://127.0.0.1:9/c", &transport).status,
                  ExchangeStatus::NotFiniteTerms);
        EXPECT_TRUE(transport.requests.empty());
    }
    // A squared soft term that overflows is as unanswerable.
    CannedTransport transport("1 2 3\r\n");
    Coefficients s = solvedHardTerms(0.5, 1, 0.75);
    // 1e200 is itself finite, but its square, 1e400, is above the largest double of about 1.8e308.
    s[5] = 1e200;
    EXPECT_EQ(exchangeHardTerms(s, "http://127.0.0.1:9/c", &transport).status,
              ExchangeStatus::NotFiniteTerms);
}

// A run whose normal totals are the identity: the solve gives the right-hand side back.
RunState identityRun() {
    RunState run;
    run.values.keptTerms = 16;
    run.settings.coordinateMode = CoordinateMode::XY;
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        run.normal.matrix16[i][i] = 1;
        run.normal.rhs16[i] = 0.25 * static_cast<double>(i + 1);
    }
    run.totals.dataRecordCount = 1;
    // With one record the mean magnitude is 50000 / 1; a record count of zero would make it 0 / 0,
    // not a number.
    run.totals.sumMag = 50000;
    return run;
}

TEST(Finalise, AnswerForAnotherTaperExponentIsNotFinished) {
    const struct {
        const char* answer;
        double k;
        ExchangeStatus status;
    } cases[] = {
        {"1 2 3 2\r\n", 2, ExchangeStatus::Complete},
        {"1 2 3 2\r\n", 3, ExchangeStatus::TaperMismatch},
        {"1 2 3\r\n", 3, ExchangeStatus::Complete}, // a service that does not say
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " at K " + std::to_string(c.k));
        CannedTransport transport(c.answer);
        RunState run = identityRun();
        RunConfig config;
        config.taperExponent = c.k;
        config.serviceAddress = "http://127.0.0.1:9/c";
        finaliseCoefficients(run, config, &transport);
        EXPECT_EQ(run.exchange.status, c.status);
        // Holds in the mismatch case too, so a refused answer still reaches the report
        // coefficients.
        EXPECT_EQ(run.reportCoefficients[0], 1); // the report prints what the answer said
    }
}

} // namespace
} // namespace ventrix
