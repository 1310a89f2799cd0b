/*
 * Scores a fit on records it has not seen, and uses that score to pick a ridge weight.
 * checkHeldOut refits the run once per part with that part's windows subtracted from the totals,
 * then reads the survey once and sends each record of a part to both the run's own model and the
 * model fitted without that part. The two sets of series are band-passed and judged separately,
 * and their figures are joined again by part index. chooseRidge repeats the whole check for each
 * weight of the grid and keeps a ridge only if the parts agree that it helps.
 */
#include "quality/held_out.h"

#include "quality/apply_survey.h"
#include "solver/finalise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ventrix {

namespace {

std::string partName(const RunState& run, const HeldOutPart& part) {
    if (part.byHeading) {
        std::string name = "heading " + compassPoint(part.headingDegrees) + " (records ";
        for (std::size_t i = 0; i < part.stretches.size(); ++i) {
            // Stretches are zero-based with an exclusive end, while names count from one
            // inclusively: the stretch 0 to 250 prints as 1-250, so only the start is shifted.
            name += (i == 0 ? "" : ", ") + std::to_string(part.stretches[i].first + 1) + "-" +
                    std::to_string(part.stretches[i].second);
        }
        return name + ")";
    }
    if (!part.byLine) {
        return "records " + std::to_string(part.firstRecord + 1) + "-" +
               std::to_string(part.endRecord);
    }
    // Group 0 stands for records read before a header, so group g belongs to entry g - 1. This
    // test must precede the lookup below, where group 0 would wrap round to a huge index.
    if (part.headerGroup == 0 || part.headerGroup > run.lines.lineEntryCount()) {
        return recordsBeforeFirstHeader;
    }
    return run.lines.entries[part.headerGroup - 1].text.data();
}

// The run finalised again from `before` without `part`'s windows.
RunState fitWithout(const RunState& run, const RunBeforeFinalising& before, const HeldOutPart& part,
                    const RunConfig& config, CoefficientService* service) {
    // Only what finalising starts from is filled in; the survey lines are left out, since part
    // names are taken from the run itself. The settings are copied whole, so a trial ridge weight
    // set by chooseRidge also applies to every fit without a part.
    RunState fit;
    fit.settings = run.settings;
    fit.values = run.values;
    fit.totals = before.totals;
    fit.normal = totalsWithout(before.normal, part.sums);
    finaliseCoefficients(fit, config, service);
    return fit;
}

// Each part's held-out std (nT) after `slope` times its band-passed altitude is taken out.
std::vector<double> partsBeyondAltitude(const std::vector<LineCurves>& field,
                                        const std::vector<LineCurves>& height, double slope) {
    std::vector<double> stds;
    for (std::size_t p = 0; p < field.size(); ++p) {
        const std::vector<double>& f = field[p].after;
        const std::vector<double>& h = height[p].after;
        double n = 0, sum = 0, squares = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double left = f[i] - slope * h[i];
            n += 1;
            sum += left;
            squares += left * left;
        }
        // Each part's own mean is removed, so an offset between parts does not show here although
        // it does in the pooled figure. Rounding can push the variance of a nearly constant series
        // just below zero, hence the clamp before the root.
        stds.push_back(n > 1 ? std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0))
                             : std::numeric_limits<double>::quiet_NaN());
    }
    return stds;
}

// The held-out series' band-passed values less the gradient times the band-passed altitude of
// the same records (without a gradient, the multiple that explains most of them), pooled over
// the parts: their std, nT. `records` holds, per part, the survey's index of each record of
// its held-out series.
double stdBeyondAltitude(const std::vector<LineRecords>& heldOut,
                         const std::vector<std::vector<std::int64_t>>& records,
                         const QualityReport& heldOutReport, const SurveyHeights& heights,
                         const BandPassBand& band, double edgeSeconds,
                         std::vector<double>& perPart) {
    const std::vector<float>& altitudes = heights.altitudes;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The altitudes in the held-out series' own stretches, so that the band-pass treats both
    // alike value for value.
    std::vector<LineRecords> series(heldOut.size());
    for (std::size_t p = 0; p < heldOut.size(); ++p) {
        series[p].name = heldOut[p].name;
        series[p].records = heldOut[p].records;
        for (const LineRecords::Stretch& stretch : heldOut[p].stretches) {
            LineRecords::Stretch copy;
            copy.firstRecord = stretch.firstRecord;
            for (std::size_t i = 0; i < stretch.after.size(); ++i) {
                // firstRecord counts within the held-out series, not within the survey; records[p]
                // translates that position into the survey's index, by which the altitudes are
                // stored.
                const auto k = static_cast<std::size_t>(stretch.firstRecord) + i;
                if (k >= records[p].size() ||
                    static_cast<std::size_t>(records[p][k]) >= altitudes.size()) {
                    return nan;
                }
                const double height = altitudes[static_cast<std::size_t>(records[p][k])];
                // The height fills both columns because a series carries a value before and after
                // compensation; only the after curve is read below.
                copy.before.push_back(height);
                copy.after.push_back(height);
            }
            series[p].stretches.push_back(std::move(copy));
        }
    }
    QualityReport heightReport;
    if (!judgeCompensation(series, band, edgeSeconds, heightReport) ||
        heightReport.curves.size() != heldOutReport.curves.size()) {
        return nan;
    }
    double n = 0, r = 0, a = 0, rr = 0, aa = 0, ra = 0;
    for (std::size_t p = 0; p < heldOutReport.curves.size(); ++p) {
        const std::vector<double>& field = heldOutReport.curves[p].after;
        const std::vector<double>& height = heightReport.curves[p].after;
        // Field and height are paired by position, so curves of different length cannot be
        // compared and the figure is given up.
        if (field.size() != height.size()) {
            return nan;
        }
        for (std::size_t i = 0; i < field.size(); ++i) {
            n += 1;
            r += field[i];
            a += height[i];
            rr += field[i] * field[i];
            aa += height[i] * height[i];
            ra += field[i] * height[i];
        }
    }
    if (!(n > 1)) {
        return nan;
    }
    const double fieldVariance = rr / n - (r / n) * (r / n);
    const double heightVariance = aa / n - (a / n) * (a / n);
    const double covariance = ra / n - (r / n) * (a / n);
    double left = fieldVariance;
    if (std::isfinite(heights.gradient)) {
        const double g = heights.gradient;
        // The variance of field - g * height, from the pooled sums. With field variance 4, height
        // variance 9, covariance 3 and g = 0.5 it is 4 + 2.25 - 3 = 3.25.
        left += g * g * heightVariance - 2 * g * covariance;
    } else if (heightVariance > 0) {
        // This is what a least-squares multiple of the height leaves: with the same variances and
        // covariance, 4 - 9 / 9 = 3, for a slope of 3 / 9. A height that does not vary explains
        // nothing, so the field variance then stands and the slope is 0.
        left -= covariance * covariance / heightVariance;
    }
    const double slope = std::isfinite(heights.gradient) ? heights.gradient
                         : heightVariance > 0            ? covariance / heightVariance
                                                         : 0;
    // Written only on success; the early returns above leave the caller's vector as it was.
    perPart = partsBeyondAltitude(heldOutReport.curves, heightReport.curves, slope);
    return std::sqrt(std::max(left, 0.0));
}

} // namespace

bool checkHeldOut(const RunState& run, const RunBeforeFinalising& before, const HeldOutSums& sums,
                  const RunConfig& config, CoefficientService* service, const BandPassBand& band,
                  ValidationResult& result, std::string& error, const SurveyHeights* heights) {
    // Starting afresh keeps parts and figures of an earlier check out of this one.
    result = ValidationResult{};
    result.band = band;
    const std::vector<HeldOutPart> parts =
        sums.parts(before.totals.dataRecordCount, std::max(run.settings.dataWidth - 1, 0));
    result.byLine = !parts.empty() && parts.front().byLine;
    result.byHeading = !parts.empty() && parts.front().byHeading;
    std::vector<LineRecords> heldOut(parts.size());
    std::vector<LineRecords> inSample(parts.size());
    // Per part, the survey's index of each record its held-out series takes.
    std::vector<std::vector<std::int64_t>> heldOutRecords(heights != nullptr ? parts.size() : 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        HeldOutFigures figures;
        figures.name = partName(run, parts[p]);
        figures.windows = parts[p].sums.windows;
        const RunState fit = fitWithout(run, before, parts[p], config, service);
        figures.diagnostics = fit.diagnostics16;
        // An unfinished service exchange disqualifies the fit just as an unsolved unknown does;
        // the router below then gives the part no held-out records, only in-sample ones.
        figures.fitted =
            fit.diagnostics16.remaining == 0 && fit.exchange.status == ExchangeStatus::Complete;
        figures.model = {fit.normalisingField, fit.reportCoefficients};
        heldOut[p].name = inSample[p].name = figures.name;
        result.parts.push_back(figures);
    }

    // Survey lines are found by the headers read before a record; blocks by its index.
    std::vector<int> partOfGroup;
    if (result.byLine) {
        // The table is sized by the last part's group, so that group must be the highest. Groups
        // without a part stay at -1: parts for groups 1 and 3 give {-1, 0, -1, 1}.
        partOfGroup.assign(parts.back().headerGroup + 1, -1);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            partOfGroup[parts[p].headerGroup] = static_cast<int>(p);
        }
    }
    const CorrectionModel full{run.normalisingField, run.reportCoefficients};
    const RecordRouter route = [&](std::int64_t record, std::size_t headers,
                                   RecordTarget* targets) {
        int p = -1;
        if (result.byLine) {
            p = headers < partOfGroup.size() ? partOfGroup[headers] : -1;
        } else {
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i].holds(record)) {
                    p = static_cast<int>(i);
                }
            }
        }
        // A record outside the parts gets no target, so it enters neither the held-out nor the
        // in-sample figures.
        if (p < 0) {
            return 0;
        }
        const auto i = static_cast<std::size_t>(p);
        int count = 0;
        targets[count++] = {&full, &inSample[i]};
        if (result.parts[i].fitted) {
            // The router hands out pointers into result.parts, heldOut and inSample, so none of
            // these may grow or be reallocated until the survey has been read.
            targets[count++] = {&result.parts[i].model, &heldOut[i]};
            if (heights != nullptr) {
                // Kept in step with the records sent to heldOut[i], so that stdBeyondAltitude can
                // find the altitude of each one by its position in the series.
                heldOutRecords[i].push_back(record);
            }
        }
        return count;
    };
    int openError = 0;
    if (!applyByRecord(run.settings.inputPath, run.settings.columns, run.settings.recordChecks,
                       route, openError)) {
        error = "cannot read the survey again for the held-out check: " +
                std::string(std::strerror(openError));
        return false;
    }
    QualityReport heldOutReport;
    QualityReport inSampleReport;
    if (!judgeCompensation(heldOut, band, result.edgeSeconds, heldOutReport) ||
        !judgeCompensation(inSample, band, result.edgeSeconds, inSampleReport)) {
        error = "the band-pass cannot be designed for a rate of " + std::to_string(band.rateHz) +
                " records a second";
        return false;
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // The reports are matched to the parts by position, which is why both series vectors have
        // an entry for each part, even one without a usable fit.
        result.parts[p].heldOut = heldOutReport.lines[p];
        result.parts[p].inSample = inSampleReport.lines[p];
    }
    result.pooledHeldOut = heldOutReport.whole;
    result.pooledInSample = inSampleReport.whole;
    if (heights != nullptr) {
        // Failure here is no error: the figure stays not-a-number and the rest of the check still
        // holds.
        result.heldOutStdBeyondAltitude =
            stdBeyondAltitude(heldOut, heldOutRecords, heldOutReport, *heights, band,
                              result.edgeSeconds, result.partStdsBeyondAltitude);
    }
    return true;
}

std::string validationTable(const ValidationResult& result) {
    std::string table =
        result.byLine      ? "held-out check: each survey line fitted without its own windows\n"
        : result.byHeading ? "held-out check: each heading fitted without its own windows\n"
                           : "held-out check: each quarter of the records fitted without its "
                             "own windows\n";
    char row[256];
    std::snprintf(row, sizeof row, "%-30s %9s %8s %12s %12s %12s %12s\n", "part left out",
                  "records", "windows", "std before", "std after", "held-out IR", "in-sample IR");
    table += row;
    auto add = [&](const std::string& name, std::int64_t windows, const LineFigures& heldOut,
                   const LineFigures& inSample) {
        // The record count comes from the in-sample figures because these exist even for a part
        // whose own fit failed and which has no held-out records.
        std::snprintf(row, sizeof row, "%-30s %9lld %8lld %12.6g %12.6g %12.4g %12.4g\n",
                      name.c_str(), static_cast<long long>(inSample.records),
                      static_cast<long long>(windows), heldOut.before.standardDeviation,
                      heldOut.after.standardDeviation, heldOut.improvementRatio,
                      inSample.improvementRatio);
        table += row;
    };
    std::int64_t windows = 0;
    for (const HeldOutFigures& part : result.parts) {
        add(part.name, part.windows, part.heldOut, part.inSample);
        windows += part.windows;
    }
    add("pooled", windows, result.pooledHeldOut, result.pooledInSample);
    // An otherwise empty report, filled with just the band and the edge so that describeBand can
    // word them.
    QualityReport band;
    band.band = result.band;
    band.edgeSeconds = result.edgeSeconds;
    table += "nT; band-passed " + describeBand(band) +
             "; std after and held-out IR from the fit without the part, in-sample IR from the "
             "run's own fit on the same records\n";
    return table;
}

const std::vector<double>& ridgeGrid() {
    // Zero must stay first and the weights ascending: chooseRidge takes the first trial as the fit
    // without ridge, and settles ties in favour of the earlier weight.
    static const std::vector<double> grid = {0, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1};
    return grid;
}

PartGain partGain(const std::vector<double>& plain, const std::vector<double>& trial) {
    PartGain gain;
    const std::size_t n = plain.size();
    if (n < 2 || trial.size() != n) {
        return gain;
    }
    double sum = 0, squares = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const double g = plain[p] - trial[p];
        sum += g;
        squares += g * g;
    }
    const double count = static_cast<double>(n);
    gain.mean = sum / count;
    // The sample variance of the gains, from their sums. Gains of 1, 1 and 2 have mean 1.333 and
    // squares 6, so the spread is (6 - 5.333) / 2 = 0.333 and the standard error sqrt(0.333 / 3) =
    // 0.333.
    const double spread = std::max(squares - count * gain.mean * gain.mean, 0.0) / (count - 1);
    gain.error = std::sqrt(spread / count);
    return gain;
}

bool gainIsReal(const PartGain& gain) {
    // With a mean of 1.333 and an error of 0.333 the gain counts, as 1.333 exceeds 0.667.
    // Not-a-number compares false, so a gain that could not be worked out is not real.
    return gain.mean > 0 && gain.mean > ridgeGainErrors * gain.error;
}

bool ridgeGainIsReal(const RidgeTrial& plain, const RidgeTrial& trial) {
    return gainIsReal(partGain(plain.partStds, trial.partStds));
}

bool chooseRidge(const RunState& run, const RunBeforeFinalising& before, const HeldOutSums& sums,
                 const RunConfig& config, CoefficientService* service, const BandPassBand& band,
                 double& ridge, ValidationResult& best, std::vector<RidgeTrial>& trials,
                 std::string& error, const SurveyHeights* heights) {
    trials.clear();
    bool found = false;
    double bestStd = 0;
    ValidationResult plainResult;
    // Each weight costs one finalisation of the whole run plus, if that succeeds, one per part and
    // another read of the survey: with four parts, up to 8 * 5 = 40 finalisations.
    for (const double weight : ridgeGrid()) {
        RunState trial;
        trial.settings = run.settings;
        trial.settings.ridge = weight;
        trial.values = run.values;
        // checkHeldOut names the parts from the lines of the run it is given, so the trial needs
        // them too.
        trial.lines = run.lines;
        trial.totals = before.totals;
        trial.normal = before.normal;
        finaliseCoefficients(trial, config, service);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The values are positional and must follow the order of RidgeTrial's fields. The figures
        // start as not-a-number, so a weight that fails below is still listed, without a score.
        RidgeTrial tried{weight, nan, nan, nan, trial.diagnostics16.smallestPivot, nan, {}, {}};
        ValidationResult result;
        if (trial.diagnostics16.remaining == 0 &&
            trial.exchange.status == ExchangeStatus::Complete &&
            checkHeldOut(trial, before, sums, config, service, band, result, error, heights) &&
            std::isfinite(result.pooledHeldOut.after.standardDeviation)) {
            tried.heldOutStd = result.pooledHeldOut.after.standardDeviation;
            tried.heldOutRatio = result.heldOutRatio();
            tried.inSampleRatio = result.inSampleRatio();
            tried.heldOutStdBeyondAltitude = result.heldOutStdBeyondAltitude;
            tried.partStdsBeyondAltitude = result.partStdsBeyondAltitude;
            for (const HeldOutFigures& part : result.parts) {
                tried.partStds.push_back(part.heldOut.after.standardDeviation);
            }
            const double score = heights != nullptr && std::isfinite(tried.heldOutStdBeyondAltitude)
                                     ? tried.heldOutStdBeyondAltitude
                                     : tried.heldOutStd;
            if (weight == 0) {
                // Kept aside because best may be overwritten by a later weight, yet the test after
                // the loop may have to return to no ridge.
                plainResult = result;
            }
            // The strict comparison keeps the earlier, smaller weight on a tie.
            if (!found || score < bestStd) {
                found = true;
                bestStd = score;
                ridge = weight;
                best = result;
            }
        }
        trials.push_back(tried);
    }
    // A gain the parts do not agree on is the noise of the check: no ridge then.
    if (found && ridge > 0 && !trials.empty() && trials.front().ridge == 0 &&
        std::isfinite(trials.front().heldOutStd)) {
        // Exact comparison is sound here, and the search cannot miss, because ridge was copied
        // from a weight that is in trials.
        const auto chosen = std::find_if(trials.begin(), trials.end(),
                                         [&](const RidgeTrial& t) { return t.ridge == ridge; });
        if (!ridgeGainIsReal(trials.front(), *chosen)) {
            ridge = 0;
            best = plainResult;
        }
    }
    // An error left by checkHeldOut is more specific and is kept. It can also remain set when
    // another weight succeeded, so callers must go by the return value; on false, ridge and best
    // are unchanged.
    if (!found && error.empty()) {
        error = "no ridge weight gave a fit that could be checked";
    }
    return found;
}

} // namespace ventrix
