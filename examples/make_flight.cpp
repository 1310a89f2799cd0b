// Writes a calibration flight with the sample's installation and chosen manoeuvre amplitudes,
// for seeing how the solve's conditioning ("Gaus:") falls as the manoeuvres weaken.
#include "examples/flight_generator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_flight FILE SCALE\n"
                             "Writes the sample flight to FILE with its pitches, rolls and yaws\n"
                             "scaled by SCALE (1: 5, 10 and 5 degrees).\n");
        return 2;
    }
    ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    char* end = nullptr;
    plan.manoeuvreScale = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(plan.manoeuvreScale > 0)) {
        std::fprintf(stderr, "make_flight: SCALE must be a number above 0, not '%s'\n", argv[2]);
        return 2;
    }
    std::ofstream survey(argv[1], std::ios::binary);
    ventrix::writeCalibrationFlight(survey, plan);
    survey.close();
    return survey ? 0 : 1;
}
