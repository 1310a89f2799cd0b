#include "solver/run_driver.h"

#include "input/record_reader.h"
#include "solver/segment_accumulator.h"
#include "solver/segment_stream.h"
#include "solver/window_queue.h"

#include <atomic>
#include <exception>
#include <functional>
#include <limits>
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

// Thrown inside the reading thread to stop it when the other side has failed.
struct RunStopped {};

// Windows in flight between the threads, and spare ring rows beyond the window: room for the
// windows of a line still waiting while the next line fills a whole window, and for a few
// steps more, so that the reading thread seldom waits for the ring.
constexpr int windowsInFlight = 32;
std::int64_t spareRingRows(int coordinateWidth) {
    return std::int64_t{coordinateWidth} + 8 * (coordinateWidth / 9);
}
// The reading thread works a window out itself, rather than hand it on, once this many wait:
// more than a line's start hands on at once (nine) and than the queue lets gather before it
// wakes the other thread, so that it helps only when the other thread really is the slower.
constexpr std::int64_t helpWhenWaiting = 16;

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
    const bool threaded = streamingThreads(config) >= 2;
    SegmentStream line;
    DataFilter filter;
    WindowQueue queue;
    // Two threads need a longer ring; without the memory (or beyond an int of rows), one
    // thread does.
    const std::int64_t spare = spareRingRows(settings.coordinateWidth);
    const bool twoThreads =
        threaded &&
        spare <= std::numeric_limits<int>::max() - std::int64_t{settings.coordinateWidth} &&
        line.allocate(settings.coordinateWidth, static_cast<int>(spare)) &&
        queue.allocate(windowsInFlight);
    if ((!twoThreads && !line.allocate(settings.coordinateWidth)) ||
        !filter.allocate(settings.dataWidth)) {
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

    const SegmentLayout layout{settings.coordinateMode, run.values.nuisanceCount};
    ProgressMeter progress(run.lastProgress, observer, run.values.fileLength);
    std::int64_t position = 0;

    // The reading side: reads, filters and windows the survey. With two threads it owns the
    // file, the reader, the filter, the segment ring, the sums, the line table and the
    // notices; the other side owns the normal totals and the observer.
    const auto readSurvey = [&](const SegmentStream::WindowSink& sink,
                                const std::function<void()>& beforeRow) {
        for (;;) {
            beforeRow();
            DesignRow& slot = line.nextSlot();
            const ReadStatus status = filterRecord(source, filter, slot);
            position = file.position();
            const SegmentStream::Next next = line.feed(status, sink);
            if (next == SegmentStream::Next::Stop) {
                return;
            }
            if (next == SegmentStream::Next::ResetLine) {
                // Only a line that is not a data record ends a line with rows buffered, and it
                // has already left the reader out of any stretch.
                line.resetLine();
                filter.ringIndex = 0;
            }
        }
    };

    // The reading side with two threads: windows go to the other thread, worked out here
    // when that thread is behind.
    const int ringRows = line.capacity();
    const SegmentStream::WindowSink handOn = [&](const SegmentRows& rows, int rowsAvailable,
                                                 int windowStart) {
        WindowJob& job = queue.acquire();
        job.kind = WindowJob::Kind::Window;
        job.rows = rows;
        job.rowsAvailable = rowsAvailable;
        job.windowStart = windowStart;
        job.firstRow = line.firstRow();
        job.position = position;
        job.worked = queue.waiting() >= helpWhenWaiting;
        if (job.worked) {
            computeWindow(job.terms, layout, weights, rows, rowsAvailable, windowStart);
        }
        queue.publish();
    };
    // A failure on either side (memory for the line table, an observer that throws) ends the
    // run in order: the reader stops and still sends its end, the other side drains the queue,
    // and the first failure is raised in the calling thread once both are done.
    std::exception_ptr readFailure;
    std::exception_ptr sumFailure;
    std::atomic<bool> stopReading{false};
    const auto readStage = [&] {
        try {
            readSurvey(handOn, [&] {
                if (stopReading.load(std::memory_order_relaxed)) {
                    throw RunStopped{};
                }
                queue.waitForRow(line.nextRow(), ringRows);
            });
        } catch (const RunStopped&) {
        } catch (...) {
            readFailure = std::current_exception();
        }
        WindowJob& end = queue.acquire();
        end.kind = WindowJob::Kind::End;
        end.firstRow = line.firstRow();
        queue.publish(true);
    };

    std::thread reading;
    if (twoThreads) {
        if (!file.isRegular() && observer != nullptr) {
            // No length to take a percentage of: tell how far the reading has come instead,
            // in order with the windows.
            file.setReadListener([&queue, &line](std::int64_t bytes) {
                WindowJob& job = queue.acquire();
                job.kind = WindowJob::Kind::BytesRead;
                job.bytesRead = bytes;
                // Reads no rows, but keeps the jobs' rows in order: the ring is guarded by the
                // oldest job's first row, and windows may wait behind this one.
                job.firstRow = line.firstRow();
                queue.publish(true);
            });
        }
        try {
            reading = std::thread(readStage);
        } catch (const std::system_error&) {
            // No second thread to be had: nothing was read yet, so read in this one. The long
            // ring serves one thread as well as the window's own.
            file.setReadListener({});
        }
    }
    if (reading.joinable()) {
        for (bool more = true; more;) {
            WindowJob& job = queue.front();
            try {
                if (job.kind == WindowJob::Kind::End) {
                    more = false;
                } else if (sumFailure) {
                    // Draining: the reader is stopping and needs the room.
                } else if (job.kind == WindowJob::Kind::Window) {
                    if (!job.worked) {
                        computeWindow(job.terms, layout, weights, job.rows, job.rowsAvailable,
                                      job.windowStart);
                    }
                    addWindow(run.normal, job.terms, &progress, job.position);
                } else {
                    observer->setBytesRead(job.bytesRead);
                }
            } catch (...) {
                sumFailure = std::current_exception();
                stopReading = true;
            }
            queue.pop();
        }
        reading.join();
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        if (sumFailure) {
            std::rethrow_exception(sumFailure);
        }
    } else {
        if (!file.isRegular() && observer != nullptr) {
            file.setReadListener([observer](std::int64_t bytes) { observer->setBytesRead(bytes); });
        }
        WindowTerms terms;
        readSurvey(
            [&](const SegmentRows& rows, int rowsAvailable, int windowStart) {
                computeWindow(terms, layout, weights, rows, rowsAvailable, windowStart);
                addWindow(run.normal, terms, &progress, position);
            },
            [] {});
    }
    run.values.windowCount = line.windowCount();
    run.totals.notices.loneCarriageReturns = file.loneCarriageReturns();
    run.totals.notices.lineFeeds = file.lineFeeds();
    file.close();
    return true;
}

} // namespace ventrix
