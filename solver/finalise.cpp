#include "solver/finalise.h"

#include "solver/full_pivot_solver.h"

namespace ventrix {

void finaliseCoefficients(RunState& run, const RunConfig& config, CoefficientService* service) {
    NormalTotals& normal = run.normal;
    const double k = config.taperExponent;
    for (double& value : normal.rhs16) {
        value /= k;
    }
    // Terms not solved for get an identity row and column with a zero right-hand side, so
    // they come out as 0.
    for (auto r = static_cast<std::size_t>(run.values.keptTerms); r < solvedTerms; ++r) {
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            normal.matrix16[r][i] = 0;
            normal.matrix16[i][r] = 0;
        }
        normal.matrix16[r][r] = 1;
        normal.rhs16[r] = 0;
    }
    // Ridge: each kept term's diagonal grows by its own multiple, so the weight does not depend
    // on the terms' scales. None at all when not asked for, so the plain fit is untouched.
    if (run.settings.ridge > 0) {
        for (std::size_t r = 0; r < static_cast<std::size_t>(run.values.keptTerms); ++r) {
            normal.matrix16[r][r] += run.settings.ridge * normal.matrix16[r][r];
        }
    }
    // A solve that gives up leaves the right-hand side in place, and the run carries on with it.
    FullPivotSolver(normal.rhs16, normal.matrix16, normal.rhs16, run.diagnostics);
    run.diagnostics16 = run.diagnostics;
    run.coefficients = normal.rhs16;
    if (hasAltitudeColumn(run.settings.coordinateMode)) {
        FullPivotSolver(normal.rhs17, normal.matrix17, normal.rhs17, run.diagnostics);
        run.altitudeGradient = normal.rhs17[16];
    }

    // No guard: a run without data records gives not-a-number means, and the report shows them.
    RunTotals& totals = run.totals;
    const auto count = static_cast<double>(totals.dataRecordCount);
    totals.sumFluxMagnitude /= count;
    totals.sumMag /= count;
    totals.sumLongitude /= count;
    totals.sumLatitude /= count;
    totals.sumAltitude /= count;
    const double meanMag = totals.sumMag;
    const double average = run.settings.averageField;
    run.normalisingField = average > 0 ? average : meanMag;

    Coefficients& c = run.coefficients;
    // Columns fitted at mag / (first record's field) give terms at that field: bring them to
    // the mean field, where the unscaled fit has them.
    if (run.settings.fieldScaled) {
        const double toMean = meanMag / static_cast<double>(totals.baseMag);
        for (std::size_t i = 3; i < c.size(); ++i) {
            c[i] *= toMean;
        }
    }
    run.exchange = exchangeHardTerms(c, config.serviceAddress, service);
    // Hard terms scaled for another exponent are off by the ratio of the two: not finished.
    if (run.exchange.status == ExchangeStatus::Complete && run.exchange.taperGiven &&
        run.exchange.answeredTaper != k) {
        run.exchange.status = ExchangeStatus::TaperMismatch;
    }
    for (std::size_t i = 3; i < c.size(); ++i) {
        c[i] *= k;
    }
    const double factor = run.normalisingField / meanMag;
    for (std::size_t i = 0; i < c.size(); ++i) {
        run.reportCoefficients[i] = i < 3 ? c[i] : factor * c[i];
    }
}

} // namespace ventrix
