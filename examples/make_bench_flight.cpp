// Writes a generated calibration flight of a given size, for timing runs and for comparing the
// reports of two builds on the same input.
#include "examples/flight_generator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: make_bench_flight RECORDS FILE [SEED]\n"
                     "Writes about RECORDS data records to FILE: survey lines of 2,000 records\n"
                     "flown on headings 90 degrees apart, with the sample's installation.\n");
        return 2;
    }
    const long long wanted = std::atoll(argv[1]);
    ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    // Lines of the length a survey flies between turns; at least one line.
    constexpr int recordsPerLine = 2000;
    plan.recordsPerLine = static_cast<int>(wanted < recordsPerLine ? wanted : recordsPerLine);
    plan.lines = static_cast<int>(wanted / (plan.recordsPerLine > 0 ? plan.recordsPerLine : 1));
    if (argc == 4) {
        plan.seed = std::strtoull(argv[3], nullptr, 10);
    }
    std::ofstream out(argv[2], std::ios::binary);
    const auto records = ventrix::writeCalibrationFlight(out, plan);
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_bench_flight: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(records));
    return 0;
}
