#pragma once

#include "input/column_map.h"
#include "input/record_checks.h"
#include "quality/band_pass.h"

#include <string>
#include <vector>

namespace ventrix {

// The altitude of every data record of the survey, in file order, read as a computation reads
// them (by the record rules `checks`, so that the indices are the computation's). False with
// `openError` set when the file cannot be opened.
bool readAltitudes(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                   std::vector<float>& altitudes, int& openError);

// The std (m) of the survey's altitude band-passed as the field is for the quality figures (the
// same band, stretches and trimmed edges), read by the record rules `checks` through `columns`.
// Not-a-number when the band cannot be designed or no value is left; false with `openError`
// set when the file cannot be opened.
bool altitudeBandStd(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                     const BandPassBand& band, double& std, int& openError);

// Both of the above from one reading of the survey.
bool readSurveyHeights(const std::string& path, const ColumnMap& columns,
                       const RecordChecks& checks, const BandPassBand& band,
                       std::vector<float>& altitudes, double& bandStd, int& openError);

} // namespace ventrix
