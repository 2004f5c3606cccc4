// The route "synchronizer" on the real REST service over loopback, in front of a stand-in of the
// "KeyStoreSynchronizer" actor that answers distinct counters.

#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizerRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "Rest/StatisticsRoute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyStoreSynchronizerRestTestLocal {
namespace {

// Stands in for the synchronizer behind the route. The members are atomic because the actor writes
// them on dispatcher threads while the test thread reads them.
class Synchronizer : public CallableActor<V3::SynchronizerPerformance>
{
public:
    V3::SynchronizerPerformanceParams GetPerformance() override
    {
        ++calls;
        // The field starts at -1, so the 0 expected by the test can only come from a call made at
        // priority 0.
        priority = GetCurrentPriority();
        // 1 to 12 in the record's order, so that a member reading another field shows.
        V3::SynchronizerPerformanceParams counters;
        counters.remoteFetchUpdates = 1;
        counters.localApplyUpdates = 2;
        counters.localFetchUpdates = 3;
        counters.remoteApplyUpdates = 4;
        counters.remoteFetchedKeys = 5;
        counters.localAppliedKeys = 6;
        counters.localFetchedKeys = 7;
        counters.remoteAppliedKeys = 8;
        counters.totalRemoteFetchUpdatesTime = 9;
        counters.totalLocalApplyUpdatesTime = 10;
        counters.totalLocalFetchUpdatesTime = 11;
        counters.totalRemoteApplyUpdatesTime = 12;
        return counters;
    }

    std::atomic<int> calls{0};
    std::atomic<int> priority{-1};
};

class KeyStoreSynchronizerRestTest : public ::testing::Test
{
protected:
    KeyStoreSynchronizerRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The actor system owns the object; synchronizer only borrows it until StopActor.
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreSynchronizer", [this] {
            auto made = std::make_unique<Synchronizer>();
            synchronizer = made.get();
            return made;
        });
        route = std::make_unique<StatisticsRoute>(
            "synchronizer", std::make_shared<V3::KeyStoreSynchronizerRest>(actor));
    }

    ~KeyStoreSynchronizerRestTest() override
    {
        // The route goes first, so that no request can still be on its way to the actor while it
        // is being stopped.
        route.reset();
        system.StopActor(actor, 30);
    }

    ActorSystem system;
    ActorRef actor;
    Synchronizer* synchronizer = nullptr;
    std::unique_ptr<StatisticsRoute> route;
};

TEST_F(KeyStoreSynchronizerRestTest, PerfAnswersTheTwelveCountersInByteOrder)
{
    // The query names a counter with another value; the reply must still show 1, so the query does
    // not influence the answer.
    const RestReply reply = route->Send("GET", "/synchronizer/perf?remoteFetchUpdates=0");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Keys sort by byte value, not alphabetically: "localFetchUpdates" precedes "localFetchedKeys"
    // because 'U' is lower than 'e'.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"localAppliedKeys\": 6,\n"
                          "    \"localApplyUpdates\": 2,\n"
                          "    \"localFetchUpdates\": 3,\n"
                          "    \"localFetchedKeys\": 7,\n"
                          "    \"remoteAppliedKeys\": 8,\n"
                          "    \"remoteApplyUpdates\": 4,\n"
                          "    \"remoteFetchUpdates\": 1,\n"
                          "    \"remoteFetchedKeys\": 5,\n"
                          "    \"totalLocalApplyUpdatesTime\": 10,\n"
                          "    \"totalLocalFetchUpdatesTime\": 11,\n"
                          "    \"totalRemoteApplyUpdatesTime\": 12,\n"
                          "    \"totalRemoteFetchUpdatesTime\": 9\n"
                          "}");
    // One request costs one actor call, so the twelve values come from a single snapshot.
    EXPECT_EQ(synchronizer->calls, 1);
    EXPECT_EQ(synchronizer->priority, 0);
}

TEST_F(KeyStoreSynchronizerRestTest, OtherRequestsAreRefusedWithoutAskingTheSynchronizer)
{
    // An unknown name, a name in the wrong case, a missing name and three wrong methods all get
    // the same 405 and text.
    const std::pair<const char*, const char*> cases[] = {
        {"GET", "/synchronizer/stats"}, {"GET", "/synchronizer/PERF"},
        {"GET", "/synchronizer"},       {"PUT", "/synchronizer/perf"},
        {"POST", "/synchronizer/perf"}, {"DELETE", "/synchronizer/perf"},
    };
    for (const auto& [method, uri] : cases)
    {
        const RestReply reply = route->Send(method, uri);
        EXPECT_EQ(reply.status, 405) << method << " " << uri;
        EXPECT_NE(reply.body.find("This operation is not implemented."), std::string::npos)
            << method << " " << uri << ": " << reply.body;
    }
    // The count of zero calls at the end covers this check too: the guard has to turn requests
    // away before the actor is asked.
    route->ExpectGuarded("GET", "/synchronizer/perf");
    // Once stopped, the handler refuses even the valid request, and with 400 rather than the 405
    // of an unsupported one.
    route->handler->Stop();
    const RestReply stopped = route->Send("GET", "/synchronizer/perf");
    EXPECT_EQ(stopped.status, 400);
    EXPECT_NE(stopped.body.find("Calling a stopped handler"), std::string::npos) << stopped.body;
    EXPECT_EQ(synchronizer->calls, 0);
}

} // namespace
} // namespace KeyStoreSynchronizerRestTestLocal
