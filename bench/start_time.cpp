// Runs a command many times and prints what starting it costs: the median and the best wall
// milliseconds and the median CPU milliseconds (user and system) of one run, as one line
// "median_wall_ms best_wall_ms median_cpu_ms". Its output goes to /dev/null; a run that ends
// with another status than the expected one (0, or N after --status N) stops the count.
//   start_time RUNS [--status N] COMMAND [ARGS...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int command = 2;
    int expected = 0;
    if (argc > 4 && std::string_view(argv[2]) == "--status") {
        expected = std::atoi(argv[3]);
        command = 4;
    }
    if (argc <= command || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: start_time RUNS [--status N] COMMAND [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("start_time: fork");
            return 1;
        }
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(argv[command], argv + command);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) < 0) {
            std::perror("start_time: wait4");
            return 1;
        }
        const std::chrono::duration<double, std::milli> wall =
            std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
            std::fprintf(stderr, "start_time: %s failed\n", argv[command]);
            return 1;
        }
        walls.push_back(wall.count());
        cpus.push_back(milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
    }
    std::printf("%.2f %.2f %.2f\n", median(walls), *std::min_element(walls.begin(), walls.end()),
                median(cpus));
    return 0;
}
