/*
 * Gets a survey's altitudes by running the apply step with a neutral correction and keeping only
 * what it read. That one result feeds two views: a flat array indexed by file record, and the
 * altitudes cut into the field's stretches and put through the band-pass in the field's place. The
 * public functions differ only in which views they take, and they reset their outputs before
 * reading, so a failed read leaves no earlier values behind.
 */
#include "quality/survey_heights.h"

#include "quality/apply_survey.h"
#include "quality/quality_figures.h"

#include <cmath>
#include <limits>

namespace ventrix {

namespace {

// The survey's records as apply reads them, through a correction that changes nothing.
bool readSurvey(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                ApplyResult& read, int& openError) {
    CorrectionModel none;
    none.normalisingField = 1;
    if (!applyCorrection(path, none, false, read, columns, checks)) {
        // Set only on failure: after a successful read the caller's openError keeps whatever it
        // held.
        openError = read.openError;
        return false;
    }
    return true;
}

// Spreads each line's altitudes from its firstFileRecord on: with firstFileRecord 100, the line's
// fourth altitude lands at index 103. Records that no line covers stay not-a-number, so indices
// still match the file's data records, and an index past dataRecords is dropped.
std::vector<float> altitudesOf(const ApplyResult& read) {
    std::vector<float> altitudes(static_cast<std::size_t>(read.dataRecords),
                                 std::numeric_limits<float>::quiet_NaN());
    for (const LineRecords& line : read.lines) {
        for (std::size_t i = 0; i < line.altitudes.size(); ++i) {
            const auto at = static_cast<std::size_t>(line.firstFileRecord) + i;
            if (at < altitudes.size()) {
                altitudes[at] = line.altitudes[i];
            }
        }
    }
    return altitudes;
}

double bandStdOf(const ApplyResult& read, const BandPassBand& band) {
    // The altitudes in the field's own stretches, so that the band-pass treats both alike.
    std::vector<LineRecords> series(read.lines.size());
    for (std::size_t l = 0; l < read.lines.size(); ++l) {
        const LineRecords& line = read.lines[l];
        series[l].name = line.name;
        series[l].records = line.records;
        for (const LineRecords::Stretch& stretch : line.stretches) {
            LineRecords::Stretch copy;
            copy.firstRecord = stretch.firstRecord;
            for (std::size_t i = 0; i < stretch.before.size(); ++i) {
                // stretch.firstRecord counts from the start of the line, not of the file: in a
                // stretch starting at 40, i = 2 takes the line's altitude 42. Only the length of
                // stretch.before matters here; its field values are not used.
                const auto k = static_cast<std::size_t>(stretch.firstRecord) + i;
                const double height =
                    k < line.altitudes.size() ? static_cast<double>(line.altitudes[k]) : NAN;
                // Both sides get the same height, because the judgement compares a before with an
                // after; only the before figure is read below.
                copy.before.push_back(height);
                copy.after.push_back(height);
            }
            series[l].stretches.push_back(std::move(copy));
        }
    }
    QualityReport report;
    if (judgeCompensation(series, band, defaultEdgeSeconds, report) && report.whole.used > 0) {
        return report.whole.before.standardDeviation;
    }
    return std::nan("");
}

} // namespace

bool readAltitudes(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                   std::vector<float>& altitudes, int& openError) {
    altitudes.clear();
    ApplyResult read;
    if (!readSurvey(path, columns, checks, read, openError)) {
        return false;
    }
    altitudes = altitudesOf(read);
    return true;
}

bool altitudeBandStd(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                     const BandPassBand& band, double& std, int& openError) {
    std = std::nan("");
    ApplyResult read;
    if (!readSurvey(path, columns, checks, read, openError)) {
        return false;
    }
    std = bandStdOf(read, band);
    return true;
}

bool readSurveyHeights(const std::string& path, const ColumnMap& columns,
                       const RecordChecks& checks, const BandPassBand& band,
                       std::vector<float>& altitudes, double& bandStd, int& openError) {
    altitudes.clear();
    bandStd = std::nan("");
    ApplyResult read;
    if (!readSurvey(path, columns, checks, read, openError)) {
        return false;
    }
    altitudes = altitudesOf(read);
    bandStd = bandStdOf(read, band);
    return true;
}

} // namespace ventrix
