#pragma once

#include "input/fixed_buffer.h"
#include "solver/segment_accumulator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ventrix {

// One entry handed from the reading thread to the thread that keeps the totals, in file order.
struct WindowJob {
    enum class Kind { Window, BytesRead, End };
    Kind kind = Kind::End;
    // A window: its rows in the segment ring, and whether the reading thread has already
    // worked it out into `terms`.
    SegmentRows rows;
    int rowsAvailable = 0;
    int windowStart = 0;
    bool worked = false;
    // The oldest ring row it reads; never less than an earlier job's, whatever its kind.
    std::int64_t firstRow = 0;
    std::int64_t position = 0; // bytes of the file read when it was formed, for progress
    std::int64_t bytesRead = 0;
    WindowTerms terms;
};

// A fixed ring of jobs between one producer and one consumer. The producer also waits here
// before it writes a ring row that a job still waiting may read.
class WindowQueue {
public:
    // False when the memory cannot be had.
    bool allocate(int capacity);

    // Producer side.
    WindowJob& acquire(); // waits while every slot is taken
    // Hands the acquired job on; `now` wakes a sleeping consumer at once (the last job, or
    // one it should not wait for), otherwise it is woken once a few jobs wait.
    void publish(bool now = false);
    // Jobs published and not yet taken off by the consumer.
    std::int64_t waiting() const;
    // Waits until row `row` of a ring of `ringCapacity` rows may be written: no job waits, or
    // the oldest waiting job reads no row as old as row - ringCapacity.
    void waitForRow(std::int64_t row, int ringCapacity);

    // Consumer side.
    WindowJob& front(); // waits while none is published
    void pop();

private:
    static constexpr std::int64_t wakeBatch = 4;

    bool rowFree(std::int64_t row, int ringCapacity);
    template <typename Ready> void waitUntil(std::atomic<bool>& sleeping, const Ready& ready);
    void wake(std::atomic<bool>& sleeping);

    FixedBuffer<WindowJob> m_jobs;
    std::int64_t m_capacity = 0;
    // Producer only: rows below this may be written without looking at the jobs again.
    std::int64_t m_freeBelow = 0;
    std::atomic<std::int64_t> m_published{0};
    std::atomic<std::int64_t> m_popped{0};
    std::atomic<bool> m_producerSleeping{false};
    std::atomic<bool> m_consumerSleeping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace ventrix
