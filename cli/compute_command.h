#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ventrix {

class ColumnOptions;
class ComputeApply;
class LayeredSettings;
class RecordRuleOptions;
class SettingOptions;

// `ventrix compute SURVEY --low-pass RECORDS [options]`: the report of one survey, and its JSON;
// `ventrix compute SURVEY... --output-dir DIR [--jobs N]`: the same for each survey, into DIR,
// and a summary table.
class ComputeCommand {
public:
    // Registers the subcommand on `app`.
    explicit ComputeCommand(CLI::App& app);
    bool chosen() const { return m_command->parsed(); }
    // Runs the parsed subcommand; returns the exit code.
    int run(std::ostream& out, std::ostream& err) const;

private:
    // One survey of the command, and where its report and JSON go.
    struct OneSurvey {
        std::string survey;
        std::string reportPath; // empty: standard output
        bool batch = false;     // one of several: its JSON to jsonPath, no progress bar
        std::string jsonPath;
        bool settingsOnly = false; // check the settings every survey shares, then stop
    };

    void addOutputOptions();
    void addRunFlags();
    // The settings layers of `one`: the configuration file, the environment, the options.
    bool layerSettings(const OneSurvey& one, LayeredSettings& layered, std::ostream& err) const;
    // Words after the survey that name no file, told as not expected. Returns 0 or the code.
    int refuseStrayWords(std::ostream& err) const;
    // Several surveys, or one with --output-dir.
    int computeMany(std::ostream& out, std::ostream& err) const;
    int computeOne(const OneSurvey& one, std::ostream& out, std::ostream& err) const;

    CLI::App* m_command = nullptr;
    std::vector<std::string> m_surveys;
    std::string m_outputPath;
    std::string m_outputDir;
    unsigned m_jobs = 0; // 0: one per processor
    std::string m_jsonPath;
    std::string m_configPath;
    bool m_quiet = false;
    bool m_keepInvalid = false;
    bool m_labels = false;
    bool m_noValidation = false;
    bool m_fieldScaled = false;
    std::shared_ptr<const SettingOptions> m_settings;
    std::shared_ptr<const RecordRuleOptions> m_rules;
    std::shared_ptr<const ColumnOptions> m_columns;
    std::shared_ptr<const ComputeApply> m_apply;
};

} // namespace ventrix
