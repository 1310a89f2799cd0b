#include "frontend/column_settings.h"

#include <sys/stat.h>

namespace ventrix {

bool resolveRunColumns(const ColumnRequest& request, const std::string& path, CoordinateMode mode,
                       ColumnMap& map, std::string& error, std::string& chosen) {
    map = ColumnMap{};
    if (!request.any()) {
        return true;
    }
    // Only a regular file is read twice; a pipe's header would be taken from the data. A file
    // that cannot be read is the run's to report.
    ColumnHeader header;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        readColumnHeader(path, header);
    }
    if (!resolveColumns(request, header, map, error, chosen)) {
        return false;
    }
    const char* choice = inputChoiceName(mode);
    if (hasAltitudeColumn(mode) && !map.hasAltitude()) {
        error = std::string("--input ") + choice +
                " uses the altitude, but the columns give '-' for it; use --input fiducial" +
                (map.hasPosition() ? " or XY" : "");
        return false;
    }
    if (!hasFiducialColumn(mode) && !map.hasPosition()) {
        error = std::string("--input ") + choice +
                " uses the longitude and latitude, but the columns give '-' for them; use "
                "--input fiducial" +
                (map.hasAltitude() ? " or H" : "");
        return false;
    }
    return true;
}

} // namespace ventrix
