/*
 * Passes batches through a ring whose slot is the batch number modulo m_batches. Entries and
 * counts are written without the lock; raising m_handedOn under it shows a batch to the consumer,
 * and raising m_released gives the slot back. The consumer pairs each non-null take() with one
 * release(), and the producer ends with finish(), without which take() would wait forever.
 */
#include "solver/record_queue.h"

namespace ventrix {

bool RecordQueue::allocate(int batches, int batchSize) {
    m_batches = batches;
    m_batchSize = batchSize;
    m_writeBatch = 0;
    m_writeCount = 0;
    m_readBatch = 0;
    m_handedOn = 0;
    m_released = 0;
    m_finished = false;
    m_stopped = false;
    return m_counts.allocate(static_cast<std::size_t>(batches)) &&
           m_entries.allocate(static_cast<std::size_t>(batches) *
                              static_cast<std::size_t>(batchSize));
}

bool RecordQueue::waitForRoom() {
    std::unique_lock lock(m_mutex);
    if (!m_stopped && m_writeBatch - m_released == m_batches) {
        // Full: wait until half the batches are free, so that the summing side, the slower
        // one, wakes this one once per half a queue and not once per batch.
        m_producerWaiting = true;
        // With 8 batches the producer pauses at 8 in use and resumes at 4, since 2 * 4 <= 8.
        m_changed.wait(lock,
                       [&] { return m_stopped || 2 * (m_writeBatch - m_released) <= m_batches; });
        m_producerWaiting = false;
    }
    if (m_stopped) {
        return false;
    }
    const auto batch = static_cast<std::size_t>(m_writeBatch % m_batches);
    m_writeBatchStart = &m_entries[batch * static_cast<std::size_t>(m_batchSize)];
    return true;
}

void RecordQueue::handOn() {
    // Stored before m_handedOn rises, because take() reads the count after dropping the lock.
    m_counts[static_cast<std::size_t>(m_writeBatch % m_batches)] = m_writeCount;
    ++m_writeBatch;
    m_writeCount = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_handedOn = m_writeBatch;
    }
    m_changed.notify_all();
}

void RecordQueue::finish() {
    // A partly filled batch goes out with its own shorter count.
    if (m_writeCount > 0) {
        handOn();
    }
    {
        const std::lock_guard lock(m_mutex);
        m_handedOn = m_writeBatch;
        m_finished = true;
    }
    m_changed.notify_all();
}

const RecordEntry* RecordQueue::take(int& count) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished || m_handedOn > m_readBatch; });
        // Tested instead of m_finished, so batches still queued at the finish are delivered first.
        if (m_handedOn == m_readBatch) {
            count = 0;
            return nullptr; // finished, and every batch taken
        }
    }
    const auto batch = static_cast<std::size_t>(m_readBatch % m_batches);
    count = m_counts[batch];
    return &m_entries[batch * static_cast<std::size_t>(m_batchSize)];
}

void RecordQueue::release() {
    ++m_readBatch;
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_released = m_readBatch;
        // A waiting producer has handed on every batch it wrote.
        wake = m_producerWaiting && 2 * (m_handedOn - m_released) <= m_batches;
    }
    // The threshold matches the wait in waitForRoom(), so skipping the wake never leaves a
    // producer asleep with enough room.
    if (wake) {
        m_changed.notify_all();
    }
}

void RecordQueue::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

} // namespace ventrix
