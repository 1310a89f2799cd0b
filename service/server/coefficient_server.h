#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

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

// The memory libmicrohttpd is given for each connection: enough for any head of up to
// `maxHeaderBytes` (its entries take far more room than its bytes), so that every such head
// gets an answer. Only the pages a connection uses are taken from the system.
std::size_t connectionMemory(std::size_t maxHeaderBytes);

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

// The coefficient service on GNU libmicrohttpd: a few event-loop threads serve every
// connection, so slow, idle or oversized clients cost a socket and a bounded buffer each, never a
// worker. bind() then serve() (which blocks); stop() from any thread ends serve(), also when it
// comes before serve() has started. Destroy it only after serve() has returned.
class CoefficientServer {
public:
    // `log` is called from the service's threads, once per answer or refusal.
    explicit CoefficientServer(ServerSettings settings, AccessLog log = {});
    ~CoefficientServer();
    CoefficientServer(const CoefficientServer&) = delete;
    CoefficientServer& operator=(const CoefficientServer&) = delete;

    // Binds the listening socket. Returns false when the address cannot be bound.
    bool bind();
    // The port bound (the free one picked for port 0); 0 before bind.
    int port() const { return m_port; }
    // The address a client sends its query after: http://host:port/path.
    std::string url() const;

    // Answers requests until stop(). Returns false when the server could not serve.
    bool serve();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    ServerSettings m_settings;
    int m_port = 0;
};

// The service started in-process on 127.0.0.1 on a free port, for front ends with no service
// address configured. Serves on its own thread until destroyed; the destructor stops and joins.
class EmbeddedService {
public:
    // Returns nothing when no loopback port could be bound.
    static std::unique_ptr<EmbeddedService> start(double taperExponent, AccessLog log = {});
    ~EmbeddedService();
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // The service address to give the exchange: http://127.0.0.1:port/coefficients.
    std::string url() const { return m_server->url(); }
    int port() const { return m_server->port(); }

private:
    explicit EmbeddedService(std::unique_ptr<CoefficientServer> server);

    std::unique_ptr<CoefficientServer> m_server;
    std::thread m_thread;
};

} // namespace ventrix
