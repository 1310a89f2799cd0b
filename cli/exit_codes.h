#pragma once

namespace ventrix {

// Exit codes of the command-line tool.
enum ExitCode : int {
    ExitValid = 0,         // report written and valid
    ExitFailure = 1,       // the report could not be written out
    ExitBadParameters = 2, // options, settings or widths refused
    ExitNoInputFile = 3,   // the survey file is missing or unreadable
    ExitNotValid = 4,      // report written, but not a valid result (see the warnings)
    // Report written and valid, but the flight shows no measurable interference: apply no
    // compensation. Not 0, so that a script that applies what compute made does not apply it.
    ExitNothingToCompensate = 5,
};

} // namespace ventrix
