#pragma once

#include "frontend/settings.h"

#include <string>

namespace ventrix {

// The desk program's settings, layered as for the command-line tool: the configuration file
// `configPath` (which must be readable) or, when empty, $XDG_CONFIG_HOME/ventrix/ventrix.conf
// when present, overridden by the VENTRIX_* environment variables; the record rules too. False
// with `error` in words when a value or the file is unusable.
bool readDeskSettings(FrontEndSettings& out, std::string& error,
                      const std::string& configPath = {});

} // namespace ventrix
