#pragma once

#include "frontend/settings.h"
#include "input/record_checks.h"
#include "input/survey_record.h"

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ventrix {

// The record-rule options (--dummy, --max-step, --spike, the fluxgate rules, --turn and
// --level-step) of a subcommand
// that reads a survey, layered like the other settings, so that every command reads a survey by the
// same record rules as compute's fit.
class RecordRuleOptions {
public:
    // Registers the options on `command`.
    explicit RecordRuleOptions(CLI::App& command);
    // Puts the options given on the command line into `layered`: each repeatable option's
    // values joined, comma-separated, into its setting.
    void addTo(LayeredSettings& layered) const;

private:
    std::vector<std::string> m_dummies;
    std::vector<std::string> m_steps;
    // The options of one value each: --spike, the fluxgate rules, --turn and --level-step.
    struct Single {
        const char* name = nullptr;
        std::string value;
        CLI::Option* option = nullptr;
    };
    std::vector<Single> m_singles;
};

// How many records each record rule set aside, and the line of the first.
nlohmann::json recordRulesJson(const SurveyNotices& notices);

} // namespace ventrix
