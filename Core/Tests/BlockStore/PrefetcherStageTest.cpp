#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherManagerBase.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace PrefetcherStageTestLocal {

using BlockStore::Block;
using BlockStore::BlockStorePrefetcher;
using BlockStore::GetRequest;
using BlockStore::PrefetchOutcome;
using BlockStore::PutRequest;
using StageTest::DataOf;
using StageTest::MakeBlock;

// What the owner's stop does with the stage, served so a test can send it as a message.
class FetchCompletion
{
public:
    virtual ~FetchCompletion() = default;
    virtual void AwaitFetchCompletion() = 0;
};

// The file-store actor as far as the prefetching stage sees it: it owns the memory-cache stage
// and the prefetching stage over it, and serves the block operations and Fetcher by forwarding.
class PrefetcherOwner : public CallableActor<BlockStore::BlockStoreBase, BlockStore::Fetcher,
                                             FetchCompletion, BlockStore::DirectoryProvider>
{
public:
    explicit PrefetcherOwner(ActorRef downstream)
        : memCache(this, std::move(downstream))
        , stage(this, &memCache)
    {}

    void Put(PutRequest* request) override { stage.Put(request); }
    std::vector<Block> Get(GetRequest* request) override { return stage.Get(request); }
    void Truncate(BlockStore::TruncateRequest* request) override { stage.Truncate(request); }
    void Delete(const FileId& id) override { stage.Delete(id); }
    void FlushAll() override { stage.FlushAll(); }
    void Flush(const VecINodeIds& ids) override { stage.Flush(ids); }
    void Fetch(const GetRequest& request, Done done) override { stage.Fetch(request, done); }
    void FetchAsync(const GetRequest& request, Done done) override
    {
        stage.FetchAsync(request, done);
    }
    void AwaitFetchCompletion() override { stage.AwaitFetchCompletion(); }
    ExtendedObjectId AwaitGetParentDirectory(const ExtendedObjectId& id) override
    {
        return stage.AwaitGetParentDirectory(id);
    }
    std::shared_ptr<std::vector<FileId>> AwaitReadDirFiles(const ExtendedObjectId& id,
                                                           std::uint32_t maxCount) override
    {
        return stage.AwaitReadDirFiles(id, maxCount);
    }

    BlockStore::MemCacheBlockStore memCache;
    BlockStorePrefetcher stage;
};

// The store below, reporting a read outcome as the local block cache would: the first block of
// every read was in the cache, the others were fetched.
class OutcomeStore : public StageTest::NextStore
{
public:
    std::vector<Block> Get(GetRequest* request) override
    {
        std::vector<Block> blocks = NextStore::Get(request);
        for (std::uint32_t i = request->blocks.first; i < request->blocks.end; ++i)
        {
            const bool hit = i == request->blocks.first;
            request->servedFromCache.push_back(hit ? 1 : 0);
            (hit ? request->cacheHitBlocks : request->cacheMissBlocks) += 1;
            (hit ? request->cacheHitBytes : request->cacheMissBytes) += 100;
        }
        return blocks;
    }
};

// A manager that records what the stage tells it; its callbacks record that they ran.
class RecordingManager : public BlockStore::PrefetcherManagerBase
{
public:
    BlockStore::Prefetcher::GetFinishedCallback OnGet(const GetRequest& request) override
    {
        calls.push_back("OnGet " + std::to_string(request.blocks.first) + "-" +
                        std::to_string(request.blocks.end));
        return [this](const GetRequest& finished, const std::vector<Block>& blocks) {
            calls.push_back("after Get " + std::to_string(finished.blocks.first) + "-" +
                            std::to_string(finished.blocks.end) + " blocks " +
                            std::to_string(blocks.size()));
        };
    }
    BlockStore::Prefetcher::PutFinishedCallback OnPut(const PutRequest&) override
    {
        calls.push_back("OnPut");
        return [this](const PutRequest&) { calls.push_back("after Put"); };
    }
    void OnDelete(const FileId&) override { calls.push_back("OnDelete"); }
    void OnTruncate(const FileId&, std::uint32_t bound) override
    {
        calls.push_back("OnTruncate " + std::to_string(bound));
    }
    void Enable() override { calls.push_back("Enable"); }
    void Disable() override { calls.push_back("Disable"); }
    void SetMaxPrefetchRequests(std::uint32_t count) override
    {
        calls.push_back("SetMaxPrefetchRequests " + std::to_string(count));
    }
    BlockStore::PrefetcherPerformance GetPerformance() override
    {
        BlockStore::PrefetcherPerformance performance;
        performance.maxIos = 7;
        return performance;
    }

    std::vector<std::string> calls;
};

// The file system as the stage's directory services ask it.
class ParentsFileSystem : public FileSystemInternalNotServed<CallableActor<FileSystemInternal>>
{
public:
    FileId GetEntryParentId(const FileId& id, std::uint32_t snapshotId) override
    {
        calls.push_back("parent " + id.ToString() + " " + std::to_string(snapshotId));
        return FileId(id.GetNodeId(), id.GetCounter() + 100);
    }
    std::vector<FileId> ReadDirForPrefetch(const FileId& dirId, std::uint32_t maxCount,
                                           std::uint32_t snapshotId) override
    {
        calls.push_back("files " + dirId.ToString() + " " + std::to_string(maxCount) + " " +
                        std::to_string(snapshotId));
        return {FileId(1, 1), FileId(1, 2)};
    }

    std::vector<std::string> calls;
};

class PrefetcherStageTest : public ::testing::Test
{
protected:
    PrefetcherStageTest()
    {
        belowRef = rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Below", [this] {
            auto store = std::make_unique<OutcomeStore>();
            below = store.get();
            return store;
        });
        ownerRef = rig.CreateStage("FileStore", [this] {
            auto actor = std::make_unique<PrefetcherOwner>(belowRef);
            owner = actor.get();
            return actor;
        });
    }

    ~PrefetcherStageTest() override
    {
        rig.StopStage(ownerRef);
        rig.system.StopActor(belowRef, 10);
        rig.RunUntilIdle();
    }

    BlockStorePrefetcher& Stage() { return owner->stage; }

    GetRequest Request(std::uint32_t first, std::uint32_t end, std::uint32_t flags = 0)
    {
        return GetRequest(ExtendedObjectId(file), BlockInterval{first, end}, flags, 0,
                          SecureString("secret-key"));
    }

    void Write(std::uint32_t first, std::uint32_t end)
    {
        std::vector<Block> blocks;
        for (std::uint32_t i = first; i < end; ++i)
        {
            blocks.push_back(MakeBlock(static_cast<std::int32_t>(i), "data" + std::to_string(i)));
        }
        PutRequest request(file, std::move(blocks));
        rig.Call(ownerRef, &BlockStore::BlockStoreBase::Put, &request);
    }

    std::vector<std::string> BelowOperations() const
    {
        std::vector<std::string> operations;
        for (const auto& call : below->calls)
        {
            operations.push_back(call.operation + "@" + std::to_string(call.priority));
        }
        return operations;
    }

    // Sends a Fetch or FetchAsync at the priority; the outcomes land in `outcomes`.
    std::future<void> SendFetch(void (BlockStore::Fetcher::*operation)(const GetRequest&,
                                                                       BlockStore::Fetcher::Done),
                                const GetRequest& request, MessagePriority priority = 0)
    {
        BlockStore::Fetcher::Done done = [this](PrefetchOutcome outcome) {
            outcomes.push_back(std::move(outcome));
        };
        return rig.SendAt(priority, ownerRef, operation, request, done);
    }

    StageTest::StageRig rig;
    ActorRef belowRef;
    OutcomeStore* below = nullptr;
    ActorRef ownerRef;
    PrefetcherOwner* owner = nullptr;
    std::vector<PrefetchOutcome> outcomes;
    const FileId file{3, 17};
};

// Prefetching is on exactly while both switches are; every change of either switch tells the
// manager the new combination, a switch that changes nothing tells it nothing, and the statistics
// are the manager's only while prefetching is on.
TEST_F(PrefetcherStageTest, SwitchesCombineAndTellTheManagerOnlyChanges)
{
    struct Case
    {
        std::vector<std::pair<std::string, bool>> steps;
        bool on;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {{}, true, {}},
        {{{"user", true}, {"cache", true}}, true, {}},
        {{{"user", false}}, false, {"Disable"}},
        {{{"cache", false}, {"user", true}}, false, {"Disable"}},
        {{{"cache", false}, {"user", false}, {"user", true}},
         false,
         {"Disable", "Disable", "Disable"}},
        {{{"cache", false}, {"cache", true}}, true, {"Disable", "Enable"}},
        {{{"user", false}, {"cache", false}, {"user", true}, {"cache", true}},
         true,
         {"Disable", "Disable", "Disable", "Enable"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        BlockStorePrefetcher stage(owner, &owner->memCache);
        EXPECT_TRUE(stage.IsEnabled());
        // The real manager's statistics while on: its built-in limit.
        EXPECT_EQ(stage.GetPerformance().maxIos, 64u);
        auto recording = std::make_unique<RecordingManager>();
        RecordingManager& manager = *recording;
        stage.SetManager(std::move(recording));
        manager.calls.clear();
        for (const auto& [which, value] : cases[i].steps)
        {
            if (which == "user")
            {
                stage.SetEnabled(value);
            }
            else
            {
                stage.SetDataCacheEnabled(value);
            }
        }
        EXPECT_EQ(stage.IsEnabled(), cases[i].on);
        EXPECT_EQ(stage.GetInfo().state, cases[i].on);
        EXPECT_EQ(manager.calls, cases[i].told);
        EXPECT_EQ(stage.GetPerformance().maxIos, cases[i].on ? 7u : 0u);
        if (!cases[i].on)
        {
            EXPECT_EQ(stage.GetPerformance(), BlockStore::PrefetcherPerformance{});
        }
    }
}

// The manager logs the switches, once per change.
TEST_F(PrefetcherStageTest, SwitchLinesComeOncePerChange)
{
    LogCapture capture("", LogLevel::Notice);
    BlockStorePrefetcher stage(owner, &owner->memCache);
    stage.SetDataCacheEnabled(false);
    stage.SetEnabled(false);
    stage.SetEnabled(true);
    stage.SetDataCacheEnabled(true);
    std::vector<std::string> logged;
    for (const auto& record : capture.GetRecords())
    {
        if (record.text.starts_with("Prefetcher "))
        {
            logged.push_back(record.text);
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"Prefetcher disabled.", "Prefetcher enabled."}));
}

// The GET window reaches the manager whether prefetching is on or not.
TEST_F(PrefetcherStageTest, TheWindowReachesTheManagerAlsoWhileOff)
{
    auto recording = std::make_unique<RecordingManager>();
    RecordingManager& manager = *recording;
    Stage().SetManager(std::move(recording));
    manager.calls.clear();
    Stage().SetMaxPrefetchRequests(12);
    Stage().SetEnabled(false);
    Stage().SetMaxPrefetchRequests(0);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"SetMaxPrefetchRequests 12", "Disable",
                                                       "SetMaxPrefetchRequests 0"}));

    EXPECT_EQ(Stage().GetFileSystemActor(), nullptr);
    Stage().SetFileSystemActor(belowRef);
    EXPECT_EQ(Stage().GetFileSystemActor(), belowRef);
    Stage().SetFileSystemActor(nullptr);
    EXPECT_EQ(Stage().GetFileSystemActor(), nullptr);
}

// What the manager hears of the block operations: a client read before it goes down and its
// callback after, never a read-ahead read; writes likewise; truncates with the new block bound
// (the new end block counts when it keeps data); deletes after they went down. Nothing while
// prefetching is off.
TEST_F(PrefetcherStageTest, TheManagerHearsOfClientOperations)
{
    auto recording = std::make_unique<RecordingManager>();
    RecordingManager& manager = *recording;
    Stage().SetManager(std::move(recording));
    manager.calls.clear();
    Write(0, 4);
    GetRequest read = Request(0, 3);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &read);
    GetRequest ahead = Request(1, 3, GetRequest::PREFETCH);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &ahead);
    BlockStore::TruncateRequest empty(file, std::vector<Block>{MakeBlock(7, "")});
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &empty);
    BlockStore::TruncateRequest partial(file, std::vector<Block>{MakeBlock(7, "tail")});
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &partial);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Delete, file);
    EXPECT_EQ(manager.calls,
              (std::vector<std::string>{"OnPut", "after Put", "OnGet 0-3", "after Get 0-3 blocks 3",
                                        "OnTruncate 7", "OnTruncate 8", "OnDelete"}));

    manager.calls.clear();
    Stage().SetEnabled(false);
    Write(0, 2);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &read);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &partial);
    rig.Call(ownerRef, &BlockStore::BlockStoreBase::Delete, file);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"Disable"});
}

// A read or write that was under way when prefetching went off does not run its callback; a
// failed one never does.
TEST_F(PrefetcherStageTest, CallbacksDoNotRunOnceSwitchedOffOrAfterAFailure)
{
    auto recording = std::make_unique<RecordingManager>();
    RecordingManager& manager = *recording;
    Stage().SetManager(std::move(recording));
    manager.calls.clear();
    Write(0, 2);
    manager.calls.clear();

    below->holdOperations = {"Get", "Put"};
    GetRequest read = Request(0, 2);
    auto reading = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Get, &read);
    PutRequest put(file, std::vector<Block>{MakeBlock(3, "x")});
    auto writing = rig.Send(ownerRef, &BlockStore::BlockStoreBase::Put, &put);
    rig.RunUntilIdle();
    ASSERT_EQ(below->HeldCount(), 2u);
    Stage().SetEnabled(false);
    below->ReleaseAll();
    rig.RunUntilIdle();
    reading.get();
    writing.get();
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"OnGet 0-2", "OnPut", "Disable"}));

    below->holdOperations.clear();
    Stage().SetEnabled(true);
    manager.calls.clear();
    below->FailNext("Get", InvalidStateException("store refused"));
    EXPECT_THROW(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &read),
                 InvalidStateException);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"OnGet 0-2"});
}

// The directory services answer from the file-system actor at the caller's snapshot; without
// one they answer the nil id and an empty list without calling anything.
TEST_F(PrefetcherStageTest, DirectoryServicesAskTheFileSystem)
{
    const auto ask = [&](const ExtendedObjectId& id) {
        const ExtendedObjectId parent =
            rig.Call(ownerRef, &BlockStore::DirectoryProvider::AwaitGetParentDirectory, id);
        const auto files = rig.Call(ownerRef, &BlockStore::DirectoryProvider::AwaitReadDirFiles,
                                    parent, std::uint32_t{1000});
        return std::make_pair(parent, *files);
    };
    EXPECT_EQ(ask(ExtendedObjectId(file)),
              std::make_pair(ExtendedObjectId{}, std::vector<FileId>{}));

    ParentsFileSystem* fileSystem = nullptr;
    const ActorRef fileSystemRef =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "FileSystem", [&] {
            auto actor = std::make_unique<ParentsFileSystem>();
            fileSystem = actor.get();
            return actor;
        });
    rig.RunUntilIdle();
    Stage().SetFileSystemActor(fileSystemRef);
    EXPECT_EQ(ask(ExtendedObjectId(file, 4)),
              std::make_pair(ExtendedObjectId(FileId(3, 117), 4),
                             std::vector<FileId>{FileId(1, 1), FileId(1, 2)}));
    EXPECT_EQ(fileSystem->calls, (std::vector<std::string>{"parent 3:17 4", "files 3:117 1000 4"}));
    Stage().SetFileSystemActor(nullptr);
    rig.system.StopActor(fileSystemRef, 10);
    rig.RunUntilIdle();
}

// Every block operation reaches the store below through the memory cache, at the caller's
// priority, and a failure below reaches the caller unchanged.
TEST_F(PrefetcherStageTest, BlockOperationsPassThroughTheMemoryCache)
{
    Write(0, 3);
    GetRequest read = Request(0, 3);
    const auto blocks = rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &read);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(DataOf(blocks[0]), "data0");
    EXPECT_EQ(DataOf(blocks[2]), "data2");

    BlockStore::TruncateRequest truncate(file, std::vector<Block>{MakeBlock(1, "d")});
    // One at a time: the mailbox serves higher priorities first.
    rig.SendAt(5, ownerRef, &BlockStore::BlockStoreBase::Truncate, &truncate);
    rig.RunUntilIdle();
    rig.SendAt(6, ownerRef, &BlockStore::BlockStoreBase::Delete, file);
    rig.RunUntilIdle();
    rig.SendAt(7, ownerRef, &BlockStore::BlockStoreBase::FlushAll);
    rig.RunUntilIdle();
    auto flushed = rig.SendAt(8, ownerRef, &BlockStore::BlockStoreBase::Flush, VecINodeIds{file});
    rig.RunUntilIdle();
    flushed.get();
    EXPECT_EQ(BelowOperations(), (std::vector<std::string>{"Put@0", "Get@0", "Truncate@5",
                                                           "Delete@6", "FlushAll@7", "Flush@8"}));
    EXPECT_EQ(below->calls.back().ids, VecINodeIds{file});

    below->FailNext("Put", InvalidStateException("store refused"));
    PutRequest put(file, std::vector<Block>{MakeBlock(4, "x")});
    EXPECT_THROW(rig.Call(ownerRef, &BlockStore::BlockStoreBase::Put, &put), InvalidStateException);
}

TEST_F(PrefetcherStageTest, TruncateWithoutBlocksIsRefusedBeforeAnythingMoves)
{
    BlockStore::TruncateRequest truncate(file, std::vector<Block>{});
    try
    {
        rig.Call(ownerRef, &BlockStore::BlockStoreBase::Truncate, &truncate);
        FAIL() << "an empty truncate passed";
    }
    catch (const AssertionFailedException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Empty blocks"), std::string::npos);
    }
    EXPECT_TRUE(below->calls.empty());
}

// A read-ahead reports what the read found below, block by block, and brings nothing back to
// the caller.
TEST_F(PrefetcherStageTest, FetchReportsTheReadOutcome)
{
    Write(0, 4);
    below->calls.clear();
    auto fetched = SendFetch(&BlockStore::Fetcher::Fetch,
                             Request(1, 4, GetRequest::PREFETCH | GetRequest::NO_RETRIES));
    rig.RunUntilIdle();
    fetched.get();
    ASSERT_EQ(outcomes.size(), 1u);
    // The hit counters of a read cover the memory cache only; the flags come from below.
    EXPECT_EQ(outcomes[0], (PrefetchOutcome{{1, 0, 0}, 0, 2, 0, 200}));
    ASSERT_EQ(below->calls.size(), 1u);
    EXPECT_EQ(below->calls[0].blocks, (BlockInterval{1, 4}));
}

// A failed read-ahead is reported once, as the empty outcome, logged without the data key, and
// never reaches the caller.
TEST_F(PrefetcherStageTest, FailedFetchReportsTheEmptyOutcomeOnce)
{
    below->FailNext("Get", InvalidStateException("object store unreachable"));
    LogCapture capture("", LogLevel::Debug);
    auto fetched = SendFetch(&BlockStore::Fetcher::Fetch, Request(0, 2, GetRequest::PREFETCH));
    rig.RunUntilIdle();
    EXPECT_NO_THROW(fetched.get());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], PrefetchOutcome{});
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Error prefetching for GetRequest(id=(3:17)"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "object store unreachable"));
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("secret-key"), std::string::npos) << record.text;
    }
    EXPECT_EQ(Stage().GetFetchesInProgress(), 0);
}

// FetchAsync only queues: the read runs later as a message of its own, at the priority of the
// call that scheduled it.
TEST_F(PrefetcherStageTest, ScheduledFetchRunsLaterAtTheCallersPriority)
{
    below->holdOperations = {"Get"};
    auto scheduled = SendFetch(&BlockStore::Fetcher::FetchAsync, Request(0, 2), 5);
    rig.RunUntilIdle();
    EXPECT_TRUE(StageTest::IsReady(scheduled));
    scheduled.get();
    EXPECT_TRUE(outcomes.empty());
    ASSERT_EQ(below->HeldCount(), 1u);
    EXPECT_EQ(BelowOperations(), std::vector<std::string>{"Get@5"});
    EXPECT_EQ(Stage().GetFetchesInProgress(), 1);

    below->Release(0);
    rig.RunUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].cachedFlags, (std::vector<std::uint8_t>{1, 0}));
}

// The stop waits for the read-ahead in flight; one arriving afterwards reports the empty outcome
// without reading.
TEST_F(PrefetcherStageTest, FetchCompletionWaitsForRunningReadsAndRefusesNewOnes)
{
    below->holdOperations = {"Get"};
    auto running = SendFetch(&BlockStore::Fetcher::Fetch, Request(0, 2));
    rig.RunUntilIdle();
    ASSERT_EQ(below->HeldCount(), 1u);

    LogCapture capture("", LogLevel::Info);
    auto completed = rig.Send(ownerRef, &FetchCompletion::AwaitFetchCompletion);
    rig.RunUntilIdle();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Awaiting the completion of 1 fetch IOs"));
    EXPECT_FALSE(StageTest::IsReady(completed));

    below->Release(0);
    rig.RunUntilIdle();
    completed.get();
    running.get();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].cachedFlags, (std::vector<std::uint8_t>{1, 0}));

    auto late = SendFetch(&BlockStore::Fetcher::Fetch, Request(2, 4));
    rig.RunUntilIdle();
    late.get();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1], PrefetchOutcome{});
    EXPECT_EQ(below->calls.size(), 1u);
}

// The read steps of the file store: the cached prefix, the fetch of the rest into memory, and
// the report of a memory hit only for its first read.
TEST_F(PrefetcherStageTest, ReadStepsServeFromMemoryAndReportFirstHitsOnly)
{
    ActorsTest::RunInActor<PrefetcherOwner>(rig.system, ownerRef, [](PrefetcherOwner& actor) {
        actor.memCache.ApplySettings(
            {Config::Setting("FileStore.MemCacheSize", std::uint64_t{1048576})});
    });
    const auto warm = [&](std::uint32_t first, std::uint32_t end) {
        Write(first, end);
        GetRequest request = Request(first, end);
        rig.Call(ownerRef, &BlockStore::BlockStoreBase::Get, &request);
    };
    // The cached prefix and the remainder's interval of a read served by the read steps.
    const auto readCached = [&](std::uint32_t first, std::uint32_t end, std::uint32_t flags = 0) {
        return ActorsTest::RunInActor<PrefetcherOwner>(
            rig.system, ownerRef, [&](PrefetcherOwner& actor) {
                GetRequest request = Request(first, end, flags);
                auto cached = actor.stage.GetCached(&request);
                actor.stage.NotifyCachedHit(&request, cached);
                const BlockInterval rest =
                    cached.remainder ? cached.remainder->blocks : BlockInterval{};
                return std::make_pair(cached.blocks.size(), rest);
            });
    };
    const auto hits = [](const LogCapture& capture) {
        std::vector<std::string> texts;
        for (const auto& record : capture.GetRecords())
        {
            if (record.level == LogLevel::Trace && record.text.starts_with("GetCached cache hit"))
            {
                texts.push_back(record.text);
            }
        }
        return texts;
    };

    auto recording = std::make_unique<RecordingManager>();
    RecordingManager& manager = *recording;
    Stage().SetManager(std::move(recording));
    warm(0, 4);
    manager.calls.clear();
    LogCapture capture("", LogLevel::Trace);
    EXPECT_EQ(readCached(2, 6), std::make_pair(std::size_t{2}, BlockInterval{4, 6}));
    EXPECT_EQ(readCached(0, 4), std::make_pair(std::size_t{4}, BlockInterval{}));
    EXPECT_EQ(readCached(0, 4), std::make_pair(std::size_t{4}, BlockInterval{}));
    EXPECT_EQ(hits(capture), (std::vector<std::string>{"GetCached cache hit 3:17 (2, 4)",
                                                       "GetCached cache hit 3:17 (0, 4)"}));
    // The manager hears of the blocks served from memory only, with no blocks returned.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"OnGet 2-4", "after Get 2-4 blocks 0",
                                                       "OnGet 0-4", "after Get 0-4 blocks 0"}));

    // Neither a read-ahead nor a read while prefetching is off is reported.
    warm(10, 12);
    capture.Clear();
    manager.calls.clear();
    EXPECT_EQ(readCached(10, 11, GetRequest::PREFETCH).first, 1u);
    Stage().SetEnabled(false);
    EXPECT_EQ(readCached(11, 12).first, 1u);
    EXPECT_TRUE(hits(capture).empty());
    EXPECT_EQ(manager.calls, std::vector<std::string>{"Disable"});
}

} // namespace PrefetcherStageTestLocal
