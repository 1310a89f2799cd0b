#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Helpers for tests that talk HTTP on 127.0.0.1 only.
namespace ventrix::testing {

// Proxies named in the environment would take loopback requests elsewhere: tests run without.
inline void clearProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

inline std::string loopbackUrl(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A TCP socket on 127.0.0.1 with a free port. Not listening, a connection to it is refused;
// listening, connections are queued by the kernel and never accepted, so nothing answers.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && ::listen(m_fd, 8) != 0) ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(m_fd); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct RawResponse {
    int status = 0;
    std::string head; // status line and header lines
    std::string body;

    // The value of header `name` (any case), empty when it is absent.
    std::string header(const std::string& name) const {
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end - at - 2);
            const std::size_t colon = line.find(':');
            if (colon == name.size() &&
                std::equal(name.begin(), name.end(), line.begin(),
                           [](char x, char y) { return std::tolower(x) == std::tolower(y); })) {
                const std::size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string{} : line.substr(value);
            }
            at = end;
        }
        return {};
    }
};

// Sends `request` byte for byte to 127.0.0.1:`port` and reads the response until the server
// closes the connection (or 5 s pass without data).
inline RawResponse sendRaw(int port, const std::string& request) {
    RawResponse response;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return response;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Read until the server closes or the body announced is complete: after a request line it
    // cannot parse, the server answers but keeps the connection until its read time-out.
    const bool head = request.compare(0, 5, "HEAD ") == 0;
    std::string all;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        all.append(chunk, static_cast<std::size_t>(n));
        const std::size_t end = all.find("\r\n\r\n");
        const std::size_t length = all.find("Content-Length: ");
        if (!head && end != std::string::npos && length != std::string::npos && length < end &&
            all.size() >= end + 4 + std::strtoul(all.c_str() + length + 16, nullptr, 10)) {
            break;
        }
    }
    ::close(fd);
    const std::size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) {
        return response;
    }
    response.head = all.substr(0, split);
    response.body = all.substr(split + 4);
    response.status = std::atoi(all.c_str() + 9);
    return response;
}

// One request with the given method and target as they are, on a connection of its own.
inline RawResponse rawRequest(int port, const std::string& method, const std::string& target) {
    return sendRaw(port, method + " " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Length: 0\r\n\r\n");
}

struct CannedAnswer {
    std::string path;
    int status;
    std::string body;
};

// A server of the test's own with fixed answers per path; any other request is taken as one
// sent through a proxy and answered "1 2 3". Remembers every request target it was sent.
class CannedServer {
public:
    explicit CannedServer(const std::vector<CannedAnswer>& answers) {
        for (const CannedAnswer& answer : answers) {
            m_server.Get(answer.path, [this, answer](const httplib::Request& request,
                                                     httplib::Response& response) {
                remember(request.target);
                response.status = answer.status;
                response.set_content(answer.body, "text/plain");
            });
        }
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            remember(request.target);
            response.set_content("1 2 3\r\n", "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            std::abort();
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::yield();
        }
    }
    ~CannedServer() {
        m_server.stop();
        m_thread.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string url(const std::string& path) const { return loopbackUrl(m_port, path); }
    int port() const { return m_port; }
    std::vector<std::string> targets() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_targets;
    }

private:
    void remember(const std::string& target) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.push_back(target);
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

} // namespace ventrix::testing
