/*
 * Exercises the cache's page accounting: three pools of page units (available, read reserve, write
 * reserve), the requests that draw on them, and the resizes that change their targets. Build wires
 * a cache, allocator and mapper over in-memory stores, with fakes for the resize helper and the
 * write-back. Run and Start execute code as scripts on one actor until the system is idle, so a
 * call that must wait leaves its script suspended and its entry absent from the trace. Tests then
 * release pages, close the cache or pin data, and compare the pool counts with the targets.
 */
#include "Actors/Semaphore.h"
#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace CacheSizingTestLocal {

using namespace BlockStore;

// Answers the sizing questions as the test sets them and records the resizes asked for.
class FakeResizeHelper final : public CacheResizeHelper
{
public:
    void ScheduleResize(std::uint64_t delay) override { scheduled.push_back(delay); }
    void NotifyUnpinned(bool) override {}
    // Ignores the page counts passed in and writes growTo even when the answer is no.
    bool CanExpand(std::uint64_t, std::uint64_t, std::uint64_t* newPageCount) override
    {
        if (newPageCount != nullptr)
        {
            *newPageCount = growTo;
        }
        return expand;
    }
    std::uint64_t GetConfiguredSize() override { return configuredBytes; }
    bool GetDiskSpace(std::uint64_t* available, std::uint64_t* total) override
    {
        *available = availableDisk;
        *total = availableDisk * 2;
        return diskReadable;
    }

    bool expand = false;
    std::uint64_t growTo = 0;
    std::uint64_t configuredBytes = 0;
    std::uint64_t availableDisk = 0;
    bool diskReadable = true;
    std::vector<std::uint64_t> scheduled;
};

// The write-back engine as far as page reservations look at it.
class FakeUpdater final : public CacheUpdaterBase
{
public:
    void Enable(const CacheSettings&) override {}
    void Disable() override {}
    void ScheduleUpdates(bool immediate) override { urgentRequests += immediate ? 1 : 0; }
    void FlushAll() override {}
    void AwaitFlush(const INodeId&) override {}
    void SetMaxUpdateRequests(std::uint32_t) override {}
    std::uint64_t GetMaxUpdateRequests() const override { return 0; }
    std::uint64_t GetOutstandingUpdates() const override { return 0; }
    bool IsBackendAccessible() const override { return accessible; }
    bool AreBackendWritesEnabled() const override { return writesEnabled; }
    void CheckWritesMayWait() const override {}
    void ForgetHeldMetadata(const INodeId&) override {}
    void ReleaseHeldUploads(const INodeId&) override {}
    void ReleaseAllHeldUploads() override {}

    bool accessible = true;
    bool writesEnabled = true;
    int urgentRequests = 0;
};

// A cache over an in-memory page store and bookkeeping, driven on one scripted actor of a
// single-threaded test system: scripts interleave only where they wait for pages.
class CacheSizingTest : public ::testing::Test
{
protected:
    CacheSizingTest()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "CacheOwner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~CacheSizingTest() override
    {
        // The cache is released on the actor, like the calls made to it, and before the members it
        // points to, such as resizeHelper, are destroyed.
        Run([this] { cache.reset(); });
    }

    // Runs the script on the actor and the actors until idle; a script that waits stays
    // suspended until a later one frees what it waits for.
    void Run(std::function<void()> script)
    {
        // The script is copied into the message because it may still be suspended when Run
        // returns. Lambdas that capture locals by reference therefore depend on finishing before
        // those locals go away.
        actor->Tell(std::make_unique<ScriptMessage>([script](ResumableActor&) { script(); }),
                    nullptr);
        system.RunUntilIdle();
    }

    // Records "<name> ok", "<name> true|false" or "<name> failed: <text>" once the call returns.
    void Start(const std::string& name, std::function<std::string()> call)
    {
        Run([this, name, call] {
            try
            {
                // The entry is added after the call returns, so an empty trace in a test means the
                // call is still waiting.
                trace.push_back(name + " " + call());
            }
            catch (const ExceptionWrapperBase& error)
            {
                trace.push_back(name + " failed: " + error.GetWhat());
            }
            catch (const std::exception& error)
            {
                trace.push_back(name + " failed: " + error.what());
            }
        });
    }

    // A page file of `pages` pages of `pageSize` bytes (opened when small enough to hold in
    // memory), an empty bookkeeping, and the pools set up.
    void Build(std::uint64_t pages, std::uint64_t pageSize = 4096)
    {
        // May run several times in one test. It replaces the page store, allocator, map and cache
        // and resets the configured size, so a test that wants a resize sets that size after
        // Build. The trace, the updater's flags and the helper's other answers stay as the test
        // left them.
        Run([this, pages, pageSize] {
            pageStore = std::make_shared<MemCacheStore>(4, pageSize, pages);
            // The limit is 64 MiB: 120 pages of 4096 bytes are opened, while 4000 pages of 64 KiB,
            // 250 MiB in all, are not.
            if (pages * pageSize <= 64 * 1024 * 1024)
            {
                pageStore->Open(false);
            }
            auto madeAllocator = std::make_unique<CacheAllocator>(CacheAllocator::Params{
                4, std::make_unique<LRUEviction>(bookkeeping.store, transaction), bookkeeping.store,
                transaction});
            madeAllocator->SetPageCountProvider(pageStore.get());
            madeAllocator->SetResizeHelper(&resizeHelper);
            madeAllocator->Open(true);
            // Kept as a raw pointer because ownership moves into the cache below; it is valid
            // until the next Build or the reset of the cache.
            allocator = madeAllocator.get();
            auto madeMap = std::make_unique<CacheMapper>(
                CacheMapper::Params{bookkeeping.store, transaction, nullptr});
            madeMap->Open(true, 4);
            pageMap = madeMap.get();

            CacheParams params;
            params.transaction = transaction;
            params.allocator = std::move(madeAllocator);
            params.pageMap = std::move(madeMap);
            params.pageStore = pageStore;
            cache = std::make_shared<Cache>(std::move(params));
            // What eviction will ask of the cache: pages that running requests hold stay.
            allocator->SetEvictionFilter(
                [this](std::uint64_t pageId) { return !cache->GetPagesInUse().Get(pageId); });

            CacheSettings settings(pageSize, true);
            settings.SetSize(pages * pageSize);
            resizeHelper.configuredBytes = pages * pageSize;
            CacheCollaborators collaborators;
            collaborators.resizeHelper = &resizeHelper;
            cache->AdoptOpenedStores(settings, collaborators, updater);
            cache->SetUpAvailablePages();
        });
    }

    // Page units in the order available, read reserve, write reserve, used for current counts, for
    // targets and for amounts to take. A failed comparison prints them as 16/2/2.
    struct Pools
    {
        std::uint64_t available, read, write;
        friend bool operator==(const Pools&, const Pools&) = default;
        friend std::ostream& operator<<(std::ostream& stream, const Pools& pools)
        {
            return stream << pools.available << "/" << pools.read << "/" << pools.write;
        }
    };
    Pools Counts() const
    {
        return {Cache::GetAvailableCount(cache->GetAvailablePool()),
                Cache::GetAvailableCount(cache->GetReadReserve()),
                Cache::GetAvailableCount(cache->GetWriteReserve())};
    }
    Pools Targets() const
    {
        return {cache->GetAvailablePagesTarget(), cache->GetReadReserveTarget(),
                cache->GetWriteReserveTarget()};
    }
    // Takes units out of the pools as running requests would.
    void Take(const Pools& pools)
    {
        // Goes straight to the semaphores, past the reservation logic. Asking for more than a pool
        // holds fails the assertion, which ends the script and not the calling test.
        Run([this, pools] {
            ASSERT_EQ(cache->GetAvailablePool()->TryAcquire(pools.available, false),
                      pools.available);
            ASSERT_EQ(cache->GetReadReserve()->TryAcquire(pools.read, false), pools.read);
            ASSERT_EQ(cache->GetWriteReserve()->TryAcquire(pools.write, false), pools.write);
        });
    }
    void Release(std::uint64_t count)
    {
        // Freed units need not return to the pool they came from: the cache hands them out by its
        // own priorities, and the tests read those off the counts.
        Run([this, count] { cache->ReleasePages(count); });
    }

    TestActorSystem system;
    ActorRef actor;
    BookkeepingStore bookkeeping;
    // Built from bookkeeping, which must therefore stay declared before it.
    std::shared_ptr<CacheTransaction> transaction =
        std::make_shared<CacheTransaction>(bookkeeping.store);
    FakeResizeHelper resizeHelper;
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::shared_ptr<MemCacheStore> pageStore;
    CacheAllocator* allocator = nullptr;
    CacheMapper* pageMap = nullptr;
    std::shared_ptr<Cache> cache;
    std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

// Each reserve is a tenth of the pages but at least one: 20 pages give 2 and 2 with 16 left over,
// and 5 pages, whose tenth is below one, still give 1 and 1 with 3 left.
TEST_F(CacheSizingTest, ReservesATenthOfThePagesForReadsAndForWrites)
{
    struct Case
    {
        std::uint64_t pages;
        Pools targets;
    };
    for (const Case& test : {Case{20, {16, 2, 2}}, Case{5, {3, 1, 1}}, Case{4, {2, 1, 1}},
                             Case{1000, {800, 100, 100}}})
    {
        SCOPED_TRACE(test.pages);
        LogCapture capture;
        Build(test.pages);
        EXPECT_EQ(Targets(), test.targets);
        EXPECT_EQ(Counts(), test.targets);
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Opened cache with availablePages=" +
                                                         std::to_string(test.targets.available)));
    }
}

TEST_F(CacheSizingTest, LockedPagesStayOutOfThePoolsAndRefillTheReservesFirst)
{
    Build(20);
    Run([this] {
        TransactionScope scope(transaction.get());
        // Five of the 20 pages are locked. The recount in the next script starts from the 15 still
        // free, so the available pool bears the loss: 15 - 2 - 2 = 11.
        allocator->Lock(allocator->New(5));
        scope.Commit();
    });
    Run([this] { cache->SetUpAvailablePages(); });
    // 15 free pages: the reserves are filled before the available pool.
    EXPECT_EQ(Counts(), (Pools{11, 2, 2}));
}

// Take empties the three pools, so each Release shows the order of filling. Of 3 units, 2 fill the
// read reserve and 1 goes to the write reserve; of the next 5, 1 completes the write reserve and 4
// reach the available pool.
TEST_F(CacheSizingTest, FreedPagesPayAShrinkThenRefillReadWriteAndAvailableInThatOrder)
{
    Build(20);
    Take({16, 2, 2});
    Release(3);
    EXPECT_EQ(Counts(), (Pools{0, 2, 1}));
    Release(5);
    EXPECT_EQ(Counts(), (Pools{4, 2, 2}));

    Take({4, 2, 2});
    Start("priority", [this] {
        // A waiter with priority puts the available pool ahead of the reserves until it is served.
        // Of the 4 units released, 3 go to it and the last one starts the read reserve.
        cache->AwaitAcquireWithPriority(cache->GetAvailablePool(), 3);
        return std::string("ok");
    });
    EXPECT_TRUE(trace.empty());
    Release(4);
    EXPECT_EQ(trace, Trace{"priority ok"});
    EXPECT_EQ(Counts(), (Pools{0, 1, 0}));
    // Once served, the pool is no longer owed anything.
    Release(2);
    EXPECT_EQ(Counts(), (Pools{0, 2, 1}));
}

// A pool is low when it falls strictly below its headroom, and one low pool is enough. Taking 640
// of 3200 leaves exactly 2560, which is not low; taking 641 is.
TEST_F(CacheSizingTest, RunningLowCountsAgainstTheHeadroomOf64KiBPages)
{
    // 4000 pages of 64 KiB: targets 3200/400/400; the headroom is 2560 and 320 pages.
    Build(4000, 65536);
    struct Case
    {
        const char* name;
        Pools taken;
        bool low;
    };
    for (const Case& test :
         {Case{"full", {0, 0, 0}, false}, Case{"2560 available", {640, 0, 0}, false},
          Case{"2559 available", {641, 0, 0}, true}, Case{"320 read", {0, 80, 0}, false},
          Case{"319 read", {0, 81, 0}, true}, Case{"319 write", {0, 0, 81}, true}})
    {
        SCOPED_TRACE(test.name);
        Take(test.taken);
        bool low = false;
        Run([this, &low] { low = cache->IsRunningLowOnPages(); });
        EXPECT_EQ(low, test.low);
        Release(test.taken.available + test.taken.read + test.taken.write);
        // The cache is built once for the whole table, so the pools must be back at their targets
        // before the next case takes from them.
        ASSERT_EQ(Counts(), (Pools{3200, 400, 400}));
    }
}

TEST_F(CacheSizingTest, AnExhaustedPoolAsksForAResizeOnlyBelowTheConfiguredSize)
{
    Build(20);
    // The helper agrees to growth throughout, so the two halves differ in the configured size
    // alone: 20 pages equal the page file, 40 exceed it.
    resizeHelper.expand = true;
    Take({16, 0, 0});
    EXPECT_TRUE(resizeHelper.scheduled.empty()); // the page file already has the configured size
    Release(16);
    resizeHelper.configuredBytes = 40 * 4096;
    Take({16, 0, 0});
    EXPECT_EQ(resizeHelper.scheduled, std::vector<std::uint64_t>{0});
}

// A read draws on the available pool and the read reserve and leaves the write reserve alone. It
// does not wait: if the sum falls short, here 3 + 1 for 5 blocks, it returns 0, puts back what it
// took and asks the write-back for an urgent run.
TEST_F(CacheSizingTest, ReadReservationsTakeTheReadReserveAllOrNothing)
{
    Build(20);
    Take({13, 1, 0}); // 3 available, 1 in the read reserve
    std::uint64_t got = 99;
    Run([&] { got = cache->TryReserveReadPages({0, 5}); });
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(updater->urgentRequests, 1);
    // The 3 pages taken went back, refilling the read reserve first.
    EXPECT_EQ(Counts(), (Pools{2, 2, 2}));

    Run([&] { got = cache->TryReserveReadPages({0, 4}); });
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(Counts(), (Pools{0, 0, 2}));

    // Pinned pages come from the available pool alone.
    Release(4);
    EXPECT_EQ(Counts(), (Pools{2, 2, 2}));
    // The 2 units in the read reserve would have covered the third page, but a pinned request does
    // not touch them.
    Run([&] { got = cache->TryReservePinnedPages({0, 3}); });
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Counts(), (Pools{2, 2, 2}));
}

// Intervals are half-open, so 7 to 7 is empty and reserves nothing. 5 to 25 needs exactly the 20
// pages of the file, 5 to 26 needs 21 and is refused, and the reversed 9 to 3 is refused with the
// same message. A refusal must leave the pools untouched, as the final count shows.
TEST_F(CacheSizingTest, IntervalsAreSizedAgainstThePageFile)
{
    Build(20);
    Run([this] {
        EXPECT_EQ(cache->CalculateRequiredPages({7, 7}), 0u);
        EXPECT_EQ(cache->TryReserveReadPages({7, 7}), 0u);
        EXPECT_EQ(cache->AwaitReserveWritePages({7, 7}), 0u);
        EXPECT_EQ(cache->TryReservePinnedPages({7, 7}), 0u);
        EXPECT_EQ(cache->CalculateRequiredPages({5, 25}), 20u);
        for (const BlockInterval interval : {BlockInterval{5, 26}, BlockInterval{9, 3}})
        {
            try
            {
                cache->TryReserveReadPages(interval);
                ADD_FAILURE() << "no exception for " << interval;
            }
            catch (const InvalidArgumentException& error)
            {
                EXPECT_NE(
                    std::string(error.what()).find("The request is too big to fit in the cache."),
                    std::string::npos);
            }
        }
    });
    EXPECT_EQ(Counts(), (Pools{16, 2, 2}));
}

// A write takes from the available pool and the write reserve. Here the first gives 3 units and
// the second is empty, so 2 are lacking. When the write-back cannot free pages the wait might not
// end, so the call throws and returns the 3: 2 to the write reserve and 1 to the available pool.
TEST_F(CacheSizingTest, AFullCacheRefusesWritesItCannotEmptyAndReturnsWhatItTook)
{
    struct Case
    {
        bool accessible;
        bool writesEnabled;
        std::string outcome;
    };
    // An unreachable object store takes precedence over disabled writes: with both flags off, the
    // first message is the one reported.
    for (const Case& test : {Case{false, true, "write failed: Object store is not accessible."},
                             Case{false, false, "write failed: Object store is not accessible."},
                             Case{true, false, "write failed: Offline mode - cache full!"}})
    {
        SCOPED_TRACE(test.outcome);
        trace.clear();
        Build(20);
        updater->accessible = test.accessible;
        updater->writesEnabled = test.writesEnabled;
        Take({13, 0, 2});
        Start("write", [this] { return std::to_string(cache->AwaitReserveWritePages({0, 5})); });
        EXPECT_EQ(trace, Trace{test.outcome});
        // The 3 pages taken from the available pool went back, refilling the write reserve first.
        EXPECT_EQ(Counts(), (Pools{1, 2, 2}));
    }

    // While the page file may still grow, an offline write waits for the resize instead.
    trace.clear();
    Build(20);
    updater->accessible = false;
    // writesEnabled is still false from the last case, so both obstacles are present and the
    // larger configured size is what turns the refusal into a wait.
    resizeHelper.configuredBytes = 40 * 4096;
    Take({13, 0, 2});
    Start("write", [this] { return std::to_string(cache->AwaitReserveWritePages({0, 5})); });
    EXPECT_TRUE(trace.empty());
    Release(2);
    EXPECT_EQ(trace, Trace{"write 5"});
}

// While the write-back can run, a short write keeps the 3 units it has, asks for an urgent run and
// waits for the other 2. One freed unit is not enough to finish it; the second completes the 5.
TEST_F(CacheSizingTest, AWriteWaitsForTheWriteReserveWhileTheWriteBackEmptiesTheCache)
{
    Build(20);
    Take({13, 0, 2});
    Start("write", [this] { return std::to_string(cache->AwaitReserveWritePages({0, 5})); });
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(updater->urgentRequests, 1);
    Release(1); // to the write reserve, not yet enough
    EXPECT_TRUE(trace.empty());
    Release(1);
    EXPECT_EQ(trace, Trace{"write 5"});
    EXPECT_EQ(Counts(), (Pools{0, 2, 0}));

    // A closing cache fails the waiter, which gives its pages back.
    Release(4);
    // The release left 2 units in each pool. With the write reserve emptied again, a 3-page write
    // takes the 2 available units and waits for 1 more.
    Take({0, 0, 2});
    Start("second", [this] { return std::to_string(cache->AwaitReserveWritePages({0, 3})); });
    EXPECT_EQ(Counts(), (Pools{0, 2, 0}));
    Run([this] { cache->RejectPageWaiters(); });
    EXPECT_EQ(trace.back(), "second failed: Cache stopping.");
    EXPECT_EQ(Counts(), (Pools{0, 2, 2}));
}

// AddMissingPages maps the blocks of the interval that the given list lacks, returns just those,
// and merges them into the list in block order. With 11 and 13 present, the interval 10 to 15 adds
// 10, 12 and 14.
TEST_F(CacheSizingTest, MissingPagesTakeTheBlockIdsOfTheGapsAndKeepTheListSorted)
{
    Build(20);
    Run([this] {
        const ExtendedObjectId id(FileId(1, 7));
        TransactionScope scope(transaction.get());
        PagesInUseGuard seed(&cache->GetPagesInUse());
        PageDescriptors ignored;
        cache->AddMissingPages(id, &ignored, {11, 12}, &seed);
        // The call adds the new pages to the list it is given, so the list is emptied before it is
        // passed on for another interval.
        ignored.clear();
        cache->AddMissingPages(id, &ignored, {13, 14}, &seed);
        seed.Release();

        PageDescriptors existing = pageMap->GetPages(id, {10, 15});
        ASSERT_EQ(existing.size(), 2u);
        PagesInUseGuard guard(&cache->GetPagesInUse());
        const PageDescriptors added = cache->AddMissingPages(id, &existing, {10, 15}, &guard);
        scope.Commit();

        std::vector<std::uint32_t> addedBlocks;
        for (const PageDescriptor& page : added)
        {
            addedBlocks.push_back(page.blockId);
            EXPECT_TRUE(cache->GetPagesInUse().Get(page.pageId));
            EXPECT_EQ(page.objectId, FileId(1, 7));
        }
        EXPECT_EQ(addedBlocks, (std::vector<std::uint32_t>{10, 12, 14}));
        std::vector<std::uint32_t> blocks;
        for (const PageDescriptor& page : existing)
        {
            blocks.push_back(page.blockId);
        }
        EXPECT_EQ(blocks, (std::vector<std::uint32_t>{10, 11, 12, 13, 14}));
        EXPECT_EQ(pageMap->GetPages(id, {10, 15}).size(), 5u);
        // The guard holds the three new pages, not the two that were found in the map.
        EXPECT_EQ(guard.GetCount(), 3u);
        guard.Release();
        EXPECT_FALSE(cache->GetPagesInUse().Get(added[0].pageId));

        PageDescriptors none = pageMap->GetPages(id, {10, 15});
        EXPECT_TRUE(cache->AddMissingPages(id, &none, {10, 15}, &guard).empty());
    });
}

// A cache of 4 pages whose blocks 0 and 1 of file 1 a running request holds: only the pages of
// blocks 2 and 3 may be evicted for another file.
TEST_F(CacheSizingTest, AShortAllocationPairsPagesWithBlocksByIdAndAWriteGetsNone)
{
    // The first pass uses AddMissingPages, which may deliver fewer pages than asked for; the
    // second uses AddAllMissingPages, which throws instead.
    for (const bool requireAll : {false, true})
    {
        SCOPED_TRACE(requireAll);
        Build(4);
        Run([this, requireAll] {
            const ExtendedObjectId held(FileId(1, 1));
            const ExtendedObjectId other(FileId(1, 2));
            PagesInUseGuard running(&cache->GetPagesInUse());
            {
                TransactionScope scope(transaction.get());
                PageDescriptors pages;
                cache->AddMissingPages(held, &pages, {0, 2}, &running);
                // This guard ends with the inner block, which makes the pages of blocks 2 and 3
                // evictable. The guard named running lives to the end of the script and protects
                // blocks 0 and 1 through the eviction filter set in Build.
                PagesInUseGuard finished(&cache->GetPagesInUse());
                pages.clear();
                cache->AddMissingPages(held, &pages, {2, 4}, &finished);
                scope.Commit();
            }
            TransactionScope scope(transaction.get());
            PageDescriptors existing;
            PagesInUseGuard guard(&cache->GetPagesInUse());
            if (!requireAll)
            {
                const PageDescriptors added =
                    cache->AddMissingPages(other, &existing, {0, 3}, &guard);
                // Three blocks are wanted and two pages can be had, so the lowest block ids get
                // them: 0 and 1 are mapped and block 2 stays missing.
                ASSERT_EQ(added.size(), 2u);
                EXPECT_EQ(added[0].blockId, 0u);
                EXPECT_EQ(added[1].blockId, 1u);
                EXPECT_EQ(existing.size(), 2u);
                EXPECT_EQ(pageMap->GetPages(other, {0, 3}).size(), 2u);
                scope.Commit();
                return;
            }
            try
            {
                cache->AddAllMissingPages(other, &existing, {0, 3}, &guard);
                ADD_FAILURE() << "no exception";
            }
            catch (const InvalidStateException& error)
            {
                EXPECT_NE(std::string(error.what()).find("got 2 of 3"), std::string::npos)
                    << error.what();
            }
            // After the failure the list, the guard and the map show no trace of the attempt. The
            // two evicted pages do not go back to their former file; they stay free in the
            // allocator.
            EXPECT_TRUE(existing.empty());
            EXPECT_EQ(guard.GetCount(), 0u);
            EXPECT_TRUE(pageMap->GetPages(other, {0, 3}).empty());
            EXPECT_EQ(allocator->GetFreePageCount(), 2u);
            scope.Commit();
        });
    }
}

// The request that added the pages holds their units in its reservation and gives them back
// itself; unmapping returns only the unit of a page that was locked, which no reservation holds.
TEST_F(CacheSizingTest, UnusedPagesAreUnmappedFreedAndReturnedToThePools)
{
    Build(20);
    Take({4, 0, 0}); // the reservation of a request writing blocks 4 to 7
    Run([this] {
        const std::uint64_t freeBefore = allocator->GetFreePageCount();
        const ExtendedObjectId id(FileId(1, 7));
        TransactionScope scope(transaction.get());
        PageDescriptors existing;
        PagesInUseGuard guard(&cache->GetPagesInUse());
        PageDescriptors added = cache->AddMissingPages(id, &existing, {4, 8}, &guard);
        // Block 7 was written and locked: its unit left the reservation.
        ASSERT_EQ(allocator->Lock({added.back()}), 1u);
        // After Take the available pool holds 12. Unmapping frees four pages but returns one unit,
        // for the locked page, which makes 13; the request's own Release returns the other three.
        // Returning four here would count those three twice.
        cache->UnmapUnusedPages(id, added);
        scope.Commit();
        EXPECT_TRUE(pageMap->GetPages(id, {4, 8}).empty());
        EXPECT_EQ(allocator->GetFreePageCount(), freeBefore);
    });
    EXPECT_EQ(Counts(), (Pools{13, 2, 2}));
    Release(3); // what is left of the reservation
    EXPECT_EQ(Counts(), (Pools{16, 2, 2}));
}

// The tag in the block's aux data is the expected checksum and the caller's is the actual one. The
// log prints both in hex, so abc appears as 616263 and x as 78. An aux area that cannot be read is
// a mismatch even when the tag agrees, and it is logged with the block id.
TEST_F(CacheSizingTest, ChecksumsMatchTheTagAndADamagedAuxAreaMatchesNothing)
{
    Build(4);
    const auto tagged = [](const AuxData& entries) {
        Block block(3, BlockBuffer());
        block.SetAuxData(entries);
        return block;
    };
    Block damaged = tagged({{"tag", "abc"}});
    damaged.buffer.GetAuxBuffer().Fill('\0', 5, 4); // a header length of 0
    struct Case
    {
        const char* name;
        Block block;
        std::string checksum;
        bool matches;
        std::string logged;
    };
    // The embedded zero in the longer case makes a 4-byte string, so the comparison must go by
    // length and not stop at a terminator.
    const std::vector<Case> cases = {
        {"equal", tagged({{"tag", "abc"}, {"z", "1"}}), "abc", true, ""},
        {"different", tagged({{"tag", "abc"}}), "abd", false,
         "Checksum mismatch. Expected= 616263, actual= 616264"},
        {"longer", tagged({{"tag", "abc"}}), std::string("abc\0", 4), false, "Checksum mismatch."},
        {"no tag, empty", tagged({{"z", "1"}}), "", true, ""},
        {"no tag", tagged({{"z", "1"}}), "x", false, "Expected= , actual= 78"},
        {"no buffer", Block(), "", true, ""},
        {"damaged area", std::move(damaged), "abc", false, "Damaged aux area of block 3"},
        {"damaged metadata", tagged({{"tag", "abc"}, {"metadata", "not an operation"}}), "abc",
         false, "Damaged aux area of block 3"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        LogCapture capture;
        // Starts as the wrong answer so that the check fails unless the call sets it.
        bool matches = !test.matches;
        Run([&] { matches = cache->VerifyChecksum(test.checksum, test.block); });
        EXPECT_EQ(matches, test.matches);
        if (!test.logged.empty())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Error, test.logged));
        }
    }
}

// Growing needs room for the added pages plus 5 GiB that must stay free. From 20 to 30 pages that
// is 10 * 4096 = 40960 bytes above the 5 GiB; one byte less gives ExpandFailed and changes
// nothing. If the disk cannot be read, the growth goes ahead without that check.
TEST_F(CacheSizingTest, ExpandingGrowsThePageFileAndThePoolsWhenTheDiskHasRoom)
{
    constexpr std::uint64_t fiveGiB = 5368709120;
    struct Case
    {
        const char* name;
        std::uint64_t availableDisk;
        bool readable;
        CacheResizeStatus status;
        std::uint64_t pages;
        Pools targets;
    };
    for (const Case& test :
         {Case{"room", fiveGiB + 10 * 4096, true, CacheResizeStatus::ResizeDone, 30, {24, 3, 3}},
          Case{"one byte short",
               fiveGiB + 10 * 4096 - 1,
               true,
               CacheResizeStatus::ExpandFailed,
               20,
               {16, 2, 2}},
          Case{"unreadable disk", 0, false, CacheResizeStatus::ResizeDone, 30, {24, 3, 3}}})
    {
        SCOPED_TRACE(test.name);
        Build(20);
        resizeHelper.expand = true;
        resizeHelper.growTo = 30;
        resizeHelper.configuredBytes = 30 * 4096;
        resizeHelper.availableDisk = test.availableDisk;
        resizeHelper.diskReadable = test.readable;
        CacheResizeStatus status{};
        Run([&] { status = cache->ApplyConfiguredSize(); });
        EXPECT_EQ(status, test.status);
        EXPECT_EQ(cache->GetLastResizeStatus(), test.status);
        // Page file, settings, targets and counts must move together, or the pools would promise
        // pages that the file does not have.
        EXPECT_EQ(pageStore->GetPageCount(), test.pages);
        EXPECT_EQ(cache->GetSettings().pageCount, test.pages);
        EXPECT_EQ(Targets(), test.targets);
        EXPECT_EQ(Counts(), test.targets);
    }

    // At the configured size nothing is logged and the last status stands.
    LogCapture capture;
    // The 100 extra bytes are less than a page, so 122980 bytes still mean 30 pages and there is
    // nothing to do.
    resizeHelper.configuredBytes = 30 * 4096 + 100;
    CacheResizeStatus status{};
    Run([&] { status = cache->ApplyConfiguredSize(); });
    EXPECT_EQ(status, CacheResizeStatus::ResizeDone);
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Resizing cache from "));
}

// Shrinking to 10 pages means targets of 8, 1 and 1, so 10 units have to be retired. The available
// pool is empty, so the call waits until released pages supply its share. A close in the meantime
// makes it return false, and the old targets come back in full.
TEST_F(CacheSizingTest, ShrinkingWaitsForPagesInUseAndACloseRestoresEveryTarget)
{
    for (const bool close : {false, true})
    {
        SCOPED_TRACE(close);
        trace.clear();
        Build(20);
        Take({16, 0, 0});
        Start("shrink", [this] {
            return std::string(cache->ShrinkPageReservations(10 * 4096) ? "true" : "false");
        });
        EXPECT_TRUE(trace.empty());
        if (close)
        {
            Run([this] { cache->RejectPageWaiters(); });
            EXPECT_EQ(trace, Trace{"shrink false"});
            Release(16);
            EXPECT_EQ(Targets(), (Pools{16, 2, 2}));
            EXPECT_EQ(Counts(), (Pools{16, 2, 2}));
            continue;
        }
        Release(16);
        EXPECT_EQ(trace, Trace{"shrink true"});
        EXPECT_EQ(Targets(), (Pools{8, 1, 1}));
        EXPECT_EQ(Counts(), (Pools{8, 1, 1}));
    }
}

// The refusal leaves targets and counts as they were, although enough free units for the shrink
// were at hand: the pinned data decides.
TEST_F(CacheSizingTest, PinnedDataLargerThanTheNewSizeRefusesTheShrink)
{
    Build(20);
    LogCapture capture;
    Run([this] {
        const ExtendedObjectId id(FileId(1, 7));
        TransactionScope scope(transaction.get());
        PageDescriptors existing;
        PagesInUseGuard guard(&cache->GetPagesInUse());
        PageDescriptors added = cache->AddMissingPages(id, &existing, {0, 8}, &guard);
        for (PageDescriptor& page : added)
        {
            // Eight pages of 4096 bytes make the 32 KiB named in the warning.
            page.storedBytes = 4096;
        }
        pageMap->PinPages(added);
        scope.Commit();
        EXPECT_FALSE(cache->ShrinkPageReservations(10 * 4096));
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Cannot shrink cache to 40KiB due to 32KiB"));
    EXPECT_EQ(Targets(), (Pools{16, 2, 2}));
    EXPECT_EQ(Counts(), (Pools{16, 2, 2}));
}

// A waiting shrink has to be checked again when pages are pinned. The shrink to 10 pages is owed
// 16 - 8 = 8 available units. With 8 pages pinned the sum is 16 and fits the old target; the ninth
// makes 17 and the shrink gives up.
TEST_F(CacheSizingTest, PagesPinnedDuringAShrinkStopItWhenTheyNoLongerFit)
{
    Build(20);
    Take({16, 0, 0});
    Start("shrink", [this] {
        return std::string(cache->ShrinkPageReservations(10 * 4096) ? "true" : "false");
    });
    const auto pin = [this](std::uint32_t first, std::uint32_t end) {
        Run([this, first, end] {
            const ExtendedObjectId id(FileId(1, 7));
            TransactionScope scope(transaction.get());
            PageDescriptors existing;
            PagesInUseGuard guard(&cache->GetPagesInUse());
            PageDescriptors added = cache->AddMissingPages(id, &existing, {first, end}, &guard);
            pageMap->PinPages(added);
            scope.Commit();
            // Runs while the shrink's own script is suspended, and ends that wait when the pins no
            // longer fit.
            cache->CheckShrink();
        });
    };
    LogCapture capture;
    pin(0, 8); // 8 pinned + 8 owed still fit the available target of 16
    EXPECT_TRUE(trace.empty());
    pin(8, 9);
    EXPECT_EQ(trace, Trace{"shrink false"});
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Cannot shrink cache due to 9 pinned pages."));
    Release(16);
    EXPECT_EQ(Targets(), (Pools{16, 2, 2}));
    EXPECT_EQ(Counts(), (Pools{16, 2, 2}));
}

// A page file of 120 pages whose pages 0 to 110 hold clean blocks, shrunk to 100: the 9 free
// pages at the top go at once and the reclaim is asked for the 11 below them, from the top down;
// a page a running request holds stops the reclaim there, and the contraction stays pending until
// that page is let go.
TEST_F(CacheSizingTest, AContractionTrimsTheFreeTopAndReclaimsDownToThePageInUse)
{
    struct Case
    {
        const char* name;
        std::uint64_t heldPage; // PageDescriptor::noPage: none
        CacheResizeStatus status;
        std::uint64_t pagesLeft;
    };
    // The file can be cut down to the page after the held one, so holding page 105 leaves 106
    // pages and holding page 110 leaves 111.
    for (const Case& test :
         {Case{"nothing held", PageDescriptor::noPage, CacheResizeStatus::ResizeDone, 100},
          Case{"page 105 held", 105, CacheResizeStatus::ContractionPending, 106},
          Case{"the top page held", 110, CacheResizeStatus::ContractionPending, 111}})
    {
        SCOPED_TRACE(test.name);
        Build(120);
        const ExtendedObjectId id(FileId(1, 7));
        std::unique_ptr<PagesInUseGuard> held;
        Run([&] {
            PageDescriptors added;
            {
                TransactionScope scope(transaction.get());
                PageDescriptors pages;
                PagesInUseGuard adding(&cache->GetPagesInUse());
                added = cache->AddMissingPages(id, &pages, {0, 111}, &adding);
                // As a read leaves them: clean and evictable.
                allocator->Touch(added);
                scope.Commit();
            }
            // The held page is picked by id below, so the test depends on the 111 blocks having
            // filled pages 0 to 110.
            ASSERT_EQ(allocator->GetLastUsedPageId(), 110u);
            // Owned by the test body and not by the script, so that the page stays in use across
            // the scripts that follow.
            held = std::make_unique<PagesInUseGuard>(&cache->GetPagesInUse());
            for (const PageDescriptor& page : added)
            {
                if (page.pageId == test.heldPage)
                {
                    held->Add({page});
                }
            }
        });
        const auto mapped = [&] {
            std::uint64_t count = 0;
            Run([&] { count = pageMap->GetPages(id, {0, 111}).size(); });
            return count;
        };
        resizeHelper.configuredBytes = 100 * 4096;
        CacheResizeStatus status{};
        Run([&] { status = cache->ApplyConfiguredSize(); });
        EXPECT_EQ(status, test.status);
        EXPECT_EQ(pageStore->GetPageCount(), test.pagesLeft);
        EXPECT_EQ(mapped(), std::min<std::uint64_t>(test.pagesLeft, 111));
        // The pools take the new size at once, even while the page file is still larger than that.
        EXPECT_EQ(Targets(), (Pools{80, 10, 10}));
        EXPECT_EQ(Counts(), (Pools{80, 10, 10}));

        Run([&] {
            held.reset();
            // With the held page let go, the contraction resumes and ends at 100 pages. In the
            // case where nothing was held it is already done, and the result stays the same.
            cache->ContinueContraction();
        });
        EXPECT_EQ(cache->GetLastResizeStatus(), CacheResizeStatus::ResizeDone);
        EXPECT_EQ(pageStore->GetPageCount(), 100u);
        EXPECT_EQ(mapped(), 100u);
    }
}

// Random takes, releases, growths and shrinks, some interrupted by a close: whenever nobody
// waits, the pages in the pools and those held by requests add up to the targets.
TEST_F(CacheSizingTest, PagesAreNeverLostOrMadeUpWhateverTheOrderOfResizes)
{
    // A fixed seed gives the same sequence on each run, so a failing step can be reproduced by its
    // number.
    std::mt19937 random(1842);
    Build(40);
    std::uint64_t held = 0;
    for (int step = 0; step < 400; ++step)
    {
        const unsigned action = random() % 4;
        if (action == 0)
        {
            Run([&] {
                Semaphore* pools[] = {cache->GetAvailablePool(), cache->GetReadReserve(),
                                      cache->GetWriteReserve()};
                held += pools[random() % 3]->TryAcquire(random() % 8, true);
            });
        }
        else if (action == 1 && held > 0)
        {
            const std::uint64_t count = 1 + random() % held;
            held -= count;
            Release(count);
        }
        else if (action == 2 && cache->GetTotalTarget() < 200)
        {
            Run([&] { cache->GrowPageReservations(cache->GetTotalTarget() + 1 + random() % 20); });
        }
        else if (action == 3 && cache->GetTotalTarget() > 8)
        {
            const std::uint64_t total = cache->GetTotalTarget();
            // The new size lies between half the total and just under it: from 40 pages, 20 to 39.
            // The condition of more than 8 pages keeps the divisor above 0.
            const std::uint64_t newPages = total / 2 + random() % (total / 2);
            trace.clear();
            Start("shrink", [&] {
                return std::string(cache->ShrinkPageReservations(newPages * 4096) ? "true"
                                                                                  : "false");
            });
            // A waiting shrink is resolved in one of two ways: about half of the time the requests
            // let go of what they hold, and if it still waits the cache closes. Either way one
            // trace entry must exist before the sums are compared, since units collected by a
            // waiting shrink may be in no pool.
            if (trace.empty() && random() % 2 == 0)
            {
                Release(held);
                held = 0;
            }
            if (trace.empty())
            {
                Run([&] { cache->RejectPageWaiters(); });
            }
            ASSERT_EQ(trace.size(), 1u);
            if (trace[0] == "shrink true")
            {
                EXPECT_EQ(cache->GetTotalTarget(), newPages);
            }
            else
            {
                // A shrink that was broken off restores the whole former total, not a part of it.
                EXPECT_EQ(cache->GetTotalTarget(), total);
            }
        }
        const Pools counts = Counts();
        // With 5 units held against a target of 40, the pools must hold 35. A lost unit makes the
        // sum too small, one returned twice makes it too large.
        ASSERT_EQ(counts.available + counts.read + counts.write + held, cache->GetTotalTarget())
            << "step " << step;
    }
}

} // namespace CacheSizingTestLocal
