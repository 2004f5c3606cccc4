// The route "logstore" on the real REST service over loopback: in front of a stand-in that
// answers distinct counters (every key reads its own field, in byte order, the delete counters
// left out), and in front of the real log store after a write and a read.

#include "BlockStore/LogStore/LogStoreRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "BlockStore/PumpedRest.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

namespace LogStoreRestTestLocal {
namespace {

// Counters 1 to 19 in the order of the record's fields, so a key that reads the wrong field shows.
BlockStore::LogStorePerformance DistinctCounters()
{
    BlockStore::LogStorePerformance counters;
    // Counting from 1 keeps 0 free, so a field that was left unset can't pass for a counted one.
    std::uint64_t next = 1;
    // A field's position in this list is its value: totalLayoutReads gets 1, totalDeletes 13,
    // totalDeleteTime 14 and pendingCompletionWrites 19. The perf test spells out the same
    // numbers, so moving or inserting an entry here changes its expected body too.
    for (std::uint64_t* field :
         {&counters.totalLayoutReads, &counters.totalLayoutBytesRead, &counters.totalLayoutWrites,
          &counters.totalLayoutBytesWritten, &counters.totalLayoutHits, &counters.totalLayoutMisses,
          &counters.totalBytesRead, &counters.totalReads, &counters.totalReadTime,
          &counters.totalBytesWritten, &counters.totalWrites, &counters.totalWriteTime,
          &counters.totalDeletes, &counters.totalDeleteTime, &counters.totalWriteActiveTime,
          &counters.totalWritePendingCompletionTime, &counters.scheduledWrites,
          &counters.activeWrites, &counters.pendingCompletionWrites})
    {
        *field = next++;
    }
    return counters;
}

// Takes the log store's place behind the handler. Both control calls raise one counter that the
// test shares, so a count of 0 shows that neither of them arrived.
class CountingLogStore : public CallableActor<BlockStore::LogStoreControl>
{
public:
    // The test holds only an ActorRef to this object, so the counter is handed in from outside. It
    // is atomic because the actor runs on the dispatcher's threads while the test thread reads it.
    explicit CountingLogStore(std::shared_ptr<std::atomic<int>> queries)
        : queries(std::move(queries))
    {}

    BlockStore::LogStorePerformance GetPerformance() override
    {
        ++*queries;
        return DistinctCounters();
    }
    // Counted as well, so that a PUT to "/logstore/flush" that got through would show.
    void FlushIOStats() override { ++*queries; }

private:
    std::shared_ptr<std::atomic<int>> queries;
};

class LogStoreRestTest : public ::testing::Test
{
protected:
    LogStoreRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The factory reads queries through this. All member initialisers have run before the
        // constructor body, so the pointer is already set.
        logStore = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore", [this] {
            return std::make_unique<CountingLogStore>(queries);
        });
        handler = std::make_shared<BlockStore::LogStoreRest>(logStore);
        // Registered before the start, so that the route exists when the first request comes in.
        service.RegisterHandler("logstore", handler);
        service.Start();
        // The service is built with port 0, which lets the system pick a free one; the real number
        // is known only after the start.
        port = PumpedRest::PortOf(service);
    }

    ~LogStoreRestTest() override
    {
        // The service stops first, so that no request is still asking the actor when it is
        // stopped.
        service.Stop();
        system.StopActor(logStore, 30);
    }

    // Declared first and so destroyed last: the service, the handler and the actor reference go
    // before the system they depend on.
    ActorSystem system;
    std::shared_ptr<std::atomic<int>> queries = std::make_shared<std::atomic<int>>(0);
    ActorRef logStore;
    std::shared_ptr<BlockStore::LogStoreRest> handler;
    RestfulService service{"127.0.0.1", 0, "LogStoreRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace LogStoreRestTestLocal

using LogStoreRestTestLocal::LogStoreRestTest;

TEST_F(LogStoreRestTest, PerfAnswersSeventeenCountersUnderTheirKeysInByteOrder)
{
    // Parameters are ignored.
    const RestReply reply = SendRest(service, port, "GET", "/logstore/perf?totalReads=0");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    // Upper case sorts before lower case in byte order, so totalReadTime (9) stands before
    // totalReads (8), and totalWriteTime before totalWrites. 13 and 14 are missing because they
    // belong to the two delete counters. The whole text is compared, so the indentation and the
    // absent final newline count too.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"activeWrites\": 18,\n"
                          "    \"pendingCompletionWrites\": 19,\n"
                          "    \"scheduledWrites\": 17,\n"
                          "    \"totalBytesRead\": 7,\n"
                          "    \"totalBytesWritten\": 10,\n"
                          "    \"totalLayoutBytesRead\": 2,\n"
                          "    \"totalLayoutBytesWritten\": 4,\n"
                          "    \"totalLayoutHits\": 5,\n"
                          "    \"totalLayoutMisses\": 6,\n"
                          "    \"totalLayoutReads\": 1,\n"
                          "    \"totalLayoutWrites\": 3,\n"
                          "    \"totalReadTime\": 9,\n"
                          "    \"totalReads\": 8,\n"
                          "    \"totalWriteActiveTime\": 15,\n"
                          "    \"totalWritePendingCompletionTime\": 16,\n"
                          "    \"totalWriteTime\": 12,\n"
                          "    \"totalWrites\": 11\n"
                          "}");
    // One query for the whole reply: the 17 values come from a single snapshot, not from one call
    // per key.
    EXPECT_EQ(queries->load(), 1);
}

TEST_F(LogStoreRestTest, EveryOtherRequestIsRefusedWithoutAskingTheLogStore)
{
    struct Case
    {
        const char* method;
        const char* uri;
    };
    // Unknown, longer, differently cased and empty paths under the route, then the known path with
    // methods other than GET.
    const Case cases[] = {
        {"GET", "/logstore/info"},  {"GET", "/logstore/perf/x"},  {"GET", "/logstore/Perf"},
        {"GET", "/logstore/"},      {"PUT", "/logstore/perf"},    {"PUT", "/logstore/flush"},
        {"POST", "/logstore/perf"}, {"DELETE", "/logstore/perf"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = SendRest(service, port, item.method, item.uri);
        EXPECT_EQ(reply.status, 405) << item.method << " " << item.uri;
        EXPECT_EQ(reply.body, "This operation is not implemented.")
            << item.method << " " << item.uri;
    }
    // The service drops a trailing slash before routing; the handler itself matches whole paths.
    std::ostringstream body;
    // Called without the service in between, so the exception itself is visible here instead of a
    // status.
    EXPECT_THROW(handler->Get("perf/", {}, {}, nullptr, &body),
                 ExceptionWrapper<NotImplementedException>);
    // The refusal has to come before any output, or half a reply would be left in the stream.
    EXPECT_EQ(body.str(), "");
    EXPECT_EQ(queries->load(), 0);
}

TEST_F(LogStoreRestTest, RequestsWithoutTheTokenOrFromAForeignHostNeverReachTheLogStore)
{
    const std::string token = std::string(service.GetAccessToken());
    const RestReply missing = SendRest(service, port, "GET", "/logstore/perf", "", {}, false);
    // The wrong value ends with the real token, so a check that merely searched the header for the
    // token would let it pass. The false keeps the helper from sending the right token itself.
    const RestReply wrong = SendRest(service, port, "GET", "/logstore/perf", "",
                                     {{"Authorization", "Bearer not-" + token}}, false);
    // This one keeps the helper's default for the token and differs in its host, which is why 403
    // is expected and not 401.
    const RestReply foreign = SendRest(service, port, "GET", "/logstore/perf", "evil.example:80");
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(foreign.status, 403);
    for (const RestReply* reply : {&missing, &wrong, &foreign})
    {
        // The refusal must not repeat the token, not even to the request whose own header
        // contained it.
        EXPECT_EQ(reply->body.find(token), std::string::npos) << reply->body;
    }
    EXPECT_EQ(queries->load(), 0);
}

TEST_F(LogStoreRestTest, AStoppedHandlerRefusesWithoutAskingTheLogStore)
{
    // Only the handler stops; the service still runs and routes, so the 400 is the stopped
    // handler's answer and differs from the 405 of an unknown operation.
    handler->Stop();
    const RestReply reply = SendRest(service, port, "GET", "/logstore/perf");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Calling a stopped handler");
    EXPECT_EQ(queries->load(), 0);
}

// The real "LogStore" actor runs on the test thread; the request waits on the service's thread
// while the test thread runs the actors.
TEST(LogStoreRestRealStoreTest, PerfCountsTheWritesAndReadsOfTheLogStore)
{
    LogStoreTest::LogStoreRig rig;
    rig.Start();
    const FileId file(NodeId(7u), 100);
    rig.EnsureFile(file);
    BlockStore::PutRequest put =
        LogStoreTest::LogStoreRig::MakePut(file, {{0, "zero"}, {1, "one"}});
    rig.Put(put);
    // This read also feeds the counters: without it totalReads would have no reason to reach 1
    // below.
    ASSERT_EQ(LogStoreTest::DataOf(rig.Get(file, 0, 2).at(1)), "one");

    RestfulService service("127.0.0.1", 0, "LogStoreRestTest");
    service.RegisterHandler("logstore", std::make_shared<BlockStore::LogStoreRest>(rig.logStore));
    service.Start();
    const RestReply reply = PumpedRest::Send(rig.system, service, "GET", "/logstore/perf");
    // Stopped ahead of the checks, because a failing ASSERT leaves the test at once.
    service.Stop();
    ASSERT_EQ(reply.status, 200) << reply.body;

    Poco::JSON::Object::Ptr document =
        Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->size(), 17u);
    // Lower bounds only: how many writes and reads one put and one get turn into is the store's
    // own affair.
    EXPECT_GE(document->getValue<std::uint64_t>("totalWrites"), 1u);
    EXPECT_GT(document->getValue<std::uint64_t>("totalBytesWritten"), 0u);
    EXPECT_GE(document->getValue<std::uint64_t>("totalReads"), 1u);
    // Nothing is under way once the write has returned.
    for (const char* key : {"activeWrites", "pendingCompletionWrites", "scheduledWrites"})
    {
        EXPECT_EQ(document->getValue<std::uint64_t>(key), 0u) << key;
    }
}
