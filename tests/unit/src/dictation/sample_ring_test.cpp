// The capture ring: blocks come back whole and in order across the wrap-around, a block
// without room is dropped whole and counted, and a producer and a consumer thread running
// at once never see part of a block (run under TSan for the orderings).
#include "src/dictation/sample_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

std::vector<float> block_of(std::size_t length, float first) {
    std::vector<float> block(length);
    std::iota(block.begin(), block.end(), first);
    return block;
}

TEST(SampleRing, RoundsItsRoomUpToPowersOfTwo) {
    struct Case {
        std::size_t samples, blocks, sample_capacity, block_capacity;
    } cases[] = {{100, 3, 128, 4}, {128, 4, 128, 4}, {0, 0, 1, 1}, {96000, 3000, 131072, 4096}};
    for (auto c : cases) {
        SampleRing ring(c.samples, c.blocks);
        EXPECT_EQ(ring.sample_capacity(), c.sample_capacity) << c.samples;
        EXPECT_EQ(ring.block_capacity(), c.block_capacity) << c.blocks;
    }
}

TEST(SampleRing, BlocksComeBackWholeAndInOrderAcrossTheWrapAround) {
    SampleRing ring(16, 4);
    std::vector<float> out;
    float next = 0.0f;
    // Lengths that do not divide 16, so blocks start everywhere and many straddle the end.
    const std::size_t lengths[] = {5, 7, 3, 9, 1, 16, 6, 11};
    for (int round = 0; round < 50; ++round) {
        for (std::size_t length : lengths) {
            auto block = block_of(length, next);
            next += static_cast<float>(length);
            ASSERT_TRUE(ring.try_push(block)) << round << " " << length;
            ASSERT_TRUE(ring.try_pop(out));
            ASSERT_EQ(out, block) << round << " " << length;
        }
    }
    EXPECT_FALSE(ring.try_pop(out));
    EXPECT_EQ(ring.dropped_blocks(), 0u);
}

TEST(SampleRing, ABlockWithoutRoomIsDroppedWholeAndCounted) {
    struct Case {
        const char* name;
        std::size_t samples, blocks;
        std::vector<std::size_t> pushes;
        std::vector<bool> stored;
    } cases[] = {
        {"samples run out", 16, 8, {10, 7, 6, 1}, {true, false, true, false}},
        {"exactly full", 16, 8, {8, 8, 1}, {true, true, false}},
        {"slots run out", 1024, 4, {1, 1, 1, 1, 1}, {true, true, true, true, false}},
        {"larger than the ring", 16, 8, {17, 16}, {false, true}},
    };
    for (const auto& c : cases) {
        SampleRing ring(c.samples, c.blocks);
        std::vector<std::vector<float>> kept;
        std::uint64_t drops = 0;
        float next = 0.0f;
        for (std::size_t i = 0; i < c.pushes.size(); ++i) {
            auto block = block_of(c.pushes[i], next);
            next += static_cast<float>(c.pushes[i]);
            EXPECT_EQ(ring.try_push(block), c.stored[i]) << c.name << " push " << i;
            if (c.stored[i]) {
                kept.push_back(block);
            } else {
                ++drops;
            }
        }
        EXPECT_EQ(ring.dropped_blocks(), drops) << c.name;
        std::vector<float> out;
        for (const auto& block : kept) {
            ASSERT_TRUE(ring.try_pop(out)) << c.name;
            EXPECT_EQ(out, block) << c.name;
        }
        EXPECT_FALSE(ring.try_pop(out)) << c.name;
        // Once emptied, the room is there again.
        EXPECT_TRUE(ring.try_push(block_of(c.samples, 0.0f))) << c.name;
    }
}

TEST(SampleRing, ABlockHoldsWhatItsFillPutAndAnEmptyOneIsNothing) {
    SampleRing ring(16, 4);
    EXPECT_TRUE(ring.try_push(0, [](SampleRing::BlockWriter& out) { out.put(1.0f); }));
    EXPECT_TRUE(ring.try_push(3, [](SampleRing::BlockWriter& out) {
        for (int i = 0; i < 5; ++i) {
            out.put(static_cast<float>(i)); // the last two find no room in the block
        }
    }));
    EXPECT_TRUE(ring.try_push(4, [](SampleRing::BlockWriter& out) { out.put(9.0f); }));
    EXPECT_TRUE(ring.try_push(2, [](SampleRing::BlockWriter&) {}));
    std::vector<float> out;
    ASSERT_TRUE(ring.try_pop(out));
    EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 2.0f}));
    ASSERT_TRUE(ring.try_pop(out));
    EXPECT_EQ(out, std::vector<float>{9.0f});
    EXPECT_FALSE(ring.try_pop(out));
    EXPECT_EQ(ring.dropped_blocks(), 0u);
}

// Every sample of block n is n and its length is 1 + n % 37: a torn or misplaced block, or
// one out of order, shows in its values or its length.
TEST(SampleRing, AProducerAndAConsumerThreadSeeOnlyWholeBlocksInOrder) {
    constexpr std::size_t BLOCKS = 200000;
    SampleRing ring(256, 16);
    std::size_t stored = 0;
    std::thread producer([&] {
        for (std::size_t n = 0; n < BLOCKS; ++n) {
            const std::size_t length = 1 + n % 37;
            const auto value = static_cast<float>(n);
            if (ring.try_push(length, [&](SampleRing::BlockWriter& out) {
                    for (std::size_t i = 0; i < length; ++i) {
                        out.put(value);
                    }
                })) {
                ++stored;
            }
        }
    });
    std::size_t taken = 0;
    std::size_t torn = 0;
    std::size_t out_of_order = 0;
    float last = -1.0f;
    std::vector<float> out;
    // Every block is either stored, and so taken here in the end, or counted as dropped.
    while (taken + ring.dropped_blocks() < BLOCKS) {
        if (!ring.try_pop(out)) {
            continue;
        }
        ++taken;
        const auto n = static_cast<std::size_t>(out.front());
        torn += out.size() != 1 + n % 37 ||
                std::any_of(out.begin(), out.end(), [&](float v) { return v != out.front(); });
        out_of_order += out.front() <= last;
        last = out.front();
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(taken, stored);
    EXPECT_EQ(taken + ring.dropped_blocks(), BLOCKS);
    EXPECT_GT(taken, 0u);
}

} // namespace
} // namespace quorvel
