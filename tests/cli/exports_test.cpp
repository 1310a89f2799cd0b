#include "cli/cli_support.h"

#include <gtest/gtest.h>
#include <sstream>

namespace ventrix {
namespace {

using testing::computeFile;
using testing::ProgramResult;
using testing::runProgram;
using testing::sample;
using testing::slurp;
using testing::TempFile;
using testing::ventrix;
using testing::withoutInput;

// How an export writes the sample: the lines standing where the sample's one comment stands
// (names, rules, flight and date lines), its separator and decimal mark, and whether the
// survey line is a column (LINE first) or a header row.
struct ExportForm {
    std::vector<std::string> preamble;
    char separator = ' ';
    bool decimalComma = false;
    bool lineColumn = false;
    bool tieRow = false; // "Tie 9040" heads the last survey line
};

std::string written(const std::string& line, const ExportForm& form) {
    std::string out = line;
    for (char& c : out) {
        c = c == ' ' ? form.separator : (c == '.' && form.decimalComma) ? ',' : c;
    }
    return out;
}

// The sample in `form`; with `plain`, the same records as seven columns: a comment for each
// preamble line, blanks, points and header rows.
std::string exportOf(const ExportForm& form, bool plain) {
    std::istringstream in(slurp(sample));
    std::string out;
    std::string surveyLine;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("/")) {
            for (const std::string& p : form.preamble) {
                // Names read by the seven-column reader would be its line headers ("LINE ").
                out += (plain ? "/ names" : p) + "\n";
            }
        } else if (line.starts_with("Line ")) {
            surveyLine = line.substr(5);
            if (plain || !form.lineColumn) {
                out += (!plain && form.tieRow && surveyLine == "1040" ? "Tie 9040" : line) + "\n";
            }
        } else {
            out +=
                (plain ? line : written((form.lineColumn ? surveyLine + " " : "") + line, form)) +
                "\n";
        }
    }
    return out;
}

const std::string names7 = "MAG FLUX_X FLUX_Y FLUX_Z ALT LON LAT";
const std::vector<std::string> byNames = {"--columns", "mag,flux_x,flux_y,flux_z,alt,lon,lat"};
const std::vector<std::string> byAuto = {"--columns", "auto"};

// Each header form reads to the report of the same records written as seven columns.
TEST(Exports, HeaderFormsGiveThePlainReport) {
    const struct {
        const char* name;
        ExportForm form;
        std::vector<std::string> options;
    } cases[] = {
        {"underlined names", {{"/ " + names7, "/ === ====== ====== ====== === === ==="}}, byNames},
        {"flight and date lines after the names",
         {{"/ " + names7, "//Flight 12", "//Date 2024/03/15"}},
         byAuto},
        {"names on a '//' line", {{"// " + names7}}, byAuto},
        {"a tie line's header row", {{"/ " + names7}, ' ', false, false, true}, byNames},
        {"';' with decimal commas", {{"MAG;FLUX_X;FLUX_Y;FLUX_Z;ALT;LON;LAT"}, ';', true}, byAuto},
        {"names with units",
         {{"/ MAG [nT] FLUX_X (nT) FLUX_Y (nT) FLUX_Z (nT) ALT (m) LON (deg) LAT (deg)"}},
         byNames},
        {"flux_a_x, msl and a line column under auto",
         {{"/ line mag_5_uc flux_a_x flux_a_y flux_a_z msl lon lat"}, ' ', false, true},
         byAuto},
        {"LINE column under auto", {{"/ LINE " + names7}, ' ', false, true}, byAuto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile plain(exportOf(c.form, true), "plain.xyz");
        const TempFile exported(exportOf(c.form, false), "export.xyz");
        const ProgramResult reference = computeFile(plain.path(), {});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        const ProgramResult got = computeFile(exported.path(), c.options);
        EXPECT_EQ(got.exitCode, 0) << got.err;
        std::string want = withoutInput(reference.out);
        if (c.form.tieRow) {
            want.replace(want.find("Line 1040"), 9, "Tie 9040");
        }
        EXPECT_EQ(withoutInput(got.out), want);
    }
}

// Runs `script` in a shell in `dir`, `$V` the tool and `$S` the sample, with a private
// configuration folder.
ProgramResult shell(const std::string& script, const TempFile& dir) {
    return runProgram({"/bin/sh", "-c", "cd '" + dir.dir().string() + "' && " + script},
                      {"V=" + testing::cli, "S=" + sample, "XDG_CONFIG_HOME=" + dir.path()},
                      {"VENTRIX_SERVICE_ADDRESS", "VENTRIX_TAPER_EXPONENT", "XDG_CONFIG_HOME"});
}

// Standard input, a FIFO, /dev/stdin on a pipe and a gzip file are read twice through a
// private copy: the held-out check is made, and the report and its table are those of the
// file.
TEST(Exports, StreamsAndGzipReadAsTheFile) {
    const TempFile dir("", "config");
    const char* widths = " --low-pass 360 --high-pass 9 -q";
    const ProgramResult reference = computeFile(sample, {});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_NE(reference.err.find("held-out"), std::string::npos) << reference.err;
    const struct {
        const char* name;
        std::string script;
        const char* shown; // the survey's name in the report
    } cases[] = {
        {"standard input from a pipe", std::string("cat \"$S\" | \"$V\" compute -") + widths, "-"},
        {"standard input from a file", std::string("\"$V\" compute -") + widths + " < \"$S\"", "-"},
        {"/dev/stdin on a pipe", std::string("cat \"$S\" | \"$V\" compute /dev/stdin") + widths,
         "/dev/stdin"},
        {"a FIFO", std::string("mkfifo f && (cat \"$S\" > f &) && \"$V\" compute f") + widths, "f"},
        {"a gzip file", std::string("gzip -c \"$S\" > s.gz && \"$V\" compute s.gz") + widths,
         "s.gz"},
        {"gzip on standard input", std::string("gzip -c \"$S\" | \"$V\" compute -") + widths, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult got = shell(c.script, dir);
        EXPECT_EQ(got.exitCode, 0) << got.err;
        EXPECT_EQ(withoutInput(got.out), withoutInput(reference.out));
        EXPECT_NE(got.out.find(std::string("Input:    ") + c.shown + "\r\n"), std::string::npos);
        EXPECT_EQ(got.err, reference.err);
    }
}

TEST(Exports, DamagedOrOtherCompressionIsRefused) {
    const TempFile dir("", "config");
    const struct {
        const char* name;
        std::string script;
        const char* message;
    } cases[] = {
        {"a gzip file cut short",
         "gzip -c \"$S\" | head -c 30000 > cut.gz && \"$V\" compute cut.gz --low-pass 360 -q",
         "cannot read the survey file 'cut.gz': its gzip data ends early: the file is cut short"},
        {"damaged gzip data",
         "printf '\\037\\213\\010\\000junkjunkjunk' > bad.gz && \"$V\" compute bad.gz --low-pass "
         "360 -q",
         "its gzip data is damaged"},
        {"xz on standard input",
         "printf '\\3757zXZ\\000\\000' | \"$V\" compute - --low-pass 360 -q",
         "cannot read the survey on standard input: it is compressed with xz, which is not "
         "read; decompress it first (unxz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult got = shell(c.script, dir);
        EXPECT_EQ(got.exitCode, 3);
        EXPECT_EQ(got.out, "");
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    }
}

// apply and compare read a stream as compute does, and compare takes the columns.
TEST(Exports, ApplyAndCompareReadStreamsAndColumns) {
    const TempFile dir("", "config");
    ASSERT_EQ(
        shell("\"$V\" compute \"$S\" --low-pass 360 --high-pass 9 -q --json c.json > r.txt", dir)
            .exitCode,
        0);
    const ProgramResult fromFile =
        shell("\"$V\" apply \"$S\" --coefficients c.json -o file.xyz", dir);
    const ProgramResult fromPipe =
        shell("cat \"$S\" | \"$V\" apply - --coefficients c.json -o pipe.xyz", dir);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_EQ(slurp(dir.dir() / "pipe.xyz"), slurp(dir.dir() / "file.xyz"));

    const ExportForm underlined{{"/ " + names7, "/ === ====== ======"}};
    testing::spit(dir.dir() / "export.xyz", exportOf(underlined, false));
    testing::spit(dir.dir() / "plain.xyz", exportOf(underlined, true));
    const ProgramResult plain = shell("\"$V\" compare c.json c.json --survey - < plain.xyz", dir);
    const ProgramResult columns = shell("\"$V\" compare c.json c.json --survey - --columns "
                                        "MAG,FLUX_X,FLUX_Y,FLUX_Z,ALT,LON,LAT < export.xyz",
                                        dir);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(columns.exitCode, 0) << columns.err;
    EXPECT_NE(plain.out.find("std before"), std::string::npos) << plain.out;
    EXPECT_EQ(columns.out, plain.out);
}

} // namespace
} // namespace ventrix
