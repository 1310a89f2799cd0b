// Writes a generated calibration flight with chosen seed, noise, interference size, headings and
// gradient, and prints its true coefficients: the flights the standard errors and the held-out
// check are judged on (scripts/se-coverage.py).
#include "examples/flight_generator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Accepts only text that strtod consumes to its end: "1e3" gives 1000, while "3x" and an empty
// argument are refused.
bool number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    // values[i] comes from argv[i + 2], after the program name and FILE: seed, noise, scale,
    // headings, records and gradient, in the order of the usage text.
    double values[6] = {};
    bool ok = argc == 8;
    // Testing ok before each pass keeps argv from being read past its end when the count is wrong,
    // and stops at the first bad number.
    for (int i = 0; ok && i < 6; ++i) {
        ok = number(argv[i + 2], values[i]);
    }
    if (!ok || values[3] < 1 || values[4] < 100) {
        std::fprintf(stderr,
                     "usage: make_truth_flight FILE SEED NOISE SCALE HEADINGS RECORDS GRADIENT\n"
                     "Writes the sample's installation with its terms times SCALE, NOISE nT of\n"
                     "noise, HEADINGS survey lines (90 degrees apart; 4: one box, 12: three) of\n"
                     "RECORDS records each and an altitude gradient of GRADIENT nT/m to FILE,\n"
                     "and prints the 16 true terms (nT), one a line.\n");
        return 2;
    }
    ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    plan.seed = static_cast<std::uint64_t>(values[0]);
    plan.noise = values[1];
    for (double& c : plan.coefficients) {
        c *= values[2];
    }
    plan.lines = static_cast<int>(values[3]);
    plan.recordsPerLine = static_cast<int>(values[4]);
    plan.altitudeGradient = values[5];
    std::ofstream survey(argv[1], std::ios::binary);
    ventrix::writeCalibrationFlight(survey, plan);
    // The close comes before the final test so that a failed flush counts too.
    survey.close();
    for (const double c : plan.coefficients) {
        // Seventeen significant digits are enough to read back exactly the same double.
        std::printf("%.17g\n", c);
    }
    return survey ? 0 : 1;
}
