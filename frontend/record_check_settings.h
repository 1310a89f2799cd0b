#pragma once

#include "input/record_checks.h"

#include <string>

namespace ventrix {

class LayeredSettings;

// Setting names of the record rules, as options (--dummy, --max-step, --spike) and in the
// configuration file.
inline constexpr const char* dummySetting = "dummy";
inline constexpr const char* maxStepSetting = "max-step";
inline constexpr const char* spikeSetting = "spike";

// Reads the record rules from the settings layers into `out` (left at its defaults where a
// setting is absent):
//   dummy:    numbers separated by commas, each a "no reading" code;
//   max-step: limits separated by commas, each a number with its unit: m or km (ground
//             distance) or nT (total field); 0 turns that limit off, "none" both;
//   spike:    nT, 0 or more (0: off).
// False with `why` (naming the setting and its value) when one cannot be read.
bool readRecordChecks(const LayeredSettings& layered, RecordChecks& out, std::string& why);

} // namespace ventrix
