#include "service/server/coefficient_server.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using ventrix::ServerSettings;

std::string checkPath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return "the path must begin with '/'";
    }
    if (path.find_first_of("?# ") != std::string::npos) {
        return "the path must not contain '?', '#' or blanks";
    }
    if (path == ventrix::healthPath) {
        return std::string("the path ") + ventrix::healthPath + " is the health check";
    }
    return {};
}

std::string checkExponent(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return "the taper exponent must be a finite number above 0";
    }
    return {};
}

void writeAccessLine(const ventrix::AccessRecord& record) {
    // One write per line, so that lines of concurrent requests do not interleave.
    const std::string line = ventrix::formatAccessLine(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    ServerSettings settings;
    CLI::App app{"ventrix-service: the coefficient service. Answers GET <path>?a=..&b=..&c=..&x=.."
                 "&y=..&z=.. with the finished hard terms and the taper exponent K as "
                 "\"K*s0 K*s1 K*s2 K\", and GET /healthz with \"ok\". Logs one line per request "
                 "on stderr; stops on SIGINT or SIGTERM.",
                 "ventrix-service"};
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
    app.add_option("-k,--taper-exponent", settings.taperExponent,
                   "Taper exponent K of the runs served (the same K as the client's); the "
                   "answer is scaled by it")
        ->envname("VENTRIX_TAPER_EXPONENT")
        ->check(checkExponent)
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here too, with 0; a wrong option is a usage error, 2.
        return app.exit(error) == 0 ? 0 : 2;
    }

    // SIGINT and SIGTERM are taken by sigwait below: block them before any thread starts, so
    // that every thread inherits the mask and none is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ventrix::CoefficientServer server(settings, writeAccessLine);
    errno = 0;
    if (!server.bind()) {
        std::fprintf(stderr, "ventrix-service: cannot listen on %s port %d: %s\n",
                     settings.host.c_str(), settings.port,
                     errno != 0 ? std::strerror(errno) : "address not usable");
        return 1;
    }
    std::fprintf(stderr, "ventrix-service: listening on %s\n", server.url().c_str());

    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false};
    std::thread serving([&] {
        if (!server.serve()) {
            failed = true;
        }
        if (!stopping) {
            // The server ended by itself: wake the main thread as a signal would.
            ::kill(::getpid(), SIGTERM);
        }
    });

    int received = 0;
    sigwait(&stopSignals, &received);
    stopping = true;
    server.stop();
    serving.join();
    if (failed) {
        std::fprintf(stderr, "ventrix-service: the server stopped with an error\n");
        return 1;
    }
    std::fprintf(stderr, "ventrix-service: stopped on %s\n",
                 received == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
