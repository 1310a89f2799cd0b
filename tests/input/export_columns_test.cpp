/*
 * Follows a survey export from its header to its records. The header tests check which names, line
 * number and field count are found in a text; the name tests feed such names and a user's request
 * to resolveColumns, which fills a ColumnMap or refuses with a message. The reading test builds
 * its maps by hand, so it depends on neither of those steps, and checks the records, line entries
 * and notices that come out.
 */
#include "input/column_map.h"
#include "input/mapped_reader.h"
#include "support/mapped_run.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::mapOf;
using testing::MappedRun;
using testing::readAll;
using testing::TempFile;

// The headers survey packages export, each read the same from the text and from the file.
TEST(ExportHeaders, NamesAsExportsWriteThem) {
    const std::vector<std::string> abc = {"MAG", "FLUX_X", "FLUX_Y"};
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> names;
        // Number of the line holding the names, counted from 1. In the preamble case two rules,
        // two bracketed lines and a bare slash come first, which gives 6.
        std::int64_t line;
        // Fields on the first data line, found past comments, rules and Line or Tie headers. It
        // stays 3 for "1 2 3" even where four names stand above it, so a mismatch between names
        // and data remains visible to the caller.
        std::size_t dataFields;
    } cases[] = {
        {"names underlined with '='", "/ MAG FLUX_X FLUX_Y\n/ === ====== ======\n1 2 3\n", abc, 1,
         3},
        {"names underlined with '-', no slash", "/ MAG FLUX_X FLUX_Y\n  --- ------ ------\n1 2 3\n",
         abc, 1, 3},
        {"flight and date lines after the names",
         "/ MAG FLUX_X FLUX_Y\n//Flight 12\n//Date 2024/03/15\nLine 10\n1 2 3\n", abc, 1, 3},
        {"names on a '//' line", "//MAG FLUX_X FLUX_Y\nTie 9010\n1 2 3\n", abc, 1, 3},
        {"names on a '// ' line", "// MAG FLUX_X FLUX_Y\n1 2 3\n", abc, 1, 3},
        {"a preamble of rules and database lines",
         "/ ------------\n/ XYZ EXPORT [03/15/2024]\n/ DATABASE [c:\\f12.gdb]\n/ ----\n/\n"
         "/ MAG FLUX_X FLUX_Y\n/ ====\n1 2 3\n",
         abc, 6, 3},
        {"units standing alone stay with their names",
         "/ MAG [nT] FLUX_X (nT) FLUX_Y\n1 2 3\n",
         {"MAG [nT]", "FLUX_X (nT)", "FLUX_Y"},
         1,
         3},
        {"more names than data fields: the last long comment",
         "/ MAG FLUX_X FLUX_Y FLUX_Z\n//Flight 12\n1 2 3\n",
         {"MAG", "FLUX_X", "FLUX_Y", "FLUX_Z"},
         1,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnHeader header = testing::headerOfTextAndFile(c.text);
        EXPECT_EQ(header.names, c.names);
        EXPECT_EQ(header.line, c.line);
        EXPECT_EQ(header.dataFields, c.dataFields);
    }
}

// Between semicolons a comma can be a decimal mark, so "52000,5;1,25;3" is three fields and not
// five. The numbers after the names decide the mark: "52000,5" sets decimalComma and "52000.5"
// leaves it off. The field count is 0 when the first line holds names and 3 when the numbers start
// at once.
TEST(ExportHeaders, SemicolonsAndDecimalCommas) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> names;
        bool decimalComma;
        std::size_t dataFields;
    } cases[] = {
        {"names, then decimal commas",
         "MAG;FLUX X\r\n52000,5;1,25\r\n",
         {"MAG", "FLUX X"},
         true,
         0},
        {"names, then decimal points", "MAG;FX\n52000.5;1.25\n", {"MAG", "FX"}, false, 0},
        {"numbers at once", "52000,5;1,25;3\n", {}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnHeader header = columnHeaderOf(c.text);
        // A semicolon file counts as csv too; the semicolons flag refines that form and does not
        // replace it.
        EXPECT_TRUE(header.semicolons && header.csv);
        EXPECT_EQ(header.names, c.names);
        EXPECT_EQ(header.decimalComma, c.decimalComma);
        EXPECT_EQ(header.dataFields, c.dataFields);
    }
}

// Records of a ';' file with decimal commas read as the same numbers with points; rules are
// no records, and a tie line's header starts a survey line as "Line" does.
TEST(ExportHeaders, ReadingThroughTheNewForms) {
    // Fields 0 to 6 in file order: total field, three flux components, altitude, longitude,
    // latitude. The flags set below are the ones header detection would otherwise supply.
    ColumnMap semicolons = mapOf({0, 1, 2, 3, 4, 5, 6}, ColumnMap::noField, true, 7);
    semicolons.semicolons = true;
    semicolons.decimalComma = true;
    semicolons.headerLine = 1;
    // The second record uses a decimal point under the same map, so decimalComma must permit
    // commas without forbidding points. The fractions are halves and quarters, which binary holds
    // exactly, and the comparisons below can be exact.
    const MappedRun commas = readAll(
        "M;X;Y;Z;H;LON;LAT\n52000,5;1,25;-2;3;400,5;24,5;60,25\n52001.5;1;2;3;4;5;6\n", semicolons);
    ASSERT_EQ(commas.records.size(), 2u);
    EXPECT_EQ(commas.records[0].mag, 52000.5);
    EXPECT_EQ(commas.records[0].altitude, 400.5f);
    EXPECT_EQ(commas.records[0].latitude, 60.25);
    EXPECT_EQ(commas.records[1].mag, 52001.5);
    EXPECT_EQ(commas.totals.notices.unreadableLines.count, 0);

    // The dashed rule has no leading slash, so it must be recognised by its form or it would be
    // counted as unreadable. "  tie 9020" shows that neither case nor indentation matters to a tie
    // header, while the stored text keeps both.
    const MappedRun ties = readAll("/ A B C D E F G\n------- ----\nLine 10\n1 2 3 4 5 6 7\n"
                                   "Tie 9010\n1 2 3 4 5 6 8\n  tie 9020\n1 2 3 4 5 6 9\n",
                                   mapOf({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ties.totals.notices.unreadableLines.count, 0) << "a rule read as a record";
    ASSERT_EQ(ties.lines.entries.size(), 3u);
    EXPECT_STREQ(ties.lines.entries[0].text.data(), "Line 10");
    EXPECT_STREQ(ties.lines.entries[1].text.data(), "Tie 9010");
    EXPECT_STREQ(ties.lines.entries[2].text.data(), "  tie 9020");
    EXPECT_EQ(ties.records.size(), 3u);
}

// Without a line argument, explicit columns yield no line field (-1), whereas "auto" looks for a
// line column itself.
ColumnRequest requestOf(std::string columns, std::string line = "") {
    ColumnRequest request;
    request.columns = std::move(columns);
    request.lineColumn = std::move(line);
    return request;
}

// Names with units match by their stem; auto knows the names exports use, picks a line
// column, and never picks one of two sensors.
TEST(ExportNames, StemsAndUsualNames) {
    // The line column comes first here and in the next list, so the seven values sit at fields 1
    // to 7, as inOrder says. The two lists below each hold one ambiguity: a second fluxgate X, and
    // a second line column.
    const std::vector<std::string> units = {"LINE",        "MAG[nT]", "FLUX_X (nT)", "FLUX_Y (nT)",
                                            "FLUX_Z (nT)", "ALT(m)",  "LON",         "LAT"};
    const std::vector<std::string> sensors = {"line",     "mag_5_uc", "flux_a_x",  "flux_a_y",
                                              "flux_a_z", "msl",      "lon_wgs84", "lat_wgs84"};
    const std::vector<std::string> twoFluxgates = {"MAG",     "FLUX_X", "FLUX_Y", "FLUX_Z",
                                                   "FLUXB_X", "ALT",    "LON",    "LAT"};
    const std::vector<std::string> twoLines = {"LINE", "LINE_NO", "MAG", "FX", "FY",
                                               "FZ",   "ALT",     "LON", "LAT"};
    const std::vector<int> inOrder = {1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char* name;
        // A reference to one of the lists above, which therefore have to outlive the table.
        const std::vector<std::string>& names;
        ColumnRequest request;
        std::vector<int> fields; // 0-based; empty: refused
        // Counted from 0, with -1 for none, while requests and messages count from 1: the request
        // "8" becomes field 7.
        int lineField;
        const char* message; // in the refusal, or in what auto says it chose
    } cases[] = {
        {"names by their stems", units, requestOf("mag,flux_x,flux_y,flux_z,alt,lon,lat", "line"),
         inOrder, 0, ""},
        {"a whole name with its unit", units,
         requestOf("MAG[nT],FLUX_X (nT),flux_y,flux_z,ALT(m),lon,lat"), inOrder, -1, ""},
        {"auto with units and a line column", units, requestOf("auto"), inOrder, 0,
         "line = LINE (column 1)"},
        {"auto with sensor letters, msl and wgs84", sensors, requestOf("auto"), inOrder, 0,
         "fluxgate X = flux_a_x (column 3)"},
        {"auto leaves a line column given", sensors, requestOf("auto", "8"), inOrder, 7, ""},
        {"auto refuses two fluxgates",
         twoFluxgates,
         requestOf("auto"),
         {},
         -1,
         "not sure which column is the fluxgate X (FLUX_X, FLUXB_X)"},
        {"auto leaves two line columns to the user",
         twoLines,
         requestOf("auto"),
         {2, 3, 4, 5, 6, 7, 8},
         -1,
         "no line column: LINE, LINE_NO could each be it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnHeader header;
        header.names = c.names;
        ColumnMap map;
        std::string error;
        std::string chosen;
        const bool resolved = resolveColumns(c.request, header, map, error, chosen);
        // Stops the test when the outcome is not the expected one, before the map is looked at. A
        // refused request is checked by its message alone, since its map has no agreed content.
        ASSERT_EQ(resolved, !c.fields.empty()) << error;
        // A refusal is explained in error and auto's choices in chosen; joining them lets one
        // table column cover both.
        EXPECT_NE((error + chosen).find(c.message), std::string::npos) << error << chosen;
        if (resolved) {
            EXPECT_EQ(std::vector<int>(map.valueField.begin(), map.valueField.end()), c.fields);
            EXPECT_EQ(map.lineField, c.lineField);
        }
    }
    // The stem "mag" fits both MAG columns, and the request must be refused instead of taking the
    // first. The other entries are numbers or dashes, so no other name can cause the refusal.
    ColumnHeader twoUnits;
    twoUnits.names = {"MAG (nT)", "MAG (pT)", "X", "Y", "Z"};
    ColumnMap map;
    std::string error;
    std::string chosen;
    EXPECT_FALSE(resolveColumns(requestOf("mag,3,4,5,-,-,-"), twoUnits, map, error, chosen));
    EXPECT_NE(error.find("'mag' names several columns of the file: MAG (nT), MAG (pT)"),
              std::string::npos)
        << error;
}

} // namespace
} // namespace ventrix
