#pragma once

#include "cli/tune_output.h"
#include "quality/held_out.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace ventrix {

// How much less one row leaves than another: the difference of their scores (nT, and as a
// share of the other's) and the gain over the held-out parts, part by part, with its noise.
struct TuneMargin {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t other = none; // the row compared with; none: there is no such row
    double difference = std::numeric_limits<double>::quiet_NaN(); // nT
    double percent = std::numeric_limits<double>::quiet_NaN();    // of the other's score
    PartGain gain;     // the other's part scores less this row's
    bool real = false; // gainIsReal(gain)
};

// What tune recommends from its ranked rows (best first), and why.
struct TuneChoice {
    bool found = false;          // the best row could be checked
    std::size_t recommended = 0; // index of the row recommended
    TuneMargin bestOverNext;     // the best row (index 0) over the next one
    TuneMargin bestOverReadme;   // the best row over the README's setting
    TuneMargin bestOverChosen;   // the best row over the one recommended, when not the best
};

// How many departures from the README's setting a row makes: 0 for it, 1 for any other
// setting without ridge or field scaling, and 1 more for each of those.
int tuneComplexity(const TuneRow& row);

// The rule: the best-ranked row is recommended only when it beats every simpler row by more
// than its noise. Of the rows ranked with it (the same side of the vertical-gradient rule,
// checked) whose part scores the best does not beat beyond their noise (gainIsReal of its gain
// over them: the mean over the parts above twice its standard error), the least complex is
// recommended, the better ranked of equals. With the parts' figures missing or unmatched no
// gain is shown, and the simpler row stands.
TuneChoice chooseTuneRow(const std::vector<TuneRow>& rows);

// `row` (index into `rows`) against `other`.
TuneMargin tuneMargin(const std::vector<TuneRow>& rows, std::size_t row, std::size_t other);

} // namespace ventrix
