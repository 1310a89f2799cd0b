/*
 * Ties each row of the option table to its own string, which CLI11 fills when it parses the
 * command line; setLayers, called after parsing, passes on just the options given, leaving lower
 * layers alone.
 */
#include "cli/setting_options.h"

namespace ventrix {

SettingOptions::SettingOptions(CLI::App& command, std::span<const SettingOption> table)
    : m_command(command), m_table(table), m_values(table.size()) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        command.add_option(table[i].flag, m_values[i], table[i].help)->type_name(table[i].type);
    }
}

void SettingOptions::setLayers(LayeredSettings& layered) const {
    for (std::size_t i = 0; i < m_table.size(); ++i) {
        if (m_command.count(m_table[i].flag) > 0) {
            layered.set(m_table[i].name, m_values[i], m_table[i].flag);
        }
    }
}

} // namespace ventrix
