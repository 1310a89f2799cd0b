#pragma once

#include "cli/setting_options.h"
#include "frontend/settings.h"
#include "solver/run_state.h"

#include <iosfwd>
#include <span>
#include <string>

namespace ventrix {

// The options of `compute` that set one setting each (--input, --low-pass, --service, ...), in
// the order its help lists them.
std::span<const SettingOption> computeSettingOptions();

// What a computation of one survey runs with besides the run's own settings, read from its
// layered settings.
struct ComputeSettings {
    FrontEndSettings frontEnd;
    std::string jsonPath; // empty: no JSON; "-": standard output
    bool quiet = false;
    bool keepInvalid = false;
    bool validate = true; // make the held-out check
    bool labels = false;
    bool ridgeAuto = false; // --ridge auto: the weight is picked by the held-out check
};

// Reads `layered` into `settings` and into `run`, the run's settings for `survey` (mode, terms,
// widths in records and taps, average field in nT, ridge, field scaling, record rules), each
// value checked and the widths together. Returns 0, or the exit code with the reason on `err`.
int readComputeSettings(const LayeredSettings& layered, const std::string& survey,
                        ComputeSettings& settings, RunSettings& run, std::ostream& err);

// "--low-pass 10", or "low-pass 10 (from FILE:3)" when it came from elsewhere: the value the
// user gave for `name` and where, for messages.
std::string given(const LayeredSettings& layered, const std::string& name);

// Prints "Wrong parameters" and `why` on `err`; returns the exit code of bad parameters.
int wrongParameters(std::ostream& err, const std::string& why);

} // namespace ventrix
