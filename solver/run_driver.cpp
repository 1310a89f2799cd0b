#include "solver/run_driver.h"

#include "input/record_reader.h"
#include "solver/record_queue.h"
#include "solver/segment_accumulator.h"
#include "solver/segment_stream.h"
#include "solver/validation.h"
#include "solver/window_lanes.h"

#include <algorithm>
#include <exception>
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

// Reads handed from the reading thread to the summing one: batches of this many records,
// and this many batches in flight, so each side seldom waits for the other.
constexpr int recordBatchSize = 256;
constexpr int recordBatches = 8;
// Reads taken at a time by a single thread before it sums them. The sums' 512-bit arithmetic
// keeps the core at a lower clock for a while after it ends, and the parsing paid for that
// when the two took turns record by record; in batches this long most of the parsing runs at
// the full clock.
constexpr int singleThreadBatch = 10000;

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
    run.ranges = ColumnRanges{};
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
    RecordQueue queue;
    // Without the memory for the queue, one thread does.
    const bool twoThreads =
        streamingThreads(config) >= 2 && queue.allocate(recordBatches, recordBatchSize);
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
    reader.checks = &settings.recordChecks;
    MappedReader mapped(settings.columns);
    if (settings.columns.active) {
        reader.mapped = &mapped;
    }
    RecordSource source{file, reader, run.totals, run.lines};
    resetLineState(line, filter, reader);

    const SegmentLayout layout{settings.coordinateMode, run.values.nuisanceCount};
    ProgressMeter progress(run.lastProgress, observer, run.values.fileLength);
    std::int64_t position = 0;

    // On one thread, and where the processor has them, eight of the nine windows over each row
    // are summed as the row arrives; otherwise (or without their memory) every window is
    // summed from its rows. The summing thread of two ran the lanes about 8 % slower than the
    // row sums (AVX-512 Xeon, pairs of runs), while one thread gains about 7 %.
    WindowLanes lanes;
    const bool laneSums = !twoThreads && lanes.allocate(settings.coordinateWidth, weights,
                                                        modelTermCount + layout.nuisanceCount);

    // Each window is worked out and added to the totals as soon as the line hands it on.
    WindowTerms terms;
    WindowSums laneWindow{};
    // The current line's first row: its index among the data records and the headers read
    // before it.
    std::int64_t lineFirstRecord = 0;
    std::size_t lineHeaders = 0;
    const SegmentStream::WindowSink addToTotals = [&](const SegmentRows& rows, int rowsAvailable,
                                                      int windowStart, std::int64_t lineStart) {
        if (laneSums && lanes.takeSums(lineStart, laneWindow)) {
            // The lanes sum no squares; the held-out check's residuals want them.
            laneWindow.squares = laneWindow.weight = laneWindow.weightSquares = 0;
            if (run.heldOut != nullptr) {
                sumWindowSquares(laneWindow, weights, rows, rowsAvailable, windowStart);
            }
            finishWindow(terms, layout, laneWindow);
        } else {
            computeWindow(terms, layout, weights, rows, rowsAvailable, windowStart);
        }
        addWindow(run.normal, terms, &progress, position);
        if (run.heldOut != nullptr) {
            run.heldOut->addWindow(
                terms, lineFirstRecord + std::max<std::int64_t>(lineStart, 0), lineHeaders,
                windowDirection(rows, rowsAvailable, windowStart, weights.windowLength()));
        }
    };
    // Takes the status of a read that targeted line.nextSlot() (through the filter): hands on
    // the windows that are due and keeps the line state. False at the end of the input.
    const auto advance = [&](ReadStatus status) {
        if (laneSums && status == ReadStatus::RowReady) {
            lanes.addRow(line.nextSlot());
        }
        const SegmentStream::Next next = line.feed(status, addToTotals);
        if (next == SegmentStream::Next::Stop) {
            return false;
        }
        if (next == SegmentStream::Next::ResetLine) {
            // Only a line that is not a data record ends a line with rows buffered, and it
            // has already left the reader out of any stretch.
            line.resetLine();
            filter.ringIndex = 0;
            lanes.resetLine();
        }
        return true;
    };

    std::thread reading;
    // With two threads, one reads and parses the survey into design rows (it owns the file, the
    // reader, the run totals, the line table and the notices), and this one filters them, forms
    // the windows and sums them (it owns the filter, the line's rows, the normal totals and the
    // observer). A failure on either side ends the run in order: the reader stops and finishes
    // the queue, this side takes what is left, and the first failure is raised here once both
    // are done.
    std::exception_ptr readFailure;
    // Bytes read from an input without a length, not yet handed on: the reads happen inside
    // readRecord, while its own entry is being filled, so they follow it.
    std::int64_t bytesToTell = -1;
    std::size_t headersBefore = 0;
    // Fills `entry` with the next read; true at the end of the input.
    const auto readInto = [&](RecordEntry& entry) {
        entry.kind = RecordEntry::Kind::Record;
        entry.status = readRecord(source, entry.row);
        entry.bytes = file.position();
        if (entry.status == ReadStatus::RowReady || entry.status == ReadStatus::FirstAfterBreak) {
            run.ranges.add(reader.currentSample);
        }
        if (settings.fieldScaled && entry.status == ReadStatus::RowReady) {
            // The soft and dynamic columns, as the correction formula scales them.
            const double scale = reader.currentSample.mag / static_cast<double>(run.totals.baseMag);
            for (std::size_t k = 1 + 3; k <= static_cast<std::size_t>(modelTermCount); ++k) {
                entry.row[k] *= scale;
            }
        }
        entry.dataRecords = run.totals.dataRecordCount;
        // A record's headers are those read before it: a read that delivers a record may have
        // read the next header already, which counts once its own read returns.
        if (entry.status != ReadStatus::RowReady && entry.status != ReadStatus::FirstAfterBreak) {
            headersBefore = run.lines.lineEntryCount();
        }
        entry.headers = headersBefore;
        return entry.status == ReadStatus::EndOfInput;
    };
    // Takes one entry on the summing side; false once the input has ended.
    const auto takeEntry = [&](const RecordEntry& entry) {
        if (entry.kind == RecordEntry::Kind::BytesRead) {
            observer->setBytesRead(entry.bytes);
            return true;
        }
        const ReadStatus status = filterRow(filter, entry.status, entry.row, line.nextSlot());
        position = entry.bytes;
        if (status == ReadStatus::RowReady && line.rowCount() == 0) {
            lineFirstRecord = entry.dataRecords - 1;
            lineHeaders = entry.headers;
        }
        return advance(status);
    };
    const auto readStage = [&] {
        try {
            for (;;) {
                RecordEntry* entry = queue.next();
                if (entry == nullptr) {
                    break; // the summing side has stopped
                }
                const bool end = readInto(*entry);
                queue.commit();
                if (bytesToTell >= 0) {
                    RecordEntry* told = queue.next();
                    if (told == nullptr) {
                        break;
                    }
                    told->kind = RecordEntry::Kind::BytesRead;
                    told->bytes = bytesToTell;
                    bytesToTell = -1;
                    queue.commit();
                }
                if (end) {
                    break;
                }
            }
        } catch (...) {
            readFailure = std::current_exception();
        }
        queue.finish();
    };
    if (!file.isRegular() && observer != nullptr) {
        // No length to take a percentage of: tell how far the reading has come instead, in
        // order with the records.
        file.setReadListener([&bytesToTell](std::int64_t bytes) { bytesToTell = bytes; });
    }
    if (twoThreads) {
        try {
            reading = std::thread(readStage);
        } catch (const std::system_error&) {
            // No second thread to be had: nothing was read yet, so read in this one.
        }
    }
    std::exception_ptr sumFailure;
    if (reading.joinable()) {
        bool more = true;
        for (int count = 0; const RecordEntry* batch = queue.take(count); queue.release()) {
            for (int i = 0; i < count && more && !sumFailure; ++i) {
                try {
                    more = takeEntry(batch[i]);
                } catch (...) {
                    sumFailure = std::current_exception();
                    queue.stop();
                }
            }
        }
        reading.join();
    } else {
        // One thread reads a batch of records, then sums them, with the same entries and in
        // the same order as two threads do; a failure ends the run the same way too.
        FixedBuffer<RecordEntry> batch;
        if (!batch.allocate(singleThreadBatch)) {
            run.failure = RunFailure::OutOfMemory;
            return false;
        }
        // Room for a read and the byte count after it.
        const int readsPerBatch = singleThreadBatch - 1;
        for (bool end = false, more = true; !end && more && !sumFailure;) {
            int count = 0;
            try {
                while (count < readsPerBatch && !end) {
                    end = readInto(batch[static_cast<std::size_t>(count)]);
                    ++count; // only once the entry is whole
                    if (bytesToTell >= 0) {
                        RecordEntry& told = batch[static_cast<std::size_t>(count++)];
                        told.kind = RecordEntry::Kind::BytesRead;
                        told.bytes = bytesToTell;
                        bytesToTell = -1;
                    }
                }
            } catch (...) {
                readFailure = std::current_exception();
                end = true;
            }
            for (int i = 0; i < count && more && !sumFailure; ++i) {
                try {
                    more = takeEntry(batch[static_cast<std::size_t>(i)]);
                } catch (...) {
                    sumFailure = std::current_exception();
                }
            }
        }
    }
    if (readFailure) {
        std::rethrow_exception(readFailure);
    }
    if (sumFailure) {
        std::rethrow_exception(sumFailure);
    }
    run.values.windowCount = line.windowCount();
    run.totals.notices.loneCarriageReturns = file.loneCarriageReturns();
    run.totals.notices.lineFeeds = file.lineFeeds();
    file.close();
    return true;
}

} // namespace ventrix
