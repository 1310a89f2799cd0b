#pragma once

#include "quality/correction.h"

#include <string>
#include <string_view>

namespace ventrix {

// Reads the normalising field and the 16 coefficients from the file at `path`: the JSON that
// `ventrix compute --json` writes (other keys are ignored) or the text report (its coefficient
// block, read line by line). False with `error` naming the file and what is missing or wrong;
// a report that says it is not valid, or holds a number that is not finite, is refused.
bool readCoefficientFile(const std::string& path, CorrectionModel& model, std::string& error);

// The same reading of a file's text; `error` does not name the file.
bool parseCoefficientText(std::string_view text, CorrectionModel& model, std::string& error);

} // namespace ventrix
