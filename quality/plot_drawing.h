#pragma once

#include "quality/figure_of_merit.h"
#include "quality/plot_file.h"

#include <string>

namespace ventrix {

// What writePlotFile does, drawn here with PLplot. It lives in the plotting module, which the
// programs load only when they first draw, so that PLplot and its libraries cost nothing to a
// run that draws nothing.
bool drawPlotFile(const QualityReport& report, const FigureOfMerit* fom, const PlotTitle& title,
                  const std::string& path, PlotSink& sink, std::string& error);

} // namespace ventrix

// The plotting module's entry points, found by name once the module is loaded.
extern "C" {
// The version of the build the module belongs to; the types it takes are that build's.
const char* ventrixPlotModuleVersion();
// drawPlotFile with `error` set on failure.
bool ventrixDrawPlotFile(const ventrix::QualityReport* report, const ventrix::FigureOfMerit* fom,
                         const ventrix::PlotTitle* title, const char* path, ventrix::PlotSink* sink,
                         std::string* error);
}
