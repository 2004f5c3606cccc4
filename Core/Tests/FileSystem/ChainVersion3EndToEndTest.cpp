// A version-3 filespace end to end over the real block chain: its settings in the legacy record of
// the shared store, its files and attributes written into the in-memory object store and read
// back by a later client from the objects alone, and no entry name in the clear among the records.

#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/ConstTuple.h"
#include "ConfigManager/FileSystemConfig.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "Metadata/FileAttributeRecords.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainWalk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ChainVersion3EndToEndTestLocal {

using namespace ChainWalk;
using ::testing::IsEmpty;

constexpr const char* Bucket = "bucket";
constexpr const char* Secret = "pl41n-s3cret-Acc3ss-K3y";

// Every record of the store as raw key and value bytes.
std::vector<std::pair<std::string, std::string>> RawRecords(KeyStore& store)
{
    std::vector<std::pair<std::string, std::string>> records;
    for (auto it = store.GetIterator(KeyRange()); it->IsValid(); it->MoveNext())
    {
        const MemRange key = it->GetKey();
        const MemRange value = it->GetValue();
        records.emplace_back(
            std::string(reinterpret_cast<const char*>(key.GetData()), key.GetSize()),
            std::string(reinterpret_cast<const char*>(value.GetData()), value.GetSize()));
    }
    return records;
}

// The raw records whose key or value holds the bytes.
std::vector<std::string> RecordsHolding(KeyStore& store, const std::string& bytes)
{
    std::vector<std::string> found;
    for (const auto& [key, value] : RawRecords(store))
    {
        if (key.find(bytes) != std::string::npos || value.find(bytes) != std::string::npos)
        {
            found.push_back(ConstTuple(MemRange(key.data(), key.size())).ToString());
        }
    }
    return found;
}

// The live user keys of the versioned layout: element 1 of a kind-1 record key.
std::vector<std::string> LiveUserKeys(KeyStore& store)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : RawRecords(store))
    {
        const ConstTuple record(MemRange(key.data(), key.size()));
        if (record.Get(0).GetType() == TupleElementType::UInt8 &&
            record.Get(0).ScalarAsUint64() == 1 &&
            record.Get(1).GetType() == TupleElementType::Tuple)
        {
            keys.push_back(ConstTuple(record.Get(1).AsMemRange()).ToString());
        }
    }
    return keys;
}

class ChainVersion3EndToEndTest : public ChainClientTest
{
protected:
    ChainFileSystemClient& StartClient(const std::string& cacheName)
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        params.client.filespaceVersion = FilespaceVersion::V3;
        params.objectStore = objects;
        params.bucketName = Bucket;
        params.filespaceParams = {{"accessKeyId", "AKIDEXAMPLE"}, {"secretKey", Secret}};
        return ChainClientTest::StartClient(std::move(params));
    }

    ActorRef objects = [this] {
        ActorRef store = ChainFileSystemClient::CreateMemObjectStore(system, Bucket);
        ownActors.push_back(store);
        return store;
    }();
};

TEST_F(ChainVersion3EndToEndTest, FilesAndAttributesComeBackFromObjectsAndNoNameIsInTheClear)
{
    Model model;
    std::vector<std::pair<std::string, std::string>> attributes;
    {
        ChainFileSystemClient& client = StartClient("first");
        FileSystem& fs = *client.GetFileSystem();
        model = WalkFilespace(fs).model;
        ASSERT_GE(model.size(), 2u);
        attributes = {{model.begin()->first, "user.origin"},
                      {model.rbegin()->first, "user.colour"}};
        for (const auto& [file, name] : attributes)
        {
            SetAttrParams params;
            params.name = name;
            const std::string value = "value of " + name + " on " + file;
            fs.SetAttribute(file, params, MemRange(value.data(), value.size()));
        }
        fs.SyncAll();
        client.FlushDataCache();
        client.Stop();
    }
    ASSERT_FALSE(ObjectsOf(objects, Bucket).empty());

    {
        // A new cache directory: every byte comes from the objects.
        ChainFileSystemClient& client = StartClient("second");
        FileSystem& fs = *client.GetFileSystem();
        EXPECT_THAT(Mismatches(fs, model), IsEmpty());
        EXPECT_EQ(Listed(fs, model), ModelListing(model));
        for (const auto& [file, name] : attributes)
        {
            GetAttrParams params;
            params.name = name;
            MutableBuffer value;
            fs.GetAttribute(file, params, &value);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.GetData()), value.GetSize()),
                      "value of " + name + " on " + file);
        }
        client.Stop();
    }

    // The entry names the walk gave never lie in the clear. (Attribute names do: the version-3
    // attribute key holds the name as it is, and other clients read it so.)
    for (const char* name : {"docs", "moved", "random.bin", "sparse.bin", "text.txt"})
    {
        EXPECT_THAT(RecordsHolding(*keyValueStore, name), IsEmpty()) << name;
    }
}

TEST_F(ChainVersion3EndToEndTest, TheFilespaceSettingsLandInTheLegacyRecordWithTheSecretEncrypted)
{
    {
        ChainFileSystemClient& client = StartClient("first");
        client.Stop();
    }
    const std::vector<std::string> keys = LiveUserKeys(*keyValueStore);
    for (const char* name : {"objectStore", "bucketName", "blockSize", "accessKeyId", "secretKey"})
    {
        const std::string expected =
            FileSystemConfig::MakeKey(MemFileSystemClient::FixedIdentity, name).ToString();
        EXPECT_THAT(keys, ::testing::Contains(expected)) << name;
    }
    EXPECT_THAT(RecordsHolding(*keyValueStore, Secret), IsEmpty());
    // The record reads back: a later client of the filespace builds its chain from it.
    ChainFileSystemClient& again = StartClient("second");
    EXPECT_NE(again.GetFileSystem(), nullptr);
}

} // namespace ChainVersion3EndToEndTestLocal
