/*
 * Checks that a buffer pool hands returned memory out again, newest first, and keeps spares only
 * within a count and a byte limit; the steps share one pool, so each expectation depends on the
 * gives and takes before it.
 */
#include "BlockStore/LogStore/ObjectBufferPool.h"

#include <gtest/gtest.h>

namespace ObjectBufferPoolTestLocal {

using BlockStore::ObjectBufferPool;

TEST(ObjectBufferPool, ReturnedBuffersServeLaterTakesWithinTheBounds)
{
    ObjectBufferPool pool(2, 3000);
    EXPECT_EQ(pool.Take(0).GetSize(), 0u);
    EXPECT_EQ(pool.Take(1).GetSize(), 65536u) << "grown to whole 64 KiB";
    EXPECT_EQ(pool.Take(65537).GetSize(), 131072u);

    MutableBuffer first(1000);
    // Noted before the move, since the buffer gives up its memory to the pool.
    const char* firstMemory = first.GetBegin();
    pool.Give(std::move(first));
    pool.Give(MutableBuffer());
    EXPECT_EQ(pool.GetSpareCount(), 1u) << "an empty buffer holds nothing worth keeping";

    MutableBuffer again = pool.Take(1000);
    EXPECT_EQ(again.GetBegin(), firstMemory) << "the same memory, not a fresh allocation";
    EXPECT_EQ(again.GetSize(), 1000u);
    EXPECT_EQ(pool.GetSpareCount(), 0u);
    EXPECT_EQ(pool.GetSpareBytes(), 0u);

    // Bounded by bytes, then by count; what does not fit is freed.
    pool.Give(std::move(again));
    // 1000 + 2500 bytes would pass the 3000 limit, so this one is dropped; the next, 1000 + 2000,
    // meets it exactly and is kept.
    pool.Give(MutableBuffer(2500));
    EXPECT_EQ(pool.GetSpareCount(), 1u);
    EXPECT_EQ(pool.GetSpareBytes(), 1000u);
    pool.Give(MutableBuffer(2000));
    pool.Give(MutableBuffer(10));
    EXPECT_EQ(pool.GetSpareCount(), 2u);
    EXPECT_EQ(pool.GetSpareBytes(), 3000u);
    EXPECT_EQ(pool.Take(100).GetSize(), 2000u) << "the most recently returned first";
    EXPECT_EQ(pool.GetSpareBytes(), 1000u);
    // The 1000-byte spare is used up by this take, not left behind.
    EXPECT_EQ(pool.Take(1001).GetSize(), 65536u) << "a spare too small grows";
    EXPECT_EQ(pool.GetSpareCount(), 0u);
}

} // namespace ObjectBufferPoolTestLocal
