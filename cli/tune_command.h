#pragma once

#include "cli/tune_output.h"
#include "quality/band_pass.h"

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ventrix {

class ColumnOptions;
class RecordRuleOptions;

// `ventrix tune SURVEY [--rate HZ] [--json FILE]`: fits the survey with every input mode, a
// range of low-pass and high-pass widths, with and without ridge and field scaling, ranks the
// settings by the held-out std and recommends the best.
class TuneCommand {
public:
    // Registers the subcommand on `app`.
    explicit TuneCommand(CLI::App& app);
    bool chosen() const { return m_command->parsed(); }
    // Runs the parsed subcommand; returns the exit code.
    int run(std::ostream& out, std::ostream& err) const;

private:
    // Refuses a rate the band-pass cannot take and outputs over the survey. Returns 0 or the
    // exit code, with the reason on `err`.
    int checkOptions(const BandPassBand& band, const std::string& survey, std::ostream& err) const;
    // The table, best first, and the JSON. Returns the exit code.
    int writeOutputs(const std::vector<TuneRow>& rows, std::ostream& out, std::ostream& err) const;

    CLI::App* m_command = nullptr;
    std::string m_survey;
    std::string m_jsonPath;
    std::string m_configPath;
    double m_rateHz = 10;
    bool m_quiet = false;
    std::shared_ptr<const ColumnOptions> m_columns;
    std::shared_ptr<const RecordRuleOptions> m_rules;
};

} // namespace ventrix
