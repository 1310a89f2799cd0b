#pragma once

#include "quality/quality_figures.h"

#include <limits>

namespace ventrix {

// How much a fit made without a part raised the band's variance on that part, and the noise of
// that figure: the interference left and the noise come in bursts (a manoeuvre, a gust), so a
// part's held-out improvement ratio can fall below 1 by what one burst happened to do.
struct PartWorsening {
    // The mean over the part's band-passed values of after^2 - before^2, each about its mean:
    // the variance the fit added, nT^2 (negative: it removed some).
    double increase = std::numeric_limits<double>::quiet_NaN();
    // Its standard error from the spread of the same mean over consecutive blocks of the
    // values, each a period of the band's lower edge long (10 s for 0.1 Hz), which are about
    // independent of each other; not-a-number with fewer than two blocks.
    double error = std::numeric_limits<double>::quiet_NaN();
    int blocks = 0;
};

// A part is worse beyond its noise when the variance the fit added exceeds this many of its
// standard errors: the house's rule for a gain over the parts (--ridge auto) turned to a loss.
constexpr double worseningErrors = 2;

// The worsening of one part from its band-passed curves before and after compensation by the
// fit without it, in blocks of the band's `lowHz` period at `rateHz` records a second.
PartWorsening partWorsening(const LineCurves& curves, double lowHz, double rateHz);

// Whether `w` shows the part made worse beyond its noise; true where the noise cannot be
// measured (fewer than two blocks), so that a doubt is never dropped for want of figures.
bool worseBeyondNoise(const PartWorsening& w);

} // namespace ventrix
