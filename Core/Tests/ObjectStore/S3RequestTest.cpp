/*
 * Tests the request layer below the store: S3LowLevelHelper calls on a client from CreateS3Client,
 * awaited inside AwaitingRig::Run. Tests with a real s3rver check data against Boto3, so that a
 * mistake made both in writing and in reading cannot cancel out. Tests with a FaultServer set a
 * reply variable, issue one call and compare the result, the S3Error or the recorded request.
 * ErrorOf turns an expected failure into a value that can be compared field by field. Further
 * tests cover resets, a restarted peer and an HTTP proxy.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3Store/S3LowLevelHelper.h"
#include "ObjectStore/S3Store/S3StoreException.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace S3RequestTestLocal {

S3ClientRef ClientFor(const std::string& endpoint,
                      const std::string& secret = S3rverPeer::secretKey)
{
    S3ClientParams params;
    params.logger = Logger("S3RequestTest");
    params.config.region = "us-east-1";
    params.config.endpoint = endpoint;
    params.config.useHttps = false;
    params.config.accessKeyId = S3rverPeer::accessKeyId;
    params.config.secretKey = secret;
    params.concurrency = {4, 4};
    // The reset test demands its result within two seconds, far below this limit, so a timeout
    // there cannot pass for a reset.
    params.requestTimeout = std::chrono::milliseconds(10000);
    return CreateS3Client(params);
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        // The i / 251 term keeps the bytes from repeating every 256, so a shifted or repeated
        // block is noticed. Byte 1 is 131 and byte 2 is 262 & 0xff = 6; byte 256 is 1, where the
        // product alone would give 0 again as at byte 0.
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// The S3 error a failed call carried.
template <typename Body>
S3Error ErrorOf(AwaitingRig& rig, Body body)
{
    // Catches S3StoreException alone; an exception of another type passes through to the test and
    // fails it.
    try
    {
        rig.Run(body);
    }
    catch (const S3StoreException& error)
    {
        // Returns a copy, which stays valid after the exception is gone.
        return error.GetError();
    }
    // A non-fatal failure, because the fatal kind cannot be used in a function that returns a
    // value. The caller goes on with a default error.
    ADD_FAILURE() << "no S3StoreException";
    return {};
}

// Gives each test its own bucket on the shared s3rver, named after the running test. The members
// are declared in the order they need each other: boto, bucket and client are set up once the
// server is known.
class S3RequestTest : public ::testing::Test
{
protected:
    S3RequestTest()
        : s3(S3rverPeer::Shared())
        , boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
        , bucket(S3rverPeer::FreshBucketName(
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , client(ClientFor(s3.Endpoint()))
    {
        boto.CreateBucket(bucket);
    }

    // A reference, because the peer is shared and outlives the fixture.
    S3rverPeer& s3;
    Boto3 boto;
    std::string bucket;
    S3ClientRef client;
    AwaitingRig rig;
};

} // namespace S3RequestTestLocal

using S3RequestPeerTest = S3RequestTestLocal::S3RequestTest;

TEST_F(S3RequestPeerTest, RoundTripsObjectsReadBackByBoto3)
{
    const ActorRefWeak self = rig.Self();
    // One byte, 256 KiB (262144 bytes) and 5 MiB (5 << 20 = 5242880 bytes).
    for (std::size_t size : {std::size_t(1), std::size_t(256 * 1024), std::size_t(5 << 20)})
    {
        const std::string key = "dir/object-" + std::to_string(size);
        const std::string data = S3RequestTestLocal::Pattern(size);
        rig.Run([&] {
            AwaitingRig::Await(S3LowLevelHelper::PutObjectAsync(
                client, bucket, key, MemRange(const_cast<char*>(data.data()), data.size()),
                "STANDARD", self, nullptr));
        });
        // Boto3 reads the object back independently, so the upload is proven before the layer's
        // own read is tried.
        EXPECT_EQ(boto.GetObject(bucket, key), data) << size;

        // Sixteen guard bytes follow the part that the buffer is told about; they must still be
        // '#' after the read.
        std::vector<char> memory(size + 16, '#');
        BasicMutableBuffer buffer(memory.data(), size);
        MemRange read;
        rig.Run([&] {
            read = AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, bucket, key, &buffer,
                                                                       0, self, nullptr, nullptr));
        });
        // Stops here on a wrong length, before the contents are compared.
        ASSERT_EQ(read.GetSize(), size);
        // The result points into the caller's memory; it is no copy of its own, so it is valid
        // just as long as that memory.
        EXPECT_EQ(read.GetData(), memory.data());
        EXPECT_EQ(std::string(memory.data(), size), data);
        EXPECT_EQ(std::string(memory.data() + size, 16), std::string(16, '#'));

        ObjectInfo info;
        rig.Run([&] {
            info = AwaitingRig::Await(
                S3LowLevelHelper::HeadObjectAsync(client, bucket, key, self, nullptr));
        });
        EXPECT_EQ(info.key, key);
        EXPECT_EQ(info.size, size);
        // Allows for delay and rounding while still catching a date that was not parsed, which
        // would read as the epoch.
        EXPECT_LT(std::chrono::system_clock::now() - info.lastModified, std::chrono::minutes(5));
    }

    // Ranged reads at the object's end: the bytes that are there, then none.
    const std::string data = S3RequestTestLocal::Pattern(1000);
    boto.PutObject(bucket, "tail", data);
    std::vector<char> memory(100);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    // The object has 1000 bytes and the buffer 100. Offset 950 leaves 50 bytes and 999 leaves one;
    // 1000 and 5000 lie at or past the end and give an empty range, not an error.
    for (const auto& [offset, expected] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {0, 100}, {950, 50}, {999, 1}, {1000, 0}, {5000, 0}})
    {
        MemRange read;
        rig.Run([&] {
            read = AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(
                client, bucket, "tail", &buffer, offset, self, nullptr, nullptr));
        });
        ASSERT_EQ(read.GetSize(), expected) << offset;
        // substr throws when the position is beyond the string, so offset 5000 is brought down to
        // 1000, where an empty piece is allowed.
        EXPECT_EQ(std::string(read.GetData(), read.GetSize()),
                  data.substr(std::min<std::uint64_t>(offset, data.size()), expected));
    }

    // An empty object. (Its ranged read is left to the fault table: s3rver answers it with a
    // 206 announcing a byte it does not send, which the layer rightly refuses.)
    rig.Run([&] {
        AwaitingRig::Await(S3LowLevelHelper::PutObjectAsync(client, bucket, "empty", MemRange(),
                                                            "STANDARD", self, nullptr));
    });
    EXPECT_EQ(boto.GetObject(bucket, "empty"), "");
    ObjectInfo empty;
    rig.Run([&] {
        empty = AwaitingRig::Await(
            S3LowLevelHelper::HeadObjectAsync(client, bucket, "empty", self, nullptr));
    });
    // The struct's size is not told apart from a default here; the call returning without an
    // exception is part of the check.
    EXPECT_EQ(empty.size, 0u);
}

TEST_F(S3RequestPeerTest, ListsDeletesAndReportsS3Errors)
{
    const ActorRefWeak self = rig.Self();
    // Each object contains its own key, so its size must equal the length of the key. The space
    // and the plus in "a b+/3" have to survive the encoding of the request and the listing.
    for (const char* key : {"a/1", "a/2", "a b+/3", "b/1"})
    {
        boto.PutObject(bucket, key, key);
    }
    std::vector<ObjectInfo> page;
    ListObjectsContext context;
    // Starts as true so that the check below proves that the call cleared it.
    context.truncated = true;
    rig.Run([&] {
        page = AwaitingRig::Await(
            S3LowLevelHelper::ListObjectsAsync(client, bucket, "a", &context, self, nullptr));
    });
    // The prefix is a plain string, not a folder: "a" matches "a/1", "a/2" and "a b+/3".
    ASSERT_EQ(page.size(), 3u);
    std::set<std::string> keys;
    for (const auto& entry : page)
    {
        keys.insert(entry.key);
        EXPECT_EQ(entry.size, entry.key.size());
    }
    EXPECT_EQ(keys, (std::set<std::string>{"a b+/3", "a/1", "a/2"}));
    EXPECT_FALSE(context.truncated);
    EXPECT_EQ(context.marker, "");
    // An empty prefix and no context: the four objects come back in one page.
    rig.Run([&] {
        page = AwaitingRig::Await(
            S3LowLevelHelper::ListObjectsAsync(client, bucket, "", nullptr, self, nullptr));
    });
    EXPECT_EQ(page.size(), 4u);

    // From here on "a/1" serves as the missing key in an existing bucket.
    rig.Run([&] {
        AwaitingRig::Await(
            S3LowLevelHelper::DeleteObjectAsync(client, bucket, "a/1", self, nullptr));
    });
    const S3Error head = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(S3LowLevelHelper::HeadObjectAsync(client, bucket, "a/1", self, nullptr));
    });
    // A HEAD answer has no body to name a code, so the type comes from the status 404 alone. The
    // GET of the same key below gets the more exact NO_SUCH_KEY from its body.
    EXPECT_EQ(head.type, S3ErrorType::RESOURCE_NOT_FOUND);
    EXPECT_EQ(head.httpCode, 404);

    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const S3Error missingKey = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, bucket, "a/1", &buffer, 0, self,
                                                            nullptr, nullptr));
    });
    EXPECT_EQ(missingKey.type, S3ErrorType::NO_SUCH_KEY);
    EXPECT_EQ(missingKey.exceptionName, "NoSuchKey");
    const S3Error missingBucket = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, bucket + "-none", "k", &buffer,
                                                            0, self, nullptr, nullptr));
    });
    EXPECT_EQ(missingBucket.type, S3ErrorType::NO_SUCH_BUCKET);

    // An unknown key id is refused. (s3rver checks the key id, not Signature Version 4
    // signatures: those are checked against botocore's in S3RequestSignatureTest.)
    S3ClientParams params;
    // Region, logger, concurrency and timeout keep their defaults, so this also shows that a
    // client can be created without them.
    params.config.endpoint = s3.Endpoint();
    params.config.useHttps = false;
    params.config.accessKeyId = "UNKNOWN-KEY-ID";
    params.config.secretKey = "SECRET-VALUE";
    const auto unknown = CreateS3Client(params);
    const S3Error bodyless = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(
            S3LowLevelHelper::HeadObjectAsync(unknown, bucket, "b/1", self, nullptr));
    });
    EXPECT_EQ(bodyless.type, S3ErrorType::ACCESS_DENIED); // a HEAD answer has no body
    const S3Error refused = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(unknown, bucket, "b/1", &buffer, 0,
                                                            self, nullptr, nullptr));
    });
    // The same refusal as for the HEAD above, but here the body names the code, which gives the
    // more exact type.
    EXPECT_EQ(refused.type, S3ErrorType::INVALID_ACCESS_KEY_ID);
    EXPECT_FALSE(refused.retryable);
    // The secret key must not find its way into an error message, since those are logged and
    // shown.
    EXPECT_EQ(refused.message.find("SECRET-VALUE"), std::string::npos);

    // Buckets.
    const std::string other = bucket + "-made";
    rig.Run([&] {
        AwaitingRig::Await(
            S3LowLevelHelper::CreateBucketAsync(client, "aws", false, "us-east-1", other, self));
    });
    // Writing and listing with Boto3 proves that the bucket was really made. The object also keeps
    // it from being empty for the deletion below.
    boto.PutObject(other, "k", "v");
    EXPECT_EQ(boto.ListKeys(other), std::vector<std::string>{"k"});
    const S3Error notEmpty = S3RequestTestLocal::ErrorOf(
        rig, [&] { AwaitingRig::Await(S3LowLevelHelper::DeleteBucketAsync(client, other, self)); });
    EXPECT_EQ(notEmpty.exceptionName, "BucketNotEmpty");
    // A code without a type of its own maps to UNKNOWN, so exceptionName is what tells callers the
    // cause.
    EXPECT_EQ(notEmpty.type, S3ErrorType::UNKNOWN);
}

TEST(S3RequestTest, ClassifiesAnswersIntoS3Errors)
{
    // status and body are what the server sends; the remaining fields are what the S3Error must
    // hold.
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        S3ErrorType type;
        const char* exceptionName;
        bool retryable;
        std::int32_t httpCode;
    };
    // The code is an entity that refers to a local file. It must not be expanded: the case below
    // expects an empty name and a type taken from the status 500.
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE Error [<!ENTITY x SYSTEM "
                            "\"file:///etc/passwd\">]><Error><Code>&x;</Code></Error>";
    // A code found in the body decides the type, so two 404 answers become NO_SUCH_KEY and
    // NO_SUCH_BUCKET. Without one the status decides: 403 is ACCESS_DENIED, 404
    // RESOURCE_NOT_FOUND, 429 THROTTLING, and 502 is UNKNOWN but retryable. A code in another
    // case, "slowDOWN", is reported in its usual spelling and with httpCode -1 instead of 503.
    const Case cases[] = {
        {"slowdown", 503, "<Error><Code>SlowDown</Code><Message>Reduce</Message></Error>",
         S3ErrorType::SLOW_DOWN, "SlowDown", true, 503},
        {"slowdown-any-case", 503, "<Error><Code>slowDOWN</Code></Error>", S3ErrorType::SLOW_DOWN,
         "SlowDown", true, -1},
        {"internal", 500, "<Error><Code>InternalError</Code></Error>",
         S3ErrorType::INTERNAL_FAILURE, "InternalError", true, 500},
        {"denied", 403, "<Error><Code>AccessDenied</Code></Error>", S3ErrorType::ACCESS_DENIED,
         "AccessDenied", false, 403},
        {"bodyless-403", 403, "", S3ErrorType::ACCESS_DENIED, "", false, 403},
        {"bodyless-404", 404, "", S3ErrorType::RESOURCE_NOT_FOUND, "", false, 404},
        {"bodyless-429", 429, "", S3ErrorType::THROTTLING, "", true, 429},
        {"bodyless-502", 502, "", S3ErrorType::UNKNOWN, "", true, 502},
        {"no-such-key", 404, "<Error><Code>NoSuchKey</Code></Error>", S3ErrorType::NO_SUCH_KEY,
         "NoSuchKey", false, 404},
        {"no-such-bucket", 404, "<Error><Code>NoSuchBucket</Code></Error>",
         S3ErrorType::NO_SUCH_BUCKET, "NoSuchBucket", false, 404},
        {"key-id", 403, "<Error><Code>InvalidAccessKeyId</Code></Error>",
         S3ErrorType::INVALID_ACCESS_KEY_ID, "InvalidAccessKeyId", false, 403},
        {"unknown-code", 400, "<Error><Code>Whatever</Code></Error>", S3ErrorType::UNKNOWN,
         "Whatever", false, 400},
        {"html", 502, "<html><body>Bad gateway</body></html>", S3ErrorType::UNKNOWN, "", true, 502},
        {"entity", 500, dtd, S3ErrorType::INTERNAL_FAILURE, "", true, 500},
    };
    // The handler reads these two by reference, so they are set before each call and declared
    // before the server.
    std::string currentBody;
    int currentStatus = 0;
    FaultServer server([&](const FaultRequest&) {
        return FaultReply::Status(currentStatus, currentBody, "x-amz-request-id: R1\r\n");
    });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    // Filled with a marker to show that the body of an error answer never lands in the caller's
    // buffer.
    std::vector<char> memory(10, '#');
    BasicMutableBuffer buffer(memory.data(), memory.size());
    for (const auto& c : cases)
    {
        currentStatus = c.status;
        currentBody = c.body;
        const S3Error error = S3RequestTestLocal::ErrorOf(rig, [&] {
            AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "b", "k", &buffer, 0,
                                                                rig.Self(), nullptr, nullptr));
        });
        EXPECT_EQ(error.type, c.type) << c.name;
        EXPECT_EQ(error.exceptionName, c.exceptionName) << c.name;
        EXPECT_EQ(error.retryable, c.retryable) << c.name;
        EXPECT_EQ(error.httpCode, c.httpCode) << c.name;
        // Text with "root:" would mean that the content of the file named by the entity had
        // reached the message.
        EXPECT_EQ(error.message.find("root:"), std::string::npos) << c.name;
        EXPECT_EQ(std::string(memory.data(), 10), std::string(10, '#')) << c.name;
    }

    // Nothing listening: a transport failure, retryable.
    const auto nowhere =
        S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(FindFreeTcpPort()));
    const S3Error transport = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(
            S3LowLevelHelper::HeadObjectAsync(nowhere, "b", "k", rig.Self(), nullptr));
    });
    EXPECT_EQ(transport.type, S3ErrorType::NETWORK_CONNECTION);
    EXPECT_TRUE(transport.retryable);
    // No answer arrived, so there is no status to report and the field stays at -1.
    EXPECT_EQ(transport.httpCode, -1);

    EXPECT_EQ(S3ErrorTypeToString(S3ErrorType::NO_SUCH_KEY), "NO_SUCH_KEY(133)");
    EXPECT_EQ(S3ErrorTypeToString(S3ErrorType::SLOW_DOWN), "SLOW_DOWN(19)");
    // A value without a name is printed as the bare number in parentheses.
    EXPECT_EQ(S3ErrorTypeToString(static_cast<S3ErrorType>(128)), "(128)");
    // A default error has no cause set, and the exception built from it still counts as retriable.
    EXPECT_TRUE(S3StoreException(S3Error{}).retriable);
}

TEST(S3RequestTest, ReadsReturnExactlyTheRangeAskedOrFailRetriably)
{
    FaultReply reply;
    FaultServer server([&](const FaultRequest&) { return reply; });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    const auto ok = [](int status, const std::string& body, const std::string& headers) {
        return FaultReply::Status(status, body, headers);
    };
    FaultReply cut = ok(206, "0123456789", "Content-Range: bytes 0-9/100\r\n");
    // The cut lies five bytes before the end of the raw answer, so half of the ten announced body
    // bytes never arrive.
    cut.cutAfter = cut.raw.size() - 5;
    FaultReply unannounced;
    // There is no Content-Length, so the end of the body is marked by the closing of the
    // connection alone, which looks the same as a broken transfer.
    unannounced.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n01234";
    unannounced.close = true;
    // The buffer takes ten bytes, so each request asks for offset to offset + 9. A 206 must state
    // a range that starts at the offset and fits; a 200 will do only from offset 0 and if it fits.
    // A 416 means an empty result when the stated size shows that the offset is at the end: 100 of
    // 100 gives "", 50 of 100 fails. For an empty object the size 0 comes from the body.
    const struct
    {
        const char* name;
        FaultReply reply;
        std::uint64_t offset;
        std::optional<std::string> expected; // none: fails as retryable
    } cases[] = {
        {"206", ok(206, "0123456789", "Content-Range: bytes 5-14/100\r\n"), 5, "0123456789"},
        {"206-at-end", ok(206, "0123", "Content-Range: bytes 96-99/100\r\n"), 96, "0123"},
        {"200-from-0", ok(200, "01234567", ""), 0, "01234567"},
        {"range-ignored", ok(200, "0123456789", ""), 5, std::nullopt},
        {"200-longer-than-buffer", ok(200, std::string(20, 'x'), ""), 0, std::nullopt},
        {"other-range", ok(206, "0123456789", "Content-Range: bytes 0-9/100\r\n"), 5, std::nullopt},
        {"range-longer-than-asked",
         ok(206, std::string(12, 'x'), "Content-Range: bytes 0-11/100\r\n"), 0, std::nullopt},
        {"no-content-range", ok(206, "0123456789", ""), 0, std::nullopt},
        {"cut", cut, 0, std::nullopt},
        {"no-length", unannounced, 0, std::nullopt},
        {"416-at-end", ok(416, "", "Content-Range: bytes */100\r\n"), 100, ""},
        {"416-inside", ok(416, "", "Content-Range: bytes */100\r\n"), 50, std::nullopt},
        {"416-empty-object",
         ok(416, "<Error><Code>InvalidRange</Code><ActualObjectSize>0</ActualObjectSize></Error>",
            ""),
         0, ""},
        {"416-without-size", ok(416, "", ""), 0, std::nullopt},
    };
    for (const auto& c : cases)
    {
        reply = c.reply;
        std::vector<char> memory(14, '#');
        // The buffer covers ten of the fourteen bytes; the last four are guards against a longer
        // answer being written past it.
        BasicMutableBuffer buffer(memory.data(), 10);
        try
        {
            MemRange read;
            rig.Run([&] {
                read = AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(
                    client, "b", "k", &buffer, c.offset, rig.Self(), nullptr, nullptr));
            });
            // Reached when the read succeeded, which is wrong for a case without an expected text.
            // The check also protects the dereference in the next one.
            ASSERT_TRUE(c.expected) << c.name << " returned " << read.GetSize() << " bytes";
            EXPECT_EQ(std::string(read.GetData(), read.GetSize()), *c.expected) << c.name;
        }
        catch (const S3StoreException& error)
        {
            EXPECT_FALSE(c.expected) << c.name << ": " << error.what();
            // A range that does not match is treated like a broken connection, so the caller may
            // simply try again.
            EXPECT_TRUE(error.retriable) << c.name;
            EXPECT_EQ(error.GetError().type, S3ErrorType::NETWORK_CONNECTION) << c.name;
        }
        EXPECT_EQ(std::string(memory.data() + 10, 4), "####") << c.name;
        // The end of an HTTP range is inclusive, hence + 9 for ten bytes: offset 5 is sent as
        // bytes=5-14.
        EXPECT_EQ(server.Requests().back().Header("range"),
                  "bytes=" + std::to_string(c.offset) + "-" + std::to_string(c.offset + 9))
            << c.name;
    }

    // The cache status: set from the header when there is one, never through a null pointer.
    const struct
    {
        // "hit" in either case sets the flag and another value clears it. The two rows without the
        // header start from different values and must keep them.
        const char* header;
        bool initial;
        bool expected;
    } statuses[] = {{"x-amz-meta-cache-status: hit\r\n", false, true},
                    {"x-amz-meta-cache-status: HIT\r\n", false, true},
                    {"x-amz-meta-cache-status: MISS\r\n", true, false},
                    {"", true, true},
                    {"", false, false}};
    std::vector<char> memory(10);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    for (const auto& s : statuses)
    {
        reply = ok(200, "x", s.header);
        bool cacheHit = s.initial;
        rig.Run([&] {
            AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "b", "k", &buffer, 0,
                                                                rig.Self(), &cacheHit, nullptr));
            // The same answer with no flag to write to; the call has to finish normally.
            AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "b", "k", &buffer, 0,
                                                                rig.Self(), nullptr, nullptr));
        });
        EXPECT_EQ(cacheHit, s.expected) << s.header;
    }
}

TEST(S3RequestTest, ListingPagesContinueFromTheMarker)
{
    // Builds a listing answer without a next marker, so the client has to work out the marker from
    // the keys.
    const auto page = [](bool truncated, const std::vector<std::string>& keys) {
        std::string body = "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>" +
                           std::string(truncated ? "true" : "false") + "</IsTruncated>";
        for (const auto& key : keys)
        {
            body += "<Contents><Key>" + key +
                    "</Key><LastModified>2024-01-02T03:04:05.678Z</LastModified><Size>7</Size>"
                    "</Contents>";
        }
        return FaultReply::Status(200, body + "</ListBucketResult>");
    };
    FaultReply reply = page(true, {"p/a", "p/b"});
    FaultServer server([&](const FaultRequest&) { return reply; });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    ListObjectsContext context;
    std::vector<ObjectInfo> result;
    const auto list = [&](ListObjectsContext* paging) {
        rig.Run([&] {
            result = AwaitingRig::Await(
                S3LowLevelHelper::ListObjectsAsync(client, "b", "p/", paging, rig.Self(), nullptr));
        });
    };
    list(&context);
    ASSERT_EQ(result.size(), 2u);
    // 2024-01-02T03:04:05 UTC is 1704164645 seconds after the epoch; the .678 has to survive as
    // milliseconds.
    EXPECT_EQ(result[0].lastModified.time_since_epoch(), std::chrono::milliseconds(1704164645678));
    EXPECT_TRUE(context.truncated);
    // The last key of a truncated page becomes the marker for the next request.
    EXPECT_EQ(context.marker, "p/b");
    // The context was fresh, so no marker parameter is sent. The slash in the prefix is encoded as
    // %2F.
    EXPECT_EQ(server.Requests().back().target, "/b?prefix=p%2F");

    reply = page(false, {"p/c"});
    list(&context);
    EXPECT_EQ(server.Requests().back().target, "/b?marker=p%2Fb&prefix=p%2F");
    EXPECT_FALSE(context.truncated);
    // The last page clears the marker, so the same context can begin a new listing.
    EXPECT_EQ(context.marker, "");

    // A truncated page without keys ends the listing; a null context sends no marker.
    reply = page(true, {});
    context.marker = "p/c";
    list(&context);
    // Otherwise a caller that loops while truncated is set would ask for the same page again
    // without end.
    EXPECT_FALSE(context.truncated);
    list(nullptr);
    EXPECT_EQ(server.Requests().back().target, "/b?prefix=p%2F");

    // The status is 200, so the failure has to come from the body that cannot be parsed.
    reply = FaultReply::Status(200, "not xml");
    context = {};
    EXPECT_THROW(list(&context), S3StoreException);
    // The failed listing leaves the fresh context untruncated, so a loop on it would stop.
    EXPECT_FALSE(context.truncated);
}

// A listing's dates that the system clock cannot hold (it spans about 1678 to 2261) read as the
// epoch, as dates that do not parse do, rather than overflowing. Also the answer of a HEAD.
TEST(S3RequestTest, DatesOutsideTheClockAreUnparsable)
{
    // Each text is paired with the expected milliseconds since the epoch, where 0 also stands for
    // an unusable date. The limits follow from 64-bit nanoseconds: 9223372036854775807 ns is
    // 9223372036854 whole milliseconds.
    const std::vector<std::pair<std::string, std::int64_t>> table = {
        {"0001-01-01T00:00:00.000Z", 0},
        {"1677-06-01T00:00:00.000Z", 0},
        // The second before the clock's first, and its first whole second.
        {"1677-09-21T00:12:43.000Z", 0},
        {"1677-09-21T00:12:44.000Z", -9223372036000},
        {"1678-01-01T00:00:00.000Z", -9214560000000},
        {"2261-12-31T23:59:59.999Z", 9214646399999},
        // The clock's last whole millisecond, and the next.
        {"2262-04-11T23:47:16.854Z", 9223372036854},
        {"2262-04-11T23:47:16.855Z", 0},
        {"2262-06-01T00:00:00.000Z", 0},
        {"9999-12-31T23:59:59.999Z", 0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 0},
        {"garbage", 0},
    };
    std::string body = "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>false</IsTruncated>";
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        // Keys are numbered by row, and the listing is compared with the table by position.
        body += "<Contents><Key>k" + std::to_string(i) + "</Key><LastModified>" + table[i].first +
                "</LastModified><Size>1</Size></Contents>";
    }
    // The HTTP form of a date, as a HEAD answer carries it; the year 9999 lies beyond the clock.
    std::string lastModified = "Fri, 31 Dec 9999 23:59:59 GMT";
    FaultServer server([&](const FaultRequest& request) {
        if (request.method == "HEAD")
        {
            return FaultReply::Status(200, "", "Last-Modified: " + lastModified + "\r\n");
        }
        return FaultReply::Status(200, body + "</ListBucketResult>");
    });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    std::vector<ObjectInfo> listed;
    ObjectInfo head;
    rig.Run([&] {
        listed = AwaitingRig::Await(
            S3LowLevelHelper::ListObjectsAsync(client, "b", "", nullptr, rig.Self(), nullptr));
        head = AwaitingRig::Await(
            S3LowLevelHelper::HeadObjectAsync(client, "b", "k", rig.Self(), nullptr));
    });
    // The lengths must agree before the loop below indexes both lists with the same i.
    ASSERT_EQ(listed.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(listed[i].lastModified.time_since_epoch(),
                  std::chrono::milliseconds(table[i].second))
            << table[i].first;
    }
    EXPECT_EQ(head.lastModified.time_since_epoch().count(), 0);
}

TEST(S3RequestTest, BucketCreationSendsALocationConstraintByTheRule)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200); });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    // For AWS, written in either case, a region other than us-east-1 is sent even with the flag
    // off. For other providers the flag decides: wasabi with eu-west-1 sends nothing without it,
    // but sends us-east-1 with it. An empty region is not sent in either group.
    const struct
    {
        const char* provider;
        bool flag;
        const char* region;
        const char* constraint; // null: no configuration
    } cases[] = {
        {"AWS", false, "us-east-1", nullptr},       {"aws", true, "", nullptr},
        {"aws", false, "eu-west-1", "eu-west-1"},   {"wasabi", false, "eu-west-1", nullptr},
        {"wasabi", true, "us-east-1", "us-east-1"}, {"minio", true, "", nullptr},
    };
    for (const auto& c : cases)
    {
        rig.Run([&] {
            AwaitingRig::Await(S3LowLevelHelper::CreateBucketAsync(client, c.provider, c.flag,
                                                                   c.region, "b", rig.Self()));
        });
        const FaultRequest request = server.Requests().back();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.Header("x-amz-acl"), "private");
        // Without a constraint the body must be empty altogether, not a configuration with an
        // empty element.
        if (c.constraint == nullptr)
        {
            EXPECT_EQ(request.body, "") << c.provider << " " << c.region;
        }
        else
        {
            EXPECT_NE(request.body.find(std::string("<LocationConstraint>") + c.constraint +
                                        "</LocationConstraint>"),
                      std::string::npos)
                << c.provider << " " << c.region;
        }
    }
}

TEST(S3RequestTest, AResetStopsTheGenerationsTransfersOnly)
{
    FaultReply reply;
    FaultServer server([&](const FaultRequest& request) {
        // Only the key "slow" stalls, so the same server and client can show a normal read after
        // the reset.
        if (request.target.find("slow") == std::string::npos)
        {
            return FaultReply::Status(200, "fast");
        }
        FaultReply stall = FaultReply::Status(200, std::string(1 << 20, 'x'));
        // About half of the 1 MiB arrives and then nothing for ten seconds, so the reset meets a
        // transfer that is under way.
        stall.stallAfter = stall.raw.size() / 2;
        stall.stallMs = 10000;
        return stall;
    });
    const auto client = S3RequestTestLocal::ClientFor("127.0.0.1:" + std::to_string(server.Port()));
    AwaitingRig rig;
    // Shared ownership, because the resetting thread and the transfer both use the flag.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::vector<char> memory(1 << 20);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    std::thread resetter([flag] {
        // Gives the transfer time to start and reach its stall before the flag is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flag->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(rig.Run([&] {
        AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "b", "slow", &buffer, 0,
                                                            rig.Self(), nullptr, flag));
    }),
                 ObjectStoreConnectionResetException);
    // EXPECT_THROW catches the exception, so this line is reached. A std::thread destroyed while
    // still joinable would end the process.
    resetter.join();
    // Far less than the ten-second stall, so the flag and not the end of the stall stopped the
    // read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The next generation's flag is clear: its request runs.
    auto next = std::make_shared<std::atomic<bool>>(false);
    MemRange read;
    // Uses the client whose transfer was just stopped, which shows that the reset did not harm the
    // client itself.
    rig.Run([&] {
        read = AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "b", "fast", &buffer, 0,
                                                                   rig.Self(), nullptr, next));
    });
    EXPECT_EQ(std::string(read.GetData(), read.GetSize()), "fast");
}

TEST(S3RequestTest, APeerRestartedOnItsPortAndFolderServesEarlierObjects)
{
    // A peer of its own, not the shared one, because this test stops it.
    S3rverPeer s3;
    Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    boto.CreateBucket("restart");
    const auto client = S3RequestTestLocal::ClientFor(s3.Endpoint());
    AwaitingRig rig;
    const std::string data = S3RequestTestLocal::Pattern(4096);
    std::vector<char> memory(4096);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const auto read = [&] {
        MemRange range;
        rig.Run([&] {
            range = AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(
                client, "restart", "kept", &buffer, 0, rig.Self(), nullptr, nullptr));
        });
        // Copies the bytes out, since the buffer is filled again by the next read.
        return std::string(range.GetData(), range.GetSize());
    };
    rig.Run([&] {
        AwaitingRig::Await(S3LowLevelHelper::PutObjectAsync(
            client, "restart", "kept", MemRange(const_cast<char*>(data.data()), data.size()),
            "STANDARD", rig.Self(), nullptr));
    });
    EXPECT_EQ(read(), data); // the connection is now pooled

    s3.Stop();
    // The client still holds a connection to the stopped peer. The loss must surface as a
    // retryable transport error.
    const S3Error lost = S3RequestTestLocal::ErrorOf(rig, [&] {
        AwaitingRig::Await(S3LowLevelHelper::GetObjectAsync(client, "restart", "kept", &buffer, 0,
                                                            rig.Self(), nullptr, nullptr));
    });
    EXPECT_EQ(lost.type, S3ErrorType::NETWORK_CONNECTION);
    EXPECT_TRUE(lost.retryable);

    s3.Restart();
    // The same client finds its way back without being rebuilt, and the object has outlived the
    // restart.
    EXPECT_EQ(read(), data);
}

TEST_F(S3RequestPeerTest, GoesThroughAnHttpProxyWithBasicCredentials)
{
    TinyproxyPeer proxy("zelto", "proxy-secret");
    // Makes a client that differs only in the proxy password, so the two outcomes below can be put
    // down to it.
    const auto through = [&](const std::string& password) {
        S3ClientParams params;
        params.config.region = "us-east-1";
        params.config.endpoint = s3.Endpoint();
        params.config.useHttps = false;
        params.config.accessKeyId = S3rverPeer::accessKeyId;
        params.config.secretKey = S3rverPeer::secretKey;
        params.config.proxy = TcpProxyConfig(
            "http://zelto:" + password + "@127.0.0.1:" + std::to_string(proxy.Port()), "");
        return CreateS3Client(params);
    };
    const auto client = through("proxy-secret");
    const std::string data = "through the proxy";
    rig.Run([&] {
        AwaitingRig::Await(S3LowLevelHelper::PutObjectAsync(
            client, bucket, "proxied", MemRange(const_cast<char*>(data.data()), data.size()),
            "STANDARD", rig.Self(), nullptr));
    });
    // Boto3 is given the peer's own address, so this confirms that the upload reached the real
    // server.
    EXPECT_EQ(boto.GetObject(bucket, "proxied"), data);
    // The log entry proves that the request took the tunnel; a client ignoring the proxy would
    // pass the check above as well.
    EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(s3.Port())),
              std::string::npos);

    const auto refused = through("wrong-password");
    try
    {
        rig.Run([&] {
            AwaitingRig::Await(
                S3LowLevelHelper::HeadObjectAsync(refused, bucket, "proxied", rig.Self(), nullptr));
        });
        FAIL() << "a wrong proxy password was accepted";
    }
    catch (const S3StoreException& error)
    {
        // The refusal comes from the proxy before S3 is reached, so it counts as a connection
        // failure and not as ACCESS_DENIED.
        EXPECT_EQ(error.GetError().type, S3ErrorType::NETWORK_CONNECTION);
        EXPECT_NE(error.GetError().message.find("Proxy"), std::string::npos)
            << error.GetError().message;
        // The password is part of the proxy URL, so an error that quoted the URL would give it
        // away.
        EXPECT_EQ(CurrentExceptionToString().find("wrong-password"), std::string::npos);
    }
}
