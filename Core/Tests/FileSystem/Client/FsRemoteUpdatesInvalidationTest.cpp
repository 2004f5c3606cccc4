/*
 * Sends the file-system actor reports of stale metadata, evicted key ranges and heartbeat changes,
 * and checks what it passes on. Two separate recorders catch the effects: world.log takes the
 * calls to the data cache and the metadata store, host->calls those to the host, so order is
 * compared within one recorder but not between them. Start has to run before anything else in a
 * test, since it brings up the actor that the other helpers reach into.
 */
#include "Common/LogCapture.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace FsRemoteUpdatesInvalidationTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;

// Makes the members public that the tests compare against: the ranges the actor refreshes, and the
// helper that builds node record keys.
class InvalidationActor : public ProbedFileSystemActor
{
public:
    using FileSystemActor::GetMetadataRanges;
    using FileSystemActor::nodeKvHelper;
    using ProbedFileSystemActor::ProbedFileSystemActor;
};

FsActorWorldOptions OverRecordingStore()
{
    FsActorWorldOptions options;
    // Provides the "MetaStore.FetchRange" entries in the log and the list of fetched ranges that
    // the refresh test reads.
    options.recordingStore = true;
    return options;
}

// The actor over the recording metadata store, with a recording "DataCache" unless told
// otherwise; the log holds only what happens after the start.
class FsRemoteUpdatesInvalidationTest : public ::testing::Test
{
protected:
    void Start(bool withDataCache = true)
    {
        // The recording host has to be in place before the actor starts.
        world.host = host;
        if (withDataCache)
        {
            // Created ahead of the file-system actor and under the name "DataCache". The lambda
            // holds its own copy of the log pointer, so cache and tests write to and read from the
            // same log.
            world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), "DataCache",
                [log = world.log] { return std::make_unique<RecordingDataCache>(log); });
        }
        ASSERT_TRUE(world.Start<InvalidationActor>());
        world.log->entries.clear();
    }

    InvalidationActor& Actor() { return world.ActorOfHost<InvalidationActor>(); }

    // The count keeps growing over the actor's life, so tests compare it with a value taken just
    // before the step they check.
    std::uint64_t Clears() { return Actor().pathManager->GetCacheStats().clears; }

    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FsActorWorld world{OverRecordingStore()};
};

class FsRemoteUpdatesStaleTest : public FsRemoteUpdatesInvalidationTest,
                                 public ::testing::WithParamInterface<bool>
{
protected:
    // The parameter of the running instance: true when the cache actor exists, false when the
    // file-system actor must cope without one.
    static bool WithDataCache() { return GetParam(); }
};

// Each test of the suite runs once per value, with Present or Missing at the end of its name
// instead of an index.
INSTANTIATE_TEST_SUITE_P(DataCache, FsRemoteUpdatesStaleTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Present" : "Missing"; });

TEST_P(FsRemoteUpdatesStaleTest, ClearedStaleMetadataUnpinsRefreshesTheRangesAndTellsTheHost)
{
    Start(WithDataCache());
    LogCapture capture;
    world.Call(&StaleMetadataObserver::OnStaleMetadataInvalidated);

    Calls expected{"MetaStore.FetchRange", "MetaStore.FetchRange", "MetaStore.FetchRange"};
    if (WithDataCache())
    {
        // Placed at the front because the comparison is ordered: pins are released before the
        // first range is fetched.
        expected.insert(expected.begin(), "DataCache.UnpinAll");
    }
    EXPECT_EQ(world.log->Calls(), expected);
    // The list is copied out from within the store's own actor, so the test does not touch the
    // store's state from outside.
    const std::vector<TupleRange> fetched = ActorsTest::RunInActor<RecordingMetaStore>(
        world.system, world.metaStore, [](RecordingMetaStore& store) { return store.fetched; });
    const std::vector<TupleRange> ranges = InvalidationActor::GetMetadataRanges();
    // Guards the unsigned subtraction below, which would wrap around if fewer ranges had been
    // fetched than expected.
    ASSERT_GE(fetched.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        // Start clears the log but not this list, so only its tail is compared. With 3 ranges and,
        // say, 5 fetches in total, the comparison covers indexes 2 to 4.
        const TupleRange& got = fetched[fetched.size() - ranges.size() + i];
        EXPECT_EQ(got.begin.ToString(), ranges[i].begin.ToString());
        EXPECT_EQ(got.end.ToString(), ranges[i].end.ToString());
    }
    EXPECT_EQ(host->calls, (Calls{"AllInvalidated"}));
    EXPECT_TRUE(capture.Contains(
        LogLevel::Notice, "Received all metadata invalidated notification. Unpinning all data..."));
    // Expected without a data cache too, unlike after a mere detection, where the message depends
    // on the cache being there.
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Unpinned all pinned data."));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Refreshing metadata ranges."));
}

// Detection is the weaker report: it releases the pins but fetches no range and tells the host
// nothing.
TEST_P(FsRemoteUpdatesStaleTest, DetectedStaleMetadataUnpinsWhatTheCacheHolds)
{
    Start(WithDataCache());
    LogCapture capture;
    world.Call(&StaleMetadataObserver::OnStaleMetadataDetected);
    EXPECT_EQ(world.log->Calls(), WithDataCache() ? Calls{"DataCache.UnpinAll"} : Calls{});
    EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                 "Detected stale metadata in file index. Unpinning all data..."));
    EXPECT_EQ(capture.Contains(LogLevel::Notice, "Unpinned all pinned data."), WithDataCache());
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(FsRemoteUpdatesInvalidationTest, ClearedStateReportsRunOneAtATimeAndAFailureEndsOnlyItsOwn)
{
    Start();
    // Makes the first step of the sequence fail. The log then ends with that step: no range is
    // fetched and the host is not told.
    world.log->failing = {"DataCache.UnpinAll"};
    // SendCall returns without waiting; the work happens in RunUntilIdle, and get() rethrows the
    // failure to the caller.
    std::future<void> failed =
        ActorsTest::SendCall(0, world.actor, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    world.system.RunUntilIdle();
    EXPECT_THROW(failed.get(), InvalidStateException);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(world.log->Calls(), (Calls{"DataCache.UnpinAll"}));

    // Two reports at once: the second starts after the first has ended.
    world.log->failing.clear();
    world.log->entries.clear();
    std::future<void> first =
        ActorsTest::SendCall(0, world.actor, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    // Sent before the system runs again, so both reports are pending together.
    std::future<void> second =
        ActorsTest::SendCall(0, world.actor, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    world.system.RunUntilIdle();
    first.get();
    second.get();
    const Calls once{"DataCache.UnpinAll", "MetaStore.FetchRange", "MetaStore.FetchRange",
                     "MetaStore.FetchRange"};
    // Overlapping reports could log two UnpinAll calls in a row; run one after the other they give
    // the same four entries twice, eight in all.
    Calls twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(world.log->Calls(), twice);
    EXPECT_EQ(host->calls, (Calls{"AllInvalidated", "AllInvalidated"}));
}

// An evicted node range is reported to the host with its id, an evicted forward record clears the
// path cache once, and a key of neither kind does nothing.
TEST_F(FsRemoteUpdatesInvalidationTest, EvictedRangesTellTheHostOrClearThePathCache)
{
    Start();
    const FileId id(NodeId(3u), 42);
    const TupleRange nodeRange = Actor().nodeKvHelper->GetRangeHelper().MakeNodeRecordsRange(id);
    // A forward record is keyed by the parent's id followed by bytes for the name; here the single
    // letter stands in that place.
    const Tuple fwdKey = NodeKvHelper::FwdBase::MakeKey(id, MemRange("n", 1));
    const TupleRange fwdRange(fwdKey, fwdKey);
    const Tuple elsewhere = MakeTuple(std::uint8_t{4}, std::uint8_t{2});
    struct Case
    {
        TupleRange range;
        Calls host;
        std::uint64_t clears;
    };
    const Case cases[] = {
        {nodeRange, {"EntryEvicted " + id.ToString()}, 0},
        {fwdRange, {}, 1},
        {TupleRange(elsewhere, elsewhere), {}, 0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.range.begin.ToString());
        host->calls.clear();
        // Taken anew for each case, because the clear caused by the forward range stays in the
        // count for the next one.
        const std::uint64_t clears = Clears();
        world.Call(&MetaStoreEvictionObserver::OnRangeEvicted, test.range);
        EXPECT_EQ(host->calls, test.host);
        EXPECT_EQ(Clears(), clears + test.clears);
    }
}

// Sends both values, so a flag that was inverted, dropped or stuck would show in the host's calls.
TEST_F(FsRemoteUpdatesInvalidationTest, TheHeartbeatReachesTheHostUnchanged)
{
    Start();
    world.Call(&HeartbeatObserver::OnHeartbeatChanged, false);
    world.Call(&HeartbeatObserver::OnHeartbeatChanged, true);
    EXPECT_EQ(host->calls, (Calls{"HostFlagB 0", "HostFlagB 1"}));
}

} // namespace FsRemoteUpdatesInvalidationTestLocal
