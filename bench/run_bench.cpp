// Throughput and memory of a whole run, and the costs of its inner steps.
#include "examples/flight_generator.h"
#include "input/number_reader.h"
#include "input/record_reader.h"
#include "quality/apply_survey.h"
#include "quality/figure_of_merit.h"
#include "solver/finalise.h"
#include "solver/full_pivot_solver.h"
#include "solver/run_driver.h"
#include "solver/segment_accumulator.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ventrix {
namespace {

// Generated survey files, one per record count, removed at exit.
class SurveyFiles {
public:
    ~SurveyFiles() {
        for (const auto& [count, path] : m_paths) {
            std::filesystem::remove(path);
        }
    }
    const std::string& get(std::int64_t records) {
        auto it = m_paths.find(records);
        if (it != m_paths.end()) {
            return it->second;
        }
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("ventrix-bench-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(records) + ".xyz"))
                                     .string();
        FlightPlan plan;
        plan.recordsPerLine = static_cast<int>(records / plan.lines);
        plan.coefficients = {12.5, -7.25, 30,  3.5, -2.25, 1.75, -4.5, 2,
                             150,  -220,  310, -90, 180,   -260, 120,  75};
        plan.noise = 0.01;
        std::ofstream out(path, std::ios::binary);
        writeCalibrationFlight(out, plan);
        return m_paths.emplace(records, path).first->second;
    }

private:
    std::map<std::int64_t, std::string> m_paths;
};

SurveyFiles files;

// Peak resident memory (VmHWM) in KiB; resetPeak() starts a new measurement.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(256, '\n');
    }
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A whole computation as the front ends run it: stream, solve, finalise (no service).
void WholeRun(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const std::string& path = files.get(records);
    const long before = peakResidentKiB();
    resetPeak();
    for (auto _ : state) {
        RunState run;
        resetRunState(run);
        run.settings.coordinateMode = CoordinateMode::HXY;
        run.settings.outputLevel = OutputLevel::Dynamic;
        run.settings.coordinateWidth = 360;
        run.settings.dataWidth = 9;
        run.settings.inputPath = path;
        const RunConfig config;
        if (!runCompensation(run, config, nullptr)) {
            state.SkipWithError("run failed");
            return;
        }
        finaliseCoefficients(run, config, nullptr);
        benchmark::DoNotOptimize(run.reportCoefficients);
    }
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakResidentKiB()) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(WholeRun)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Applying coefficients to the same surveys in one pass, as `ventrix apply` does: the
// compensated survey text made a megabyte at a time (and dropped: the disk is shared and
// noisy) and every line judged as it ends, its figures and manoeuvres kept.
void ApplyRun(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const std::string& path = files.get(records);
    CorrectionModel model;
    model.normalisingField = 52000;
    model.coefficients = {12.5, -7.25, 30,  3.5, -2.25, 1.75, -4.5, 2,
                          150,  -220,  310, -90, 180,   -260, 120,  75};
    resetPeak();
    for (auto _ : state) {
        CompensationJudge judge;
        judge.design(BandPassBand{}, defaultEdgeSeconds, false);
        ManoeuvreJudge manoeuvres(BandPassBand{}, defaultEdgeSeconds, 0);
        std::size_t lines = 0;
        std::size_t bytes = 0;
        ApplySinks sinks;
        sinks.survey = [&](std::string_view piece) { bytes += piece.size(); };
        sinks.line = [&](const LineRecords& line) {
            manoeuvres.addLine(line, lines++, judge.addLine(line).heading.nearest);
        };
        ApplyResult applied;
        if (!applyStreaming(path, model, ColumnMap{}, RecordChecks{}, sinks, applied)) {
            state.SkipWithError("apply failed");
            return;
        }
        const QualityReport report = judge.finish();
        const FigureOfMerit fom = manoeuvres.finish();
        benchmark::DoNotOptimize(report.whole.improvementRatio);
        benchmark::DoNotOptimize(fom.after);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakResidentKiB()) / 1024.0;
}
BENCHMARK(ApplyRun)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reading stage alone, per record of a generated flight of state.range(0) records: the
// number reader on lines held in memory (with the padding the reader's buffer gives them),
// then the whole stage (file, line pieces, parsing, sums and design rows) through readRecord on
// the same file, read from the page cache.
void ReadNumbers(benchmark::State& state) {
    std::ifstream in(files.get(state.range(0)), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n" + std::string(numberReadPadding, '\0'));
    }
    for (auto _ : state) {
        for (const std::string& line : lines) {
            SurveySample sample;
            benchmark::DoNotOptimize(readSurveyNumbersPadded(line.c_str(), sample));
            benchmark::DoNotOptimize(sample);
        }
    }
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(lines.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadNumbers)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void ReadRecords(benchmark::State& state) {
    const std::string& path = files.get(state.range(0));
    std::int64_t rows = 0;
    for (auto _ : state) {
        SurveyFile file;
        if (file.open(path) != 0) {
            state.SkipWithError("cannot open the survey");
            return;
        }
        ReaderState reader;
        RunTotals totals;
        LineTable lines;
        RecordSource source{file, reader, totals, lines};
        DesignRow row;
        while (readRecord(source, row) != ReadStatus::EndOfInput) {
            benchmark::DoNotOptimize(row);
        }
        rows += totals.dataRecordCount;
    }
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadRecords)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The reading stage through named columns: the flight of state.range(0) records written as an
// export of 100 columns (a '/' header, the survey line and the time in columns, the seven
// values among numbers and '*' of other channels), read through readRecord on a column map.
// Prints the text read per second of CPU.
void ReadExportColumns(benchmark::State& state) {
    const std::string path = files.get(state.range(0)) + ".export";
    std::int64_t bytes = 0;
    {
        std::ifstream in(files.get(state.range(0)), std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << "/ LINE TIME";
        for (int c = 3; c <= 100; ++c) {
            out << " CH" << c;
        }
        out << "\n";
        std::string line;
        std::string surveyLine;
        std::int64_t record = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Line ", 0) == 0) {
                surveyLine = line.substr(5);
                continue;
            }
            if (line.empty() || line[0] == '/') {
                continue;
            }
            std::istringstream values(line);
            std::string v[7];
            for (std::string& x : v) {
                values >> x;
            }
            out << surveyLine << ' ' << record / 10 << '.' << record % 10;
            ++record;
            // The values in columns 20, 31, 42, ... 86; other channels around them.
            for (int c = 3, next = 0; c <= 100; ++c) {
                out << ' ';
                if (next < 7 && c == 20 + 11 * next) {
                    out << v[next++];
                } else if (c % 9 == 0) {
                    out << '*';
                } else {
                    out << 1000 + c << '.' << record % 1000;
                }
            }
            out << '\n';
        }
        bytes = static_cast<std::int64_t>(out.tellp());
    }
    ColumnMap map;
    map.active = true;
    for (int v = 0; v < 7; ++v) {
        map.valueField[static_cast<std::size_t>(v)] = 19 + 11 * v;
    }
    map.lineField = 0;
    map.timeField = 1;
    std::int64_t read = 0;
    for (auto _ : state) {
        SurveyFile file;
        if (file.open(path) != 0) {
            state.SkipWithError("cannot open the export");
            return;
        }
        ReaderState reader;
        MappedReader mapped(map);
        reader.mapped = &mapped;
        RunTotals totals;
        LineTable lines;
        RecordSource source{file, reader, totals, lines};
        DesignRow row;
        while (readRecord(source, row) != ReadStatus::EndOfInput) {
            benchmark::DoNotOptimize(row);
        }
        if (totals.dataRecordCount != state.range(0) || totals.notices.timeBreaks != 0) {
            state.SkipWithError("the export was not read whole");
            return;
        }
        read += bytes;
    }
    std::filesystem::remove(path);
    state.counters["MB_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(read) / 1e6, benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(ReadExportColumns)->Arg(200'000)->Unit(benchmark::kMillisecond);

// One 360-row window of filtered rows into the totals.
void SegmentWindow(benchmark::State& state) {
    std::vector<DesignRow> rows(360);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1, 1);
    for (auto& row : rows) {
        for (double& v : row) {
            v = value(random);
        }
        row[18] = 1e9;
    }
    NormalTotals totals;
    WindowWeights weights;
    weights.build(TaperWindow(), 360);
    for (auto _ : state) {
        SegmentAccumulator(totals, {CoordinateMode::HXY, 4}, weights,
                           SegmentRows{rows.data(), 360, nullptr}, 360, 0, nullptr, 0);
        benchmark::ClobberMemory();
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        360.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SegmentWindow);

// The weighted sums of one 360-row window alone, on each instruction set the processor has;
// the arguments are the path (0 baseline, 1 AVX2, 2 AVX-512) and the mode's column count.
void WindowRows(benchmark::State& state) {
    const auto path = static_cast<VectorPath>(state.range(0));
    if (!vectorPathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const auto columns = static_cast<int>(state.range(1));
    std::vector<DesignRow> rows(360);
    std::mt19937_64 random(6);
    std::uniform_real_distribution<double> value(-1, 1);
    for (auto& row : rows) {
        for (double& v : row) {
            v = value(random);
        }
    }
    WindowWeights weights;
    weights.build(TaperWindow(), 360);
    for (auto _ : state) {
        WindowSums sums{};
        accumulateWindowRowsOn(path, sums, rows.data(), 360, weights.data(), columns);
        benchmark::DoNotOptimize(sums);
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        360.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(WindowRows)->ArgsProduct({{0, 1, 2}, {18, 20}});

void Solve16(benchmark::State& state) {
    std::array<std::array<double, 16>, 16> m{};
    std::array<double, 16> rhs{};
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> value(-1, 1);
    for (auto& row : m) {
        for (double& v : row) {
            v = value(random);
        }
    }
    for (double& v : rhs) {
        v = value(random);
    }
    std::array<double, 16> x{};
    SolveDiagnostics d;
    for (auto _ : state) {
        FullPivotSolver(x, m, rhs, d);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(Solve16);

} // namespace
} // namespace ventrix

BENCHMARK_MAIN();
