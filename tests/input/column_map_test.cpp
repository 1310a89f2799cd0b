/*
 * Checks the column-map code in three steps: single fields and times converted, headers read and
 * requests resolved into a map, and whole texts read through a map by readAll, which gathers
 * results, records, line table, totals and the text written back. In the results 7 marks a data
 * record and 0 any other line, including lines the reader inserts for a new survey line or a time
 * break. lineCounter counts those inserted lines; physicalLine and the first-line notices count
 * only the text's own. Map fields count from 0 with -1 for none, while requests and messages count
 * from 1.
 */
#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "input/number_reader.h"
#include "support/mapped_run.h"
#include "support/temp_file.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::mapOf;
using testing::MappedRun;
using testing::readAll;
using testing::TempFile;

TEST(ColumnMap, FieldsConvertAsTheSevenColumnReaderConverts) {
    // Each text as the seventh number of a seven-column line (double) and as the second
    // (single precision): the bits must be the library conversion's.
    const char* const numbers[] = {
        "60.200062667258848",    "15912.502", "-0.1", "+2.5",  "0x1p-3", "1e-320",
        "3.4028236e38",          "7.",        ".5",   "1e400", "inf",    "-nan",
        "0.30000000000000004441"};
    // The table reaches the ends of both types: 3.4028236e38 is finite as a double but rounds to
    // infinity as a float, 1e-320 is a subnormal double and a float zero, and 1e400 overflows
    // both.
    for (const char* text : numbers) {
        SCOPED_TRACE(text);
        SurveySample expected;
        const std::string line = std::string("1 ") + text + " 1 1 1 1 " + text + "\n";
        ASSERT_EQ(readSurveyNumbersLibrary(line.c_str(), expected), 7);
        double d = 0;
        float f = 0;
        ASSERT_TRUE(convertField(text, d));
        ASSERT_TRUE(convertField(text, f));
        // Bits are compared, not values, because a NaN never equals itself and == would not tell
        // -0 from 0.
        EXPECT_EQ(std::memcmp(&d, &expected.latitude, sizeof d), 0) << d;
        EXPECT_EQ(std::memcmp(&f, &expected.fluxX, sizeof f), 0) << f;
    }
    // The whole field must be the number. sscanf would skip the blank in " 1" and stop after the
    // 12 of "12abc"; convertField refuses both, so a damaged field cannot pass as a shorter
    // number.
    for (const char* text : {"", " 1", "1 ", "12abc", "1,5", "--1", "*", "e5"}) {
        SCOPED_TRACE(text);
        double d = 0;
        EXPECT_FALSE(convertField(text, d));
    }
}

// A time is either plain seconds or exactly three parts split by colons: 01:02:03.5 is 3600 + 120
// + 3.5 = 3723.5. Two parts, four parts, letters or a signed hour are refused.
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
    // Blanks around a field go, even after a closing quote; a comma inside quotes stays in the
    // field, a doubled quote stands for one, and nothing between two commas still gives an empty
    // field, so later columns keep their places.
    EXPECT_EQ(splitCsvFields(R"(a, b ,"c,d","e""f",,"g" )"),
              (std::vector<std::string>{"a", "b", "c,d", "e\"f", "", "g"}));
    // The names come from the last comment above the first data line, so the comment after the
    // data in the first case is ignored. Commas in a comment do not make the file CSV; the first
    // line that is not a comment decides that, and if it holds only numbers there are no names.
    const struct {
        const char* name;
        const char* text;
        bool csv;
        std::vector<std::string> names;
        // Counted from 1 with comments included; 0 means that no line names the columns.
        std::int64_t line;
        // Fields of the first data line. It stays 0 when a CSV first line gave the names.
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
    // A fatal check, since the entries are indexed below and a short table would be read past its
    // end.
    ASSERT_EQ(run.lines.entries.size(), 3u);
    EXPECT_STREQ(run.lines.entries[0].text.data(), "Line L1");
    EXPECT_EQ(run.lines.entries[0].lineOrdinal, 2);
    EXPECT_STREQ(run.lines.entries[1].text.data(), "Line L2");
    EXPECT_EQ(run.lines.entries[1].lineOrdinal, 7);
    EXPECT_STREQ(run.lines.entries[2].text.data(), "Line 77");
    EXPECT_EQ(run.totals.lineCounter, 10);
    EXPECT_EQ(run.totals.notices.physicalLine, 8);
    EXPECT_EQ(run.totals.notices.missingValueLines, 1);
    // The line with the asterisk is the fourth of the text, though fifth in the results, so a user
    // can find it in the file.
    EXPECT_EQ(run.totals.notices.firstMissingValueLine, 4);
    EXPECT_EQ(run.totals.dataRecordCount, 4);
    ASSERT_EQ(run.records.size(), 4u);
    EXPECT_EQ(run.records[0].mag, 50000);
    // The flux vector is scaled to unit length: (1, 1, 0) has length sqrt(2), which leaves
    // sqrt(0.5) in each of the first two components.
    EXPECT_FLOAT_EQ(run.records[2].fluxX, std::sqrt(0.5f));
    EXPECT_EQ(run.records[3].altitude, 100.0f);
    EXPECT_EQ(run.totals.baseMag, 50000.0f);
}

TEST(ColumnMap, CsvQuotesAndNoPositions) {
    const std::string text = "mag,\"flux, x\",fy,fz\r\n"
                             "\"48000.5\", 3 ,4,0\r\n"
                             "48001,,4,0\r\n" // an empty field is a missing value
                             "48002,0,0,2\r\n";
    // With only four columns mapped a record still gives 7, and the values without a column read
    // as 0. The empty field in the third line belongs to a mapped column, so that line is no
    // record.
    const MappedRun run = readAll(text, mapOf({0, 1, 2, 3, -1, -1, -1}, -1, true));
    EXPECT_EQ(run.results, (std::vector<int>{0, 7, 0, 7}));
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0].mag, 48000.5);
    // The blanks around the 3 are dropped, and (3, 4, 0) has length 5, so X becomes 3 / 5.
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
    // Each step is taken from the record just before, even one that itself followed a break: after
    // 2.0 goes back, the closing 2.5 is one period later and joins on. Writing it as clock time
    // shows that both forms give the same seconds.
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
    // Seven numbers and 2000 fillers take indices 0 to 2006, so the 99 is field 2007. Each line is
    // some 16,000 characters long, and a line cut anywhere would lose its latitude.
    ColumnMap map = mapOf({0, 1, 2, 3, 4, 5, 2007}); // latitude: the last field
    // The line is given twice so that the second record shows the reader resuming exactly at the
    // next line's start.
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
    // Names match without regard to case and blanks around an entry are ignored. Number 3 becomes
    // index 2, and a dash leaves the value without a column.
    request.columns = " mag , 3,4,5 ,alt,-,- ";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{1, 2, 3, 4, 5, -1, -1}));
    EXPECT_FALSE(map.hasPosition());
    // A longitude without a latitude is no position, so the pair must be given or left out
    // together.
    request.columns = "2,3,4,5,6,7,-";
    EXPECT_FALSE(resolveColumns(request, header, map, error, chosen));
    EXPECT_NE(error.find("longitude and latitude"), std::string::npos) << error;
    request.columns = "auto";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(chosen.find("total field = Mag (column 2)"), std::string::npos) << chosen;
    // Without a columns entry the map falls back to the first seven fields in order. Field 0 then
    // serves as both total field and survey line, which is accepted here.
    request = ColumnRequest{};
    request.lineColumn = "line";
    ASSERT_TRUE(resolveColumns(request, header, map, error, chosen)) << error;
    EXPECT_EQ(map.valueField, (std::array<int, 7>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(map.lineField, 0);
}

// What a header reader must refuse before any name is resolved, and what it reads.
TEST(ColumnMap, HeadersOfSpreadsheetsAndOldLineEnds) {
    // The flags do not all follow one rule: tabs is set only when tabs separate names, while
    // semicolons is set for bare numbers too. With CR line ends no names are given, although the
    // text opens with a comment that holds some.
    const struct {
        const char* name;
        std::string text;
        bool tabs;
        bool semicolons;
        bool carriageReturnEnds;
        std::vector<std::string> names;
    } cases[] = {
        {"a byte order mark before a CSV first line",
         "\xEF\xBB\xBFTIME,MAG\n1,2\n",
         false,
         false,
         false,
         {"TIME", "MAG"}},
        {"a byte order mark before a comment",
         "\xEF\xBB\xBF/ TIME MAG\n1 2\n",
         false,
         false,
         false,
         {"TIME", "MAG"}},
        {"tab-separated names, one holding a blank",
         "TIME\tflux x\tMAG\n1\t2\t3\n",
         true,
         false,
         false,
         {"TIME", "flux x", "MAG"}},
        {"tab-separated numbers are data", "1\t2\t3\n", false, false, false, {}},
        {"semicolon-separated names", "TIME;MAG\n1,5;2,5\n", false, true, false, {"TIME", "MAG"}},
        {"semicolon-separated numbers", "1;2;3\n", false, true, false, {}},
        {"a semicolon inside a quoted CSV name",
         "\"a;b\",c\n1,2\n",
         false,
         false,
         false,
         {"a;b", "c"}},
        {"CR line ends", "/ TIME MAG\r1 2\r3 4\r", false, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnHeader header = testing::headerOfTextAndFile(c.text);
        EXPECT_EQ(header.tabs, c.tabs);
        EXPECT_EQ(header.semicolons, c.semicolons);
        EXPECT_EQ(header.carriageReturnEnds, c.carriageReturnEnds);
        EXPECT_EQ(header.names, c.names);
    }
}

// Lines that start like a record but cannot be one are counted with the first's reason, and
// every line, long or not, reaches a writer whole.
TEST(ColumnMap, UnreadableAndOverlongLinesAreCountedNeverCut) {
    const std::string good = "48000,1,0,0,100,10,60\n";
    const struct {
        const char* name;
        // A std::string because one row holds a NUL, which would end a C string. That row passes
        // its length, 13 + 1 + 8 = 22, and splits its literal so that the digit after \0 is not
        // read as part of the octal escape.
        std::string line;
        // Counted from 1. With eight fields where seven are expected, each may be a valid number,
        // so no single column can be blamed.
        std::int64_t column; // the first column that is not a number, 0: a wrong field count
        // Fields as the splitter sees them: a stray opening quote swallows all the commas after it
        // and leaves one.
        std::int64_t fields;
    } cases[] = {
        {"an embedded comma", "48000,1,0,0,100,1,0,60\n", 0, 8},
        {"a thousands separator", "48,000,1,0,0,100,10,60\n", 0, 8},
        {"a stray quote", "\"48000,1,0,0,100,10,60\n", 0, 1},
        {"a NUL in a value",
         std::string("48000,1,0,0,1\0"
                     "0,10,60\n",
                     22),
         5, 7},
        {"a decimal comma in quotes", "48000,\"1,5\",0,0,100,10,60\n", 2, 7},
        {"cut short", "48000,1,0,0\n", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad line stands at 3 and 5, giving a count of 2 with the first at 3. The good line
        // between them must still read, so an unclosed quote may not run on past its own line.
        const std::string text = "MAG,FX,FY,FZ,ALT,LON,LAT\n" + good + c.line + good + c.line;
        ColumnMap map = mapOf({0, 1, 2, 3, 4, 5, 6}, -1, true, 7);
        // Marks the line of names, which is then neither read as a record nor counted as
        // unreadable.
        map.headerLine = 1;
        const MappedRun run = readAll(text, map);
        EXPECT_EQ(run.results, (std::vector<int>{0, 7, 0, 7, 0}));
        EXPECT_EQ(run.totals.notices.unreadableLines.count, 2);
        EXPECT_EQ(run.totals.notices.unreadableLines.firstLine, 3);
        EXPECT_EQ(run.totals.notices.firstUnreadableColumn, c.column);
        EXPECT_EQ(run.totals.notices.firstUnreadableFields, c.fields);
        EXPECT_EQ(run.writtenBack, text);
    }
    // Free text and survey-line headers are no records; a header of numbers is no record.
    ColumnMap map = mapOf({0, 1, 2, 3, 4, 5, 6}, -1, true, 7);
    map.headerLine = 1;
    // The first line starts with a number and would look like a damaged record; only headerLine
    // keeps it out of the count. The others do not start with a number.
    const MappedRun text = readAll("1,2,3,4,5,6,A\nLine 10\nflight 7, no data\n\n" + good, map);
    EXPECT_EQ(text.results, (std::vector<int>{0, 0, 0, 0, 7}));
    EXPECT_EQ(text.totals.notices.unreadableLines.count, 0);
    EXPECT_EQ(text.lines.entries.size(), 1u);

    // A line past the limit is skipped and counted, yet written back whole; one at the
    // limit's edge is read.
    constexpr std::size_t limit = 8192;
    // 22 + 8092 + 2 = 8116 characters, just under the limit of 8192. The next line runs to about
    // three times the limit, and the last passes it by 22 with no line end, so the skip must also
    // stop at the end of the input.
    const std::string wide = "48000 1 0 0 100 10 60 " + std::string(limit - 100, 'x') + "\r\n";
    const std::string tooWide = "48000 1 0 0 100 10 60 " + std::string(3 * limit, 'y') + "\n";
    const std::string blanks = wide + tooWide + "48001 1 0 0 100 10 60 " + std::string(limit, 'z');
    const MappedRun longRun = readAll(blanks, mapOf({0, 1, 2, 3, 4, 5, 6}), limit);
    EXPECT_EQ(longRun.results, (std::vector<int>{7, 0, 0}));
    EXPECT_EQ(longRun.totals.notices.overlongLines.count, 2);
    EXPECT_EQ(longRun.totals.notices.overlongLines.firstLine, 2);
    // An overlong line is counted once, as overlong, and not as unreadable as well.
    EXPECT_EQ(longRun.totals.notices.unreadableLines.count, 0);
    EXPECT_EQ(longRun.writtenBack, blanks);
}

TEST(ColumnMap, ByteOrderMarkAndTabSeparatedFields) {
    // A tab-separated file: an empty field between two tabs is a missing value, not a shift.
    ColumnMap tabs = mapOf({1, 2, 3, 4, 5, 6, 7}, 0);
    tabs.tabs = true;
    tabs.fieldCount = 8;
    tabs.headerLine = 1;
    const std::string tabText = "\xEF\xBB\xBFL\tMAG\tFX\tFY\tFZ\tALT\tLON\tLAT\n"
                                "10\t48000\t1\t0\t0\t100\t10\t60\n"
                                "10\t48001\t\t1\t0\t100\t10\t60\n"
                                "10\t48002\t1 \t 0\t1\t100\t10\t60\n";
    const MappedRun run = readAll(tabText, tabs);
    EXPECT_EQ(run.results, (std::vector<int>{0, 0, 7, 0, 7}));
    EXPECT_EQ(run.totals.notices.missingValueLines, 1);
    EXPECT_EQ(run.totals.notices.unreadableLines.count, 0);
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[1].mag, 48002);
    // The byte order mark is kept out of the first field but still written back, and the inserted
    // header is not.
    EXPECT_EQ(run.writtenBack, tabText);
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // 48000 would become part of \xBF.
    const MappedRun blanks = readAll("\xEF\xBB\xBF"
                                     "48000 1 0 0 100 10 60\n",
                                     mapOf({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(blanks.results, (std::vector<int>{7}));
}

ColumnRequest requestOf(std::string columns, std::string lineColumn = {},
                        std::string timeColumn = {}) {
    ColumnRequest request;
    request.columns = std::move(columns);
    request.lineColumn = std::move(lineColumn);
    request.timeColumn = std::move(timeColumn);
    return request;
}

TEST(ColumnMap, RefusedRequests) {
    ColumnHeader header;
    header.names = {"Line", "Mag", "FX", "FY", "FZ", "Alt", "Lon", "Lat", "Time"};
    header.dataFields = 9;
    const std::string longName(1 << 20, 'N');
    ColumnHeader oldMac;
    oldMac.carriageReturnEnds = true;
    // The header is held by reference, so the headers above must outlive the table; messages are
    // matched as substrings.
    const struct {
        const char* name;
        const ColumnHeader& header;
        ColumnRequest request;
        const char* message; // empty: accepted
    } cases[] = {
        {"the last column by number", header, requestOf("2,3,4,5,6,7,9"), ""},
        {"one past the last column", header, requestOf("2,3,4,5,6,7,10"),
         "--columns entry 7 (latitude) is column 10, but the file has only 9 columns"},
        {"one name for two values", header, requestOf("MAG,3,mag,5,6,7,8"),
         "--columns entries 1 (total field, 'MAG') and 3 (fluxgate Y, 'mag') are the same "
         "column Mag (2)"},
        {"a name and a number for two values", header, requestOf("2,3,4,5,6,lat,8"),
         "entries 6 (longitude, 'lat') and 7 (latitude, '8') are the same column Lat (8)"},
        {"no altitude twice is fine", header, requestOf("2,3,4,5,-,7,8"), ""},
        {"one column for the line and the time", header, requestOf("2,3,4,5,6,7,8", "time", "9"),
         "--line-column 'time' and --time-column '9' are the same column (9)"},
        {"a long name is shortened", header, requestOf(longName + ",3,4,5,6,7,8"),
         "'NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN...' is not a column of the file"},
        {"CR line ends", oldMac, requestOf("auto"), "lines end in CR alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnMap map;
        std::string error;
        std::string chosen;
        const bool resolved = resolveColumns(c.request, c.header, map, error, chosen);
        EXPECT_EQ(resolved, *c.message == '\0') << error;
        // For an accepted request the message is empty, and find of an empty string gives 0, so
        // the check holds without a case of its own.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Also holds for the name of 1,048,576 characters, of which the message shows only the
        // start.
        EXPECT_LT(error.size(), 600u);
    }
    ColumnHeader longNames;
    // ESC [2J clears a terminal's screen, so a column name copied raw into the message could act
    // on the terminal that prints it.
    longNames.names = {longName, "\x1b[2J" + longName};
    ColumnMap map;
    std::string error;
    std::string chosen;
    EXPECT_FALSE(resolveColumns(requestOf("MAG,2,2,2,2,2,2"), longNames, map, error, chosen));
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    EXPECT_LT(error.size(), 600u) << error;
}

} // namespace
} // namespace ventrix
