#pragma once

#include "service/server/service_answer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ventrix {

// The memory libmicrohttpd is given for each connection: enough for any head of up to
// `maxHeaderBytes` (its entries take far more room than its bytes), so that every such head
// gets an answer. Only the pages a connection uses are taken from the system.
std::size_t connectionMemory(std::size_t maxHeaderBytes);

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

// The service started in-process on 127.0.0.1 on a free port: the real service over HTTP for a
// client in the same process (the tests of the exchange). Serves on its own thread until
// destroyed; the destructor stops and joins.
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
