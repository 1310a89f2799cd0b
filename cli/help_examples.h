#pragma once

#include <CLI/CLI.hpp>

namespace ventrix {

// Ends the help of `app` and of each of its subcommands with two or three command lines a user
// types, each with what it does.
void addHelpExamples(CLI::App& app);

} // namespace ventrix
