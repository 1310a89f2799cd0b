#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ventrix {

// Runs the command line `args` (program name first) with the given streams; returns the exit
// code. Reads the environment and the configuration file like the program does.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace ventrix
