/*
 * Checks the text report that writeReport builds into run.report, mostly from a finished run
 * filled in by hand and once from a small file taken through runCompensation. One test pins the
 * whole text byte by byte; the others look for the pieces that change with the modes, the line
 * list or extreme values. A change to spacing, digits or wording in the report therefore has to be
 * matched here.
 */
#include "report/report_writer.h"
#include "solver/run_driver.h"
#include "support/temp_file.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace ventrix {
namespace {

using testing::TempFile;

// snprintf keeps the text within the entry's fixed array and ends it with a zero; a longer name
// would be cut. The ordinal is the header's place in the file, from which the report works out
// line lengths.
LineEntry header(const char* text, std::int64_t ordinal) {
    LineEntry e;
    std::snprintf(e.text.data(), e.text.size(), "%s", text);
    e.lineOrdinal = ordinal;
    return e;
}

// A finalised run of the default modes, built by hand.
RunState finishedRun() {
    RunState run;
    run.settings.coordinateMode = CoordinateMode::HXY;
    run.settings.outputLevel = OutputLevel::Dynamic;
    run.settings.coordinateWidth = 360;
    run.settings.dataWidth = 9;
    run.settings.inputPath = "/data/cal.xyz";
    run.values.modeName = "HXY";
    run.normalisingField = 52000.123456;
    // Three hard, five soft and eight dynamic coefficients, in the order the report prints them.
    // The report has two more places, @x*@x and the first dynamic one, which have no coefficient
    // here and print as 0.
    run.reportCoefficients = {12.5, -7.25, 30.123456, 3.5, -2.25, 1.75, -4.5, 2.0,
                              150,  -220,  310,       -90, 180,   -260, 120,  75};
    run.lines.entries = {header("Line 1010", 2), header("Line 1020", 1503)};
    // The last line has no next header, so its length runs to this counter: 3004 - 1503 = 1501.
    // The first is 1503 - 2 = 1501.
    run.totals.lineCounter = 3004;
    run.diagnostics = {0, 1.234e-5, 6.5e-9};
    // In a finalised run the sums already hold averages: the report prints 3000.04 as 3000.0
    // without dividing by a count.
    run.totals.sumAltitude = 3000.04;
    run.totals.sumLongitude = 24.51234;
    run.totals.sumLatitude = 60.21234;
    run.totals.sumMag = 52000.123456;
    run.totals.sumFluxMagnitude = 51999.5;
    run.altitudeGradient = 0.021;
    return run;
}

TEST(ReportWriter, DefaultModesExactText) {
    RunState run = finishedRun();
    writeReport(run);
    const std::string want =
        "  52000.1235 \r\n"
        " 12.5000 -7.2500  30.12346\r\n"
        "\r\n"
        " 0\r\n"
        " 3.500000  -2.250000  \r\n"
        " 1.750000  -4.500000   2.000000  \r\n"
        "\r\n"
        "    0.0000000    150.0000000  -220.0000000  \r\n"
        "  310.0000000    -90.0000000   180.0000000  \r\n"
        " -260.0000000    120.0000000    75.0000000  \r\n"
        "\r\n"
        "Input:    /data/cal.xyz\r\n"
        "      coordinatRange 3 (HXY)  dataRange 3\r\n"
        "   Line 1010  (1501)\r\n"
        "   Line 1020  (1501)\r\n"
        "Width of coordinates and data filters:   360 9\r\n"
        "Gaus:   0 1.234e-05 6.5e-09\r\n"
        "Average:    altitude 3000.0   longitude 24.51234  latitude 60.21234\r\n"
        "          dMAG/dALT 0.02100   Mag 52000.1235   ferozond 51999.5000\r\n"
        "  @x=NormfX;  @y=NormfY; @z=NormfZ;\r\n"
        "  @dx=difNormfX; @dy=difNormfY; @dz=difNormfZ;\r\n"
        "  @hard=@x* 12.5000 + @y*-7.2500 + @z* 30.1235;\r\n"
        "  @soft=@x*@x*0\r\n"
        "       +@x*@y*3.50000+@y*@y*-2.25000\r\n"
        "       +@z*@x*1.75000+@z*@y*-4.50000+@z*@z*2.00000;\r\n"
        "  @dinamic=     @dx*@y*150.0000 + @dx*@z*-220.0000\r\n"
        "       +@dy*@x*310.0000 + @dy*@y*-90.0000 + @dy*@z*180.0000\r\n"
        "       +@dz*@x*-260.0000 + @dz*@y*120.0000 + @dz*@z*75.0000;\r\n"
        "  magCr= mag-@hard-(@soft+@dinamic)*mag/52000.123;\r\n";
    // The same number appears at several precisions, the field as 52000.1235 and as 52000.123 in
    // the last formula, so each place has its own format.
    EXPECT_EQ(run.report, want);
}

TEST(ReportWriter, ModeWithoutAltitudeAndHardOnly) {
    RunState run = finishedRun();
    run.settings.coordinateMode = CoordinateMode::None;
    run.values.modeName = "";
    run.settings.outputLevel = OutputLevel::HardOnly;
    // Clears what a hard-only fit does not solve. The report keeps its full layout and prints
    // these places as zeros instead of leaving them out.
    for (std::size_t i = 3; i < 16; ++i) {
        run.reportCoefficients[i] = 0;
    }
    writeReport(run);
    const std::string& r = run.report;
    EXPECT_NE(r.find("      coordinatRange 0 ()  dataRange 1\r\n"), std::string::npos);
    // Without an altitude column there is no gradient to report, so Mag starts its own line right
    // after the averages.
    EXPECT_EQ(r.find("dMAG/dALT"), std::string::npos);
    EXPECT_NE(r.find("latitude 60.21234\r\n  Mag 52000.1235"), std::string::npos);
    EXPECT_NE(r.find(" 0.000000   0.000000  \r\n"), std::string::npos);
    EXPECT_NE(r.find("    0.0000000      0.0000000     0.0000000  \r\n"), std::string::npos);
    EXPECT_NE(r.find("+@x*@y*0.00000+@y*@y*0.00000\r\n"), std::string::npos);
    EXPECT_NE(r.find("+@dz*@x*0.0000 + @dz*@y*0.0000 + @dz*@z*0.0000;\r\n"), std::string::npos);
}

TEST(ReportWriter, EveryLineEndsWithCarriageReturnLineFeed) {
    RunState run = finishedRun();
    writeReport(run);
    for (std::size_t i = 0; i < run.report.size(); ++i) {
        if (run.report[i] == '\n') {
            // Keeps the index below from wrapping round when the report starts with a line feed.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(run.report[i - 1], '\r') << "at " << i;
        }
        if (run.report[i] == '\r') {
            // For a carriage return at the very end this reads the string's closing zero, which is
            // allowed and fails the check.
            EXPECT_EQ(run.report[i + 1], '\n') << "at " << i;
        }
    }
}

TEST(ReportWriter, LineListFromAStreamedFile) {
    // Line 1 a header, lines 2-101 records, line 102 a header, lines 103-152 records.
    std::string text = "Line 10\n";
    for (int i = 0; i < 100; ++i) {
        text += "50000 1 2 3 100 20 60\n";
    }
    text += "Line 20\n";
    for (int i = 0; i < 50; ++i) {
        text += "50000 1 2 3 100 20 60\n";
    }
    TempFile file(text);
    RunState run;
    run.settings.coordinateMode = CoordinateMode::HXY;
    // A width of 36 fits inside the shorter line's 50 records; the 360 of finishedRun would be
    // wider than the 150 records of the whole file.
    run.settings.coordinateWidth = 36;
    run.settings.inputPath = file.path();
    ASSERT_TRUE(runCompensation(run, RunConfig{}, nullptr));
    writeReport(run);
    // The counts are differences of line positions: 102 - 1 = 101 for the first, up to the next
    // header, and 152 - 102 = 50 for the last, up to the end of the file.
    EXPECT_NE(run.report.find("\r\n   Line 10  (101)\r\n   Line 20  (50)\r\nWidth of"),
              std::string::npos);
}

TEST(ReportWriter, LongPathsManyLinesAndHugeNumbersAreNeverCut) {
    RunState run = finishedRun();
    run.settings.inputPath = "/" + std::string(509, 'p');
    run.lines.entries.clear();
    for (int i = 0; i < 600; ++i) {
        // Headers stand 10 apart, so the last is at 2 + 5990 = 5992 and the counter of 5995 leaves
        // it 3 records.
        run.lines.entries.push_back(header(("Line " + std::to_string(i)).c_str(), 2 + 10 * i));
    }
    run.totals.lineCounter = 5995;
    // Over 300 digits in fixed notation, more than a short number buffer would hold.
    run.reportCoefficients[0] = 1e300;
    run.normalisingField = NAN;
    writeReport(run);
    // The 600 line entries alone pass 2048 bytes; the checks after this look at both ends of the
    // text and the last entry to show that nothing was dropped.
    EXPECT_GT(run.report.size(), 2048u);
    EXPECT_NE(run.report.find(run.settings.inputPath + "\r\n"), std::string::npos);
    EXPECT_NE(run.report.find("   Line 599  (3)\r\n"), std::string::npos);
    EXPECT_NE(run.report.find("  nan \r\n"), std::string::npos);
    EXPECT_NE(run.report.find("*mag/nan;\r\n"), std::string::npos);
    EXPECT_EQ(run.report.substr(run.report.size() - 2), "\r\n");
}

} // namespace
} // namespace ventrix
