#include "BlockStore/Common/BlockBufferPool.h"

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace BlockBufferPoolTestLocal {

using BlockStore::BlockBuffer;
using BlockTestSupport::ScopedBlockDataSize;

TEST(BlockBufferPoolTest, ThreadsNeverShareAnAllocation)
{
    // Every thread stamps each buffer it holds with its own pattern over the whole raw buffer and
    // checks the stamp before it lets the buffer go: an allocation handed to two holders at once
    // shows up as a foreign byte.
    constexpr std::size_t dataSize = 512;
    constexpr int threadCount = 8;
    constexpr int rounds = 2000;
    ScopedBlockDataSize blockSize(dataSize);
    BlockBufferPool& pool = BlockBufferPool::Instance();
    const std::int32_t inUse = pool.GetInUseCount();
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back([t, &corrupted] {
            const char stamp = static_cast<char>('A' + t);
            std::vector<BlockBuffer> held(4);
            for (int round = 0; round < rounds; ++round)
            {
                BlockBuffer& slot = held[round % held.size()];
                if (slot.IsAllocated())
                {
                    const MemRange raw = slot.GetRawBuffer().GetMemRange();
                    for (std::size_t i = 0; i < raw.GetSize(); ++i)
                    {
                        if (raw.GetBegin()[i] != stamp)
                        {
                            corrupted.fetch_add(1);
                            break;
                        }
                    }
                    slot.Free();
                }
                slot.AllocateRawBuffer(BlockBuffer::AuxBufferSize + dataSize);
                std::memset(slot.GetRawBuffer().GetData(), stamp, slot.GetRawBuffer().GetSize());
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(pool.GetInUseCount(), inUse);
    // Every allocation made went back to the free list: far fewer than were handed out.
    EXPECT_GT(pool.GetFreeCount(), 0);
    EXPECT_LE(pool.GetFreeCount(), threadCount * 5);
}

TEST(BlockBufferPoolTest, NoSmallerAllocationAfterDrain)
{
    BlockBufferPool& pool = BlockBufferPool::Instance();
    auto survivor = std::make_unique<BlockBuffer>();
    {
        ScopedBlockDataSize small(1000);
        survivor->AllocateRawBuffer(BlockBuffer::AuxBufferSize + 1000);
    }
    // The filespace stopped: the size is 0 and nothing of non-zero size can be made.
    EXPECT_EQ(BlockBuffer::GetBlockDataSize(), 0u);
    EXPECT_THROW(BlockBuffer(1), InvalidArgumentException);

    ScopedBlockDataSize large(4000);
    // The surviving buffer cannot grow past its own memory, whatever the size in force.
    EXPECT_THROW(survivor->Resize(4000), InvalidArgumentException);
    EXPECT_EQ(survivor->GetSize(), 1000u);

    // Released after the stop, it still joins the free list...
    const std::int32_t free = pool.GetFreeCount();
    survivor.reset();
    EXPECT_EQ(pool.GetFreeCount(), free + 1);

    // ...but is never handed out for the larger size: the whole data area is usable.
    BlockBuffer buffer;
    buffer.AllocateRawBuffer(BlockBuffer::AuxBufferSize + 4000);
    EXPECT_GE(BlockBufferPool::GetCapacity(buffer.GetRawBuffer().GetBegin()), 4000u);
    std::memset(buffer.GetRawBuffer().GetData(), 1, buffer.GetRawBuffer().GetSize());
    EXPECT_EQ(pool.GetFreeCount(), free);
}

TEST(BlockBufferPoolTest, EveryTwoThousandthOutstandingBufferIsLoggedAndStillMade)
{
    ScopedBlockDataSize blockSize(16);
    BlockBufferPool& pool = BlockBufferPool::Instance();
    LogCapture capture;
    std::vector<BlockBuffer> buffers;
    const std::int32_t target = (pool.GetInUseCount() / 2000 + 1) * 2000;
    while (pool.GetInUseCount() < target - 1)
    {
        buffers.emplace_back(1);
    }
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Too many buffers allocated: "));
    buffers.emplace_back(1);
    EXPECT_TRUE(buffers.back().IsAllocated());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Too many buffers allocated: " + std::to_string(target)));
}

// Whether the kernel maps a range's pages on request (a kernel without the call refuses it).
bool KernelMapsPagesOnRequest()
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool maps = probe != MAP_FAILED && ::madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    if (probe != MAP_FAILED)
    {
        ::munmap(probe, page);
    }
    return maps;
}

TEST(BlockBufferPoolTest, ANewAllocationHasItsPagesMappedBeforeItsFirstWrite)
{
    if (!KernelMapsPagesOnRequest())
    {
        GTEST_SKIP() << "the kernel cannot map pages on request";
    }
    // Larger than the heap ever keeps for reuse: the allocation is memory the process never
    // touched, and its pages are mapped only if the pool asked for them.
    constexpr std::size_t dataSize = std::size_t{64} << 20;
    ScopedBlockDataSize blockSize(dataSize);
    BlockBuffer buffer;
    buffer.Alloc(dataSize);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto data = reinterpret_cast<std::uintptr_t>(buffer.GetData());
    const std::uintptr_t first = (data + page - 1) / page * page;
    const std::size_t pages = (data + dataSize) / page - first / page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), pages * page, resident.data()), 0) << errno;
    std::size_t mapped = 0;
    for (const unsigned char flags : resident)
    {
        mapped += flags & 1u;
    }
    EXPECT_EQ(mapped, pages);
}

} // namespace BlockBufferPoolTestLocal
