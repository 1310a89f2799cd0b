/*
 * Computes one regression row from two consecutive samples: the target, products of the current
 * flux values, products of their changes with those values, and last the nuisance columns.
 * buildDesignRow passes on the line count held in totals, while buildDesignRowAt takes it as an
 * argument and does not look at the one in totals.
 */
#include "input/design_row.h"

namespace ventrix {

const char* modeName(CoordinateMode mode) {
    switch (mode) {
    case CoordinateMode::None:
        return "";
    case CoordinateMode::H:
        return "H";
    case CoordinateMode::XY:
        return "XY";
    case CoordinateMode::HXY:
        return "HXY";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

void buildDesignRow(DesignRow& row, const SurveySample& previous, const SurveySample& current,
                    const RunTotals& totals, CoordinateMode mode) {
    buildDesignRowAt(row, previous, current, totals, totals.lineCounter, mode);
}

void buildDesignRowAt(DesignRow& row, const SurveySample& previous, const SurveySample& current,
                      const RunTotals& totals, std::int64_t lineCounter, CoordinateMode mode) {
    // Clears what an earlier row left: mode None writes nuisance indexes 17 and 18 only, so 19 and
    // 20 keep this 0.
    row.fill(0.0);
    row[0] = current.mag - static_cast<double>(totals.baseMag);

    const double x = current.fluxX;
    const double y = current.fluxY;
    const double z = current.fluxZ;
    row[1] = x;
    row[2] = y;
    row[3] = z;
    // Products of two single-precision values: exact in double precision.
    row[4] = x * y;
    row[5] = y * y;
    row[6] = z * x;
    row[7] = z * y;
    row[8] = z * z;

    // Two samples with equal flux values give changes of 0, and so zeros in 9 to 16.
    const double dx = x - static_cast<double>(previous.fluxX);
    const double dy = y - static_cast<double>(previous.fluxY);
    const double dz = z - static_cast<double>(previous.fluxZ);
    row[9] = dx * y;
    row[10] = dx * z;
    row[11] = dy * x;
    row[12] = dy * y;
    row[13] = dy * z;
    row[14] = dz * x;
    row[15] = dz * y;
    row[16] = dz * z;

    // k moves past each column written, so the constant is at 17 without altitude and at 18 with
    // it.
    std::size_t k = firstNuisanceIndex;
    if (hasAltitudeColumn(mode)) {
        row[k++] = static_cast<double>(current.altitude) - static_cast<double>(totals.baseAltitude);
    }
    row[k++] = constantColumnValue;
    if (hasFiducialColumn(mode)) {
        row[k++] = static_cast<double>(lineCounter);
    } else {
        // No cosine-of-latitude factor: both offsets are scaled alike.
        row[k] = (current.longitude - static_cast<double>(totals.baseLongitude)) * metresPerDegree;
        // In mode HXY k is 19 here, so this fills index 20, the row's last.
        row[k + 1] =
            (current.latitude - static_cast<double>(totals.baseLatitude)) * metresPerDegree;
    }
}

} // namespace ventrix
