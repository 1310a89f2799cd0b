/*
 * Drives whole runs from an input file to sums, coefficients and report, and checks what a caller
 * can observe. The tests cover refused settings, progress calls, a failing observer, input from a
 * pipe and a run with no data. Two of them demand bit-identical sums, between a pipe and a plain
 * file and between one thread and two. A run goes through fixed steps: settings are filled in,
 * runCompensation accumulates, finaliseCoefficients solves, writeReport formats.
 */
#include "examples/flight_generator.h"
#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace ventrix {
namespace {

using testing::TempFile;

// The defaults pass every width rule. HXY with Dynamic is the largest system, 16 terms and an
// altitude column, so these runs fill both the 16 and the 17 wide totals.
RunSettings settings(const std::string& path, int coordinateWidth = 36, int dataWidth = 3) {
    RunSettings s;
    s.coordinateMode = CoordinateMode::HXY;
    s.outputLevel = OutputLevel::Dynamic;
    s.coordinateWidth = coordinateWidth;
    s.dataWidth = dataWidth;
    s.inputPath = path;
    return s;
}

// Rows that break several rules also fix which one is reported. 10/9 and 0/0 are below the
// smallest coordinate width as well, yet give DataWidthTooLarge, and 0/0 has an empty path
// besides. 11/9 passes the first rule, since 9 is less than 9.9, and only then fails on its
// coordinate width. For width 36 the limit is 32.4, so 32 is accepted and 33 is not. A path of
// blanks is not empty.
TEST(RunSettingsCheck, Rules) {
    // clang-format off
    const struct { int coordinateWidth, dataWidth; const char* path; SettingsProblem want; } cases[] = {
        {10, 9, "f", SettingsProblem::DataWidthTooLarge}, // 0.9 x 10 is exactly 9
        {20, 18, "f", SettingsProblem::DataWidthTooLarge},
        {36, 33, "f", SettingsProblem::DataWidthTooLarge},
        {36, 32, "f", SettingsProblem::None},
        {36, -1, "f", SettingsProblem::NegativeDataWidth},
        {0, 0, "", SettingsProblem::DataWidthTooLarge},
        {36, 0, "", SettingsProblem::EmptyPath},
        {36, 0, "   ", SettingsProblem::None},
        {11, 9, "f", SettingsProblem::CoordinateWidthTooSmall},
        {17, 0, "f", SettingsProblem::CoordinateWidthTooSmall},
        {18, 0, "f", SettingsProblem::None},
        {-36, -40, "f", SettingsProblem::NegativeDataWidth},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.coordinateWidth) + "/" + std::to_string(c.dataWidth));
        RunSettings s = settings(c.path, c.coordinateWidth, c.dataWidth);
        EXPECT_EQ(checkRunSettings(s), c.want);
    }
}

TEST(RunCompensation, RefusesWhatCannotRun) {
    RunState run;
    run.settings = settings("/nonexistent/survey.xyz");
    EXPECT_FALSE(runCompensation(run, RunConfig{}, nullptr));
    EXPECT_EQ(run.failure, RunFailure::CannotOpen);
    EXPECT_EQ(run.openError, ENOENT);

    TempFile file("Line 1\n");
    // The same RunState still holds CannotOpen from the attempt before, so this also shows that a
    // new refusal overwrites the old reason.
    for (int width : {0, 1, 17, -18}) {
        run.settings = settings(file.path(), width, 0);
        EXPECT_FALSE(runCompensation(run, RunConfig{}, nullptr)) << width;
        EXPECT_EQ(run.failure, RunFailure::BadWidths);
    }
    run.settings = settings(file.path(), 36, -1);
    EXPECT_FALSE(runCompensation(run, RunConfig{}, nullptr));
    EXPECT_EQ(run.failure, RunFailure::BadWidths);
}

TEST(RunCompensation, WidthTooLargeForMemoryIsAnError) {
    TempFile file("1 2 3 4 5 6 7\n");
    RunState run;
    // INT_MAX breaks no width rule, so the run gets as far as asking for memory. The failure has
    // to come back as a reason, not as an exception.
    run.settings = settings(file.path(), INT_MAX, 0);
    EXPECT_FALSE(runCompensation(run, RunConfig{}, nullptr));
    EXPECT_EQ(run.failure, RunFailure::OutOfMemory);
}

TEST(RunCompensation, WidthIsRoundedDownAndWrittenBack) {
    TempFile file("");
    RunState run;
    run.settings = settings(file.path(), 50, 3);
    ASSERT_TRUE(runCompensation(run, RunConfig{}, nullptr));
    // 50 lies between 2 x 18 and 3 x 18 and comes back as 36. Callers must read the width from the
    // settings after the run, not keep the one they asked for.
    EXPECT_EQ(run.settings.coordinateWidth, 36);
    // An empty file still runs to its end; nothing was accumulated.
    EXPECT_EQ(run.totals.lineCounter, 0);
    EXPECT_EQ(run.normal.matrix16[0][0], 0.0);
}

// The lists have no lock, so even a run with two threads must make its calls one at a time, and
// the tests read them only after the run has returned.
struct RecordingObserver : RunObserver {
    std::vector<int> calls;
    std::vector<std::int64_t> bytes;
    void setProgress(int percent) override { calls.push_back(percent); }
    void setBytesRead(std::int64_t read) override { bytes.push_back(read); }
};

TEST(RunCompensation, StreamsAFlightAndReportsProgress) {
    FlightPlan plan;
    plan.recordsPerLine = 800;
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile file(text.str());

    RunState run;
    run.settings = settings(file.path());
    RecordingObserver observer;
    ASSERT_TRUE(runCompensation(run, RunConfig{}, &observer));
    // Four survey lines of 800 records make 3200; the other five lines of text count as lines but
    // not as data.
    EXPECT_EQ(run.totals.dataRecordCount, 3200);
    EXPECT_EQ(run.totals.lineCounter, 3205);
    EXPECT_EQ(run.lines.lineEntryCount(), 4u);
    EXPECT_GT(run.normal.matrix16[0][0], 0.0);
    EXPECT_GT(run.normal.matrix17[16][16], 0.0);
    ASSERT_FALSE(observer.calls.empty());
    for (std::size_t i = 1; i < observer.calls.size(); ++i) {
        // A percentage is reported only when it changes, so an observer may redraw on every call.
        EXPECT_NE(observer.calls[i], observer.calls[i - 1]);
    }
    // The last call need not be exactly 100, so an observer cannot take 100 as the sign that the
    // run is over.
    EXPECT_GE(observer.calls.back(), 99);
    EXPECT_LE(observer.calls.back(), 100);

    // After the reset nothing of the first run's sums is left over.
    resetRunState(run);
    run.settings = settings(file.path());
    observer.calls.clear();
    ASSERT_TRUE(runCompensation(run, RunConfig{}, &observer));
    // Totals left from the first run would show here as 6400 records, and as 8 line entries below.
    EXPECT_EQ(run.totals.dataRecordCount, 3200);
    EXPECT_EQ(run.lines.lineEntryCount(), 4u);
}

// An observer that gives up halfway: the failure reaches the caller with one thread or two,
// and the second thread is stopped and joined rather than left running.
TEST(RunCompensation, ObserverFailureReachesTheCaller) {
    struct GivingUp : RunObserver {
        void setProgress(int percent) override {
            // Halfway through, so there is still input to read when the exception leaves the
            // observer.
            if (percent >= 50) {
                throw std::runtime_error("cancelled");
            }
        }
    };
    FlightPlan plan;
    plan.recordsPerLine = 800;
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile file(text.str());
    for (int threads : {1, 2}) {
        // A new state for each thread count, because an abandoned run leaves partial sums behind.
        RunState run;
        run.settings = settings(file.path(), 36, 0);
        RunConfig config;
        config.threads = threads;
        GivingUp observer;
        // A std::thread destroyed while still joinable ends the whole program, so a missed join
        // would take the other tests down with it.
        EXPECT_THROW(runCompensation(run, config, &observer), std::runtime_error)
            << threads << " threads";
    }
}

TEST(RunCompensation, InputWithoutLengthReportsBytesRead) {
    FlightPlan plan;
    plan.recordsPerLine = 800;
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile file(text.str());
    // The reference: the same text from a plain file, summed by one thread.
    RunState plain;
    plain.settings = settings(file.path());
    RunConfig single;
    single.threads = 1;
    ASSERT_TRUE(runCompensation(plain, single, nullptr));

    for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Only the directory of this temporary file is used, as a place for the pipe.
        TempFile folder("", "unused");
        const std::string fifo = (folder.dir() / "pipe").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a pipe for writing blocks until someone opens it for reading, so the writer
        // needs its own thread or the test would hang here. The temporary stream closes at the end
        // of the statement, and that close is the end of input the run waits for.
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text.str(); });

        RunState run;
        run.settings = settings(fifo);
        RunConfig config;
        config.threads = threads;
        RecordingObserver observer;
        ASSERT_TRUE(runCompensation(run, config, &observer));
        writer.join();
        EXPECT_EQ(run.totals.dataRecordCount, 3200);
        EXPECT_TRUE(observer.calls.empty()); // no length, no percentage
        // More than one call, so bytes are reported during the run and not just once at its end.
        ASSERT_GT(observer.bytes.size(), 1u);
        EXPECT_TRUE(std::is_sorted(observer.bytes.begin(), observer.bytes.end()));
        EXPECT_EQ(observer.bytes.back(), static_cast<std::int64_t>(text.str().size()));

        // Progress goes between the windows; the sums are those of a plain file.
        EXPECT_EQ(std::memcmp(&plain.normal, &run.normal, sizeof run.normal), 0);
    }
}

// A flight with every kind of line the reader treats specially, spread over several blocks of
// records: long lines with extra columns, a number cut by the 511-character piece, CR LF and
// lone CR ends, headers, blank lines and missing values inside stretches, a NUL byte.
std::string awkwardFlight() {
    FlightPlan plan;
    plan.recordsPerLine = 700;
    std::ostringstream flight;
    writeCalibrationFlight(flight, plan);
    // 600 digits are more than the 511 characters of a piece, so the cut falls inside them however
    // short the record is.
    const std::string extra(600, '7');
    using namespace std::string_literals;
    // The s suffix keeps the length of each text; as a plain C string the last one would end at
    // its NUL byte. The fourth has no line end on purpose: the flight line that follows runs on in
    // the same line.
    const std::string inserts[] = {
        "\n"s,     "Line 2020\n"s, "52034 nan 1 2 3 4 5\n"s,  "52034 1 2 3 4 24.5 60.2 "s,
        "* \r\n"s, "x\ry\n"s,      "52034.2 1 2\0 3 4 5 6\n"s};
    std::istringstream lines(flight.str());
    std::string line, out;
    for (int i = 0; std::getline(lines, line); ++i) {
        if (i % 97 == 50) {
            out += inserts[(i / 97) % std::size(inserts)];
            if (i % 2 == 0) {
                // The digits follow without a space, so they lengthen the record's last number
                // instead of starting a new column.
                out += line + extra + "\n"; // a record with columns past the piece
                continue;
            }
        }
        out += line + (i % 5 == 0 ? "\r\n" : "\n");
    }
    return out;
}

// Holds copies, so two runs can be compared after their RunStates are gone.
struct RunOutcome {
    std::string report;
    NormalTotals normal;
    std::int64_t windowCount;
    SurveyNotices notices;
    std::vector<int> progress;
};

RunOutcome runWithThreads(const std::string& path, CoordinateMode mode, OutputLevel level,
                          int coordinateWidth, int dataWidth, int threads) {
    RunState run;
    resetRunState(run);
    run.settings = settings(path, coordinateWidth, dataWidth);
    run.settings.coordinateMode = mode;
    run.settings.outputLevel = level;
    RunConfig config;
    config.threads = threads;
    RecordingObserver observer;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(runCompensation(run, config, &observer));
    finaliseCoefficients(run, config, nullptr);
    writeReport(run);
    // The totals are copied after finalising, so comparing them covers the solved terms in rhs16
    // as well as the sums.
    return {run.report, run.normal, run.values.windowCount, run.totals.notices, observer.calls};
}

TEST(RunCompensation, OneAndTwoThreadsGiveTheSameRun) {
    // More records than one thread reads before it sums them (10,000), so the batches meet
    // inside a survey line.
    FlightPlan plan;
    // Four lines of 2600 make 10,400 records. The fourth holds 7801 to 10,400, so the boundary at
    // 10,000 falls inside it.
    plan.recordsPerLine = 2600;
    std::ostringstream flight;
    writeCalibrationFlight(flight, plan);
    const TempFile files[] = {TempFile(flight.str()), TempFile(awkwardFlight())};
    const struct { int coordinateWidth, dataWidth; } widths[] = {{360, 9}, {36, 0}, {54, 2}};
    for (const TempFile& file : files) {
        for (int m = 0; m < 4; ++m) {
            for (int l = 0; l < 3; ++l) {
                // Stepping through the widths by m + l gives every mode and every level all three
                // of them in 12 runs per file instead of 36. Mode 2 at level 2, for example, takes
                // index 4 % 3 = 1, which is 36/0.
                const auto w = widths[static_cast<std::size_t>(m + l) % std::size(widths)];
                SCOPED_TRACE(file.path() + " mode " + std::to_string(m) + " level " +
                             std::to_string(l) + " widths " + std::to_string(w.coordinateWidth) +
                             "/" + std::to_string(w.dataWidth));
                const auto mode = static_cast<CoordinateMode>(m);
                const auto level = static_cast<OutputLevel>(l);
                const RunOutcome one =
                    runWithThreads(file.path(), mode, level, w.coordinateWidth, w.dataWidth, 1);
                const RunOutcome two =
                    runWithThreads(file.path(), mode, level, w.coordinateWidth, w.dataWidth, 2);
                EXPECT_EQ(one.report, two.report);
                // Compared byte by byte, without a tolerance. Floating-point sums depend on the
                // order of addition, so two threads must add the same rows in the same order as
                // one.
                EXPECT_EQ(std::memcmp(&one.normal, &two.normal, sizeof one.normal), 0);
                // Two runs that summed nothing would agree as well; this rules that out.
                EXPECT_GT(one.windowCount, 0);
                EXPECT_EQ(one.windowCount, two.windowCount);
                // The whole sequence of percentages must match, not just the last one.
                EXPECT_EQ(one.progress, two.progress);
                EXPECT_EQ(one.notices.continuedLines, two.notices.continuedLines);
                EXPECT_EQ(one.notices.firstContinuedLine, two.notices.firstContinuedLine);
                EXPECT_EQ(one.notices.missingValueLines, two.notices.missingValueLines);
                EXPECT_EQ(one.notices.firstMissingValueLine, two.notices.firstMissingValueLine);
                EXPECT_EQ(one.notices.longestStretch, two.notices.longestStretch);
                EXPECT_EQ(one.notices.loneCarriageReturns, two.notices.loneCarriageReturns);
                EXPECT_EQ(one.notices.lineFeeds, two.notices.lineFeeds);
                EXPECT_EQ(one.notices.physicalLine, two.notices.physicalLine);
            }
        }
    }
    // The awkward file really holds what it is meant to.
    const RunOutcome awkward =
        runWithThreads(files[1].path(), CoordinateMode::HXY, OutputLevel::Dynamic, 36, 0, 2);
    EXPECT_GT(awkward.notices.continuedLines, 0);
    EXPECT_GT(awkward.notices.missingValueLines, 0);
    EXPECT_GT(awkward.notices.loneCarriageReturns, 0);
}

TEST(Finalise, EmptyRunGivesNotANumberMeansAndKeepsGoing) {
    // A header and a blank line, so there is no data record and the means become 0 / 0.
    TempFile file("Line 5\n\n");
    RunState run;
    run.settings = settings(file.path());
    ASSERT_TRUE(runCompensation(run, RunConfig{}, nullptr));
    finaliseCoefficients(run, RunConfig{}, nullptr);
    EXPECT_TRUE(std::isnan(run.totals.sumMag));
    EXPECT_TRUE(std::isnan(run.normalisingField));
    EXPECT_TRUE(std::isnan(run.reportCoefficients[3]));
    // All 17 unknowns of the HXY system remain, since an all-zero matrix offers no pivot to start
    // with.
    EXPECT_EQ(run.diagnostics.remaining, 17);
    EXPECT_EQ(run.exchange.status, ExchangeStatus::NoService);
}

} // namespace
} // namespace ventrix
