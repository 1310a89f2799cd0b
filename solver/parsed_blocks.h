#pragma once

#include "input/design_row.h"
#include "input/fixed_buffer.h"
#include "input/record_reader.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ventrix {

// One read as the reader left it: its status, the row when the status is RowReady, and the
// bytes of the file consumed after it (what progress is measured by).
struct ParsedRecord {
    ReadStatus status = ReadStatus::EndOfInput;
    std::int64_t position = 0;
    DesignRow row;
};

// A run of consecutive reads handed from the reading stage to the accumulating stage.
struct ParsedBlock {
    FixedBuffer<ParsedRecord> records;
    int count = 0;
    bool last = false; // ends with EndOfInput
    // Bytes read so far, as the file reported them, each with the index of the read during
    // which it was reported; replayed in order by the accumulating stage.
    std::vector<std::pair<int, std::int64_t>> bytesRead;
};

// A fixed ring of blocks between one producer and one consumer. The producer fills the block
// it acquires and publishes it; the consumer takes published blocks in order and releases
// them. With one thread the two simply take turns.
class ParsedBlocks {
public:
    // False when the memory cannot be had.
    bool allocate(int blockCount, int recordsPerBlock);
    int recordsPerBlock() const { return m_recordsPerBlock; }

    ParsedBlock& acquireEmpty(); // waits while every block is full
    void publish();
    ParsedBlock& acquireFull(); // waits while no block is published
    void release();

private:
    std::vector<ParsedBlock> m_blocks;
    int m_recordsPerBlock = 0;
    std::int64_t m_published = 0;
    std::int64_t m_released = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace ventrix
