#include "quality/quality_figures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

LineRecords lineFromTo(double lon0, double lat0, double lon1, double lat1) {
    LineRecords line;
    line.startLongitude = lon0;
    line.startLatitude = lat0;
    line.endLongitude = lon1;
    line.endLatitude = lat1;
    return line;
}

TEST(LineHeading, TrackOverGroundAndNearestCardinal) {
    // At 60 degrees north a degree of longitude is half a degree of latitude on the ground.
    // clang-format off
    const struct { const char* name; LineRecords line; double degrees; const char* nearest; } cases[] = {
        {"north", lineFromTo(24.5, 60.0, 24.5, 60.1), 0, "N"},
        {"east", lineFromTo(24.5, 60.0, 24.7, 60.0), 90, "E"},
        {"south", lineFromTo(24.5, 60.1, 24.5, 60.0), 180, "S"},
        {"west", lineFromTo(24.7, 60.0, 24.5, 60.0), 270, "W"},
        {"a little east of north-east", lineFromTo(24.5, 60.0, 24.72, 60.1), 47.7, "E"},
        {"just west of north", lineFromTo(24.5, 60.0, 24.49, 60.1), 357.1, "N"},
        {"south-west of south", lineFromTo(24.5, 60.1, 24.4, 60.0), 206.5, "S"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineHeading h = lineHeading(c.line);
        EXPECT_NEAR(h.degrees, c.degrees, 0.1);
        EXPECT_STREQ(h.nearest, c.nearest);
    }
    for (const LineRecords& still : {lineFromTo(24.5, 60, 24.5, 60), LineRecords{}}) {
        const LineHeading h = lineHeading(still);
        EXPECT_TRUE(std::isnan(h.degrees));
        EXPECT_STREQ(h.nearest, "-");
    }
}

} // namespace
} // namespace ventrix
