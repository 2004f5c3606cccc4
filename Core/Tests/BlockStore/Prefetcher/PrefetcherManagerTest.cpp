#include "BlockStore/Prefetcher/PrefetcherManager.h"

#include "Actors/ActorStoppedException.h"
#include "BlockStore/Prefetcher/PrefetcherTestSupport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PrefetcherManagerTestLocal {

using BlockStore::GetRequest;
using BlockStore::Prefetcher;
using BlockStore::PrefetcherType;
using BlockStore::PrefetchOutcome;
using BlockStore::PrefetchRange;
using PrefetcherTesting::Object;
using PrefetcherTesting::Read;

// A Fetcher that only queues: the test completes each read when it wants to.
class QueuedFetcher : public BlockStore::Fetcher
{
public:
    struct Queued
    {
        GetRequest request;
        Done done;
    };

    void Fetch(const GetRequest& request, Done done) override { FetchAsync(request, done); }
    void FetchAsync(const GetRequest& request, Done done) override
    {
        if (refuse)
        {
            throw ActorStoppedException();
        }
        issued.push_back(request);
        queued.push_back({request, std::move(done)});
    }

    // Completes the oldest queued read with `outcome`.
    void CompleteOldest(const PrefetchOutcome& outcome = PrefetchOutcome{})
    {
        Queued next = std::move(queued.front());
        queued.pop_front();
        next.done(outcome);
    }

    std::vector<GetRequest> issued;
    std::deque<Queued> queued;
    bool refuse = false;
};

// A DirectoryProvider over a fixed table: every object's parent, every directory's files; an
// object not in the table throws what `failure` throws (InvalidKeyException by default).
class TableDirectories : public BlockStore::DirectoryProvider
{
public:
    ExtendedObjectId AwaitGetParentDirectory(const ExtendedObjectId& objectId) override
    {
        parentCalls.push_back(objectId);
        const auto found = parents.find(objectId);
        if (found == parents.end())
        {
            failure();
        }
        return found->second;
    }
    std::shared_ptr<std::vector<FileId>> AwaitReadDirFiles(const ExtendedObjectId& directoryId,
                                                           std::uint32_t maxCount) override
    {
        dirCalls.push_back(directoryId);
        lastMaxCount = maxCount;
        return std::make_shared<std::vector<FileId>>(files[directoryId]);
    }

    std::map<ExtendedObjectId, ExtendedObjectId> parents;
    std::map<ExtendedObjectId, std::vector<FileId>> files;
    std::function<void()> failure = [] { THROW_EXCEPTION(InvalidKeyException()); };
    std::vector<ExtendedObjectId> parentCalls;
    std::vector<ExtendedObjectId> dirCalls;
    std::uint32_t lastMaxCount = 0;
};

// A prefetcher the test steers: it takes the reads of its own object (object type) or of any
// object (directory type), proposes what the test queues, and records what it was told.
class ScriptedPrefetcher : public Prefetcher
{
public:
    ScriptedPrefetcher(const ExtendedObjectId& object, std::string name)
        : object(object)
        , name(std::move(name))
    {}

    GetFinishedCallback OnGet(const GetRequest& request,
                              const BlockStore::IoPrefetchContext& context) override
    {
        lastContext = context;
        if (!takesAll && request.id != object)
        {
            return {};
        }
        ++taken;
        return [this](const GetRequest&, const std::vector<BlockStore::Block>&) { ++finished; };
    }
    PutFinishedCallback OnPut(const BlockStore::PutRequest&) override
    {
        return [this](const BlockStore::PutRequest&) { ++writes; };
    }
    std::vector<PrefetchRange> GetNextPrefetchIos(std::uint32_t count) override
    {
        std::vector<PrefetchRange> ranges;
        while (!proposals.empty() && ranges.size() < count)
        {
            ranges.push_back(proposals.front());
            proposals.pop_front();
        }
        return ranges;
    }
    void OnDelete(const FileId& id) override { deleted.push_back(id); }
    void OnTruncate(const FileId& id, std::uint32_t bound) override
    {
        truncated.emplace_back(id, bound);
    }
    void OnPrefetchFinished(const PrefetchRange& range, const PrefetchOutcome& outcome) override
    {
        done.emplace_back(range, outcome);
    }
    void SetPrefetchHorizon(const std::uint64_t& bytes) override { horizon = bytes; }
    std::uint32_t GetStreamCount() override { return 1; }
    BlockStore::PrefetcherStats GetStats() override { return stats; }
    std::uint64_t GetHits(const GetRequest&, const BlockStore::IoPrefetchContext&) override
    {
        return hitsPerRead;
    }
    const std::string& GetName() override { return name; }
    void Reset() override {}
    bool IsActive() override { return true; }

    // Proposes `count` one-block data-cache ranges from `first` on.
    void Propose(std::uint32_t first, std::uint32_t count, std::uint8_t kind = 0,
                 std::uint8_t overlap = 0)
    {
        for (std::uint32_t i = 0; i < count; ++i)
        {
            proposals.push_back(PrefetchRange{object, first + i, first + i + 1, kind, overlap});
        }
    }

    ExtendedObjectId object;
    std::string name;
    bool takesAll = false;
    std::deque<PrefetchRange> proposals;
    BlockStore::PrefetcherStats stats;
    std::uint64_t hitsPerRead = 0;
    std::uint64_t horizon = 0;
    int taken = 0;
    int finished = 0;
    int writes = 0;
    BlockStore::IoPrefetchContext lastContext;
    std::vector<FileId> deleted;
    std::vector<std::pair<FileId, std::uint32_t>> truncated;
    std::vector<std::pair<PrefetchRange, PrefetchOutcome>> done;
};

// The manager on a virtual clock, making scripted prefetchers: one per object for object reads,
// one per directory for directory reads. `prepare` shapes each new prefetcher.
class TestManager : public BlockStore::PrefetcherManager
{
public:
    using PrefetcherManager::PrefetcherManager;

    TimePoint Now() const override { return now; }

    std::shared_ptr<Prefetcher>
    CreatePrefetcher(PrefetcherType type, const GetRequest& request,
                     const BlockStore::IoPrefetchContext& context) override
    {
        if (type != PrefetcherType::Object && context.directoryId.IsNil())
        {
            return nullptr;
        }
        const bool object = type == PrefetcherType::Object;
        const ExtendedObjectId subject = object ? request.id : context.directoryId;
        auto prefetcher = std::make_shared<ScriptedPrefetcher>(
            subject, (object ? "object " : "directory ") + subject.ToString());
        prefetcher->takesAll = !object;
        if (prepare)
        {
            prepare(*prefetcher);
        }
        (object ? objects : directories)[subject] = prefetcher;
        return prefetcher;
    }

    TimePoint now = std::chrono::steady_clock::now();
    std::function<void(ScriptedPrefetcher&)> prepare;
    std::map<ExtendedObjectId, std::shared_ptr<ScriptedPrefetcher>> objects;
    std::map<ExtendedObjectId, std::shared_ptr<ScriptedPrefetcher>> directories;
};

std::vector<std::string> Texts(const LogCapture& capture, LogLevel level, const std::string& start)
{
    std::vector<std::string> texts;
    for (const auto& record : capture.GetRecords())
    {
        if (record.level == level && record.text.starts_with(start))
        {
            texts.push_back(record.text);
        }
    }
    return texts;
}

class PrefetcherManagerTest : public PrefetcherTesting::PrefetcherTest
{
protected:
    void SetUp() override
    {
        PrefetcherTest::SetUp();
        manager = std::make_unique<TestManager>(fetcher, directories,
                                                BlockStore::DefaultPrefetcherConfig());
    }

    // A client read of the object, its callback run as the stage would after the read.
    void ClientRead(const ExtendedObjectId& id, std::uint32_t first = 0, std::uint32_t end = 1,
                    std::uint32_t flags = 0, const std::string& key = "")
    {
        GetRequest request = Read(id, first, end, 0, flags);
        request.key = SecureString(key);
        const Prefetcher::GetFinishedCallback callback = manager->OnGet(request);
        if (callback)
        {
            request.cacheMissBytes = 1000;
            callback(request, {});
        }
    }

    // Objects 1..n each in directory 1000 + (i % directories).
    void PlaceObjects(std::uint64_t count, std::uint64_t directoryCount)
    {
        for (std::uint64_t i = 1; i <= count; ++i)
        {
            directories.parents[Object(i)] = Object(1000 + i % directoryCount);
        }
    }

    QueuedFetcher fetcher;
    TableDirectories directories;
    std::unique_ptr<TestManager> manager;
};

// Reads the manager must not follow: read-ahead reads and reads flagged as no feed.
TEST_F(PrefetcherManagerTest, FlaggedReadsAreIgnoredEntirely)
{
    PlaceObjects(1, 1);
    for (const std::uint32_t flags : {GetRequest::PREFETCH, GetRequest::NO_PREFETCH_FEED,
                                      GetRequest::PREFETCH | GetRequest::NO_RETRIES})
    {
        SCOPED_TRACE(flags);
        GetRequest request = Read(Object(1), 0, 4, 0, flags);
        EXPECT_FALSE(manager->OnGet(request));
    }
    EXPECT_TRUE(directories.parentCalls.empty());
    EXPECT_TRUE(manager->objects.empty());
    EXPECT_EQ(manager->GetPerformance().totalReads, 0u);
}

// The context is resolved once per object and once per directory; the caches keep 64 of each
// and forget the least recently used.
TEST_F(PrefetcherManagerTest, ContextLookupsAreCachedForSixtyFourObjectsAndDirectories)
{
    PlaceObjects(70, 70);
    ClientRead(Object(1));
    ClientRead(Object(1), 1, 2);
    EXPECT_EQ(directories.parentCalls, std::vector<ExtendedObjectId>{Object(1)});
    EXPECT_EQ(directories.dirCalls, std::vector<ExtendedObjectId>{Object(1001)});
    EXPECT_EQ(directories.lastMaxCount, 1000u);
    EXPECT_EQ(manager->objects.at(Object(1))->lastContext.directoryId, Object(1001));

    for (std::uint64_t i = 2; i <= 64; ++i)
    {
        ClientRead(Object(i));
    }
    // All 64 still cached: object 1 again asks nothing and becomes the most recent.
    ClientRead(Object(1), 2, 3);
    EXPECT_EQ(directories.parentCalls.size(), 64u);
    // The 65th object and directory push out the least recently used: object 2 and its
    // directory, not object 1.
    ClientRead(Object(65));
    directories.parentCalls.clear();
    directories.dirCalls.clear();
    ClientRead(Object(1), 3, 4);
    ClientRead(Object(2), 1, 2);
    EXPECT_EQ(directories.parentCalls, std::vector<ExtendedObjectId>{Object(2)});
    EXPECT_EQ(directories.dirCalls, std::vector<ExtendedObjectId>{Object(1002)});
}

// An object the file system does not know is no news; any other lookup failure is one warning.
// Either way the read gets its callback and the object prefetcher still serves it.
TEST_F(PrefetcherManagerTest, ContextFailuresLeaveTheReadWithoutADirectory)
{
    struct Case
    {
        std::function<void()> failure;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {[] { THROW_EXCEPTION(InvalidKeyException()); }, {}},
        {[] { THROW_EXCEPTION(InvalidStateException("file system stopping")); },
         {"Failed to get prefetch context: "}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        directories.failure = cases[i].failure;
        LogCapture capture("", LogLevel::Warning);
        GetRequest request = Read(Object(10 + i), 0, 1);
        EXPECT_TRUE(manager->OnGet(request));
        const auto warnings = Texts(capture, LogLevel::Warning, "Failed to get prefetch context");
        ASSERT_EQ(warnings.size(), cases[i].warnings.size());
        if (!warnings.empty())
        {
            EXPECT_NE(warnings[0].find("file system stopping"), std::string::npos);
        }
        const auto& prefetcher = manager->objects.at(Object(10 + i));
        EXPECT_EQ(prefetcher->taken, 1);
        EXPECT_TRUE(prefetcher->lastContext.directoryId.IsNil());
        EXPECT_EQ(prefetcher->lastContext.files, nullptr);
        EXPECT_TRUE(manager->directories.empty());
    }
}

// Each read is offered by type: the entry that takes it is credited and moves to the front;
// no entry taking it makes a new one. The callback adds the read's misses below the cache.
TEST_F(PrefetcherManagerTest, ReadsAreCreditedToTheEntryThatTakesThem)
{
    PlaceObjects(2, 1);
    manager->prepare = [](ScriptedPrefetcher& prefetcher) { prefetcher.hitsPerRead = 2; };
    ClientRead(Object(1), 0, 4);
    ClientRead(Object(2), 0, 2);
    ClientRead(Object(1), 4, 8);
    const auto performance = manager->GetPerformance();
    EXPECT_EQ(performance.totalReads, 10u);
    EXPECT_EQ(performance.prefetchers, 3u); // two objects, one directory
    EXPECT_EQ(performance.streams, 3u);
    // Hits are counted for reads an existing entry took, not for the one that made it.
    EXPECT_EQ(performance.objectHits, 2u);
    EXPECT_EQ(performance.directoryHits, 4u);
    EXPECT_EQ(performance.hits, 6u);
    EXPECT_EQ(performance.totalCacheMissBytes, 3000u);
    EXPECT_EQ(manager->objects.at(Object(1))->finished, 2);
    EXPECT_EQ(manager->directories.at(Object(1000))->finished, 3);
}

// The 65th entry evicts the least recently used one, whose statistics stay in the totals.
TEST_F(PrefetcherManagerTest, TheSixtyFifthEntryEvictsTheLeastRecentlyUsed)
{
    manager->prepare = [](ScriptedPrefetcher& prefetcher) {
        prefetcher.stats = {1, 100, 2, 200, 300, 3};
    };
    for (std::uint64_t i = 1; i <= 64; ++i)
    {
        ClientRead(Object(i));
    }
    ClientRead(Object(1), 1, 2); // object 2 is now the least recently used
    EXPECT_EQ(manager->GetPerformance().prefetchers, 64u);
    LogCapture capture("", LogLevel::Trace);
    ClientRead(Object(65));
    auto performance = manager->GetPerformance();
    EXPECT_EQ(performance.prefetchers, 64u);
    EXPECT_EQ(performance.activeProductivePrefetches, 64u);
    EXPECT_EQ(performance.totalProductivePrefetches, 65u);
    EXPECT_EQ(performance.totalUnproductiveBytes, 65u * 200);
    EXPECT_EQ(performance.totalPrefetchBytes, 65u * 300);
    EXPECT_EQ(performance.totalPrefetches, 65u * 3);
    EXPECT_TRUE(Texts(capture, LogLevel::Debug, "Discarding").empty());
    // Object 2's next read makes a new entry: the old one is gone.
    const auto evicted = manager->objects.at(Object(2));
    ClientRead(Object(2), 1, 2);
    EXPECT_NE(manager->objects.at(Object(2)), evicted);
    EXPECT_EQ(evicted->taken, 1);
}

// Entries unused for longer than 30 s go at the first read after the 30 s check period, with a
// debug line naming them; their reads in flight still reach them.
TEST_F(PrefetcherManagerTest, IdleEntriesAreDiscardedAfterThirtySeconds)
{
    using std::chrono::seconds;
    manager->prepare = [](ScriptedPrefetcher& prefetcher) {
        prefetcher.stats = {0, 0, 1, 10, 10, 1};
    };
    ClientRead(Object(1));
    manager->objects.at(Object(1))->Propose(1, 1);
    ClientRead(Object(1), 1, 2);
    ASSERT_EQ(fetcher.queued.size(), 1u);

    manager->now += seconds(26);
    ClientRead(Object(3));
    manager->now += seconds(5); // 31 s since construction: the first check runs
    LogCapture capture("", LogLevel::Debug);
    ClientRead(Object(2));
    EXPECT_EQ(Texts(capture, LogLevel::Debug, "Discarding inactive prefetcher "),
              std::vector<std::string>{"Discarding inactive prefetcher object (1:1)"});
    EXPECT_EQ(manager->GetPerformance().prefetchers, 2u);
    EXPECT_EQ(manager->GetPerformance().totalUnproductiveBytes, 30u);

    // Object 3 idles 34 s, but the last check was only 29 s ago; one second later it goes.
    manager->now += seconds(29);
    ClientRead(Object(2), 1, 2);
    EXPECT_EQ(manager->GetPerformance().prefetchers, 2u);
    manager->now += seconds(1);
    ClientRead(Object(2), 2, 3);
    EXPECT_EQ(manager->GetPerformance().prefetchers, 1u);
    EXPECT_EQ(manager->objects.count(Object(3)), 1u);

    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_EQ(manager->objects.at(Object(1))->done.size(), 1u);
    EXPECT_EQ(manager->GetPerformance().outstandingPrefetches, 0u);
}

// The limit follows the GET window: 0 pauses issuing, any other value resumes; the horizon is
// window × block size × 4, capped at 512 MiB.
TEST_F(PrefetcherManagerTest, WindowChangesPauseResumeAndSetTheHorizon)
{
    ClientRead(Object(1));
    const auto prefetcher = manager->objects.at(Object(1));
    LogCapture capture("", LogLevel::Debug);
    const auto lines = [&] {
        std::vector<std::string> texts = Texts(capture, LogLevel::Info, "Prefetcher ");
        for (const auto& text : Texts(capture, LogLevel::Debug, "Max prefetch"))
        {
            texts.push_back(text);
        }
        capture.Clear();
        return texts;
    };

    manager->SetMaxPrefetchRequests(64);
    EXPECT_TRUE(lines().empty());

    manager->SetMaxPrefetchRequests(0);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Prefetcher paused.",
                                        "Max prefetch requests = 0, prefetch horizon = 0B"}));
    prefetcher->Propose(1, 4);
    ClientRead(Object(1), 1, 2);
    EXPECT_TRUE(fetcher.issued.empty());
    EXPECT_EQ(manager->GetPerformance().maxIos, 0u);

    manager->SetMaxPrefetchRequests(4096);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Prefetcher resumed.",
                           "Max prefetch requests = 4096, prefetch horizon = 512MiB"}));
    EXPECT_EQ(prefetcher->horizon, 536870912u);
    manager->SetMaxPrefetchRequests(16);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"Max prefetch requests = 16, prefetch horizon = 16MiB"});
    EXPECT_EQ(prefetcher->horizon, 16u << 20);
    // Issuing waits for the next read or completion.
    EXPECT_TRUE(fetcher.issued.empty());
    ClientRead(Object(1), 2, 3);
    EXPECT_EQ(fetcher.issued.size(), 4u);
}

// Reads go out round robin, one per prefetcher and pass, until the limit; the entry that could
// not issue is the first to issue once a read completes. Overlap reads ride free.
TEST_F(PrefetcherManagerTest, IssuingIsRoundRobinWithinTheLimit)
{
    manager->SetMaxPrefetchRequests(3);
    for (std::uint64_t i = 1; i <= 3; ++i)
    {
        ClientRead(Object(i));
    }
    for (std::uint64_t i = 1; i <= 3; ++i)
    {
        manager->objects.at(Object(i))->Propose(10, 5);
    }
    manager->objects.at(Object(3))->proposals.push_front(
        PrefetchRange{Object(3), 9, 10, PrefetchRange::MemCache, 1});
    ClientRead(Object(1), 1, 2);
    const auto objects = [&] {
        std::vector<std::uint64_t> counters;
        for (const auto& request : fetcher.issued)
        {
            counters.push_back(request.id.fileId.GetCounter());
        }
        fetcher.issued.clear();
        return counters;
    };
    // Object 1's entry was created first and stays first in the issue queue; object 3's overlap
    // read does not count, so object 1 gets one more before the limit.
    EXPECT_EQ(objects(), (std::vector<std::uint64_t>{1, 2, 3, 1}));
    auto performance = manager->GetPerformance();
    EXPECT_EQ(performance.outstandingPrefetches, 3u);
    EXPECT_EQ(performance.outstandingOverlapPrefetches, 1u);
    EXPECT_EQ(performance.outstandingMemPrefetches, 1u);
    EXPECT_EQ(performance.outstandingIos, 3u);

    // Object 2 could not issue: it goes first now, then 3; the overlap read frees no slot.
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_EQ(objects(), std::vector<std::uint64_t>{2});
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({1}));
    EXPECT_EQ(objects(), std::vector<std::uint64_t>{3});
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_TRUE(objects().empty());
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_EQ(objects(), std::vector<std::uint64_t>{1});
    performance = manager->GetPerformance();
    EXPECT_EQ(performance.outstandingPrefetches, 3u);
    EXPECT_EQ(performance.outstandingOverlapPrefetches, 0u);
    EXPECT_EQ(performance.outstandingMemPrefetches, 0u);
    // A finished read counts only when it fetched something from below.
    EXPECT_EQ(performance.totalPrefetchIos, 3u);
}

// Data-cache reads never decrypt; memory-cache reads carry the object's cached key, or degrade
// to fetch-only with a warning when none was seen.
TEST_F(PrefetcherManagerTest, PrefetchRequestsCarryTheCachedKeyOrFetchOnly)
{
    ClientRead(Object(1), 0, 1, 0, "key-one");
    ClientRead(Object(1), 1, 2, 0, "another-key"); // a cached key is not replaced
    ClientRead(Object(2), 0, 1);
    LogCapture capture("", LogLevel::Warning);
    manager->objects.at(Object(1))->Propose(5, 1, PrefetchRange::MemCache);
    manager->objects.at(Object(1))->Propose(6, 1, PrefetchRange::DataCache);
    manager->objects.at(Object(2))->Propose(5, 1, PrefetchRange::MemCache);
    ClientRead(Object(2), 1, 2);
    ASSERT_EQ(fetcher.issued.size(), 3u);
    std::map<std::pair<std::uint64_t, std::uint32_t>, const GetRequest*> byBlock;
    for (const auto& request : fetcher.issued)
    {
        byBlock[{request.id.fileId.GetCounter(), request.blocks.first}] = &request;
        EXPECT_EQ(request.blocks.end, request.blocks.first + 1);
        EXPECT_EQ(request.sizeInBlocks, 0u);
    }
    EXPECT_EQ(byBlock.at({1, 5})->flags, 0x22u);
    EXPECT_EQ(byBlock.at({1, 5})->key, SecureString("key-one"));
    EXPECT_EQ(byBlock.at({1, 6})->flags, 0x26u);
    EXPECT_TRUE(byBlock.at({1, 6})->key.empty());
    EXPECT_EQ(byBlock.at({2, 5})->flags, 0x26u);
    EXPECT_TRUE(byBlock.at({2, 5})->key.empty());
    EXPECT_EQ(Texts(capture, LogLevel::Warning, "Fetch-only"),
              std::vector<std::string>{"Fetch-only for (1:2), no crypto key found in cache"});
}

// Disable logs once, drops the entries and issues nothing more; reads in flight still complete
// into their prefetchers and their counts.
TEST_F(PrefetcherManagerTest, DisableDropsEntriesButLetsReadsInFlightFinish)
{
    ClientRead(Object(1));
    const auto prefetcher = manager->objects.at(Object(1));
    prefetcher->Propose(1, 8);
    ClientRead(Object(1), 1, 2);
    ASSERT_EQ(fetcher.queued.size(), 8u);

    LogCapture capture("", LogLevel::Notice);
    manager->Disable();
    manager->Disable();
    EXPECT_EQ(manager->GetPerformance().prefetchers, 0u);
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_EQ(prefetcher->done.size(), 1u);
    EXPECT_EQ(manager->GetPerformance().outstandingPrefetches, 7u);
    EXPECT_EQ(fetcher.issued.size(), 8u);
    manager->Enable();
    manager->Enable();
    EXPECT_EQ(Texts(capture, LogLevel::Notice, "Prefetcher "),
              (std::vector<std::string>{"Prefetcher disabled.", "Prefetcher enabled."}));
}

// Writes, deletes and truncates reach every active prefetcher; a delete also drops the file
// from its directory's cached list and its own parent entry.
TEST_F(PrefetcherManagerTest, WritesDeletesAndTruncatesReachThePrefetchers)
{
    PlaceObjects(3, 1);
    directories.files[Object(1000)] = {FileId(1, 1), FileId(1, 2), FileId(1, 3)};
    ClientRead(Object(1));
    ClientRead(Object(2));
    BlockStore::PutRequest put(FileId(1, 1), {});
    manager->OnPut(put)(put);
    manager->OnTruncate(FileId(1, 2), 7);
    manager->OnDelete(FileId(1, 2));
    for (const auto& prefetcher : {manager->objects.at(Object(1)), manager->objects.at(Object(2)),
                                   manager->directories.at(Object(1000))})
    {
        EXPECT_EQ(prefetcher->writes, 1);
        EXPECT_EQ(prefetcher->truncated,
                  (std::vector<std::pair<FileId, std::uint32_t>>{{FileId(1, 2), 7}}));
        EXPECT_EQ(prefetcher->deleted, std::vector<FileId>{FileId(1, 2)});
    }
    directories.parentCalls.clear();
    ClientRead(Object(3));
    EXPECT_EQ(*manager->objects.at(Object(3))->lastContext.files,
              (std::vector<FileId>{FileId(1, 1), FileId(1, 3)}));
    ClientRead(Object(2));
    EXPECT_EQ(directories.parentCalls, (std::vector<ExtendedObjectId>{Object(3), Object(2)}));
}

// A fetcher that refuses to queue (the actor stopping) costs the read nothing and leaves no
// count behind; a completion after the manager is gone does nothing.
TEST_F(PrefetcherManagerTest, RefusedAndLateCompletionsLeaveNothingBehind)
{
    ClientRead(Object(1));
    manager->objects.at(Object(1))->Propose(1, 3);
    fetcher.refuse = true;
    EXPECT_NO_THROW(ClientRead(Object(1), 1, 2));
    EXPECT_EQ(manager->GetPerformance().outstandingPrefetches, 0u);
    EXPECT_EQ(manager->GetPerformance().outstandingIos, 0u);

    fetcher.refuse = false;
    ClientRead(Object(1), 2, 3);
    ASSERT_EQ(fetcher.queued.size(), 2u);
    const auto prefetcher = manager->objects.at(Object(1));
    manager.reset();
    fetcher.CompleteOldest(PrefetcherTesting::Outcome({0}));
    EXPECT_TRUE(prefetcher->done.empty());
}

} // namespace PrefetcherManagerTestLocal

namespace PrefetcherManagerTestLocal {

// The manager over the built-in prefetchers, on a virtual clock.
class ClockedManager : public BlockStore::PrefetcherManager
{
public:
    using PrefetcherManager::PrefetcherManager;
    TimePoint Now() const override { return now; }
    TimePoint now = std::chrono::steady_clock::now();
};

// A sequential reader gets the combined prefetcher (memory reads with the object's key, data
// reads fetch-only), or with no memory horizon a data-cache prefetcher alone; a read with a known
// directory also makes the directory's prefetcher.
TEST_F(PrefetcherManagerTest, BuiltInPrefetchersFollowASequentialReader)
{
    for (const std::uint64_t memoryHorizon : {std::uint64_t{8} << 20, std::uint64_t{0}})
    {
        SCOPED_TRACE(memoryHorizon);
        BlockStore::PrefetcherConfig config = BlockStore::DefaultPrefetcherConfig();
        config.memPrefetchHorizonBytes = memoryHorizon;
        QueuedFetcher queued;
        TableDirectories table;
        table.parents[Object(1)] = Object(1000);
        table.files[Object(1000)] = {FileId(1, 1), FileId(1, 2)};
        ClockedManager builtIn(queued, table, config);
        for (std::uint32_t block = 0; block < 8; ++block)
        {
            GetRequest request = Read(Object(1), block, block + 1, 4096);
            request.key = SecureString("object-key");
            const auto callback = builtIn.OnGet(request);
            ASSERT_TRUE(callback);
            callback(request, PrefetcherTesting::Blocks(block, block + 1));
            while (!queued.queued.empty())
            {
                const GetRequest ahead = queued.queued.front().request;
                queued.CompleteOldest(PrefetcherTesting::Outcome(
                    std::vector<std::uint8_t>(ahead.blocks.end - ahead.blocks.first, 0)));
            }
        }
        std::map<std::uint32_t, std::size_t> byFlags;
        for (const GetRequest& ahead : queued.issued)
        {
            ++byFlags[ahead.flags];
            EXPECT_EQ(ahead.id, Object(1));
            EXPECT_GE(ahead.blocks.first, 1u);
            EXPECT_EQ(ahead.key.empty(), ahead.flags == 0x26u);
        }
        EXPECT_EQ(byFlags.count(0x26), 1u);
        EXPECT_EQ(byFlags.count(0x22), memoryHorizon != 0 ? 1u : 0u);
        EXPECT_EQ(byFlags.size(), memoryHorizon != 0 ? 2u : 1u);
        const auto performance = builtIn.GetPerformance();
        EXPECT_EQ(performance.prefetchers, 2u);
        EXPECT_EQ(performance.totalReads, 8u);
        EXPECT_EQ(performance.outstandingPrefetches, 0u);
        EXPECT_GT(performance.totalPrefetchIos, 0u);
    }
}

} // namespace PrefetcherManagerTestLocal
