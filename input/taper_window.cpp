#include "input/taper_window.h"

#include <cmath>

namespace ventrix {

namespace {
constexpr double pi = 3.141592653589793;
// Below this |pi u| the quotient sin(t)/t is 1 to double precision.
constexpr double sincCutoff = 1e-9;
} // namespace

double TaperWindow::operator()(double u) const {
    if (!(std::fabs(u) < 1.0)) {
        return 0.0;
    }
    if (u == 0.0) {
        return 1.0;
    }
    const double t = pi * u;
    const double s = std::fabs(t) < sincCutoff ? 1.0 : std::sin(t) / t;
    return std::pow(s, m_taperExponent);
}

} // namespace ventrix
