/*
 * Gives drawPlotFile and the build's version C linkage, so that the loader can find both with
 * dlsym under their plain names.
 */
#include "quality/plot_drawing.h"

extern "C" {

__attribute__((visibility("default"))) const char* ventrixPlotModuleVersion() {
    return VENTRIX_VERSION;
}

// Every pointer but `fom` must be non-null.
__attribute__((visibility("default"))) bool
ventrixDrawPlotFile(const ventrix::QualityReport* report, const ventrix::FigureOfMerit* fom,
                    const ventrix::PlotTitle* title, const char* path, ventrix::PlotSink* sink,
                    std::string* error) {
    return ventrix::drawPlotFile(*report, fom, *title, path, *sink, *error);
}
}
