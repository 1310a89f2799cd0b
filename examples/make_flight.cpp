// Writes a calibration flight with the sample's installation and chosen manoeuvre amplitudes,
// for seeing how the solve's conditioning ("Gaus:") falls as the manoeuvres weaken, and how
// the record rules take turns flown between the headings and a change of level.
#include "examples/flight_generator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Accepts the text only if strtod uses all of it: "1.5" passes, while "1.5x" and an empty text
// fail. `value` is overwritten even on failure.
bool readNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

// Arguments are checked before the file is opened, because opening it empties an existing one. A
// bad argument returns 2, a failed write 1.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr,
                     "usage: make_flight FILE SCALE [TURN_RECORDS [headers|no-headers [STEP]]]\n"
                     "Writes the sample flight to FILE with its pitches, rolls and yaws\n"
                     "scaled by SCALE (1: 5, 10 and 5 degrees); TURN_RECORDS records flown\n"
                     "in each 90-degree turn between the headings (300: a standard-rate turn\n"
                     "at 10 Hz; 0, the default: none); no-headers leaves out the 'Line'\n"
                     "headers; STEP nT is added to the total field from the middle of the\n"
                     "second heading to its end (default 0).\n");
        return 2;
    }
    ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    // Written as !(x > 0) so that NaN, which strtod can read, is refused too.
    if (!readNumber(argv[2], plan.manoeuvreScale) || !(plan.manoeuvreScale > 0)) {
        std::fprintf(stderr, "make_flight: SCALE must be a number above 0, not '%s'\n", argv[2]);
        return 2;
    }
    double turn = 0;
    // The range tests come before the cast, so a value such as 1e300 never reaches int. The cast
    // then finds fractions: 2.5 becomes 2, differs and is refused.
    if (argc > 3 && (!readNumber(argv[3], turn) || turn < 0 || turn > 100000 ||
                     turn != static_cast<int>(turn))) {
        std::fprintf(stderr, "make_flight: TURN_RECORDS must be a whole number, not '%s'\n",
                     argv[3]);
        return 2;
    }
    plan.turnRecords = static_cast<int>(turn);
    if (argc > 4) {
        if (std::strcmp(argv[4], "headers") != 0 && std::strcmp(argv[4], "no-headers") != 0) {
            std::fprintf(stderr, "make_flight: say headers or no-headers, not '%s'\n", argv[4]);
            return 2;
        }
        plan.lineHeaders = std::strcmp(argv[4], "headers") == 0;
    }
    if (argc > 5 && !readNumber(argv[5], plan.levelStep)) {
        std::fprintf(stderr, "make_flight: STEP must be a number of nT, not '%s'\n", argv[5]);
        return 2;
    }
    // Lines count from 0, so 1 is the second heading; with the sample's 1500 records per line the
    // step begins at its record 750.
    plan.levelStepLine = 1;
    std::ofstream survey(argv[1], std::ios::binary);
    ventrix::writeCalibrationFlight(survey, plan);
    // Closing flushes what is still buffered, so the state tested next also covers a failure in
    // the last write.
    survey.close();
    return survey ? 0 : 1;
}
