#pragma once

#include "input/column_map.h"

#include <string>

namespace ventrix {

// Picks the seven values, and the line column when `pickLine` and the file has one, by their
// usual names (any case, a unit in brackets or parentheses left out; the table is in the
// README). False with `error` when a value has several candidates, or the total field or a
// fluxgate component has none; an altitude or a position without a candidate is left as
// ColumnMap::noField. Several line columns leave the line column unset, said in `note`.
bool pickAutoColumns(const ColumnHeader& header, bool pickLine, ColumnMap& map, std::string& error,
                     std::string& note);

// The names "--columns auto" knows for value `v` (0-6, in ColumnMap's order), for messages:
// "ALT, ALTITUDE, BARO, ...".
std::string autoNamesOf(std::size_t v);

} // namespace ventrix
