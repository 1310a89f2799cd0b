#include "input/record_reader.h"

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

constexpr int queueSize = judgedLookahead + 1;

QueuedRecord& queued(NeighbourState& n, int i) {
    int slot = n.head + i;
    if (slot >= queueSize) {
        slot -= queueSize;
    }
    return n.queue[static_cast<std::size_t>(slot)];
}

// Records the rules want to see after a record before it may leave: a burst and the record
// that ends it, a stuck fluxgate's run, a run between two steps of the fluxgate's direction.
int lookaheadOf(const RecordChecks& checks) {
    int need = 1;
    if (checks.spike > 0) {
        need = std::max(need, checks.spikeRecords + 1);
    }
    if (checks.stuckRecords > 0) {
        need = std::max(need, checks.stuckRecords);
    }
    if (checks.turn > 0) {
        need = judgedLookahead; // a turn is found up to 250 records after it started
    }
    if (checks.levelStep > 0) {
        need = std::max(need, levelWindowRecords + levelGapRecords);
    }
    if (checks.attitudeStep > 0) {
        need = judgedLookahead;
    }
    return std::min(need, judgedLookahead);
}

// Sets aside the front and the records after it up to the neighbour that ends a burst, when
// the front opens one: up to checks.spikeRecords records standing off the line through the
// last record delivered and the first one after them that agrees with it.
void judgeBurst(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts) {
    if (checks.spike <= 0) {
        return;
    }
    // Filled as far as it is read: clearing it for every record would cost more than the rule.
    std::array<double, 64> run;
    const double before = n.before.raw.mag;
    const int most = std::min({checks.spikeRecords, n.count - 1, static_cast<int>(run.size())});
    for (int k = 1; k <= most; ++k) {
        QueuedRecord& after = queued(n, k);
        if (after.setAside || after.opens) {
            return;
        }
        run[static_cast<std::size_t>(k - 1)] = queued(n, k - 1).record.raw.mag;
        if (std::fabs(after.record.raw.mag - before) <= checks.spike) {
            // The first record back near the one before decides: a burst ends there or never.
            if (isSpikeRun(before, run.data(), k, after.record.raw.mag, checks)) {
                for (int i = 0; i < k; ++i) {
                    queued(n, i).setAside = true;
                    counts.spikes.note(queued(n, i).record.physicalLine);
                }
                after.opens = true;
            }
            return;
        }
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

bool sameVector(const SurveySample& a, const SurveySample& b) {
    return a.fluxX == b.fluxX && a.fluxY == b.fluxY && a.fluxZ == b.fluxZ;
}

// A step of the fluxgate's direction that follows another one with the records between still
// queued: those records were read by a fluxgate gone wrong (a sign flipped, an axis in other
// units) and come back; no aircraft turns that way twice.
void setAsideTurnedRun(NeighbourState& n, RecordRuleCounts& counts) {
    int start = n.count;
    while (start > 0) {
        const QueuedRecord& q = queued(n, start - 1);
        if (q.turned) {
            break;
        }
        if (q.setAside || q.opens) {
            return;
        }
        --start;
    }
    if (start == 0) {
        return;
    }
    for (int i = start; i < n.count; ++i) {
        QueuedRecord& q = queued(n, i);
        q.setAside = true;
        q.turned = true;
        counts.attitudeSteps.note(q.record.physicalLine);
    }
}

// The fluxgate rules on the record just read, against the one read before it: true when the
// record is set aside. A stuck run also sets aside the repeats of it still queued.
bool fluxgateFails(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts) {
    const CheckedRecord& incoming = n.incoming;
    if (n.stepLimitDegrees != checks.attitudeStep) {
        n.stepLimitDegrees = checks.attitudeStep;
        n.stepLimitCosine = attitudeStepCosine(checks);
    }
    if (attitudeStepTooLarge(n.lastCosines, incoming.sample, n.stepLimitCosine)) {
        n.stuckRun = 0;
        setAsideTurnedRun(n, counts);
        counts.attitudeSteps.note(incoming.physicalLine);
        return true;
    }
    if (checks.stuckRecords <= 0 || !sameVector(n.lastRaw, incoming.raw) ||
        n.lastRaw.mag == incoming.raw.mag) {
        n.stuckRun = 0;
        return false;
    }
    if (++n.stuckRun <= checks.stuckRecords) {
        return false;
    }
    if (n.stuckRun == checks.stuckRecords + 1) {
        // The repeats so far are in the queue (its lookahead covers them): oldest first.
        for (int i = std::max(0, n.count - checks.stuckRecords); i < n.count; ++i) {
            QueuedRecord& q = queued(n, i);
            if (!q.setAside) {
                q.setAside = true;
                counts.stuckFluxgate.note(q.record.physicalLine);
            }
        }
    }
    counts.stuckFluxgate.note(incoming.physicalLine);
    return true;
}

// The turn rule on the record just read: true when it is set aside. A turn found sets aside
// the records flown in it that are still queued as well.
bool turnFails(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts) {
    const TurnVerdict verdict = watchTurn(n.turn, n.incoming.sample, checks);
    if (verdict == TurnVerdict::Straight) {
        return false;
    }
    if (verdict == TurnVerdict::Starts) {
        for (int i = std::max(0, n.count - (n.turn.turnRecords - 1)); i < n.count; ++i) {
            QueuedRecord& q = queued(n, i);
            if (!q.setAside) {
                q.setAside = true;
                counts.turns.note(q.record.physicalLine);
            }
        }
    }
    counts.turns.note(n.incoming.physicalLine);
    return true;
}

// The level-step rule on the record just read: -1, or how many records before it (0: itself)
// the record is that starts a new stretch. The records flown between the two windows the
// step was found by, when it cannot be placed among them, are set aside.
int levelStepAt(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts) {
    LevelStepAt at;
    if (!watchLevel(n.level, n.incoming.raw, n.incoming.sample, checks, at)) {
        return -1;
    }
    const int back = std::min(at.opens, n.count);
    for (int i = std::max(0, n.count - back - at.setAside); i < n.count - back; ++i) {
        QueuedRecord& q = queued(n, i);
        if (!q.setAside) {
            q.setAside = true;
            counts.levelSteps.note(q.record.physicalLine);
        }
    }
    if (back > 0) {
        QueuedRecord& q = queued(n, n.count - back);
        q.opens = true;
        counts.levelSteps.note(q.record.physicalLine);
    } else {
        counts.levelSteps.note(n.incoming.physicalLine);
    }
    return back;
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
