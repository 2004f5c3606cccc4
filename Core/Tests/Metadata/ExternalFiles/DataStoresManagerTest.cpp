#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DataStoresManagerTestLocal {

using namespace MetadataTest;
namespace Kv = ExternalFilesKvHelper;

namespace {

S3DataStore Bucket(std::uint32_t minutes = 10080)
{
    S3DataStore store;
    store.accessKeyId = "AKIA-old";
    store.hubSecretKey = MakeAdaptiveTuple(Bytes("hub-cipher"));
    store.adminSecretKey = MakeAdaptiveTuple(Bytes("admin-cipher"));
    store.bucketName = "bucket";
    store.region = "eu-west-1";
    store.endpoint = "s3.example:9000";
    store.urlExpirationMinutes = minutes;
    store.useHttps = 1;
    store.useVirtualAddressing = true;
    return store;
}

// Every record of the store as hexadecimal key and value, in key order: two dumps are equal
// exactly when the stores hold the same bytes.
std::vector<std::string> Dump(const TupleKeyStore& store)
{
    std::vector<std::string> records;
    for (const auto iterator = store.GetIterator(KeyRangeQuery::FromRange(TupleRange()));
         iterator->IsValid(); iterator->MoveNext())
    {
        records.push_back(Hex(iterator->GetKey()) + " = " + Hex(iterator->GetValue()));
    }
    return records;
}

// A manager whose linked-file listing answers what the test gives it and keeps what it was
// asked, as the Python binding's listing would answer from the hub.
class ListingManager final : public CommonDataStoresManager
{
public:
    using CommonDataStoresManager::CommonDataStoresManager;

    std::vector<FileId> GetLinkedFilesById(const DataStoreKeyId&,
                                           std::optional<std::uint32_t>) const override
    {
        return linked;
    }
    ListLinkedFilesResult
    GetLinkedFilesByName(const std::string& name, std::uint32_t limit,
                         const std::optional<CursorState>& cursor) const override
    {
        asked.push_back(name + "/" + std::to_string(limit) + (cursor ? "/cursor" : ""));
        return {linked, std::nullopt};
    }

    std::vector<FileId> linked;
    mutable std::vector<std::string> asked;
};

class DataStoresManagerTest : public ::MetadataTest::MetadataTest
{
protected:
    TupleMemKeyStore store;
    ListingManager manager{store};
};

TEST_F(DataStoresManagerTest, FailedCallsThrowTheirTextAndLeaveTheStoreAsItWas)
{
    manager.Add("taken", Bucket());
    manager.linked = {F};
    const struct
    {
        const char* what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"empty name", [&] { manager.Add("", Bucket()); },
         "Cannot add data stores with an empty name"},
        {"existing name", [&] { manager.Add("taken", Bucket()); },
         "Data store with name taken already exists"},
        // The name is checked before the bounds.
        {"existing name, bad expiry", [&] { manager.Add("taken", Bucket(1)); },
         "Data store with name taken already exists"},
        {"one below three days", [&] { manager.Add("new", Bucket(4319)); },
         "urlExpirationMinutes must be at least 4320"},
        {"zero minutes", [&] { manager.Add("new", Bucket(0)); },
         "urlExpirationMinutes must be at least 4320"},
        {"one above seven days", [&] { manager.Add("new", Bucket(10081)); },
         "urlExpirationMinutes cannot exceed 10080"},
        {"remove unknown", [&] { manager.Remove("nope"); },
         "Data store with name nope does not exist"},
        {"remove with linked files", [&] { manager.Remove("taken"); },
         "Cannot remove data store with associated files"},
        {"rekey unknown", [&] { manager.InitializeRekey("nope", "AK", Tuple(), Tuple()); },
         "Data store with name nope does not exist"},
    };
    const std::vector<std::string> before = Dump(store);
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(ThrownMessage<DataStoresException>(testCase.call), testCase.message);
        EXPECT_EQ(Dump(store), before);
    }
    // Existence comes before the listing, which is asked for one file only.
    EXPECT_THAT(manager.asked, testing::ElementsAre("taken/1"));
}

TEST_F(DataStoresManagerTest, FailuresCarryTheirOwnClasses)
{
    manager.Add("taken", Bucket());
    manager.linked = {F};
    EXPECT_THROW(manager.Add("taken", Bucket()), DataStoreAlreadyExistsException);
    EXPECT_THROW(manager.Remove("nope"), DataStoreNotFoundException);
    EXPECT_THROW(manager.Remove("taken"), DataStoreHasLinkedFilesException);
    EXPECT_THROW(manager.InitializeRekey("nope", "AK", Tuple(), Tuple()),
                 DataStoreNotFoundException);
}

TEST_F(DataStoresManagerTest, AddStoresEveryFieldUnderItsOwnKeyId)
{
    EXPECT_TRUE(manager.List().empty());
    EXPECT_FALSE(manager.Get("a"));
    EXPECT_FALSE(manager.GetIdByName("a"));

    // Both bounds pass; "b" is added first and still listed second.
    const DataStoreInfo b = manager.Add("b", Bucket(10080));
    const DataStoreInfo a = manager.Add("a", Bucket(4320));
    EXPECT_NE(a.keyId, b.keyId);
    for (const DataStoreKeyId& id : {a.keyId, b.keyId})
    {
        // Version 4, RFC 4122 variant.
        EXPECT_EQ(id.data[6] >> 4, 4);
        EXPECT_EQ(id.data[8] & 0xC0, 0x80);
    }
    EXPECT_EQ(a.rekeyState, DataStoreRekeyState::None);
    EXPECT_TRUE(std::get<S3DataStore>(a.dataStore) == Bucket(4320));

    const std::optional<DataStoreInfo> readA = manager.Get("a");
    ASSERT_TRUE(readA);
    EXPECT_EQ(readA->name, "a");
    EXPECT_EQ(readA->keyId, a.keyId);
    EXPECT_EQ(readA->rekeyState, DataStoreRekeyState::None);
    EXPECT_TRUE(std::get<S3DataStore>(readA->dataStore) == Bucket(4320));
    EXPECT_EQ(manager.GetIdByName("b"), b.keyId);

    const std::vector<DataStoreInfo> listed = manager.List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "a");
    EXPECT_EQ(listed[0].keyId, a.keyId);
    EXPECT_EQ(listed[1].name, "b");
    EXPECT_EQ(listed[1].keyId, b.keyId);
    EXPECT_TRUE(std::get<S3DataStore>(listed[1].dataStore) == Bucket(10080));
}

TEST_F(DataStoresManagerTest, KeyIdsDoNotRepeatAcrossManagers)
{
    // Managers made at once (as clients started together) must not draw the same ids.
    std::set<DataStoreKeyId> seen;
    for (int client = 0; client < 50; ++client)
    {
        TupleMemKeyStore own;
        ListingManager other(own);
        EXPECT_TRUE(seen.insert(other.Add("ds", Bucket()).keyId).second);
    }
}

TEST_F(DataStoresManagerTest, GetNameByIdReadsTheKeyIdRecord)
{
    const DataStoreInfo info = manager.Add("ds", Bucket());
    // The registry writes no key-id record itself: the hub keeps them.
    EXPECT_FALSE(manager.GetNameById(info.keyId));

    const auto batch = store.CreateWriteBatch();
    batch->Put(Kv::DataStoreIds::MakeKey(info.keyId), MakeAdaptiveTuple(std::string_view("ds")));
    store.Commit(batch);
    EXPECT_EQ(manager.GetNameById(info.keyId), "ds");
}

TEST_F(DataStoresManagerTest, RekeyReplacesTheCredentialsUntilCompleted)
{
    const DataStoreInfo before = manager.Add("ds", Bucket());
    manager.Add("other", Bucket());
    const Tuple hub = MakeAdaptiveTuple(Bytes("new-hub"));
    const Tuple admin = MakeAdaptiveTuple(Bytes("new-admin"));

    const DataStoreInfo rekeyed = manager.InitializeRekey("ds", "AKIA-new", hub, admin);
    EXPECT_NE(rekeyed.keyId, before.keyId);
    EXPECT_EQ(rekeyed.rekeyState, DataStoreRekeyState::InProgress);
    S3DataStore expected = Bucket();
    expected.accessKeyId = "AKIA-new";
    expected.hubSecretKey = MakeAdaptiveTuple(Bytes("new-hub"));
    expected.adminSecretKey = MakeAdaptiveTuple(Bytes("new-admin"));
    EXPECT_TRUE(std::get<S3DataStore>(rekeyed.dataStore) == expected);

    const std::optional<DataStoreInfo> read = manager.Get("ds");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->keyId, rekeyed.keyId);
    EXPECT_EQ(read->rekeyState, DataStoreRekeyState::InProgress);
    EXPECT_TRUE(std::get<S3DataStore>(read->dataStore) == expected);
    EXPECT_EQ(manager.GetIdByName("ds"), rekeyed.keyId);
    EXPECT_EQ(manager.Get("other")->rekeyState, DataStoreRekeyState::None);

    std::vector<DataStoreRekey> rekeys = manager.ListRekeys();
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(rekeys[0].keyId, before.keyId);
    EXPECT_EQ(rekeys[0].name, "ds");
    EXPECT_EQ(rekeys[0].completedAt, 0u);
    // The pending record keeps the access key id that was replaced.
    const auto pending = store.GetIterator(KeyRangeQuery::FromRange(Kv::Rekeys::MakeRange("ds")));
    ASSERT_TRUE(pending->IsValid());
    EXPECT_EQ(Hex(pending->GetValue()), Hex(Kv::Rekeys::MakePendingValue("AKIA-old")));

    const std::vector<DataStoreInfo> listed = manager.List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].rekeyState, DataStoreRekeyState::InProgress);
    EXPECT_EQ(listed[1].rekeyState, DataStoreRekeyState::None);

    const std::uint64_t start =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    manager.CompleteRekey({before.keyId, "ds"});
    EXPECT_EQ(manager.Get("ds")->rekeyState, DataStoreRekeyState::None);
    EXPECT_EQ(manager.List()[0].rekeyState, DataStoreRekeyState::None);
    rekeys = manager.ListRekeys();
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_GE(rekeys[0].completedAt, start);
}

TEST_F(DataStoresManagerTest, EveryPendingRekeyCountsUntilItsOwnCompletion)
{
    const DataStoreInfo first = manager.Add("ds", Bucket());
    const DataStoreInfo second = manager.InitializeRekey("ds", "AK2", Tuple(), Tuple());
    manager.InitializeRekey("ds", "AK3", Tuple(), Tuple());
    EXPECT_EQ(manager.ListRekeys().size(), 2u);

    manager.CompleteRekey({first.keyId, "ds"});
    EXPECT_EQ(manager.Get("ds")->rekeyState, DataStoreRekeyState::InProgress);
    manager.CompleteRekey({second.keyId, "ds"});
    EXPECT_EQ(manager.Get("ds")->rekeyState, DataStoreRekeyState::None);

    // A record written by hand, and one completed that never was pending.
    const DataStoreKeyId stray{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    manager.AddPendingRekey({stray, "ds"}, "AK-stray");
    EXPECT_EQ(manager.Get("ds")->rekeyState, DataStoreRekeyState::InProgress);
    manager.CompleteRekey({stray, "elsewhere"});
    EXPECT_EQ(manager.ListRekeys().size(), 4u);
}

TEST_F(DataStoresManagerTest, RekeysOfALongerNameDoNotCount)
{
    manager.Add("ab", Bucket());
    manager.Add("abc", Bucket());
    manager.InitializeRekey("abc", "AK", Tuple(), Tuple());
    EXPECT_EQ(manager.Get("ab")->rekeyState, DataStoreRekeyState::None);
    EXPECT_EQ(manager.List()[0].rekeyState, DataStoreRekeyState::None);
}

TEST_F(DataStoresManagerTest, RemoveDeletesTheDataStoreRecordOnly)
{
    const DataStoreInfo info = manager.Add("ds", Bucket());
    manager.Add("kept", Bucket());
    manager.InitializeRekey("ds", "AK", Tuple(), Tuple());

    manager.Remove("ds");
    EXPECT_FALSE(manager.Get("ds"));
    EXPECT_FALSE(manager.GetIdByName("ds"));
    ASSERT_EQ(manager.List().size(), 1u);
    EXPECT_EQ(manager.List()[0].name, "kept");
    const std::vector<DataStoreRekey> rekeys = manager.ListRekeys();
    ASSERT_EQ(rekeys.size(), 1u);
    EXPECT_EQ(rekeys[0].keyId, info.keyId);
    // The name can be registered again, under a new key id.
    EXPECT_NE(manager.Add("ds", Bucket()).keyId, info.keyId);
}

TEST_F(DataStoresManagerTest, TheClientManagerCannotListLinkedFiles)
{
    ClientDataStoresManager client(store);
    client.Add("ds", Bucket());
    const std::vector<std::string> before = Dump(store);
    const std::string expected = "This operation is not implemented.";
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { client.Remove("ds"); }), expected);
    EXPECT_EQ(Dump(store), before);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { client.GetLinkedFilesById(DataStoreKeyId{}, std::nullopt); }),
              expected);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { client.GetLinkedFilesByName("ds", 1, std::nullopt); }),
              expected);
    // Of an unknown name the existence check answers first.
    EXPECT_THROW(client.Remove("nope"), DataStoreNotFoundException);
}

TEST_F(DataStoresManagerTest, ARecordOfAnotherKindFailsReadsAndRekeysAlike)
{
    // A kind this client does not know, as a newer client could write it.
    Tuple value = Kv::DataStores::MakeValue(DataStoreKeyId{}, Bucket());
    const std::string hex = Hex(value);
    value = TupleFromHex("02 01" + hex.substr(5));
    const auto batch = store.CreateWriteBatch();
    batch->Put(Kv::DataStores::MakeKey("future"), value);
    store.Commit(batch);
    const std::vector<std::string> before = Dump(store);

    const std::string expected = "This operation is not implemented.";
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { manager.Get("future"); }), expected);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { manager.List(); }), expected);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { manager.InitializeRekey("future", "AK", Tuple(), Tuple()); }),
              expected);
    EXPECT_EQ(Dump(store), before);
    // The key id is still readable, so the name counts as taken.
    EXPECT_THROW(manager.Add("future", Bucket()), DataStoreAlreadyExistsException);
}

} // namespace

} // namespace DataStoresManagerTestLocal
