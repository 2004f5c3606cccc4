#include "Metadata/SyncFileNodeManager.h"

#include "Common/ThrownMessage.h"
#include "Metadata/FileNodeTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <chrono>
#include <future>
#include <memory>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SyncFileNodeManagerTestLocal {

using namespace MetadataTest;
using namespace FileNodeTest;

namespace {

const FileId A(NodeId(5u), 1);
const FileId B(NodeId(5u), 2);

FileMetadataOperation Change(std::uint64_t size, std::uint64_t time)
{
    return FileMetadataOperation(time, time + 1, size, size, TieringData{7});
}

template <typename T>
bool IsReady(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The wrapper over a real manager, both on the owner's fibers. Operations are posted as tasks
// of their own, so that they interleave wherever the probed store holds one of them.
class SyncFileNodeManagerTest : public ::MetadataTest::MetadataTest
{
protected:
    SyncFileNodeManagerTest()
    {
        sync = harness.OnOwner([this](ResumableActor& owner) {
            return std::make_unique<SyncFileNodeManager>(
                harness.client.actor, &owner,
                std::make_unique<FileNodeManager>(harness.Params(FilespaceVersion::V11),
                                                  harness.store));
        });
    }

    template <typename Function>
    auto Post(Function call)
    {
        return harness.Post([this, call](ResumableActor&) { return call(*sync); });
    }

    template <typename Function>
    auto Run(Function call)
    {
        return harness.OnOwner([this, call](ResumableActor&) { return call(*sync); });
    }

    std::size_t Held()
    {
        return ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            harness.system, harness.holder,
            [](ActorsTest::HoldingActor& holding) { return holding.held.size(); });
    }

    std::optional<FileNodeMetadataRecords> Records(const FileId& id)
    {
        return Run([id](SyncFileNodeManager& m) { return m.GetAllMetadataRecords(id); });
    }

    FileNodeHarness harness;
    FileMetadataKvHelper helper{NodeKvHelper::Create(FilespaceVersion::V11)};
    // Built over the harness, so destroyed before it.
    std::unique_ptr<SyncFileNodeManager> sync;
};

TEST_F(SyncFileNodeManagerTest, UpdatesOfOneFileRunOneAfterTheOther)
{
    Run([](SyncFileNodeManager& m) { m.Create(A); });
    harness.store->holdCommits = true;
    auto first = Post([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(300, 10)); });
    auto second = Post([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(200, 20)); });
    harness.system.RunUntilIdle();
    // The first waits in its commit; the second waits for the mutex, not in a commit of its own.
    EXPECT_EQ(Held(), 1u);
    harness.store->holdCommits = false;
    harness.ReleaseHeld();
    ASSERT_TRUE(IsReady(first) && IsReady(second));
    first.get();
    second.get();

    // The second worked on the first one's result: a local size never shrinks.
    const auto records = Records(A);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->localRecords.size(), 1u);
    EXPECT_EQ(records->localRecords[0].metadata, (FileMetadata{300, 20, 21, TieringData{7}}));
}

TEST_F(SyncFileNodeManagerTest, CacheOperationsPassAHeldMutex)
{
    Run([](SyncFileNodeManager& m) { m.Create(A); });
    harness.store->holdCommits = true;
    auto update = Post([](SyncFileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(50, 10)); });
    harness.system.RunUntilIdle();
    ASSERT_FALSE(IsReady(update));

    FileMetadata metadata;
    auto cachedRead = Post([&](SyncFileNodeManager& m) { return m.GetFileMetadata(A, &metadata); });
    auto exists = Post([](SyncFileNodeManager& m) { return m.GetFileMetadata(A, nullptr); });
    auto cached = Post([](SyncFileNodeManager& m) { return m.IsCached(A); });
    auto invalidate = Post([](SyncFileNodeManager& m) { m.InvalidateCache({B}); });
    FileMetadataOperation truncation = Change(0, 30);
    truncation.truncate = true;
    auto refused = Post([&](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, truncation); });
    harness.system.RunUntilIdle();
    ASSERT_TRUE(IsReady(cachedRead) && IsReady(exists) && IsReady(cached) && IsReady(invalidate) &&
                IsReady(refused));
    EXPECT_TRUE(cachedRead.get());
    EXPECT_EQ(metadata.size, 0u); // as cached before the pending update commits
    EXPECT_TRUE(exists.get());
    EXPECT_TRUE(cached.get());
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { refused.get(); }),
              "File size can only be truncated via a global update");

    // A miss waits for the mutex.
    auto miss = Post([](SyncFileNodeManager& m) { return m.GetFileMetadata(B, nullptr); });
    harness.system.RunUntilIdle();
    EXPECT_FALSE(IsReady(miss));
    harness.store->holdCommits = false;
    harness.ReleaseHeld();
    ASSERT_TRUE(IsReady(update) && IsReady(miss));
    EXPECT_FALSE(miss.get());
    EXPECT_EQ(Records(A)->globalMetadata.size, 50u);
}

// An access day waits for an update under way and then goes onto the record that update left,
// without the size and times of the record it was asked over. A day the cached record has
// already needs no wait.
TEST_F(SyncFileNodeManagerTest, AnAccessDayLandsOnTheRecordAnUpdateUnderWayLeaves)
{
    Run([](SyncFileNodeManager& m) { m.Create(A); });
    const std::uint64_t created = Records(A)->globalMetadata.tieringData.lastAccessDay;
    harness.store->holdCommits = true;
    auto update = Post([=](SyncFileNodeManager& m) {
        m.UpdateGlobalMetadata(A, FileMetadataOperation(10, 11, 50, 50, TieringData{created}));
    });
    harness.system.RunUntilIdle();
    ASSERT_FALSE(IsReady(update));

    auto known = Post([=](SyncFileNodeManager& m) { return m.RecordAccessDay(A, {created}); });
    auto later = Post([=](SyncFileNodeManager& m) { return m.RecordAccessDay(A, {created + 1}); });
    harness.system.RunUntilIdle();
    ASSERT_TRUE(IsReady(known));
    EXPECT_FALSE(known.get());
    EXPECT_FALSE(IsReady(later));
    EXPECT_EQ(Held(), 1u);

    harness.store->holdCommits = false;
    harness.ReleaseHeld();
    ASSERT_TRUE(IsReady(update) && IsReady(later));
    update.get();
    EXPECT_TRUE(later.get());
    EXPECT_EQ(Records(A)->globalMetadata, (FileMetadata{50, 10, 11, TieringData{created + 1}}));
}

TEST_F(SyncFileNodeManagerTest, TwoMissesOfOneFileReadTheStoreOnce)
{
    harness.Write({{helper.MakeGlobalMetadataKey(A),
                    helper.MakeMetadataValue(FileMetadata{10, 1, 2, TieringData{3}})}});
    harness.store->holdReads = true;
    auto first = Post([](SyncFileNodeManager& m) { return m.GetAllMetadataRecords(A); });
    auto second = Post([](SyncFileNodeManager& m) { return m.GetAllMetadataRecords(A); });
    harness.system.RunUntilIdle();
    EXPECT_EQ(Held(), 1u);
    harness.store->holdReads = false;
    harness.ReleaseHeld();
    ASSERT_TRUE(IsReady(first) && IsReady(second));
    EXPECT_EQ(harness.store->reads, 1);
    const auto loaded = first.get();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->globalMetadata.size, 10u);
    EXPECT_EQ(second.get(), loaded);
}

TEST_F(SyncFileNodeManagerTest, AFailedOperationReleasesTheMutex)
{
    Run([](SyncFileNodeManager& m) { m.Create(A); });
    harness.store->failCommits = true;
    EXPECT_THROW(Run([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(10, 10)); }),
                 std::runtime_error);
    harness.store->failCommits = false;
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] {
                  Run([](SyncFileNodeManager& m) { m.UpdateGlobalMetadata(B, Change(10, 10)); });
              }),
              "Invalid key.");
    // Either failure would leave this call waiting for ever had it kept the mutex.
    Run([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(10, 20)); });
    EXPECT_EQ(Records(A)->localRecords.size(), 1u);
}

// A remote change invalidates the file while a local update waits in its commit: the record set
// the update read before is not put back into the cache, so the next read sees the change.
TEST_F(SyncFileNodeManagerTest, AnInvalidationDuringAnUpdateWins)
{
    harness.Write({{helper.MakeGlobalMetadataKey(A),
                    helper.MakeMetadataValue(FileMetadata{10, 1, 2, TieringData{3}})}});
    ASSERT_TRUE(Records(A));
    harness.store->holdCommits = true;
    auto update = Post([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(100, 10)); });
    harness.system.RunUntilIdle();
    ASSERT_FALSE(IsReady(update));

    harness.Write({{helper.MakeGlobalMetadataKey(A),
                    helper.MakeMetadataValue(FileMetadata{50, 1, 40, TieringData{3}})}});
    Run([](SyncFileNodeManager& m) { m.InvalidateCache({A}); });
    harness.store->holdCommits = false;
    harness.ReleaseHeld();
    ASSERT_TRUE(IsReady(update));
    update.get();

    EXPECT_FALSE(Run([](SyncFileNodeManager& m) { return m.IsCached(A); }));
    const auto records = Records(A);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->globalMetadata, (FileMetadata{50, 1, 40, TieringData{3}}));
    ASSERT_EQ(records->localRecords.size(), 1u);
    EXPECT_EQ(records->localRecords[0].metadata.size, 100u);

    // Without an invalidation the updated set stays cached.
    Run([](SyncFileNodeManager& m) { m.UpdateLocalMetadata(A, Change(120, 50)); });
    EXPECT_TRUE(Run([](SyncFileNodeManager& m) { return m.IsCached(A); }));
}

} // namespace

} // namespace SyncFileNodeManagerTestLocal
