#pragma once

#include "quality/correction.h"
#include "quality/figure_of_merit.h"

#include <string>

namespace ventrix {

// One set of coefficients as compare shows it: its file and, when a survey was given, what it
// leaves of the survey's field.
struct ComparedSet {
    std::string path;
    CorrectionModel model;
    // Each term's standard error (nT), not-a-number where the report gives none.
    Coefficients standardErrors;
    bool applied = false;
    LineFigures whole; // the whole file's band-passed figures
    FigureOfMerit fom;
    Verdict verdict;
};

// A change of a term is called significant when it exceeds this many of its standard errors,
// sqrt(seA^2 + seB^2): about a 5 % chance for two calibrations of an unchanged aircraft.
inline constexpr double significantErrors = 2;

// The terms of both sets side by side with B - A, its standard error, whether it is
// significant, and the change relative to A; LF line ends.
std::string termsTable(const ComparedSet& a, const ComparedSet& b);

// Both sets applied to `survey`: std and peak-to-peak after, improvement ratio, FOM before and
// after, and each set's verdict; LF line ends.
std::string appliedTable(const ComparedSet& a, const ComparedSet& b, const std::string& survey,
                         const VerdictInputs& inputs);

} // namespace ventrix
