#pragma once

#include "quality/correction.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ventrix {

// What `ventrix compute --json` writes as format.name and format.version. Reports of the
// versions from oldestCoefficientFormatVersion on hold the coefficients under the same keys and
// are read; a JSON of another name or version is refused.
inline constexpr char coefficientFormatName[] = "ventrix-coefficients";
inline constexpr int coefficientFormatVersion = 3;
inline constexpr int oldestCoefficientFormatVersion = 2;

// A coefficients file is a few kilobytes; a larger one is refused before it is read.
inline constexpr std::size_t coefficientFileLimit = 1024 * 1024;

// Reads the normalising field and the 16 coefficients from the file at `path`: the JSON that
// `ventrix compute --json` writes (other keys are ignored) or the text report (its coefficient
// block, read line by line, checked against the correction formula that closes the report).
// False with `error` naming the file and what is missing or wrong; a report that says it is
// not valid, holds a number that is not finite, or a normalising field outside the Earth's
// field, is refused. Never throws on the file's content.
bool readCoefficientFile(const std::string& path, CorrectionModel& model, std::string& error);

// The same reading of a file's text; `error` does not name the file.
bool parseCoefficientText(std::string_view text, CorrectionModel& model, std::string& error);

// The standard error of each term (nT, in term order) that the JSON report at `path` gives in
// "standardErrors" (compute writes them with its held-out check); not-a-number for a term it
// gives none for, and for every term of a text report or of a file that cannot be read (the
// coefficients' own reading tells why). Never throws on the file's content.
Coefficients readStandardErrors(const std::string& path);

} // namespace ventrix
