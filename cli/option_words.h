#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace ventrix {

// Every long and short option name of `command`, for suggestions.
std::vector<std::string> optionNames(const CLI::App& command);

// Complaints about the words a command did not expect, in the order they were given: an
// unknown option with the nearest of `known`, then the other words together.
std::vector<std::string> describeExtras(const std::vector<std::string>& extras,
                                        const std::vector<std::string>& known);

// The line that points to the help of `subcommand` (the first word after the program name)
// after a refused command line, with its line end.
std::string usageHint(const std::string& subcommand);

} // namespace ventrix
