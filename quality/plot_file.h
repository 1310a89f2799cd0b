#pragma once

#include "quality/figure_of_merit.h"

#include <string>
#include <string_view>
#include <vector>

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

// The title block above the plot's panels, one text line each, top to bottom; a line too
// long for the page is cut with "...".
struct PlotTitle {
    std::vector<std::string> lines;
};

// The title block of a judged survey: the survey file `survey` and the date `date`, the band,
// the figure of merit before and after compensation (when `fom` is not null and found any
// manoeuvre) and `verdict` (its line end dropped; left out when empty).
PlotTitle plotTitle(const QualityReport& report, const FigureOfMerit* fom,
                    const std::string& survey, const std::string& date, const std::string& verdict);

// Today's date in UTC as YYYY-MM-DD, or the date of SOURCE_DATE_EPOCH (seconds since 1970)
// when that is set to a number, so that a plot can be drawn again byte for byte.
std::string plotDate();

// Draws `title` above, then for each survey line a cell titled with its name, heading and
// improvement ratio holding two panels against time (s): the band-passed total field before
// compensation and, below it on its own scale so that the residual can be read, after (nT);
// the stretches of the manoeuvres in `fom` (may be null) shaded in both and named above them.
// Drawn with PLplot's cairo drivers, in the format `path` names, into `sink`. False with
// `error` in words when the name is not a plot format, the plotting module is missing, the
// picture would be too tall or the sink refuses a piece; the caller then discards what the
// sink took. PLplot keeps process-wide state: call from one thread at a time.
bool writePlotFile(const QualityReport& report, const FigureOfMerit* fom, const PlotTitle& title,
                   const std::string& path, PlotSink& sink, std::string& error);

} // namespace ventrix
