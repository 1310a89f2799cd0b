/*
 * Writes the manoeuvres, figure of merit and verdict as JSON, and reads back from a saved report
 * the few numbers a verdict needs besides the coefficients. The two directions share no state but
 * agree on one rule: a fact that is not known travels as not-a-number. The reader starts from that
 * value and replaces it only with a number it found, and the writer turns it into null. A report
 * is tried as JSON first and searched as plain text when it is not a JSON object.
 */
#include "cli/calibration_output.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace ventrix {

// The three keys of a full judgement stay present, so a consumer can look them up in either case;
// null, not a zero or false, says that nothing was judged.
nlohmann::json figuresOnlyJson(const std::string& why) {
    return {{"manoeuvres", nlohmann::json::array()},
            {"figureOfMerit", nullptr},
            {"verdict", nullptr},
            {"figuresOnly", why}};
}

nlohmann::json calibrationJson(const FigureOfMerit& fom, const Verdict& verdict,
                               const VerdictInputs& inputs) {
    if (verdict.figuresOnly) {
        return figuresOnlyJson(noManoeuvresFound);
    }
    nlohmann::json manoeuvres = nlohmann::json::array();
    for (const ManoeuvreFigures& m : fom.manoeuvres) {
        manoeuvres.push_back({{"line", m.lineName},
                              {"heading", m.heading},
                              {"kind", manoeuvreName(m.kind)},
                              {"firstRecord", m.firstRecord},
                              {"lastRecord", m.lastRecord},
                              {"sizeDegrees", m.sizeDegrees},
                              {"weak", m.weak},
                              {"peakToPeakBefore", m.peakToPeakBefore},
                              {"peakToPeakAfter", m.peakToPeakAfter}});
    }
    nlohmann::json cells = nlohmann::json::array();
    // Cells that were not found are written too, with found false, so each heading gives three
    // entries. The cast relies on the kinds being numbered 0 to 2 in the column order of
    // fom.cells.
    for (std::size_t h = 0; h < fomHeadings.size(); ++h) {
        for (std::size_t k = 0; k < 3; ++k) {
            const FomCell& cell = fom.cells[h][k];
            cells.push_back({{"heading", fomHeadings[h]},
                             {"kind", manoeuvreName(static_cast<ManoeuvreKind>(k))},
                             {"found", cell.found},
                             {"sizeDegrees", cell.sizeDegrees},
                             {"weak", cell.weak},
                             {"peakToPeakBefore", cell.before},
                             {"peakToPeakAfter", cell.after}});
        }
    }
    // The pivot and the held-out ratio may be unknown; null keeps that apart from a real 0.
    const auto known = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nullptr; };
    return {{"manoeuvres", manoeuvres},
            {"figureOfMerit",
             {{"before", fom.before},
              {"after", fom.after},
              {"missing", fom.missing},
              {"weak", fom.weak},
              {"cells", cells}}},
            {"verdict",
             {{"acceptable", verdict.acceptable},
              {"reasons", verdict.reasons},
              {"fomLimit", inputs.fomLimit},
              {"smallestPivot", known(inputs.smallestPivot)},
              {"pivotLimit", inputs.pivotLimit},
              {"heldOutRatio", known(inputs.heldOutRatio)}}}};
}

namespace {

// Looks in the member `object`, or in `json` itself when `object` is null. A missing key or a
// value of another type gives not-a-number instead of an exception, because get is reached only
// after is_number.
double numberAt(const nlohmann::json& json, const char* object, const char* name) {
    const nlohmann::json* holder = &json;
    if (object != nullptr) {
        const auto inner = json.find(object);
        if (inner == json.end() || !inner->is_object()) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        holder = &*inner;
    }
    const auto value = holder->find(name);
    return value != holder->end() && value->is_number() ? value->get<double>()
                                                        : std::numeric_limits<double>::quiet_NaN();
}

// The numbers after `label` in a text report.
std::istringstream numbersAfter(const std::string& text, const char* label) {
    const std::size_t at = text.find(label);
    // A missing label gives an empty stream, so the caller's extraction fails and its fact stays
    // unknown.
    return std::istringstream(at == std::string::npos
                                  ? std::string()
                                  : text.substr(at + std::char_traits<char>::length(label), 200));
}

} // namespace

ReportFacts readReportFacts(const std::string& path) {
    constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    ReportFacts facts{unknown, unknown, unknown};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // With exceptions turned off, text that is not JSON gives a discarded value; is_object is
    // false for it, and the text search below takes over.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        facts.smallestPivot = numberAt(json, "solver", "smallestPivot");
        facts.altitudeGradient = numberAt(json, nullptr, "altitudeGradient");
        if (const auto validation = json.find("validation");
            validation != json.end() && validation->is_object()) {
            // The ratio lies two levels down and numberAt descends only one, so validation is
            // found first and passed as the root.
            facts.heldOutRatio = numberAt(*validation, "pooled", "heldOutRatio");
        }
        return facts;
    }
    double remaining = 0, product = 0, smallest = 0, gradient = 0;
    // The pivot is the third number after the label and is kept only if all three can be read:
    // "Gaus: 12 3.5 0.02" gives 0.02.
    if (std::istringstream gaus = numbersAfter(text, "Gaus:");
        gaus >> remaining >> product >> smallest) {
        facts.smallestPivot = smallest;
    }
    if (std::istringstream slope = numbersAfter(text, "dMAG/dALT"); slope >> gradient) {
        facts.altitudeGradient = gradient;
    }
    return facts;
}

} // namespace ventrix
