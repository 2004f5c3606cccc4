#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3SchedulerRig.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3SchedulerFaultTestLocal {

using S3SchedulerTest::S3SchedulerRig;

const std::string Bucket = "bucket";
const std::string ProbeTarget = "/bucket/prefix/.zelto_00000000-0000-0000-0000-000000000000";

// The object every good answer is cut from: 1000 bytes, no two neighbours alike.
std::string Object()
{
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
    }
    return bytes;
}

// The right answer to a read of `length` bytes from `offset`.
FaultReply Part(std::size_t offset, std::size_t length)
{
    return FaultReply::Status(206, Object().substr(offset, length),
                              "Content-Range: bytes " + std::to_string(offset) + "-" +
                                  std::to_string(offset + length - 1) + "/1000\r\n");
}

// A fault server playing one S3 bucket: the probe object exists, and each key's requests are
// answered in turn by its script, the good answer once the script is used up. Keeps the
// requests it was sent.
class ScriptedBucket
{
public:
    ScriptedBucket()
        : server([this](const FaultRequest& request) { return Answer(request); })
    {}

    void Script(const std::string& key, std::vector<FaultReply> replies, FaultReply good)
    {
        const std::lock_guard lock(mutex);
        scripts[key] = {std::move(replies), std::move(good)};
    }

    // The bodies of the requests with that method and target, in order.
    std::vector<std::string> Bodies(const std::string& method, const std::string& target) const
    {
        std::vector<std::string> bodies;
        for (const FaultRequest& request : server.Requests())
        {
            if (request.method == method && request.target == target)
            {
                bodies.push_back(request.body);
            }
        }
        return bodies;
    }

    std::size_t Count(const std::string& method, const std::string& target) const
    {
        return Bodies(method, target).size();
    }

    FaultServer server;

private:
    FaultReply Answer(const FaultRequest& request)
    {
        if (request.target == ProbeTarget)
        {
            return FaultReply::Status(200);
        }
        const std::lock_guard lock(mutex);
        const auto found = scripts.find(request.target.substr(Bucket.size() + 2));
        if (found == scripts.end())
        {
            return FaultReply::Status(404, "<Error><Code>NoSuchKey</Code></Error>");
        }
        auto& [replies, good] = found->second;
        if (replies.empty())
        {
            return good;
        }
        FaultReply next = replies.front();
        replies.erase(replies.begin());
        return next;
    }

    std::mutex mutex;
    std::map<std::string, std::pair<std::vector<FaultReply>, FaultReply>> scripts;
};

S3SchedulerRig RigFor(const ScriptedBucket& bucket, S3StoreOptions options = {})
{
    return S3SchedulerRig(
        S3SchedulerRig::ConfigFor("127.0.0.1:" + std::to_string(bucket.server.Port()), "KEYID",
                                  "SECRET"),
        std::move(options));
}

// Every answer the layers refuse as retriable is tried again by the scheduler, and what the
// caller gets is the whole range, never the part a broken answer carried.
TEST(S3SchedulerFaultTest, RetriableAnswersAreRetriedAndNeverReturnedShort)
{
    FaultReply cut = Part(0, 100);
    cut.cutAfter = cut.raw.size() - 40;
    FaultReply closedEarly = Part(0, 100);
    closedEarly.cutAfter = closedEarly.raw.find("\r\n\r\n"); // headers unfinished
    const struct
    {
        const char* name;
        FaultReply fault;
    } cases[] = {
        {"503", FaultReply::Status(503)},
        {"slowdown", FaultReply::Status(503, "<Error><Code>SlowDown</Code>"
                                             "<Message>Please reduce your request rate.</Message>"
                                             "</Error>")},
        {"throttled-429", FaultReply::Status(429)},
        {"internal-500", FaultReply::Status(500, "<Error><Code>InternalError</Code></Error>")},
        {"cut-body", cut},
        {"cut-headers", closedEarly},
        {"fewer-bytes-than-the-range",
         FaultReply::Status(206, Object().substr(0, 60), "Content-Range: bytes 0-99/1000\r\n")},
        {"another-range", Part(100, 100)},
        {"range-ignored", FaultReply::Status(200, Object())},
        {"no-content-range", FaultReply::Status(206, Object().substr(0, 100))},
    };
    ScriptedBucket bucket;
    for (const auto& c : cases)
    {
        bucket.Script(c.name, {c.fault}, Part(0, 100));
    }
    auto rig = RigFor(bucket);
    rig.StartOver(Bucket);
    for (const auto& c : cases)
    {
        std::vector<char> memory(116, '#');
        BasicMutableBuffer buffer(memory.data(), 100);
        auto read = rig.SendGet(Bucket, c.name, buffer, ObjectStoreRetryStrategy::Retry);
        const MemRange placed = rig.Pump(read);
        EXPECT_EQ(std::string(placed.GetData(), placed.GetSize()), Object().substr(0, 100))
            << c.name;
        EXPECT_EQ(placed.GetData(), memory.data()) << c.name;
        EXPECT_EQ(std::string(memory.data() + 100, 16), std::string(16, '#')) << c.name;
        EXPECT_EQ(bucket.Count("GET", "/bucket/" + std::string(c.name)), 2u) << c.name;
    }

    // Without retries the same faults fail the read; nothing comes back short.
    for (const auto& c : cases)
    {
        const std::string key = std::string(c.name) + "-once";
        bucket.Script(key, {c.fault}, Part(0, 100));
        std::vector<char> memory(100);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        auto read = rig.SendGet(Bucket, key, buffer, ObjectStoreRetryStrategy::None);
        try
        {
            const MemRange placed = rig.Pump(read);
            ADD_FAILURE() << c.name << " returned " << placed.GetSize() << " bytes";
        }
        catch (const ObjectStoreException& error)
        {
            EXPECT_TRUE(error.retriable) << c.name << ": " << error.what();
        }
    }

    // A HEAD answer that does not give the object's size is retried, never taken for an empty
    // object.
    FaultReply lengthless;
    lengthless.raw = "HTTP/1.1 200 OK\r\nLast-Modified: Tue, 02 Jan 2024 03:04:05 GMT\r\n\r\n";
    lengthless.close = true;
    FaultReply sized;
    sized.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"
                "Last-Modified: Tue, 02 Jan 2024 03:04:05 GMT\r\n\r\n";
    bucket.Script("described", {lengthless}, sized);
    auto head = rig.Send(&ObjectStore::HeadObject, Bucket, std::string("described"));
    EXPECT_EQ(rig.Pump(head).size, 1000u);
    EXPECT_EQ(bucket.Count("HEAD", "/bucket/described"), 2u);

    // A write answered 503, or whose connection is closed before any answer, is sent again whole.
    const std::string data = Object();
    FaultReply dropped;
    dropped.close = true;
    bucket.Script("written", {FaultReply::Status(503), dropped}, FaultReply::Status(200));
    auto write = rig.SendPut(Bucket, "written", data, ObjectStoreRetryStrategy::Retry);
    rig.Pump(write);
    EXPECT_EQ(bucket.Bodies("PUT", "/bucket/written"), std::vector<std::string>(3, data));
}

// A transfer that stops making progress ends at the store's no-progress limit and is retried; one
// that keeps trickling in is left to finish however long it takes in all.
TEST(S3SchedulerFaultTest, AStallEndsAtTheNoProgressLimitAndASlowAnswerIsKept)
{
    FaultReply silent = Part(0, 100);
    silent.stallMs = 8000;
    FaultReply stalledInBody = Part(0, 100);
    stalledInBody.stallAfter = stalledInBody.raw.size() - 50;
    stalledInBody.stallMs = 8000;
    FaultReply trickling = Part(0, 100);
    trickling.stallAfter = trickling.raw.size() - 100;
    trickling.trickleBytes = 10;
    trickling.trickleMs = 250; // 2.25 s in all, never 1 s without a byte

    ScriptedBucket bucket;
    bucket.Script("silent", {silent}, Part(0, 100));
    bucket.Script("stalled", {stalledInBody}, Part(0, 100));
    bucket.Script("trickling", {trickling}, Part(0, 100));
    S3StoreOptions options;
    options.requestTimeout = std::chrono::milliseconds(1000);
    auto rig = RigFor(bucket, options);
    rig.StartOver(Bucket);

    const struct
    {
        const char* key;
        std::size_t requests;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    } cases[] = {
        {"silent", 2, std::chrono::milliseconds(1000), std::chrono::milliseconds(4000)},
        {"stalled", 2, std::chrono::milliseconds(1000), std::chrono::milliseconds(4000)},
        {"trickling", 1, std::chrono::milliseconds(2000), std::chrono::milliseconds(6000)},
    };
    for (const auto& c : cases)
    {
        std::vector<char> memory(100);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        const auto start = std::chrono::steady_clock::now();
        auto read = rig.SendGet(Bucket, c.key, buffer, ObjectStoreRetryStrategy::Retry);
        const MemRange placed = rig.Pump(read);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(std::string(placed.GetData(), placed.GetSize()), Object().substr(0, 100))
            << c.key;
        EXPECT_EQ(bucket.Count("GET", "/bucket/" + std::string(c.key)), c.requests) << c.key;
        EXPECT_GE(took, c.atLeast) << c.key;
        EXPECT_LT(took, c.below) << c.key;
    }
}

// A 403 to a read in a bucket whose probe answers is a missing object: final, not retried.
TEST(S3SchedulerFaultTest, AForbiddenReadInAReachableBucketIsFinal)
{
    ScriptedBucket bucket;
    const FaultReply forbidden[] = {
        FaultReply::Status(403),
        FaultReply::Status(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
                                "</Error>"),
    };
    for (std::size_t i = 0; i < std::size(forbidden); ++i)
    {
        const std::string key = "prefix/forbidden-" + std::to_string(i);
        bucket.Script(key, {}, forbidden[i]);
    }
    auto rig = RigFor(bucket);
    rig.StartOver(Bucket);
    for (std::size_t i = 0; i < std::size(forbidden); ++i)
    {
        const std::string key = "prefix/forbidden-" + std::to_string(i);
        std::vector<char> memory(100);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        auto read = rig.SendGet(Bucket, key, buffer, ObjectStoreRetryStrategy::Retry);
        EXPECT_EQ(ThrownMessage<ObjectNotFoundException>([&] { rig.Pump(read); }),
                  "Object not found!")
            << i;
        EXPECT_EQ(bucket.Count("GET", "/bucket/" + key), 1u) << i;
    }
    EXPECT_EQ(bucket.Count("HEAD", ProbeTarget), 2u) << "one probe of the bucket per read";
}

// A reset of the store's connections ends a read or a write stalled on the old connection at
// once; the scheduler repeats it on the new one: the read returns the whole range, the write sends
// the whole body again.
TEST(S3SchedulerFaultTest, AResetDuringATransferIsRepeatedAtOnceOnTheNewConnection)
{
    FaultReply stalledRead = Part(0, 100);
    stalledRead.stallAfter = stalledRead.raw.size() - 50;
    stalledRead.stallMs = 20000;
    FaultReply stalledWrite = FaultReply::Status(200);
    stalledWrite.stallMs = 20000;
    ScriptedBucket bucket;
    bucket.Script("read", {stalledRead}, Part(0, 100));
    bucket.Script("written", {stalledWrite}, FaultReply::Status(200));
    auto rig = RigFor(bucket);
    rig.StartOver(Bucket);
    const auto resetOnceSent = [&](const char* method, const char* target) {
        rig.PumpUntil([&] { return bucket.Count(method, target) == 1; });
        rig.Call(&ObjectStoreSchedulerBase::ResetConnections);
    };

    std::vector<char> memory(100);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const auto start = std::chrono::steady_clock::now();
    auto read = rig.SendGet(Bucket, "read", buffer, ObjectStoreRetryStrategy::Retry);
    resetOnceSent("GET", "/bucket/read");
    const MemRange placed = rig.Pump(read);
    EXPECT_EQ(std::string(placed.GetData(), placed.GetSize()), Object().substr(0, 100));
    EXPECT_EQ(bucket.Count("GET", "/bucket/read"), 2u);

    const std::string data = Object();
    auto write = rig.SendPut(Bucket, "written", data, ObjectStoreRetryStrategy::Retry);
    resetOnceSent("PUT", "/bucket/written");
    rig.Pump(write);
    EXPECT_EQ(bucket.Bodies("PUT", "/bucket/written"), std::vector<std::string>(2, data));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "neither waited for its stalled answer";
}

} // namespace S3SchedulerFaultTestLocal
