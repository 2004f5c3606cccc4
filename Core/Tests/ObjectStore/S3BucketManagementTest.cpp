#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace S3BucketManagementTestLocal {

ActorRef StartStore(AwaitingRig& rig, const std::string& endpoint)
{
    ObjectStoreProviderConfig config;
    config.provider = "aws";
    config.region = "us-east-1";
    config.endpoint = endpoint;
    config.useHttps = false;
    config.accessKeyId = S3rverPeer::accessKeyId;
    config.secretKey = S3rverPeer::secretKey;
    auto store = rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3Store", [config] {
        return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                         StorageClass::Standard, std::nullopt);
    });
    rig.system.RunUntilIdle();
    return store;
}

ActorRef StartStore(AwaitingRig& rig, const FaultServer& server)
{
    return StartStore(rig, "127.0.0.1:" + std::to_string(server.Port()));
}

// Calls the store from the test thread; whenever the actors are idle with a pause pending, moves
// the virtual clock on to it, otherwise waits for the network.
template <typename Method, typename... Args>
auto CallThroughPauses(AwaitingRig& rig, const ActorRef& store, Method method, Args&&... args)
{
    auto future = ActorsTest::SendCall(0, store, method, std::forward<Args>(args)...);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        rig.system.RunUntilIdle();
        if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
        {
            return future.get();
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("CallThroughPauses: no answer in time");
        }
        if (rig.system.PendingDelayedCount() > 0)
        {
            rig.system.AdvanceTime(S3Store::operationPollIntervalMs);
        }
        else
        {
            future.wait_for(std::chrono::milliseconds(1));
        }
    }
}

// "<METHOD> <path>" of every request, with the listing marker when there is one.
std::vector<std::string> Sequence(const FaultServer& server)
{
    std::vector<std::string> sequence;
    for (const auto& request : server.Requests())
    {
        std::string line =
            request.method + " " + request.target.substr(0, request.target.find('?'));
        const auto marker = request.target.find("marker=");
        if (marker != std::string::npos)
        {
            line += " @" + request.target.substr(marker + 7);
        }
        sequence.push_back(line);
    }
    return sequence;
}

std::size_t CountOf(const std::vector<std::string>& sequence, const std::string& line)
{
    return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), line));
}

std::size_t WaitWarnings(const LogCapture& capture)
{
    std::size_t count = 0;
    for (const auto& record : capture.GetRecords())
    {
        if (record.level == LogLevel::Warning &&
            record.text == "Timeout in S3Store::WaitForOperation: waited 10 times for the "
                           "operation to finish, but it's still going...")
        {
            ++count;
        }
    }
    return count;
}

FaultReply S3ErrorReply(int status, const std::string& code)
{
    return FaultReply::Status(status,
                              "<Error><Code>" + code + "</Code><Message>m</Message></Error>");
}

// A bucket "b" of the fault server: objects listed two a page in key order (with the marker
// continuing after a key), deletions remove them, and the bucket itself answers as scripted.
class ScriptedBucket
{
public:
    explicit ScriptedBucket(std::set<std::string> keys)
        : objects(std::move(keys))
    {}

    FaultReply operator()(const FaultRequest& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (request.method == "GET" && path == "/b")
        {
            return ListPage(request.target);
        }
        if (request.method == "DELETE" && path.rfind("/b/", 0) == 0)
        {
            objects.erase(path.substr(3));
            return FaultReply::Status(204);
        }
        return FaultReply::Status(500);
    }

    std::set<std::string> Objects() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return objects;
    }

private:
    FaultReply ListPage(const std::string& target) const
    {
        const auto at = target.find("marker=");
        auto next = objects.begin();
        if (at != std::string::npos)
        {
            next = objects.upper_bound(target.substr(at + 7));
        }
        std::string body = "<ListBucketResult>";
        int count = 0;
        for (; next != objects.end() && count < 2; ++next, ++count)
        {
            body += "<Contents><Key>" + *next +
                    "</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified><Size>1</Size>"
                    "</Contents>";
        }
        body += std::string("<IsTruncated>") + (next != objects.end() ? "true" : "false") +
                "</IsTruncated></ListBucketResult>";
        return FaultReply::Status(200, body);
    }

    mutable std::mutex mutex;
    std::set<std::string> objects;
};

} // namespace S3BucketManagementTestLocal

TEST(S3BucketManagementTest, ManagesABucketOnS3rver)
{
    namespace L = S3BucketManagementTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("manage");
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, s3.Endpoint());
    const std::string fs = "fs";

    // A new bucket is made and holds the probe object; making it again is harmless.
    L::CallThroughPauses(rig, store, &ObjectStore::CreateBucket, bucket, fs);
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{ProbeObjectKey(fs)});
    L::CallThroughPauses(rig, store, &ObjectStore::CreateBucket, bucket, fs);
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{ProbeObjectKey(fs)});

    // Emptying removes every object, the other prefixes' probe objects too, but not the root's.
    boto.PutObject(bucket, "fs/a", "1");
    boto.PutObject(bucket, "fs/deep/b", "2");
    boto.PutObject(bucket, "top", "3");
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, bucket, std::string()));
    L::CallThroughPauses(rig, store, &ObjectStore::EmptyBucket, bucket);
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{ProbeObjectKey("")});

    // The root probe object keeps a deletion under another prefix from succeeding.
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, bucket, fs), BucketNotEmptyException);
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{ProbeObjectKey("")});
    rig.Call(store, &ObjectStore::DeleteBucket, bucket, std::string());
    EXPECT_FALSE(rig.Call(store, &ObjectStore::BucketExists, bucket, fs));

    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, bucket, fs), BucketNotFoundException);
}

TEST(S3BucketManagementTest, CreationProbesFirstAndPollsUntilTheBucketIsSeen)
{
    namespace L = S3BucketManagementTestLocal;
    const std::string probe = "/b/fs/" + std::string(probeObjectName);

    // An existing bucket: one probe, no creation request.
    {
        FaultServer server([&](const FaultRequest& request) {
            return request.method == "HEAD" ? FaultReply::Status(200) : FaultReply::Status(500);
        });
        AwaitingRig rig;
        const ActorRef store = L::StartStore(rig, server);
        L::CallThroughPauses(rig, store, &ObjectStore::CreateBucket, std::string("b"),
                             std::string("fs"));
        EXPECT_EQ(L::Sequence(server), std::vector<std::string>{"HEAD " + probe});
    }

    // A new bucket that S3 shows only after 21 failed probes of the wait: a pause of 1000 ms
    // after each, a warning after the 10th and the 20th pause.
    std::mutex mutex;
    int probePuts = 0;
    FaultServer server([&](const FaultRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        if (request.method == "PUT" && request.target == "/b")
        {
            return request.Header("x-amz-acl") == "private" ? FaultReply::Status(200)
                                                            : FaultReply::Status(400);
        }
        if (request.method == "HEAD")
        {
            return FaultReply::Status(404);
        }
        if (request.method == "PUT" && request.target == probe)
        {
            // The first probe is the existence check before the creation.
            return ++probePuts > 22 ? FaultReply::Status(200)
                                    : L::S3ErrorReply(404, "NoSuchBucket");
        }
        return FaultReply::Status(500);
    });
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, server);
    LogCapture capture("", LogLevel::Warning);
    L::CallThroughPauses(rig, store, &ObjectStore::CreateBucket, std::string("b"),
                         std::string("fs"));

    const auto sequence = L::Sequence(server);
    EXPECT_EQ(L::CountOf(sequence, "PUT /b"), 1u);
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(sequence[2], "PUT /b") << "the creation follows the first probe";
    EXPECT_EQ(L::CountOf(sequence, "PUT " + probe), 23u);
    EXPECT_EQ(rig.system.Now(), 21 * S3Store::operationPollIntervalMs);
    EXPECT_EQ(L::WaitWarnings(capture), 2u);
}

TEST(S3BucketManagementTest, TheWaitGivesUpAfterItsBound)
{
    namespace L = S3BucketManagementTestLocal;
    // A listing that keeps showing an object however often it is deleted.
    FaultServer server([](const FaultRequest& request) {
        if (request.method == "GET")
        {
            return FaultReply::Status(
                200, "<ListBucketResult><Contents><Key>stuck</Key><Size>1</Size></Contents>"
                     "<IsTruncated>false</IsTruncated></ListBucketResult>");
        }
        return request.method == "DELETE" ? FaultReply::Status(204) : FaultReply::Status(500);
    });
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, server);
    LogCapture capture("", LogLevel::Warning);

    EXPECT_THROW(L::CallThroughPauses(rig, store, &ObjectStore::EmptyBucket, std::string("b")),
                 TimeoutException);
    const auto sequence = L::Sequence(server);
    EXPECT_EQ(L::CountOf(sequence, "DELETE /b/stuck"), 1u);
    EXPECT_EQ(L::CountOf(sequence, "GET /b"), 1u + S3Store::maxOperationPolls);
    EXPECT_EQ(rig.system.Now(),
              (S3Store::maxOperationPolls - 1) * S3Store::operationPollIntervalMs);
    EXPECT_EQ(L::WaitWarnings(capture),
              static_cast<std::size_t>(S3Store::maxOperationPolls - 1) / 10);

    // The store still serves calls after the timeout.
    EXPECT_EQ(rig.Call(store, &ObjectStore::ListObjects, std::string("b"), std::string(),
                       static_cast<ListObjectsContext*>(nullptr))
                  .size(),
              1u);
}

TEST(S3BucketManagementTest, EmptyingFollowsTheMarkerPageByPageAndKeepsTheRootProbe)
{
    namespace L = S3BucketManagementTestLocal;
    const std::string rootProbe = probeObjectName;
    L::ScriptedBucket bucket({"a", "b", "c", "d", "e", rootProbe});
    FaultServer server(std::ref(bucket));
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, server);

    L::CallThroughPauses(rig, store, &ObjectStore::EmptyBucket, std::string("b"));

    // Pages of two in key order (the root probe sorts first and is never deleted).
    EXPECT_EQ(L::Sequence(server),
              (std::vector<std::string>{"GET /b", "DELETE /b/a", "GET /b @a", "DELETE /b/b",
                                        "DELETE /b/c", "GET /b @c", "DELETE /b/d", "DELETE /b/e",
                                        "GET /b"}));
    EXPECT_EQ(bucket.Objects(), std::set<std::string>{rootProbe});
    EXPECT_EQ(rig.system.Now(), 0);
}

TEST(S3BucketManagementTest, AFailedDeletionStopsTheEmptying)
{
    namespace L = S3BucketManagementTestLocal;
    L::ScriptedBucket bucket({"a", "b", "c"});
    FaultServer server([&](const FaultRequest& request) {
        if (request.method == "DELETE" && request.target == "/b/b")
        {
            return L::S3ErrorReply(403, "AccessDenied");
        }
        return bucket(request);
    });
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, server);

    EXPECT_THROW(L::CallThroughPauses(rig, store, &ObjectStore::EmptyBucket, std::string("b")),
                 ObjectStoreAuthException);
    EXPECT_EQ(bucket.Objects(), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(L::Sequence(server).back(), "DELETE /b/b");
}

TEST(S3BucketManagementTest, DeletionMapsTheBucketErrors)
{
    namespace L = S3BucketManagementTestLocal;
    const std::string probe = "/b/fs/" + std::string(probeObjectName);
    struct Case
    {
        std::string name;
        FaultReply answer;
        std::function<void(const std::function<void()>&)> expect;
    };
    const auto notEmpty = [](const std::function<void()>& call) {
        try
        {
            call();
            ADD_FAILURE() << "no exception";
        }
        catch (const BucketNotEmptyException& e)
        {
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&e);
            ASSERT_NE(wrapper, nullptr);
            EXPECT_STREQ(wrapper->GetWhat(), "Bucket is not empty!");
            EXPECT_TRUE(e.IsRetriable());
        }
    };
    const std::vector<Case> cases = {
        {"BucketNotEmpty", L::S3ErrorReply(409, "BucketNotEmpty"), notEmpty},
        {"upper case", L::S3ErrorReply(409, "BUCKETNOTEMPTY"), notEmpty},
        {"mixed case", L::S3ErrorReply(409, "bucketNotEMPTY"), notEmpty},
        {"denied", L::S3ErrorReply(403, "AccessDenied"),
         [](const std::function<void()>& call) { EXPECT_THROW(call(), ObjectStoreAuthException); }},
        {"other", L::S3ErrorReply(500, "InternalError"),
         [](const std::function<void()>& call) {
             EXPECT_THROW(
                 {
                     try
                     {
                         call();
                     }
                     catch (const BucketNotEmptyException&)
                     {
                         ADD_FAILURE() << "an internal error is not a full bucket";
                     }
                 },
                 S3StoreException);
         }},
        {"deleted", FaultReply::Status(204), [](const std::function<void()>& call) { call(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FaultServer server([&](const FaultRequest& request) {
            if (request.method == "DELETE" && request.target == probe)
            {
                return FaultReply::Status(204);
            }
            return request.method == "DELETE" && request.target == "/b" ? c.answer
                                                                        : FaultReply::Status(500);
        });
        AwaitingRig rig;
        const ActorRef store = L::StartStore(rig, server);
        c.expect([&] {
            rig.Call(store, &ObjectStore::DeleteBucket, std::string("b"), std::string("fs"));
        });
        EXPECT_EQ(L::Sequence(server), (std::vector<std::string>{"DELETE " + probe, "DELETE /b"}));
    }

    // No bucket: the probe object's deletion fails first and nothing more is sent.
    FaultServer server([](const FaultRequest&) { return L::S3ErrorReply(404, "NoSuchBucket"); });
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, server);
    EXPECT_THROW(rig.Call(store, &ObjectStore::DeleteBucket, std::string("b"), std::string("fs")),
                 BucketNotFoundException);
    EXPECT_EQ(L::Sequence(server), std::vector<std::string>{"DELETE " + probe});
}
