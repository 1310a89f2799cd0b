#include "service/server/coefficient_server.h"

#include "service/server/line_limit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ventrix {

namespace {

// The in-process service serves one client: one event-loop thread is plenty.
constexpr std::size_t embeddedWorkers = 1;

// Room in each connection's buffer beyond the request head: the answer's status and header
// lines are written there.
constexpr std::size_t answerHeadRoom = 2048;

// The library keeps every query parameter, header line and cookie of a head as an entry of 56
// bytes (64 once aligned) in the connection's memory, beside the head itself and a copy of the
// cookies; "a&a&a..." makes one entry of every two bytes. A pool sized for the head alone ran
// out at 154 parameters and the connection then hung, unanswered, until its time limit.
constexpr std::size_t bytesPerHeadEntry = 64;

// How often the request time limit is checked; a slow connection lives at most this much
// longer than the limit.
constexpr std::chrono::milliseconds sweepInterval{250};

// Memory freed after a burst of more than `burstConnections` is handed back to the system once
// no more than `quietConnections` remain open.
constexpr std::size_t burstConnections = 64;
constexpr std::size_t quietConnections = 8;

const char* const allowedMethods = "GET, HEAD";

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The peer's address as text and its port.
std::pair<std::string, int> describePeer(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) {
        return {"", 0};
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return {text, ntohs(v4.sin_port)};
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    return {"", 0};
}

// One open connection, from its acceptance to its close, with its request under way. Requests
// on one connection come one after the other, so one record serves them all.
struct ConnectionState {
    int fd = -1;
    std::string address;
    int port = 0;
    // When the connection must have delivered its next request head (steady clock, ms).
    std::atomic<std::int64_t> deadline{0};
    std::atomic<bool> timedOut{false};
    // The request under way: its target as sent, whether its head has been seen by the
    // handler, whether it was answered, and whether it still waits for its end.
    std::string target;
    bool headSeen = false;
    bool answered = false;
    bool pending = false;
    std::size_t requests = 0; // request lines seen on this connection
};

} // namespace

std::size_t connectionMemory(std::size_t maxHeaderBytes) {
    // The head, room for the entries of an ordinary one (a header line of 128 bytes or less
    // takes an entry of 64), and the answer's own head. A head of thousands of tiny header
    // lines or cookies runs out and is answered 431 by the library at once.
    return maxHeaderBytes + maxHeaderBytes / 128 * bytesPerHeadEntry + answerHeadRoom;
}

struct CoefficientServer::Impl {
    const ServerSettings* settings = nullptr;
    AccessLog log;
    int listenFd = -1;
    int family = AF_INET;
    MHD_Daemon* daemon = nullptr;
    std::atomic<bool> starting{false};

    // serve() waits here for stop(), checking the request time limit meanwhile.
    std::mutex runMutex;
    std::condition_variable runSignal;
    bool stopRequested = false;

    // Open connections, for the limits and the request time.
    std::mutex tableMutex;
    std::unordered_set<ConnectionState*> open;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::size_t peakSinceTrim = 0;

    // Refusal and 4xx lines pass this limit; it is its own lock.
    mutable LineLimit limit;

    // Logs `entry`, a refusal or 4xx line only within the limit.
    void record(AccessRecord entry) const {
        if (!log) {
            return;
        }
        if (!isLimitedLine(entry)) {
            log(entry);
            return;
        }
        std::optional<AccessRecord> summary;
        const bool admitted = limit.admit(entry, nowMs(), summary);
        if (summary) {
            log(*summary);
        }
        if (admitted) {
            log(entry);
        }
    }

    void refuse(const std::string& address, int port, const std::string& reason) {
        record(AccessRecord{address, port, "", "", "", 0, 0, reason});
    }

    // Logs the count of the lines left out in a period that is over, or (`final`) up to now.
    void flushLeftOut(std::int64_t now, bool final) const {
        if (auto summary = limit.leftOut(now, final); summary && log) {
            log(*summary);
        }
    }

    std::int64_t nextDeadline() const {
        return nowMs() + static_cast<std::int64_t>(settings->requestTimeoutSeconds) * 1000;
    }

    void sweep() {
        const std::int64_t now = nowMs();
        flushLeftOut(now, false);
        const std::lock_guard<std::mutex> lock(tableMutex);
        peakSinceTrim = std::max(peakSinceTrim, open.size());
        if (open.size() <= quietConnections && peakSinceTrim > burstConnections) {
            // Each connection's buffer is its own allocation; after a burst the allocator
            // keeps the freed ones unless asked, and the service would stay at its peak size.
            ::malloc_trim(0);
            peakSinceTrim = open.size();
        }
        for (ConnectionState* connection : open) {
            if (connection->deadline.load() < now && !connection->timedOut.exchange(true)) {
                // The library sees the end of the stream and closes the connection in its own
                // thread; the fd stays valid until the close is notified, which takes this lock.
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        }
    }
};

namespace {

using Impl = CoefficientServer::Impl;

MHD_Result acceptConnection(void* context, const sockaddr* address, socklen_t) {
    auto* impl = static_cast<Impl*>(context);
    const auto [peer, port] = describePeer(address);
    std::string refusal;
    {
        const std::lock_guard<std::mutex> lock(impl->tableMutex);
        const auto it = impl->perAddress.find(peer);
        const std::size_t fromPeer = it == impl->perAddress.end() ? 0 : it->second;
        if (impl->open.size() >= impl->settings->maxConnections) {
            refusal =
                "refused: " + std::to_string(impl->open.size()) + " connections open, the limit";
        } else if (fromPeer >= impl->settings->maxConnectionsPerAddress) {
            refusal = "refused: " + std::to_string(fromPeer) +
                      " connections open from this address, the limit";
        }
    }
    if (refusal.empty()) {
        return MHD_YES;
    }
    impl->refuse(peer, port, refusal);
    return MHD_NO;
}

void logUnanswered(const Impl& impl, MHD_Connection* connection, ConnectionState& state,
                   const std::string& why);
std::string malformedOrLarge(const Impl& impl);

// A connection closed by the time limit with no request under way never sent (the rest of) a
// request line: logged, as no request will be.
void logSilence(const Impl& impl, const ConnectionState& state) {
    if (state.pending || !(state.timedOut || nowMs() >= state.deadline.load())) {
        return;
    }
    const std::string seconds = std::to_string(impl.settings->requestTimeoutSeconds);
    impl.record(
        AccessRecord{state.address, state.port, "", "", "", 0, 0,
                     state.requests == 0
                         ? "closed: no request line within " + seconds + " s of connecting"
                         : "closed: no request line within " + seconds + " s of the last answer"});
}

void notifyConnection(void* context, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto* impl = static_cast<Impl*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* state = new ConnectionState;
        const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        state->fd = fd != nullptr ? fd->connect_fd : -1;
        std::tie(state->address, state->port) =
            describePeer(peer != nullptr ? peer->client_addr : nullptr);
        state->deadline = impl->nextDeadline();
        *socketContext = state;
        const std::lock_guard<std::mutex> lock(impl->tableMutex);
        impl->open.insert(state);
        ++impl->perAddress[state->address];
        return;
    }
    auto* state = static_cast<ConnectionState*>(*socketContext);
    if (state == nullptr) {
        return;
    }
    // The library closes some refused requests without ending them: log those here.
    logUnanswered(*impl, connection, *state, malformedOrLarge(*impl));
    logSilence(*impl, *state);
    {
        const std::lock_guard<std::mutex> lock(impl->tableMutex);
        impl->open.erase(state);
        const auto it = impl->perAddress.find(state->address);
        if (it != impl->perAddress.end() && --it->second == 0) {
            impl->perAddress.erase(it);
        }
    }
    delete state;
    *socketContext = nullptr;
}

ConnectionState* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

// Called once the request line is read: the target is kept as sent, before the library
// decodes it, because the query is read raw.
void* beginRequest(void*, const char* uri, MHD_Connection* connection) {
    ConnectionState* state = connectionOf(connection);
    std::string target = uri != nullptr ? uri : "";
    // The library would next split the query into an entry per parameter in the connection's
    // memory; thousands of them ("a&a&a...") exhaust it and the request hung unanswered until
    // its time limit. The query is read from the copy kept here, so the library is shown an
    // empty one: the text, its own buffer of the request line, ends right after the '?'.
    if (char* mark = uri != nullptr ? std::strchr(const_cast<char*>(uri), '?') : nullptr;
        mark != nullptr) {
        mark[1] = '\0';
    }
    if (state != nullptr) {
        state->target = std::move(target);
        ++state->requests;
        state->headSeen = false;
        state->answered = false;
        state->pending = true;
    }
    return state;
}

// Bytes of the request's head as sent, less blanks the library dropped: the request line and
// every header line with its line end, and the blank line that ends the head.
std::size_t headBytes(MHD_Connection* connection, const char* method, const std::string& target,
                      const char* version) {
    std::size_t bytes = std::strlen(method) + 1 + target.size() + 1 +
                        (version != nullptr ? std::strlen(version) : 0) + 2 + 2;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* total, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            *static_cast<std::size_t*>(total) +=
                std::strlen(key) + 1 + (value != nullptr ? std::strlen(value) : 0) + 2;
            return MHD_YES;
        },
        &bytes);
    return bytes;
}

bool announcesBody(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    return encoding != nullptr || (length != nullptr && std::strcmp(length, "0") != 0);
}

MHD_Result answerRequest(void* context, MHD_Connection* connection, const char*, const char* method,
                         const char* version, const char*, std::size_t* uploadSize,
                         void** requestContext) {
    auto* impl = static_cast<Impl*>(context);
    auto* state = static_cast<ConnectionState*>(*requestContext);
    if (state == nullptr) {
        return MHD_NO;
    }
    if (state->answered) {
        // Requests never need a body: any that arrives after the answer is dropped unread.
        *uploadSize = 0;
        return MHD_YES;
    }
    if (!state->headSeen) {
        state->headSeen = true;
        // Without a body the answer waits for the library's second call, which keeps the
        // connection open for the next request (pipelined ones included). A request that
        // announces a body is answered at once and its connection closed after the answer,
        // so a huge Content-Length costs nothing.
        if (!announcesBody(connection)) {
            return MHD_YES;
        }
    }
    // The connection's memory holds heads past the limit (see connectionMemory), so the limit
    // is kept here.
    const bool headTooLong =
        headBytes(connection, method, state->target, version) > impl->settings->maxHeaderBytes;
    const ServiceAnswer answer =
        headTooLong
            ? ServiceAnswer{431, "Request head too long: at most " +
                                     std::to_string(impl->settings->maxHeaderBytes) + " bytes\r\n"}
            : answerServiceRequest(method, state->target, *impl->settings);
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    if (answer.status == 405) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allowedMethods);
    }
    if (headTooLong) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    state->answered = true;
    // The next request on this connection gets its full time from now.
    state->deadline = impl->nextDeadline();
    impl->record(AccessRecord{state->address, state->port, method, state->target,
                              version != nullptr ? version : "", answer.status, answer.body.size(),
                              headTooLong ? malformedOrLarge(*impl) : std::string()});
    return queued;
}

// A request that ended without our answer was refused by the library (a head over the limit,
// a malformed one) or cut off (time limit, client gone): log it with its peer, once.
void logUnanswered(const Impl& impl, MHD_Connection* connection, ConnectionState& state,
                   const std::string& why) {
    if (!state.pending) {
        return;
    }
    state.pending = false;
    if (state.answered) {
        return;
    }
    const MHD_ConnectionInfo* status =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    const std::string reason = state.timedOut
                                   ? "refused: no complete request within " +
                                         std::to_string(impl.settings->requestTimeoutSeconds) + " s"
                                   : why;
    impl.record(AccessRecord{state.address, state.port, "", state.target, "",
                             status != nullptr ? static_cast<int>(status->http_status) : 0, 0,
                             reason});
}

std::string malformedOrLarge(const Impl& impl) {
    return "refused: malformed request or head over " +
           std::to_string(impl.settings->maxHeaderBytes) + " bytes";
}

void endRequest(void* context, MHD_Connection* connection, void** requestContext,
                MHD_RequestTerminationCode code) {
    auto* impl = static_cast<Impl*>(context);
    auto* state = static_cast<ConnectionState*>(*requestContext);
    *requestContext = nullptr;
    if (state == nullptr || code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN) {
        return;
    }
    std::string why = malformedOrLarge(*impl);
    if (code == MHD_REQUEST_TERMINATED_READ_ERROR || code == MHD_REQUEST_TERMINATED_CLIENT_ABORT) {
        why = "the client closed the connection before the request was complete";
    } else if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) {
        why = "refused: the client fell silent";
    }
    logUnanswered(*impl, connection, *state, why);
}

// The library's own complaints (sockets, memory), one log record each.
// Only while the service starts: later ones concern single connections, which the access
// log already records with their peer.
void libraryMessage(void* context, const char* format, va_list arguments) {
    auto* impl = static_cast<Impl*>(context);
    if (!impl->starting) {
        return;
    }
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message = std::string("libmicrohttpd: ") + text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    impl->record(AccessRecord{"", 0, "", "", "", 0, 0, message});
}

} // namespace

CoefficientServer::CoefficientServer(ServerSettings settings, AccessLog log)
    : m_impl(std::make_unique<Impl>()), m_settings(std::move(settings)) {
    m_impl->settings = &m_settings;
    m_impl->log = std::move(log);
}

CoefficientServer::~CoefficientServer() {
    stop();
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
}

bool CoefficientServer::bind() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_settings.port);
    if (::getaddrinfo(m_settings.host.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only SO_REUSEADDR: a restarted service binds at once, but a port already served is
    // refused instead of being shared with the other process.
    int yes = 1;
    const bool bound =
        fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    if (!bound) {
        const int saved = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        errno = saved;
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = describePeer(reinterpret_cast<const sockaddr*>(&address)).second;
    m_impl->listenFd = fd;
    m_impl->family = family;
    return m_port != 0;
}

std::string CoefficientServer::url() const {
    const bool ipv6 = m_settings.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + m_settings.host + "]" : m_settings.host;
    return "http://" + host + ":" + std::to_string(m_port) + m_settings.path;
}

bool CoefficientServer::serve() {
    Impl& impl = *m_impl;
    {
        const std::lock_guard<std::mutex> lock(impl.runMutex);
        if (impl.stopRequested || impl.listenFd < 0) {
            return impl.listenFd >= 0;
        }
        unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
        if (impl.family == AF_INET6) {
            flags |= MHD_USE_IPv6;
        }
        const std::size_t workers = std::max<std::size_t>(m_settings.workerThreads, 1);
        // The library's own limits stand behind ours (it splits them between its threads).
        const unsigned backstop = static_cast<unsigned>(m_settings.maxConnections + workers);
        // The logger comes first: the library reports the options it reads after it.
        std::vector<MHD_OptionItem> options = {
            {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(libraryMessage), &impl},
            {MHD_OPTION_LISTEN_SOCKET, impl.listenFd, nullptr},
            {MHD_OPTION_CONNECTION_LIMIT, backstop, nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, m_settings.requestTimeoutSeconds, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT,
             static_cast<intptr_t>(connectionMemory(m_settings.maxHeaderBytes)), nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(notifyConnection), &impl},
            {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(beginRequest), &impl},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(endRequest), &impl},
        };
        if (workers > 1) {
            options.push_back(
                {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(workers), nullptr});
        }
        options.push_back({MHD_OPTION_END, 0, nullptr});
        impl.starting = true;
        impl.daemon = MHD_start_daemon(flags, 0, acceptConnection, &impl, answerRequest, &impl,
                                       MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        impl.starting = false;
        if (impl.daemon == nullptr) {
            return false;
        }
        // The library closes the listening socket when it stops.
        impl.listenFd = -1;
    }
    std::unique_lock<std::mutex> lock(impl.runMutex);
    while (!impl.stopRequested) {
        impl.runSignal.wait_for(lock, sweepInterval);
        impl.sweep();
    }
    lock.unlock();
    MHD_stop_daemon(impl.daemon);
    impl.daemon = nullptr;
    // Whatever was left out of the log so far is counted before the service ends.
    impl.flushLeftOut(nowMs(), true);
    return true;
}

void CoefficientServer::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_impl->runMutex);
        m_impl->stopRequested = true;
    }
    m_impl->runSignal.notify_all();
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
