#include "solver/run_driver.h"

#include "input/record_reader.h"
#include "solver/segment_accumulator.h"
#include "solver/segment_stream.h"

namespace ventrix {

namespace {

constexpr int nuisanceTable[] = {1, 2, 2, 3};
constexpr int keptTermsTable[] = {3, 8, 16};

// Per-line reset of the reader and the data filter: the next data record opens a stretch and
// the filter primes again.
void resetLineState(SegmentStream& line, DataFilter& filter, ReaderState& reader) {
    line.resetLine();
    filter.ringIndex = 0;
    reader.readerState = ReadStatus::LineReset;
}

} // namespace

SettingsProblem checkRunSettings(const RunSettings& settings) {
    if (settings.dataWidth < 0) {
        return SettingsProblem::NegativeDataWidth;
    }
    if (!(settings.coordinateWidth * 0.9 > settings.dataWidth)) {
        return SettingsProblem::DataWidthTooLarge;
    }
    if (settings.inputPath.empty()) {
        return SettingsProblem::EmptyPath;
    }
    // A window below 18 rows rounds to 0 and the line could never advance.
    if (settings.coordinateWidth / segmentWidthQuantum < 1) {
        return SettingsProblem::CoordinateWidthTooSmall;
    }
    return SettingsProblem::None;
}

void resetRunState(RunState& run) {
    run.settings.coordinateMode = CoordinateMode::None;
    run.settings.outputLevel = OutputLevel::HardOnly;
    run.values.nuisanceCount = 0;
    run.values.keptTerms = 0;
    run.totals = RunTotals{};
    run.lines.entries.clear();
    run.normal = NormalTotals{};
}

bool runCompensation(RunState& run, const RunConfig& config, RunObserver* observer) {
    RunSettings& settings = run.settings;
    run.values.nuisanceCount = nuisanceTable[static_cast<std::size_t>(settings.coordinateMode)] + 1;
    run.values.keptTerms = keptTermsTable[static_cast<std::size_t>(settings.outputLevel)];
    run.values.modeName = modeName(settings.coordinateMode);
    run.values.windowCount = 0;
    run.failure = RunFailure::None;
    run.openError = 0;

    // Refused here as well as by the front ends' check, so that no caller can start a run
    // whose window never advances.
    if (settings.coordinateWidth / segmentWidthQuantum < 1 || settings.dataWidth < 0) {
        run.failure = RunFailure::BadWidths;
        return false;
    }

    SurveyFile file;
    if (const int error = file.open(settings.inputPath); error != 0) {
        run.failure = RunFailure::CannotOpen;
        run.openError = error;
        return false;
    }
    run.values.fileLength = file.length();
    if (!file.isRegular() && observer != nullptr) {
        // No length to take a percentage of: tell how far the reading has come instead.
        file.setReadListener([observer](std::int64_t bytes) { observer->setBytesRead(bytes); });
    }

    settings.coordinateWidth =
        (settings.coordinateWidth / segmentWidthQuantum) * segmentWidthQuantum;
    SegmentStream line;
    DataFilter filter;
    if (!line.allocate(settings.coordinateWidth) || !filter.allocate(settings.dataWidth)) {
        run.failure = RunFailure::OutOfMemory;
        return false;
    }
    const TaperWindow window(config.taperExponent);
    buildFilterKernel(filter, window);

    ReaderState reader;
    reader.coordinateMode = settings.coordinateMode;
    RecordSource source{file, reader, run.totals, run.lines};
    resetLineState(line, filter, reader);

    const SegmentLayout layout{settings.coordinateMode, run.values.nuisanceCount};
    ProgressMeter progress(run.lastProgress, observer, run.values.fileLength);
    const int width = settings.coordinateWidth;
    const SegmentStream::WindowSink accumulate = [&](const DesignRow* rows, int rowsAvailable,
                                                     int windowStart) {
        SegmentAccumulator(run.normal, layout, window, rows, rowsAvailable, windowStart, width,
                           &progress, file.position());
    };

    for (;;) {
        const ReadStatus status = filterRecord(source, filter, line.nextSlot());
        const SegmentStream::Next next = line.feed(status, accumulate);
        if (next == SegmentStream::Next::Stop) {
            break;
        }
        if (next == SegmentStream::Next::ResetLine) {
            resetLineState(line, filter, reader);
        }
    }
    run.values.windowCount = line.windowCount();
    run.totals.notices.loneCarriageReturns = file.loneCarriageReturns();
    run.totals.notices.lineFeeds = file.lineFeeds();
    file.close();
    return true;
}

} // namespace ventrix
