#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3ObjectNameTestLocal {

// The S3 store over a fault server that answers every request with `reply`.
struct StoreOverFaultServer
{
    explicit StoreOverFaultServer(FaultReply reply, bool virtualAddressing = false)
        : server([reply](const FaultRequest&) { return reply; })
    {
        ObjectStoreProviderConfig config;
        config.virtualAddressing = virtualAddressing;
        config.provider = "aws";
        config.region = "us-east-1";
        config.endpoint = "127.0.0.1:" + std::to_string(server.Port());
        config.useHttps = false;
        config.accessKeyId = "KEYID";
        config.secretKey = "SECRET";
        store = rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3Store", [config] {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                             StorageClass::Standard, std::nullopt);
        });
        rig.system.RunUntilIdle();
    }

    using Operation = std::function<void(const std::string& bucket, const std::string& key)>;

    // The four object operations by name, each called on the store.
    std::vector<std::pair<const char*, Operation>> ObjectOperations()
    {
        return {
            {"GET",
             [this](const std::string& b, const std::string& k) {
                 rig.Call(store, &ObjectStore::GetObject, b, k, &buffer, std::uint64_t(0),
                          GetObjectOptions{});
             }},
            {"PUT",
             [this](const std::string& b, const std::string& k) {
                 rig.Call(store, &ObjectStore::PutObject, b, k, MemRange(data.data(), data.size()),
                          ObjectStoreRetryStrategy::None);
             }},
            {"HEAD",
             [this](const std::string& b, const std::string& k) {
                 rig.Call(store, &ObjectStore::HeadObject, b, k);
             }},
            {"DELETE",
             [this](const std::string& b, const std::string& k) {
                 rig.Call(store, &ObjectStore::DeleteObject, b, k);
             }},
        };
    }

    FaultServer server;
    AwaitingRig rig;
    ActorRef store;
    std::vector<char> memory = std::vector<char>(10, '#');
    BasicMutableBuffer buffer{memory.data(), memory.size()};
    std::string data = "x";
};

// An object operation with an empty bucket name or key would address something else: the bucket
// itself ("/bucket" for "bucket" and "": a listing read as the object, a bucket made or deleted),
// or a bucket named after the key ("/key" for "" and "key"). Each is refused before anything is
// sent.
TEST(S3ObjectNameTest, EmptyBucketNamesAndKeysAreRefusedBeforeAnythingIsSent)
{
    StoreOverFaultServer s3(FaultReply::Status(200, "<ListBucketResult/>"));
    for (const auto& [method, operation] : s3.ObjectOperations())
    {
        EXPECT_THROW(operation("bucket", ""), InvalidArgumentException) << method;
        EXPECT_THROW(operation("", "bucket"), InvalidArgumentException) << method;
    }
    EXPECT_THROW(s3.rig.Call(s3.store, &ObjectStore::ListObjects, std::string(), std::string(),
                             static_cast<ListObjectsContext*>(nullptr)),
                 InvalidArgumentException);
    EXPECT_THROW(
        s3.rig.Call(s3.store, &ObjectStore::BucketExists, std::string(), std::string("prefix")),
        InvalidArgumentException);
    EXPECT_TRUE(s3.server.Requests().empty());
    EXPECT_EQ(std::string(s3.memory.data(), s3.memory.size()), std::string(10, '#'));
}

// Keys with "." and ".." path segments are names like any other: each request goes out for the
// path it was signed for, never resolved, so that it reaches its own object and not the bucket or
// another bucket.
TEST(S3ObjectNameTest, DotSegmentsInKeysAreSentAsSigned)
{
    StoreOverFaultServer s3(FaultReply::Status(200, "x", "Content-Range: bytes 0-0/1\r\n"));
    for (const std::string key : {"a/../b", "./c", "d/./e", "f/..", "../other-bucket/g", ".."})
    {
        for (const auto& [method, operation] : s3.ObjectOperations())
        {
            operation("bucket", key);
            const FaultRequest sent = s3.server.Requests().back();
            EXPECT_EQ(sent.method, method) << key;
            EXPECT_EQ(sent.target, "/bucket/" + key) << method;
        }
    }
}

// With virtual-hosted addressing the bucket name becomes part of the host name: a name with
// characters that end or redirect a host ("@", ":", "/", "#", "?", ...) would send the signed
// request to another server. Such a name is refused before anything is sent.
TEST(S3ObjectNameTest, VirtualHostedBucketNamesCannotRedirectTheRequest)
{
    StoreOverFaultServer s3(FaultReply::Status(200, "x", "Content-Range: bytes 0-0/1\r\n"), true);
    // A server the requests must never reach.
    FaultServer elsewhere([](const FaultRequest&) { return FaultReply::Status(200); });
    const std::string redirect = "127.0.0.1:" + std::to_string(elsewhere.Port());
    const std::vector<std::string> buckets = {"x@" + redirect + "#", "x@" + redirect + "/",
                                              redirect + "?", "a b", "a%40b"};
    for (const std::string& bucket : buckets)
    {
        for (const auto& [method, operation] : s3.ObjectOperations())
        {
            EXPECT_THROW(operation(bucket, "key"), InvalidArgumentException)
                << method << " " << bucket;
        }
    }
    EXPECT_TRUE(elsewhere.Requests().empty());
    EXPECT_TRUE(s3.server.Requests().empty());
}

} // namespace S3ObjectNameTestLocal
