#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "input/number_reader.h"
#include "support/temp_file.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::TempFile;

TEST(ColumnMap, FieldsConvertAsTheSevenColumnReaderConverts) {
    // Each text as the seventh number of a seven-column line (double) and as the second
    // (single precision): the bits must be the library conversion's.
    const char* const numbers[] = {
        "60.200062667258848",    "15912.502", "-0.1", "+2.5",  "0x1p-3", "1e-320",
        "3.4028236e38",          "7.",        ".5",   "1e400", "inf",    "-nan",
        "0.30000000000000004441"};
    for (const char* text : numbers) {
        SCOPED_TRACE(text);
        SurveySample expected;
        const std::string line = std::string("1 ") + text + " 1 1 1 1 " + text + "\n";
        ASSERT_EQ(readSurveyNumbersLibrary(line.c_str(), expected), 7);
        double d = 0;
        float f = 0;
        ASSERT_TRUE(convertField(text, d));
        ASSERT_TRUE(convertField(text, f));
        EXPECT_EQ(std::memcmp(&d, &expected.latitude, sizeof d), 0) << d;
        EXPECT_EQ(std::memcmp(&f, &expected.fluxX, sizeof f), 0) << f;
    }
    for (const char* text : {"", " 1", "1 ", "12abc", "1,5", "--1", "*", "e5"}) {
        SCOPED_TRACE(text);
        double d = 0;
        EXPECT_FALSE(convertField(text, d));
    }
}

TEST(ColumnMap, TimesInSecondsOrClockTime) {
    const struct {
        const char* text;
        bool valid;
        double seconds;
    } cases[] = {{"12.5", true, 12.5},      {"01:02:03.5", true, 3723.5},
                 {"23:59:59", true, 86399}, {"1:2", false, 0},
                 {"1:2:3:4", false, 0},     {"aa:00:00", false, 0},
                 {"-1:00:00", false, 0},    {"", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = 0;
        EXPECT_EQ(convertTime(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds);
        }
    }
}

TEST(ColumnMap, CsvFieldsAndHeaders) {
    EXPECT_EQ(splitCsvFields(R"(a, b ,"c,d","e""f",,"g" )"),
              (std::vector<std::string>{"a", "b", "c,d", "e\"f", "", "g"}));
    const struct {
        const char* name;
        const char* text;
        bool csv;
        std::vector<std::string> names;
        std::int64_t line;
        std::size_t dataFields;
    } cases[] = {
        {"last comment before the data",
         "/ made by hand\n/ A B  C\n\n1 2 3 4\n/ X Y\n",
         false,
         {"A", "B", "C"},
         2,
         4},
        {"a CSV first line", "x,\"y z\",w\r\n1,2,3\n", true, {"x", "y z", "w"}, 1, 0},
        {"a CSV file without names", "1,2,3\n", true, {}, 0, 3},
        {"no header at all", "Line 10\n1 2 3\n", false, {}, 0, 3},
        {"a comment with commas first",
         "/ mag, fx, fy\n/ MAG FX FY\n1 2 3\n",
         false,
         {"MAG", "FX", "FY"},
         2,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnHeader header = columnHeaderOf(c.text);
        EXPECT_EQ(header.csv, c.csv);
        EXPECT_EQ(header.names, c.names);
        EXPECT_EQ(header.line, c.line);
        EXPECT_EQ(header.dataFields, c.dataFields);
    }
}

struct MappedRun {
    std::vector<int> results;
    RunTotals totals;
    LineTable lines;
    std::vector<SurveySample> records;
};

MappedRun readAll(const std::string& text, const ColumnMap& map) {
    TempFile file(text);
    SurveyFile survey;
    EXPECT_EQ(survey.open(file.path()), 0);
    MappedReader reader(map);
    MappedRun run;
    for (;;) {
        SurveySample sample;
        const int got = reader.read(survey, sample, run.totals, run.lines);
        if (got == MappedReader::endOfInput) {
            break;
        }
        run.results.push_back(got);
        if (got == MappedReader::dataRecord) {
            run.records.push_back(sample);
        }
    }
    return run;
}

ColumnMap mapOf(std::vector<int> fields, int lineField = ColumnMap::noField, bool csv = false) {
    ColumnMap map;
    map.active = true;
    map.csv = csv;
    for (std::size_t v = 0; v < fields.size(); ++v) {
        map.valueField[v] = fields[v];
    }
    map.lineField = lineField;
    return map;
}

TEST(ColumnMap, RecordsMissingValuesAndLineChanges) {
    // Values in fields 2..8 (1-based), the survey line in field 1, extra text after them.
    const std::string text = "/ LINE MAG FX FY FZ ALT LON LAT NOTE\n"
                             "L1 50000 1 0 0 100 10 60 any text here\n"
                             "L1 50001 0 1 0 100 10 60\n"
                             "L1 50002 * 0 1 100 10 60\n"  // missing value
                             "L1 50003 0 0 1 100 10\n"     // too few fields: text
                             "L2 50004 1 1 0 100 10 60\n"  // a new line
                             "Line 77\n"                   // a header as ever
                             "L2 50005 1e1 0 0 1e2 10 60"; // no final line end
    const MappedRun run = readAll(text, mapOf({1, 2, 3, 4, 5, 6, 7}, 0));
    // A header before the first L1 record and before the L2 one, each a line of its own.
    EXPECT_EQ(run.results, (std::vector<int>{0, 0, 7, 7, 0, 0, 0, 7, 0, 7}));
    ASSERT_EQ(run.lines.entries.size(), 3u);
    EXPECT_STREQ(run.lines.entries[0].text.data(), "Line L1");
    EXPECT_EQ(run.lines.entries[0].lineOrdinal, 2);
    EXPECT_STREQ(run.lines.entries[1].text.data(), "Line L2");
    EXPECT_EQ(run.lines.entries[1].lineOrdinal, 7);
    EXPECT_STREQ(run.lines.entries[2].text.data(), "Line 77");
    EXPECT_EQ(run.totals.lineCounter, 10);
    EXPECT_EQ(run.totals.notices.physicalLine, 8);
    EXPECT_EQ(run.totals.notices.missingValueLines, 1);
    EXPECT_EQ(run.totals.notices.firstMissingValueLine, 4);
    EXPECT_EQ(run.totals.dataRecordCount, 4);
    ASSERT_EQ(run.records.size(), 4u);
    EXPECT_EQ(run.records[0].mag, 50000);
    EXPECT_FLOAT_EQ(run.records[2].fluxX, std::sqrt(0.5f));
    EXPECT_EQ(run.records[3].altitude, 100.0f);
    EXPECT_EQ(run.totals.baseMag, 50000.0f);
}

TEST(ColumnMap, CsvQuotesAndNoPositions) {
    const std::string text = "mag,\"flux, x\",fy,fz\r\n"
                             "\"48000.5\", 3 ,4,0\r\n"
                             "48001,,4,0\r\n" // an empty field is a missing value
                             "48002,0,0,2\r\n";
    const MappedRun run = readAll(text, mapOf({0, 1, 2, 3, -1, -1, -1}, -1, true));
    EXPECT_EQ(run.results, (std::vector<int>{0, 7, 0, 7}));
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0].mag, 48000.5);
    EXPECT_FLOAT_EQ(run.records[0].fluxX, 0.6f);
    EXPECT_EQ(run.records[0].longitude, 0.0);
    EXPECT_EQ(run.totals.notices.missingValueLines, 1);
}

TEST(ColumnMap, TimeStepsOutsideOnePeriodBreakTheStretch) {
    ColumnMap map = mapOf({1, 2, 3, 4, 5, 6, 7});
    map.timeField = 0;
    map.rate = 2; // 0.5 s a record
    const char* const rest = " 50000 1 0 0 100 10 60\n";
    std::string text;
    for (const char* time : {"0", "0.5", "1.0", "2.0", "2.5", "2.5", "2.0", "00:00:02.5"}) {
        text += time + std::string(rest);
    }
    const MappedRun run = readAll(text, map);
    // A gap before 2.0, a repeat of 2.5 and 2.0 going back each stand as a break line.
    EXPECT_EQ(run.results, (std::vector<int>{7, 7, 7, 0, 7, 7, 0, 7, 0, 7, 7}));
    EXPECT_EQ(run.totals.notices.timeBreaks, 3);
    EXPECT_EQ(run.totals.notices.firstTimeBreakLine, 4);
    EXPECT_EQ(run.totals.lineCounter, 11);
}

TEST(ColumnMap, LongLinesAreReadWhole) {
    std::string line = "48000 1 2 3 4 5 6";
    for (int i = 0; i < 2000; ++i) {
        line += " 123.456";
    }
    line += " 99\n";
    ColumnMap map = mapOf({0, 1, 2, 3, 4, 5, 2007}); // latitude: the last field
    const MappedRun run = readAll(line + line, map);
    EXPECT_EQ(run.results, (std::vector<int>{7, 7}));
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[1].latitude, 99);
    EXPECT_EQ(run.totals.lineCounter, 2);
}

TEST(ColumnMap, ResolvingEntries) {
    ColumnHeader header;
    header.names = {"Line", "Mag", "FX", "FY", "FZ", "Alt", "Lon", "Lat"};
    ColumnMap map;
    std::string error;
    std::string chosen;
    ColumnRequest request;
    request.columns = " mag , 3,4,5 ,alt,-,- ";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{1, 2, 3, 4, 5, -1, -1}));
    EXPECT_FALSE(map.hasPosition());
    request.columns = "2,3,4,5,6,7,-";
    EXPECT_FALSE(resolveColumns(request, header, map, error, chosen));
    EXPECT_NE(error.find("longitude and latitude"), std::string::npos) << error;
    request.columns = "auto";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(chosen.find("total field = Mag (column 2)"), std::string::npos) << chosen;
    request = ColumnRequest{};
    request.lineColumn = "line";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(map.lineField, 0);
}

} // namespace
} // namespace ventrix
