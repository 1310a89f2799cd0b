/*
 * Matches a header's column names against known names and patterns to fill a ColumnMap without a
 * list from the user. The index v ties everything together: it selects a row of exactNames, a rule
 * in secondTier and a slot of map.valueField, with lineSlot as one extra row for the line column.
 * pickAutoColumns asks firstTierFound for each value, which calls candidates for the exact names
 * and, if these find nothing, for the patterns. One match is taken and several are refused, so an
 * unclear file leads to a message rather than a guess.
 */
#include "input/column_auto.h"

#include "input/column_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ventrix {

using columntext::folded;
using columntext::shown;
using columntext::stemOf;

namespace {

// The usual names of each value, folded (lower case, letters and digits), best tier first: a
// value is picked from the first tier that names any column, and only when that tier names
// exactly one. The line column comes last.
// clang-format off
const std::vector<std::string_view> exactNames[recordValueCount + 1] = {
    {"mag", "tmi", "totalfield", "rawmag", "magraw", "uncompmag", "magu", "maguc", "magunc",
     "maguncomp", "maguncompensated", "uncompensatedmag", "rawtmi"},
    {"fluxx", "fluxgatex", "fx", "bx", "magx", "fgx", "flxx"},
    {"fluxy", "fluxgatey", "fy", "by", "magy", "fgy", "flxy"},
    {"fluxz", "fluxgatez", "fz", "bz", "magz", "fgz", "flxz"},
    {"altitude", "alt", "baro", "baroalt", "baroaltitude", "gpsalt", "gpsaltitude", "gpsheight",
     "height", "msl", "altmsl", "mslalt", "gpsmsl", "heightmsl"},
    {"longitude", "long", "lon", "lng", "gpslon", "gpslong", "gpslongitude", "lonwgs84",
     "longwgs84", "longitudewgs84"},
    {"latitude", "lat", "gpslat", "gpslatitude", "latwgs84", "latitudewgs84"},
    {"line", "lineno", "linenumber", "lineid", "linename", "flightline"},
};
// clang-format on

constexpr std::size_t lineSlot = recordValueCount;

// Names by their pattern: a magnetometer marked uncompensated ("mag_5_uc", "MAG1_UNCOMP"), the
// total field's second tier; a fluxgate of a named sensor ("FLUXB_X", "flux_a_x", "FLUX1X"),
// with the fluxgate's usual names, so that two sensors are told rather than one taken.
bool secondTier(std::size_t v, const std::string& name) {
    if (v == 0) {
        // The length test asks for something between "mag" and "uc": "mag_5_uc" folds to "mag5uc",
        // six characters, and passes, while plain "maguc" is already in the table.
        return name.find("uncomp") != std::string::npos ||
               (name.size() > 5 && name.starts_with("mag") && name.ends_with("uc"));
    }
    if (v < 1 || v > 3) {
        return false;
    }
    // Values 1, 2 and 3 give 'x', 'y' and 'z'.
    const char axis = static_cast<char>('x' + (v - 1));
    if (name.empty() || name.back() != axis) {
        return false;
    }
    // The first prefix that fits decides, so "fluxgate" must come before "flux": "fluxgateax"
    // leaves one character for the sensor after "fluxgate", but would leave five after "flux" and
    // be turned down.
    for (const std::string_view prefix : {"fluxgate", "flux", "flx", "fg"}) {
        if (name.starts_with(prefix)) {
            // What remains between prefix and axis: "fluxbx" gives 6 - 4 - 1 = 1. For a bare
            // "flux" the unsigned result wraps to a huge number, which the upper bound rejects.
            const std::size_t sensor = name.size() - prefix.size() - 1;
            return sensor >= 1 && sensor <= 2;
        }
    }
    return false;
}

// Returns 0-based column indexes in file order. Tier 0 is the exact names, tier 1 the patterns;
// for the line slot tier 1 finds nothing.
std::vector<int> candidates(std::size_t v, const std::vector<std::string>& names, int tier) {
    std::vector<int> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = folded(stemOf(names[i]));
        const auto& exact = exactNames[v];
        const bool known = std::find(exact.begin(), exact.end(), name) != exact.end();
        // A fluxgate's sensors are one tier: "FLUX_X" beside "FLUXB_X" is two candidates.
        const bool fluxgate = v >= 1 && v <= 3;
        const bool hit = tier == 0 ? known || (fluxgate && secondTier(v, name))
                                   : !fluxgate && secondTier(v, name);
        if (hit) {
            found.push_back(static_cast<int>(i));
        }
    }
    return found;
}

// The patterns count only when no exact name is present: with "MAG" beside "mag_5_uc", MAG is
// taken and the other is not seen as a rival.
std::vector<int> firstTierFound(std::size_t v, const std::vector<std::string>& names) {
    std::vector<int> found = candidates(v, names, 0);
    return found.empty() ? candidates(v, names, 1) : found;
}

std::string listOf(const std::vector<int>& fields, const std::vector<std::string>& names) {
    std::string list;
    for (const int f : fields) {
        list += (list.empty() ? "" : ", ") + shown(names[static_cast<std::size_t>(f)]);
    }
    return list;
}

} // namespace

// An index past the table is held to the line column's row.
std::string autoNamesOf(std::size_t v) {
    std::string out;
    for (const std::string_view name : exactNames[std::min(v, lineSlot)]) {
        std::string upper(name);
        // Changes ASCII letters by hand, so the result does not depend on the locale.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        out += (out.empty() ? "" : ", ") + upper;
    }
    return out;
}

bool pickAutoColumns(const ColumnHeader& header, bool pickLine, ColumnMap& map, std::string& error,
                     std::string& note) {
    note.clear();
    if (header.names.empty()) {
        error = "--columns auto needs a header naming the columns (a comment line starting "
                "with '/' before the data, or a CSV first line)";
        return false;
    }
    // Slots are filled as the loop goes, so after a false return the map may hold the earlier
    // values.
    for (std::size_t v = 0; v < recordValueCount; ++v) {
        const std::vector<int> found = firstTierFound(v, header.names);
        // This holds for the optional values too: two altitude columns stop the run instead of
        // leaving the altitude out.
        if (found.size() > 1) {
            error = std::string("--columns auto is not sure which column is the ") +
                    columnValueName(v) + " (" + listOf(found, header.names) +
                    "); give the seven with --columns";
            return false;
        }
        // Values 0 to 3, the total field and the three fluxgate components, are required; 4 to 6
        // may be absent.
        if (found.empty() && v < 4) {
            error = std::string("--columns auto found no ") + columnValueName(v) +
                    " column among the file's names (it knows " + autoNamesOf(v) +
                    (v == 0 ? ", names holding UNCOMP" : ", and FLUX or FG with a sensor letter") +
                    "); give the seven with --columns";
            return false;
        }
        map.valueField[v] = found.empty() ? ColumnMap::noField : found[0];
    }
    if (pickLine) {
        // Unlike the values, an unclear line column is no failure. With none or several,
        // map.lineField keeps what it had, and only the case of several is told in `note`.
        const std::vector<int> lines = candidates(lineSlot, header.names, 0);
        if (lines.size() == 1) {
            map.lineField = lines[0];
        } else if (lines.size() > 1) {
            note = "no line column: " + listOf(lines, header.names) +
                   " could each be it; give --line-column";
        }
    }
    return true;
}

} // namespace ventrix
