#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace ventrix {

// Lines for a file descriptor (the service's standard error), written by a thread of their
// own so that no request ever waits on the log's reader. When the reader falls behind, the
// queue holds at most `capacityBytes` of lines; later ones are dropped and counted, and the
// count is written as soon as the writer catches up.
class LogQueue {
public:
    LogQueue(int fd, std::size_t capacityBytes);
    // Stops as stop() does, with no patience: call stop() first to keep the last lines.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Queues one line (without its line end). Never blocks on the descriptor.
    void push(std::string line);

    // Lines dropped so far because the queue was full.
    std::size_t dropped() const;

    // Writes what is queued and ends the writer. Returns false when the writer was still held
    // by a reader that does not read after `patience`: the thread is then left behind, blocked
    // in its write, and the caller must end the process without waiting for it.
    bool stop(std::chrono::milliseconds patience);

private:
    void run();

    int m_fd;
    std::size_t m_capacityBytes;
    std::size_t m_queuedBytes = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;
    std::size_t m_droppedReported = 0;
    bool m_stopping = false;
    bool m_finished = false;
    std::thread m_writer;
};

} // namespace ventrix
