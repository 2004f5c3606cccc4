// The routes "encryptor" and "compressor" on the real REST service over loopback, in front of
// stand-ins of the encryption and compression stages that answer distinct figures: every member
// under its own name, in byte order, asked at priority 0 once per request, and the refusals that
// never reach the stage. Every block-store statistics route in front of an actor that never
// answers fails in bounded time, naming the actor.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Cache/CacheRest.h"
#include "BlockStore/Compressor/BlockCompressorControl.h"
#include "BlockStore/Compressor/BlockCompressorRest.h"
#include "BlockStore/CryptoStore/CryptoStoreControl.h"
#include "BlockStore/CryptoStore/CryptoStoreRest.h"
#include "BlockStore/LogStore/LogStoreRest.h"
#include "BlockStore/MemCache/MemCacheRest.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcherRest.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Rest/StatisticsRoute.h"
#include "Support/Actors/HoldingActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StageStatisticsRestTestLocal {
namespace {

using Figures = std::map<std::string, std::uint64_t>;

// What a stand-in saw: how often it was asked and at which priority last.
struct Asked
{
    // Atomic because the stage writes it on a dispatcher thread while the test thread reads it.
    std::atomic<int> calls{0};
    // Starts at -1, so a test that expects priority 0 can't pass on a stage that was not asked.
    std::atomic<int> priority{-1};
};

// The five figures are 1 to 5 with no repeats, so a reply that swaps two members or fills one from
// the wrong field shows a wrong number.
class CryptoStage : public CallableActor<BlockStore::CryptoStoreControl>
{
public:
    // The record is shared with the fixture rather than held in the actor, so the counts can still
    // be read once the actor has been stopped.
    explicit CryptoStage(std::shared_ptr<Asked> asked)
        : asked(std::move(asked))
    {}

    // The method is const, yet it can count: the shared pointer is const here, not the record it
    // points to.
    BlockStore::CryptoPerformance GetPerformance() const override
    {
        ++asked->calls;
        asked->priority = GetCurrentPriority();
        BlockStore::CryptoPerformance figures;
        figures.totalBytesEncrypted = 1;
        figures.totalBytesDecrypted = 2;
        figures.concurrentEncrypts = 3;
        figures.concurrentDecrypts = 4;
        figures.totalDecryptFailures = 5;
        return figures;
    }

private:
    std::shared_ptr<Asked> asked;
};

// Both queries count into the same record, so a count shows how often the stage was asked but not
// which query ran; the figures in the reply tell that.
class CompressionStage : public CallableActor<BlockStore::BlockCompressorControl>
{
public:
    explicit CompressionStage(std::shared_ptr<Asked> asked)
        : asked(std::move(asked))
    {}

    // Fills in all five fields, including `scheme` and `ignoreDecompressionErrors`, which the
    // "info" reply must not contain. Leaving them at their defaults would make that check weaker.
    BlockStore::CompressionInfo GetCompressionInfo() override
    {
        ++asked->calls;
        asked->priority = GetCurrentPriority();
        BlockStore::CompressionInfo info;
        info.enabled = false;
        info.scheme = "lz4";
        info.concurrency = 6;
        info.destageThreshold = 7;
        info.ignoreDecompressionErrors = true;
        return info;
    }

    BlockStore::CompressorPerformance GetPerformance() override
    {
        ++asked->calls;
        asked->priority = GetCurrentPriority();
        BlockStore::CompressorPerformance figures;
        figures.totalCompressedBytesRead = 10;
        figures.totalUncompressedBytesRead = 20;
        figures.totalCompressedBytesWritten = 100;
        figures.totalUncompressedBytesWritten = 200;
        // The totals are the sums of read and written: 10 + 100 = 110 and 20 + 200 = 220. Keep all
        // eight figures distinct when changing one, or a mix-up of two members could go unnoticed.
        figures.totalCompressedBytes = 110;
        figures.totalUncompressedBytes = 220;
        figures.concurrentCompresses = 8;
        figures.concurrentDecompresses = 9;
        return figures;
    }

private:
    std::shared_ptr<Asked> asked;
};

// Builds both stages and their routes anew for each test, so counts start at 0 and a test may stop
// a handler or a stage without affecting the next one.
class StageStatisticsRestTest : public ::testing::Test
{
protected:
    StageStatisticsRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The builder reads `cryptoAsked` through `this`. The member initializers have run before
        // the constructor body, so the record exists whenever the builder is called.
        crypto = system.CreateActorOf(system.GetDefaultDispatcher(), "CryptoStore", [this] {
            return std::make_unique<CryptoStage>(cryptoAsked);
        });
        compressor = system.CreateActorOf(system.GetDefaultDispatcher(), "Compressor", [this] {
            return std::make_unique<CompressionStage>(compressorAsked);
        });
        encryptorRoute = std::make_unique<StatisticsRoute>(
            "encryptor", std::make_shared<BlockStore::CryptoStoreRest>(crypto));
        compressorRoute = std::make_unique<StatisticsRoute>(
            "compressor", std::make_shared<BlockStore::BlockCompressorRest>(compressor));
    }

    // The routes go first, so no request can come in through them while the stages stop. A test
    // may have stopped the compressor already; StopActor is then called on it a second time here.
    ~StageStatisticsRestTest() override
    {
        encryptorRoute.reset();
        compressorRoute.reset();
        system.StopActor(crypto, 30);
        system.StopActor(compressor, 30);
    }

    StatisticsRoute& RouteOf(const std::string& uri)
    {
        // `rfind` with position 0 is a prefix test: "/encryptor/perf" gives 0, "/compressor/perf"
        // gives npos. A URI without the encryptor prefix goes to the compressor's route, a
        // mistyped one included.
        return uri.rfind("/encryptor", 0) == 0 ? *encryptorRoute : *compressorRoute;
    }

    int Calls() const { return cryptoAsked->calls + compressorAsked->calls; }

    // Declared first and therefore destroyed last, after the routes and actor references below it.
    ActorSystem system;
    std::shared_ptr<Asked> cryptoAsked = std::make_shared<Asked>();
    std::shared_ptr<Asked> compressorAsked = std::make_shared<Asked>();
    ActorRef crypto;
    ActorRef compressor;
    std::unique_ptr<StatisticsRoute> encryptorRoute;
    std::unique_ptr<StatisticsRoute> compressorRoute;
};

TEST_F(StageStatisticsRestTest, EachRecordIsAnsweredFieldByFieldInByteOrder)
{
    struct Case
    {
        std::string uri;
        Figures members; // a std::map: its order is the byte order the reply must have
        // Not owned: points into the fixture's record, which outlives the cases.
        Asked* asked;
    };
    const std::vector<Case> cases = {
        {"/encryptor/perf",
         {{"concurrentDecrypts", 4},
          {"concurrentEncrypts", 3},
          {"totalBytesDecrypted", 2},
          {"totalBytesEncrypted", 1},
          {"totalDecryptFailures", 5}},
         cryptoAsked.get()},
        {"/compressor/perf",
         {{"concurrentCompresses", 8},
          {"concurrentDecompresses", 9},
          {"totalCompressedBytes", 110},
          {"totalCompressedBytesRead", 10},
          {"totalCompressedBytesWritten", 100},
          {"totalUncompressedBytes", 220},
          {"totalUncompressedBytesRead", 20},
          {"totalUncompressedBytesWritten", 200}},
         compressorAsked.get()},
        // Query parameters change nothing.
        {"/compressor/perf?totalCompressedBytes=1&x",
         {{"concurrentCompresses", 8},
          {"concurrentDecompresses", 9},
          {"totalCompressedBytes", 110},
          {"totalCompressedBytesRead", 10},
          {"totalCompressedBytesWritten", 100},
          {"totalUncompressedBytes", 220},
          {"totalUncompressedBytesRead", 20},
          {"totalUncompressedBytesWritten", 200}},
         compressorAsked.get()},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.uri);
        // The two compressor cases share one counter, which stands at 0 before the first and at 1
        // before the second, so the check has to be relative.
        const int before = item.asked->calls;
        const RestReply reply = RouteOf(item.uri).Send("GET", item.uri);
        // Ends the test on failure, since the body of an error reply can't be checked as a record
        // of figures.
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json");
        std::vector<std::string> names;
        for (const auto& [name, value] : item.members)
        {
            names.push_back(name);
        }
        // Comparing the whole list finds missing and additional members as well as a wrong order.
        // A name that is a prefix of another sorts first: "totalCompressedBytes" comes before
        // "totalCompressedBytesRead".
        EXPECT_EQ(MemberNames(reply.body), names) << reply.body;
        const Poco::JSON::Object::Ptr document = ParseReply(reply.body);
        for (const auto& [name, value] : item.members)
        {
            // The name check above lets the test go on after a mismatch, so a member that is
            // missing from the reply makes `getValue` throw here.
            EXPECT_EQ(document->getValue<std::uint64_t>(name), value) << name;
        }
        EXPECT_EQ(item.asked->calls, before + 1);
        EXPECT_EQ(item.asked->priority, 0);
    }
}

TEST_F(StageStatisticsRestTest, CompressorInfoLeavesTheCodecOut)
{
    const RestReply reply = compressorRoute->Send("GET", "/compressor/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compares the complete text, which fixes the indentation and the order and also proves that
    // no further member is present.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"concurrency\": 6,\n"
                          "    \"destageThreshold\": 7,\n"
                          "    \"enabled\": false\n"
                          "}");
    EXPECT_EQ(compressorAsked->priority, 0);
}

TEST_F(StageStatisticsRestTest, OtherPathsAndVerbsAreRefusedWithoutAskingTheStage)
{
    struct Case
    {
        const char* method;
        const char* uri;
    };
    // Covers unknown names, wrong letter case, an additional path segment, no segment after the
    // route's name, and verbs other than GET on paths that GET does answer.
    const Case cases[] = {
        {"GET", "/encryptor/stats"},    {"GET", "/encryptor/Perf"},   {"GET", "/encryptor/perf/x"},
        {"GET", "/encryptor"},          {"POST", "/encryptor/perf"},  {"PUT", "/encryptor/perf"},
        {"DELETE", "/encryptor/perf"},  {"GET", "/compressor/stats"}, {"GET", "/compressor/INFO"},
        {"GET", "/compressor/info/x"},  {"POST", "/compressor/info"}, {"PUT", "/compressor/perf"},
        {"DELETE", "/compressor/perf"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = RouteOf(item.uri).Send(item.method, item.uri);
        EXPECT_EQ(reply.status, 405) << item.method << " " << item.uri;
        EXPECT_NE(reply.body.find("This operation is not implemented."), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
    }
    // The server drops a trailing '/' before routing; the handler itself compares the whole path.
    std::ostringstream out;
    // Called directly, without the server in between, so the refusal arrives as the exception
    // itself and not as status 405.
    EXPECT_THROW(compressorRoute->handler->Get("perf/", {}, {}, nullptr, &out),
                 NotImplementedException);
    for (const char* uri : {"/encryptor/perf", "/compressor/info", "/compressor/perf"})
    {
        RouteOf(uri).ExpectGuarded("GET", uri);
    }
    // Checked once at the end, for both stages together: a single refused request above that
    // reached a stage would make the sum nonzero.
    EXPECT_EQ(Calls(), 0);
}

TEST_F(StageStatisticsRestTest, AStoppedHandlerRefusesAndAStoppedStageEndsTheWait)
{
    // Stops the handler while its stage keeps running, so the refusal must come from the handler;
    // the zero count below confirms that the stage was not asked.
    encryptorRoute->handler->Stop();
    const RestReply stopped = encryptorRoute->Send("GET", "/encryptor/perf");
    EXPECT_EQ(stopped.status, 400);
    EXPECT_NE(stopped.body.find("Calling a stopped handler"), std::string::npos) << stopped.body;
    EXPECT_EQ(Calls(), 0);

    // The handler keeps its reference; a stage gone meanwhile gives an error, never a hang.
    system.StopActor(compressor, 30);
    // The reverse case: this handler was not stopped, so it does try to reach its stage. The
    // wording of the error is left open and just the status is checked.
    const RestReply gone = compressorRoute->Send("GET", "/compressor/perf");
    EXPECT_EQ(gone.status, 400) << gone.body;
}

TEST(StageStatisticsUnansweredTest, EveryRouteFailsInBoundedTimeAndNamesTheSilentActor)
{
    // Before the actors' threads start and after they stop: a capture swaps the log channel.
    LogCapture capture;
    // Declared after the capture, so it is destroyed before it.
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef silent = system.CreateActorOf(system.GetDefaultDispatcher(), "SilentStage", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    // The expected message below spells this value out as "50 ms"; change both together.
    constexpr std::chrono::milliseconds limit(50);
    using namespace BlockStore;
    // One silent actor stands behind all six handlers, although each is written for a different
    // stage: no call is answered, so the actor's type doesn't matter. The last field lists the
    // paths to ask under each route, nine in total. Asked one after another, they would wait about
    // 9 x 50 = 450 ms. A new statistics route belongs in this list.
    const std::vector<UnansweredRouteCase> cases = {
        {"encryptor", std::make_shared<CryptoStoreRest>(silent, limit), {"perf"}},
        {"compressor", std::make_shared<BlockCompressorRest>(silent, limit), {"info", "perf"}},
        {"logstore", std::make_shared<LogStoreRest>(silent, limit), {"perf"}},
        {"memcache", std::make_shared<MemCacheRest>(silent, limit), {"perf"}},
        {"prefetcher", std::make_shared<BlockStorePrefetcherRest>(silent, limit), {"info", "perf"}},
        {"cache", std::make_shared<CacheRest>(silent, limit), {"info", "perf"}},
    };
    ExpectEveryRouteFailsInBoundedTime(capture, cases,
                                       "The actor \"SilentStage\" did not answer within 50 ms");
    system.StopActor(silent, 30);
}

} // namespace
} // namespace StageStatisticsRestTestLocal
