#pragma once

#include <string>

namespace ventrix {

// The folder of the running program, from the kernel, with a final '/'; empty when it cannot
// be read. Modules are loaded relative to it, so neither the current folder nor anything in
// the environment decides which code is loaded.
std::string programFolder();

} // namespace ventrix
