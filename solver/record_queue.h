#pragma once

#include "input/design_row.h"
#include "input/fixed_buffer.h"
#include "input/record_reader.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ventrix {

// One read handed from the reading thread to the summing thread, in file order.
struct RecordEntry {
    enum class Kind : std::uint8_t { Record, BytesRead };
    Kind kind = Kind::Record;
    ReadStatus status = ReadStatus::EndOfInput; // a record: what the read gave
    // A record: bytes of the file read after it, for progress. BytesRead: bytes read so far.
    std::int64_t bytes = 0;
    // A record: data records up to and including it, and the survey-line headers before it,
    // for keeping windows apart by line and position.
    std::int64_t dataRecords = 0;
    std::size_t headers = 0;
    DesignRow row; // a record whose status is RowReady: its design row
};

// Batches of entries between one producer and one consumer. Entries are handed on a batch at a
// time, so the two threads meet once per batch, not once per record.
class RecordQueue {
public:
    // False when the memory cannot be had.
    bool allocate(int batches, int batchSize);

    // Producer side. The entry to fill next; waits while every batch is taken. Returns null
    // once the consumer has stopped.
    RecordEntry* next() {
        if (m_writeCount == 0 && !waitForRoom()) {
            return nullptr;
        }
        return m_writeBatchStart + m_writeCount;
    }
    // The entry from next() is filled; a full batch is handed on.
    void commit() {
        if (++m_writeCount == m_batchSize) {
            handOn();
        }
    }
    // Hands on what was committed and tells the consumer that nothing more comes.
    void finish();

    // Consumer side. The next batch: `count` entries from the result; waits while none is
    // handed on. Null once the producer has finished and every batch was taken.
    const RecordEntry* take(int& count);
    // The batch from take() is done with; its room goes back to the producer.
    void release();
    // No more entries are wanted: the producer's next() returns null from now on.
    void stop();

private:
    bool waitForRoom();
    void handOn();

    FixedBuffer<RecordEntry> m_entries;
    FixedBuffer<int> m_counts; // entries in each handed-on batch
    int m_batches = 0;
    int m_batchSize = 0;
    // Producer only.
    std::int64_t m_writeBatch = 0;
    RecordEntry* m_writeBatchStart = nullptr;
    int m_writeCount = 0;
    // Consumer only.
    std::int64_t m_readBatch = 0;
    // Shared, under the lock.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_handedOn = 0; // batches handed on
    std::int64_t m_released = 0; // batches released
    bool m_finished = false;
    bool m_stopped = false;
    bool m_producerWaiting = false; // for room, until half the batches are free
};

} // namespace ventrix
