#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace ventrix {
namespace {

using testing::TempFile;

RunSettings settings(const std::string& path, int coordinateWidth = 36, int dataWidth = 3) {
    RunSettings s;
    s.coordinateMode = CoordinateMode::HXY;
    s.outputLevel = OutputLevel::Dynamic;
    s.coordinateWidth = coordinateWidth;
    s.dataWidth = dataWidth;
    s.inputPath = path;
    return s;
}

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
    run.settings = settings(file.path(), INT_MAX, 0);
    EXPECT_FALSE(runCompensation(run, RunConfig{}, nullptr));
    EXPECT_EQ(run.failure, RunFailure::OutOfMemory);
}

TEST(RunCompensation, WidthIsRoundedDownAndWrittenBack) {
    TempFile file("");
    RunState run;
    run.settings = settings(file.path(), 50, 3);
    ASSERT_TRUE(runCompensation(run, RunConfig{}, nullptr));
    EXPECT_EQ(run.settings.coordinateWidth, 36);
    // An empty file still runs to its end; nothing was accumulated.
    EXPECT_EQ(run.totals.lineCounter, 0);
    EXPECT_EQ(run.normal.matrix16[0][0], 0.0);
}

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
    EXPECT_EQ(run.totals.dataRecordCount, 3200);
    EXPECT_EQ(run.totals.lineCounter, 3205);
    EXPECT_EQ(run.lines.lineEntryCount(), 4u);
    EXPECT_GT(run.normal.matrix16[0][0], 0.0);
    EXPECT_GT(run.normal.matrix17[16][16], 0.0);
    ASSERT_FALSE(observer.calls.empty());
    for (std::size_t i = 1; i < observer.calls.size(); ++i) {
        EXPECT_NE(observer.calls[i], observer.calls[i - 1]);
    }
    EXPECT_GE(observer.calls.back(), 99);
    EXPECT_LE(observer.calls.back(), 100);

    // After the reset nothing of the first run's sums is left over.
    resetRunState(run);
    run.settings = settings(file.path());
    observer.calls.clear();
    ASSERT_TRUE(runCompensation(run, RunConfig{}, &observer));
    EXPECT_EQ(run.totals.dataRecordCount, 3200);
    EXPECT_EQ(run.lines.lineEntryCount(), 4u);
}

TEST(RunCompensation, InputWithoutLengthReportsBytesRead) {
    FlightPlan plan;
    plan.recordsPerLine = 800;
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile folder("", "unused");
    const std::string fifo = (folder.dir() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text.str(); });

    RunState run;
    run.settings = settings(fifo);
    RecordingObserver observer;
    ASSERT_TRUE(runCompensation(run, RunConfig{}, &observer));
    writer.join();
    EXPECT_EQ(run.totals.dataRecordCount, 3200);
    EXPECT_TRUE(observer.calls.empty()); // no length, no percentage
    ASSERT_FALSE(observer.bytes.empty());
    EXPECT_TRUE(std::is_sorted(observer.bytes.begin(), observer.bytes.end()));
    EXPECT_EQ(observer.bytes.back(), static_cast<std::int64_t>(text.str().size()));
}

TEST(Finalise, EmptyRunGivesNotANumberMeansAndKeepsGoing) {
    TempFile file("Line 5\n\n");
    RunState run;
    run.settings = settings(file.path());
    ASSERT_TRUE(runCompensation(run, RunConfig{}, nullptr));
    finaliseCoefficients(run, RunConfig{}, nullptr);
    EXPECT_TRUE(std::isnan(run.totals.sumMag));
    EXPECT_TRUE(std::isnan(run.normalisingField));
    EXPECT_TRUE(std::isnan(run.reportCoefficients[3]));
    EXPECT_EQ(run.diagnostics.remaining, 17);
    EXPECT_EQ(run.exchange.status, ExchangeStatus::NoService);
}

} // namespace
} // namespace ventrix
