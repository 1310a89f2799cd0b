/*
 * Words the outcome of a fit's checks, partly as messages and partly as JSON. The functions do not
 * call each other and keep no state, so they can be used in any order; the two about standard
 * errors by term share one table of term names, whose order must follow the index in Coefficients.
 * In the JSON a figure that is not finite becomes null. The two cautions, poorlyDeterminedTerms
 * and standardErrorsLeaveOut, return an empty string when there is nothing to warn of.
 */
#include "cli/validation_table.h"

#include <cmath>
#include <cstdio>

namespace ventrix {

namespace {

nlohmann::json number(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

} // namespace

// Lists every weight tried with its std, then the weight chosen, and says why when that is not the
// one with the least std. With 0: 0.040, 0.001: 0.038 and 0 chosen, it ends "; chose 0 (the gain
// of 0.001 is within its noise across the parts)".
std::string ridgeChoice(const std::vector<RidgeTrial>& trials, bool chosen, double ridge) {
    std::string text = "ventrix: --ridge auto, held-out std after (nT) by weight:";
    char item[96];
    for (const RidgeTrial& t : trials) {
        std::snprintf(item, sizeof item, " %g: %.6g", t.ridge, t.heldOutStd);
        text += item;
    }
    if (!chosen) {
        return text + "; none could be checked, no ridge\n";
    }
    // The least std may belong to a weight whose gain the parts did not agree on.
    const RidgeTrial* least = nullptr;
    for (const RidgeTrial& t : trials) {
        // The finite test comes first because a not-a-number taken as the least would never be
        // replaced: every comparison with it is false. Among equal stds the first weight stays.
        if (std::isfinite(t.heldOutStd) && (least == nullptr || t.heldOutStd < least->heldOutStd)) {
            least = &t;
        }
    }
    std::snprintf(item, sizeof item, "; chose %g", ridge);
    text += item;
    // An exact comparison works when ridge is a copy of one of the trials' own weights; a
    // recomputed value could differ in its last bit and add the remark wrongly.
    if (least != nullptr && least->ridge != ridge) {
        std::snprintf(item, sizeof item, " (the gain of %g is within its noise across the parts)",
                      least->ridge);
        text += item;
    }
    return text + "\n";
}

namespace {
// In the order of Coefficients: indices 0 to 2 are the hard terms, 3 to 7 the soft and 8 to 15 the
// dynamic.
const char* const termNames[16] = {"x",   "y",   "z",   "xy",  "yy",  "zx",  "zy",  "zz",
                                   "dxy", "dxz", "dyx", "dyy", "dyz", "dzx", "dzy", "dzz"};
} // namespace

nlohmann::json standardErrorsJson(const Coefficients& errors, int keptTerms) {
    using nlohmann::json;
    // Terms from keptTerms on were not kept, so their error is null, but their keys remain: with
    // keptTerms 8 all eight dynamic terms are null.
    auto term = [&](std::size_t i) {
        return static_cast<int>(i) < keptTerms ? number(errors[i]) : json(nullptr);
    };
    json out = {{"hard", json::object()}, {"soft", json::object()}, {"dynamic", json::object()}};
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The bounds follow termNames: index 2 goes to hard, 3 to soft and 8 to dynamic.
        out[i < 3 ? "hard" : i < 8 ? "soft" : "dynamic"][termNames[i]] = term(i);
    }
    return out;
}

std::string poorlyDeterminedTerms(const Coefficients& coefficients, const Coefficients& errors,
                                  int keptTerms) {
    std::string names;
    for (std::size_t i = 0; static_cast<int>(i) < keptTerms && i < errors.size(); ++i) {
        // The sign of the term does not matter: a term of -0.2 with an error of 0.3 is named, with
        // an error of 0.2 it is not. An error that is not-a-number compares false and names
        // nothing.
        if (errors[i] > std::fabs(coefficients[i])) {
            names += (names.empty() ? "" : ", ") + std::string(termNames[i]);
        }
    }
    if (names.empty()) {
        return names;
    }
    return "the standard error exceeds the term itself for " + names +
           ": the flight did not determine these terms (see standardErrors in the JSON)";
}

std::string standardErrorsLeaveOut(const RunState& run) {
    const CoordinateMode mode = run.settings.coordinateMode;
    const ColumnRanges& ranges = run.ranges;
    // No caution is due when the mode fits the altitude, when fewer than two records leave no
    // change to see, or when the lowest and highest altitude are equal.
    if (hasAltitudeColumn(mode) || ranges.records < 2 || ranges.lowest[0] == ranges.highest[0]) {
        return "";
    }
    return std::string("the Earth's vertical gradient: in mode ") + modeName(mode) +
           " the altitude changes but is not fitted, and the part of its gradient that goes "
           "with the manoeuvres is taken into the terms without a residual to show it";
}

nlohmann::json validationJson(const ValidationResult& result) {
    using nlohmann::json;
    // Shared by the pooled entry and each part, so both carry the same keys. The record count
    // comes from the in-sample figures, the count used from the held-out ones.
    auto figures = [](const LineFigures& heldOut, const LineFigures& inSample) {
        return json{{"records", inSample.records},
                    {"used", heldOut.used},
                    {"stdBefore", number(heldOut.before.standardDeviation)},
                    {"stdAfter", number(heldOut.after.standardDeviation)},
                    {"heldOutRatio", number(heldOut.improvementRatio)},
                    {"inSampleStdBefore", number(inSample.before.standardDeviation)},
                    {"inSampleStdAfter", number(inSample.after.standardDeviation)},
                    {"inSampleRatio", number(inSample.improvementRatio)}};
    };
    json parts = json::array();
    for (const HeldOutFigures& part : result.parts) {
        json entry = figures(part.heldOut, part.inSample);
        entry["name"] = part.name;
        entry["windows"] = part.windows;
        entry["fitted"] = part.fitted;
        entry["smallestPivot"] = number(part.diagnostics.smallestPivot);
        parts.push_back(entry);
    }
    // Lines take precedence: byHeading is looked at only when byLine is false, and blocks remain
    // when neither is set.
    return {{"parts", result.byLine      ? "lines"
                      : result.byHeading ? "headings"
                                         : "blocks"},
            {"band",
             {{"lowHz", result.band.lowHz},
              {"highHz", result.band.highHz},
              {"rateHz", result.band.rateHz},
              {"poles", result.band.poles},
              {"edgeSeconds", result.edgeSeconds}}},
            {"pooled", figures(result.pooledHeldOut, result.pooledInSample)},
            {"byPart", parts}};
}

} // namespace ventrix
