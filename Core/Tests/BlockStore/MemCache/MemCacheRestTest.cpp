// The route "memcache" on the real REST service over loopback, in front of a file-store stand-in
// that answers the memory cache's counters: every counter under its own key, in byte order, and
// the refusals of every other request.

#include "BlockStore/MemCache/MemCacheRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace MemCacheRestTestLocal {
namespace {

// Counters 1 to 13 in the order of the record's fields, so a key that reads the wrong field shows.
BlockStore::MemCachePerformance DistinctCounters()
{
    // The numbers follow field order while the reply is sorted by key, so they appear there out of
    // sequence: hitAfterLock is set eleventh but comes first in the body.
    BlockStore::MemCachePerformance counters;
    counters.hitBlocks = 1;
    counters.hitBytes = 2;
    counters.missBlocks = 3;
    counters.missBytes = 4;
    counters.memCachePuts = 5;
    counters.prefetchBlocks = 6;
    counters.prefetchBytes = 7;
    counters.outstandingPrefetches = 8;
    counters.outstandingPrefetchesFO = 9;
    counters.missAfterLock = 10;
    counters.hitAfterLock = 11;
    counters.prefMissAfterLock = 12;
    counters.prefHitAfterLock = 13;
    return counters;
}

// Answers with fixed counters and counts how often it is asked. The count lives behind a shared
// pointer because the actor system owns the actor, and the test still has to read the count from
// outside.
class CountingFileStore : public CallableActor<BlockStore::MemCacheControl>
{
public:
    explicit CountingFileStore(std::shared_ptr<std::atomic<int>> queries)
        : queries(std::move(queries))
    {}

    BlockStore::MemCachePerformance GetMemCachePerformance() override
    {
        // Increments the shared number, not the pointer. It is atomic because the actor runs on a
        // dispatcher thread while the test reads the count from its own.
        ++*queries;
        return DistinctCounters();
    }
    // Left out of the count, so the tests' totals cover counter reads alone.
    void SetMemCacheEnabled(bool) override {}

private:
    std::shared_ptr<std::atomic<int>> queries;
};

class MemCacheRestTest : public ::testing::Test
{
protected:
    MemCacheRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The factory reads the queries member, which is already set here: member initialisers run
        // before the constructor body.
        fileStore = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore", [this] {
            return std::make_unique<CountingFileStore>(queries);
        });
        service.RegisterHandler("memcache", std::make_shared<BlockStore::MemCacheRest>(fileStore));
        service.Start();
        // The service is built with port 0, which lets the system pick a free port, so the real
        // number can be read only after Start.
        const std::string endpoint = service.GetEndpoints().front();
        // Takes what follows the last colon, so earlier colons do no harm: an endpoint ending in
        // ":50123" gives 50123.
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~MemCacheRestTest() override
    {
        // The service stops before the actor its handler queries, so no request is still being
        // served when that actor goes away.
        service.Stop();
        system.StopActor(fileStore, 30);
    }

    ActorSystem system;
    std::shared_ptr<std::atomic<int>> queries = std::make_shared<std::atomic<int>>(0);
    ActorRef fileStore;
    RestfulService service{"127.0.0.1", 0, "MemCacheRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace MemCacheRestTestLocal

using MemCacheRestTestLocal::MemCacheRestTest;

TEST_F(MemCacheRestTest, PerfAnswersEveryCounterUnderItsKeyInByteOrder)
{
    const RestReply reply = SendRest(service, port, "GET", "/memcache/perf");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Comparing the whole body also catches an extra key or changed spacing. Byte order puts
    // capitals before small letters, so prefHitAfterLock precedes prefetchBlocks ('H' is 0x48, 'e'
    // is 0x65).
    EXPECT_EQ(reply.body, "{\n"
                          "    \"hitAfterLock\": 11,\n"
                          "    \"hitBlocks\": 1,\n"
                          "    \"hitBytes\": 2,\n"
                          "    \"memCachePuts\": 5,\n"
                          "    \"missAfterLock\": 10,\n"
                          "    \"missBlocks\": 3,\n"
                          "    \"missBytes\": 4,\n"
                          "    \"outstandingPrefetches\": 8,\n"
                          "    \"outstandingPrefetchesFO\": 9,\n"
                          "    \"prefHitAfterLock\": 13,\n"
                          "    \"prefMissAfterLock\": 12,\n"
                          "    \"prefetchBlocks\": 6,\n"
                          "    \"prefetchBytes\": 7\n"
                          "}");
    // Asked afresh on every request: nothing is kept between them.
    EXPECT_EQ(SendRest(service, port, "GET", "/memcache/perf").status, 200);
    EXPECT_EQ(queries->load(), 2);
}

TEST_F(MemCacheRestTest, EveryOtherRequestIsRefusedWithoutAskingTheFileStore)
{
    struct Case
    {
        const char* method;
        const char* uri;
        int status;
    };
    // The first row differs from the served path only in the case of one letter, so it fails if
    // matching ignores case.
    const Case cases[] = {
        {"GET", "/memcache/Perf", 405},
        {"GET", "/memcache/", 405},       {"GET", "/memcache/stats", 405},
        {"POST", "/memcache/perf", 405},  {"PUT", "/memcache/perf", 405},
        {"DELETE", "/memcache/perf", 405},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = SendRest(service, port, item.method, item.uri);
        EXPECT_EQ(reply.status, item.status) << item.method << " " << item.uri;
        EXPECT_NE(reply.body.find("This operation is not implemented."), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
    }
    // Method and path are the ones that succeed with a token, so the missing token alone accounts
    // for the 401.
    const RestReply unauthorised =
        SendRest(service, port, "GET", "/memcache/perf", "", {}, /*withToken=*/false);
    EXPECT_EQ(unauthorised.status, 401);
    // Still zero after seven requests, six from the table and one without a token. Each test gets
    // a new fixture, so the other test's queries do not show here.
    EXPECT_EQ(queries->load(), 0);
}
