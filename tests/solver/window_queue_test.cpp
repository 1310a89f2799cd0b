#include "solver/window_queue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace ventrix {
namespace {

// A producer writes numbered rows into a small ring, waiting as the queue says, and hands on
// jobs that each read a stretch of rows already written; the consumer, slowed at random, finds
// every row of every job still holding its own number, and the jobs in order.
TEST(WindowQueue, NoRowAJobReadsIsOverwrittenAndJobsComeInOrder) {
    constexpr int ringRows = 50;
    constexpr int jobRows = 20;
    constexpr std::int64_t rowCount = 20000;
    std::vector<std::int64_t> ring(ringRows, -1);
    WindowQueue queue;
    ASSERT_TRUE(queue.allocate(64)); // room for more rows than the ring holds

    std::thread producer([&] {
        for (std::int64_t row = 0; row < rowCount; ++row) {
            queue.waitForRow(row, ringRows);
            ring[static_cast<std::size_t>(row % ringRows)] = row;
            // Every fifth row closes a job over the last jobRows rows, as a full window would.
            if (row >= jobRows && row % 5 == 0) {
                WindowJob& job = queue.acquire();
                job.kind = WindowJob::Kind::Window;
                job.firstRow = row - jobRows + 1;
                job.rowsAvailable = jobRows;
                queue.publish();
            }
        }
        WindowJob& end = queue.acquire();
        end.kind = WindowJob::Kind::End;
        end.firstRow = rowCount;
        queue.publish(true);
    });

    std::mt19937 random(1);
    std::int64_t lastFirst = -1;
    int jobs = 0;
    bool intact = true;
    for (;;) {
        const WindowJob& job = queue.front();
        if (job.kind == WindowJob::Kind::End) {
            queue.pop();
            break;
        }
        if (random() % 8 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
        }
        EXPECT_GT(job.firstRow, lastFirst);
        lastFirst = job.firstRow;
        for (std::int64_t row = job.firstRow; row < job.firstRow + job.rowsAvailable; ++row) {
            intact = intact && ring[static_cast<std::size_t>(row % ringRows)] == row;
        }
        ++jobs;
        queue.pop();
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(jobs, (rowCount - 1 - jobRows) / 5 + 1);
    EXPECT_EQ(queue.waiting(), 0);
}

} // namespace
} // namespace ventrix
