#include "frontend/column_settings.h"

#include "input/column_auto.h"

#include <algorithm>
#include <sys/stat.h>

namespace ventrix {

bool resolveRunColumns(const ColumnRequest& request, const std::string& path, CoordinateMode mode,
                       ColumnMap& map, std::string& error, std::string& chosen) {
    map = ColumnMap{};
    if (!request.any()) {
        return true;
    }
    // Only a regular file is read twice (the commands copy a stream first, see SurveyInput);
    // a pipe's header would be taken from the data. A file that cannot be read is the run's
    // to report.
    ColumnHeader header;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        readColumnHeader(path, header);
    }
    if (!resolveColumns(request, header, map, error, chosen)) {
        return false;
    }
    const char* choice = inputChoiceName(mode);
    // Which value auto found no column for, so the user may name it rather than give it up.
    const auto picked = [&](std::size_t v) {
        std::string entry(request.columns);
        std::erase_if(entry, [](char c) { return c == ' ' || c == '\t'; });
        std::transform(entry.begin(), entry.end(), entry.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        return entry != "auto"
                   ? std::string("the columns give '-' for ") + (v == 4 ? "it" : "them") + "; "
                   : std::string("--columns auto found no ") + columnValueName(v) +
                         " column among the file's names (it knows " + autoNamesOf(v) +
                         "): name it in --columns, or ";
    };
    if (hasAltitudeColumn(mode) && !map.hasAltitude()) {
        error = std::string("--input ") + choice + " uses the altitude, but " + picked(4) +
                "use --input fiducial" + (map.hasPosition() ? " or XY" : "");
        return false;
    }
    if (!hasFiducialColumn(mode) && !map.hasPosition()) {
        error = std::string("--input ") + choice + " uses the longitude and latitude, but " +
                picked(map.valueField[5] == ColumnMap::noField ? 5 : 6) + "use --input fiducial" +
                (map.hasAltitude() ? " or H" : "");
        return false;
    }
    return true;
}

} // namespace ventrix
