#include "input/record_reader.h"

#include "input/queue_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace ventrix {

namespace {

void noteStretch(ReaderState& reader, SurveyNotices& notices) {
    if (++reader.stretchLength > notices.longestStretch) {
        notices.longestStretch = reader.stretchLength;
    }
}

// Reads the next piece that starts a line, skipping (and counting) the tails of long lines.
// False at the end of the input.
bool readLineStart(RecordSource& source) {
    ReaderState& reader = source.reader;
    SurveyNotices& notices = source.totals.notices;
    for (;;) {
        const std::size_t length = source.file.readLine(reader.lineBuffer(), lineBufferSize);
        if (length == 0) {
            return false;
        }
        const bool continued = reader.midLine;
        reader.midLine = reader.lineBuffer()[length - 1] != '\n';
        if (!continued) {
            ++notices.physicalLine;
            reader.tailCounted = false;
            if (reader.onLine) {
                reader.onLine(notices.physicalLine, reader.lineBuffer(), length);
            }
            return true;
        }
        // The tail of a long line: a wide file's extra columns can hold seven numbers of their
        // own, which are no record. Counted as a line, and the stretch goes on.
        ++source.totals.lineCounter;
        if (reader.onTail) {
            reader.onTail(reader.lineBuffer(), length);
        }
        if (!reader.tailCounted) {
            reader.tailCounted = true;
            if (notices.continuedLines++ == 0) {
                notices.firstContinuedLine = notices.physicalLine;
            }
        }
    }
}

// Tells onLine of the line the mapped reader has just read, when the read took one from the
// file (a header or break it stands before the line comes first, the line's record after).
void tellMappedLine(ReaderState& reader, std::int64_t physicalLine, std::int64_t linesBefore) {
    if (reader.onLine && physicalLine != linesBefore) {
        const std::string_view text = reader.mapped->lineText();
        reader.onLine(physicalLine, text.data(), text.size());
    }
}

// The front of the queue leaves: delivered into the run, or told as set aside (NotData, which
// ends its stretch like a missing-value line).
ReadStatus leaveFront(RecordSource& source, DesignRow& out, const RecordChecks& checks) {
    ReaderState& reader = source.reader;
    NeighbourState& n = reader.neighbours;
    RunTotals& totals = source.totals;
    QueuedRecord& front = queued(n, 0);
    if (!front.setAside && !front.opens && n.inStretch) {
        judgeBurst(n, checks, totals.notices.rules);
    }
    const auto pop = [&n] {
        if (++n.head == queueSize) {
            n.head = 0;
        }
        --n.count;
    };
    if (front.setAside) {
        const std::int64_t line = front.record.physicalLine;
        pop();
        n.inStretch = false;
        if (reader.onSetAside) {
            reader.onSetAside(line);
        }
        return ReadStatus::NotData;
    }
    takeCheckedRecord(front.record, totals);
    reader.currentSample = front.record.sample;
    ReadStatus status = ReadStatus::RowReady;
    if (front.opens || !n.inStretch) {
        reader.stretchLength = 0;
        status = ReadStatus::FirstAfterBreak;
    } else {
        // The bases come from the first record that opens a row, not from the file's first
        // record: a record left alone in its stretch (one far away) gives no row, and must
        // not move the origin the others are measured from.
        if (!totals.basesSet) {
            setRunBases(n.before.raw, totals);
        }
        reader.previousSample = n.before.sample;
        if (reader.designRows) {
            buildDesignRowAt(out, n.before.sample, front.record.sample, totals,
                             front.record.lineCounter, reader.coordinateMode);
        }
    }
    noteStretch(reader, totals.notices);
    reader.deliveredLine = front.record.physicalLine;
    n.before = front.record;
    pop();
    n.inStretch = true;
    return status;
}

// Reads the next line into `incoming`: RowReady for a record judged a reading on its own,
// NotData for any other line, EndOfInput at the end.
ReadStatus readIncoming(RecordSource& source, CheckedRecord& incoming, const RecordChecks& checks) {
    ReaderState& reader = source.reader;
    const std::int64_t setAsideBefore = valueRuleCount(source.totals.notices.rules);
    bool taken = false;
    if (reader.mapped != nullptr) {
        const std::int64_t linesBefore = source.totals.notices.physicalLine;
        const int got = reader.mapped->read(source.file, incoming.raw, source.totals, source.lines,
                                            MappedReader::Values::AsRead);
        if (got == MappedReader::endOfInput) {
            return ReadStatus::EndOfInput;
        }
        tellMappedLine(reader, source.totals.notices.physicalLine, linesBefore);
        taken =
            got != MappedReader::notData && checkSurveyValues(incoming, source.totals, checks) != 0;
    } else {
        if (!readLineStart(source)) {
            return ReadStatus::EndOfInput;
        }
        taken = readCheckedRecord(incoming, reader.lineBuffer(), source.totals, source.lines,
                                  checks) != 0;
    }
    if (taken && reader.onRecordRead) {
        reader.onRecordRead(incoming.physicalLine);
    }
    // A value rule that fired on this line set its record aside.
    if (!taken && reader.onSetAside &&
        valueRuleCount(source.totals.notices.rules) != setAsideBefore) {
        reader.onSetAside(source.totals.notices.physicalLine);
    }
    return taken ? ReadStatus::RowReady : ReadStatus::NotData;
}

ReadStatus readJudged(RecordSource& source, DesignRow& out) {
    ReaderState& reader = source.reader;
    NeighbourState& n = reader.neighbours;
    const RecordChecks& checks = *reader.checks;
    RecordRuleCounts& counts = source.totals.notices.rules;
    const int lookahead = lookaheadOf(checks);
    for (;;) {
        if (n.count > 0 && (n.queued != ReadStatus::LineReset || n.count > lookahead)) {
            return leaveFront(source, out, checks);
        }
        if (n.queued != ReadStatus::LineReset) {
            // Every record read before the line has left: now the line's own status.
            const ReadStatus status = n.queued;
            n.queued = ReadStatus::LineReset;
            n.inStretch = false;
            auto& entries = source.lines.entries;
            entries.insert(entries.end(), n.queuedHeaders.begin(), n.queuedHeaders.end());
            n.queuedHeaders.clear();
            return status;
        }
        const std::size_t headers = source.lines.entries.size();
        const ReadStatus other = readIncoming(source, n.incoming, checks);
        if (other != ReadStatus::RowReady) {
            if (n.count > 0 && source.lines.entries.size() > headers) {
                auto& entries = source.lines.entries;
                const auto first = entries.begin() + static_cast<std::ptrdiff_t>(headers);
                n.queuedHeaders.assign(first, entries.end());
                entries.erase(first, entries.end());
            }
            reader.readerState = other;
            n.queued = other;
            n.haveLast = false;
            n.stuckRun = 0;
            n.turn.restart();
            n.level.restart();
            continue;
        }
        const QueuedRecord* back = n.count > 0 ? &queued(n, n.count - 1) : nullptr;
        if (back != nullptr && sameValues(n.incoming.raw, back->record.raw)) {
            // A logger that wrote the same sample again: no new reading, and no break.
            counts.repeats.note(n.incoming.physicalLine);
            if (reader.onSetAside) {
                reader.onSetAside(n.incoming.physicalLine);
            }
            continue;
        }
        bool opens = false;
        if (back != nullptr && stepTooLarge(back->record.raw, n.incoming.raw, checks)) {
            counts.jumps.note(n.incoming.physicalLine);
            opens = true;
        }
        // Across a jump the fluxgate may point anywhere: the new stretch starts afresh.
        const std::int64_t turnedBefore = counts.attitudeSteps.count;
        const bool setAside = !opens && n.haveLast && fluxgateFails(n, checks, counts);
        if (opens) {
            n.stuckRun = 0;
        }
        bool turning = false;
        int levelStep = -1;
        if (opens || setAside) {
            n.turn.restart();
            n.level.restart();
        } else {
            turning = checks.turn > 0 && turnFails(n, checks, counts);
            if (turning) {
                n.level.restart();
            } else if (checks.levelStep > 0) {
                levelStep = levelStepAt(n, checks, counts);
            }
        }
        n.lastRaw = n.incoming.raw;
        n.lastCosines = n.incoming.sample;
        n.haveLast = true;
        QueuedRecord& slot = queued(n, n.count);
        std::swap(slot.record, n.incoming);
        slot.opens = opens || levelStep == 0;
        slot.setAside = setAside || turning;
        slot.turned = counts.attitudeSteps.count != turnedBefore;
        ++n.count;
    }
}

// A data record just parsed into currentSample: a row when it continues the stretch.
ReadStatus takeRecord(RecordSource& source, DesignRow& out) {
    ReaderState& reader = source.reader;
    SurveyNotices& notices = source.totals.notices;
    reader.deliveredLine = notices.physicalLine;
    if (reader.readerState == ReadStatus::RowReady) {
        if (reader.designRows) {
            buildDesignRow(out, reader.previousSample, reader.currentSample, source.totals,
                           reader.coordinateMode);
        }
        noteStretch(reader, notices);
        return ReadStatus::RowReady;
    }
    // The dynamic terms never take their previous record from across a break.
    reader.readerState = ReadStatus::RowReady;
    reader.stretchLength = 0;
    noteStretch(reader, notices);
    return ReadStatus::FirstAfterBreak;
}

ReadStatus readMappedRecord(RecordSource& source, DesignRow& out) {
    ReaderState& reader = source.reader;
    const std::int64_t linesBefore = source.totals.notices.physicalLine;
    const int got = reader.mapped->read(source.file, reader.currentSample, source.totals,
                                        source.lines, MappedReader::Values::Taken);
    tellMappedLine(reader, source.totals.notices.physicalLine, linesBefore);
    if (got == MappedReader::endOfInput) {
        reader.readerState = ReadStatus::EndOfInput;
        return ReadStatus::EndOfInput;
    }
    if (got == MappedReader::notData) {
        reader.readerState = ReadStatus::NotData;
        return ReadStatus::NotData;
    }
    return takeRecord(source, out);
}

} // namespace

ReadStatus readRecord(RecordSource& source, DesignRow& out) {
    ReaderState& reader = source.reader;
    if (reader.checks != nullptr) {
        return readJudged(source, out);
    }
    reader.previousSample = reader.currentSample;
    if (reader.mapped != nullptr) {
        return readMappedRecord(source, out);
    }
    if (!readLineStart(source)) {
        reader.readerState = ReadStatus::EndOfInput;
        return ReadStatus::EndOfInput;
    }
    if (parseSurveyLinePadded(reader.currentSample, reader.lineBuffer(), source.totals,
                              source.lines) == 0) {
        reader.readerState = ReadStatus::NotData;
        return ReadStatus::NotData;
    }
    return takeRecord(source, out);
}

} // namespace ventrix
