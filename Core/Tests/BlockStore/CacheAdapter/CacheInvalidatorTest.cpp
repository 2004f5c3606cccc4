#include "BlockStore/Cache/CacheInvalidator.h"

#include "Actors/ActorHost.h"
#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/Interfaces/CacheInternal.h"
#include "BlockStore/Cache/InvalidationIntervalsRequest.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/LogStore/BlockStoreAux.h"
#include "Common/LogCapture.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace CacheInvalidatorTestLocal {

using namespace BlockStore;
using CacheRequestFixtureLocal::DataOf;
using CacheRequestFixtureLocal::SwitchableUpdater;
using CacheRequestFixtureLocal::TaggedBlock;

constexpr std::uint64_t pageSize = 4096;
constexpr std::uint64_t pageCount = 64;

// One GetBlockVersions the store below received.
struct VersionsCall
{
    FileId file;
    std::vector<std::uint32_t> indexes;
};

// The store below the cache: the stage-test store, which also reports a version per block, both
// with the blocks it reads and to GetBlockVersions. A version query can be held until the test
// releases it, made to fail, and counts the cancellations that reach it.
class VersionedStore : public CallableActor<StageTest::NextStore, BlockStoreAux>
{
public:
    std::vector<Block> Get(GetRequest* request) override
    {
        std::vector<Block> blocks = NextStore::Get(request);
        for (const Block& block : blocks)
        {
            const auto index = static_cast<std::uint32_t>(block.index);
            request->versions.push_back({index, VersionOf(request->id.fileId, index)});
        }
        return blocks;
    }

    // Answers with the versions as they are when the query arrives.
    void GetBlockVersions(BlockVersionRequest* request) override
    {
        VersionsCall call{request->fileId, {}};
        for (BlockVersion& entry : request->versions)
        {
            call.indexes.push_back(entry.index);
            entry.version = VersionOf(request->fileId, entry.index);
        }
        versionCalls.push_back(call);
        if (holdVersions)
        {
            CancelRecord* record = GetCurrentCancelRecord();
            record->cancelAction = [this] { ++cancelledVersionCalls; };
            auto signal = std::make_shared<CompletionSignal>();
            held.push_back(signal);
            signal->Await();
            record->cancelAction = nullptr;
        }
        const auto failing = std::find(failingFiles.begin(), failingFiles.end(), request->fileId);
        if (failing != failingFiles.end())
        {
            failingFiles.erase(failing);
            THROW_EXCEPTION(IoException("layout unreadable"));
        }
    }

    // A version distinct per file, block and generation, so that a page compared against
    // another block's entry never looks current by chance.
    Version VersionOf(const FileId& file, std::uint32_t index) const
    {
        const auto found = generations.find({file, index});
        const std::uint64_t generation = found == generations.end() ? 0 : found->second;
        return Version(7, 1000 * generation + index + 1);
    }
    // Another client rewrote the block.
    void Rewrite(const FileId& file, std::uint32_t index) { ++generations[{file, index}]; }

    void ReleaseOldest()
    {
        auto signal = held.front();
        held.erase(held.begin());
        signal->NotifyOne();
    }

    std::vector<VersionsCall> versionCalls;
    bool holdVersions = false;
    // The next query of each listed file fails.
    std::vector<FileId> failingFiles;
    int cancelledVersionCalls = 0;
    std::vector<std::shared_ptr<CompletionSignal>> held;

private:
    std::map<std::pair<FileId, std::uint32_t>, std::uint64_t> generations;
};

// The block cache actor as the invalidator meets it: it answers the intervals query with the
// real intervals request over its cache, runs processing when asked as the block cache actor
// does (one message pending at most, after the delay), and runs test scripts.
class InvalidationHost : public CallableActor<CacheInternal>,
                         public InvalidationScheduler,
                         public FileNodeUpdater
{
public:
    std::list<BlockInterval> GetInvalidationIntervals(const INodeId& id) override
    {
        return InvalidationIntervalsRequest().AwaitGet(cache.get(), id);
    }

    void ProcessInvalidations() override
    {
        processingScheduled = false;
        ++runs;
        if (invalidator)
        {
            invalidator->ProcessPersistedInvalidations();
        }
    }

    void ScheduleInvalidationProcessing(std::uint64_t delayMilliseconds) override
    {
        schedules.push_back(delayMilliseconds);
        if (processingScheduled)
        {
            return;
        }
        processingScheduled = true;
        const ActorRef self = GetSelf().lock();
        auto call = MakeMethodCall(&CacheInternal::ProcessInvalidations);
        call->SetPriority(GetCurrentPriority());
        auto query = std::make_unique<Query<void>>(GetSelf(), std::move(call),
                                                   std::make_unique<Promise<void>>(self));
        if (delayMilliseconds == 0)
        {
            self->Tell(std::move(query), nullptr);
            return;
        }
        SendDelayed(static_cast<std::int64_t>(delayMilliseconds), self, std::move(query));
    }

    void ClearLocalMetadata() override {}
    void UpdateLocalMetadata(const FileId&, const FileMetadataOperation&) override {}
    void UpdateGlobalMetadata(const FileId&, const FileMetadataOperation&) override {}

    void UnknownMessageHandler(std::unique_ptr<Message> message) override
    {
        if (auto* script = dynamic_cast<ScriptMessage*>(message.get()))
        {
            script->Run(*this);
            return;
        }
        CallableActor::UnknownMessageHandler(std::move(message));
    }

    std::shared_ptr<Cache> cache;
    InvalidationPersistenceBase* persistence = nullptr;
    std::unique_ptr<CacheInvalidator> invalidator;
    std::vector<std::uint64_t> schedules;
    bool processingScheduled = false;
    int runs = 0;
};

// Forwards to the cache's persistence; Add and Remove write their records and then fail, as a
// bookkeeping store failing halfway would.
class FailingPersistence final : public InvalidationPersistenceBase
{
public:
    explicit FailingPersistence(InvalidationPersistenceBase* inner)
        : inner(inner)
    {}

    void PerformConsistencyCheck() override { inner->PerformConsistencyCheck(); }
    std::uint64_t LoadCount() override { return inner->LoadCount(); }
    void Close() override { inner->Close(); }
    PersistedInvalidation Add(const FileId& fileId) override
    {
        inner->Add(fileId);
        THROW_EXCEPTION(IoException("bookkeeping write failed"));
    }
    void Remove(const PersistedInvalidation& invalidation) override
    {
        inner->Remove(invalidation);
        THROW_EXCEPTION(IoException("bookkeeping write failed"));
    }
    std::optional<PersistedInvalidation> GetNext(std::uint64_t startTime) override
    {
        return inner->GetNext(startTime);
    }
    std::optional<PersistedInvalidation> Get(const FileId& fileId) override
    {
        return inner->Get(fileId);
    }
    std::uint64_t GetCount() override { return inner->GetCount(); }
    std::uint64_t GetOldestTime() override { return inner->GetOldestTime(); }

private:
    InvalidationPersistenceBase* inner;
};

// An in-memory cache on its host with a started invalidator (request limit 64) over it, and the
// versioned store below; the test thread runs the actors on a virtual clock.
class CacheInvalidatorTest : public ::testing::Test
{
protected:
    // Runs the function on the host's fiber and the actors until it returned; its result or
    // what it threw.
    template <typename Function>
    auto Run(Function function)
    {
        auto future = Start(std::move(function));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
            if (system.RunUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return future.get();
    }

    // Starts the function on the host's fiber and runs the actors until idle.
    template <typename Function>
    auto Start(Function function)
    {
        auto future = ActorsTest::SendScript(actor, std::move(function));
        system.RunUntilIdle();
        return future;
    }

    CacheInvalidatorTest()
    {
        below = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore", [this] {
            auto made = std::make_unique<VersionedStore>();
            store = made.get();
            return made;
        });
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
            auto made = std::make_unique<InvalidationHost>();
            host = made.get();
            return made;
        });
        system.RunUntilIdle();
        Run([&] {
            CacheParams params =
                BlockStoreTest::MakeInMemoryCacheParams(pageSize, pageCount, below);
            host->persistence = params.invalidationPersistence.get();
            host->cache = std::make_shared<Cache>(std::move(params));
            CacheSettings settings(pageSize, true);
            settings.SetSize(pageSize * pageCount);
            CacheCollaborators collaborators;
            collaborators.fileNodeUpdater = host;
            collaborators.invalidationScheduler = host;
            CacheTestAccess::OpenComponents(*host->cache, settings, collaborators,
                                            std::make_shared<SwitchableUpdater>());
            host->invalidator =
                std::make_unique<CacheInvalidator>(host, host->cache, host->persistence, 64);
            host->invalidator->Start();
        });
    }

    ~CacheInvalidatorTest() override
    {
        store->holdVersions = false;
        while (!store->held.empty())
        {
            store->ReleaseOldest();
        }
        Run([&] {
            host->invalidator->Stop();
            host->invalidator.reset();
            CacheTestAccess::CloseComponents(*host->cache);
        });
    }

    // Puts blocks [first, end) of the file into the store below and reads them into the cache,
    // which keeps the versions the store reported.
    void CacheBlocks(const FileId& file, const std::vector<std::uint32_t>& indexes)
    {
        for (std::uint32_t index : indexes)
        {
            const auto signedIndex = static_cast<std::int32_t>(index);
            store->stored.insert_or_assign({ExtendedObjectId(file), signedIndex},
                                           TaggedBlock(signedIndex, DataOf(signedIndex)));
            Run([&] {
                GetRequest request(ExtendedObjectId(file), {index, index + 1}, 0, index + 1, {});
                host->cache->Retrieve(&request);
            });
        }
    }

    // Writes the block into the cache as this client would: a dirty page.
    void WriteLocally(const FileId& file, std::int32_t index)
    {
        PutRequest request(file, {TaggedBlock(index, "local " + DataOf(index))});
        Run([&] { host->cache->Update(&request); });
    }

    std::vector<std::uint32_t> CachedBlocks(const FileId& file)
    {
        return Run([&] {
            std::vector<std::uint32_t> blocks;
            for (const PageDescriptor& page : host->cache->GetPageMap()->GetPages(
                     ExtendedObjectId(file), WholeObjectBlockInterval))
            {
                blocks.push_back(page.blockId);
            }
            return blocks;
        });
    }

    void Add(const FileId& file)
    {
        Run([&] { host->invalidator->AddInvalidation(file); });
    }

    std::uint64_t PendingCount()
    {
        return Run([&] { return host->persistence->GetCount(); });
    }

    std::vector<FileId> VersionCallFiles() const
    {
        std::vector<FileId> files;
        for (const VersionsCall& call : store->versionCalls)
        {
            files.push_back(call.file);
        }
        return files;
    }

    // Blocks fill at most a page: data and the aux area.
    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize -
                                                        BlockStore::BlockBuffer::AuxBufferSize};
    TestActorSystem system;
    ActorRef below;
    ActorRef actor;
    VersionedStore* store = nullptr;
    InvalidationHost* host = nullptr;
    const FileId file{1, 9};
    const FileId other{1, 10};
};

TEST_F(CacheInvalidatorTest, StaleIntervalsCompareCachedAndCurrentVersions)
{
    enum class Meanwhile
    {
        Nothing,
        ReadBlock,
        DropBlock,
    };
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> cached;
        std::vector<std::uint32_t> rewritten;
        Meanwhile meanwhile;
        std::uint32_t meanwhileBlock;
        std::list<BlockInterval> stale;
    };
    const std::vector<Case> cases = {
        {"equal versions", {0, 1, 2}, {}, Meanwhile::Nothing, 0, {}},
        {"consecutive stale blocks join", {0, 1, 2, 3}, {1, 2}, Meanwhile::Nothing, 0, {{1, 3}}},
        {"a gap splits", {0, 1, 3, 4}, {1, 3, 4}, Meanwhile::Nothing, 0, {{1, 2}, {3, 5}}},
        {"a current block splits", {0, 1, 2}, {0, 2}, Meanwhile::Nothing, 0, {{0, 1}, {2, 3}}},
        {"a page read meanwhile is not stale",
         {0, 2},
         {0, 1, 2},
         Meanwhile::ReadBlock,
         1,
         {{0, 1}, {2, 3}}},
        {"a page gone meanwhile is skipped",
         {0, 1, 2, 3},
         {0, 2, 3},
         Meanwhile::DropBlock,
         1,
         {{0, 1}, {2, 4}}},
    };
    std::uint32_t fileNumber = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FileId subject(1, ++fileNumber);
        CacheBlocks(subject, c.cached);
        if (c.meanwhile == Meanwhile::ReadBlock)
        {
            // Stored now, read only while the versions are fetched.
            const auto index = static_cast<std::int32_t>(c.meanwhileBlock);
            store->stored.insert_or_assign({ExtendedObjectId(subject), index},
                                           TaggedBlock(index, DataOf(index)));
        }
        for (std::uint32_t index : c.rewritten)
        {
            store->Rewrite(subject, index);
        }
        store->versionCalls.clear();
        store->holdVersions = true;
        auto intervals = Start(
            [&] { return InvalidationIntervalsRequest().AwaitGet(host->cache.get(), subject); });
        ASSERT_EQ(store->held.size(), 1u);
        if (c.meanwhile == Meanwhile::ReadBlock)
        {
            Run([&] {
                const std::uint32_t index = c.meanwhileBlock;
                GetRequest request(ExtendedObjectId(subject), {index, index + 1}, 0, index + 1, {});
                host->cache->Retrieve(&request);
            });
        }
        else if (c.meanwhile == Meanwhile::DropBlock)
        {
            Run([&] {
                host->cache->InvalidateRange(subject, {c.meanwhileBlock, c.meanwhileBlock + 1},
                                             CacheBase::InvalidationStrategy::RemoveAllPages);
            });
        }
        store->holdVersions = false;
        store->ReleaseOldest();
        system.RunUntilIdle();
        ASSERT_EQ(intervals.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(intervals.get(), c.stale);
        ASSERT_EQ(store->versionCalls.size(), 1u);
        EXPECT_EQ(store->versionCalls[0].indexes, c.cached);
    }

    // Nothing cached: nothing to ask the store below.
    store->versionCalls.clear();
    EXPECT_TRUE(Run([&] {
                    return InvalidationIntervalsRequest().AwaitGet(host->cache.get(),
                                                                   FileId(1, 99));
                }).empty());
    EXPECT_TRUE(store->versionCalls.empty());
}

TEST_F(CacheInvalidatorTest, ProcessingDropsStaleCleanPagesAndKeepsLocalWrites)
{
    CacheBlocks(file, {0, 1, 2, 3});
    CacheBlocks(other, {0, 1});
    WriteLocally(file, 2);
    WriteLocally(file, 5);
    for (std::uint32_t index : {0u, 1u, 2u, 5u})
    {
        store->Rewrite(file, index);
    }
    store->Rewrite(other, 0);

    Add(file);
    system.RunUntilIdle();

    // Block 3 is current; 2 and 5 were written here and wait for their upload.
    EXPECT_EQ(CachedBlocks(file), (std::vector<std::uint32_t>{2, 3, 5}));
    EXPECT_EQ(CachedBlocks(other), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(VersionCallFiles(), std::vector<FileId>{file});
    EXPECT_EQ(host->schedules, (std::vector<std::uint64_t>{0, 0}));
}

TEST_F(CacheInvalidatorTest, AFileInvalidatedAgainWhileInFlightIsDoneInALaterStep)
{
    CacheBlocks(file, {0, 1});
    store->holdVersions = true;
    Add(file);
    ASSERT_EQ(store->held.size(), 1u);
    const PersistedInvalidation first = *Run([&] { return host->persistence->Get(file); });

    store->Rewrite(file, 0);
    Add(file);
    store->ReleaseOldest();
    system.RunUntilIdle();

    // The first request removed what was stale when it asked; the newer invalidation stays and
    // is handed out next.
    ASSERT_EQ(store->held.size(), 1u);
    const auto pending = Run([&] { return host->persistence->Get(file); });
    ASSERT_TRUE(pending.has_value());
    EXPECT_GT(pending->modTime, first.modTime);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(CachedBlocks(file), (std::vector<std::uint32_t>{0, 1}));

    store->ReleaseOldest();
    system.RunUntilIdle();
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(CachedBlocks(file), std::vector<std::uint32_t>{1});
    EXPECT_EQ(store->versionCalls.size(), 2u);
}

TEST_F(CacheInvalidatorTest, AHeldCheckStaysPendingUntilItsHolderEndsIt)
{
    CacheBlocks(file, {0, 1});
    CacheBlocks(other, {0});
    const std::uint64_t check = Run([&] { return host->invalidator->PersistCheck(file); });
    EXPECT_NE(check, 0u);

    // A run asked for by another file passes the held one by, and asks for no further run.
    Add(other);
    EXPECT_EQ(VersionCallFiles(), std::vector<FileId>{other});
    EXPECT_EQ(PendingCount(), 1u);
    const auto runs = host->runs;
    system.AdvanceTime(10000);
    EXPECT_EQ(host->runs, runs);

    // A read's wait does it, against the store below as it is now: it stays pending all the
    // same, for a start after a kill, until the end of the hold has it done again.
    Run([&] { host->invalidator->AwaitFileInvalidations(VecINodeIds{file}); });
    EXPECT_EQ(VersionCallFiles(), (std::vector<FileId>{other, file}));
    EXPECT_EQ(PendingCount(), 1u);
    store->Rewrite(file, 1);
    Run([&] { host->invalidator->ReleaseCheck(file); });
    system.RunUntilIdle();
    EXPECT_EQ(VersionCallFiles(), (std::vector<FileId>{other, file, file}));
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(CachedBlocks(file), std::vector<std::uint32_t>{0});

    // Withdrawn by its holder, it is gone without being done; one the file had pending before
    // stays as the check and outlives its withdrawal.
    const std::uint64_t withdrawn = Run([&] { return host->invalidator->PersistCheck(file); });
    Run([&] { host->invalidator->WithdrawCheck(file, withdrawn); });
    EXPECT_EQ(PendingCount(), 0u);
    Run([&] { host->invalidator->SetBackendGetLimit(0); });
    Add(file);
    const std::uint64_t kept = Run([&] { return host->invalidator->PersistCheck(file); });
    EXPECT_EQ(kept, 0u);
    Run([&] { host->invalidator->WithdrawCheck(file, kept); });
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(store->versionCalls.size(), 3u);
}

TEST_F(CacheInvalidatorTest, AFailureIsRetriedAfterTwoSecondsFromTheOldest)
{
    CacheBlocks(file, {0});
    CacheBlocks(other, {0});
    store->Rewrite(file, 0);
    store->Rewrite(other, 0);
    Run([&] { host->invalidator->SetBackendGetLimit(1); });
    store->failingFiles = {file};
    store->holdVersions = true;
    Add(file);
    Add(other);
    ASSERT_EQ(store->held.size(), 1u);
    store->holdVersions = false;
    store->ReleaseOldest();
    system.RunUntilIdle();

    // After the failure nothing more is handed out in this run, and the next waits 2000 ms.
    EXPECT_EQ(VersionCallFiles(), std::vector<FileId>{file});
    EXPECT_EQ(PendingCount(), 2u);
    EXPECT_EQ(host->schedules.back(), 2000u);
    system.AdvanceTime(1999);
    EXPECT_EQ(store->versionCalls.size(), 1u);

    system.AdvanceTime(1);
    EXPECT_EQ(VersionCallFiles(), (std::vector<FileId>{file, file, other}));
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_TRUE(CachedBlocks(file).empty());
    EXPECT_TRUE(CachedBlocks(other).empty());
}

TEST_F(CacheInvalidatorTest, RequestLimitZeroIssuesNothingAndARaisedLimitBoundsTheRequests)
{
    const std::vector<FileId> files = {FileId(1, 20), FileId(1, 21), FileId(1, 22)};
    for (const FileId& each : files)
    {
        CacheBlocks(each, {0});
        store->Rewrite(each, 0);
    }
    Run([&] { host->invalidator->SetBackendGetLimit(0); });
    for (const FileId& each : files)
    {
        Add(each);
    }
    system.AdvanceTime(4000);
    EXPECT_TRUE(store->versionCalls.empty());
    EXPECT_EQ(host->schedules.back(), 2000u);

    // Leaving 0 asks for processing; two requests at most are in flight.
    store->holdVersions = true;
    const std::size_t schedulesBefore = host->schedules.size();
    Run([&] { host->invalidator->SetBackendGetLimit(2); });
    EXPECT_EQ(host->schedules.at(schedulesBefore), 0u);
    // The run already waiting on the clock takes it.
    system.AdvanceTime(2000);
    EXPECT_EQ(store->held.size(), 2u);
    EXPECT_EQ(Run([&] { return host->invalidator->GetRequestCount(); }), 2u);
    store->ReleaseOldest();
    system.RunUntilIdle();
    EXPECT_EQ(store->held.size(), 2u);
    store->holdVersions = false;
    store->ReleaseOldest();
    store->ReleaseOldest();
    system.RunUntilIdle();
    EXPECT_EQ(VersionCallFiles(), files);
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(Run([&] { return host->invalidator->GetRequestCount(); }), 0u);
}

TEST_F(CacheInvalidatorTest, StopCancelsTheRequestsInFlightAndWaitsForThem)
{
    CacheBlocks(file, {0});
    CacheBlocks(other, {0});
    store->Rewrite(file, 0);
    store->holdVersions = true;
    Run([&] {
        host->invalidator->AddInvalidation(file);
        host->invalidator->AddInvalidation(other);
    });
    ASSERT_EQ(store->held.size(), 2u);
    auto waiter = Start([&] { host->invalidator->AwaitFileInvalidations({file}); });

    auto stopped = Start([&] { host->invalidator->Stop(); });
    system.RunUntilIdle();

    // Stop ends once every request has failed, while the store below still holds its replies;
    // the cancel reached the queries there.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    stopped.get();
    EXPECT_EQ(store->cancelledVersionCalls, 2);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try
    {
        waiter.get();
        ADD_FAILURE() << "the waiting caller was not cancelled";
    }
    catch (const OperationCancelledException& error)
    {
        EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                     "Operation cancelled");
    }

    // The late replies change nothing; both invalidations stay for the next open.
    store->holdVersions = false;
    store->ReleaseOldest();
    store->ReleaseOldest();
    system.RunUntilIdle();
    EXPECT_EQ(PendingCount(), 2u);
    EXPECT_EQ(CachedBlocks(file), std::vector<std::uint32_t>{0});
}

TEST_F(CacheInvalidatorTest, ACancelDuringTheRemovalsLeavesTheFollowingIntervals)
{
    CacheBlocks(file, {0, 2});
    store->Rewrite(file, 0);
    store->Rewrite(file, 2);
    // A read holds block 0, so the removal of the first stale interval waits for it.
    auto readDone = std::make_shared<CompletionSignal>();
    auto reader = Start([&] {
        const AwaitableBlockRangeGuard held =
            host->cache->LockFrontend(ExtendedObjectId(file), {0, 1});
        readDone->Await();
    });
    Add(file);

    LogCapture capture("DataCache", LogLevel::Info);
    auto stopped = Start([&] { host->invalidator->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    readDone->NotifyOne();
    system.RunUntilIdle();
    reader.get();

    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Invalidation processing was cancelled while invalidating file " +
                                     file.ToString()));
    EXPECT_EQ(CachedBlocks(file), std::vector<std::uint32_t>{2});
    EXPECT_EQ(PendingCount(), 1u);
}

TEST_F(CacheInvalidatorTest, AwaitFileInvalidationsDoesTheFilesAtOnceBeyondTheLimit)
{
    CacheBlocks(file, {0});
    CacheBlocks(other, {0});
    store->Rewrite(file, 0);
    store->Rewrite(other, 0);
    Run([&] { host->invalidator->SetBackendGetLimit(0); });

    // Nothing pending: nothing is asked for.
    const std::size_t schedulesBefore = host->schedules.size();
    Run([&] { host->invalidator->AwaitFileInvalidations({file}); });
    EXPECT_EQ(host->schedules.size(), schedulesBefore);

    // Two callers of one file share its request.
    Add(file);
    store->holdVersions = true;
    auto first = Start([&] { host->invalidator->AwaitFileInvalidations({file}); });
    auto second = Start([&] { host->invalidator->AwaitFileInvalidations({other, file}); });
    EXPECT_EQ(store->versionCalls.size(), 1u);
    store->holdVersions = false;
    store->ReleaseOldest();
    system.RunUntilIdle();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    first.get();
    second.get();
    EXPECT_TRUE(CachedBlocks(file).empty());

    // The first failure in the order of the files is rethrown; the other file is done anyway.
    CacheBlocks(file, {0});
    store->Rewrite(file, 0);
    Add(file);
    Add(other);
    store->failingFiles = {file};
    store->versionCalls.clear();
    EXPECT_THROW(Run([&] {
                     host->invalidator->AwaitFileInvalidations({other, file});
                 }),
                 IoException);
    EXPECT_EQ(VersionCallFiles(), (std::vector<FileId>{other, file}));
    EXPECT_TRUE(Run([&] { return host->persistence->Get(file); }).has_value());
    EXPECT_FALSE(Run([&] { return host->persistence->Get(other); }).has_value());
    EXPECT_EQ(CachedBlocks(file), std::vector<std::uint32_t>{0});
    EXPECT_TRUE(CachedBlocks(other).empty());
}

TEST_F(CacheInvalidatorTest, BookkeepingFailuresRollBackAndPropagate)
{
    FailingPersistence failing(host->persistence);
    Run([&] {
        host->invalidator->Stop();
        host->invalidator = std::make_unique<CacheInvalidator>(host, host->cache, &failing, 64);
        host->invalidator->Start();
    });
    EXPECT_THROW(Add(file), IoException);
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_FALSE(Run([&] { return host->persistence->Get(file); }).has_value());

    // A removal that fails leaves the invalidation pending and the next run retries it later
    // instead of at once.
    CacheBlocks(file, {0});
    Run([&] {
        TransactionScope scope(host->cache->GetTransactionContext());
        host->persistence->Add(file);
        scope.Commit();
    });
    host->schedules.clear();
    {
        LogCapture capture;
        Run([&] { host->invalidator->ProcessPersistedInvalidations(); });
    }
    EXPECT_EQ(store->versionCalls.size(), 1u);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(host->schedules.back(), 2000u);

    Run([&] {
        host->invalidator->Stop();
        host->invalidator =
            std::make_unique<CacheInvalidator>(host, host->cache, host->persistence, 64);
    });
}

} // namespace CacheInvalidatorTestLocal
