#pragma once

#include "input/survey_record.h"
#include "solver/coefficients.h"

namespace ventrix {

// What the correction formula of a report holds: the coefficients as the report prints them
// (the soft and dynamic ones scaled for the normalising field) and that field.
struct CorrectionModel {
    double normalisingField = 0; // v, nT
    Coefficients coefficients{}; // nT, term order of the model
};

// The parts of the correction of one record, nT.
struct CorrectedRecord {
    double hard = 0;
    double soft = 0;         // at the normalising field
    double dynamic = 0;      // at the normalising field; 0 for the first record of a stretch
    double magCr = 0;        // compensated total field
    double interference = 0; // mag - magCr
};

// Evaluates the report's correction formula on one record, in the formula's own order:
// hard = x c0 + y c1 + z c2, soft = x x 0 + x y c3 + ... + z z c7, dynamic = dx y c8 + ... +
// dz z c15 and magCr = mag - hard - (soft + dynamic) * mag / v. `current` holds the direction
// cosines as the reader leaves them (single precision, the values the coefficients were fitted
// on); dx, dy, dz are their changes from `previous`, the record before in the same stretch, or
// 0 when `previous` is null (the first record of a stretch). Nothing is guarded: a zero
// fluxgate vector or a zero field gives not-a-number values.
CorrectedRecord correctRecord(const CorrectionModel& model, const SurveySample& current,
                              const SurveySample* previous);

} // namespace ventrix
