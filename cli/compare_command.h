#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <string>

namespace ventrix {

class ColumnOptions;
class RecordRuleOptions;

// `ventrix compare A B [--survey FILE]`: two sets of coefficients side by side with their
// differences and, given a survey, each applied to it, so that the user sees whether the
// aircraft changed between two calibrations.
class CompareCommand {
public:
    // Registers the subcommand on `app`.
    explicit CompareCommand(CLI::App& app);
    bool chosen() const { return m_command->parsed(); }
    // Runs the parsed subcommand; returns the exit code.
    int run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* m_command = nullptr;
    std::string m_first;
    std::string m_second;
    std::string m_survey;
    double m_rateHz = 10;
    double m_fomLimit = 1.5;
    std::shared_ptr<const RecordRuleOptions> m_rules;
    std::shared_ptr<const ColumnOptions> m_columns;
};

} // namespace ventrix
