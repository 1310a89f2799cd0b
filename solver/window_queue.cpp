#include "solver/window_queue.h"

namespace ventrix {

bool WindowQueue::allocate(int capacity) {
    m_capacity = capacity;
    m_published = 0;
    m_popped = 0;
    m_freeBelow = 0;
    return m_jobs.allocate(static_cast<std::size_t>(capacity));
}

// Each side sleeps only after it has said so under the lock and looked once more; the other
// side changes its counter first and then looks for a sleeper (both sequentially consistent),
// so a wake-up is never missed and the lock and the system call are spent only when one
// side actually waits.
template <typename Ready>
void WindowQueue::waitUntil(std::atomic<bool>& sleeping, const Ready& ready) {
    if (ready()) {
        return;
    }
    std::unique_lock lock(m_mutex);
    sleeping = true;
    m_changed.wait(lock, ready);
    sleeping = false;
}

void WindowQueue::wake(std::atomic<bool>& sleeping) {
    if (sleeping) {
        { const std::lock_guard lock(m_mutex); }
        m_changed.notify_all();
    }
}

WindowJob& WindowQueue::acquire() {
    const std::int64_t next = m_published.load(std::memory_order_relaxed);
    const auto ready = [&] { return next - m_popped.load() < m_capacity; };
    if (!ready()) {
        // The consumer may be asleep over jobs it was not yet woken for.
        wake(m_consumerSleeping);
        waitUntil(m_producerSleeping, ready);
    }
    return m_jobs[static_cast<std::size_t>(next % m_capacity)];
}

void WindowQueue::publish(bool now) {
    m_published.fetch_add(1);
    // A sleeping consumer is woken for a few jobs at a time, which spares the producer a
    // system call for every window; the producer wakes it before it waits itself.
    if (now || waiting() >= wakeBatch) {
        wake(m_consumerSleeping);
    }
}

std::int64_t WindowQueue::waiting() const {
    return m_published.load(std::memory_order_relaxed) - m_popped.load();
}

bool WindowQueue::rowFree(std::int64_t row, int ringCapacity) {
    const std::int64_t popped = m_popped.load();
    if (popped == m_published.load(std::memory_order_relaxed)) {
        return true;
    }
    // Only this thread rewrites a slot, so the oldest job's row number can be read while the
    // consumer works on it; if it is popped meanwhile, the answer is merely cautious.
    m_freeBelow = m_jobs[static_cast<std::size_t>(popped % m_capacity)].firstRow + ringCapacity;
    return row < m_freeBelow;
}

void WindowQueue::waitForRow(std::int64_t row, int ringCapacity) {
    // Jobs are published with rows in order, so a bound once seen holds until passed.
    if (row < m_freeBelow) {
        return;
    }
    const auto ready = [&] { return rowFree(row, ringCapacity); };
    if (!ready()) {
        wake(m_consumerSleeping);
        waitUntil(m_producerSleeping, ready);
    }
}

WindowJob& WindowQueue::front() {
    const std::int64_t next = m_popped.load(std::memory_order_relaxed);
    waitUntil(m_consumerSleeping, [&] { return m_published.load() != next; });
    return m_jobs[static_cast<std::size_t>(next % m_capacity)];
}

void WindowQueue::pop() {
    m_popped.fetch_add(1);
    wake(m_producerSleeping);
}

} // namespace ventrix
