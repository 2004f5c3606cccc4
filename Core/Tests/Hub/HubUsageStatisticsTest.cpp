#include "Support/Hub/HubUsageStatistics.h"

#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/KeySpace.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/MetaStore/ClientStoreActor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubUsageStatisticsTestLocal {
namespace {

// A writer's client that pushes file-metadata records and a member's that only pulls.
class HubUsageStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writer.Synchronize();
        member.Synchronize();
    }

    // Commits the file's global metadata record (a size, or garbage, or a delete) and pushes.
    void Push(const FileId& file, std::optional<Tuple> value)
    {
        const Tuple key = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file);
        HubTest::AwaitFromOutside(
            system, ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
                        writer.Actor(), [&key, &value](SyncTest::ClientStoreActor& store) {
                            auto batch = store.CreateWriteBatch();
                            if (value)
                            {
                                batch->Put(key, *value);
                            }
                            else
                            {
                                batch->Delete(key);
                            }
                            store.Commit(batch);
                            return 0;
                        }));
        writer.Synchronize();
    }

    void PushSize(const FileId& file, std::uint64_t size)
    {
        FileMetadata metadata;
        metadata.size = size;
        Push(file, helpers->GetMetaHelper().MakeMetadataValue(metadata));
    }

    // The data size the client's store holds after a pull; none without the record.
    std::optional<std::uint64_t> DataSizeSeenBy(HubTest::HubKeyStoreClient& client)
    {
        client.Synchronize();
        return HubTest::AwaitFromOutside(
            system,
            ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
                client.Actor(), [](SyncTest::ClientStoreActor& store) {
                    const auto record = store.GetIterator(KeyRangeQuery(
                        KvHelperSupport::MakeSingleKeyRange(StatsKvHelper::MakeDataSizeKey())));
                    std::optional<std::uint64_t> size;
                    if (record->IsValid())
                    {
                        std::uint64_t value = 0;
                        BasicTypesKvHelper().ParseUint64Value(record->GetValue(), value);
                        size = value;
                    }
                    return size;
                }));
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    std::unique_ptr<NodeKvHelper> helpers = NodeKvHelper::Create(FilespaceVersion::V10);
    TestActorSystem system;
    HubTest::HubKeyStore hub{system,
                             {},
                             std::make_shared<HubTest::HubEpochTable>(),
                             std::make_shared<HubTest::HubCounterTable>(),
                             FilespaceVersion::V10};
    HubTest::HubKeyStoreClient& writer = hub.Phantom(1);
    HubTest::HubKeyStoreClient& member = hub.Phantom(2);
    const FileId first{NodeId(1), 7};
    const FileId second{NodeId(1), 8};
};

TEST_F(HubUsageStatisticsTest, TheDataSizeFollowsTheFilesSizes)
{
    EXPECT_EQ(DataSizeSeenBy(member), std::nullopt);
    PushSize(first, 5000);
    EXPECT_EQ(DataSizeSeenBy(member), 5000u);
    // The pusher skips fetched records it wrote itself: the hub's record must not pass for one.
    EXPECT_EQ(DataSizeSeenBy(writer), 5000u);

    PushSize(second, 3000);
    EXPECT_EQ(DataSizeSeenBy(member), 8000u);
    // A rewrite counts its change only, a shrink included.
    PushSize(first, 1000);
    EXPECT_EQ(DataSizeSeenBy(member), 4000u);
    Push(first, std::nullopt);
    EXPECT_EQ(DataSizeSeenBy(member), 3000u);
    EXPECT_EQ(DataSizeSeenBy(writer), 3000u);
}

// A value the hub cannot read is kept as pushed and counts nothing; its later delete and the
// records after it still apply.
TEST_F(HubUsageStatisticsTest, AnUnreadableMetadataValueCountsNothing)
{
    PushSize(second, 3000);
    Push(first, MakeTuple(std::string("not metadata")));
    EXPECT_EQ(DataSizeSeenBy(member), 3000u);
    const std::string kept = hub.Dump(KeySpaces::App);
    EXPECT_NE(kept.find("not metadata"), std::string::npos) << kept;
    Push(first, std::nullopt);
    PushSize(second, 2000);
    EXPECT_EQ(DataSizeSeenBy(member), 2000u);
}

} // namespace
} // namespace HubUsageStatisticsTestLocal
