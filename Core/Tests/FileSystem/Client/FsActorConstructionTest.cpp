#include "Common/ThrownMessage.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V10/FileSystemManager.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V3/RawFileSystemManager.h"
#include "Metadata/V4/FileSystemConflicts.h"
#include "Metadata/V4/FileSystemManager.h"
#include "Metadata/V4/RawFileSystemManager.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace FsActorConstructionTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;

std::unique_ptr<ProbedFileSystemActor> Build(const FsActorWorld& world)
{
    return std::make_unique<ProbedFileSystemActor>(world.Context(), world.Params(),
                                                   ShareAccessList(), Config::SettingList());
}

TEST(FsActorConstructionTest, TheFilespaceVersionChoosesTheManagers)
{
    struct Case
    {
        FilespaceVersion version;
        bool current;
    };
    for (const Case& c : {Case{FilespaceVersion::V6, false}, Case{FilespaceVersion::V10, false},
                          Case{FilespaceVersion::V11, true}})
    {
        FsActorWorldOptions options;
        options.version = c.version;
        FsActorWorld world(options);
        const auto actor = Build(world);
        FileSystemManagerBase* manager = actor->fileSystemManager.get();
        EXPECT_EQ(dynamic_cast<FileSystemManager*>(manager) != nullptr, c.current)
            << c.version.ToString();
        EXPECT_EQ(dynamic_cast<V10::FileSystemManager*>(manager) != nullptr, !c.current)
            << c.version.ToString();
        EXPECT_NE(dynamic_cast<RawFileSystemManager*>(actor->rawFileSystemManager.get()), nullptr);
        EXPECT_EQ(actor->GetParams(), world.Params());
        EXPECT_TRUE(actor->IsObjectStoreConnected());
        EXPECT_EQ(actor->GetSize(), FsSize());
    }
}

// Version 3 keeps its namespace in path records: both managers are the version-3 ones.
TEST(FsActorConstructionTest, VersionThreeBuildsThePathRecordManagers)
{
    FsActorWorldOptions options;
    options.version = FilespaceVersion::V3;
    FsActorWorld world(options);
    const auto actor = Build(world);
    EXPECT_NE(dynamic_cast<V3::FileSystemManager*>(actor->fileSystemManager.get()), nullptr);
    EXPECT_NE(dynamic_cast<V3::RawFileSystemManager*>(actor->rawFileSystemManager.get()), nullptr);
}

// Version 4 has forward records of its own layout under one key chain: its own manager, raw
// manager and conflict strategy.
TEST(FsActorConstructionTest, VersionFourBuildsItsOwnManagers)
{
    FsActorWorldOptions options;
    options.version = FilespaceVersion::V4;
    FsActorWorld world(options);
    const auto actor = Build(world);
    EXPECT_NE(dynamic_cast<V4::FileSystemManager*>(actor->fileSystemManager.get()), nullptr);
    EXPECT_NE(dynamic_cast<V4::RawFileSystemManager*>(actor->rawFileSystemManager.get()), nullptr);
    EXPECT_NE(dynamic_cast<V4::FileSystemConflicts*>(actor->conflicts.get()), nullptr);
}

TEST(FsActorConstructionTest, RefusesWhatItCannotServeWithAClearError)
{
    {
        // Modes 0 to 3 are served; anything above is no mode at all.
        FsActorWorldOptions options;
        options.accessMode = 4;
        FsActorWorld world(options);
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Build(world); }),
                  "Unknown FileSystemAccessMode");
    }
    FsActorWorld world;
    world.host = nullptr;
    EXPECT_THROW(Build(world), InvalidArgumentException);
    world.host = std::make_shared<NullHostOS>();
    {
        ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
        try
        {
            Build(world);
            ADD_FAILURE() << "built without a filespace version";
        }
        catch (const AssertionFailedException& error)
        {
            EXPECT_NE(std::string(error.what())
                          .find("Querying the filespace version before it is known."),
                      std::string::npos);
        }
    }
}

TEST(FsActorConstructionTest, AnInterfaceItDoesNotServeIsNotImplementedAndItKeepsServing)
{
    FsActorWorld world;
    ASSERT_TRUE(world.Start());
    // Its key-store role is for its own managers, not a served interface.
    EXPECT_THROW(world.Call(&TupleKeyStore::Flush), NotImplementedException);
    EXPECT_THROW(world.Call(&MetaStoreBase::InvokeProc, ProcParams()), NotImplementedException);
    EXPECT_EQ(world.Call(&FileSystem::GetParams), world.Params());
    EXPECT_TRUE(world.Call(&FileSystemControl::IsObjectStoreConnected));
}

TEST(FsActorConstructionTest, KeyStoreRoleForwardsAtPriorityZeroWithTheSnapshot)
{
    FsActorWorldOptions options;
    options.recordingStore = true;
    options.snapshotId = 7;
    FsActorWorld world(options);
    ASSERT_TRUE(world.Start());
    world.log->entries.clear();

    KeyRangeQuery query(TupleRange(MakeTuple(std::uint8_t{2}), MakeTuple(std::uint8_t{3})));
    world.Inside(
        [&](ProbedFileSystemActor& actor) {
            const auto batch = actor.CreateWriteBatch();
            batch->Put(MakeTuple(std::uint8_t{2}, std::uint8_t{1}), MakeTuple(std::uint8_t{9}));
            actor.Commit(batch);
            EXPECT_TRUE(actor.GetIterator(query)->IsValid());
            actor.Flush();
        },
        5);

    EXPECT_EQ(world.log->CallsAt(),
              (std::vector<std::string>{"MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0",
                                        "MetaStore.GetIterator@0", "MetaStore.Flush@0"}));
    const auto queries = ActorsTest::RunInActor<RecordingMetaStore>(
        world.system, world.metaStore, [](RecordingMetaStore& store) { return store.queries; });
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back().snapshotId, 7u);
    EXPECT_EQ(queries.back().range.begin.Compare(query.range.begin), 0);
}

// A store that hands out a batch factory is asked for it once; every batch after that is made on
// the actor's side and still commits to the store. A store without one is asked for each batch,
// and a store that fails the ask fails that batch alone and is asked again.
TEST(FsActorConstructionTest, BatchesComeFromTheStoresFactoryOnceItOffersOne)
{
    struct Case
    {
        bool offered;
        std::vector<std::string> calls;
        int factoryBatches;
        std::vector<std::uint8_t> committed;
    };
    const std::vector<Case> cases{
        {false,
         {"MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0", "MetaStore.CreateWriteBatch@0",
          "MetaStore.Commit@0", "MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0"},
         0,
         {1, 2, 3}},
        {true,
         {"MetaStore.GetWriteBatchFactory@0", "MetaStore.GetWriteBatchFactory@0",
          "MetaStore.Commit@0", "MetaStore.Commit@0"},
         2,
         {2, 3}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.offered);
        FsActorWorldOptions options;
        options.recordingStore = true;
        FsActorWorld world(options);
        const auto made = ActorsTest::RunInActor<RecordingMetaStore>(
            world.system, world.metaStore, [&](RecordingMetaStore& store) {
                store.offerBatchFactory = test.offered;
                return store.factoryBatches;
            });
        ASSERT_TRUE(world.Start());
        const auto asked = [&] {
            const std::vector<std::string> calls = world.log->Calls();
            return std::count(calls.begin(), calls.end(), "MetaStore.GetWriteBatchFactory");
        };
        // The actor may have made batches while it started; then its ask came before this one.
        ASSERT_EQ(asked(), 0) << "the ask below would not be the first one";
        world.log->entries.clear();
        world.log->failing = {"MetaStore.GetWriteBatchFactory"};

        std::vector<std::string> failures;
        world.Inside(
            [&](ProbedFileSystemActor& actor) {
                for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
                {
                    try
                    {
                        const auto batch = actor.CreateWriteBatch();
                        batch->Put(MakeTuple(std::uint8_t{2}, value), MakeTuple(value));
                        actor.Commit(batch);
                    }
                    catch (const InvalidStateException& error)
                    {
                        failures.emplace_back(error.what());
                    }
                    world.log->failing.clear();
                }
            },
            5);

        EXPECT_EQ(world.log->CallsAt(), test.calls);
        EXPECT_EQ(*made, test.factoryBatches);
        EXPECT_EQ(failures.size(), test.offered ? 1u : 0u);
        const auto committed = ActorsTest::RunInActor<RecordingMetaStore>(
            world.system, world.metaStore, [](RecordingMetaStore& store) {
                std::vector<std::uint8_t> values;
                const auto records = store.store.GetIterator(KeyRangeQuery(
                    TupleRange(MakeTuple(std::uint8_t{2}), MakeTuple(std::uint8_t{3}))));
                for (; records->IsValid(); records->MoveNext())
                {
                    values.push_back(
                        static_cast<std::uint8_t>(records->GetValue().Get(0).GetWord()));
                }
                return values;
            });
        EXPECT_EQ(committed, test.committed);
    }
}

} // namespace FsActorConstructionTestLocal
