#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The coefficient service's answer to one request, apart from any transport: the HTTP server
// and the tools' built-in service give the same answer from the same code.
namespace ventrix {

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 8080; // 0 picks a free port
    std::string path = "/coefficients";
    // The same exponent K as the taper window of the run: the answer completes the scaling by K
    // that the finalisation leaves on the hard terms.
    double taperExponent = 2.0;
    // Event-loop threads; each serves any number of connections.
    std::size_t workerThreads = 2;
    // Open connections at once, over all clients and from one address; more are refused at
    // accept and logged (one line a second per address, with a count). Ten thousand idle or
    // slow connections from twenty addresses leave room for others; each costs a descriptor
    // and a few kilobytes.
    std::size_t maxConnections = 16384;
    std::size_t maxConnectionsPerAddress = 512;
    // Bytes a request line and its header lines may take; a longer head is answered 431 (or 414
    // for a long request line) and the connection closed.
    std::size_t maxHeaderBytes = 8192;
    // Seconds a connection is given for each complete request head, counted from its opening or
    // from the previous answer: slow or idle connections are closed after it.
    unsigned requestTimeoutSeconds = 10;
};

// Longest query the service reads, in bytes; a longer one is answered 414.
constexpr std::size_t maxServiceQueryLength = 1024;

// The path that answers "ok" while the service runs.
constexpr const char* healthPath = "/healthz";

// One answer of the service: HTTP status and plain-text body.
struct ServiceAnswer {
    int status = 200;
    std::string body;
};

// The answer to `method` on `target` (the request target as sent: path, then '?' and the raw
// query). GET and HEAD of the service path with exactly the keys a, b, c, x, y, z, each a finite
// number, get 200 and "K*s0 K*s1 K*s2 K\r\n" (each "%.17g"), where s0, s1, s2 are the hard terms
// with the mixing undone and K is the taper exponent. Otherwise 400 (bad query, a result that
// would not be finite, or a method HTTP does not know), 404 (other path), 405 (other method) or
// 414 (query over maxServiceQueryLength); error bodies are one line of words that never begins
// with a number.
ServiceAnswer answerServiceRequest(std::string_view method, std::string_view target,
                                   const ServerSettings& settings);

// What the service logs for each request it answers, and for each connection or request it
// refuses (`status` 0 when nothing was sent; `note` says why).
struct AccessRecord {
    std::string remoteAddress;
    int remotePort = 0;
    std::string method;
    std::string target;
    std::string version;
    int status = 0;
    std::size_t bodyBytes = 0;
    std::string note;
};
// Called from the service's threads: it must return quickly and never wait on the log's reader.
using AccessLog = std::function<void(const AccessRecord&)>;

// One access-log line, without line end: UTC time, peer, request line, status, body bytes and,
// for a refusal, the reason in quotes. Bytes outside printable ASCII, double quotes and
// backslashes are written as \xHH, so a request cannot forge a field or a line.
std::string formatAccessLine(const AccessRecord& record);

} // namespace ventrix
