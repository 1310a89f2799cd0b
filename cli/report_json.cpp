/*
 * Builds the JSON document of a run and writes it as text. reportJson assembles a tree from the
 * run, its settings, the messages and the optional extras, with small helpers supplying the units,
 * the parameters and the coefficients. jsonText dumps that tree and replaces its empty list of
 * survey lines with entries written straight into the string. A coefficient or altitude gradient
 * that is not a finished result becomes null, so that a reader does not take it for a value.
 */
#include "cli/report_json.h"

#include "cli/coefficient_file.h"
#include "cli/column_options.h"
#include "cli/record_rule_options.h"
#include "cli/validation_table.h"
#include "cli/verdict_output.h"
#include "frontend/messages.h"

namespace ventrix {

nlohmann::json resultNumber(double value, bool finished) {
    return finished ? nlohmann::json(value) : nlohmann::json(nullptr);
}

namespace {

// The unit of each number that has one, by its path in the document.
nlohmann::json unitsJson() {
    // Each key is one flat string, dots included, and not a nested object; 'coefficients' stands
    // for all the numbers under it. A path may name a key that a document lacks: altitudeGradient
    // is written only for modes with an altitude column.
    return {{"normalisingField", "nT"},
            {"coefficients", "nT"},
            {"parameters.lowPass", "records"},
            {"parameters.highPass", "taps"},
            {"parameters.averageField", "nT"},
            {"averages.altitude", "m"},
            {"averages.longitude", "degrees"},
            {"averages.latitude", "degrees"},
            {"averages.mag", "nT"},
            {"averages.fluxgateMagnitude", "nT"},
            {"altitudeGradient", "nT/m"}};
}

// The settings the run was made with.
nlohmann::json parametersJson(const RunState& run, const FrontEndSettings& settings,
                              const JsonExtras& extras) {
    using nlohmann::json;
    // dataRange is the output level plus one, so level 2 gives 3. unitsJson names lowPass,
    // highPass and averageField by path, so a key renamed here must be renamed there too.
    const RunSettings& s = run.settings;
    return {{"input", inputChoiceName(s.coordinateMode)},
            {"coordinateMode", static_cast<int>(s.coordinateMode)},
            {"modeName", run.values.modeName},
            {"output", outputChoiceName(s.outputLevel)},
            {"outputLevel", static_cast<int>(s.outputLevel)},
            {"dataRange", static_cast<int>(s.outputLevel) + 1},
            {"lowPass", s.coordinateWidth},
            {"highPass", s.dataWidth},
            {"averageField", s.averageField > 0 ? json(s.averageField) : json(nullptr)},
            {"taperExponent", settings.run.taperExponent},
            {"ridge", s.ridge},
            {"ridgeAuto", extras.ridgeAuto},
            {"fieldScaled", s.fieldScaled}};
}

// The 16 terms as the report gives them, null where not solved (the hard terms also where the
// service did not finish them); xx and dxx are 0 by the model's make-up.
nlohmann::json coefficientsJson(const RunState& run) {
    const Coefficients& c = run.reportCoefficients;
    const bool solved = coefficientsSolved(run);
    const bool hard = solved && hardTermsFinished(run);
    // Places 0 to 2 of the coefficients are the hard terms, 3 to 7 the soft and 8 to 15 the
    // dynamic. A solved run whose hard terms are unfinished gives null for term(0) to term(2) and
    // numbers from term(3) on.
    auto term = [&](std::size_t i) { return resultNumber(c[i], i < 3 ? hard : solved); };
    return {{"hard", {{"x", term(0)}, {"y", term(1)}, {"z", term(2)}}},
            {"soft",
             {{"xx", 0.0},
              {"xy", term(3)},
              {"yy", term(4)},
              {"zx", term(5)},
              {"zy", term(6)},
              {"zz", term(7)}}},
            {"dynamic",
             {{"dxx", 0.0},
              {"dxy", term(8)},
              {"dxz", term(9)},
              {"dyx", term(10)},
              {"dyy", term(11)},
              {"dyz", term(12)},
              {"dzx", term(13)},
              {"dzy", term(14)},
              {"dzz", term(15)}}}};
}

} // namespace

// What a run lacks shows in two ways. standardErrors, standardErrorsLeaveOut and validation are
// always written, null when there is nothing to give; the column settings, altitudeGradient,
// solver16 and the three verdict keys are left out altogether. 'valid' depends on the warnings
// alone: notices and cautions do not change it.
nlohmann::json reportJson(const RunState& run, const FrontEndSettings& settings,
                          const std::vector<std::string>& warnings,
                          const std::vector<std::string>& notices, const JsonExtras& extras) {
    using nlohmann::json;
    const RunSettings& s = run.settings;
    const bool hard = coefficientsSolved(run) && hardTermsFinished(run);
    // The sum fields of the totals go out as averages with no division here, so they must already
    // hold means when this is called.
    json out = {
        {"format", {{"name", coefficientFormatName}, {"version", coefficientFormatVersion}}},
        {"program", {{"name", "ventrix"}, {"version", VENTRIX_VERSION}}},
        {"units", unitsJson()},
        {"survey", s.surveyName()},
        {"parameters", parametersJson(run, settings, extras)},
        {"normalisingField", run.normalisingField},
        {"coefficients", coefficientsJson(run)},
        {"lines", json::array()}, // filled in by jsonText, one entry a line
        {"solver",
         {{"remaining", run.diagnostics.remaining},
          {"pivotProduct", run.diagnostics.pivotProduct},
          {"smallestPivot", run.diagnostics.smallestPivot}}},
        {"averages",
         {{"altitude", run.totals.sumAltitude},
          {"longitude", run.totals.sumLongitude},
          {"latitude", run.totals.sumLatitude},
          {"mag", run.totals.sumMag},
          {"fluxgateMagnitude", run.totals.sumFluxMagnitude}}},
        {"dataRecords", run.totals.dataRecordCount},
        {"recordRules", recordRulesJson(run.totals.notices)},
        {"textLines", run.totals.lineCounter},
        {"segmentWindows", run.values.windowCount},
        {"hardTermsFinished", hard},
        {"valid", warnings.empty()},
        {"warnings", warnings},
        {"notices", notices},
    };
    if (s.columns.active) {
        out["parameters"]["columns"] = columnsJson(settings.columns, s.columns);
        out["units"]["parameters.columns.rate"] = "Hz";
    }
    if (hasAltitudeColumn(s.coordinateMode)) {
        out["altitudeGradient"] = resultNumber(run.altitudeGradient, altitudeGradientSolved(run));
        out["solver16"] = {{"remaining", run.diagnostics16.remaining},
                           {"pivotProduct", run.diagnostics16.pivotProduct},
                           {"smallestPivot", run.diagnostics16.smallestPivot}};
    }
    out["cautions"] = extras.cautions;
    if (extras.verdict != nullptr) {
        out["verdict"] = verdictName(extras.verdict->outcome);
        out["reasons"] = verdictReasonsJson(*extras.verdict);
        out["interferenceTest"] = interferenceTestJson(*extras.verdict);
    }
    out["standardErrors"] = extras.standardErrors != nullptr
                                ? standardErrorsJson(*extras.standardErrors, run.values.keptTerms)
                                : json(nullptr);
    // Given only beside standard errors: without an estimate, or with nothing left out, the key is
    // null and not an empty string.
    const std::string leftOut = standardErrorsLeaveOut(run);
    out["standardErrorsLeaveOut"] =
        extras.standardErrors != nullptr && !leftOut.empty() ? json(leftOut) : json(nullptr);
    out["validation"] =
        extras.validation != nullptr ? validationJson(*extras.validation) : json(nullptr);
    return out;
}

// The JSON text of a run. The survey lines are written entry by entry, one a line, so that a
// file of many headers costs their text and not a document tree of them.
std::string jsonText(const RunState& run, const FrontEndSettings& settings,
                     const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notices, const JsonExtras& extras) {
    using nlohmann::json;
    // Bytes that are not UTF-8, in a survey's name or a line's text, would make dump() throw by
    // default; with replace they come out as U+FFFD and the document is still written.
    constexpr auto replace = json::error_handler_t::replace;
    std::string text =
        reportJson(run, settings, warnings, notices, extras).dump(2, ' ', false, replace);
    // This must match what dump writes at an indent of 2, character by character, or the list
    // stays empty. Only the top-level key can match: a nested one is indented further, and a line
    // end inside a string is dumped as an escape.
    const std::string placeholder = "\n  \"lines\": []";
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos || run.lines.lineEntryCount() == 0) {
        return text + "\n";
    }
    // An entry takes about 60 characters: its text, two counts and the punctuation.
    std::string out;
    out.reserve(text.size() + 64 * run.lines.lineEntryCount());
    // The text before the placeholder is copied, then the filled list, then the text after the
    // placeholder's 14 characters; the comma that follows the list belongs to that last part.
    out.append(text, 0, at);
    out += "\n  \"lines\": [";
    for (std::size_t i = 0; i < run.lines.lineEntryCount(); ++i) {
        const LineEntry& entry = run.lines.entries[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"lines\":";
        out += std::to_string(run.lines.linesUnder(i, run.totals.lineCounter));
        out += ",\"ordinal\":";
        out += std::to_string(entry.lineOrdinal);
        out += ",\"text\":";
        // Going through json quotes and escapes the text. data() is read as a C string, so the
        // text ends at its first zero byte.
        out += json(entry.text.data()).dump(-1, ' ', false, replace);
        out += "}";
    }
    out += "\n  ]";
    out.append(text, at + placeholder.size());
    out += "\n";
    return out;
}

} // namespace ventrix
