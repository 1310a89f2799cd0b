#include "service/server/service_answer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ventrix {

namespace {

// The six query keys in the order the exchange sends them; a, b, c carry the mixed hard terms,
// x, y, z the squared soft and dynamic terms.
constexpr std::array<char, 6> queryKeys = {'a', 'b', 'c', 'x', 'y', 'z'};

// The methods HTTP defines. Any other token is no request we understand (400); these are
// requests for another method than ours (405).
constexpr std::array<std::string_view, 9> httpMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// A field of a log line is cut to this many bytes (a request head may hold far more), so that a
// line stays small enough for the log queue.
constexpr std::size_t maxLoggedField = 1024;

// A key echoed in an error line is cut to this many characters.
constexpr std::size_t maxEchoedKey = 40;

// Printable ASCII only, so that neither an error line nor a log line can carry control bytes;
// quotes and backslashes too, so a request cannot end a quoted log field early.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text.substr(0, limit)) {
        if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        }
    }
    return out;
}

ServiceAnswer badRequest(const std::string& why) {
    return {400, "Bad request: " + why + "\r\n"};
}

ServiceAnswer methodNotAllowed() {
    return {405, "Method not allowed: use GET or HEAD\r\n"};
}

std::string quotedKey(std::string_view key) {
    std::string quoted(1, '\'');
    quoted += printable(key, maxEchoedKey);
    quoted += '\'';
    return quoted;
}

} // namespace

ServiceAnswer answerServiceRequest(std::string_view method, std::string_view target,
                                   const ServerSettings& settings) {
    if (std::find(httpMethods.begin(), httpMethods.end(), method) == httpMethods.end()) {
        return badRequest("unknown method " + quotedKey(method));
    }
    const std::size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    // The query is read as sent: form decoding would turn the '+' of an exponent ("1e+16")
    // into a blank and refuse a valid number.
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
    const bool readOnly = method == "GET" || method == "HEAD";

    if (path == healthPath) {
        return readOnly ? ServiceAnswer{200, "ok"} : methodNotAllowed();
    }
    if (path != settings.path) {
        return {404, "Not found\r\n"};
    }
    if (!readOnly) {
        return methodNotAllowed();
    }
    if (query.size() > maxServiceQueryLength) {
        return {414,
                "Query too long: at most " + std::to_string(maxServiceQueryLength) + " bytes\r\n"};
    }

    std::array<double, queryKeys.size()> values{};
    std::array<bool, queryKeys.size()> seen{};
    std::size_t begin = 0;
    while (!query.empty()) {
        const std::size_t end = query.find('&', begin);
        const std::string_view pair = query.substr(begin, end - begin);
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        std::size_t slot = queryKeys.size();
        for (std::size_t i = 0; i < queryKeys.size(); ++i) {
            if (key.size() == 1 && key[0] == queryKeys[i]) {
                slot = i;
            }
        }
        if (slot == queryKeys.size()) {
            return badRequest("unknown key " + quotedKey(key) + "; the keys are a, b, c, x, y, z");
        }
        if (seen[slot]) {
            return badRequest("key " + quotedKey(key) + " is repeated");
        }
        seen[slot] = true;
        const std::string value(equals == std::string_view::npos ? std::string_view{}
                                                                 : pair.substr(equals + 1));
        char* parsedEnd = nullptr;
        values[slot] = std::strtod(value.c_str(), &parsedEnd);
        if (value.empty() || parsedEnd != value.c_str() + value.size()) {
            return badRequest("value of " + quotedKey(key) + " is not a number");
        }
        if (!std::isfinite(values[slot])) {
            return badRequest("value of " + quotedKey(key) + " is not finite");
        }
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    for (std::size_t i = 0; i < queryKeys.size(); ++i) {
        if (!seen[i]) {
            return badRequest("key " + quotedKey(std::string_view(&queryKeys[i], 1)) +
                              " is missing");
        }
    }

    // Undo the client's mixing (each hard term had the arctangent of the next one added, and
    // a, b, c are sums of them) in the order that inverts it exactly up to rounding.
    const double a = values[0];
    const double b = values[1];
    const double c = values[2];
    const double s2 = b - a;
    const double s1m = c - s2;
    const double s1 = s1m - std::atan(s2);
    const double s0m = a - s1m;
    const double s0 = s0m - std::atan(s1);
    const double k = settings.taperExponent;
    const std::array<double, 3> terms = {k * s0, k * s1, k * s2};
    // Finite values can still overflow here (a = -1e308, b = 1e308): an infinite hard term
    // is no answer, and the client would take it as one.
    if (!std::all_of(terms.begin(), terms.end(), [](double t) { return std::isfinite(t); })) {
        return badRequest("the hard terms of these values are not finite");
    }
    char text[128];
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g\r\n", terms[0], terms[1], terms[2],
                  k);
    return {200, text};
}

std::string formatAccessLine(const AccessRecord& record) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const auto field = [](const std::string& text) {
        if (text.size() > maxLoggedField) {
            return printable(text, maxLoggedField) + "...";
        }
        return text.empty() ? std::string("-") : printable(text, text.size());
    };
    const std::string port = record.remotePort > 0 ? std::to_string(record.remotePort) : "-";
    const std::string status = record.status > 0 ? std::to_string(record.status) : "-";
    std::string line = std::string(stamp) + " " + field(record.remoteAddress) + ":" + port + " \"" +
                       field(record.method) + " " + field(record.target) + " " +
                       field(record.version) + "\" " + status + " " +
                       std::to_string(record.bodyBytes);
    if (!record.note.empty()) {
        line += " \"" + printable(record.note, record.note.size()) + "\"";
    }
    return line;
}

} // namespace ventrix
