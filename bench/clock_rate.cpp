// Prints the processor's clock rate as it is now, in GHz: a chain of dependent integer
// additions, one a cycle, timed. A virtual machine's host raises and lowers the clock with the
// load of its other guests, and every timing scales with it.
#include <chrono>
#include <cstdint>
#include <cstdio>

int main() {
#if defined(__x86_64__)
    constexpr std::int64_t additions = 400'000'000;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        std::int64_t left = additions;
        std::int64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        // Four dependent additions per turn; the counter's own decrement and branch run beside
        // them.
        asm volatile("1:\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "sub $4, %1\n\t"
                     "jnz 1b"
                     : "+r"(sum), "+r"(left));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double rate = static_cast<double>(additions) / took.count() / 1e9;
        if (rate > best) {
            best = rate;
        }
    }
    std::printf("%.2f\n", best);
#else
    std::printf("n/a\n");
#endif
    return 0;
}
