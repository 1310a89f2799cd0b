#pragma once

#include "quality/figure_of_merit.h"

#include <string>

namespace ventrix {

// The plot formats by file-name ending: ".png", ".svg" or ".pdf" (any case). Null for any
// other name.
const char* plotDevice(const std::string& path);

// Draws, for each survey line, the band-passed total field before and after compensation
// against time (s, nT), one panel per line, titled with the line's name and improvement
// ratio, the stretches of the manoeuvres in `fom` (may be null) shaded and named, with PLplot's
// cairo drivers. The file is drawn under a temporary name in the same
// folder and renamed over `path`, so a failed drawing leaves no half-written plot. False with
// `error` in words. PLplot keeps process-wide state: call from one thread at a time.
bool writePlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                   std::string& error);

} // namespace ventrix
