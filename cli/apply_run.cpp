#include "cli/apply_run.h"

#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/record_rule_options.h"
#include "frontend/messages.h"
#include "quality/apply_survey.h"
#include "quality/plot_file.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

namespace ventrix {

namespace {

nlohmann::json figuresJson(const LineFigures& f) {
    auto band = [](const BandFigures& b) {
        return nlohmann::json{{"standardDeviation", b.standardDeviation},
                              {"peakToPeak", b.peakToPeak}};
    };
    return {{"name", f.name},
            {"heading", f.heading.nearest},
            {"headingDegrees", f.heading.degrees},
            {"records", f.records},
            {"used", f.used},
            {"before", band(f.before)},
            {"after", band(f.after)},
            {"improvementRatio", f.improvementRatio}};
}

nlohmann::json qualityJson(const std::string& survey, const std::string& coefficients,
                           const CorrectionModel& model, const QualityReport& report,
                           const ApplyResult& applied, const nlohmann::json& calibration) {
    nlohmann::json lines = nlohmann::json::array();
    for (const LineFigures& f : report.lines) {
        lines.push_back(figuresJson(f));
    }
    nlohmann::json json = {{"survey", survey},
                           {"coefficients", coefficients},
                           {"normalisingField", model.normalisingField},
                           {"band",
                            {{"lowHz", report.band.lowHz},
                             {"highHz", report.band.highHz},
                             {"poles", report.band.poles},
                             {"zeroPhase", true},
                             {"rateHz", report.band.rateHz},
                             {"edgeSeconds", report.edgeSeconds}}},
                           {"unit", "nT"},
                           {"lines", lines},
                           {"wholeFile", figuresJson(report.whole)},
                           {"dataRecords", applied.dataRecords},
                           {"textLines", applied.textLines},
                           {"recordRules", recordRulesJson(applied.totals.notices)}};
    json.update(calibration);
    return json;
}

// Coefficients that overflow on a record would put "inf" or "nan" into the survey: nothing is
// written then, not even in part. True when that is so.
bool overflows(const ApplyResult& applied, std::ostream& err) {
    if (applied.overflowRecords == 0) {
        return false;
    }
    err << "ventrix: the coefficients overflow: the compensated field is not a finite number on "
        << applied.overflowRecords << (applied.overflowRecords == 1 ? " record" : " records")
        << " (the first at line " << applied.firstOverflowLine << "); nothing was written\n";
    return true;
}

// The survey checks of a computation, on the survey being compensated: a survey that fails
// them gets no compensated copy (exit 4). A mean field far from the report's normalising field
// is told, as coefficients made elsewhere.
int judgeSurvey(const ApplyResult& applied, const CorrectionModel& model,
                const ApplyOutputs& outputs, std::ostream& err) {
    const RunTotals& totals = applied.totals;
    const std::int64_t records = totals.dataRecordCount;
    const double meanMag = records > 0 ? totals.sumMag / static_cast<double>(records) : 0.0;
    std::vector<std::string> warnings;
    addPlausibilityWarnings(meanMag, records, totals.notices, warnings);
    for (const std::string& w : warnings) {
        err << "ventrix: warning: " << w << "\n";
    }
    if (!warnings.empty()) {
        err << "ventrix: the survey does not look like a survey file; nothing was written\n";
        return ExitNotValid;
    }
    std::vector<std::string> notices;
    if (outputs.ruleNotices) {
        addRecordRuleNotices(totals.notices.rules, outputs.checks, notices);
    }
    for (const std::string& n : notices) {
        err << "ventrix: notice: " << n << "\n";
    }
    if (records > 0) {
        if (const std::string notice = fieldMismatchNotice(meanMag, model.normalisingField);
            !notice.empty()) {
            err << "ventrix: notice: " << notice << "\n";
        }
    }
    return ExitValid;
}

// Where the compensated survey goes while it is read: a staged output (see StagedOutput),
// begun with the first piece, so that a survey that cannot be read leaves nothing. Once a
// record overflows, or a write fails, the rest is not written: it will not be kept.
class SurveyOutput {
public:
    SurveyOutput(const std::string& path, const ApplyResult& applied)
        : m_path(path), m_applied(applied) {}
    void add(std::string_view piece) {
        if (m_applied.overflowRecords == 0 && m_error.empty() && begin()) {
            m_output.write(piece, m_error);
        }
    }
    // Puts the whole survey in place (on `out` for standard output). False with the reason
    // on `err`.
    bool commit(std::ostream& out, std::ostream& err) {
        if (m_error.empty() && begin()) {
            m_output.commit(&out, m_error);
        }
        if (!m_error.empty()) {
            err << "ventrix: " << m_error << "\n";
            return false;
        }
        return true;
    }

private:
    bool begin() {
        if (!m_begun) {
            m_begun = true;
            m_output.open(m_path, m_error);
        }
        return m_error.empty();
    }

    const std::string& m_path;
    const ApplyResult& m_applied;
    StagedOutput m_output;
    bool m_begun = false;
    std::string m_error;
};

// The plot, drawn into a staged output as the other outputs are written: put in place only when
// the drawing is whole, so a full disk leaves the old plot. False with `error` in words.
bool writeStagedPlot(const QualityReport& report, const FigureOfMerit& fom, const PlotTitle& title,
                     const std::string& path, std::string& error) {
    class Staged : public PlotSink {
    public:
        bool write(std::string_view bytes, std::string& why) override {
            return output.write(bytes, why);
        }
        StagedOutput output;
    } staged;
    return staged.output.open(path, error) &&
           writePlotFile(report, &fom, title, path, staged, error) &&
           staged.output.commit(nullptr, error);
}

// What the tables say in place of the figure of merit when told the flight is no calibration.
constexpr char notCalibrationFlight[] = "not a calibration flight (--no-fom): figures only";

} // namespace

bool readPrecision(const std::string& text, int& decimals) {
    if (text == "input" || text == "exact") {
        decimals = text == "input" ? asInputDecimals : exactDecimals;
        return true;
    }
    const auto end = text.data() + text.size();
    const auto [stop, fault] = std::from_chars(text.data(), end, decimals);
    return fault == std::errc() && stop == end && decimals >= 0 && decimals <= maxWrittenDecimals;
}

int applyAndJudge(const std::string& survey, const std::string& coefficients,
                  const CorrectionModel& model, const ApplyOutputs& outputs,
                  const ReportFacts& facts, std::ostream& out, std::ostream& table,
                  std::ostream& err) {
    BandPassBand band;
    band.rateHz = outputs.rateHz;
    CompensationJudge judge;
    const bool designed = judge.design(band, defaultEdgeSeconds, !outputs.plotPath.empty());
    ManoeuvreJudge manoeuvres(band, defaultEdgeSeconds, facts.altitudeGradient);
    ApplyResult applied;
    SurveyOutput output(outputs.surveyPath, applied);
    ApplySinks sinks;
    sinks.survey = [&](std::string_view piece) { output.add(piece); };
    std::size_t lines = 0;
    if (!readPrecision(outputs.precision, sinks.decimals)) {
        sinks.decimals = asInputDecimals;
    }
    if (designed) {
        sinks.line = [&](const LineRecords& line) {
            const char* heading = judge.addLine(line).heading.nearest;
            if (outputs.figureOfMerit) {
                manoeuvres.addLine(line, lines++, heading);
            }
        };
    }
    const std::string& source = outputs.readPath.empty() ? survey : outputs.readPath;
    if (!applyStreaming(source, model, outputs.columns, outputs.checks, sinks, applied)) {
        err << "ventrix: No input file: cannot open survey file '" << survey
            << "': " << std::strerror(applied.openError) << "\n";
        return ExitNoInputFile;
    }
    if (overflows(applied, err)) {
        return ExitNotValid;
    }
    if (const int refused = judgeSurvey(applied, model, outputs, err); refused != ExitValid) {
        return refused;
    }
    std::vector<std::string> unread;
    addColumnReadNotices(applied.totals.notices, outputs.columns, unread);
    for (const std::string& n : unread) {
        err << "ventrix: notice: " << n << "\n";
    }
    if (!designed) {
        err << "ventrix: the band-pass cannot be designed for --rate " << outputs.rateHz << "\n";
        return ExitBadParameters;
    }
    const QualityReport report = judge.finish();
    const FigureOfMerit fom = manoeuvres.finish();
    VerdictInputs verdictInputs;
    verdictInputs.fomLimit = outputs.fomLimit;
    verdictInputs.smallestPivot = facts.smallestPivot;
    verdictInputs.heldOutRatio = facts.heldOutRatio;
    const Verdict verdict = judgeCalibration(fom, verdictInputs);
    if (!output.commit(out, err)) {
        return ExitFailure;
    }
    // The verdict, or on a flight that is no calibration the line saying figures only.
    const std::string closing = outputs.figureOfMerit ? verdictLine(fom, verdict, verdictInputs)
                                                      : std::string(notCalibrationFlight) + "\n";
    std::string error;
    table << qualityTable(report) << "\n"
          << (outputs.figureOfMerit ? figureOfMeritTable(fom) : std::string()) << closing
          << std::flush;
    if (!outputs.plotPath.empty() &&
        !writeStagedPlot(report, fom, plotTitle(report, &fom, survey, plotDate(), closing),
                         outputs.plotPath, error)) {
        err << "ventrix: " << error << "\n";
        return ExitFailure;
    }
    if (!outputs.qualityJsonPath.empty()) {
        const std::string text =
            qualityJson(survey, coefficients, model, report, applied,
                        outputs.figureOfMerit ? calibrationJson(fom, verdict, verdictInputs)
                                              : figuresOnlyJson(notCalibrationFlight))
                .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
        if (!writeFileAtomically(outputs.qualityJsonPath, text, error)) {
            err << "ventrix: " << error << "\n";
            return ExitFailure;
        }
    }
    if (applied.dataRecords == 0) {
        err << "ventrix: warning: the survey file holds no data record; nothing was "
               "compensated\n";
        return ExitNotValid;
    }
    return ExitValid;
}

} // namespace ventrix
