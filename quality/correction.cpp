/*
 * Evaluates one record with every product taken in double, although the cosines arrive in single
 * precision.
 */
#include "quality/correction.h"

namespace ventrix {

CorrectedRecord correctRecord(const CorrectionModel& model, const SurveySample& current,
                              const SurveySample* previous) {
    const Coefficients& c = model.coefficients;
    const double x = current.fluxX;
    const double y = current.fluxY;
    const double z = current.fluxZ;
    double dx = 0;
    double dy = 0;
    double dz = 0;
    if (previous != nullptr) {
        dx = x - static_cast<double>(previous->fluxX);
        dy = y - static_cast<double>(previous->fluxY);
        dz = z - static_cast<double>(previous->fluxZ);
    }
    CorrectedRecord r;
    r.hard = x * c[0] + y * c[1] + z * c[2];
    // The squares of direction cosines sum to 1, so x x needs no coefficient of its own and the
    // numbering goes on with c3 at x y.
    r.soft = x * x * 0.0 + x * y * c[3] + y * y * c[4] + z * x * c[5] + z * y * c[6] + z * z * c[7];
    r.dynamic = dx * y * c[8] + dx * z * c[9] + dy * x * c[10] + dy * y * c[11] + dy * z * c[12] +
                dz * x * c[13] + dz * y * c[14] + dz * z * c[15];
    // At mag equal to the normalising field the factor is 1; at 1% more field the soft and dynamic
    // parts grow by 1%.
    r.magCr = current.mag - r.hard - (r.soft + r.dynamic) * current.mag / model.normalisingField;
    r.interference = current.mag - r.magCr;
    return r;
}

} // namespace ventrix
