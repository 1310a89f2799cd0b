/*
 * Gives a subcommand its column options and carries them through to a column map and a readable
 * survey. The options are registered before the command line is parsed; afterwards setLayers
 * copies what was given into the layered settings, from which a column request is resolved. The
 * free functions leave the real work to the frontend and add the program's messages on `err`, and
 * the resolved map can be written out as JSON.
 */
#include "cli/column_options.h"

#include "cli/exit_codes.h"
#include "frontend/column_settings.h"

#include <ostream>

namespace ventrix {

namespace {

// clang-format off
const SettingOption columnOptions[] = {
    {"--columns", "columns", "LIST",
     "Read a multi-column export (fields separated by blanks or tabs, a CSV file with ',' or "
     "';' (decimal commas), or a tab-separated file with a first line of names): seven "
     "comma-separated entries in the order total field (nT), fluxgate X, Y, Z (nT), altitude "
     "(m), longitude, latitude (degrees), each a 1-based column number or a name of the "
     "file's header (its '/' or '//' comment line of names, or a CSV first line; any case; "
     "'MAG' matches 'MAG[nT]'); '-' for a missing altitude or position (read as 0; then "
     "--input fiducial). 'auto' picks them, and the line column, by their usual names. An "
     "empty field or '*' makes a missing-value line. Default: the first seven columns"},
    {"--line-column", "line-column", "NAME|N",
     "Column holding the survey line: a change of its value starts a survey line 'Line VALUE'"},
    {"--time-column", "time-column", "NAME|N",
     "Column holding the time (s, or hh:mm:ss): a step outside 0.5-1.5 sample periods (see "
     "--rate, default 10 Hz) starts a new stretch"},
};
// clang-format on

} // namespace

// Keeps a reference to the command, which must therefore outlive this object.
ColumnOptions::ColumnOptions(CLI::App& command)
    : m_command(command), m_options(command, columnOptions) {}

void ColumnOptions::setLayers(LayeredSettings& layered) const {
    m_options.setLayers(layered);
    // The rate belongs to the command, not to this class, so it is looked up by name and may be
    // absent. A count of 0 means that the user did not give it; a mere default then does not
    // override another layer. Of several values the last is taken.
    if (const CLI::Option* rate = m_command.get_option_no_throw("--rate");
        rate != nullptr && rate->count() > 0 && !rate->results().empty()) {
        layered.set("rate", rate->results().back(), "--rate");
    }
}

bool resolveCommandColumns(const ColumnRequest& request, const std::string& survey,
                           CoordinateMode mode, ColumnMap& map, std::ostream& err) {
    std::string error;
    std::string chosen;
    if (!resolveRunColumns(request, survey, mode, map, error, chosen)) {
        err << "ventrix: Wrong parameters: " << error << "\n";
        return false;
    }
    // The choice is told only after it has been accepted, and on `err`, so it does not mix with
    // results on standard output.
    if (!chosen.empty()) {
        err << "ventrix: --columns auto: " << chosen << "\n";
    }
    return true;
}

int openCommandSurvey(const std::string& survey, SurveyInput& input, std::ostream& err) {
    std::string error;
    if (!input.open(survey, error)) {
        err << "ventrix: No input file: cannot read the survey "
            << (survey == "-" ? std::string("on standard input") : "file '" + survey + "'") << ": "
            << error << "\n";
        return ExitNoInputFile;
    }
    return ExitValid;
}

nlohmann::json columnsJson(const ColumnRequest& request, const ColumnMap& map) {
    // Fields are counted from 0 in the map and from 1 in the JSON: field 0 becomes 1 and field 6
    // becomes 7.
    auto number = [](int field) {
        return field == ColumnMap::noField ? nlohmann::json(nullptr) : nlohmann::json(field + 1);
    };
    nlohmann::json fields = nlohmann::json::array();
    // A missing column is written as null, not left out, so the position in the array still tells
    // which quantity an entry stands for.
    for (const int f : map.valueField) {
        fields.push_back(number(f));
    }
    return {{"given", request.columns},
            {"fields", fields},
            {"lineColumn", number(map.lineField)},
            {"timeColumn", number(map.timeField)},
            {"rate", map.rate},
            {"csv", map.csv}};
}

} // namespace ventrix
