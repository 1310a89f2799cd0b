#pragma once

#include "solver/run_state.h"

namespace ventrix {

// Windows are whole multiples of this many rows, so that the step, a ninth, stays even.
constexpr int segmentWidthQuantum = 18;

// Which check of the settings failed, in the order they are made.
enum class SettingsProblem : int {
    None = 0,
    NegativeDataWidth = 1,       // the data filter width is below 0
    DataWidthTooLarge = 2,       // the filter width is not below 0.9 times the window width
    EmptyPath = 3,               // no survey file was given
    CoordinateWidthTooSmall = 4, // the window rounds down to 0 rows (below 18)
};

// Checks the settings before a run: dataWidth >= 0, coordinateWidth * 0.9 > dataWidth, a path,
// and a window of at least 18 rows.
SettingsProblem checkRunSettings(const RunSettings& settings);

// Clears what a new run must not inherit: the modes, the derived values, the sums, bases and
// line count, the header count and the normal totals. Widths, path, averageField and
// lastProgress stay.
void resetRunState(RunState& run);

// Streams the survey file settings.inputPath through the reader and data filter into
// overlapping segment windows of each survey line, summing their normal equations into
// run.normal. Rounds settings.coordinateWidth down to a multiple of 18 and writes it back.
// Returns true when the file was opened and read to its end; false with run.failure set when
// it could not be opened, the widths are unusable or the buffers could not be allocated.
bool runCompensation(RunState& run, const RunConfig& config, RunObserver* observer);

} // namespace ventrix
