/*
 * Runs an S3Store actor against HTTP peers and checks which exception the caller sees for each
 * refused or failed answer. The first test uses a real s3rver, with Boto3 as a second client to
 * prepare buckets and inspect what the store left there. The next two use a FaultServer whose
 * handler reads a local script or reply by reference, so a test changes the answers by editing
 * that variable before the next call. Calls go through an AwaitingRig, which delivers the store's
 * result or rethrows its exception. The last test formats errors without a server.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ObjectStore/Common/ProbeObject.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/ListedKeys.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace S3RequestErrorMappingTestLocal {

// Uses plain HTTP with the s3rver peer's keys. The same keys serve for the FaultServer tests,
// whose handlers do not look at credentials.
ObjectStoreProviderConfig ConfigFor(const std::string& endpoint)
{
    ObjectStoreProviderConfig config;
    config.provider = "aws";
    config.region = "us-east-1";
    config.endpoint = endpoint;
    config.useHttps = false;
    config.accessKeyId = S3rverPeer::accessKeyId;
    config.secretKey = S3rverPeer::secretKey;
    return config;
}

ActorRef StartStore(AwaitingRig& rig, const std::string& endpoint)
{
    // The factory below captures this configuration by value, so it does not depend on this frame
    // or on the caller's endpoint string.
    const ObjectStoreProviderConfig config = ConfigFor(endpoint);
    auto store = rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "S3Store", [config] {
        return std::make_unique<S3Store>(config, ObjectStoreConcurrency{2, 2},
                                         StorageClass::Standard, std::nullopt);
    });
    // Lets the system work off what the creation queued before a test sends its first call.
    rig.system.RunUntilIdle();
    return store;
}

// Both the code and the message matter: the access-denied test looks for them word for word in the
// error report.
const std::string denied = "<Error><Code>AccessDenied</Code><Message>Denied</Message></Error>";

// Answers by "<METHOD> <target path>"; anything else is a 500.
struct Script
{
    // Keys are the method, one space and the path without a query, such as "HEAD /b/key".
    std::map<std::string, FaultReply> replies;

    FaultReply operator()(const FaultRequest& request) const
    {
        // Without a '?', find returns npos and substr keeps the whole target; with one,
        // "/b?prefix=p" becomes "/b".
        const std::string path = request.target.substr(0, request.target.find('?'));
        const auto found = replies.find(request.method + " " + path);
        // The fallback makes a request the test did not foresee fail with a status that none of
        // the scripts use, so it shows up as a wrong exception.
        return found != replies.end() ? found->second : FaultReply::Status(500);
    }
};

// Covers the whole history of the server since it started, in order of arrival. Later checks in a
// test therefore count the earlier requests too.
std::vector<std::string> Sequence(const FaultServer& server)
{
    std::vector<std::string> sequence;
    for (const auto& request : server.Requests())
    {
        sequence.push_back(request.method + " " +
                           request.target.substr(0, request.target.find('?')));
    }
    return sequence;
}

} // namespace S3RequestErrorMappingTestLocal

TEST(S3RequestErrorMappingTest, ProbesTheBucketAgainstS3rver)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    // The s3rver is shared, so a fresh bucket keeps objects of other tests out of the exact
    // listings below.
    const std::string bucket = S3rverPeer::FreshBucketName("probe");
    boto.CreateBucket(bucket);
    AwaitingRig rig;
    const ActorRef store = S3RequestErrorMappingTestLocal::StartStore(rig, s3.Endpoint());

    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, bucket, std::string("fs")));
    // The bucket was empty, so the one key now in it was written by BucketExists itself. The
    // second call below runs with that object already in place.
    EXPECT_EQ(boto.ListKeys(bucket), std::vector<std::string>{ProbeObjectKey("fs")});
    EXPECT_TRUE(rig.Call(store, &ObjectStore::BucketExists, bucket, std::string("fs")));
    // A missing bucket is an ordinary false here, not an exception as it is for the reads and
    // writes further down.
    EXPECT_FALSE(rig.Call(store, &ObjectStore::BucketExists, bucket + "-none", std::string("fs")));

    // Listings hide the probe object of their own prefix only.
    boto.PutObject(bucket, "fs/data", "d");
    // This key is the probe of the empty prefix. The root listing below leaves it out but shows
    // the probe of "fs", which counts as a plain key there.
    boto.PutObject(bucket, probeObjectName, "");
    EXPECT_EQ(ListedKeys(rig, store, bucket, "fs"), std::vector<std::string>{"fs/data"});
    EXPECT_EQ(ListedKeys(rig, store, bucket, ""),
              (std::vector<std::string>{ProbeObjectKey("fs"), "fs/data"}));

    // Reads: a missing key in an existing bucket, a missing bucket.
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    EXPECT_THROW(rig.Call(store, &ObjectStore::GetObject, bucket, std::string("fs/none"), &buffer,
                          std::uint64_t(0), GetObjectOptions{}),
                 ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, bucket, std::string("fs/none")),
                 ObjectNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::GetObject, bucket + "-none", std::string("k"),
                          &buffer, std::uint64_t(0), GetObjectOptions{}),
                 BucketNotFoundException);
    EXPECT_THROW(rig.Call(store, &ObjectStore::PutObject, bucket + "-none", std::string("k"),
                          MemRange(memory.data(), 1), ObjectStoreRetryStrategy::None),
                 BucketNotFoundException);
    // A listing of a missing bucket is held to S3StoreException, whereas GetObject and PutObject
    // are held to BucketNotFoundException.
    EXPECT_THROW(rig.Call(store, &ObjectStore::ListObjects, bucket + "-none", std::string(""),
                          static_cast<ListObjectsContext*>(nullptr)),
                 S3StoreException);
}

TEST(S3RequestErrorMappingTest, AccessDeniedReadsProbeTheBucket)
{
    namespace L = S3RequestErrorMappingTestLocal;
    // The probe belongs to the folder of the key being read: for "dir/k" it lies under "dir/", not
    // at the root of the bucket.
    const std::string probe = "/b/dir/" + std::string(probeObjectName);
    L::Script script;
    // std::ref makes the handler use this very script instead of a copy. The script is declared
    // before the server and so outlives it.
    FaultServer server(std::ref(script));
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, "127.0.0.1:" + std::to_string(server.Port()));
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const auto read = [&] {
        return rig.Call(store, &ObjectStore::GetObject, std::string("b"), std::string("dir/k"),
                        &buffer, std::uint64_t(0), GetObjectOptions{});
    };

    // Denied, the bucket exists (its probe object must be written first): the object is missing.
    script.replies = {{"GET /b/dir/k", FaultReply::Status(403, L::denied)},
                      {"HEAD " + probe, FaultReply::Status(404)},
                      {"PUT " + probe, FaultReply::Status(200)}};
    server.SetHandler(std::ref(script));
    EXPECT_THROW(read(), ObjectNotFoundException);
    // The order is the point: the read itself, then a look for the probe object, then a write
    // because the look found nothing. The accepted write proves the bucket exists.
    EXPECT_EQ(L::Sequence(server),
              (std::vector<std::string>{"GET /b/dir/k", "HEAD " + probe, "PUT " + probe}));

    // Denied, the probe object is there: one HEAD.
    script.replies["HEAD " + probe] = FaultReply::Status(200);
    server.SetHandler(std::ref(script));
    EXPECT_THROW(read(), ObjectNotFoundException);
    // The history keeps growing: three requests from the first read plus a GET and a HEAD make
    // five, so no second PUT was sent.
    EXPECT_EQ(L::Sequence(server).size(), 5u);

    // Denied, and no bucket: an authentication failure reporting the read's own error.
    script.replies["HEAD " + probe] = FaultReply::Status(403);
    // With the HEAD refused, the answer to the PUT is what reveals that there is no bucket.
    script.replies["PUT " + probe] =
        FaultReply::Status(404, "<Error><Code>NoSuchBucket</Code></Error>");
    server.SetHandler(std::ref(script));
    // Caught by hand because the flag and the text of the exception are examined, which
    // EXPECT_THROW alone does not allow.
    try
    {
        read();
        FAIL() << "no failure";
    }
    catch (const ObjectStoreAuthException& error)
    {
        // The exception's own flag is separate from the S3 error's: this one is true although the
        // report below says shouldRetry: False.
        EXPECT_TRUE(error.retriable);
        // The text must describe the GET, with AccessDenied and 403, and not the probe's later
        // NoSuchBucket and 404. It is matched as a part because the response headers follow it.
        EXPECT_NE(std::string(error.what())
                      .find("S3 error: ACCESS_DENIED(15)! Details: "
                            "exceptionName == \"AccessDenied\"; message == "
                            "\"Denied\"; shouldRetry: False; httpCode: 403; "
                            "responseHeaders: "),

                  std::string::npos)
            << error.what();
    }

    // A body-less 404 of a HEAD: the probe decides between the object and the bucket.
    script.replies = {{"HEAD /b/key", FaultReply::Status(404)},
                      {"HEAD /b/" + std::string(probeObjectName), FaultReply::Status(200)}};
    // The key has no folder, so its probe lies directly under "/b/".
    server.SetHandler(std::ref(script));
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, std::string("b"), std::string("key")),
                 ObjectNotFoundException);
    script.replies["HEAD /b/" + std::string(probeObjectName)] = FaultReply::Status(404);
    // An answer to a HEAD carries no body and cannot name the missing bucket; the answer to a PUT
    // can.
    script.replies["PUT /b/" + std::string(probeObjectName)] =
        FaultReply::Status(404, "<Error><Code>NoSuchBucket</Code></Error>");
    server.SetHandler(std::ref(script));
    EXPECT_THROW(rig.Call(store, &ObjectStore::HeadObject, std::string("b"), std::string("key")),
                 BucketNotFoundException);
}

TEST(S3RequestErrorMappingTest, WritesAndListingsMapTheirErrors)
{
    namespace L = S3RequestErrorMappingTestLocal;
    // The handler returns whatever this holds when a request arrives, the same for each request of
    // a case. It is declared before the server that refers to it.
    FaultReply reply;
    FaultServer server([&](const FaultRequest&) { return reply; });
    AwaitingRig rig;
    const ActorRef store = L::StartStore(rig, "127.0.0.1:" + std::to_string(server.Port()));
    std::string data = "x";
    const auto put = [&] {
        rig.Call(store, &ObjectStore::PutObject, std::string("b"), std::string("k"),
                 MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    };
    const auto list = [&] {
        rig.Call(store, &ObjectStore::ListObjects, std::string("b"), std::string(""),
                 static_cast<ListObjectsContext*>(nullptr));
    };
    // Each expectation issues its call itself, so the loop has only to install the reply first.
    // The code's spelling counts in list-name-case: in lower case, with a 400, it gives the
    // general S3StoreException, while InvalidAccessKeyId in its exact form gives
    // ObjectStoreAuthException.
    const struct
    {
        const char* name;
        FaultReply reply;
        std::function<void()> call;
        std::function<void()> expectation;
    } cases[] = {
        {"put-denied", FaultReply::Status(403, L::denied), put,
         [&] { EXPECT_THROW(put(), ObjectStoreAuthException); }},
        {"put-signature",
         FaultReply::Status(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>"), put,
         [&] { EXPECT_THROW(put(), ObjectStoreAuthException); }},
        {"put-no-bucket", FaultReply::Status(404, "<Error><Code>NoSuchBucket</Code></Error>"), put,
         [&] { EXPECT_THROW(put(), BucketNotFoundException); }},
        {"put-slowdown", FaultReply::Status(503, "<Error><Code>SlowDown</Code></Error>"), put,
         [&] {
             try
             {
                 put();
                 ADD_FAILURE() << "no failure";
             }
             catch (const S3StoreException& error)
             {
                 EXPECT_TRUE(error.retriable);
                 EXPECT_EQ(error.GetError().type, S3ErrorType::SLOW_DOWN);
                 // This must stay inside the handler, since the text is taken from the exception
                 // currently being handled.
                 EXPECT_NE(CurrentExceptionToString().find("S3 error: SLOW_DOWN(19)!"),
                           std::string::npos);
             }
         }},
        {"list-no-bucket", FaultReply::Status(404, "<Error><Code>NoSuchBucket</Code></Error>"),
         list, [&] { EXPECT_THROW(list(), S3StoreException); }},
        {"list-key-id", FaultReply::Status(403, "<Error><Code>InvalidAccessKeyId</Code></Error>"),
         list, [&] { EXPECT_THROW(list(), ObjectStoreAuthException); }},
        {"list-name-case",
         FaultReply::Status(400, "<Error><Code>signaturedoesnotmatch</Code></Error>"), list,
         [&] { EXPECT_THROW(list(), S3StoreException); }},
    };
    for (const auto& c : cases)
    {
        // The assertions sit in lambdas shared by the loop, so the trace is what tells which case
        // failed.
        SCOPED_TRACE(c.name);
        reply = c.reply;
        c.expectation();
    }
}

TEST(S3RequestErrorMappingTest, ReportsErrorsOnOneLine)
{
    S3Error error;
    error.type = S3ErrorType::NO_SUCH_KEY;
    error.exceptionName = "NoSuchKey";
    error.message = "gone";
    error.httpCode = 404;
    error.responseHeaders = {{"x-b", "2"}, {"content-length", "10"}};
    // The headers were given with x-b first but are reported with content-length first, in order
    // of name, so the line does not depend on the order they were set in.
    EXPECT_EQ(S3Store::ErrorReport(error),
              "S3 error: NO_SUCH_KEY(133)! Details: exceptionName == \"NoSuchKey\"; message == "
              "\"gone\"; shouldRetry: False; httpCode: 404; responseHeaders:     "
              "'content-length' == '10'    'x-b' == '2'");
    const S3Error network = S3NetworkError("Connect: refused");
    // An error that never got an HTTP answer ends after shouldRetry: the report has no httpCode
    // and no responseHeaders part.
    EXPECT_EQ(S3Store::ErrorReport(network),
              "S3 error: NETWORK_CONNECTION(99)! Details: exceptionName == \"\"; message == "
              "\"Connect: refused\"; shouldRetry: True");
}
