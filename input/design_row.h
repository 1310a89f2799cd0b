#pragma once

#include "input/survey_record.h"

#include <array>

namespace ventrix {

// Which nuisance columns the regression rows carry; bit 0 set means altitude is a column.
enum class CoordinateMode : int {
    None = 0, // constant, fiducial
    H = 1,    // altitude, constant, fiducial
    XY = 2,   // constant, east, north
    HXY = 3,  // altitude, constant, east, north
};

constexpr bool hasAltitudeColumn(CoordinateMode mode) {
    return (static_cast<int>(mode) & 1) != 0;
}
constexpr bool hasFiducialColumn(CoordinateMode mode) {
    return static_cast<int>(mode) < 2;
}

// Mode names as the report prints them.
const char* modeName(CoordinateMode mode);

// Number of model terms and of columns in a regression row.
constexpr int modelTermCount = 16;
constexpr int designRowSize = 21; // target, 16 model terms, up to 4 nuisance columns
constexpr int firstNuisanceIndex = 17;

// One regression row: index 0 the target (nT relative to the first record), 1 to 16 the model
// terms x, y, z, xy, yy, zx, zy, zz, dx y, dx z, dy x, dy y, dy z, dz x, dz y, dz z, and from 17
// on the nuisance columns of the mode. Unused indexes are exactly 0.
using DesignRow = std::array<double, designRowSize>;

// Length of one degree of arc on a sphere of radius 6,400 km, in metres. Written as a literal:
// a value computed at run time can differ in the last bit, and that bit reaches the report.
constexpr double metresPerDegree = 111701.07212763709;
// The constant column is large so that it dominates the nuisance search and is projected out.
constexpr double constantColumnValue = 1e9;

// Fills `row` from the current record and the one before it in the same stretch, using the
// run's bases and line count from `totals`.
void buildDesignRow(DesignRow& row, const SurveySample& previous, const SurveySample& current,
                    const RunTotals& totals, CoordinateMode mode);
// The same with the line count the current record was read at.
void buildDesignRowAt(DesignRow& row, const SurveySample& previous, const SurveySample& current,
                      const RunTotals& totals, std::int64_t lineCounter, CoordinateMode mode);

} // namespace ventrix
