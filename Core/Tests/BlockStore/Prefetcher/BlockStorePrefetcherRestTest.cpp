// The route "prefetcher" on the real REST service over loopback, in front of a file-store owner
// of the real prefetching stage: the switch walk with the stage's own lines, the data cache's
// condition, the statistics under their keys (over a manager with distinct counters) and zeros
// while off, and the requests that must change nothing.

#include "BlockStore/Prefetcher/BlockStorePrefetcherRest.h"

#include "Actors/CallableActor.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "BlockStore/Prefetcher/PrefetcherManagerBase.h"
#include "BlockStore/PumpedRest.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/LogCapture.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace PrefetcherRestTestLocal {
namespace {

// Counters 1 to 26 in the order of the record's fields, so a key that reads the wrong field shows.
BlockStore::PrefetcherPerformance DistinctCounters()
{
    BlockStore::PrefetcherPerformance counters;
    std::uint64_t next = 1;
    // Both lambdas capture next by reference and so draw from one sequence; with a counter of its
    // own each, a narrow field could repeat a wide field's value and a mixed-up key would go
    // unnoticed.
    auto wide = [&next](std::uint64_t& field) { field = next++; };
    // A 32-bit field cannot bind to the 64-bit reference of wide, hence the second lambda; the
    // cast loses nothing at these small values.
    auto narrow = [&next](std::uint32_t& field) { field = static_cast<std::uint32_t>(next++); };
    wide(counters.activeProductivePrefetches);
    wide(counters.activeProductiveBytes);
    wide(counters.activeUnproductivePrefetches);
    wide(counters.activeUnproductiveBytes);
    wide(counters.activeTotalBytes);
    wide(counters.activeTotalPrefetches);
    wide(counters.totalProductivePrefetches);
    wide(counters.totalProductiveBytes);
    wide(counters.totalUnproductivePrefetches);
    wide(counters.totalUnproductiveBytes);
    wide(counters.totalPrefetchBytes);
    wide(counters.totalPrefetches);
    wide(counters.totalCacheMissBytes);
    // Thirteen wide fields came before, so streams gets 14. Moving any of these calls shifts the
    // later numbers and breaks the body expected by the perf test.
    narrow(counters.streams);
    narrow(counters.outstandingIos);
    narrow(counters.outstandingMemPrefetches);
    narrow(counters.outstandingOverlapPrefetches);
    narrow(counters.outstandingPrefetches);
    wide(counters.totalReads);
    wide(counters.totalPrefetchIos);
    wide(counters.directoryHits);
    wide(counters.objectHits);
    wide(counters.hits);
    narrow(counters.prefetchers);
    narrow(counters.maxIos);
    return counters;
}

// A manager that only answers distinct statistics.
class DistinctManager : public BlockStore::PrefetcherManagerBase
{
public:
    BlockStore::Prefetcher::GetFinishedCallback OnGet(const BlockStore::GetRequest&) override
    {
        return {};
    }
    BlockStore::Prefetcher::PutFinishedCallback OnPut(const BlockStore::PutRequest&) override
    {
        return {};
    }
    void OnDelete(const FileId&) override {}
    void OnTruncate(const FileId&, std::uint32_t) override {}
    void Enable() override {}
    void Disable() override {}
    void SetMaxPrefetchRequests(std::uint32_t) override {}
    // The counters are built anew on each call, so the answer does not depend on earlier reads or
    // on how often it was asked for.
    BlockStore::PrefetcherPerformance GetPerformance() override { return DistinctCounters(); }
};

// The file-store actor as far as the route sees it: it owns the memory-cache stage and the
// prefetching stage over it and forwards the prefetcher control to the stage.
class PrefetcherOwner : public CallableActor<BlockStore::PrefetcherControl>
{
public:
    // The stage is given the address of memCache, so memCache has to be constructed first. Members
    // are initialized in the order of their declaration, not in that of this list.
    PrefetcherOwner(ActorRef downstream, bool distinctManager)
        : memCache(this, std::move(downstream))
        , stage(this, &memCache)
    {
        if (distinctManager)
        {
            // The stage takes ownership of the manager. This happens during construction, before
            // the owner can serve a request, so no answer comes from another manager.
            stage.SetManager(std::make_unique<DistinctManager>());
        }
    }

    BlockStore::PrefetcherInfo GetPrefetcherInfo() override { return stage.GetInfo(); }
    void SetPrefetchEnabled(bool enabled) override { stage.SetEnabled(enabled); }
    bool IsPrefetching() override { return stage.IsEnabled(); }
    void SetDataCacheEnabled(bool enabled) override { stage.SetDataCacheEnabled(enabled); }
    void SetFileSystemActor(ActorRef fileSystem) override
    {
        stage.SetFileSystemActor(std::move(fileSystem));
    }
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override
    {
        return stage.GetPerformance();
    }
    void SetMaxPrefetchRequests(std::uint32_t count) override
    {
        stage.SetMaxPrefetchRequests(count);
    }

    // Keep memCache declared before stage: it is then built first and destroyed last, and the
    // stage's pointer to it stays valid for the stage's whole life.
    BlockStore::MemCacheBlockStore memCache;
    BlockStore::BlockStorePrefetcher stage;
};

class PrefetcherRestTest : public ::testing::Test
{
protected:
    // The service stops first so that no request is still on its way to the actor being stopped.
    // The work is done in the destructor body because rig, fileStore and service are all still
    // alive there.
    ~PrefetcherRestTest() override
    {
        service.Stop();
        // Empty when a test ended before StartWith created the actor.
        if (fileStore)
        {
            rig.StopStage(fileStore);
            // Lets the actor system work off what the stop has queued while the rig still exists.
            rig.RunUntilIdle();
        }
    }

    // Call once per test, before any request. The handler needs the actor's reference and is
    // registered before the service starts, so the route is there from the first request on.
    void StartWith(bool distinctManager)
    {
        // The flag is captured by value, so the factory does not depend on this function's
        // parameter.
        fileStore = rig.CreateStage("FileStore", [this, distinctManager] {
            return std::make_unique<PrefetcherOwner>(rig.nextRef, distinctManager);
        });
        // The fixture keeps its own reference, which lets a test stop the handler while its route
        // stays registered.
        handler = std::make_shared<BlockStore::BlockStorePrefetcherRest>(fileStore);
        service.RegisterHandler("prefetcher", handler);
        service.Start();
    }

    RestReply Send(const std::string& method, const std::string& uri)
    {
        return PumpedRest::Send(rig.system, service, method, uri);
    }

    // Asks the actor directly instead of through the route, so the check does not rely on the
    // handler under test and still works once that handler is stopped.
    bool Prefetching()
    {
        return rig.Call(fileStore, &BlockStore::PrefetcherControl::IsPrefetching);
    }

    StageTest::StageRig rig;
    ActorRef fileStore;
    std::shared_ptr<BlockStore::BlockStorePrefetcherRest> handler;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; a test that needs
    // the number asks PumpedRest::PortOf after the start.
    RestfulService service{"127.0.0.1", 0, "PrefetcherRestTest"};
};

} // namespace
} // namespace PrefetcherRestTestLocal

using PrefetcherRestTestLocal::PrefetcherRestTest;

TEST_F(PrefetcherRestTest, OnAndOffDriveTheSwitchOncePerChangeAndInfoFollowsIt)
{
    // Opened before the start, so an "enabled" line written while starting would break the zero
    // expected in the first row.
    LogCapture capture("", LogLevel::Notice);
    StartWith(false);
    struct Step
    {
        const char* method;
        const char* uri;
        // The "info" state after the step, and the stage's lines it adds.
        bool state;
        // Both counts are totals since the capture began, as it is not cleared between steps: the
        // second "off" still expects 1, and a repeated line would make it 2.
        std::size_t enabledLines;
        std::size_t disabledLines;
    };
    // The rows build on each other: each one starts from the switch position the row before it
    // left, so their order matters.
    const Step steps[] = {
        {"PUT", "/prefetcher/on", true, 0, 0}, // on already: nothing changes
        {"PUT", "/prefetcher/off", false, 0, 1},
        {"PUT", "/prefetcher/off", false, 0, 1},
        {"PUT", "/prefetcher/on?state=false", true, 1, 1}, // parameters are ignored
    };
    for (const Step& step : steps)
    {
        const RestReply reply = Send(step.method, step.uri);
        EXPECT_EQ(reply.status, 200) << step.uri << ": " << reply.body;
        EXPECT_EQ(reply.body, "") << step.uri;
        const RestReply info = Send("GET", "/prefetcher/info");
        ASSERT_EQ(info.status, 200) << info.body;
        EXPECT_EQ(info.body,
                  std::string("{\n    \"state\": ") + (step.state ? "true" : "false") + "\n}")
            << step.uri;
        EXPECT_EQ(capture.Count(LogLevel::Notice, "Prefetcher enabled."), step.enabledLines)
            << step.uri;
        EXPECT_EQ(capture.Count(LogLevel::Notice, "Prefetcher disabled."), step.disabledLines)
            << step.uri;
    }
}

TEST_F(PrefetcherRestTest, InfoIsFalseWhileTheDataCacheHoldsPrefetchingBackWhateverTheSwitch)
{
    StartWith(false);
    rig.Call(fileStore, &BlockStore::PrefetcherControl::SetDataCacheEnabled, false);
    // The request succeeds although prefetching stays held back: the status reports that the
    // switch was taken, not that prefetching runs.
    EXPECT_EQ(Send("PUT", "/prefetcher/on").status, 200);
    EXPECT_EQ(Send("GET", "/prefetcher/info").body, "{\n    \"state\": false\n}");
    rig.Call(fileStore, &BlockStore::PrefetcherControl::SetDataCacheEnabled, true);
    // No second "on" is sent, so the state returns through the data cache alone.
    EXPECT_EQ(Send("GET", "/prefetcher/info").body, "{\n    \"state\": true\n}");
}

TEST_F(PrefetcherRestTest, PerfAnswersTheManagerCountersWhileOnAndZerosWhileOff)
{
    StartWith(true);
    const RestReply on = Send("GET", "/prefetcher/perf");
    ASSERT_EQ(on.status, 200) << on.body;
    // The stream count (14) under both of its keys; the active unproductive counters (3, 4) out.
    EXPECT_EQ(on.body, "{\n"
                       "    \"activeProductiveBytes\": 2,\n"
                       "    \"activeProductivePrefetches\": 1,\n"
                       "    \"activeTotalBytes\": 5,\n"
                       "    \"activeTotalPrefetches\": 6,\n"
                       "    \"directoryHits\": 21,\n"
                       "    \"hits\": 23,\n"
                       "    \"maxIos\": 25,\n"
                       "    \"objectHits\": 22,\n"
                       "    \"outstandingIos\": 15,\n"
                       "    \"outstandingMemPrefetches\": 16,\n"
                       "    \"outstandingOverlapPrefetches\": 17,\n"
                       "    \"outstandingPrefetches\": 18,\n"
                       "    \"prefetchStreams\": 14,\n"
                       "    \"prefetchers\": 24,\n"
                       "    \"streams\": 14,\n"
                       "    \"totalCacheMissBytes\": 13,\n"
                       "    \"totalPrefetchBytes\": 11,\n"
                       "    \"totalPrefetchIos\": 20,\n"
                       "    \"totalPrefetches\": 12,\n"
                       "    \"totalProductiveBytes\": 8,\n"
                       "    \"totalProductivePrefetches\": 7,\n"
                       "    \"totalReads\": 19,\n"
                       "    \"totalUnproductiveBytes\": 10,\n"
                       "    \"totalUnproductivePrefetches\": 9\n"
                       "}");

    // DistinctManager ignores Disable and would still answer 1, 2, 3 and so on, so the zeros below
    // cannot come from it.
    ASSERT_EQ(Send("PUT", "/prefetcher/off").status, 200);
    const RestReply off = Send("GET", "/prefetcher/perf");
    ASSERT_EQ(off.status, 200) << off.body;
    Poco::JSON::Object::Ptr document =
        Poco::JSON::Parser().parse(off.body).extract<Poco::JSON::Object::Ptr>();
    // 25 counters are filled; less the two left out and plus the second key for the stream count,
    // that makes 24. The size is checked because the loop below would pass on an empty object.
    EXPECT_EQ(document->size(), 24u);
    for (const std::string& key : document->getNames())
    {
        EXPECT_EQ(document->getValue<std::uint64_t>(key), 0u) << key;
    }
}

TEST_F(PrefetcherRestTest, OtherPathsAndVerbsAreNotImplementedAndLeavePrefetchingOn)
{
    StartWith(false);
    struct Case
    {
        const char* method;
        const char* uri;
    };
    // Known names in another case, known paths under the wrong verb, and unknown names: the route
    // has to match path and verb exactly.
    const Case cases[] = {
        {"GET", "/prefetcher/on"},   {"GET", "/prefetcher/Info"},  {"GET", "/prefetcher/stats"},
        {"PUT", "/prefetcher/OFF"},  {"PUT", "/prefetcher/info"},  {"PUT", "/prefetcher/disable"},
        {"POST", "/prefetcher/off"}, {"DELETE", "/prefetcher/on"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, 405) << item.method << " " << item.uri;
        EXPECT_EQ(reply.body, "This operation is not implemented.")
            << item.method << " " << item.uri;
    }
    // One check after all cases is enough, since none of them may switch prefetching off and none
    // could validly switch it on again.
    EXPECT_TRUE(Prefetching());
}

TEST_F(PrefetcherRestTest, OffWithoutTheTokenFromAForeignHostOrToAStoppedHandlerChangesNothing)
{
    // Without a filter, so the search for the token at the end covers more than the stage's own
    // lines.
    LogCapture capture;
    StartWith(false);
    const uint16_t port = PumpedRest::PortOf(service);
    // An own copy, still usable for the search after the service has stopped.
    const std::string token = std::string(service.GetAccessToken());
    EXPECT_EQ(SendRest(service, port, "PUT", "/prefetcher/off", "", {}, false).status, 401);
    // The right token with one character appended: a comparison of the beginning alone would
    // accept it.
    EXPECT_EQ(SendRest(service, port, "PUT", "/prefetcher/off", "",
                       {{"Authorization", "Bearer " + token + "x"}}, false)
                  .status,
              401);
    // Here the token is left to SendRest, and 403 instead of 401 shows that the host was the
    // reason for the refusal.
    EXPECT_EQ(SendRest(service, port, "PUT", "/prefetcher/off", "attacker.example").status, 403);
    // Checked before the handler stops, so a change is traced to the three refused requests.
    EXPECT_TRUE(Prefetching());

    handler->Stop();
    // The service still runs and knows the route, so the request gets as far as the handler, which
    // refuses it itself.
    const RestReply stopped = Send("PUT", "/prefetcher/off");
    EXPECT_EQ(stopped.status, 400);
    EXPECT_EQ(stopped.body, "Calling a stopped handler");
    EXPECT_TRUE(Prefetching());
    // The service's thread logs too: it ends before the capture does.
    service.Stop();
    // Also rules out a switch off and on again, which the two state checks would not see.
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Prefetcher disabled."));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    }
}
