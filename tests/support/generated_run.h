#pragma once

#include "examples/flight_generator.h"
#include "solver/run_driver.h"

#include <sstream>
#include <string>

namespace ventrix::testing {

// The sample's installation with its interference times `interference`, noise of `noise` nT
// drawn from `seed`.
inline FlightPlan scaledPlan(double interference, double noise, std::uint64_t seed) {
    FlightPlan plan = sampleFlightPlan();
    plan.noise = noise;
    plan.seed = seed;
    for (double& c : plan.coefficients) {
        c *= interference;
    }
    return plan;
}

// The survey text of a generated calibration flight.
inline std::string flightText(const FlightPlan& plan) {
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    return text.str();
}

// A run reset as a command's starts, set to solve all 16 terms of the survey at `path` in
// `mode` with windows of `lowPass` records and a data filter of `highPass` taps.
inline void setUpRun(RunState& run, const std::string& path, int lowPass, int highPass,
                     CoordinateMode mode = CoordinateMode::HXY) {
    resetRunState(run);
    run.settings.coordinateMode = mode;
    run.settings.outputLevel = OutputLevel::Dynamic;
    run.settings.coordinateWidth = lowPass;
    run.settings.dataWidth = highPass;
    run.settings.inputPath = path;
}

} // namespace ventrix::testing
