/*
 * Keeps the ring as two growing counts: published minus released is the number of full blocks, and
 * a count modulo the ring size gives the slot. The mutex guards only the counts; an acquired block
 * is filled or read outside it. Acquiring moves no count, so a second acquire without publish or
 * release returns the same block.
 */
#include "solver/parsed_blocks.h"

namespace ventrix {

namespace {
// Bytes-read reports per block seldom exceed a few; room for them is kept from the start.
constexpr std::size_t bytesReadReserve = 64;
} // namespace

bool ParsedBlocks::allocate(int blockCount, int recordsPerBlock) {
    m_blocks = std::vector<ParsedBlock>(static_cast<std::size_t>(blockCount));
    m_recordsPerBlock = recordsPerBlock;
    m_published = m_released = 0;
    for (ParsedBlock& block : m_blocks) {
        if (!block.records.allocate(static_cast<std::size_t>(recordsPerBlock))) {
            return false;
        }
        block.bytesRead.reserve(bytesReadReserve);
    }
    return true;
}

ParsedBlock& ParsedBlocks::acquireEmpty() {
    std::unique_lock lock(m_mutex);
    const auto size = static_cast<std::int64_t>(m_blocks.size());
    m_changed.wait(lock, [&] { return m_published - m_released < size; });
    // With 4 blocks, 6 published and 3 released, one block is free and slot 6 % 4 = 2 is next.
    return m_blocks[static_cast<std::size_t>(m_published % size)];
}

void ParsedBlocks::publish() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_published;
    }
    m_changed.notify_all();
}

ParsedBlock& ParsedBlocks::acquireFull() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_released < m_published; });
    return m_blocks[static_cast<std::size_t>(m_released %
                                             static_cast<std::int64_t>(m_blocks.size()))];
}

void ParsedBlocks::release() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_released;
    }
    m_changed.notify_all();
}

} // namespace ventrix
