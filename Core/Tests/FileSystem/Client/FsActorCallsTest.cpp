#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingFileStore.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace FsActorCallsTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;

constexpr std::uint32_t Live = FileSystemContext::LiveSnapshot;

// The actor with its calls opened to the tests.
class CallsActor : public ProbedFileSystemActor
{
public:
    using ProbedFileSystemActor::ProbedFileSystemActor;

    using FileSystemActor::AwaitPendingInvalidations;
    using FileSystemActor::fileStore;
    using FileSystemActor::FlushDataCache;
    using FileSystemActor::FlushLogStoreRecords;
    using FileSystemActor::FlushMetadataAndFiles;
    using FileSystemActor::GetFileData;
    using FileSystemActor::GetFileStoreMetadata;
    using FileSystemActor::GetMetadataRanges;
    using FileSystemActor::PutFileData;
    using FileSystemActor::SetBackendWrites;
    using FileSystemActor::SetFileDataSize;
    using FileSystemActor::SetFileStoreCaching;
    using FileSystemActor::SynchronizeMetadata;
    using FileSystemActor::UnpinAllCachedData;
};

CallsActor& Opened(ProbedFileSystemActor& actor)
{
    return dynamic_cast<CallsActor&>(actor);
}

// A world over the recording metadata store whose actor is started over the world's context as
// `adjust` changes it.
class CallsWorld : public FsActorWorld
{
public:
    explicit CallsWorld(std::uint32_t snapshotId = Live,
                        FilespaceVersion version = FilespaceVersion::V10)
        : FsActorWorld(Options(snapshotId, version))
    {}

    bool StartWith(const std::function<void(FileSystemContext&)>& adjust = {})
    {
        FileSystemContext context = Context();
        if (adjust)
        {
            adjust(context);
        }
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileSystem", [context, params = Params()] {
                return std::make_unique<CallsActor>(context, params, ShareAccessList(),
                                                    Config::SettingList());
            });
        system.RunUntilIdle();
        return IsRunning();
    }

    template <typename T, typename... Args>
    ActorRef Add(const std::string& name, Args... args)
    {
        ActorRef added = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                              [args...] { return std::make_unique<T>(args...); });
        system.RunUntilIdle();
        return added;
    }

    // The log without the key-store traffic of the metadata managers (reads and commits).
    Calls Filtered() const
    {
        Calls calls;
        for (const std::string& call : log->CallsAt())
        {
            if (call.rfind("MetaStore.GetIterator", 0) != 0 &&
                call.rfind("MetaStore.CreateWriteBatch", 0) != 0 &&
                call.rfind("MetaStore.Commit", 0) != 0)
            {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // Runs the work inside the actor as a call at the priority.
    void InsideAt(MessagePriority priority, const std::function<void(CallsActor&)>& work)
    {
        Inside([&](ProbedFileSystemActor& actor) { work(Opened(actor)); }, priority);
    }

private:
    static FsActorWorldOptions Options(std::uint32_t snapshotId, FilespaceVersion version)
    {
        FsActorWorldOptions options;
        options.recordingStore = true;
        options.snapshotId = snapshotId;
        options.version = version;
        return options;
    }
};

Calls SessionCalls(CallsWorld& world, const ActorRef& session)
{
    return ActorsTest::RunInActor<ServerSessionStandIn>(
        world.system, session, [](ServerSessionStandIn& standIn) { return standIn.calls; });
}

// ----- Calls into the metadata store, the synchroniser and the hub session -----

TEST(FsActorCallsTest, StartAndStopSequencesByVersionAndView)
{
    const Calls liveStart = {"MetaStore.RegisterProcedure(GetEntryInfo)@0",
                             "MetaStore.RegisterProcedure(ReadDir)@0",
                             "MetaStore.RegisterProcedure(RefreshDir)@0",
                             "MetaStore.FetchRange@0",
                             "MetaStore.RegisterRequestBuilder@0",
                             "MetaStore.RegisterRequestBuilder@0",
                             "MetaStore.RegisterCachePrefetcher@0",
                             "MetaStore.RegisterObserver(1)@0",
                             "MetaStore.RegisterEvictionObserver@0",
                             "MetaStore.RegisterResolutionStrategy@0",
                             "MetaStore.FetchRange@0",
                             "MetaStore.FetchRange@0",
                             "MetaStore.FetchRange@0",
                             "MetaStore.PinRanges(3, 1)@0",
                             "MetaStore.RegisterStaleMetaObserver@0"};
    const Calls liveStop = {"MetaStore.Flush@0", "MetaStore.DeregisterEvictionObserver(2)@0",
                            "MetaStore.DeregisterObserver(1)@0",
                            "MetaStore.DeregisterResolutionStrategy(3)@0",
                            "MetaStore.DeregisterStaleMetaObserver(4)@0"};
    const Calls snapshotStart = {"MetaStore.FetchRange@0", "MetaStore.RegisterEvictionObserver@0"};
    const Calls snapshotStop = {"MetaStore.Flush@0", "MetaStore.DeregisterEvictionObserver(1)@0"};
    struct Case
    {
        FilespaceVersion version;
        std::uint32_t snapshotId;
        bool withSession;
        const Calls& start;
        const Calls& stop;
    };
    const Case cases[] = {
        {FilespaceVersion::V4, Live, false, liveStart, liveStop},
        {FilespaceVersion::V6, Live, true, liveStart, liveStop},
        {FilespaceVersion::V10, Live, false, liveStart, liveStop},
        {FilespaceVersion::V11, Live, true, liveStart, liveStop},
        {FilespaceVersion::V6, 7, false, snapshotStart, snapshotStop},
        {FilespaceVersion::V11, 7, true, snapshotStart, snapshotStop},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version.ToString() + " / " + std::to_string(c.snapshotId) +
                     (c.withSession ? " / session" : ""));
        CallsWorld world(c.snapshotId, c.version);
        const ActorRef session =
            c.withSession ? world.Add<ServerSessionStandIn>("ServerSession") : nullptr;
        ASSERT_TRUE(world.StartWith());
        Calls started;
        for (const std::string& call : world.Filtered())
        {
            if (call.rfind("MetaStore.", 0) == 0)
            {
                started.push_back(call);
            }
        }
        EXPECT_EQ(started, c.start);
        world.log->entries.clear();
        world.Stop();
        EXPECT_EQ(world.Filtered(), c.stop);
        if (session)
        {
            EXPECT_EQ(SessionCalls(world, session),
                      (Calls{"RegisterHeartbeatObserver", "DeregisterHeartbeatObserver"}));
        }
    }
}

TEST(FsActorCallsTest, StaleMetadataObserverIsOnTheMetadataStoreWithOrWithoutASynchronizer)
{
    for (const bool withSynchronizer : {false, true})
    {
        SCOPED_TRACE(withSynchronizer);
        CallsWorld world;
        auto synchronizerLog = std::make_shared<CallLog>();
        const ActorRef synchronizer =
            withSynchronizer ? world.Add<RecordingMetaStore>("Synchronizer", synchronizerLog)
                             : nullptr;
        ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.synchronizer = synchronizer; }));
        const Calls calls = world.log->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "MetaStore.RegisterStaleMetaObserver"), 1);
        EXPECT_TRUE(synchronizerLog->entries.empty());

        // A synchronisation round goes to the synchroniser alone, at the caller's priority.
        world.log->entries.clear();
        world.InsideAt(3, [](CallsActor& actor) { actor.SynchronizeMetadata(); });
        EXPECT_EQ(synchronizerLog->CallsAt(),
                  withSynchronizer ? Calls{"MetaStore.Synchronize@3"} : Calls{});
        EXPECT_TRUE(world.log->entries.empty());

        world.Stop();
        EXPECT_TRUE(synchronizerLog->entries.empty() || withSynchronizer);
        const Calls stopped = world.log->Calls();
        EXPECT_EQ(
            std::count(stopped.begin(), stopped.end(), "MetaStore.DeregisterStaleMetaObserver(4)"),
            1);
    }
}

TEST(FsActorCallsTest, FailingDeregistrationsLeaveTheOthersToRun)
{
    CallsWorld world;
    const ActorRef session = world.Add<ServerSessionStandIn>("ServerSession");
    ASSERT_TRUE(world.StartWith());
    // The observer subscription (id 1) and the stale-metadata registration (id 4) are refused.
    world.log->failing = {"MetaStore.DeregisterObserver(1)",
                          "MetaStore.DeregisterStaleMetaObserver(4)"};
    world.log->entries.clear();
    world.Stop();
    EXPECT_EQ(
        world.Filtered(),
        (Calls{"MetaStore.Flush@0", "MetaStore.DeregisterEvictionObserver(2)@0",
               "MetaStore.DeregisterObserver(1)@0", "MetaStore.DeregisterResolutionStrategy(3)@0",
               "MetaStore.DeregisterStaleMetaObserver(4)@0"}));
    EXPECT_EQ(SessionCalls(world, session).back(), "DeregisterHeartbeatObserver");
}

TEST(FsActorCallsTest, AStartThatFailsHandsBackNothingItDidNotGet)
{
    CallsWorld world;
    world.log->failing = {"MetaStore.RegisterObserver(1)"};
    EXPECT_FALSE(world.StartWith());
    world.Stop();
    for (const std::string& call : world.log->Calls())
    {
        EXPECT_EQ(call.find("(0)"), std::string::npos) << call;
        EXPECT_EQ(call.find("Deregister"), std::string::npos) << call;
    }
}

TEST(FsActorCallsTest, MetadataRangesAreRefreshedWithANoticeAndPinnedHard)
{
    CallsWorld world;
    LogCapture capture;
    ASSERT_TRUE(world.StartWith());
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Refreshing metadata ranges."));
    const auto [pinned, fetched] = ActorsTest::RunInActor<RecordingMetaStore>(
        world.system, world.metaStore,
        [](RecordingMetaStore& store) { return std::pair(store.pinned, store.fetched); });
    const std::vector<TupleRange> ranges = CallsActor::GetMetadataRanges();
    ASSERT_EQ(ranges.size(), 3u);
    ASSERT_EQ(pinned.size(), 3u);
    ASSERT_EQ(fetched.size(), 4u);
    // The generator record of node 1 first, then the three ranges in order.
    EXPECT_EQ(fetched[0].begin.ToString(),
              MakeTuple(std::uint8_t{0}, std::uint8_t{5}, std::uint32_t{1}).ToString());
    EXPECT_EQ(fetched[0].end.ToString(), fetched[0].begin.ToString());
    const std::pair<Tuple, Tuple> prefixes[] = {
        {MakeTuple(std::uint8_t{4}, std::uint8_t{2}), MakeTuple(std::uint8_t{4}, std::uint8_t{3})},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{1}), MakeTuple(std::uint8_t{4}, std::uint8_t{2})},
        {MakeTuple(std::uint8_t{0}, std::uint8_t{5}), MakeTuple(std::uint8_t{0}, std::uint8_t{6})}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(pinned[i].begin.ToString(), ranges[i].begin.ToString());
        EXPECT_EQ(fetched[i + 1].begin.ToString(), ranges[i].begin.ToString());
        // Each range holds every key under its prefix and nothing of the next prefix.
        const Tuple inside = prefixes[i].first + TupleElement::FromUInt32(9);
        EXPECT_LE(ranges[i].begin.Compare(inside), 0);
        EXPECT_GE(ranges[i].end.Compare(inside), 0);
        EXPECT_LT(ranges[i].end.Compare(prefixes[i].second), 0);
    }
}

// ----- Calls into the file store and the block stores -----

TEST(FsActorCallsTest, InvalidationWaitAwaitsLogStoreDataCacheThenTheFileStore)
{
    CallsWorld world;
    world.Add<RecordingLogStore>("LogStore", world.log);
    world.Add<RecordingDataCache>("DataCache", world.log);
    const ActorRef fileStore = world.Add<RecordingFileStore>("RecordingFileStore", world.log);
    ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.fileStore = fileStore; }));
    world.log->entries.clear();
    world.InsideAt(5, [](CallsActor& actor) { actor.AwaitPendingInvalidations(); });
    // Each barrier answers only after its own re-sent call at 0 was served, and the next one is
    // asked only then.
    EXPECT_EQ(world.log->CallsAt(),
              (Calls{"LogStore.AwaitInvalidations@5", "LogStore.AwaitInvalidations@0",
                     "DataCache.AwaitInvalidations@5", "DataCache.AwaitInvalidations@0",
                     "FileStore.AwaitAllPendingInvalidates@5",
                     "FileStore.AwaitAllPendingInvalidates@0"}));
}

TEST(FsActorCallsTest, WithoutLogStoreAndDataCacheTheirStepsAreSkipped)
{
    CallsWorld world;
    const ActorRef fileStore = world.Add<RecordingFileStore>("RecordingFileStore", world.log);
    ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.fileStore = fileStore; }));
    world.log->entries.clear();
    world.InsideAt(5, [](CallsActor& actor) {
        actor.AwaitPendingInvalidations();
        actor.FlushDataCache();
        actor.UnpinAllCachedData();
        actor.FlushLogStoreRecords();
        // The backend-write switch has no store to switch.
        EXPECT_THROW(actor.SetBackendWrites(true), ActorStoppedException);
    });
    EXPECT_EQ(world.log->CallsAt(), (Calls{"FileStore.AwaitAllPendingInvalidates@5",
                                           "FileStore.AwaitAllPendingInvalidates@0"}));

    // Without a file store the wait cannot be kept.
    CallsWorld bare;
    ASSERT_TRUE(bare.StartWith());
    bare.InsideAt(0, [](CallsActor& actor) {
        actor.fileStore = nullptr;
        EXPECT_THROW(actor.AwaitPendingInvalidations(), ActorStoppedException);
    });
}

TEST(FsActorCallsTest, BlockStoreControlsReachDataCacheAndLogStoreAtTheCurrentPriority)
{
    CallsWorld world;
    world.Add<RecordingLogStore>("LogStore", world.log);
    world.Add<RecordingDataCache>("DataCache", world.log);
    const ActorRef controls = world.Add<RecordingFileStoreControls>("Controls", world.log);
    ASSERT_TRUE(world.StartWith());
    world.log->entries.clear();
    world.InsideAt(3, [&](CallsActor& actor) {
        actor.FlushDataCache();
        actor.UnpinAllCachedData();
        actor.SetBackendWrites(true);
        actor.SetBackendWrites(false);
        actor.FlushLogStoreRecords();
        actor.fileStore = controls;
        actor.SetFileStoreCaching(true);
        actor.SetFileStoreCaching(false);
    });
    EXPECT_EQ(world.log->CallsAt(),
              (Calls{"DataCache.ForceFlushAll@3", "DataCache.UnpinAll@3",
                     "DataCache.EnableBackendWrites@3", "DataCache.DisableBackendWrites@3",
                     "LogStore.FlushIOStats@3", "FileStore.PrefetcherSetEnabled(1)@3",
                     "FileStore.SetMemCacheEnabled(1)@3", "FileStore.PrefetcherSetEnabled(0)@3",
                     "FileStore.SetMemCacheEnabled(0)@3"}));

    // A refusal of the cache reaches the caller.
    world.log->failing = {"DataCache.EnableBackendWrites"};
    world.InsideAt(0, [](CallsActor& actor) {
        EXPECT_THROW(actor.SetBackendWrites(true), InvalidStateException);
    });
}

TEST(FsActorCallsTest, FileDataAndSizesTravelAtFiveWhateverTheCallBeingServed)
{
    CallsWorld world;
    const ActorRef fileStore = world.Add<RecordingFileStore>("RecordingFileStore", world.log);
    ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.fileStore = fileStore; }));
    const FileId file(NodeId(1u), 77);
    const SecureString key(32, 'k');
    for (const MessagePriority served :
         {MessagePriority{0}, MessagePriority{3}, MessagePriority{10}})
    {
        SCOPED_TRACE(static_cast<int>(served));
        world.log->entries.clear();
        std::string read;
        world.InsideAt(served, [&](CallsActor& actor) {
            const std::string data = "payload";
            actor.SetFileDataSize(file, 0, key);
            EXPECT_EQ(actor.PutFileData(file, MemRange(data.data(), data.size()), 2, key,
                                        FileStore::RequestOption::Pin),
                      FileStore::FileStoreBase::PutOutcome::NotPinned);
            MutableBuffer buffer(16);
            const MemRange got = actor.GetFileData(file, &buffer, 0, key, {});
            read.assign(got.GetData(), got.GetSize());
        });
        EXPECT_EQ(read, std::string("\0\0payload", 9));
        EXPECT_EQ(world.log->CallsAt(),
                  (Calls{"FileStore.SetEndOfFile@5", "FileStore.Put@5", "FileStore.Get@5"}));
    }
    const auto [options, passedKey] = ActorsTest::RunInActor<RecordingFileStore>(
        world.system, fileStore,
        [](RecordingFileStore& store) { return std::pair(store.lastOptions, store.lastKey); });
    EXPECT_EQ(options, FileStore::RequestOptions());
    EXPECT_EQ(passedKey, key);
}

TEST(FsActorCallsTest, FileStoreMetadataFillsTheRecordOnlyForAKnownFile)
{
    CallsWorld world;
    const ActorRef fileStore = world.Add<RecordingFileStore>("RecordingFileStore", world.log);
    ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.fileStore = fileStore; }));
    const FileId known(NodeId(1u), 5);
    world.log->entries.clear();
    world.InsideAt(0, [&](CallsActor& actor) {
        FileMetadata record;
        record.size = 1234;
        EXPECT_FALSE(actor.GetFileStoreMetadata(FileId(NodeId(1u), 6), &record));
        EXPECT_EQ(record.size, 1234u);

        actor.SetFileDataSize(known, 99, SecureString());
        EXPECT_TRUE(actor.GetFileStoreMetadata(known, &record));
        EXPECT_EQ(record.size, 99u);
    });
    EXPECT_EQ(world.log->CallsAt(),
              (Calls{"FileStore.GetFileMetadata@5", "FileStore.SetEndOfFile@5",
                     "FileStore.GetFileMetadata@5"}));
}

TEST(FsActorCallsTest, FlushPairsTheMetadataAndFileStoreFlushes)
{
    CallsWorld world;
    const ActorRef fileStore = world.Add<RecordingFileStore>("RecordingFileStore", world.log);
    ASSERT_TRUE(world.StartWith([&](FileSystemContext& c) { c.fileStore = fileStore; }));
    const std::vector<FileId> one{FileId(NodeId(1u), 9)};
    world.log->entries.clear();
    world.InsideAt(4, [&](CallsActor& actor) {
        actor.FlushMetadataAndFiles(&one);
        actor.FlushMetadataAndFiles(nullptr);
    });
    EXPECT_EQ(world.log->CallsAt(), (Calls{"MetaStore.Flush@4", "FileStore.Flush(1)@4",
                                           "MetaStore.Flush@4", "FileStore.FlushAll@4"}));

    // Both flushes run and complete even when the first fails; its error wins.
    for (const Calls& failing : {Calls{"MetaStore.Flush"}, Calls{"FileStore.Flush(1)"},
                                 Calls{"MetaStore.Flush", "FileStore.Flush(1)"}})
    {
        world.log->failing = {failing.begin(), failing.end()};
        world.log->entries.clear();
        world.InsideAt(0, [&](CallsActor& actor) {
            try
            {
                actor.FlushMetadataAndFiles(&one);
                ADD_FAILURE() << "no error";
            }
            catch (const InvalidStateException& error)
            {
                EXPECT_NE(std::string(error.what()).find(failing.front() + " refused"),
                          std::string::npos);
            }
        });
        EXPECT_EQ(world.log->Calls(), (Calls{"MetaStore.Flush", "FileStore.Flush(1)"}));
    }
}

TEST(FsActorCallsTest, OnTheClientStoreAndTheInMemoryFileStoreTheWaitsAndFlushesComplete)
{
    FsActorWorld world;
    ASSERT_TRUE(world.Start<CallsActor>());
    const FileId file(NodeId(1u), 41);
    std::string read;
    world.Inside(
        [&](ProbedFileSystemActor& probed) {
            CallsActor& actor = Opened(probed);
            const std::string data = "abc";
            actor.SetFileDataSize(file, 0, SecureString());
            actor.PutFileData(file, MemRange(data.data(), data.size()), 0, SecureString(), {});
            // No "LogStore" and no "DataCache" here: the wait is the file store's alone.
            actor.AwaitPendingInvalidations();
            actor.FlushMetadataAndFiles(nullptr);
            const std::vector<FileId> ids{file};
            actor.FlushMetadataAndFiles(&ids);
            actor.FlushDataCache();
            actor.FlushLogStoreRecords();
            MutableBuffer buffer(8);
            const MemRange got = actor.GetFileData(file, &buffer, 0, SecureString(), {});
            read.assign(got.GetData(), got.GetSize());
        },
        5);
    EXPECT_EQ(read, "abc");
}

} // namespace FsActorCallsTestLocal
