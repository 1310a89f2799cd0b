#include "input/queue_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ventrix {

namespace {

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

} // namespace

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

} // namespace ventrix
