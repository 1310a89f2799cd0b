#pragma once

#include "cli/apply_run.h"
#include "solver/run_state.h"

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ventrix {

class ColumnOptions;
class RecordRuleOptions;

// `ventrix apply SURVEY --coefficients FILE [-o FILE]`: the compensated survey, the figures;
// `ventrix apply SURVEY... --coefficients FILE --output-dir DIR [--jobs N]`: the same for each
// survey, named after it in DIR, and a summary table.
class ApplyCommand {
public:
    // Registers the subcommand on `app`.
    explicit ApplyCommand(CLI::App& app);
    bool chosen() const { return m_command->parsed(); }
    // Runs the parsed subcommand; returns the exit code.
    int run(std::ostream& out, std::ostream& err) const;

private:
    // One survey, with its outputs.
    int applyOne(const std::string& survey, const ApplyOutputs& outputs, std::ostream& out,
                 std::ostream& err) const;
    // Several surveys, or one with --output-dir.
    int applyMany(std::ostream& out, std::ostream& err) const;

    CLI::App* m_command = nullptr;
    std::vector<std::string> m_surveys;
    std::string m_coefficients;
    ApplyOutputs m_outputs;
    std::string m_outputDir;
    unsigned m_jobs = 0; // 0: one per processor
    bool m_quiet = false;
    bool m_noFom = false;
    std::shared_ptr<const ColumnOptions> m_columns;
    std::shared_ptr<const RecordRuleOptions> m_rules;
};

// `ventrix compute --apply FILE`: after the report, its coefficients applied to the same
// survey, with the same figures, plot and JSON options as `apply`.
class ComputeApply {
public:
    // Adds --apply, --rate, --plot and --quality-json to the compute subcommand.
    explicit ComputeApply(CLI::App& compute);
    bool requested() const { return !m_outputs.surveyPath.empty(); }
    // Records per second of the survey (--rate), for every band-pass of the run.
    double rateHz() const { return m_outputs.rateHz; }
    // Before the run: refuses unusable options and outputs over the survey. Returns 0 or the
    // exit code, with the reason on `err`.
    int check(const std::string& survey, std::ostream& err) const;
    // After the report is written with exit code `status`: applies the report's coefficients
    // when asked, and returns the exit code of the whole command. An invalid report is not
    // applied. The table goes to `out`, or to `err` when the report went to standard output.
    // `heldOutRatio` is the run's pooled held-out improvement ratio, for the verdict; NaN when
    // the run was not checked.
    int finish(const RunState& run, double heldOutRatio, int status, bool reportOnStdout,
               std::ostream& out, std::ostream& err) const;

private:
    ApplyOutputs m_outputs;
};

} // namespace ventrix
