/*
 * Passes log lines from any number of threads to one descriptor through a bounded queue. push()
 * appends under the mutex and wakes the writer, whose loop run() gathers lines into a batch and
 * writes it with the mutex released, so a blocked write holds up only the writer. stop() sets a
 * flag that ends intake, then waits for the loop to announce its end.
 */
#include "service/server/log_queue.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace ventrix {

namespace {

// Writes all of `text`, retrying after interruptions; false when the descriptor fails.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A write may take only part of the text, for example 4096 of 10000 bytes; the next round
        // then continues at offset 4096.
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The writer starts inside the initializer list; m_writer is declared last, so the mutex,
// conditions and queue it uses are already built.
LogQueue::LogQueue(int fd, std::size_t capacityBytes)
    : m_fd(fd), m_capacityBytes(capacityBytes), m_writer([this] { run(); }) {}

LogQueue::~LogQueue() {
    if (m_writer.joinable()) {
        if (!stop(std::chrono::milliseconds(1000))) {
            // Still blocked in a write: joining would hang. The owner ends the process next.
            m_writer.detach();
        }
    }
}

void LogQueue::push(std::string line) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        if (m_queuedBytes + line.size() > m_capacityBytes) {
            ++m_dropped;
            return;
        }
        m_queuedBytes += line.size();
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

std::size_t LogQueue::dropped() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

bool LogQueue::stop(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_wake.notify_one();
    // A second call after the writer has ended returns true at once, and joinable() keeps it from
    // joining twice.
    if (!m_done.wait_for(lock, patience, [this] { return m_finished; })) {
        return false;
    }
    lock.unlock();
    if (m_writer.joinable()) {
        m_writer.join();
    }
    return true;
}

void LogQueue::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stopping || !m_lines.empty() || m_dropped != m_droppedReported;
        });
        // Lines are taken in batches and written with one call each, outside the lock.
        std::string batch;
        // The size is tested before each line is added, so a batch can pass 64 KiB by its last
        // line.
        while (!m_lines.empty() && batch.size() < 64 * 1024) {
            batch += m_lines.front();
            batch += '\n';
            m_queuedBytes -= m_lines.front().size();
            m_lines.pop_front();
        }
        if (m_dropped != m_droppedReported) {
            batch += "ventrix-service: " + std::to_string(m_dropped - m_droppedReported) +
                     " log lines dropped: the log was not read fast enough\n";
            m_droppedReported = m_dropped;
        }
        // Decided under the lock: push() refuses lines once m_stopping is set, so nothing can be
        // queued during the write that follows.
        const bool last = m_stopping && m_lines.empty();
        lock.unlock();
        const bool written = batch.empty() || writeAll(m_fd, batch);
        lock.lock();
        if (!written) {
            // A closed log takes nothing more; what remains is dropped uncounted.
            m_lines.clear();
            m_queuedBytes = 0;
        }
        if (last || (!written && m_stopping)) {
            break;
        }
    }
    m_finished = true;
    m_done.notify_all();
}

} // namespace ventrix
