#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/ListedKeys.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3MotoTestLocal {

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// The S3 store on moto_server (which checks every signature), with the peer's keys unless told
// otherwise, and a fresh bucket made by boto3.
class S3MotoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        moto = MotoPeer::Shared();
        if (moto == nullptr)
        {
            GTEST_SKIP() << MotoPeer::NotFoundMessage();
        }
        boto = std::make_unique<Boto3>(moto->Url(), moto->AccessKeyId(), moto->SecretKey());
        bucket = S3rverPeer::FreshBucketName(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        boto->CreateBucket(bucket);
    }

    ActorRef StartStore(const std::string& secretKey)
    {
        ObjectStoreProviderConfig config;
        config.provider = "aws";
        config.region = "us-east-1";
        config.endpoint = moto->Endpoint();
        config.useHttps = false;
        config.accessKeyId = moto->AccessKeyId();
        config.secretKey = secretKey;
        auto store =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3Store", [config] {
                return std::make_unique<S3Store>(config, ObjectStoreConcurrency{4, 4},
                                                 StorageClass::Standard, std::nullopt);
            });
        rig.system.RunUntilIdle();
        return store;
    }

    MemRange Get(const ActorRef& store, const std::string& key, BasicMutableBuffer& buffer,
                 std::uint64_t offset = 0)
    {
        return rig.Call(store, &ObjectStore::GetObject, bucket, key, &buffer, offset,
                        GetObjectOptions{});
    }

    void Put(const ActorRef& store, const std::string& key, const std::string& data)
    {
        rig.Call(store, &ObjectStore::PutObject, bucket, key, MemRange(data.data(), data.size()),
                 ObjectStoreRetryStrategy::None);
    }

    MotoPeer* moto = nullptr;
    std::unique_ptr<Boto3> boto;
    std::string bucket;
    AwaitingRig rig;
};

} // namespace S3MotoTestLocal

using S3MotoTest = S3MotoTestLocal::S3MotoTest;

TEST_F(S3MotoTest, ObjectsRoundTripProbesAndErrorsMapAgainstMoto)
{
    const ActorRef store = StartStore(moto->SecretKey());
    for (std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(256 * 1024), std::size_t(5 << 20)})
    {
        const std::string key = "fs/object-" + std::to_string(size);
        const std::string data = S3MotoTestLocal::Pattern(size);
        Put(store, key, data);
        EXPECT_EQ(boto->GetObject(bucket, key), data) << size;
        std::vector<char> memory(size + 16, '#');
        BasicMutableBuffer buffer(memory.data(), std::max<std::size_t>(size, 1));
        const MemRange read = Get(store, key, buffer);
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), data) << size;
        EXPECT_EQ(std::string(memory.data() + std::max<std::size_t>(size, 1), 15),
                  std::string(15, '#'))
            << size;
        EXPECT_EQ(rig.Call(store, &ObjectStore::HeadObject, bucket, key).size, size) << size;
    }

    // Ranged reads at the object's end: the bytes that are there, then none.
    const std::string data = S3MotoTestLocal::Pattern(1000);
    boto->PutObject(bucket, "fs/tail", data);
    std::vector<char> memory(100);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    for (const auto& [offset, expected] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {0, 100}, {950, 50}, {999, 1}, {1000, 0}, {5000, 0}})
    {
        const MemRange read = Get(store, "fs/tail", buffer, offset);
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()),
                  data.substr(std::min<std::uint64_t>(offset, data.size()), expected))
            << offset;
    }

    // The probe, and listings that hide the probe object of their own prefix only.
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, bucket, std::string("fs")));
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, bucket, std::string("fs")));
    EXPECT_FALSE(rig.Call(store, &ObjectStore::BucketExists, bucket + "-none", std::string("fs")));
    const std::vector<std::string> objects = {"fs/object-0", "fs/object-1", "fs/object-262144",
                                              "fs/object-5242880", "fs/tail"};
    EXPECT_EQ(ListedKeys(rig, store, bucket, "fs"), objects);
    std::vector<std::string> all = objects;
    all.insert(all.begin(), ProbeObjectKey("fs"));
    EXPECT_EQ(ListedKeys(rig, store, bucket, ""), all);

    // Keys whose characters the signature must encode as S3 does: moto recomputes every
    // signature. (moto refuses botocore's own signatures for keys with "+", "%", "=", "&" or
    // non-ASCII characters, so those are left to the comparison with botocore's signatures.)
    const std::vector<std::string> oddKeys = {"odd/a b", "odd/x?y#z", "odd/~tilde-dash_under.dot"};
    for (const std::string& key : oddKeys)
    {
        Put(store, key, key);
        EXPECT_EQ(boto->GetObject(bucket, key), key) << key;
        std::vector<char> bytes(key.size());
        BasicMutableBuffer into(bytes.data(), bytes.size());
        const MemRange read = Get(store, key, into);
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()), key) << key;
        EXPECT_EQ(rig.Call(store, &ObjectStore::HeadObject, bucket, key).size, key.size()) << key;
    }
    std::vector<std::string> sortedOddKeys = oddKeys;
    std::sort(sortedOddKeys.begin(), sortedOddKeys.end());
    EXPECT_EQ(ListedKeys(rig, store, bucket, "odd"), sortedOddKeys);
    for (const std::string& key : oddKeys)
    {
        rig.Call(store, &ObjectStore::DeleteObject, bucket, key);
        EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, bucket, key),
                     ObjectNotFoundException)
            << key;
    }

    // Missing objects and buckets, a deleted object.
    EXPECT_THROW(Get(store, "fs/none", buffer), ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, bucket, std::string("fs/none")),
                 ObjectNotFoundException);
    rig.Call(store, &ObjectStore::DeleteObject, bucket, std::string("fs/tail"));
    EXPECT_THROW(Get(store, "fs/tail", buffer), ObjectNotFoundException);
    const std::string missing = bucket + "-none";
    EXPECT_THROW(rig.Call(store, &ObjectStore::GetObject, missing, std::string("k"), &buffer,
                          std::uint64_t(0), GetObjectOptions{}),
                 BucketNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::PutObject, missing, std::string("k"),
                          MemRange(memory.data(), 1), ObjectStoreRetryStrategy::None),
                 BucketNotFoundException);
}

// moto checks signatures: a store holding a wrong secret is refused on every operation with an
// authentication failure, and the secrets show nowhere.
TEST_F(S3MotoTest, AWrongSecretIsAnAuthenticationFailureThatShowsNoSecret)
{
    boto->PutObject(bucket, "fs/k", "v");
    const std::string wrongSecret = "WRONG-SECRET-" + moto->SecretKey().substr(0, 8);
    LogCapture capture;
    const ActorRef store = StartStore(wrongSecret);
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetObject", [&] { Get(store, "fs/k", buffer); }},
        {"HeadObject",
         [&] { rig.Call(store, &ObjectStore::HeadObject, bucket, std::string("fs/k")); }},
        {"PutObject", [&] { Put(store, "fs/k", "w"); }},
        {"DeleteObject",
         [&] { rig.Call(store, &ObjectStore::DeleteObject, bucket, std::string("fs/k")); }},
        {"ListObjects",
         [&] {
             rig.Call(store, &ObjectStore::ListObjects, bucket, std::string("fs"),
                      static_cast<ListObjectsContext*>(nullptr));
         }},
        {"BucketExists",
         [&] { rig.Call(store, &ObjectStore::BucketExists, bucket, std::string("fs")); }},
    };
    for (const auto& [name, operation] : operations)
    {
        try
        {
            operation();
            ADD_FAILURE() << name << " succeeded with a wrong secret";
        }
        catch (const ObjectStoreAuthException& error)
        {
            const std::string text = CurrentExceptionToString();
            EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos)
                << name << ": " << text;
            EXPECT_EQ(text.find(wrongSecret), std::string::npos) << name;
            EXPECT_EQ(text.find(moto->SecretKey()), std::string::npos) << name;
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << name << ": not an authentication failure: " << error.what();
        }
    }
    EXPECT_EQ(boto->GetObject(bucket, "fs/k"), "v") << "nothing was written";
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(wrongSecret), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("Signature="), std::string::npos) << record.text;
    }
}

// Listing prefixes whose characters the query must encode: a "+" sent as it is would be read as
// a blank, a "&" would cut the prefix short.
TEST_F(S3MotoTest, ListsUnderPrefixesWhoseCharactersTheQueryEncodes)
{
    const ActorRef store = StartStore(moto->SecretKey());
    for (const std::string key : {"a b/1", "a~b/1", "ab/1", "a/1"})
    {
        Put(store, key, key);
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> listings = {
        {"a b", {"a b/1"}}, {"a~b", {"a~b/1"}}, {"a+b", {}},
        {"a=b", {}},        {"a&b", {}},        {"a", {"a b/1", "a/1", "ab/1", "a~b/1"}},
    };
    for (const auto& [prefix, expected] : listings)
    {
        EXPECT_EQ(ListedKeys(rig, store, bucket, prefix), expected) << prefix;
    }
}

// A filespace's objects live under "<prefix>/...": listing under a prefix with "/" must work.
// moto_server (5.x) alone recomputes each signature over the query as werkzeug hands it over, with
// "%2F" decoded back to "/", where S3 signs the encoded "prefix=fs%2Fabc", and refuses every such
// listing, botocore's own too; the peer starts it with the query encoded again as S3 does. Should
// a moto still refuse botocore's listing, the case checks that ours is refused just as botocore's
// is, and is skipped.
TEST_F(S3MotoTest, ListsUnderAPrefixWithASlash)
{
    const ActorRef store = StartStore(moto->SecretKey());
    for (const std::string key : {"fs/abc/1", "fs/abc/x y~z", "fs/abcd", "fs/ab/1"})
    {
        Put(store, key, key);
    }
    std::string botoRefusal;
    try
    {
        boto->ListKeys(bucket, "fs/abc");
    }
    catch (const std::runtime_error& error)
    {
        botoRefusal = error.what();
    }
    if (!botoRefusal.empty())
    {
        ASSERT_NE(botoRefusal.find("SignatureDoesNotMatch"), std::string::npos) << botoRefusal;
        try
        {
            ListedKeys(rig, store, bucket, "fs/abc");
            ADD_FAILURE() << "moto refused botocore's listing under \"fs/abc\" but took ours";
        }
        catch (const ObjectStoreAuthException&)
        {
            EXPECT_NE(CurrentExceptionToString().find("SignatureDoesNotMatch"), std::string::npos)
                << CurrentExceptionToString();
        }
        GTEST_SKIP() << "moto_server refuses correctly signed listings under a prefix with "
                        "\"/\" (it signs the query decoded), botocore's as well as ours";
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> listings = {
        {"fs/abc", {"fs/abc/1", "fs/abc/x y~z", "fs/abcd"}},
        {"fs/abc/", {"fs/abc/1", "fs/abc/x y~z"}},
        {"fs/abc/x y", {"fs/abc/x y~z"}},
        {"fs/", {"fs/ab/1", "fs/abc/1", "fs/abc/x y~z", "fs/abcd"}},
    };
    for (const auto& [prefix, expected] : listings)
    {
        EXPECT_EQ(ListedKeys(rig, store, bucket, prefix), expected) << prefix;
    }
}
