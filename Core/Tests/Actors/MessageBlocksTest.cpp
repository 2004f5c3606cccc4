#include "Actors/MessageBlocks.h"

#include "Actors/Message.h"
#include "Actors/PromiseMessage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace MessageBlocksTestLocal {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool KeepsBlocks = false;
#else
constexpr bool KeepsBlocks = true;
#endif

// A message larger than its base, so that a delete that sized the block by the static type
// would file it under the wrong class.
class WideMessage : public Message
{
public:
    std::array<char, 200> payload{};
};

class MessageBlocksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!KeepsBlocks)
        {
            GTEST_SKIP() << "the address sanitizer's builds keep no blocks";
        }
    }
};

// A released block serves the next allocation of its size class on the thread, whatever size
// in the class is asked for, and only of that class; the whole class size is usable.
TEST_F(MessageBlocksTest, AReleasedBlockServesTheNextAllocationOfItsClassOnly)
{
    void* block = MessageBlocks::Allocate(100);
    std::memset(block, 0xab, 100);
    const std::size_t keptBefore = MessageBlocks::KeptOnThisThread();
    MessageBlocks::Release(block, 100);
    EXPECT_EQ(MessageBlocks::KeptOnThisThread(), keptBefore + 1);

    void* otherClass = MessageBlocks::Allocate(64);
    EXPECT_NE(otherClass, block);
    const std::size_t keptNow = MessageBlocks::KeptOnThisThread();
    void* sameClass = MessageBlocks::Allocate(112);
    EXPECT_EQ(sameClass, block);
    std::memset(sameClass, 0xcd, 112);
    EXPECT_EQ(MessageBlocks::KeptOnThisThread(), keptNow - 1);
    MessageBlocks::Release(sameClass, 112);
    MessageBlocks::Release(otherClass, 64);
}

// Deleting a message through its base hands the block back under its own class's size: a new
// message of the same class gets it again, and a raw block of that size does too.
TEST_F(MessageBlocksTest, AMessageDeletedThroughItsBaseGoesBackUnderItsOwnSize)
{
    std::unique_ptr<Message> wide = std::make_unique<WideMessage>();
    void* address = wide.get();
    wide.reset();
    auto again = std::make_unique<WideMessage>();
    EXPECT_EQ(static_cast<void*>(again.get()), address);
    again.reset();
    void* raw = MessageBlocks::Allocate(sizeof(WideMessage));
    EXPECT_EQ(raw, address);
    MessageBlocks::Release(raw, sizeof(WideMessage));
    // The same for a future's shared state.
    std::weak_ptr<Future<int>> weak;
    {
        FutureRef<int> future = MakeFuture<int>();
        weak = future;
    }
    EXPECT_TRUE(weak.expired());
}

// A class keeps at most 1,024 blocks and blocks above LargestBlock are never kept; what is over
// goes back to the allocator at once.
TEST_F(MessageBlocksTest, KeptBlocksAreBoundedPerClassAndLargeOnesAreNotKept)
{
    const struct
    {
        std::size_t size;
        std::size_t released;
        std::size_t kept;
    } cases[] = {
        {48, 1100, 1024},                         // the block count bounds
        {512, 300, 256},                          // 128 KiB bound
        {MessageBlocks::LargestBlock + 1, 10, 0}, // never kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Taking this many first empties the class of whatever earlier tests left in it.
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < c.released; ++i)
        {
            blocks.push_back(MessageBlocks::Allocate(c.size));
        }
        const std::size_t keptAtStart = MessageBlocks::KeptOnThisThread();
        for (void* block : blocks)
        {
            MessageBlocks::Release(block, c.size);
        }
        EXPECT_EQ(MessageBlocks::KeptOnThisThread() - keptAtStart, c.kept);
        // Taken out again and freed: the thread keeps nothing of the test.
        for (std::size_t i = 0; i < c.kept; ++i)
        {
            blocks[i] = MessageBlocks::Allocate(c.size);
        }
        for (std::size_t i = 0; i < c.kept; ++i)
        {
            ::operator delete(blocks[i]);
        }
    }
}

// A block allocated on one thread and released on another serves the releasing thread.
TEST_F(MessageBlocksTest, ABlockReleasedOnAnotherThreadServesThatThread)
{
    void* block = MessageBlocks::Allocate(80);
    void* reused = nullptr;
    std::size_t keptThere = 0;
    std::thread other([&] {
        MessageBlocks::Release(block, 80);
        keptThere = MessageBlocks::KeptOnThisThread();
        reused = MessageBlocks::Allocate(80);
        MessageBlocks::Release(reused, 80);
    });
    other.join();
    EXPECT_EQ(keptThere, 1u);
    EXPECT_EQ(reused, block);
}

} // namespace MessageBlocksTestLocal
