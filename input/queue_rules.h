#pragma once

// The record rules that judge a record by its neighbours in the reader's queue (bursts, the
// fluxgate's runs and steps, turns, level steps), for the reader's judged path.

#include "input/record_reader.h"

namespace ventrix {

constexpr int queueSize = judgedLookahead + 1;

// The i-th record from the front of the queue.
inline QueuedRecord& queued(NeighbourState& n, int i) {
    int slot = n.head + i;
    if (slot >= queueSize) {
        slot -= queueSize;
    }
    return n.queue[static_cast<std::size_t>(slot)];
}

// Records the rules want to see after a record before it may leave.
int lookaheadOf(const RecordChecks& checks);

// Sets aside the front and the records after it up to the neighbour that ends a burst, when
// the front opens one.
void judgeBurst(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts);

// The fluxgate rules on the record just read: true when it is set aside.
bool fluxgateFails(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts);

// The turn rule on the record just read: true when it is set aside.
bool turnFails(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts);

// The level-step rule on the record just read: -1, or how many records before it (0: itself)
// the record is that starts a new stretch.
int levelStepAt(NeighbourState& n, const RecordChecks& checks, RecordRuleCounts& counts);

} // namespace ventrix
