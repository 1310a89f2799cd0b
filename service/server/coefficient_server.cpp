#include "service/server/coefficient_server.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <httplib.h>
#include <sys/socket.h>

namespace ventrix {

namespace {

// The six query keys in the order the exchange sends them; a, b, c carry the mixed hard terms,
// x, y, z the squared soft and dynamic terms.
constexpr std::array<char, 6> queryKeys = {'a', 'b', 'c', 'x', 'y', 'z'};

// Requests never need a body; a large one is refused before it is read.
constexpr std::size_t maxRequestBody = 64 * 1024;

// A key echoed in an error line is cut to this many characters.
constexpr std::size_t maxEchoedKey = 40;

// The in-process service serves one front end: two workers are plenty.
constexpr std::size_t embeddedWorkers = 2;

const char* const allowedMethods = "GET, HEAD";

// Printable ASCII only, so that neither an error line nor a log line can carry control bytes.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text.substr(0, limit)) {
        if (c >= ' ' && c <= '~' && c != '\\') {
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

// The words for errors that cpp-httplib answers by itself (unparsable request line, request
// target over its own limit, body too large, unrouted method).
std::string errorLine(int status) {
    switch (status) {
    case 400:
        return "Bad request\r\n";
    case 404:
        return "Not found\r\n";
    case 405:
        return "Method not allowed: use GET or HEAD\r\n";
    case 413:
        return "Request body too large\r\n";
    case 414:
        return "Request target too long\r\n";
    default:
        return "Error: HTTP status " + std::to_string(status) + "\r\n";
    }
}

void reply(const ServiceAnswer& answer, httplib::Response& response) {
    response.status = answer.status;
    response.set_content(answer.body, "text/plain");
    if (answer.status == 405) {
        response.set_header("Allow", allowedMethods);
    }
}

// Only SO_REUSEADDR: a restarted service binds at once, but a port already served is refused
// instead of being shared with the other process.
void reuseAddressOnly(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

ServiceAnswer answerServiceRequest(std::string_view method, std::string_view target,
                                   const ServerSettings& settings) {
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
    char text[128];
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g\r\n", k * s0, k * s1, k * s2, k);
    return {200, text};
}

std::string formatAccessLine(const AccessRecord& record) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const auto field = [](const std::string& text) {
        return text.empty() ? std::string("-") : printable(text, text.size());
    };
    const std::string port = record.remotePort > 0 ? std::to_string(record.remotePort) : "-";
    return std::string(stamp) + " " + field(record.remoteAddress) + ":" + port + " \"" +
           field(record.method) + " " + field(record.target) + " " + field(record.version) + "\" " +
           std::to_string(record.status) + " " + std::to_string(record.bodyBytes);
}

struct CoefficientServer::Impl {
    httplib::Server server;
    std::atomic<bool> serving{false};
    std::atomic<bool> stopRequested{false};
};

CoefficientServer::CoefficientServer(ServerSettings settings, AccessLog log)
    : m_impl(std::make_unique<Impl>()), m_settings(std::move(settings)) {
    httplib::Server& server = m_impl->server;
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        reply(answerServiceRequest(request.method, request.target, m_settings), response);
    };
    // Every method the library routes reaches the same answer, so that the path decides
    // between 404 and 405 alike for all of them. HEAD is served by the GET route.
    server.Get(".*", answer);
    server.Post(".*", answer);
    server.Put(".*", answer);
    server.Patch(".*", answer);
    server.Delete(".*", answer);
    server.Options(".*", answer);
    const httplib::Server::HandlerWithResponse explainError = [](const httplib::Request& request,
                                                                 httplib::Response& response) {
        if (!response.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // TRACE and CONNECT parse but have no route; they are methods like POST to us.
        if (response.status == 400 && (request.method == "TRACE" || request.method == "CONNECT")) {
            response.status = 405;
            response.set_header("Allow", allowedMethods);
        }
        response.set_content(errorLine(response.status), "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(explainError);
    if (log) {
        server.set_logger([log = std::move(log)](const httplib::Request& request,
                                                 const httplib::Response& response) {
            log(AccessRecord{request.remote_addr, request.remote_port, request.method,
                             request.target, request.version, response.status,
                             response.body.size()});
        });
    }
    const std::size_t workers = m_settings.workerThreads > 0 ? m_settings.workerThreads : 1;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.set_payload_max_length(maxRequestBody);
    // Header and body leave in separate writes; without this, Nagle's algorithm holds the body
    // back until the client's delayed acknowledgement, some 40 ms per kept-alive request.
    server.set_tcp_nodelay(true);
    server.set_socket_options(reuseAddressOnly);
}

CoefficientServer::~CoefficientServer() {
    stop();
}

bool CoefficientServer::bind() {
    httplib::Server& server = m_impl->server;
    if (m_settings.port == 0) {
        const int bound = server.bind_to_any_port(m_settings.host);
        m_port = bound > 0 ? bound : 0;
    } else if (server.bind_to_port(m_settings.host, m_settings.port)) {
        m_port = m_settings.port;
    }
    return m_port != 0;
}

std::string CoefficientServer::url() const {
    const bool ipv6 = m_settings.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + m_settings.host + "]" : m_settings.host;
    return "http://" + host + ":" + std::to_string(m_port) + m_settings.path;
}

bool CoefficientServer::serve() {
    // `serving` is raised before `stopRequested` is read, and stop() does the opposite, so a
    // stop that races with the start is seen by one side or the other.
    m_impl->serving = true;
    if (m_impl->stopRequested || m_port == 0) {
        m_impl->serving = false;
        return m_port != 0;
    }
    const bool served = m_impl->server.listen_after_bind();
    m_impl->serving = false;
    return served;
}

void CoefficientServer::stop() {
    if (m_impl->stopRequested.exchange(true)) {
        return;
    }
    // The library ignores a stop before its loop runs; wait for the loop, or for serve() to end.
    while (m_impl->serving && !m_impl->server.is_running()) {
        std::this_thread::yield();
    }
    m_impl->server.stop();
}

std::unique_ptr<EmbeddedService> EmbeddedService::start(double taperExponent, AccessLog log) {
    ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    settings.taperExponent = taperExponent;
    settings.workerThreads = embeddedWorkers;
    auto server = std::make_unique<CoefficientServer>(settings, std::move(log));
    if (!server->bind()) {
        return nullptr;
    }
    return std::unique_ptr<EmbeddedService>(new EmbeddedService(std::move(server)));
}

EmbeddedService::EmbeddedService(std::unique_ptr<CoefficientServer> server)
    : m_server(std::move(server)), m_thread([this] { m_server->serve(); }) {}

EmbeddedService::~EmbeddedService() {
    m_server->stop();
    m_thread.join();
}

} // namespace ventrix
