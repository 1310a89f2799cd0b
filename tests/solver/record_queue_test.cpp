#include "solver/record_queue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace ventrix {
namespace {

// Small batches and few of them, so both sides wait often; the consumer is slowed at random.
constexpr int batchSize = 3;
constexpr int batches = 2;

// Every entry arrives once, whole and in order, and the last, part-filled batch too.
TEST(RecordQueue, HandsOnEveryEntryInOrder) {
    constexpr std::int64_t entryCount = 20000;
    RecordQueue queue;
    ASSERT_TRUE(queue.allocate(batches, batchSize));
    std::thread producer([&] {
        for (std::int64_t i = 0; i < entryCount; ++i) {
            RecordEntry* entry = queue.next();
            ASSERT_NE(entry, nullptr);
            entry->bytes = i;
            entry->row.fill(static_cast<double>(i));
            queue.commit();
        }
        queue.finish();
    });
    std::mt19937 random(1);
    std::int64_t expected = 0;
    bool intact = true;
    for (int count = 0; const RecordEntry* batch = queue.take(count); queue.release()) {
        if (random() % 8 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
        }
        for (int i = 0; i < count; ++i, ++expected) {
            intact = intact && batch[i].bytes == expected &&
                     batch[i].row[0] == static_cast<double>(expected) &&
                     batch[i].row[20] == static_cast<double>(expected);
        }
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(expected, entryCount);
}

// Once the consumer stops, a producer waiting for room is let go, and what was handed on
// before can still be taken, so neither side is left waiting.
TEST(RecordQueue, StopReleasesAWaitingProducer) {
    RecordQueue queue;
    ASSERT_TRUE(queue.allocate(batches, batchSize));
    std::int64_t written = 0;
    std::thread producer([&] {
        while (RecordEntry* entry = queue.next()) {
            entry->bytes = written++;
            queue.commit();
        }
        queue.finish();
    });
    int count = 0;
    ASSERT_NE(queue.take(count), nullptr);
    EXPECT_EQ(count, batchSize);
    queue.stop();
    queue.release();
    int taken = 1;
    for (; queue.take(count) != nullptr; queue.release()) {
        ++taken;
    }
    producer.join();
    EXPECT_LE(taken, batches + 1);
    EXPECT_LE(written, static_cast<std::int64_t>(batches + 1) * batchSize);
}

} // namespace
} // namespace ventrix
