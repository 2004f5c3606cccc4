#include "BlockStore/Cache/ObjectFlushManager.h"

#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "BlockStore/Cache/PageMapFixture.h"
#include "BlockStore/Cache/StubCache.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace ObjectFlushManagerTestLocal {

using namespace BlockStore;
using PageMapFixtureLocal::MakePage;

const INodeId fileA(1, 1);
const INodeId fileB(1, 2);

// A flush manager over a real page map in memory, its calls run on a scripted actor of the
// deterministic actor system; the test thread plays the write-back between the actor's turns.
class ObjectFlushManagerTest : public ::testing::Test, protected PageMapFixtureLocal::PageMapWorld
{
protected:
    ObjectFlushManagerTest()
    {
        mapper = MakeMapper();
        Commit([&] { mapper->Open(false, 4); });
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "FlushUser",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        manager.Enable();
    }

    // Maps a dirty page of file (1, object) for `block` on `page` at `modTime`.
    PageDescriptor Dirty(std::uint64_t object, std::uint32_t block, std::uint64_t page,
                         std::uint64_t modTime)
    {
        PageDescriptor descriptor = MakePage(object, block, page);
        descriptor.modTime = modTime;
        Commit([&] {
            PageDescriptor unsized = descriptor;
            unsized.storedBytes = PageDescriptor::unsetSize;
            mapper->MapPages(ExtendedObjectId(), {unsized});
            mapper->UpdateStoredSize(ExtendedObjectId(), {descriptor});
            mapper->MarkPagesDirty({descriptor});
        });
        return descriptor;
    }

    void Clean(const PageDescriptor& page)
    {
        Commit([&] { mapper->MarkPagesClean({page}); });
    }

    // Starts an AwaitFlush on the actor; the future holds "" once it returned, else what it threw.
    std::future<std::string> StartFlush(const INodeId& file, Marker marker = {})
    {
        auto future = ActorsTest::SendScript(actor, [this, file, marker]() -> std::string {
            try
            {
                manager.AwaitFlush(file, marker);
                return "";
            }
            catch (const IoException& error)
            {
                // The message, and the file it names among the arguments.
                const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
                const std::string brief = wrapped.GetBriefReport();
                EXPECT_NE(brief.find(file.ToString()), std::string::npos) << brief;
                // Callers keep the data of a paused flush, and a failed check is no pause.
                const bool paused = dynamic_cast<const ObjectFlushPausedException*>(&error);
                return std::string(paused ? "paused: " : "") + wrapped.GetWhat();
            }
        });
        system.RunUntilIdle();
        return future;
    }

    // The write-back's turn: Next as a message of the actor, so that woken callers run after it.
    std::uint64_t NextPage()
    {
        auto future = ActorsTest::SendScript(actor, [this] { return manager.Next().page; });
        system.RunUntilIdle();
        const PageDescriptor page = future.get();
        if (page.pageId != PageDescriptor::noPage)
        {
            EXPECT_EQ(page.listener, &manager);
        }
        return page.pageId;
    }

    void Report(const INodeId& file)
    {
        auto future =
            ActorsTest::SendScript(actor, [this, file] { manager.OnBackendUpdate(file); });
        system.RunUntilIdle();
        future.get();
    }

    static bool Done(const std::future<std::string>& future)
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::unique_ptr<CacheMapper> mapper;
    TestActorSystem system;
    ActorRef actor;
    StubCache cache{nullptr};
    ObjectFlushManager manager{&cache};

    void SetUp() override { cache.pageMap = mapper.get(); }
    // Wakes the callers still waiting, so that none outlives the manager.
    void TearDown() override
    {
        manager.Disable();
        system.RunUntilIdle();
    }
};

TEST_F(ObjectFlushManagerTest, HandsOutTheFilesPagesInTimeOrderAndCompletesWhenAllAreUploaded)
{
    const PageDescriptor older = Dirty(1, 0, 10, 100);
    const PageDescriptor newer = Dirty(1, 1, 5, 200);
    Dirty(2, 0, 7, 50);

    std::future<std::string> first = StartFlush(fileA);
    std::future<std::string> second = StartFlush(fileA, Marker{150, 10});
    EXPECT_EQ(manager.GetWaiterCount(), 1u);

    // Only the waiter's file, oldest page first; the older page of file B is not its business.
    EXPECT_EQ(NextPage(), 10u);
    EXPECT_EQ(NextPage(), 5u);
    EXPECT_EQ(NextPage(), PageDescriptor::noPage);

    Clean(older);
    Report(fileA);
    EXPECT_FALSE(Done(first)) << "one upload is still outstanding";
    Clean(newer);
    Report(fileA);
    ASSERT_TRUE(Done(first));
    ASSERT_TRUE(Done(second));
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "");
    EXPECT_EQ(manager.GetWaiterCount(), 0u);
}

TEST_F(ObjectFlushManagerTest, AFileWithoutDirtyPagesCompletesAtTheNextNextNotInsideAwaitFlush)
{
    std::future<std::string> flush = StartFlush(fileA);
    EXPECT_FALSE(Done(flush));
    EXPECT_EQ(NextPage(), PageDescriptor::noPage);
    ASSERT_TRUE(Done(flush));
    EXPECT_EQ(flush.get(), "");
}

TEST_F(ObjectFlushManagerTest, StartsAfterTheMarkerAndSkipsAPageBeingUploaded)
{
    const PageDescriptor inFlight = Dirty(1, 0, 3, 100);
    const PageDescriptor next = Dirty(1, 1, 4, 200);
    cache.flushingPages.Set(3, CacheBase::FlushingState::Sent);

    // The marker names the page in flight: the flush starts after it.
    std::future<std::string> flush = StartFlush(fileA, Marker{100, 3});
    EXPECT_EQ(NextPage(), 4u);
    Report(fileA);
    EXPECT_FALSE(Done(flush)) << "the page in flight is still dirty";

    // From the start again (as after a failed upload), the page in flight blocks the file.
    manager.Restart();
    EXPECT_EQ(NextPage(), PageDescriptor::noPage);
    EXPECT_FALSE(Done(flush));

    cache.flushingPages.Erase(3);
    Clean(inFlight);
    EXPECT_EQ(NextPage(), 4u) << "page 4 was reported without being cleaned: a failed upload";
    Clean(next);
    EXPECT_FALSE(Done(flush));
    Report(fileA);
    ASSERT_TRUE(Done(flush));
    EXPECT_EQ(flush.get(), "");
}

TEST_F(ObjectFlushManagerTest, TheOldestWaiterIsServedFirstOnePagePerCall)
{
    Dirty(2, 0, 1, 10);
    Dirty(1, 0, 2, 20);
    Dirty(1, 1, 3, 30);
    std::future<std::string> flushA = StartFlush(fileA);
    std::future<std::string> flushB = StartFlush(fileB);

    EXPECT_EQ(NextPage(), 2u);
    EXPECT_EQ(NextPage(), 3u);
    EXPECT_EQ(NextPage(), 1u);
    EXPECT_EQ(NextPage(), PageDescriptor::noPage);
    EXPECT_FALSE(Done(flushA));
    EXPECT_FALSE(Done(flushB));
}

TEST_F(ObjectFlushManagerTest, DisabledItRefusesFlushesHandsOutNothingAndIgnoresReports)
{
    Dirty(1, 0, 1, 10);
    manager.Disable();
    EXPECT_EQ(StartFlush(fileA).get(), "paused: Object flushing is disabled");
    EXPECT_EQ(NextPage(), PageDescriptor::noPage);
    Report(fileA);
    EXPECT_EQ(manager.GetWaiterCount(), 0u);
}

TEST_F(ObjectFlushManagerTest, AnInterruptedFlushFailsAndAFlushAfterResumingWaitsAgain)
{
    const PageDescriptor page = Dirty(1, 0, 1, 10);
    std::future<std::string> interrupted = StartFlush(fileA);
    std::future<std::string> sharing = StartFlush(fileA);

    manager.Disable();
    system.RunUntilIdle();
    EXPECT_EQ(interrupted.get(), "paused: Object flushing was interrupted");
    EXPECT_EQ(sharing.get(), "paused: Object flushing was interrupted");

    // The file is still dirty: a flush after resuming must not find the old, woken waiter.
    manager.Enable();
    std::future<std::string> again = StartFlush(fileA);
    EXPECT_FALSE(Done(again));
    EXPECT_EQ(NextPage(), 1u);
    Clean(page);
    Report(fileA);
    ASSERT_TRUE(Done(again));
    EXPECT_EQ(again.get(), "");
}

TEST_F(ObjectFlushManagerTest, AFlushFailedByAPageCheckIsNoPause)
{
    Dirty(1, 0, 1, 10);
    std::future<std::string> flush = StartFlush(fileA);
    auto failed = ActorsTest::SendScript(actor, [this] { manager.FailFlush(fileA); });
    system.RunUntilIdle();
    failed.get();
    ASSERT_TRUE(Done(flush));
    EXPECT_EQ(flush.get(), "A dirty page of the file fails its check and cannot be flushed until "
                           "its block is written again");
}

} // namespace ObjectFlushManagerTestLocal
