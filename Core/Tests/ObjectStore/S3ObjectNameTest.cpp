#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3ObjectNameTestLocal {

// An object operation with an empty bucket name or key would address something else: the bucket
// itself ("/bucket" for "bucket" and ""), or a bucket named after the key ("/key" for "" and
// "key"). Each is refused before anything is sent, and the buckets and objects stay as they were.
TEST(S3ObjectNameTest, EmptyBucketNamesAndKeysAreRefusedAndTouchNothing)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("names");
    const std::string empty = S3rverPeer::FreshBucketName("names-empty");
    boto.CreateBucket(bucket);
    boto.CreateBucket(empty);
    boto.PutObject(bucket, "k", "kept");

    ObjectStoreProviderConfig config;
    config.provider = "aws";
    config.region = "us-east-1";
    config.endpoint = s3.Endpoint();
    config.useHttps = false;
    config.accessKeyId = S3rverPeer::accessKeyId;
    config.secretKey = S3rverPeer::secretKey;
    AwaitingRig rig;
    const ActorRef store =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3Store", [config] {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                             StorageClass::Standard, std::nullopt);
        });
    rig.system.RunUntilIdle();

    std::vector<char> memory(4096, '#');
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string data = "x";
    const auto get = [&](const std::string& b, const std::string& k) {
        rig.Call(store, &ObjectStore::GetObject, b, k, &buffer, std::uint64_t(0),
                 GetObjectOptions{});
    };
    const auto put = [&](const std::string& b, const std::string& k) {
        rig.Call(store, &ObjectStore::PutObject, b, k, MemRange(data.data(), data.size()),
                 ObjectStoreRetryStrategy::None);
    };
    const auto head = [&](const std::string& b, const std::string& k) {
        rig.Call(store, &ObjectStore::HeadObject, b, k);
    };
    const auto remove = [&](const std::string& b, const std::string& k) {
        rig.Call(store, &ObjectStore::DeleteObject, b, k);
    };
    const struct
    {
        const char* operation;
        std::function<void(const std::string&, const std::string&)> call;
        std::string bucket;
        std::string key;
    } cases[] = {
        {"GetObject", get, bucket, ""},      {"GetObject", get, "", bucket},
        {"PutObject", put, empty, ""},       {"PutObject", put, "", empty + "-new"},
        {"HeadObject", head, bucket, ""},    {"HeadObject", head, "", bucket},
        {"DeleteObject", remove, empty, ""}, {"DeleteObject", remove, "", empty},
    };
    for (const auto& c : cases)
    {
        const std::string name =
            std::string(c.operation) + "(\"" + c.bucket + "\", \"" + c.key + "\")";
        EXPECT_THROW(c.call(c.bucket, c.key), InvalidArgumentException) << name;
    }
    EXPECT_THROW(rig.Call(store, &ObjectStore::ListObjects, std::string(), std::string(),
                          static_cast<ListObjectsContext*>(nullptr)),
                 InvalidArgumentException);
    EXPECT_EQ(std::string(memory.data(), 8), std::string(8, '#')) << "no listing read as data";

    // Both buckets are still there, as they were.
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{"k"});
    EXPECT_EQ(boto.ListKeys(empty), std::vector<std::string>{});
    EXPECT_THROW(boto.ListKeys(empty + "-new"), std::runtime_error) << "no bucket was made";
}

} // namespace S3ObjectNameTestLocal
