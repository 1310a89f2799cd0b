#pragma once

#include "quality/figure_of_merit.h"

#include <string>
#include <string_view>

namespace ventrix {

// The plot formats by file-name ending: ".png", ".svg" or ".pdf" (any case). Null for any
// other name.
const char* plotDevice(const std::string& path);

// Where a plot's bytes go, in order: a file staged as the other outputs are, so that a failed
// drawing leaves the old plot whole.
class PlotSink {
public:
    virtual ~PlotSink() = default;
    // Takes the next piece; false with `error` in words (the path and the reason) when it cannot
    // be written.
    virtual bool write(std::string_view bytes, std::string& error) = 0;
};

// Draws, for each survey line, the band-passed total field before and after compensation
// against time (s, nT), one panel per line, titled with the line's name and improvement
// ratio, the stretches of the manoeuvres in `fom` (may be null) shaded and named, with PLplot's
// cairo drivers, in the format `path` names, into `sink`. False with `error` in words when the
// name is not a plot format, the plotting module is missing, the picture would be too tall or
// the sink refuses a piece; the caller then discards what the sink took. PLplot keeps
// process-wide state: call from one thread at a time.
bool writePlotFile(const QualityReport& report, const FigureOfMerit* fom, const std::string& path,
                   PlotSink& sink, std::string& error);

} // namespace ventrix
