/*
 * Renders the ranked rows, and the choice made among them, as a text table and as JSON. Both forms
 * expect rows sorted best first: index 0 is the best-ranked row, and TuneChoice points at rows by
 * index, so rows must not be reordered or removed after the choice was made. They share tuneScore
 * and tuneArguments, which keeps the figures and the command line the same in both. When
 * choice.found is false neither form touches the first or the recommended row, so an empty list is
 * accepted.
 */
#include "cli/tune_output.h"

#include "cli/tune_choice.h"
#include "frontend/settings.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ventrix {

// Text only: the test itself is not made here, since each margin arrives with its real flag
// already set. The extern declaration in the header gives this constant external linkage, which a
// const at namespace scope would otherwise lack.
const char* const tuneRule =
    "a setting is recommended over a simpler one (the README's settings first, then one "
    "without ridge or field scaling) only when its gain in the parts' held-out std beyond "
    "altitude, averaged over the parts, exceeds twice its standard error across them";

namespace {

// Six significant digits without trailing zeros: 0.001 stays 0.001 and 0.00001 becomes 1e-05,
// where std::to_string would print a weight of 1e-07 as 0.000000.
std::string weightText(double ridge) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ridge);
    return text;
}

// JSON has no spelling for not-a-number or infinity, so a figure that was not found is written as
// null.
nlohmann::json number(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// "0.00085 nT (2.3 %) less than the next, ARGS (0.0370 nT); mean gain over 4 parts 0.0008 nT,
// standard error 0.0002 nT: beyond its noise"
std::string marginText(const std::vector<TuneRow>& rows, const TuneMargin& m, const char* what) {
    char text[512];
    // The index is used unchecked, so a margin whose other is TuneMargin::none must not be passed
    // in.
    const TuneRow& other = rows[m.other];
    std::snprintf(text, sizeof text, "%.3g nT (%.2f %%) less than %s, %s (%.6g nT)", m.difference,
                  m.percent, what, joined(tuneArguments(other)).c_str(), tuneScore(other));
    std::string line = text;
    // Without a finite standard error the gain cannot be weighed against its noise, so neither the
    // mean nor a verdict is printed.
    if (std::isfinite(m.gain.error)) {
        // The buffer can be reused because line already holds a copy of the first half.
        std::snprintf(text, sizeof text,
                      "; mean gain over %zu parts %.3g nT, standard error %.3g nT: %s",
                      other.partScores.size(), m.gain.mean, m.gain.error,
                      m.real ? "beyond its noise" : "within its noise");
        line += text;
    } else {
        line += "; the parts cannot be compared: no gain shown";
    }
    return line;
}

// Collects the marks of row i, separated by commas; a row can carry several, as in "recommended,
// README".
std::string note(const std::vector<TuneRow>& rows, const TuneChoice& choice, std::size_t i) {
    std::string text;
    if (choice.found && i == choice.recommended) {
        text = "recommended";
    }
    // The README's setting has no ridge, so a row with a ridge weight does not get its mark.
    if (rows[i].readme && rows[i].ridge == 0) {
        text += text.empty() ? "README" : ", README";
    }
    if (rows[i].takesGradient) {
        text += text.empty() ? "takes gradient" : ", takes gradient";
    }
    return text;
}

// Explains the choice by the margins of the best-ranked row over others. Reads rows.front(), so it
// may be called only when a choice was found.
std::string whyText(const std::vector<TuneRow>& rows, const TuneChoice& choice) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "why: the best-ranked setting leaves %.6g nT beyond altitude:\n",
                  tuneScore(rows.front()));
    std::string why = text;
    if (choice.bestOverNext.other != TuneMargin::none) {
        why += "  " + marginText(rows, choice.bestOverNext, "the next") + "\n";
    }
    // Index 0 means that the README's row is itself the best-ranked, so there is no margin to
    // print. With none the line is left out.
    if (choice.bestOverReadme.other == 0) {
        why += "  it is the README's setting\n";
    } else if (choice.bestOverReadme.other != TuneMargin::none) {
        why += "  " + marginText(rows, choice.bestOverReadme, "the README's setting") + "\n";
    }
    // Needed only when a row other than the best was recommended, and skipped when it is the
    // README's row, whose margin was just printed. With bestOverChosen.other 3 and
    // bestOverReadme.other 5 both lines appear; with 3 in both, only the README's.
    if (choice.recommended != 0 && choice.bestOverChosen.other != choice.bestOverReadme.other) {
        why += "  " + marginText(rows, choice.bestOverChosen, "the simpler setting recommended") +
               "\n";
    }
    why += std::string("rule: ") + tuneRule + "\n";
    return why;
}

} // namespace

double tuneScore(const TuneRow& row) {
    // Not-a-number when neither figure was found. Comparisons with it are false, so two failed
    // rows tie in rankTuneRows and keep the order tried.
    return std::isfinite(row.beyondAltitude) ? row.beyondAltitude : row.heldOutStd;
}

std::vector<std::string> tuneArguments(const TuneRow& row) {
    std::vector<std::string> args = {"--input",     inputChoiceName(row.mode),
                                     "--low-pass",  std::to_string(row.lowPass),
                                     "--high-pass", std::to_string(row.highPass)};
    // Gives the weight itself, not "auto", so that compute fits with the weight scored here (to
    // six digits) instead of choosing again. A weight of 0.001 adds "--ridge 0.001"; 0 adds
    // nothing.
    if (row.ridge > 0) {
        args.insert(args.end(), {"--ridge", weightText(row.ridge)});
    }
    if (row.fieldScaled) {
        args.push_back("--field-scaled");
    }
    return args;
}

std::string tuneTable(const std::vector<TuneRow>& rows, const TuneChoice& choice,
                      const std::string& survey) {
    std::string table;
    // A full row takes about 150 characters, the longest note included.
    char line[256];
    // The column widths here must match those of the row format below, or the headings drift off
    // their figures.
    std::snprintf(line, sizeof line, "%-8s %8s %9s %-12s %6s %12s %12s %11s %12s %11s  %s\n",
                  "input", "low-pass", "high-pass", "ridge", "scaled", "held-out std",
                  "beyond alt.", "held-out IR", "in-sample IR", "min pivot", "note");
    table += line;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TuneRow& r = rows[i];
        const std::string ridge = r.ridgeAuto ? "auto " + weightText(r.ridge) : std::string("off");
        // A figure that was not found prints as nan, so failed settings stay visible in the table.
        std::snprintf(line, sizeof line,
                      "%-8s %8d %9d %-12s %6s %12.6g %12.6g %11.4g %12.4g %11.3g  %s\n",
                      inputChoiceName(r.mode), r.lowPass, r.highPass, ridge.c_str(),
                      r.fieldScaled ? "yes" : "no", r.heldOutStd, r.beyondAltitude, r.heldOutRatio,
                      r.inSampleRatio, r.smallestPivot, note(rows, choice, i).c_str());
        table += line;
    }
    table += "nT; held-out std: the band-passed field of each part compensated by the fit "
             "without it, pooled; beyond alt.: the same less the Earth's vertical gradient "
             "times the band-passed altitude, which ranks the rows; best first; a ridge 'auto' "
             "row only where it chose a weight\n";
    // Has to return before whyText and the recommendation, which read rows that may not exist.
    if (!choice.found) {
        table += "no setting gave a fit that could be checked\n";
        return table;
    }
    table += whyText(rows, choice);
    table +=
        "recommended: ventrix compute " + survey + " " +
        joined(tuneArguments(rows[choice.recommended])) +
        (choice.recommended == 0 ? "" : "  (simpler; the best-ranked gains within its noise)") +
        "\n";
    return table;
}

namespace {

// Null stands for a margin with nothing to compare against; the check also keeps none from being
// used as an index.
nlohmann::json marginJson(const std::vector<TuneRow>& rows, const TuneMargin& m) {
    if (m.other == TuneMargin::none) {
        return nullptr;
    }
    return {{"arguments", tuneArguments(rows[m.other])},
            {"score", number(tuneScore(rows[m.other]))},
            {"difference", number(m.difference)},
            {"percent", number(m.percent)},
            {"meanPartGain", number(m.gain.mean)},
            {"partGainError", number(m.gain.error)},
            {"beyondNoise", m.real}};
}

} // namespace

std::string tuneJson(const std::vector<TuneRow>& rows, const TuneChoice& choice,
                     const std::string& survey, double rateHz) {
    using nlohmann::json;
    // Keeps the ranked order, so "row" under "recommended" is a zero-based index into this array.
    json table = json::array();
    for (const TuneRow& r : rows) {
        table.push_back({{"input", inputChoiceName(r.mode)},
                         {"lowPass", r.lowPass},
                         {"highPass", r.highPass},
                         {"ridge", r.ridgeAuto ? json("auto") : json("off")},
                         {"ridgeWeight", r.ridge},
                         {"fieldScaled", r.fieldScaled},
                         {"heldOutStd", number(r.heldOutStd)},
                         {"heldOutStdBeyondAltitude", number(r.beyondAltitude)},
                         {"heldOutRatio", number(r.heldOutRatio)},
                         {"inSampleRatio", number(r.inSampleRatio)},
                         {"smallestPivot", number(r.smallestPivot)},
                         {"readme", r.readme && r.ridge == 0},
                         {"takesGradient", r.takesGradient},
                         {"arguments", tuneArguments(r)}});
    }
    // Stays null when nothing was found, since rows may then be empty and have no front.
    json why = nullptr;
    if (choice.found) {
        why = {{"best", tuneArguments(rows.front())},
               {"bestScore", number(tuneScore(rows.front()))},
               {"overNext", marginJson(rows, choice.bestOverNext)},
               {"overReadme", marginJson(rows, choice.bestOverReadme)},
               {"overRecommended",
                choice.recommended != 0 ? marginJson(rows, choice.bestOverChosen) : json(nullptr)},
               {"rule", tuneRule}};
    }
    json out = {{"format", {{"name", "ventrix-tune"}, {"version", 1}}},
                {"survey", survey},
                {"rateHz", rateHz},
                {"units",
                 {{"heldOutStd", "nT"},
                  {"heldOutStdBeyondAltitude", "nT"},
                  {"difference", "nT"},
                  {"meanPartGain", "nT"},
                  {"partGainError", "nT"},
                  {"lowPass", "records"},
                  {"highPass", "taps"}}},
                {"table", table},
                {"recommended", choice.found
                                    ? json{{"arguments", tuneArguments(rows[choice.recommended])},
                                           {"row", choice.recommended}}
                                    : json(nullptr)},
                {"why", why}};
    // The survey name may hold bytes that are not UTF-8. The default handler would throw on them;
    // replace writes the Unicode replacement character and keeps the rest.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace ventrix
