#include "solver/run_driver.h"

#include "input/record_reader.h"
#include "solver/parsed_blocks.h"
#include "solver/segment_accumulator.h"
#include "solver/segment_stream.h"

#include <system_error>
#include <thread>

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

// Reads handed over at a time, and blocks in flight between the two stages: enough to ride over
// the stages' uneven pace, few enough that memory stays small (about 190 KiB a block).
constexpr int recordsPerBlock = 1024;
constexpr int blocksInFlight = 4;

// Reads and parses records into `block` until it is full or the file ends.
void readBlock(RecordSource& source, ParsedBlock& block, int capacity) {
    block.count = 0;
    block.last = false;
    block.bytesRead.clear();
    while (block.count < capacity) {
        ParsedRecord& record = block.records[static_cast<std::size_t>(block.count)];
        record.status = readRecord(source, record.row);
        record.position = source.file.position();
        ++block.count;
        if (record.status == ReadStatus::EndOfInput) {
            block.last = true;
            return;
        }
    }
}

int streamingThreads(const RunConfig& config) {
    if (config.threads > 0) {
        return config.threads;
    }
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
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
    WindowWeights weights;
    if (!weights.build(window, settings.coordinateWidth)) {
        run.failure = RunFailure::OutOfMemory;
        return false;
    }

    ReaderState reader;
    reader.coordinateMode = settings.coordinateMode;
    RecordSource source{file, reader, run.totals, run.lines};
    resetLineState(line, filter, reader);

    ParsedBlocks blocks;
    if (!blocks.allocate(blocksInFlight, recordsPerBlock)) {
        run.failure = RunFailure::OutOfMemory;
        return false;
    }
    // The reading stage owns the file, the reader, the sums, the line table and the notices;
    // the accumulating stage owns the filter, the segment stream, the normal totals and the
    // observer. Bytes read are reported by the file during a read and replayed in order.
    ParsedBlock* filling = nullptr;
    if (!file.isRegular() && observer != nullptr) {
        // No length to take a percentage of: tell how far the reading has come instead.
        file.setReadListener([&filling](std::int64_t bytes) {
            filling->bytesRead.emplace_back(filling->count, bytes);
        });
    }
    const auto readStage = [&] {
        for (;;) {
            ParsedBlock& block = blocks.acquireEmpty();
            filling = &block;
            readBlock(source, block, blocks.recordsPerBlock());
            const bool last = block.last;
            blocks.publish();
            if (last) {
                return;
            }
        }
    };

    const SegmentLayout layout{settings.coordinateMode, run.values.nuisanceCount};
    ProgressMeter progress(run.lastProgress, observer, run.values.fileLength);
    std::int64_t position = 0;
    const SegmentStream::WindowSink accumulate = [&](const SegmentRows& rows, int rowsAvailable,
                                                     int windowStart) {
        SegmentAccumulator(run.normal, layout, weights, rows, rowsAvailable, windowStart, &progress,
                           position);
    };
    // Filters and accumulates one block; false once the end of the input has been taken.
    const auto accumulateBlock = [&](const ParsedBlock& block) {
        std::size_t reported = 0;
        for (int i = 0; i < block.count; ++i) {
            for (; reported < block.bytesRead.size() && block.bytesRead[reported].first == i;
                 ++reported) {
                observer->setBytesRead(block.bytesRead[reported].second);
            }
            const ParsedRecord& record = block.records[static_cast<std::size_t>(i)];
            ReadStatus status = record.status;
            DesignRow& slot = line.nextSlot();
            if (filter.dataWidth <= 1) {
                if (status == ReadStatus::RowReady) {
                    slot = record.row;
                }
            } else {
                if (status == ReadStatus::RowReady) {
                    filter.nextSlot() = record.row;
                }
                status = filter.take(status, slot);
            }
            position = record.position;
            const SegmentStream::Next next = line.feed(status, accumulate);
            if (next == SegmentStream::Next::Stop) {
                return false;
            }
            if (next == SegmentStream::Next::ResetLine) {
                // Only a line that is not a data record ends a line with rows buffered, and it
                // has already left the reader out of any stretch: the reading stage need not
                // hear of the reset.
                line.resetLine();
                filter.ringIndex = 0;
            }
        }
        return !block.last;
    };
    const auto accumulateStage = [&] {
        for (;;) {
            const bool more = accumulateBlock(blocks.acquireFull());
            blocks.release();
            if (!more) {
                return;
            }
        }
    };

    std::thread reading;
    if (streamingThreads(config) >= 2) {
        try {
            reading = std::thread(readStage);
        } catch (const std::system_error&) {
            // No second thread to be had: nothing was read yet, so stream in this one.
        }
    }
    if (reading.joinable()) {
        accumulateStage();
        reading.join();
    } else {
        for (;;) {
            ParsedBlock& block = blocks.acquireEmpty();
            filling = &block;
            readBlock(source, block, blocks.recordsPerBlock());
            blocks.publish();
            const bool more = accumulateBlock(blocks.acquireFull());
            blocks.release();
            if (!more) {
                break;
            }
        }
    }
    run.values.windowCount = line.windowCount();
    run.totals.notices.loneCarriageReturns = file.loneCarriageReturns();
    run.totals.notices.lineFeeds = file.lineFeeds();
    file.close();
    return true;
}

} // namespace ventrix
