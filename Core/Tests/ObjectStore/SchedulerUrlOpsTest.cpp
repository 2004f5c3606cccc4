#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Listing and the reads by URL through "ObjectScheduler", over the stand-in store.
namespace SchedulerUrlOpsTestLocal {

using SchedulerTest::PrioritySpy;
using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using SchedulerTest::WindowRecorder;

const std::string Bucket = StandInObjectStore::DefaultBucket;
const std::string Url = "https://files.example/data/a.bin";
const std::string SignedUrl = Url + "?X-Amz-Signature=cafe1234&X-Amz-Expires=60";

// What a finished call ended in: "ok", or the failure's plain message followed, for a wrapped
// error, by " @" and the function that threw it.
template <typename T>
std::string Outcome(std::future<T>& future)
{
    try
    {
        future.get();
        return "ok";
    }
    catch (const ExceptionWrapperBase& error)
    {
        const std::string report = error.GetDetailedReport();
        for (const char* check : {"CheckHttpStoreState", "CheckFilesystemState"})
        {
            if (report.find(check) != std::string::npos)
            {
                return std::string(error.GetWhat()) + " @" + check;
            }
        }
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}

std::size_t CountRecords(const LogCapture& capture, LogLevel level, const std::string& fragment)
{
    std::size_t count = 0;
    for (const auto& record : capture.GetRecords())
    {
        count += record.level == level && record.text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The four operations, each sent and run until idle; the buffer lives in the caller's frame.
struct Operation
{
    const char* name;
    std::function<std::string(SchedulerRig&, MutableBuffer&)> run;
};

std::future<MemRange> SendUrlGet(SchedulerRig& rig, const std::string& url, MutableBuffer& buffer,
                                 ObjectStoreRetryStrategy retry = ObjectStoreRetryStrategy::None)
{
    BasicMutableBuffer* target = &buffer;
    return rig.Send(&HttpObjectStore::GetObject, url, std::optional<std::string>(), target,
                    std::uint64_t{0}, GetObjectOptions{retry});
}

std::future<std::vector<ObjectInfo>> SendList(SchedulerRig& rig, ListObjectsContext* context,
                                              const std::string& prefix = "")
{
    return rig.Send(&ObjectStore::ListObjects, Bucket, prefix, context);
}

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> operations = {
        {"ListObjects",
         [](SchedulerRig& rig, MutableBuffer&) {
             auto call = SendList(rig, nullptr);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"GetObject by URL",
         [](SchedulerRig& rig, MutableBuffer& buffer) {
             auto call = SendUrlGet(rig, Url, buffer);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"HeadObject by URL",
         [](SchedulerRig& rig, MutableBuffer&) {
             auto call = rig.Send(&HttpObjectStore::HeadObject, Url);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
        {"FetchHttpFileSize",
         [](SchedulerRig& rig, MutableBuffer&) {
             auto call = rig.Send(&HttpObjectStore::FetchHttpFileSize, Url);
             rig.system.RunUntilIdle();
             return Outcome(call);
         }},
    };
    return operations;
}

void Fill(SchedulerRig& rig)
{
    rig.store->Storage().SetUrl(Url, {"hello", std::string("etag1")});
    rig.store->Storage().SetUrl(SignedUrl, {"signed", std::nullopt});
    for (const char* key : {"a", "b", "c"})
    {
        rig.store->Storage().Put(Bucket, key, MemRange("xy", 2));
    }
}

std::shared_ptr<PrioritySpy> SpyOnGets(SchedulerRig& rig)
{
    return rig.Run([](SchedulerUnderTest& scheduler) {
        auto spy = std::make_shared<PrioritySpy>(scheduler.getObserver);
        scheduler.getThrottler->SetObserver(spy);
        return spy;
    });
}

} // namespace SchedulerUrlOpsTestLocal

// A lost store refuses the listing only; a disconnected scheduler refuses all four, each from its
// own check; a refusal leaves no trace in the counters, the log or the store.
TEST(SchedulerUrlOpsTest, LostRefusesTheListingDisconnectedRefusesEverything)
{
    using namespace SchedulerUrlOpsTestLocal;
    struct Case
    {
        const char* state;
        std::vector<std::string> outcomes; // in the order of Operations()
    };
    const std::string refusedByState = "Object store is not accessible. @CheckFilesystemState";
    const std::string refusedByHttp = "Object store is not accessible. @CheckHttpStoreState";
    const std::vector<Case> cases = {
        {"lost", {refusedByState, "ok", "ok", "ok"}},
        {"disconnected", {refusedByState, refusedByHttp, refusedByHttp, refusedByHttp}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.state);
        SchedulerRig rig;
        rig.Start();
        Fill(rig);
        if (std::string(row.state) == "lost")
        {
            rig.Run([](SchedulerUnderTest& scheduler) {
                scheduler.connectionState = ObjectStoreScheduler::Lost;
            });
        }
        else
        {
            rig.Call(&ObjectStoreSchedulerBase::Disconnect);
        }
        const auto before = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
        LogCapture capture("", LogLevel::Notice);
        MutableBuffer buffer(8);
        for (std::size_t n = 0; n < Operations().size(); ++n)
        {
            EXPECT_EQ(Operations()[n].run(rig, buffer), row.outcomes[n]) << Operations()[n].name;
        }
        const auto after = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
        EXPECT_EQ(after.listStats.failedRequests, before.listStats.failedRequests);
        EXPECT_EQ(after.listStats.succeededRequests, before.listStats.succeededRequests);
        EXPECT_EQ(after.getStats.failedRequests, before.getStats.failedRequests);
        EXPECT_EQ(rig.store->Control().Calls(StandInOperation::ListObjects), 0u);
        const std::uint64_t served = row.outcomes[1] == "ok" ? 3u : 0u;
        EXPECT_EQ(rig.store->Control().Calls(StandInOperation::UrlRead), served);
        EXPECT_EQ(after.totalGetBytes, served != 0 ? 5u : 0u);
        const bool established = rig.Run([](SchedulerUnderTest& scheduler) {
            return scheduler.connectionState == ObjectStoreScheduler::Established;
        });
        // The URL reads served while lost bring the connection back; a disconnect keeps it lost.
        EXPECT_EQ(established, served != 0);
        for (const auto& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("raised"), std::string::npos) << record.text;
        }
    }
}

// What each operation counts, on one success and one failure that is not retried: the listing
// its own statistics and entries, the URL read the GET statistics, bytes and window, HEAD and the
// size probe nothing at all, though their successes still report the connection.
TEST(SchedulerUrlOpsTest, EachOperationCountsWhereItsRowSays)
{
    using namespace SchedulerUrlOpsTestLocal;
    struct Case
    {
        StandInOperation storeOperation;
        std::uint64_t listEntries;
        std::uint64_t listCounted; // succeeded and failed, one each, or none
        std::uint64_t getBytes;
        std::uint64_t getCounted;
        std::vector<std::uint32_t> windows; // the GET window handler, after its first value
    };
    // One row per entry of Operations(), in its order.
    const std::vector<Case> cases = {
        {StandInOperation::ListObjects, 3, 1, 0, 0, {}},
        {StandInOperation::UrlRead, 0, 0, 5, 1, {16}},
        {StandInOperation::UrlRead, 0, 0, 0, 0, {}},
        {StandInOperation::UrlRead, 0, 0, 0, 0, {}},
    };
    ASSERT_EQ(cases.size(), Operations().size());
    for (std::size_t n = 0; n < cases.size(); ++n)
    {
        const Case& row = cases[n];
        const Operation& operation = Operations()[n];
        SCOPED_TRACE(operation.name);
        SchedulerRig rig;
        rig.Start();
        Fill(rig);
        auto windows = std::make_shared<WindowRecorder>();
        rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
                 std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
        MutableBuffer buffer(8);

        EXPECT_EQ(operation.run(rig, buffer), "ok");
        const bool reported = rig.Run([](SchedulerUnderTest& scheduler) {
            return scheduler.lastConnectionReport != std::chrono::steady_clock::time_point{};
        });
        EXPECT_TRUE(reported);
        rig.store->Control().FailNthCall(row.storeOperation, 1,
                                         StandInObjectStoreControl::StoreError(false));
        EXPECT_EQ(operation.run(rig, buffer), "Stand-in object store failure");

        const auto performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
        EXPECT_EQ(performance.totalListEntries, row.listEntries);
        EXPECT_EQ(performance.listStats.succeededRequests, row.listCounted);
        EXPECT_EQ(performance.listStats.failedRequests, row.listCounted);
        EXPECT_EQ(performance.totalGetBytes, row.getBytes);
        EXPECT_EQ(performance.getStats.succeededRequests, row.getCounted);
        EXPECT_EQ(performance.getStats.failedRequests, row.getCounted);
        EXPECT_EQ(performance.putStats.succeededRequests, 0u);
        ASSERT_FALSE(windows->values.empty());
        EXPECT_EQ(std::vector<std::uint32_t>(windows->values.begin() + 1, windows->values.end()),
                  row.windows);
    }
}

// The caller's context is the store's paging state: the listing walks the pages with it, an
// empty answer adds nothing, and a null context is served with an empty marker in the trace.
TEST(SchedulerUrlOpsTest, ListingPagesThroughTheCallersContext)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.Start();
    for (int i = 0; i < 30; ++i)
    {
        rig.store->Storage().Put(Bucket, "p/" + std::to_string(100 + i), MemRange("x", 1));
    }
    EventTracerManager::Enable();
    EventTracerManager::StartTracer(ObjectStoreScheduler::ActorName);
    EventTracerManager::ClearAll();

    ListObjectsContext context;
    std::vector<std::string> keys;
    std::vector<std::size_t> pages;
    do
    {
        auto call = SendList(rig, &context, "p/");
        rig.system.RunUntilIdle();
        const auto page = call.get();
        pages.push_back(page.size());
        for (const ObjectInfo& info : page)
        {
            keys.push_back(info.key);
        }
    } while (context.truncated && pages.size() < 5);
    auto unprefixed = SendList(rig, nullptr, "none/");
    rig.system.RunUntilIdle();
    EXPECT_TRUE(unprefixed.get().empty());

    std::ostringstream dump;
    EventTracerManager::GetTracer(ObjectStoreScheduler::ActorName)->Dump(dump);
    EventTracerManager::Disable();
    EXPECT_EQ(pages, (std::vector<std::size_t>{25, 5}));
    ASSERT_EQ(keys.size(), 30u);
    EXPECT_EQ(keys.front(), "p/100");
    EXPECT_EQ(keys.back(), "p/129");
    const auto performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.totalListEntries, 30u);
    EXPECT_EQ(performance.listStats.succeededRequests, 3u);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::ListObjects), 3u)
        << "one store call per call";
    const std::string events = dump.str();
    EXPECT_NE(events.find("\"ListObjects\", \"bucket\", \"p/\", \"\")"), std::string::npos)
        << events;
    EXPECT_NE(events.find("\"ListObjects\", \"bucket\", \"p/\", \"p/124\")"), std::string::npos)
        << "the second page's marker, as the store left it";
    EXPECT_NE(events.find("\"ListObjects\", \"bucket\", \"none/\", \"\")"), std::string::npos)
        << "a null context traces an empty marker";
}

// A listing that keeps failing is retried within the budget, each retried attempt counted as a
// failure and once more at the end, then logged once with the bucket; nothing is listed.
TEST(SchedulerUrlOpsTest, ListingThatKeepsFailingIsRetriedThenLoggedOnce)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.SetSetting("RetryTimeout", "1");
    rig.Start();
    Fill(rig);
    rig.store->Control().FailNextCalls(StandInOperation::ListObjects,
                                       StandInObjectStoreControl::Forever);
    LogCapture capture("", LogLevel::Notice);
    auto call = SendList(rig, nullptr);
    for (int step = 0;
         step < 200 && call.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++step)
    {
        rig.system.AdvanceTime(25);
    }
    EXPECT_EQ(Outcome(call), "Stand-in object store failure");
    const std::uint64_t attempts = rig.store->Control().Calls(StandInOperation::ListObjects);
    EXPECT_GT(attempts, 2u);
    const auto performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.listStats.failedRequests, attempts);
    EXPECT_EQ(performance.listStats.succeededRequests, 0u);
    EXPECT_EQ(performance.totalListEntries, 0u);
    EXPECT_EQ(CountRecords(capture, LogLevel::Error, "Operation ListObjects raised: "), 1u);
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error, "Operation ListObjects raised: Stand-in object store failure bucket"));
}

// A URL read whose first attempt fails is retried ahead of first attempts (priority 5) and counts
// its bytes once; its retry lines number it apart from the object reads of the same name.
TEST(SchedulerUrlOpsTest, RetriedUrlReadGoesAtRetryPriorityAndCountsItsBytesOnce)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.Start();
    Fill(rig);
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    LogCapture capture("", LogLevel::Debug);
    MutableBuffer objectBuffer(8);
    // An object read retried first, so that a shared run counter would number the URL read 2.
    rig.store->Control().FailNthCall(StandInOperation::GetObject, 1);
    BasicMutableBuffer* objectTarget = &objectBuffer;
    auto objectRead = rig.Send(&ObjectStore::GetObject, Bucket, std::string("k"), objectTarget,
                               std::uint64_t{0}, GetObjectOptions{ObjectStoreRetryStrategy::Retry});
    rig.system.RunUntilIdle();
    ASSERT_EQ(Outcome(objectRead), "ok");
    const auto spy = SpyOnGets(rig);

    rig.store->Control().FailNthCall(StandInOperation::UrlRead, 1);
    MutableBuffer buffer(8);
    auto read = SendUrlGet(rig, Url, buffer, ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    const MemRange placed = read.get();
    EXPECT_EQ(std::string(placed.GetData(), placed.GetSize()), "hello");
    EXPECT_EQ(spy->priorities, (std::vector<MessagePriority>{0, 5}));
    const auto performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.totalGetBytes, 5u + 5u) << "the object read's and the URL read's";
    EXPECT_EQ(performance.getStats.failedRequests, 2u) << "one retried attempt of each";
    EXPECT_EQ(performance.getStats.succeededRequests, 2u);
    EXPECT_EQ(CountRecords(capture, LogLevel::Debug, "GetObject opID 1 retrying after 0ms"), 2u)
        << "each kind numbers its runs from 1";
    EXPECT_EQ(CountRecords(capture, LogLevel::Debug, "GetObject opID 2"), 0u);
}

// A URL read with no retry whose one attempt fails: one request at priority 0, one failure in the
// statistics and the window, no connection report, nothing counted as retrying.
TEST(SchedulerUrlOpsTest, UnretriedUrlReadFailsOnceWithoutAConnectionReport)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.Start();
    Fill(rig);
    auto windows = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(windows));
    const auto spy = SpyOnGets(rig);
    rig.store->Control().FailNthCall(StandInOperation::UrlRead, 1);
    MutableBuffer buffer(8);
    auto read = SendUrlGet(rig, Url, buffer);
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(read), "Stand-in object store failure");
    EXPECT_EQ(spy->priorities, (std::vector<MessagePriority>{0}));
    EXPECT_EQ(windows->values, (std::vector<std::uint32_t>{32, 16}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getStats.failedRequests, 1u);
        EXPECT_EQ(scheduler.retryableOpsInFlight, 0);
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Unknown);
        EXPECT_EQ(scheduler.lastConnectionReport, std::chrono::steady_clock::time_point{});
    });
}

// HEAD and the size probe cost no bytes but still need a place in the GET window: with the window
// full of a download they wait in its queue and go once the download ends.
TEST(SchedulerUrlOpsTest, ZeroCostUrlCallsWaitInAFullGetWindow)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadConns", "2"); // a window of 1
    rig.Start();
    Fill(rig);
    rig.store->Storage().Put(Bucket, "busy", MemRange("other", 5));
    rig.store->Control().SetKeyDelay("busy", 1000);
    MutableBuffer busyBuffer(8);
    BasicMutableBuffer* busyTarget = &busyBuffer;
    auto busy = rig.Send(&ObjectStore::GetObject, Bucket, std::string("busy"), busyTarget,
                         std::uint64_t{0}, GetObjectOptions{});
    rig.system.RunUntilIdle();

    auto head = rig.Send(&HttpObjectStore::HeadObject, SignedUrl);
    auto size = rig.Send(&HttpObjectStore::FetchHttpFileSize, Url);
    rig.system.RunUntilIdle();
    EXPECT_EQ(rig.Run([](SchedulerUnderTest& scheduler) {
        return scheduler.getThrottler->GetQueuedCount();
    }),
              2u);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::UrlRead), 0u);

    rig.system.AdvanceTime(1000);
    EXPECT_EQ(Outcome(busy), "ok");
    ASSERT_EQ(head.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(head.get().contentLength, 6u);
    const HttpFileSizeResult probed = size.get();
    EXPECT_EQ(probed.status, HttpFileSizeStatus::Ok);
    EXPECT_EQ(probed.size, 5u);
    const auto log = rig.store->Control().CallLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].key, SignedUrl) << "the store receives the whole URL";
}

// The trace events of the URL calls carry the URL up to its "?" (all of it without one); the
// store still receives it whole.
TEST(SchedulerUrlOpsTest, UrlTracesStopAtTheQuery)
{
    using namespace SchedulerUrlOpsTestLocal;
    SchedulerRig rig;
    rig.Start();
    Fill(rig);
    EventTracerManager::Enable();
    EventTracerManager::StartTracer(ObjectStoreScheduler::ActorName);
    EventTracerManager::ClearAll();
    MutableBuffer buffer(8);
    auto read = SendUrlGet(rig, SignedUrl, buffer);
    auto head = rig.Send(&HttpObjectStore::HeadObject, SignedUrl);
    auto size = rig.Send(&HttpObjectStore::FetchHttpFileSize, Url);
    rig.system.RunUntilIdle();
    EXPECT_EQ(Outcome(read), "ok");
    EXPECT_EQ(Outcome(head), "ok");
    EXPECT_EQ(Outcome(size), "ok");
    std::ostringstream dump;
    EventTracerManager::GetTracer(ObjectStoreScheduler::ActorName)->Dump(dump);
    EventTracerManager::Disable();
    const std::string events = dump.str();
    EXPECT_EQ(events.find("X-Amz"), std::string::npos) << events;
    EXPECT_NE(events.find("\"GetObject\", \"" + Url + "\", 8, 0)"), std::string::npos) << events;
    EXPECT_NE(events.find("\"HeadObject\", \"" + Url + "\")"), std::string::npos) << events;
    EXPECT_NE(events.find("\"FetchHttpFileSize\", \"" + Url + "\")"), std::string::npos) << events;
    for (const auto& call : rig.store->Control().CallLog())
    {
        EXPECT_TRUE(call.key == SignedUrl || call.key == Url) << call.key;
    }
    EXPECT_EQ(rig.store->Control().CallLog().at(0).key, SignedUrl);
}
