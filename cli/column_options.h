#pragma once

#include "cli/setting_options.h"
#include "frontend/settings.h"
#include "frontend/survey_input.h"

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace ventrix {

// --columns, --line-column and --time-column of a subcommand, layered like the other settings.
class ColumnOptions {
public:
    // Registers the three options on `command`.
    explicit ColumnOptions(CLI::App& command);
    // Puts the options given on the command line, and --rate when given, into `layered`.
    void setLayers(LayeredSettings& layered) const;

private:
    const CLI::App& m_command;
    SettingOptions m_options;
};

// Resolves the layered column settings for `survey` read in `mode` into `map`. Prints the
// mapping "--columns auto" chose, or the reason for refusing, on `err`. Returns true when the
// columns can be used.
bool resolveCommandColumns(const ColumnRequest& request, const std::string& survey,
                           CoordinateMode mode, ColumnMap& map, std::ostream& err);

// Makes the survey named `survey` readable as often as the run needs (see SurveyInput).
// Returns 0, or the exit code for a survey that cannot be read, with the reason on `err`.
int openCommandSurvey(const std::string& survey, SurveyInput& input, std::ostream& err);

// The columns as the JSON's parameters give them: 1-based column numbers (null for none).
nlohmann::json columnsJson(const ColumnRequest& request, const ColumnMap& map);

} // namespace ventrix
