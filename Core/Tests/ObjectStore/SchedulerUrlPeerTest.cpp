#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStore.h"
#include "ObjectStore/S3SchedulerRig.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Listing and the reads by URL through "ObjectScheduler" over real peers: the HTTP store against
// the fault server, and the S3 store against s3rver.
namespace SchedulerUrlPeerTestLocal {

using SchedulerTest::Outcome;

// The scheduler over the HTTP store ("Http"), with external files switched on.
class HttpSchedulerRig : public SchedulerTest::SchedulerRig
{
public:
    HttpSchedulerRig()
    {
        Call(configManager, &ConfigManagerBase::AddDefinitions,
             Config::SettingDefinitionList{Config::MakeSettingEntry(
                 {HttpStore::SettingsSection, HttpStore::ExternalFilesEnabledName},
                 Config::SettingProperties(
                     TupleElement::FromUInt32(0), Config::SettingDefinition::Immediate,
                     Config::SettingDefinition::Yes, 0, "", "",
                     [](const TupleElement&) { return true; }, {}, {},
                     Config::SettingDefinition::ClientSide, Config::SettingDefinition::Local))});
        Call(configManager, &ConfigManagerBase::SetLocalConfig,
             Config::SettingList{Config::Setting("FileSystem.ExternalFilesEnabled", 1u)},
             ConfigManagerBase::CallerKind::User);
        http =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Http", [manager = configManager] {
                return std::make_unique<HttpStore>(ObjectStoreConcurrency{2, 2}, TcpProxyConfig(),
                                                   std::nullopt, true, manager);
            });
        system.RunUntilIdle();
        SchedulerTest::SchedulerOptions options;
        options.downstream = http;
        Start(std::move(options));
    }

    ~HttpSchedulerRig()
    {
        Stop();
        system.StopActor(http, 10);
        system.RunUntilIdle();
    }

    ActorRef http;
};


} // namespace SchedulerUrlPeerTestLocal

// A presigned URL's query reaches the server whole, but no log line and no trace event of the
// read, its HEAD or its failure holds any of it: they show the URL up to its "?".
TEST(SchedulerUrlPeerTest, SignedUrlIsSentWholeAndShownOnlyUpToItsQuery)
{
    using namespace SchedulerUrlPeerTestLocal;
    const std::string secret = "X-Amz-Signature=5ec7e7a11d";
    // Before any thread logs: the capture sees the HTTP store's lines as well as the scheduler's.
    LogCapture capture;
    FaultServer server([](const FaultRequest& request) {
        if (request.target.rfind("/gone", 0) == 0)
        {
            return FaultReply::Status(404, "<Error><Code>NoSuchKey</Code></Error>");
        }
        if (request.method == "HEAD")
        {
            FaultReply reply;
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nETag: \"e1\"\r\n\r\n";
            return reply;
        }
        return FaultReply::Status(206, "abcd", "Content-Range: bytes 0-3/4\r\nETag: \"e1\"\r\n");
    });
    const std::string query = "?X-Amz-Expires=60&" + secret;
    const std::string shown = server.Url() + "/data/a.bin";
    const std::string missing = server.Url() + "/gone/b.bin";
    {
        HttpSchedulerRig rig;
        EventTracerManager::Enable();
        EventTracerManager::StartTracer(ObjectStoreScheduler::ActorName);
        EventTracerManager::ClearAll();

        std::vector<char> memory(4, '#');
        BasicMutableBuffer buffer(memory.data(), memory.size());
        BasicMutableBuffer* target = &buffer;
        auto read =
            rig.Send(&HttpObjectStore::GetObject, shown + query, std::optional<std::string>("e1"),
                     target, std::uint64_t{0}, GetObjectOptions{ObjectStoreRetryStrategy::Retry});
        const MemRange placed = rig.Pump(read);
        EXPECT_EQ(std::string(placed.GetData(), placed.GetSize()), "abcd");
        auto head = rig.Send(&HttpObjectStore::HeadObject, shown + query);
        const HeadObjectResult headed = rig.Pump(head);
        EXPECT_EQ(headed.contentLength, 4u);
        EXPECT_EQ(headed.etag, std::optional<std::string>("e1"));
        auto failed =
            rig.Send(&HttpObjectStore::GetObject, missing + query, std::optional<std::string>(),
                     target, std::uint64_t{0}, GetObjectOptions{ObjectStoreRetryStrategy::None});
        rig.PumpUntil(
            [&] { return failed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_NE(Outcome(failed), "ok");

        std::ostringstream dump;
        EventTracerManager::GetTracer(ObjectStoreScheduler::ActorName)->Dump(dump);
        EventTracerManager::Disable();
        const std::string events = dump.str();
        EXPECT_EQ(events.find("X-Amz"), std::string::npos) << events;
        EXPECT_NE(events.find("\"GetObject\", \"" + shown + "\", 4, 0)"), std::string::npos)
            << events;
        EXPECT_NE(events.find("\"HeadObject\", \"" + shown + "\")"), std::string::npos) << events;
        EXPECT_NE(events.find("\"GetObject\", \"" + missing + "\", 4, 0)"), std::string::npos)
            << events;
    }

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/data/a.bin" + query);
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[1].target, "/data/a.bin" + query);
    EXPECT_EQ(requests[2].target, "/gone/b.bin" + query);
    bool failureLogged = false;
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("X-Amz-Expires"), std::string::npos) << record.text;
        if (record.level == LogLevel::Error &&
            record.text.find("Operation GetObject raised: ") != std::string::npos)
        {
            failureLogged = true;
            EXPECT_NE(record.text.find(missing), std::string::npos) << record.text;
        }
    }
    EXPECT_TRUE(failureLogged);
}

// More objects than one S3 page holds: the listing walks s3rver's pages through the caller's
// context, one store call per call, and counts every entry once.
TEST(SchedulerUrlPeerTest, ListingWalksS3PagesThroughTheContext)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("listing");
    boto.CreateBucket(bucket);
    S3SchedulerTest::S3SchedulerRig rig(S3SchedulerTest::S3SchedulerRig::ConfigFor(
        s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey));
    rig.StartOver(bucket);

    constexpr int Objects = 1003;
    const std::string data = "x";
    std::vector<std::future<void>> writes;
    std::set<std::string> written;
    for (int i = 0; i < Objects; ++i)
    {
        const std::string key = "many/" + std::to_string(10000 + i);
        written.insert(key);
        writes.push_back(rig.SendPut(bucket, key, data, ObjectStoreRetryStrategy::Retry));
    }
    rig.PumpUntil([&] {
        for (auto& write : writes)
        {
            if (write.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            {
                return false;
            }
        }
        return true;
    });
    for (auto& write : writes)
    {
        write.get();
    }
    boto.PutObject(bucket, "other/outside", "y");

    ListObjectsContext context;
    std::vector<std::size_t> pages;
    std::set<std::string> listed;
    do
    {
        auto call = rig.Send(&ObjectStore::ListObjects, bucket, std::string("many/"), &context);
        const std::vector<ObjectInfo> page = rig.Pump(call);
        pages.push_back(page.size());
        for (const ObjectInfo& info : page)
        {
            EXPECT_TRUE(listed.insert(info.key).second) << "listed twice: " << info.key;
        }
    } while (context.truncated && pages.size() < 5);

    EXPECT_EQ(pages, (std::vector<std::size_t>{1000, 3}));
    EXPECT_EQ(listed, written);
    const auto performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.totalListEntries, static_cast<std::uint64_t>(Objects));
    EXPECT_EQ(performance.listStats.succeededRequests, 2u);
    EXPECT_EQ(performance.listStats.failedRequests, 0u);
}
