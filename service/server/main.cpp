/*
 * Runs the coefficient server as a process. Options and environment variables fill the settings,
 * the connection limit is fitted to the descriptors available, and the server is bound before a
 * second thread starts serving. The main thread then sleeps in sigwait until SIGINT or SIGTERM
 * arrives, or until the serving thread sends SIGTERM because serving ended by itself. Shutdown
 * runs in a fixed order: stop the server, join its thread, queue the closing line, drain the log.
 * The exit status is 0 after a normal stop, 1 when binding or serving failed and 2 for bad
 * arguments.
 */
#include "service/server/coefficient_server.h"
#include "service/server/log_queue.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using ventrix::ServerSettings;

// Log text waiting for a slow reader (some 20,000 typical lines); beyond it lines are dropped
// and counted.
constexpr std::size_t logQueueBytes = 4 * 1024 * 1024;

// How long the last log lines may take to leave on stop before the service ends without them.
constexpr std::chrono::milliseconds logPatienceOnStop{1000};

// Descriptors the service needs besides one per connection (listening socket, epoll, pipes).
constexpr rlim_t spareDescriptors = 64;

// A validator for CLI11: an empty result accepts the value, any other text rejects it and becomes
// part of the parse error.
std::string checkPath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return "the path must begin with '/'";
    }
    if (path.find_first_of("?# ") != std::string::npos) {
        return "the path must not contain '?', '#' or blanks";
    }
    // Only the exact health path is refused, since one path cannot give both answers; a longer
    // path that merely begins with it passes.
    if (path == ventrix::healthPath) {
        return std::string("the path ") + ventrix::healthPath + " is the health check";
    }
    return {};
}

// Checks the raw text before CLI11 converts it. strtod must consume all of it: "2.5" passes, "2x"
// leaves end at the 'x', and empty text leaves end at the start. "inf", "nan" and overflowing
// input such as "1e999" fail the finite test, and "0" or "-1" fail the last one.
std::string checkExponent(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return "the taper exponent must be a finite number above 0";
    }
    return {};
}

// Every connection takes a descriptor: raise the soft limit toward the hard one when the
// connection limit needs it. Returns the connections the limit allows.
std::size_t allowDescriptors(std::size_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return connections;
    }
    // With 1000 connections, 1064 descriptors are wanted. A soft limit of 1024 under a hard limit
    // of 4096 is raised to 1064 and all 1000 connections stay; under a hard limit of 512 it ends
    // at 512, which leaves 448.
    const rlim_t wanted = static_cast<rlim_t>(connections) + spareDescriptors;
    if (limit.rlim_cur < wanted) {
        // An unprivileged process may raise its soft limit only as far as the hard one, so the
        // request is capped there. The limit is read again afterwards because that value, not the
        // request, decides the result, also when setrlimit fails.
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // The subtraction is unsigned and would wrap to a huge count at 64 descriptors or fewer,
        // so the result is then 1.
        return limit.rlim_cur > spareDescriptors
                   ? static_cast<std::size_t>(limit.rlim_cur - spareDescriptors)
                   : 1;
    }
    return connections;
}

} // namespace

int main(int argc, char** argv) {
    ServerSettings settings;
    CLI::App app{"ventrix-service: the coefficient service. Answers GET <path>?a=..&b=..&c=..&x=.."
                 "&y=..&z=.. with the finished hard terms and the taper exponent K as "
                 "\"K*s0 K*s1 K*s2 K\", and GET /healthz with \"ok\". Logs one line per request "
                 "and per refusal on stderr (refusals and 4xx answers at most ten a second, the "
                 "rest counted; never waiting for its reader: lines it cannot pass on are counted "
                 "as dropped); stops on SIGINT or SIGTERM.",
                 "ventrix-service"};
    // In the options below a command-line value wins over its environment variable, and that over
    // the default already held in settings. capture_default_str() copies that default into the
    // help text, so it has to run before parsing.
    app.set_version_flag("--version", "ventrix-service " VENTRIX_VERSION);
    app.add_option("--host", settings.host, "Address to listen on; 0.0.0.0 serves every interface")
        ->envname("VENTRIX_SERVICE_HOST")
        ->capture_default_str();
    app.add_option("-p,--port", settings.port, "TCP port; 0 picks a free one (see the log)")
        ->envname("VENTRIX_SERVICE_PORT")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--path", settings.path, "Path of the coefficient query")
        ->envname("VENTRIX_SERVICE_PATH")
        ->check(checkPath)
        ->capture_default_str();
    app.add_option("-k,--taper,--taper-exponent", settings.taperExponent,
                   "Taper exponent K of the runs served (the same K as the client's); the "
                   "answer is scaled by it")
        ->envname("VENTRIX_TAPER_EXPONENT")
        ->check(checkExponent)
        ->capture_default_str();
    app.add_option("--max-connections", settings.maxConnections,
                   "Connections open at once; more are refused and logged")
        ->envname("VENTRIX_SERVICE_MAX_CONNECTIONS")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--max-connections-per-address", settings.maxConnectionsPerAddress,
                   "Connections open at once from one client address")
        ->envname("VENTRIX_SERVICE_MAX_CONNECTIONS_PER_ADDRESS")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--max-header-bytes", settings.maxHeaderBytes,
                   "Bytes of a request line and its headers; a longer head is answered 431")
        ->envname("VENTRIX_SERVICE_MAX_HEADER_BYTES")
        ->check(CLI::Range(1024, 1048576))
        ->capture_default_str();
    app.add_option("--request-timeout", settings.requestTimeoutSeconds,
                   "Seconds a connection has for each complete request head, from its opening "
                   "or the previous answer; slow and idle connections are closed after it")
        ->envname("VENTRIX_SERVICE_REQUEST_TIMEOUT")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--threads", settings.workerThreads,
                   "Event-loop threads; each serves any number of connections")
        ->envname("VENTRIX_SERVICE_THREADS")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    // Help and version requests arrive as exceptions derived from ParseError, so they must be
    // caught before it; otherwise they would be reported as errors with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "ventrix-service: %s\nventrix-service: see ventrix-service --help\n",
                     error.what());
        return 2;
    }

    // SIGINT and SIGTERM are taken by sigwait below: block them before any thread starts, so
    // that every thread inherits the mask and none is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a log pipe whose reader has gone fails with EPIPE, which
    // the log queue handles, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the server, so it is destroyed after it: the server's log callback holds a
    // reference to this queue. Its writer thread starts here, after the signals are blocked.
    ventrix::LogQueue log(STDERR_FILENO, logQueueBytes);
    const std::size_t allowed = allowDescriptors(settings.maxConnections);
    if (allowed < settings.maxConnections) {
        log.push("ventrix-service: the descriptor limit allows " + std::to_string(allowed) +
                 " connections, not " + std::to_string(settings.maxConnections));
        settings.maxConnections = allowed;
    }

    ventrix::CoefficientServer server(settings, [&log](const ventrix::AccessRecord& record) {
        log.push(ventrix::formatAccessLine(record));
    });
    // Cleared so that a nonzero value after a failed bind() comes from that call; if it is still
    // 0, the message falls back to "address not usable".
    errno = 0;
    if (!server.bind()) {
        // Saved at once, because log.stop() makes calls that may change errno. The log is drained
        // before the direct fprintf, so that an earlier descriptor warning comes out first.
        const int reason = errno;
        log.stop(logPatienceOnStop);
        std::fprintf(stderr, "ventrix-service: cannot listen on %s port %d: %s\n",
                     settings.host.c_str(), settings.port,
                     reason != 0 ? std::strerror(reason) : "address not usable");
        return 1;
    }
    // Logged only after bind(), when the URL holds the real port even if port 0 was asked for.
    log.push("ventrix-service: listening on " + server.url());

    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false};
    std::thread serving([&] {
        if (!server.serve()) {
            failed = true;
        }
        // The signal goes to the whole process and is blocked in every thread, so it stays pending
        // until sigwait takes it, even if serving ends before the main thread gets there.
        if (!stopping) {
            // The server ended by itself: wake the main thread as a signal would.
            ::kill(::getpid(), SIGTERM);
        }
    });

    int received = 0;
    sigwait(&stopSignals, &received);
    // Set before server.stop(), so that the serving thread, returning because of that call, does
    // not raise a needless SIGTERM.
    stopping = true;
    server.stop();
    // The join must come before failed is read, since the thread may still set it, and before the
    // server is destroyed, which requires that serve() has returned.
    serving.join();
    const int status = failed ? 1 : 0;
    log.push(failed ? std::string("ventrix-service: the server stopped with an error")
                    : std::string("ventrix-service: stopped on ") +
                          (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // The closing line has to be queued before this call, as push() discards whatever comes after
    // it.
    if (!log.stop(logPatienceOnStop)) {
        // Nobody reads the log: its writer is stuck, and waiting for it would keep a stopped
        // service alive.
        std::_Exit(status);
    }
    return status;
}
