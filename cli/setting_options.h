#pragma once

#include "frontend/settings.h"

#include <CLI/CLI.hpp>
#include <span>
#include <string>
#include <vector>

namespace ventrix {

// One option that sets a setting of the layered settings: its flag, the setting's name (also
// its name in the configuration file), the value's kind for the help, and the help text with
// the default.
struct SettingOption {
    const char* flag;
    const char* name;
    const char* type;
    const char* help;
};

// Options of a command, each one setting of the layered settings, given on the command line
// over the configuration file and the environment.
class SettingOptions {
public:
    // Registers every option of `table` on `command`, in its order. `table` must outlive this.
    SettingOptions(CLI::App& command, std::span<const SettingOption> table);
    SettingOptions(const SettingOptions&) = delete;
    SettingOptions& operator=(const SettingOptions&) = delete;
    // Puts the options given on the command line into `layered`, each with its flag as origin.
    void setLayers(LayeredSettings& layered) const;

private:
    const CLI::App& m_command;
    std::span<const SettingOption> m_table;
    std::vector<std::string> m_values; // one per option; CLI11 keeps their addresses
};

} // namespace ventrix
