#pragma once

#include "input/record_checks.h"

#include <string>

namespace ventrix {

class LayeredSettings;

// Setting names of the record rules, as options (--dummy, --max-step, --spike and the
// fluxgate rules) and in the configuration file.
inline constexpr const char* dummySetting = "dummy";
inline constexpr const char* maxStepSetting = "max-step";
inline constexpr const char* spikeSetting = "spike";
inline constexpr const char* fluxgateBandSetting = "fluxgate-band";
inline constexpr const char* zeroAxisSetting = "zero-axis";
inline constexpr const char* stuckFluxgateSetting = "stuck-fluxgate";
inline constexpr const char* attitudeStepSetting = "attitude-step";
inline constexpr const char* turnSetting = "turn";
inline constexpr const char* levelStepSetting = "level-step";

// Reads the record rules from the settings layers into `out` (left at its defaults where a
// setting is absent):
//   dummy:    numbers separated by commas, each a "no reading" code;
//   max-step: limits separated by commas, each a number with its unit: m or km (ground
//             distance) or nT (total field); 0 turns that limit off, the word "none" both;
//   spike:    nT, 0 or more (0: off), and after a comma the longest burst in records;
//   fluxgate-band: percent of the total field, 0 or more (0: off);
//   zero-axis: on or off;
//   stuck-fluxgate: records, 0 or more (0: off);
//   attitude-step: degrees, 0 to 180 (0: off);
//   turn: degrees, 0 to 180 (0: off);
//   level-step: nT, 0 or more (0: off).
// False with `why` (naming the setting and its value) when one cannot be read.
bool readRecordChecks(const LayeredSettings& layered, RecordChecks& out, std::string& why);

} // namespace ventrix
