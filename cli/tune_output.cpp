#include "cli/tune_output.h"

#include "frontend/settings.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ventrix {

namespace {

std::string weightText(double ridge) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ridge);
    return text;
}

nlohmann::json number(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

} // namespace

double tuneScore(const TuneRow& row) {
    return std::isfinite(row.beyondAltitude) ? row.beyondAltitude : row.heldOutStd;
}

std::vector<std::string> tuneArguments(const TuneRow& row) {
    std::vector<std::string> args = {"--input",     inputChoiceName(row.mode),
                                     "--low-pass",  std::to_string(row.lowPass),
                                     "--high-pass", std::to_string(row.highPass)};
    if (row.ridge > 0) {
        args.insert(args.end(), {"--ridge", weightText(row.ridge)});
    }
    if (row.fieldScaled) {
        args.push_back("--field-scaled");
    }
    return args;
}

std::string tuneTable(const std::vector<TuneRow>& rows, const std::string& survey) {
    std::string table;
    char line[256];
    std::snprintf(line, sizeof line, "%-8s %8s %9s %-12s %6s %12s %12s %11s %12s %11s\n", "input",
                  "low-pass", "high-pass", "ridge", "scaled", "held-out std", "beyond alt.",
                  "held-out IR", "in-sample IR", "min pivot");
    table += line;
    for (const TuneRow& r : rows) {
        const std::string ridge = r.ridgeAuto ? "auto " + weightText(r.ridge) : std::string("off");
        std::snprintf(line, sizeof line,
                      "%-8s %8d %9d %-12s %6s %12.6g %12.6g %11.4g %12.4g %11.3g\n",
                      inputChoiceName(r.mode), r.lowPass, r.highPass, ridge.c_str(),
                      r.fieldScaled ? "yes" : "no", r.heldOutStd, r.beyondAltitude, r.heldOutRatio,
                      r.inSampleRatio, r.smallestPivot);
        table += line;
    }
    table += "nT; held-out std: the band-passed field of each part compensated by the fit "
             "without it, pooled; beyond alt.: the same less the Earth's vertical gradient "
             "times the band-passed altitude, which ranks the rows; best first\n";
    if (!rows.empty() && std::isfinite(rows.front().heldOutStd)) {
        table += "recommended: ventrix compute " + survey;
        for (const std::string& a : tuneArguments(rows.front())) {
            table += " " + a;
        }
        table += "\n";
    } else {
        table += "no setting gave a fit that could be checked\n";
    }
    return table;
}

std::string tuneJson(const std::vector<TuneRow>& rows, const std::string& survey, double rateHz) {
    using nlohmann::json;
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
                         {"arguments", tuneArguments(r)}});
    }
    const bool found = !rows.empty() && std::isfinite(rows.front().heldOutStd);
    json out = {
        {"format", {{"name", "ventrix-tune"}, {"version", 1}}},
        {"survey", survey},
        {"rateHz", rateHz},
        {"units",
         {{"heldOutStd", "nT"},
          {"heldOutStdBeyondAltitude", "nT"},
          {"lowPass", "records"},
          {"highPass", "taps"}}},
        {"table", table},
        {"recommended", found ? json{{"arguments", tuneArguments(rows.front())}} : json(nullptr)}};
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace ventrix
