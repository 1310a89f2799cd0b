#pragma once

#include "input/design_row.h"
#include "input/fixed_buffer.h"
#include "input/mapped_reader.h"
#include "input/number_reader.h"
#include "input/survey_file.h"
#include "input/survey_record.h"
#include "input/taper_window.h"
#include "input/vector_path.h"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace ventrix {

// Outcome of one read through the reader or the data filter. Only RowReady delivers a row.
enum class ReadStatus : int {
    RowReady = 0,        // a row was written to the output slot
    FirstAfterBreak = 1, // a data record opening a stretch; it only serves as the previous record
    NotData = 2,         // a header or any other line that is not a data record
    FilterPriming = 3,   // a row went into the filter ring, which is not yet full
    EndOfInput = 4,      // end of the file, or a read failure
    LineReset = 5,       // reader state after a per-line reset; never returned
};

// A line is read in pieces of at most 511 characters, each counted and parsed as a line.
constexpr std::size_t lineBufferSize = 512;

// A record read and judged, waiting in the judged reader's queue.
struct QueuedRecord {
    CheckedRecord record;
    bool opens = false;    // opens a stretch: the record before it is in another one
    bool setAside = false; // a rule set it aside: told through onSetAside when it leaves
    bool turned = false;   // set aside for a step of the fluxgate's direction
};

// The records the neighbour rules still hold. A record leaves the queue once enough of the
// records after it are read to judge it (a burst of spikes, a stuck fluxgate), or once a line
// that is no record ends the stretch; records leave in file order. The queue is a ring of a
// fixed size: nothing is allocated per record.
struct NeighbourState {
    CheckedRecord incoming; // the record just read
    std::array<QueuedRecord, judgedLookahead + 1> queue{};
    int head = 0;         // the oldest record in the queue
    int count = 0;        // records in the queue
    CheckedRecord before; // the last record delivered, in the front's stretch when inStretch
    bool inStretch = false;
    // The status of a line read while records were held: returned once they have left. A
    // header it was waits here meanwhile, so that the line table holds only the headers read
    // before the record a read delivers.
    ReadStatus queued = ReadStatus::LineReset;
    std::vector<LineEntry> queuedHeaders;
    // The last record whose values were judged readings, as read (cosines in .sample), for the
    // fluxgate rules; none after a line that is no record.
    bool haveLast = false;
    SurveySample lastRaw;     // as read
    SurveySample lastCosines; // fluxgate as direction cosines
    // The cosine of the attitude step limit, worked out once per limit.
    double stepLimitDegrees = -1;
    double stepLimitCosine = -2;
    int stuckRun = 0; // records in a row that repeated the fluxgate vector of the one before
    TurnWatch turn;   // the turn rule's view of the stretch
    LevelWatch level; // the level-step rule's view of the stretch
};

struct ReaderState {
    // RowReady while the last line was a data record, so that the next one continues the
    // stretch; otherwise the next data record opens a new stretch.
    ReadStatus readerState = ReadStatus::LineReset;
    CoordinateMode coordinateMode = CoordinateMode::HXY;
    SurveySample currentSample;
    SurveySample previousSample;
    // The piece read, and the room after it that the number reader reads.
    std::array<char, lineBufferSize + numberReadPadding> lineStorage{};
    char* lineBuffer() { return lineStorage.data(); }
    // The last piece read did not end in LF, so the next piece continues the same line.
    bool midLine = false;
    bool tailCounted = false;       // the current line's tail has been counted
    std::int64_t stretchLength = 0; // data records in the current stretch
    // Given each tail piece of a long line as it is skipped (its text and length), for readers
    // that write the survey back whole; may be empty.
    std::function<void(const char* piece, std::size_t length)> onTail;
    // Given each physical line as its first piece is read, before any rule judges it: its
    // number, and its text as the reader holds it (a CR before its LF dropped; a long line's
    // tails then go to onTail). Read through columns: each whole line, without its line end.
    // For readers that write the survey back from what the reads decide; may be empty.
    std::function<void(std::int64_t physicalLine, const char* text, std::size_t length)> onLine;
    // Reads the lines instead of the seven-column parse when the file has named columns.
    MappedReader* mapped = nullptr;
    // The rules records are judged by. Null: every record is taken as it comes, one line a
    // read (readers that write the survey back line by line need that); otherwise records
    // that cannot be readings are set aside, and a read may deliver a record read before.
    const RecordChecks* checks = nullptr;
    NeighbourState neighbours;
    // With checks: told of each record whose seven values are numbers but which a rule sets
    // aside (a value rule, a repeat, a spike, any other), with the physical line it was read
    // on. Every such record read is either delivered by a read (its line then in
    // deliveredLine) or told here, exactly once, by the time the read returns EndOfInput;
    // readers that write the survey back mark these lines. May be empty.
    std::function<void(std::int64_t physicalLine)> onSetAside;
    // With checks: told of each record the value rules take, as it is read; a later read
    // delivers it or tells it to onSetAside. A line told to onLine and never here nor to
    // onSetAside is no record (text, a header, a missing value). May be empty.
    std::function<void(std::int64_t physicalLine)> onRecordRead;
    // The physical line of the record the last RowReady or FirstAfterBreak delivered.
    std::int64_t deliveredLine = 0;
    // Whether a read fills the design row of the record; readers that only want the samples
    // (applying coefficients) save its cost.
    bool designRows = true;
};

// Everything one read touches: the file, the reader's state and the run's sums and headers.
struct RecordSource {
    SurveyFile& file;
    ReaderState& reader;
    RunTotals& totals;
    LineTable& lines;
};

// Reads and parses one line. Writes `out` only for RowReady; returns FirstAfterBreak, NotData
// or EndOfInput otherwise. With reader.checks set, records are judged by those rules: a record
// that cannot be a reading, a spike or a burst of spikes, a stuck fluxgate or a step of the
// fluxgate's direction reads as NotData (a missing-value line); a repeated record is skipped
// within the read; a jump delivers the next record as FirstAfterBreak; the bases are set from
// the first record that opens a row. Reads then deliver records some records late. Only the first
// piece of a line longer than 511 characters is parsed; the later pieces are counted as lines
// (lineCounter) and skipped: they are the tail of a record or of a text line, neither a record nor
// a header, and they do not break the stretch.
ReadStatus readRecord(RecordSource& source, DesignRow& out);

// Symmetric FIR smoothing over the consecutive rows of one stretch.
struct DataFilter {
    int dataWidth = 0; // taps
    FixedBuffer<double> filterKernel;
    FixedBuffer<DesignRow> filterRing; // a ring: the oldest row at ringHead
    int ringIndex = 0; // rows in the ring; the next one goes ringIndex after the head
    int ringHead = 0;

    // Sizes the kernel and ring for `width` taps. False when the memory cannot be had.
    bool allocate(int width);

    // The slot the next row read goes to.
    DesignRow& nextSlot();
    // Takes the status of the read that targeted nextSlot(): a row fills the ring, and once it
    // holds dataWidth rows each new row gives one smoothed row in `out` (RowReady); any other
    // status empties the ring and is passed on. Needs at least two taps. `newest`, when given,
    // holds the same values as the row just read into nextSlot() and is read in its place.
    ReadStatus take(ReadStatus readStatus, DesignRow& out, const DesignRow* newest = nullptr);
};

// out = the sum over i of kernel[i] times ring row (head + i) mod taps, rows in that order, on
// the widest vectors the processor has. The newest row, (head + taps - 1) mod taps, is read
// from `newest`, which holds the same values.
void smoothRing(DesignRow& out, const DesignRow* ring, std::size_t head, std::size_t taps,
                const double* kernel, const DesignRow& newest);
// The same on a chosen path (the baseline when the processor lacks it), so a test can hold the
// paths to each other.
void smoothRingOn(VectorPath path, DesignRow& out, const DesignRow* ring, std::size_t head,
                  std::size_t taps, const double* kernel);

// Fills the filter's taps from its width: the taper window sampled at 2/(n+1) spacing,
// normalised to sum to 1.
void buildFilterKernel(DataFilter& filter, const TaperWindow& window);

// Reads through the filter. With fewer than two taps rows pass through unsmoothed; otherwise a
// row is delivered once the ring holds `dataWidth` rows of the current stretch, and any other
// status empties the ring.
ReadStatus filterRecord(RecordSource& source, DataFilter& filter, DesignRow& out);

// The same step for a read made elsewhere (on another thread): `row` is the design row the
// read gave, taken only when `status` is RowReady.
ReadStatus filterRow(DataFilter& filter, ReadStatus status, const DesignRow& row, DesignRow& out);

} // namespace ventrix
