#include "Support/Hub/HubDataStoreIds.h"

#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/Common/KeySpace.h"
#include "Metadata/ExternalFiles/CommonDataStoresManager.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/MetaStore/ClientStoreActor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubDataStoreIdsTestLocal {
namespace {

namespace Kv = ExternalFilesKvHelper;

// The registry as an administrator's client uses it, with no linked files anywhere.
class Registry final : public CommonDataStoresManager
{
public:
    using CommonDataStoresManager::CommonDataStoresManager;

    std::vector<FileId> GetLinkedFilesById(const DataStoreKeyId&,
                                           std::optional<std::uint32_t>) const override
    {
        return {};
    }
    ListLinkedFilesResult GetLinkedFilesByName(const std::string&, std::uint32_t,
                                               const std::optional<CursorState>&) const override
    {
        return {};
    }
};

S3DataStore Bucket()
{
    S3DataStore store;
    store.accessKeyId = "AKIA";
    store.bucketName = "bucket";
    store.region = "us-east-1";
    return store;
}

// Two clients of the stand-in: an administrator's that registers data stores, and a member's
// that only reads what it pulled.
class HubDataStoreIdsTest : public ::testing::Test
{
protected:
    // Both stores open when their actors first run.
    void SetUp() override
    {
        admin.Synchronize();
        member.Synchronize();
    }

    // Runs the function inside the client's store actor with a registry over that store.
    template <typename Function>
    auto OnClient(HubTest::HubKeyStoreClient& client, Function function)
    {
        return HubTest::AwaitFromOutside(
            system, ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
                        client.Actor(), [function](SyncTest::ClientStoreActor& store) {
                            Registry registry(store);
                            return function(registry);
                        }));
    }

    // What the member's client resolves the key id to after a pull.
    std::optional<std::string> NameSeenByMember(const DataStoreKeyId& keyId)
    {
        member.Synchronize();
        return OnClient(member,
                        [keyId](Registry& registry) { return registry.GetNameById(keyId); });
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    TestActorSystem system;
    HubTest::HubKeyStore hub{system,
                             {},
                             std::make_shared<HubTest::HubEpochTable>(),
                             std::make_shared<HubTest::HubCounterTable>(),
                             FilespaceVersion::V10};
    HubTest::HubKeyStoreClient& admin = hub.Phantom(1);
    HubTest::HubKeyStoreClient& member = hub.Phantom(2);
};

TEST_F(HubDataStoreIdsTest, TheKeyIdRecordFollowsTheDataStoreRecord)
{
    const DataStoreInfo added =
        OnClient(admin, [](Registry& registry) { return registry.Add("ds", Bucket()); });
    const DataStoreInfo other =
        OnClient(admin, [](Registry& registry) { return registry.Add("other", Bucket()); });
    admin.Synchronize();
    EXPECT_EQ(NameSeenByMember(added.keyId), "ds");
    EXPECT_EQ(NameSeenByMember(other.keyId), "other");

    // A rekey moves the record to the new key id.
    const DataStoreInfo rekeyed = OnClient(admin, [](Registry& registry) {
        return registry.InitializeRekey("ds", "AKIA2", Tuple(), Tuple());
    });
    admin.Synchronize();
    EXPECT_EQ(NameSeenByMember(rekeyed.keyId), "ds");
    EXPECT_EQ(NameSeenByMember(added.keyId), std::nullopt);

    // Removed with its data store, so that the name registered again names none of the old
    // store's files.
    OnClient(admin, [](Registry& registry) {
        registry.Remove("ds");
        return 0;
    });
    admin.Synchronize();
    EXPECT_EQ(NameSeenByMember(rekeyed.keyId), std::nullopt);
    EXPECT_EQ(NameSeenByMember(other.keyId), "other");
    const DataStoreInfo again =
        OnClient(admin, [](Registry& registry) { return registry.Add("ds", Bucket()); });
    admin.Synchronize();
    EXPECT_EQ(NameSeenByMember(again.keyId), "ds");
    EXPECT_EQ(NameSeenByMember(rekeyed.keyId), std::nullopt);
}

// The registering client skips fetched records it wrote itself: the derived record must not
// pass for one of its own, or the administrator who registered a store never learns its key id.
TEST_F(HubDataStoreIdsTest, TheRegisteringClientLearnsTheKeyIdToo)
{
    const DataStoreInfo added =
        OnClient(admin, [](Registry& registry) { return registry.Add("ds", Bucket()); });
    admin.Synchronize();
    admin.Synchronize();
    EXPECT_EQ(
        OnClient(admin, [&](Registry& registry) { return registry.GetNameById(added.keyId); }),
        "ds");
    EXPECT_EQ(NameSeenByMember(added.keyId), "ds");

    OnClient(admin, [](Registry& registry) {
        registry.Remove("ds");
        return 0;
    });
    admin.Synchronize();
    admin.Synchronize();
    EXPECT_EQ(
        OnClient(admin, [&](Registry& registry) { return registry.GetNameById(added.keyId); }),
        std::nullopt);
}

TEST_F(HubDataStoreIdsTest, ADataStoreRecordWithoutAKeyIdIsKeptAndCanBeDeleted)
{
    const auto write = [&](bool put) {
        HubTest::AwaitFromOutside(system,
                                  ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
                                      admin.Actor(), [put](SyncTest::ClientStoreActor& store) {
                                          auto batch = store.CreateWriteBatch();
                                          if (put)
                                          {
                                              batch->Put(Kv::DataStores::MakeKey("short"),
                                                         MakeAdaptiveTuple(std::uint8_t{0}));
                                          }
                                          else
                                          {
                                              batch->Delete(Kv::DataStores::MakeKey("short"));
                                          }
                                          store.Commit(batch);
                                          return 0;
                                      }));
        admin.Synchronize();
    };
    write(true);
    const std::string kept = hub.Dump(KeySpaces::App);
    EXPECT_NE(kept.find("(18, 1, \\\"short\\\")"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("(18, 10"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("DELETED"), std::string::npos) << kept;
    // The delete is applied (the hub keeps its tombstone) and reaches the other client.
    write(false);
    const std::string deleted = hub.Dump(KeySpaces::App);
    EXPECT_NE(deleted.find("DELETED"), std::string::npos) << deleted;
    member.Synchronize();
    EXPECT_FALSE(
        OnClient(member, [](Registry& registry) { return registry.GetIdByName("short"); }));
}

} // namespace
} // namespace HubDataStoreIdsTestLocal
