// Writes the bundled sample survey and its true coefficients into a folder.
#include "examples/flight_generator.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample FOLDER\n"
                             "Writes FOLDER/sample.xyz and FOLDER/sample-coefficients.txt.\n");
        return 2;
    }
    // The folder must already exist: an ofstream creates files but no directories, so a missing
    // folder leaves both streams failed and the exit status 1.
    const std::string folder = argv[1];
    const ventrix::FlightPlan plan = ventrix::sampleFlightPlan();
    std::ofstream survey(folder + "/sample.xyz", std::ios::binary);
    const auto records = ventrix::writeCalibrationFlight(survey, plan);
    // Closing flushes the last buffered records, so a write that fails only then still shows in
    // the test of survey at the end.
    survey.close();

    // The loop below pairs names and plan.coefficients by index alone, so both must keep the same
    // order; names[3], "x*y", labels coefficients[3].
    static const char* names[16] = {"x",    "y",    "z",    "x*y",  "y*y",  "z*x",  "z*y",  "z*z",
                                    "dx*y", "dx*z", "dy*x", "dy*y", "dy*z", "dz*x", "dz*y", "dz*z"};
    std::ofstream truth(folder + "/sample-coefficients.txt", std::ios::binary);
    truth << "# True compensation coefficients of sample.xyz (nT), in term order.\n"
          << "# The total field also holds an Earth field gradient of " << plan.altitudeGradient
          << " nT/m in altitude, " << plan.eastGradient << " nT/m east and " << plan.northGradient
          << " nT/m north, and " << plan.noise << " nT of noise.\n";
    for (int i = 0; i < 16; ++i) {
        truth << names[i] << " " << plan.coefficients[static_cast<std::size_t>(i)] << "\n";
    }
    std::printf("wrote %lld records to %s/sample.xyz\n", static_cast<long long>(records),
                folder.c_str());
    return survey && truth ? 0 : 1;
}
