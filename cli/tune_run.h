#pragma once

#include "cli/tune_output.h"
#include "input/column_map.h"
#include "quality/band_pass.h"
#include "solver/coefficient_exchange.h"
#include "solver/run_state.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace ventrix {

// What `ventrix tune` searches over and with what.
struct TuneInputs {
    RunSettings base; // the survey, its columns and record rules
    ColumnRequest request;
    double rateHz = 10;
    RunConfig config;
    CoefficientService* service = nullptr;
    BandPassBand band;
    bool showProgress = false; // count the settings tried on `err`
};

// Fits the survey with every input mode worth trying (those with the altitude column only when
// the altitude changes), low-pass widths of 90 to 720 records at 10 Hz, high-pass widths of 0
// and a third of a second, with and without field scaling, each without ridge and with --ridge
// auto, and the README's setting (HXY, 360/9 at 10 Hz) where HXY is tried; ranks the rows best
// first (see rankTuneRows). A ridge row that chose no ridge repeats the row without it and is
// not kept. False with `openError` set when the survey cannot be read.
bool runTune(const TuneInputs& inputs, std::vector<TuneRow>& rows, int& openError,
             std::ostream& err);

// Best first by tuneScore; fits that could not be checked last; ties keep the order tried. A
// mode without the altitude column on a flight whose band-passed altitude (`altitudeBand`, m)
// is not negligible takes part of the vertical gradient for interference, which compute's
// verdict cautions against: such a row is marked and ranks after every other.
void rankTuneRows(std::vector<TuneRow>& rows, double altitudeBand);

} // namespace ventrix
