#pragma once

#include <array>

namespace ventrix {

// The 16 model coefficients in term order: 0-2 hard x, y, z; 3-7 soft x*y, y*y, z*x, z*y, z*z;
// 8-15 dynamic dx*y, dx*z, dy*x, dy*y, dy*z, dz*x, dz*y, dz*z.
using Coefficients = std::array<double, 16>;

} // namespace ventrix
