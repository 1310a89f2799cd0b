// Writes a calibration flight of the sample's installation with its interference scaled, for
// judging verdicts on flights whose truth is known: the same flight with another seed differs
// only in its noise, and the twin without interference is what the true coefficients leave.
#include "examples/flight_generator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool write(const std::string& path, const ventrix::FlightPlan& plan) {
    std::ofstream survey(path, std::ios::binary);
    ventrix::writeCalibrationFlight(survey, plan);
    survey.close();
    return static_cast<bool>(survey);
}

} // namespace

int main(int argc, char** argv) {
    double seed = 0, noise = 0, scale = 0, boxes = 0, manoeuvres = 0;
    if ((argc != 7 && argc != 8) || !number(argv[2], seed) || !number(argv[3], noise) ||
        !number(argv[4], scale) || !number(argv[5], boxes) || !number(argv[6], manoeuvres) ||
        !(seed >= 0) || !(noise >= 0) || !(scale >= 0) || !(boxes >= 1) || !(manoeuvres > 0)) {
        std::fprintf(stderr,
                     "usage: make_test_flight FILE SEED NOISE SCALE BOXES MANOEUVRES [TWIN]\n"
                     "Writes the sample's flight to FILE with noise of NOISE nT (std) drawn from\n"
                     "SEED, the interference times SCALE (0: none), BOXES boxes of four headings\n"
                     "and the manoeuvres times MANOEUVRES; TWIN receives the same flight\n"
                     "without interference.\n");
        return 2;
    }
    ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    plan.seed = static_cast<std::uint64_t>(seed);
    plan.noise = noise;
    plan.lines = 4 * static_cast<int>(boxes);
    plan.manoeuvreScale = manoeuvres;
    for (double& c : plan.coefficients) {
        c *= scale;
    }
    if (!write(argv[1], plan)) {
        return 1;
    }
    if (argc == 8) {
        plan.coefficients.fill(0);
        return write(argv[7], plan) ? 0 : 1;
    }
    return 0;
}
