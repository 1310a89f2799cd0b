#include "cli/cli_support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::sample;
using testing::slurp;
using testing::TempFile;
using testing::ventrix;

namespace fs = std::filesystem;

// Every file of these tests lives in a private temporary folder: device nodes, FIFOs and links
// are made there, never taken from the system's own /dev.
class OutputPaths : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (m_folder.dir() / name).string(); }
    ProgramResult compute(const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {"compute", sample,        "--low-pass",
                                         "360",     "--high-pass", "9"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ventrix(args);
    }
    static std::string referenceReport() {
        static const std::string report = [] {
            const ProgramResult r =
                ventrix({"compute", sample, "--low-pass", "360", "--high-pass", "9"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return r.out;
        }();
        return report;
    }
    static mode_t modeOf(const std::string& p) {
        struct stat info {};
        EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
        return info.st_mode;
    }

    TempFile m_folder{"", "unused"};
};

TEST_F(OutputPaths, RegularFilesAreReplacedKeepingTheirPermissions) {
    const std::string report = path("report.txt");
    { std::ofstream(report) << "old report"; }
    ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
    // What a killed run leaves behind is cleared by the next run writing the same file.
    const std::string leftover = path(".report.txt.ventrix-Ab12Cd");
    std::ofstream(leftover) << "half a report";
    const std::string unrelated = path(".report.txt.ventrix-kept-longer-name");
    std::ofstream(unrelated) << "not ours";

    const ProgramResult r = compute({"-o", report});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(report), referenceReport());
    EXPECT_EQ(modeOf(report) & 07777, 0600u);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unrelated));

    // A new file gets the permissions the umask gives; "-" is standard output.
    const ProgramResult fresh = compute({"-o", path("new.txt")});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(path("new.txt")) & 07777, 0666u & ~mask);
    const ProgramResult dash = compute({"-o", "-"});
    EXPECT_EQ(dash.exitCode, 0);
    EXPECT_EQ(dash.out, referenceReport());
}

TEST_F(OutputPaths, SymbolicLinksAreFollowedAndKept) {
    const std::string target = path("reports/calibration.txt");
    fs::create_directories(path("reports"));
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("reports/calibration.txt", path("latest").c_str()), 0);
    ASSERT_EQ(::symlink("latest", path("chained").c_str()), 0);
    ASSERT_EQ(::symlink("reports/not-yet.txt", path("dangling").c_str()), 0);

    for (const char* link : {"latest", "chained", "dangling"}) {
        SCOPED_TRACE(link);
        const ProgramResult r = compute({"-o", path(link)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(modeOf(path(link))));
        EXPECT_EQ(slurp(path(link)), referenceReport());
    }
    EXPECT_EQ(modeOf(target) & 07777, 0640u);
    EXPECT_EQ(slurp(path("reports/not-yet.txt")), referenceReport());
}

TEST_F(OutputPaths, DevicesAndFifosAreWrittenNotReplaced) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] { return slurp(fifo); });
    const ProgramResult r = compute({"-o", fifo});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(reader.get(), referenceReport());
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));

    // A character device like /dev/null, made here (as root, which CI is).
    const std::string device = path("null");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    for (const char* option : {"-o", "--json"}) {
        SCOPED_TRACE(option);
        const ProgramResult d = compute({option, device});
        EXPECT_EQ(d.exitCode, 0) << d.err;
        EXPECT_TRUE(S_ISCHR(modeOf(device)));
    }
}

TEST_F(OutputPaths, TheSurveyIsNeverOverwritten) {
    const std::string survey = path("flight.xyz");
    fs::copy_file(sample, survey);
    ASSERT_EQ(::link(survey.c_str(), path("hard-link.xyz").c_str()), 0);
    ASSERT_EQ(::symlink("flight.xyz", path("soft-link.xyz").c_str()), 0);
    const std::string original = slurp(survey);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-o", survey}, "-o '"},
        {{"--json", survey}, "--json '"},
        {{"-o", path("hard-link.xyz")}, "is the survey file itself"},
        {{"-o", path("soft-link.xyz")}, "is the survey file itself"},
        {{"-o", path("same.txt"), "--json", path("./same.txt")}, "name the same file"},
        {{"--json", "-"}, "cannot both go to standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"compute", survey, "--low-pass", "360"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = ventrix(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(survey), original);
    }
    EXPECT_FALSE(fs::exists(path("same.txt")));
}

TEST_F(OutputPaths, InvalidReportsLeaveTheFileAlone) {
    TempFile noData("Line 1\n/ comment\n\n");
    const std::string report = path("report.txt");
    const std::string json = path("report.json");
    std::ofstream(report) << "last good report";

    const ProgramResult r =
        ventrix({"compute", noData.path(), "--low-pass", "36", "-o", report, "--json", json});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(slurp(report), "last good report");
    EXPECT_NE(r.out.find("Gaus:"), std::string::npos) << "the report still prints";
    EXPECT_NE(r.err.find("the report is not valid, so '" + report + "' was left as it was"),
              std::string::npos)
        << r.err;
    const auto j = nlohmann::json::parse(slurp(json));
    EXPECT_FALSE(j["valid"]);
    EXPECT_FALSE(j["hardTermsFinished"]);
    for (const char* term : {"x", "y", "z"}) {
        EXPECT_TRUE(j["coefficients"]["hard"][term].is_null()) << term;
    }
    EXPECT_TRUE(j["coefficients"]["dynamic"]["dzz"].is_null());
    EXPECT_TRUE(j["normalisingField"].is_null());
    EXPECT_FALSE(j["warnings"].empty());

    const ProgramResult kept =
        ventrix({"compute", noData.path(), "--low-pass", "36", "-o", report, "--keep-invalid"});
    EXPECT_EQ(kept.exitCode, 4);
    EXPECT_EQ(kept.out, "");
    EXPECT_NE(slurp(report).find("Gaus:"), std::string::npos);
}

// Runs the program as on a disk with `bytes` free for each file: a write past it fails with
// EFBIG (SIGXFSZ ignored), as a full disk fails one with ENOSPC.
ProgramResult ventrixOnFullDisk(std::size_t bytes, const std::vector<std::string>& args,
                                const std::string& config) {
    std::vector<std::string> command = {
        "/bin/sh", "-c",
        "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(bytes) + " -- \"$@\"", "sh",
        testing::cli};
    command.insert(command.end(), args.begin(), args.end());
    return testing::runProgram(command, {"XDG_CONFIG_HOME=" + config});
}

// A plot that cannot be written whole leaves the old one in place and fails with the reason;
// the compensated survey, written before it, is in place. The sample cut into survey lines of
// 60 records draws a plot of 100 panels, bigger than the survey, so a file size limit between
// the two fails the plot alone.
TEST_F(OutputPaths, APlotThatCannotBeWrittenLeavesTheOldOne) {
    ASSERT_EQ(compute({"-o", path("r.txt")}).exitCode, 0);
    std::ifstream in(sample);
    std::ofstream cut(path("short-lines.xyz"));
    int records = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Line", 0) == 0 || line.rfind("/", 0) == 0) {
            continue;
        }
        if (records++ % 60 == 0) {
            cut << "Line " << 1000 + records / 60 << "\n";
        }
        cut << line << "\n";
    }
    cut.close();
    std::size_t tested = 0;
    // The PDF, compressed, comes out smaller than the survey: the drawing's own test refuses
    // its writes.
    for (const char* name : {"plot.svg", "plot.png"}) {
        SCOPED_TRACE(name);
        const std::string plot = path(name);
        const std::vector<std::string> args = {
            "apply", path("short-lines.xyz"), "--coefficients", path("r.txt"),
            "-o",    path("applied.xyz"),     "--plot",         plot};
        const ProgramResult whole = ventrix(args);
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        const std::size_t drawn = fs::file_size(plot);
        const std::size_t survey = fs::file_size(path("applied.xyz"));
        if (drawn < survey + 4096) {
            continue;
        }
        ++tested;
        { std::ofstream(plot) << "old plot"; }
        fs::remove(path("applied.xyz"));
        const ProgramResult full = ventrixOnFullDisk((survey + drawn) / 2, args, path("."));
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_NE(full.err.find("ventrix: cannot write '" + plot + "': File too large"),
                  std::string::npos)
            << full.err;
        EXPECT_EQ(slurp(plot), "old plot");
        EXPECT_EQ(fs::file_size(path("applied.xyz")), survey);
        // Only the outputs: no temporary file is left behind.
        for (const auto& entry : fs::directory_iterator(m_folder.dir())) {
            EXPECT_EQ(entry.path().filename().string().find(".ventrix-"), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_EQ(tested, 2u) << "a plot came out smaller than its survey";
}

// Runs writing the same file at once each finish, and the file is one of theirs, whole: no run
// takes another's temporary file for a leftover. A temporary whose writer lives (its lock held)
// is kept; one whose writer is gone is removed.
TEST_F(OutputPaths, RunsWritingTheSameFileAtOnceAllFinish) {
    ASSERT_EQ(compute({"-o", path("r.txt")}).exitCode, 0);
    const std::string applied = path("applied.xyz");
    const std::vector<std::string> args = {"apply", sample, "--coefficients", path("r.txt"), "-o",
                                           applied, "-q"};
    const ProgramResult alone = ventrix(args);
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    const std::string expected = slurp(applied);
    fs::remove(applied);

    std::vector<std::future<ProgramResult>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::async(std::launch::async, [&] { return ventrix(args); }));
    }
    for (auto& run : runs) {
        const ProgramResult r = run.get();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(slurp(applied), expected);

    const std::string live = path(".applied.xyz.ventrix-Live01");
    const std::string dead = path(".applied.xyz.ventrix-Dead01");
    std::ofstream(live) << "being written";
    std::ofstream(dead) << "left by a killed run";
    const int writer = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    const ProgramResult again = ventrix(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(dead));
    ::close(writer);
}

} // namespace
} // namespace ventrix
