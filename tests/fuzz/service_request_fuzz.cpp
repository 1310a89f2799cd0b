// A request to the coefficient service, as fuzzed bytes: the method up to the first blank,
// the target after it. Checks the promises of the answer and of its access-log line.

#include "service/server/coefficient_server.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ventrix;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t blank = input.find(' ');
    const std::string_view method = input.substr(0, blank);
    const std::string_view target =
        blank == std::string_view::npos ? std::string_view{} : input.substr(blank + 1);
    ServerSettings settings;
    settings.taperExponent = 3.0;

    const ServiceAnswer answer = answerServiceRequest(method, target, settings);
    const int status = answer.status;
    require(status == 200 || status == 400 || status == 404 || status == 405 || status == 414);
    for (const char c : answer.body) {
        require((c >= ' ' && c <= '~') || c == '\r' || c == '\n');
    }
    if (status == 200 && answer.body != "ok") {
        // Four finite numbers, the last the taper exponent, on one line.
        double terms[4] = {};
        int used = 0;
        require(std::sscanf(answer.body.c_str(), "%lf %lf %lf %lf%n", &terms[0], &terms[1],
                            &terms[2], &terms[3], &used) == 4);
        require(answer.body.substr(static_cast<std::size_t>(used)) == "\r\n");
        for (const double t : terms) {
            require(std::isfinite(t));
        }
        require(terms[3] == settings.taperExponent);
    } else if (status != 200) {
        // One line of words: the client must never read a number out of an error.
        require(answer.body.size() > 2 && answer.body.find("\r\n") == answer.body.size() - 2);
        double number = 0;
        require(std::sscanf(answer.body.c_str(), "%lf", &number) < 1);
    }

    // The log line holds printable ASCII only, and its two quotes are the ones it puts there.
    const AccessRecord record{"127.0.0.1", 40000,  std::string(method), std::string(target),
                              "HTTP/1.1",  status, answer.body.size(),  ""};
    const std::string line = formatAccessLine(record);
    std::size_t quotes = 0;
    for (const char c : line) {
        require(c >= ' ' && c <= '~');
        quotes += c == '"' ? 1 : 0;
    }
    require(quotes == 2);
    return 0;
}
