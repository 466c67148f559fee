/*
 * Exercises a sample list that grows at the back and hands pieces out from a moving read position.
 * Taking a piece moves readIndex on; the used front is cut off only now and then, and taking the
 * last sample resets the list. The drainLocked and availableLocked calls are made with the
 * buffer's lock held, while append is called without it, also from a second thread. Known sample
 * values show up a lost, repeated or misplaced sample.
 */
#include "voice/manager/pcm_chunk_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace kh {
namespace {

// Values wrap at 30,000 to stay within int16, so a piece's first value tells where it was cut
// from.
std::vector<std::int16_t> ramp(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(i % 30000);
    return v;
}

struct CompactionCase {
    std::size_t stored;
    int takesBeforeCheck;   // pieces of 3,200 taken
    bool compacted;         // readIndex back to 0 after the last take
    std::size_t remaining;  // samples left in the list
};

class CompactionTable : public ::testing::TestWithParam<CompactionCase> {};

// The rows pin both conditions for cutting the used front: more than 64,000 samples taken, and
// those making up half of the list. After 21 takes of 140,000, twice 67,200 is 134,400 and nothing
// moves; one more take gives 140,800 and the cut happens.
TEST_P(CompactionTable, TakesOf3200CompactOnlyPastTheThresholdAndHalf) {
    const auto c = GetParam();
    PCMChunkBuffer b;
    b.append(ramp(c.stored));
    std::size_t expectedFirst = 0;
    for (int i = 0; i < c.takesBeforeCheck; ++i) {
        std::lock_guard g(b.lock);
        auto piece = b.drainLocked(3200);
        ASSERT_EQ(piece.size(), 3200u);
        ASSERT_EQ(piece.front(), static_cast<std::int16_t>(expectedFirst % 30000)) << "take " << i;
        expectedFirst += 3200;
    }
    EXPECT_EQ(b.readIndex == 0, c.compacted);
    EXPECT_EQ(b.samples.size() - b.readIndex, c.remaining);
    if (c.compacted) {
        EXPECT_EQ(b.samples.size(), c.remaining);
    }
}

INSTANTIATE_TEST_SUITE_P(Buffer, CompactionTable,
                         ::testing::Values(CompactionCase{70'000, 20, false, 6'000},    // end 64,000
                                           CompactionCase{70'000, 21, true, 2'800},     // end 67,200
                                           CompactionCase{140'000, 21, false, 72'800},  // 2×67,200 < 140,000
                                           CompactionCase{140'000, 22, true, 69'600},   // end 70,400
                                           CompactionCase{60'000, 18, false, 2'400}));

TEST(PCMChunkBuffer, TheLastShortPieceEmptiesTheListAndTheNextAppendStartsAtZero) {
    PCMChunkBuffer b;
    b.append(ramp(60'000));
    for (int i = 0; i < 18; ++i) {
        std::lock_guard g(b.lock);
        b.drainLocked(3200);
    }
    // 18 takes leave 60,000 - 57,600 = 2,400 samples. The capacity is read before the take that
    // clears the list.
    const std::size_t capacity = b.samples.capacity();
    {
        std::lock_guard g(b.lock);
        auto last = b.drainLocked(b.availableLocked());
        EXPECT_EQ(last.size(), 2'400u);
        EXPECT_EQ(last.back(), static_cast<std::int16_t>(59'999 % 30000));
    }
    EXPECT_TRUE(b.samples.empty());
    EXPECT_EQ(b.readIndex, 0u);
    EXPECT_EQ(b.samples.capacity(), capacity) << "taking everything keeps the allocation";
    b.append(std::vector<std::int16_t>{7, 8});
    std::lock_guard g(b.lock);
    EXPECT_EQ(b.drainLocked(2), (std::vector<std::int16_t>{7, 8}));
}

TEST(PCMChunkBuffer, DrainOfZeroMovesNothingAndEmptyingDropsUnreadSamples) {
    PCMChunkBuffer b;
    b.append(ramp(10));
    {
        std::lock_guard g(b.lock);
        EXPECT_TRUE(b.drainLocked(0).empty());
        EXPECT_EQ(b.readIndex, 0u);
        EXPECT_EQ(b.drainLocked(4).size(), 4u);
    }
    b.empty();
    EXPECT_EQ(b.available(), 0u);
    EXPECT_EQ(b.readIndex, 0u);
}

TEST(PCMChunkBuffer, AppendsFromAnotherThreadArriveWholeAndInOrder) {
    PCMChunkBuffer b;
    constexpr int kChunks = 2000;
    std::thread producer([&] {
        for (int c = 0; c < kChunks; ++c) {
            std::vector<std::int16_t> chunk(160);
            std::iota(chunk.begin(), chunk.end(), static_cast<std::int16_t>(0));
            b.append(chunk);
        }
    });
    std::vector<std::int16_t> got;
    while (got.size() < kChunks * 160u) {
        std::lock_guard g(b.lock);
        // Count and take happen under one lock, so n cannot exceed what is there; when the
        // producer is behind, n is 0 and the loop tries again.
        const auto n = std::min<std::size_t>(b.availableLocked(), 3200);
        auto piece = b.drainLocked(n);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    producer.join();
    // Each chunk counts 0 to 159, so position i of the joined 320,000 samples must hold i % 160.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<std::int16_t>(i % 160)) << i;
}

}  // namespace
}  // namespace kh
