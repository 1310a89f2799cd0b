#pragma once

#include "quality/correction.h"

#include <string>
#include <string_view>

// The two readings of a coefficients file share these (see coefficient_file.h).
namespace ventrix {

// The field divides the soft and dynamic parts of every record: one far from the Earth's field
// multiplies them into nonsense (1e-300 nT gives values of 1e306). False with `error` when `v`
// (nT) is not a positive number within the Earth's field.
bool usableField(double v, std::string& error);

// Reads the normalising field and the 16 coefficients from the text report's coefficient
// block, line by line, checked against the correction formula that closes the report. False
// with `error` saying what is missing or wrong.
bool parseReport(std::string_view text, CorrectionModel& model, std::string& error);

} // namespace ventrix
