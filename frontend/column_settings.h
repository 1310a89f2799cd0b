#pragma once

#include "frontend/settings.h"
#include "input/column_map.h"

#include <string>

namespace ventrix {

// Resolves `request` for the survey at `path` read in `mode`: reads the file's header when
// the request names columns, and refuses a mode that needs the altitude or the position when
// the columns give '-' for it. False with `error` in words. `chosen` receives the mapping that
// "auto" picked, in words.
bool resolveRunColumns(const ColumnRequest& request, const std::string& path, CoordinateMode mode,
                       ColumnMap& map, std::string& error, std::string& chosen);

} // namespace ventrix
