/*
 * Runs the ventrix program on survey exports of 17 columns and checks that picking seven of them
 * gives what the plain seven-column sample gives. exportOf builds the exports from the sample's
 * text, byNames and byNumbers say which columns to read, and the tests compare the output of
 * compute, tune and apply with a run on the sample itself. An export starts with one header line
 * and then has one line per record, so record r stands on file line r + 1. The line numbers in the
 * expected messages rest on that, and on exportOf and sampleWithBlankFor counting records alike.
 * Further tests cover refused column choices, settings from a configuration file, damaged or very
 * long lines, and how apply copies an export back.
 */
#include "cli/cli_support.h"
#include "input/column_map.h"
#include "input/mapped_reader.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::computeFile;
using testing::ProgramResult;
using testing::sample;
using testing::slurp;
using testing::TempFile;
using testing::ventrix;
using testing::withoutInput;

// The columns of the export the sample is written as: the seven values spread among
// channels that hold other numbers or '*'.
const char* const exportNames[] = {
    "LINE",    "FLT",  "TIME",   "UTM-X", "UTM-Y", "UNCOMPMAG1", "COMPMAG1", "FLUXB_X", "FLUXB_Y",
    "FLUXB_Z", "BARO", "RADALT", "LONG",  "LAT",   "DIURNAL",    "IGRF",     "FID"};

// A separator is written only once `out` holds something, so the first field must not be empty:
// {"", "7"} would give "7" and shift every column one to the left. The result ends in a newline,
// ready to be appended as a whole line.
std::string joined(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (const std::string& f : fields) {
        out += (out.empty() ? "" : std::string(1, separator)) + f;
    }
    return out + "\n";
}

struct ExportOptions {
    bool csv = false;
    // Counted through the whole sample, not anew for each survey line. The records after it keep
    // their own numbers, so both the time and the FID column show a jump.
    int dropRecord = 0; // a record left out (1-based among the data records), 0: none
};

// The sample as a 17-column export: a '/' header naming the columns (or a CSV first line), the
// survey line in a column, a time column at 10 Hz. Its one comment line stands where the
// sample's comment stands, and each survey line's change where the sample's header stands.
std::string exportOf(const std::string& sevenColumns, const ExportOptions& o) {
    const char separator = o.csv ? ',' : ' ';
    // In the blank-separated form the '/' is followed by a blank and is not a column itself, so
    // the names still count from 1 at LINE.
    std::string out =
        (o.csv ? "" : "/ ") + joined({std::begin(exportNames), std::end(exportNames)}, separator);
    std::istringstream in(sevenColumns);
    std::string line;
    std::string surveyLine;
    int record = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Line ", 0) == 0) {
            surveyLine = line.substr(5);
            continue;
        }
        if (line.empty() || line[0] == '/') {
            continue;
        }
        // Counted before the drop is checked, so a dropped record still uses up its tenth of a
        // second. Counting only the written records would close the gap in time that dropRecord is
        // there to make.
        ++record;
        if (record == o.dropRecord) {
            continue;
        }
        std::istringstream values(line);
        std::string v[7];
        for (std::string& x : v) {
            values >> x;
        }
        char time[32];
        // Integer arithmetic keeps the tenths exact, with no rounding of a double: record 12 gives
        // "1.2" and record 700 gives "70.0".
        std::snprintf(time, sizeof time, "%d.%d", record / 10, record % 10);
        // The order must match exportNames position by position, because the tests also pick
        // columns by number: v[0] lands in column 6, v[1] to v[4] in 8 to 11, v[5] and v[6] in 13
        // and 14. A column added or moved here changes byNumbers, the numeric cases and the
        // expected messages too.
        out += joined({surveyLine, "7", time, "*", "512345.5", v[0], "*", v[1], v[2], v[3], v[4],
                       "*", v[5], v[6], "0.5", "*", std::to_string(record)},
                      separator);
    }
    return out;
}

// The sample with data record `n` (1-based) replaced by a blank line.
std::string sampleWithBlankFor(const std::string& sevenColumns, int n) {
    std::istringstream in(sevenColumns);
    std::string out;
    int record = 0;
    for (std::string line; std::getline(in, line);) {
        // The same three kinds of line are passed over as in exportOf, so that `n` means the same
        // record here as dropRecord does there.
        const bool isRecord = !line.empty() && line[0] != '/' && line.rfind("Line ", 0) != 0;
        // The count moves on only for records, since && leaves the increment out for other lines.
        if (isRecord && ++record == n) {
            out += "\n";
            continue;
        }
        out += line + "\n";
    }
    return out;
}

// The entries go total field, fluxgate X, Y, Z, altitude, longitude, latitude. Some names are in
// lower case while the header has capitals, so the tests using this list also need names to match
// whatever their case.
const std::vector<std::string> byNames = {
    "--columns",     "uncompmag1,FLUXB_X,fluxb_y,FLUXB_Z,BARO,LONG,LAT",
    "--line-column", "LINE",
    "--time-column", "time"};
// The same columns as byNames by their 1-based position: UNCOMPMAG1 is 6, COMPMAG1 at 7 is passed
// over, FLUXB_X is 8, and RADALT at 12 is left out between BARO and LONG.
const std::vector<std::string> byNumbers = {"--columns", "6,8,9,10,11,13,14", "--line-column",
                                            "1",         "--time-column",     "3"};

TEST(Columns, ExportsGiveTheSevenColumnResult) {
    const std::string seven = slurp(sample);
    const ProgramResult reference = computeFile(sample, {});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    // The reference must really hold the coefficients and the last survey line. Otherwise the
    // comparisons below could pass on two reports that are equally incomplete.
    ASSERT_NE(reference.out.find("Gaus:"), std::string::npos);
    ASSERT_NE(reference.out.find("Line 1040"), std::string::npos);
    const TempFile blanks(exportOf(seven, {}), "export.xyz");
    const TempFile csv(exportOf(seven, {.csv = true}), "export.csv");
    std::vector<std::string> byAuto = {"--columns", "auto", "--line-column", "line"};
    // The cases hold references, so the files and option lists must be named objects that outlive
    // the loop; a temporary put in their place would dangle.
    const struct Case {
        const char* name;
        const TempFile& file;
        const std::vector<std::string>& options;
    } cases[] = {{"blank-separated, by names", blanks, byNames},
                 {"blank-separated, by numbers", blanks, byNumbers},
                 {"blank-separated, picked by their usual names", blanks, byAuto},
                 {"CSV, by names", csv, byNames},
                 {"CSV, by numbers", csv, byNumbers},
                 {"CSV, picked by their usual names", csv, byAuto}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult got = computeFile(c.file.path(), c.options);
        EXPECT_EQ(got.exitCode, 0) << got.err;
        // Coefficients, the "Gaus:" line, the line list with the same counts: all of it.
        EXPECT_EQ(withoutInput(got.out), withoutInput(reference.out));
    }
    // Equal reports do not show that the user was told what was picked, so the choice of `auto` is
    // looked for in the error output, with names and column numbers.
    const ProgramResult picked = computeFile(csv.path(), byAuto);
    EXPECT_NE(picked.err.find("--columns auto: total field = UNCOMPMAG1 (column 6), fluxgate X "
                              "= FLUXB_X (column 8)"),
              std::string::npos)
        << picked.err;
}

// tune reads an export as compute does: the same table, and the same recommendation for it.
TEST(Columns, TuneReadsTheExportAsTheSevenColumnSample) {
    const TempFile csv(exportOf(slurp(sample), {.csv = true}), "export.csv");
    // The two reports name different files, so the path is cut out before they are compared. Only
    // its first occurrence goes, and a text without the path comes back unchanged.
    const auto withoutSurvey = [](std::string text, const std::string& path) {
        const std::size_t at = text.find(path);
        return at == std::string::npos ? text : text.erase(at, path.size());
    };
    const ProgramResult reference = ventrix({"tune", sample, "-q"});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::vector<std::string> args = {"tune", csv.path(), "-q"};
    args.insert(args.end(), byNames.begin(), byNames.end());
    const ProgramResult got = ventrix(args);
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(withoutSurvey(got.out, csv.path()), withoutSurvey(reference.out, sample));
}

// Leaving out record 700 makes the time step from 69.9 to 70.1, two sample periods instead of one.
// The seven-column form has no time column, so there the same break is made with a blank line in
// place of the record, and both must give the same report.
TEST(Columns, TimeGapSplitsTheStretchAsABlankLineWould) {
    const std::string seven = slurp(sample);
    constexpr int missing = 700; // in the middle of the first survey line
    const TempFile gap(exportOf(seven, {.dropRecord = missing}), "gap.xyz");
    const TempFile blank(sampleWithBlankFor(seven, missing), "blank.xyz");
    const TempFile whole(seven, "whole.xyz");
    const ProgramResult got = computeFile(gap.path(), byNames);
    const ProgramResult expected = computeFile(blank.path(), {});
    // The control run: if the unbroken sample gave the same report as the broken one, the equality
    // of the other two would prove nothing about the split.
    const ProgramResult unbroken = computeFile(whole.path(), {});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(withoutInput(got.out), withoutInput(expected.out));
    EXPECT_NE(withoutInput(got.out), withoutInput(unbroken.out)) << "the gap changed nothing";
    EXPECT_NE(got.err.find("1 record whose time step was not about one sample period"),
              std::string::npos)
        << got.err;
    EXPECT_NE(got.err.find("the first is line 701"), std::string::npos) << got.err;
}

TEST(Columns, UnusableColumnsAreRefused) {
    const std::string seven = slurp(sample);
    const TempFile blanks(exportOf(seven, {}), "export.xyz");
    std::string twoMagnetometers = exportOf(seven, {});
    // The leading blank in the search matters: "COMPMAG1" alone would be found first inside
    // "UNCOMPMAG1". The + 1 then steps over the blank, and the 8 characters of the name are
    // replaced, which leaves two uncompensated magnetometers and still 17 columns.
    twoMagnetometers.replace(twoMagnetometers.find(" COMPMAG1") + 1, 8, "UNCOMPMAG2");
    const TempFile unsure(twoMagnetometers, "unsure.xyz");
    // clang-format off
    const struct Case {
        const char* name;
        const TempFile& file;
        std::vector<std::string> options;
        // A part of the error output, not the whole of it, so other text may stand around it.
        std::string message;
    } cases[] = {
        {"a name not in the header", blanks,
         {"--columns", "UNCOMPMAG1,FLUXB_Q,FLUXB_Y,FLUXB_Z,BARO,LONG,LAT"},
         "--columns entry 2 (fluxgate X) 'FLUXB_Q' is not a column of the file; nearest names: FLUXB_X, FLUXB_Y, FLUXB_Z"},
        {"a number beyond the fields", blanks, {"--columns", "6,8,9,10,11,13,18"},
         "--columns entry 7 (latitude) is column 18, but the file has only 17 columns"},
        {"no total field", blanks, {"--columns", "-,8,9,10,11,13,14"},
         "--columns entry 1 (total field) cannot be '-'"},
        {"no fluxgate Z", blanks, {"--columns", "6,8,9,-,11,13,14"},
         "--columns entry 4 (fluxgate Z) cannot be '-'"},
        {"six entries", blanks, {"--columns", "6,8,9,10,11,13"},
         "--columns needs seven comma-separated entries"},
        {"positions needed but missing", blanks, {"--columns", "6,8,9,10,11,-,-"},
         "--input HXY uses the longitude and latitude, but the columns give '-' for them; use --input fiducial or H"},
        {"altitude needed but missing", blanks, {"--columns", "6,8,9,10,-,13,14", "--input", "H"},
         "--input H uses the altitude, but the columns give '-' for it; use --input fiducial or XY"},
        {"a line column not in the header", blanks, {"--columns", "auto", "--line-column", "LINES"},
         "--line-column 'LINES' is not a column of the file; nearest names: LINE"},
        {"auto with two magnetometers", unsure, {"--columns", "auto"},
         "--columns auto is not sure which column is the total field (UNCOMPMAG1, UNCOMPMAG2)"},
        {"a rate that is no rate", blanks, {"--columns", "auto", "--time-column", "TIME", "--rate", "0"},
         "--rate '0' is not a sample rate in Hz"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult got = computeFile(c.file.path(), c.options);
        // A refusal means exit code 2, the reason in the error output and nothing at all in the
        // standard output, so a caller reading only the latter never gets half a report.
        EXPECT_EQ(got.exitCode, 2) << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
        EXPECT_TRUE(got.out.empty());
    }
    // Without positions the fiducial mode reads the same file.
    const ProgramResult fiducial =
        computeFile(blanks.path(), {"--columns", "6,8,9,10,-,-,-", "--input", "fiducial"});
    // The altitude is '-' here as well as the positions, so this mode must get by with the total
    // field and the three fluxgate columns alone.
    EXPECT_EQ(fiducial.exitCode, 0) << fiducial.err;
}

TEST(Columns, SettingsComeFromTheConfigurationFileAndShowInTheJson) {
    const TempFile csv(exportOf(slurp(sample), {.csv = true}), "export.csv");
    const std::string config = (csv.dir() / "ventrix.conf").string();
    const std::string json = (csv.dir() / "out.json").string();
    {
        // The inner block closes the stream, which flushes the settings to disk before the program
        // is started to read them.
        std::ofstream out(config);
        // The keys are the option names without their dashes. The line column is given by name and
        // the time column by number, to show that both kinds work from the file.
        out << "columns = 6,8,9,10,11,13,14\nline-column = line\ntime-column = 3\nrate = 10\n";
    }
    const ProgramResult got = computeFile(csv.path(), {"--config", config, "--json", json});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    const nlohmann::json j = nlohmann::json::parse(slurp(json));
    const nlohmann::json& columns = j["parameters"]["columns"];
    EXPECT_EQ(columns["fields"], nlohmann::json::parse("[6,8,9,10,11,13,14]"));
    // The configuration says `line`, but the JSON holds the resolved 1-based column number.
    EXPECT_EQ(columns["lineColumn"], 1);
    EXPECT_EQ(columns["timeColumn"], 3);
    EXPECT_EQ(columns["rate"], 10.0);
    EXPECT_EQ(columns["csv"], true);
    // The LINE column holds only "1010", so the program has to put "Line " in front for the text
    // to agree with the header of the seven-column form.
    EXPECT_EQ(j["lines"][0]["text"], "Line 1010");
    EXPECT_EQ(j["lines"][3]["text"], "Line 1040");
}

TEST(Columns, ApplyWritesTheExportBackWithTwoMoreFields) {
    const std::string seven = slurp(sample);
    const std::string csvText = exportOf(seven, {.csv = true});
    const TempFile csv(csvText, "export.csv");
    const auto at = [&](const char* name) { return (csv.dir() / name).string(); };
    // One set of coefficients, computed from the sample, serves both apply runs. A difference
    // between their results can then come only from how the survey was read or written.
    const ProgramResult computed = computeFile(sample, {"--json", at("r.json")});
    ASSERT_EQ(computed.exitCode, 0) << computed.err;
    const ProgramResult plain =
        ventrix({"apply", sample, "--coefficients", at("r.json"), "-o", at("plain.xyz")});
    const ProgramResult mapped =
        ventrix({"apply", csv.path(), "--coefficients", at("r.json"), "-o", at("mapped.csv"),
                 "--columns", "auto", "--line-column", "LINE"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
    // The same figures per survey line.
    EXPECT_EQ(mapped.out, plain.out);

    // Every line of the export is there, a data record with the same two fields the
    // seven-column file got, the header with their names.
    std::istringstream written(slurp(at("mapped.csv")));
    std::istringstream original(csvText);
    std::istringstream reference(slurp(at("plain.xyz")));
    std::string line;
    std::getline(written, line);
    std::string header;
    std::getline(original, header);
    // Both header lines are taken off here, so the loop below starts at the first data record in
    // each stream.
    EXPECT_EQ(line, header + ",magCr,interference");
    int records = 0;
    // Stops at the shorter of the two files, which is why the records are counted and checked
    // afterwards: without the count, an output cut short would pass.
    for (std::string ours, theirs; std::getline(written, line) && std::getline(original, ours);) {
        // The seven-column file has blank lines, comments and "Line" headers that the export
        // lacks. They are passed over until the next record, to keep the two files in step.
        do {
            std::getline(reference, theirs);
        } while (theirs.empty() || theirs[0] == '/' || theirs[0] == 'L');
        // The inner rfind finds the last blank and the outer one the blank before it, so the last
        // two fields are cut out together: a record ending in " 5 6" gives "5 6".
        const std::string added = theirs.substr(theirs.rfind(' ', theirs.rfind(' ') - 1) + 1);
        std::string expected = ours + "," + added;
        // The last blank is the one between the two added fields, so "...,5 6" becomes "...,5,6"
        // as the CSV output must have it.
        expected[expected.rfind(' ')] = ',';
        ASSERT_EQ(line, expected);
        ++records;
    }
    EXPECT_EQ(records, 6000);
}

// The export with `edit` applied to each data line (0-based among them; returns the line).
std::string editedLines(const std::string& text,
                        const std::function<std::string(int, std::string)>& edit) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    std::getline(in, line);
    out += line + "\n";
    for (int n = 0; std::getline(in, line); ++n) {
        // Nothing is added to what `edit` returns, so it has to supply the newline itself. One
        // left out would join the line to the next.
        out += edit(n, line);
    }
    return out;
}

// What a user or an attacker met in the column reader, each refused with its reason or read
// as the same records.
TEST(Columns, FilesAsSpreadsheetsAndLoggersWriteThem) {
    const std::string seven = slurp(sample);
    const std::string csv = exportOf(seven, {.csv = true});
    const std::string blanks = exportOf(seven, {});
    const ProgramResult reference = computeFile(sample, {});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::string tabs = csv;
    std::replace(tabs.begin(), tabs.end(), ',', '\t');
    std::string semicolons = csv;
    std::replace(semicolons.begin(), semicolons.end(), ',', ';');
    std::string oldMac = csv;
    std::replace(oldMac.begin(), oldMac.end(), '\n', '\r');
    const std::string longName(1 << 20, 'Q');
    std::string longNamed = csv;
    // The long name takes the place of FLT, a column that no option list here reads, so only the
    // handling of names is put to the test.
    longNamed.replace(longNamed.find("FLT"), 3, longName);
    // Appended piece by piece: g++ 12 sees a false overlap in "'" + std::string.
    const std::string shortName = longName.substr(0, shownNameBytes) + "...";
    std::string shortNameMessage(1, '\'');
    shortNameMessage.append(shortName).append("' is not a column of the file; nearest names: ");
    shortNameMessage.append(shortName).append(", ");
    const auto asLine = [](const std::string& line) { return line + "\n"; };
    // clang-format off
    const struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        int exitCode;
        std::string message; // in the error output
        bool sameReport;     // the report is the sample's
    } cases[] = {
        {"a byte order mark", "\xEF\xBB\xBF" + csv, byNames, 0, "", true},
        {"tab-separated with a header", tabs, byNames, 0, "", true},
        {"a 10 MB record line", editedLines(blanks, [&](int n, std::string line) {
             // The long text is an 18th field after the header's 17. In a blank-separated file the
             // record must still be read, while in the CSV case further down a record with 18
             // fields is skipped.
             return asLine(n == 1000 ? line + " " + std::string(10 << 20, 'x') : line); }),
         byNames, 0, "", true},
        {"one column for two values", csv,
         {"--columns", "UNCOMPMAG1,FLUXB_X,FLUXB_Y,fluxb_x,BARO,LONG,LAT"}, 2,
         "--columns entries 2 (fluxgate X, 'FLUXB_X') and 4 (fluxgate Z, 'fluxb_x') are the "
         "same column FLUXB_X (8)", false},
        {"semicolon-separated", semicolons, byNames, 0, "", true},
        {"CR line ends", oldMac, byNames, 2, "lines end in CR alone", false},
        {"a name of 1 MB in the file, one of 100 kB asked for", longNamed,
         {"--columns", longName.substr(0, 100000) + ",FLUXB_X,FLUXB_Y,FLUXB_Z,BARO,LONG,LAT"}, 2,
         shortNameMessage, false},
        {"lines that cannot be read", editedLines(csv, [&](int n, std::string line) {
             // Doubling the comma puts in an empty field, so the line has 18 fields instead of 17.
             // With n = 100 it comes before the other two damaged lines, so it is the one the
             // message describes.
             if (n == 100) line.replace(line.find(",512345.5"), 1, ",,"); // a comma in a field
             if (n == 200) line.insert(line.begin(), '"');           // a stray quote
             if (n == 300) line[line.find(",0.5,")] = '\0';            // a NUL
             return asLine(line); }),
         byNames, 0, "3 lines that look like records could not be read through the columns and "
         "were skipped (the first is line 102: it has 18 fields, the header names 17", false},
        {"a third of the lines semicolon-separated", editedLines(csv, [&](int n, std::string line) {
             if (n % 3 == 0) std::replace(line.begin(), line.end(), ',', ';');
             return asLine(line); }),
         byNames, 4, "2000 lines that look like records could not be read through the columns "
         "and were skipped (the first is line 2: it has 1 field, the header names 17", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every text gets the same .csv name, the blank-separated and tab-separated ones too, so
        // the layout has to be told from the content and not from the extension.
        const TempFile file(c.text, "export.csv");
        const ProgramResult got = computeFile(file.path(), c.options);
        EXPECT_EQ(got.exitCode, c.exitCode) << got.err.substr(0, 2000);
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err.substr(0, 2000);
        // Names and lines of a megabyte or more go in, so this bound fails if one of them is
        // echoed in full.
        EXPECT_LT(got.err.size(), 4000u);
        if (c.sameReport) {
            EXPECT_EQ(withoutInput(got.out), withoutInput(reference.out));
        }
    }
}

// apply of the sample's coefficients to the export `text`, read by its names: the run and
// the compensated survey it wrote.
struct AppliedExport {
    // The apply run, or the compute run before it if that one failed. In the second case `written`
    // stays empty, so callers check the exit code first.
    ProgramResult run;
    std::string written;
};
AppliedExport applyToExport(const std::string& text) {
    const TempFile survey(text, "export.xyz");
    const auto at = [&](const char* name) { return (survey.dir() / name).string(); };
    AppliedExport applied;
    applied.run = computeFile(sample, {"--json", at("r.json")});
    if (applied.run.exitCode != 0) {
        return applied;
    }
    std::vector<std::string> args = {"apply",      survey.path(), "--coefficients",
                                     at("r.json"), "-o",          at("out.xyz")};
    args.insert(args.end(), byNames.begin(), byNames.end());
    applied.run = ventrix(args);
    // The output lies in the directory of `survey`, so it is read into memory before that object
    // goes out of scope.
    applied.written = slurp(at("out.xyz"));
    return applied;
}

// apply copies a line longer than any record whole, with the record's two fields, and a line
// cut short as it was, telling of it.
TEST(Columns, ApplyWritesLongLinesBackWhole) {
    const std::string seven = slurp(sample);
    const std::string longField(10 << 20, 'x');
    const std::string cutShort = "1020 7 200.1 * 512345.5 4";
    const std::string text = editedLines(exportOf(seven, {}), [&](int n, std::string line) {
        return n == 2000 ? cutShort + "\n" : line + (n == 1000 ? " " + longField : "") + "\n";
    });
    const AppliedExport applied = applyToExport(text);
    ASSERT_EQ(applied.run.exitCode, 0) << applied.run.err;
    std::istringstream written(applied.written);
    std::string line;
    for (int n = 0; n <= 1001 && std::getline(written, line); ++n) {
    }
    ASSERT_GT(line.size(), longField.size());
    const std::size_t fieldAt = line.find(longField);
    ASSERT_NE(fieldAt, std::string::npos);
    // The long field, then magCr and the interference.
    const std::string added = line.substr(fieldAt + longField.size());
    // Each added field brings one blank in front of it, so two blanks mean exactly two fields
    // after the long one.
    EXPECT_EQ(std::count(added.begin(), added.end(), ' '), 2) << added;
    for (int n = 1002; n <= 2001 && std::getline(written, line); ++n) {
    }
    // A line that could not be read as a record gets no fields added, not even empty ones.
    EXPECT_EQ(line, cutShort);
    EXPECT_NE(applied.run.err.find("1 line that looks like a record could not be read"),
              std::string::npos)
        << applied.run.err;
}

} // namespace
} // namespace ventrix

namespace ventrix {
namespace {

// A line past the longest the column reader holds is copied whole as it is read, in its place:
// after a text line, written at once; after a record the rules still hold, held until that
// record is decided.
TEST(Columns, ApplyCopiesLinesPastTheLimitInPlace) {
    const std::string seven = slurp(sample);
    // The field alone is already longer than maxMappedLineBytes, so the line is past the limit
    // whatever the record before it holds.
    const std::string longField(maxMappedLineBytes + 1000, 'x');
    const std::string text = editedLines(exportOf(seven, {}), [&](int n, std::string line) {
        // n counts from the line after the names: file lines 2 and 1000.
        return line + (n == 0 || n == 998 ? " " + longField : "") + "\n";
    });
    const AppliedExport applied = applyToExport(text);
    ASSERT_EQ(applied.run.exitCode, 0) << applied.run.err;
    std::istringstream given(text);
    std::istringstream written(applied.written);
    std::string in;
    std::string out;
    // Here n is the 1-based file line. Both files are read in step, so a line lost, doubled or
    // moved shows up as a mismatch at that place.
    for (int n = 1; n <= 1001; ++n) {
        ASSERT_TRUE(std::getline(given, in) && std::getline(written, out)) << n;
        if (n == 2 || n == 1000) {
            ASSERT_GT(in.size(), maxMappedLineBytes);
            // Compared inside EXPECT_TRUE, so a failure names the line without printing two huge
            // strings.
            EXPECT_TRUE(in == out) << "line " << n << " changed";
        } else {
            // Every other line is a record, or the names: two fields added.
            EXPECT_EQ(out.rfind(in, 0), 0u) << "line " << n;
            // Two separators alone would add 2 characters, so more than 2 means that at least one
            // of the new fields has something in it.
            EXPECT_GT(out.size(), in.size() + 2) << "line " << n;
        }
    }
}

} // namespace
} // namespace ventrix
