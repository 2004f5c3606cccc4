// The route "cache" on the real REST service over loopback, in front of a block cache stand-in
// that records every CacheControl call and answers distinct figures: the JSON of "info", "perf"
// and "prune" key by key, the calls each PUT makes, and the refusals that must leave the cache
// untouched; then the same route over the real cache actor.

#include "BlockStore/Cache/CacheRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CacheRestTestLocal {
namespace {

// What the stand-in was asked, shared with the test thread.
struct Calls
{
    // Hands over the names recorded since the last call and leaves the list empty, so a loop that
    // calls this after each request compares only what that one request caused.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        // The returned vector is built while the lock is still held, because locals are destroyed
        // after the return value is made. A call added concurrently lands either in this batch or
        // in the next one, and is never lost.
        return std::exchange(names, {});
    }
    void Add(std::string name)
    {
        std::lock_guard lock(mutex);
        names.push_back(std::move(name));
    }

    std::mutex mutex;
    std::vector<std::string> names;
};

// Each override notes its name before it does anything else, so a call that then throws is still
// seen. Methods that no route is expected to reach record themselves too, which lets a test that
// compares the whole list catch a stray call. With `serving` false the records keep their default
// values, and the prune and the enabling of backend writes throw.
class RecordingCache : public CallableActor<BlockStore::CacheControl>
{
public:
    RecordingCache(std::shared_ptr<Calls> calls, bool serving)
        : calls(std::move(calls))
        , serving(serving)
    {}

    // Recorded like the other calls, so an initialization triggered by the route would break the
    // exact call lists.
    void Initialize(std::shared_ptr<ActorRefBase>, std::weak_ptr<ActorRefBase>) override
    {
        calls->Add("Initialize");
    }
    BlockStore::CacheInfo GetCacheInfo() override
    {
        calls->Add("GetCacheInfo");
        BlockStore::CacheInfo info;
        // A closed cache answers the record as it was default-constructed. The test that expects
        // zeros everywhere rests on those defaults.
        if (serving)
        {
            info.opened = true;
            info.backendWritesEnabled = true;
            info.pageSize = 65536;
            info.maxPinnableSize = 800;
            info.maxConfiguredSize = 1000;
            // The three neighbouring targets differ so that a mix-up shows: "availablePages" has
            // to come out as 13, and reading one of the reserves instead would give 11 or 12.
            info.readReserveTarget = 11;
            info.writeReserveTarget = 12;
            info.availablePagesTarget = 13;
            info.totalPages = 14;
            // Filled in so that the exact comparison of the "info" body would fail if the id were
            // ever written into it.
            info.cacheId = "cache-id";
        }
        return info;
    }
    BlockStore::CachePerformance GetCachePerformance() override
    {
        calls->Add("GetCachePerformance");
        BlockStore::CachePerformance counters;
        if (serving)
        {
            // Distinct values, so a key that reads the wrong field shows.
            std::uint64_t next = 1;
            // The position in this list is the value the field gets: `totalBytesRead` is first and
            // gets 1, `dirtyBytes` gets 31, `pinnedPages` 34 and `initializedPages` 38. The "info"
            // and "perf" tests spell these numbers out, so a new field belongs at the end;
            // inserted in the middle, it would shift the expected value of every field after it.
            // The braced list also needs one pointer type throughout, so a counter of another type
            // does not compile here.
            for (std::uint64_t* field : {&counters.totalBytesRead,
                                         &counters.totalBytesHit,
                                         &counters.totalBytesMissed,
                                         &counters.totalReads,
                                         &counters.totalHits,
                                         &counters.totalMisses,
                                         &counters.totalReadTime,
                                         &counters.totalHitTime,
                                         &counters.totalMissTime,
                                         &counters.outstandingReads,
                                         &counters.prefetchBytes,
                                         &counters.prefetches,
                                         &counters.prefetchTime,
                                         &counters.outstandingPrefetches,
                                         &counters.totalBytesWritten,
                                         &counters.totalWrites,
                                         &counters.totalWriteTime,
                                         &counters.totalBytesWrittenBackend,
                                         &counters.totalBackendWrites,
                                         &counters.totalBackendWriteTime,
                                         &counters.failedBackendRequests,
                                         &counters.outstandingWrites,
                                         &counters.outstandingBackendWrites,
                                         &counters.outstandingStoreReads,
                                         &counters.outstandingStoreWrites,
                                         &counters.backendWritesLimit,
                                         &counters.invalidateRequests,
                                         &counters.invalidatedRanges,
                                         &counters.outstandingInvalidations,
                                         &counters.persistedInvalidations,
                                         &counters.dirtyBytes,
                                         &counters.cachedBytes,
                                         &counters.usedPages,
                                         &counters.pinnedPages,
                                         &counters.totalPins,
                                         &counters.totalUnpins,
                                         &counters.totalFailedPins,
                                         &counters.initializedPages})
            {
                *field = next++;
            }
        }
        return counters;
    }
    void EnableCache(CacheResetPolicy policy) override
    {
        // The policy is recorded by its numeric value, which is what the tests compare, as in
        // "EnableCache 1". Renumbering the enumerators changes the recorded text.
        calls->Add("EnableCache " + std::to_string(static_cast<int>(policy)));
    }
    void DisableCache(FlushPolicy policy) override
    {
        calls->Add("DisableCache " + std::to_string(static_cast<int>(policy)));
    }
    void ForceFlushAll() override { calls->Add("ForceFlushAll"); }
    void ResizeToConfiguredSize() override { calls->Add("ResizeToConfiguredSize"); }
    void DropCache() override { calls->Add("DropCache"); }
    BlockStore::PruneResult PruneCache() override
    {
        calls->Add("PruneCache");
        if (!serving)
        {
            // The message is part of the test: it has to turn up in the body of the 400 reply to
            // the caller.
            THROW_EXCEPTION(InvalidStateException("Cache stopping."));
        }
        // Products beyond 2^53 show a computation in floating point.
        BlockStore::PruneResult result;
        // With a page size of 2^16 + 1, the reclaimed bytes are (2^40 + 1) * (2^16 + 1) =
        // 72058693549621249. A double of that magnitude moves in steps of 16, so the last digit
        // would be lost on the way, while 64-bit integers hold the product exactly.
        result.reclaimedPages = (1ULL << 40) + 1;
        result.pageCount = (1ULL << 41) + 3;
        result.pageSize = 65537;
        return result;
    }
    // Only the name is noted here, not the limit, so a test can tell that the call was made but
    // not with which number.
    void SetBackendPutLimit(unsigned int) override { calls->Add("SetBackendPutLimit"); }
    void SetBackendGetLimit(unsigned int) override { calls->Add("SetBackendGetLimit"); }
    void EnableBackendWrites() override
    {
        calls->Add("EnableBackendWrites");
        // The attempt is already recorded at this point. The refusal itself uses the same words
        // that the test over the real cache actor expects.
        if (!serving)
        {
            THROW_EXCEPTION(
                InvalidStateException("Cannot enable backend writes on disabled cache."));
        }
    }
    void DisableBackendWrites() override { calls->Add("DisableBackendWrites"); }
    void AddEnabledHandler(EnabledHandler) override { calls->Add("AddEnabledHandler"); }
    void RemoveEnabledHandler(EnabledHandler) override { calls->Add("RemoveEnabledHandler"); }
    std::unordered_set<FileId> GetDirtyObjects() override
    {
        calls->Add("GetDirtyObjects");
        return {};
    }
    void Unpin(const FileId&) override { calls->Add("Unpin"); }
    void UnpinAll() override { calls->Add("UnpinAll"); }
    void ScheduleRepinAll() override { calls->Add("ScheduleRepinAll"); }
    std::uint64_t GetPinnedPages(const ExtendedObjectId&) override
    {
        calls->Add("GetPinnedPages");
        return 0;
    }

private:
    std::shared_ptr<Calls> calls;
    bool serving;
};

// A parsed Poco object iterates its keys in sorted order, whatever their order in the body. The
// result therefore shows which keys exist, but proves nothing about the order in which they were
// sent.
std::vector<std::string> KeysOf(const Poco::JSON::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
    {
        keys.push_back(key);
    }
    return keys;
}

// A body that is not JSON, or whose root is not an object, ends in an exception here and so fails
// the calling test.
Poco::JSON::Object::Ptr ParseObject(const std::string& body)
{
    Poco::JSON::Parser parser;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>();
}

// Tests call Serve first to choose an open or a closed cache, then Send requests, and finally
// compare the replies and the recorded calls. The service runs before the route exists, as Serve
// registers the handler on the started service.
class CacheRestTest : public ::testing::Test
{
protected:
    CacheRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The service is given port 0, so the real port is known only once it has started; the
        // endpoint cannot be read earlier.
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        // Takes what follows the last colon, so an endpoint ending in ":40123" gives 40123 and an
        // earlier colon, such as one after a scheme, does no harm.
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~CacheRestTest() override
    {
        // The service goes first, so that the route is no longer being served when the actor
        // behind it stops. A test that never called Serve has no actor to stop.
        service.Stop();
        if (cache)
        {
            system.StopActor(cache, 30);
        }
    }

    // Serves the route over a stand-in whose cache is open (`serving`) or closed.
    void Serve(bool serving)
    {
        cache = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this, serving] {
            return std::make_unique<RecordingCache>(calls, serving);
        });
        service.RegisterHandler("cache", std::make_shared<BlockStore::CacheRest>(cache));
    }

    // Sends an empty body, as the route is steered by method, path and query alone. Passing false
    // for `withToken` is how a test makes a request that has to be turned away.
    RestReply Send(const std::string& method, const std::string& uri, bool withToken = true)
    {
        return SendRest(service, port, method, uri, "", {}, withToken);
    }

    // Declared first and therefore destroyed last, after the service and the actor reference that
    // depend on it.
    ActorSystem system;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    ActorRef cache;
    RestfulService service{"127.0.0.1", 0, "CacheRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace CacheRestTestLocal

using CacheRestTestLocal::CacheRestTest;
using CacheRestTestLocal::KeysOf;
using CacheRestTestLocal::ParseObject;

// The body draws on two records: "enabled", the sizes and the page targets come from the cache
// info, while "dirtyBytes" (31), "initializedPages" (38) and "pinnedPages" (34) come from the
// performance counters.
TEST_F(CacheRestTest, InfoCombinesBothRecordsInByteOrderWithoutTheCacheId)
{
    Serve(true);
    const RestReply reply = Send("GET", "/cache/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Comparing the raw text also fixes what a parser would hide: the key order, the indentation
    // by four spaces and the absence of a trailing newline.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"availablePages\": 13,\n"
                          "    \"backendWritesEnabled\": true,\n"
                          "    \"dirtyBytes\": 31,\n"
                          "    \"enabled\": true,\n"
                          "    \"initializedPages\": 38,\n"
                          "    \"maxConfiguredSize\": 1000,\n"
                          "    \"maxPinnableSize\": 800,\n"
                          "    \"pageSize\": 65536,\n"
                          "    \"pinnedPages\": 34,\n"
                          "    \"totalPages\": 14\n"
                          "}");
    // One call for each record, in this order. A repeated query or an extra call would fail here.
    EXPECT_EQ(calls->Take(), (std::vector<std::string>{"GetCacheInfo", "GetCachePerformance"}));
}

TEST_F(CacheRestTest, PerfAnswersEveryCounterUnderItsKey)
{
    Serve(true);
    const RestReply reply = Send("GET", "/cache/perf");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto document = ParseObject(reply.body);
    // The values follow the numbering in RecordingCache. The backend write limit is answered under
    // two keys, hence 26 twice, and the 38 of `initializedPages` has no row because only "info"
    // reports it.
    const std::pair<const char*, std::uint64_t> expected[] = {
        {"totalBytesRead", 1},
        {"totalBytesHit", 2},
        {"totalBytesMissed", 3},
        {"totalReads", 4},
        {"totalHits", 5},
        {"totalMisses", 6},
        {"totalReadTime", 7},
        {"totalHitTime", 8},
        {"totalMissTime", 9},
        {"outstandingReads", 10},
        {"prefetchBytes", 11},
        {"prefetches", 12},
        {"prefetchTime", 13},
        {"outstandingPrefetches", 14},
        {"totalBytesWritten", 15},
        {"totalWrites", 16},
        {"totalWriteTime", 17},
        {"totalBytesWrittenBackend", 18},
        {"totalBackendWrites", 19},
        {"totalBackendWriteTime", 20},
        {"failedBackendRequests", 21},
        {"outstandingWrites", 22},
        {"outstandingBackendWrites", 23},
        {"outstandingStoreReads", 24},
        {"outstandingStoreWrites", 25},
        {"backendWritesLimit", 26},
        {"maxBackendRequests", 26},
        {"invalidateRequests", 27},
        {"invalidatedRanges", 28},
        {"outstandingInvalidations", 29},
        {"persistedInvalidations", 30},
        {"dirtyBytes", 31},
        {"cachedBytes", 32},
        {"usedPages", 33},
        {"pinnedPages", 34},
        {"totalPins", 35},
        {"totalUnpins", 36},
        {"totalFailedPins", 37},
    };
    std::vector<std::string> expectedKeys;
    for (const auto& [key, value] : expected)
    {
        expectedKeys.push_back(key);
        // Stops with the name of the missing key, where reading its value would end in a less
        // telling conversion error.
        ASSERT_TRUE(document->has(key)) << key;
        EXPECT_EQ(document->getValue<std::uint64_t>(key), value) << key;
    }
    // The table is in counter order but KeysOf returns sorted keys, so the expected ones have to
    // be sorted before the two lists can match. The loop above finds missing keys; this comparison
    // also finds surplus ones, such as a counter added to the reply but not to the table.
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(KeysOf(*document), expectedKeys);
    // The body's own order, not only the parser's.
    EXPECT_LT(reply.body.find("\"backendWritesLimit\""), reply.body.find("\"cachedBytes\""));
    EXPECT_EQ(calls->Take(), std::vector<std::string>{"GetCachePerformance"});
}

// A closed cache is no error for the two queries: they still answer 200, with false for the
// switches and 0 for the numbers.
TEST_F(CacheRestTest, AClosedCacheAnswersZerosEverywhere)
{
    Serve(false);
    for (const char* uri : {"/cache/info", "/cache/perf"})
    {
        const RestReply reply = Send("GET", uri);
        ASSERT_EQ(reply.status, 200) << uri << ": " << reply.body;
        const auto document = ParseObject(reply.body);
        for (const std::string& key : KeysOf(*document))
        {
            // These two keys hold booleans; the remaining ones are read as numbers. A new boolean
            // key in either reply has to be added to this condition.
            if (key == "enabled" || key == "backendWritesEnabled")
            {
                EXPECT_FALSE(document->getValue<bool>(key)) << uri << " " << key;
            }
            else
            {
                EXPECT_EQ(document->getValue<std::uint64_t>(key), 0U) << uri << " " << key;
            }
        }
    }
}

TEST_F(CacheRestTest, EachPutMakesItsOneCallAndAnswersAnEmptyBody)
{
    Serve(true);
    struct Case
    {
        const char* uri;
        const char* call;
    };
    // The rows with extra parameters show how the query is read: an unrelated one does not disturb
    // "on", and when "state" is given twice the first value counts, so disabled wins over the
    // later enabled. The prune is tested separately because it answers with a body.
    const Case cases[] = {
        {"/cache/on", "EnableCache 1"},
        {"/cache/on?other=1", "EnableCache 1"},
        {"/cache/off", "DisableCache 1"},
        {"/cache/drop", "DropCache"},
        {"/cache/writeBack?state=enabled", "EnableBackendWrites"},
        {"/cache/writeBack?state=disabled&state=enabled", "DisableBackendWrites"},
        {"/cache/repinAll", "ScheduleRepinAll"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send("PUT", item.uri);
        EXPECT_EQ(reply.status, 200) << item.uri << ": " << reply.body;
        EXPECT_EQ(reply.body, "") << item.uri;
        // Compares against a list of exactly one call, so a second call fails as well. Taking the
        // calls also empties the list for the next row.
        EXPECT_EQ(calls->Take(), std::vector<std::string>{item.call}) << item.uri;
    }
}

TEST_F(CacheRestTest, PruneAnswersProductsOfThePageCountsInIntegers)
{
    Serve(true);
    const RestReply reply = Send("PUT", "/cache/prune");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The new size is (2^41 + 3) * 65537 = 144117387099308035 and the new page count is 2^41 + 3 =
    // 2199023255555. Both products are above 2^53, so a detour through floating point would show
    // in the last digits.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"bytesReclaimed\": 72058693549621249,\n"
                          "    \"newSizeBytes\": 144117387099308035,\n"
                          "    \"newTotalPages\": 2199023255555,\n"
                          "    \"pagesReclaimed\": 1099511627777\n"
                          "}");
    EXPECT_EQ(calls->Take(), std::vector<std::string>{"PruneCache"});
}

TEST_F(CacheRestTest, BadRequestsAreRefusedWithoutTouchingTheCache)
{
    Serve(true);
    struct Case
    {
        const char* method;
        const char* uri;
        int status;
        const char* message;
    };
    // Unknown sub-paths and known ones under the wrong method get the same answer, so the rows
    // with status 405 share this text.
    const char* const notImplemented = "This operation is not implemented.";
    const char* const sizeGone = "The 'size' parameter is deprecated. Use the 'config' API.";
    const Case cases[] = {
        // The size, under any case and in any position, never reaches the cache.
        {"PUT", "/cache/on?size=1", 400, sizeGone},
        {"PUT", "/cache/on?SIZE=10G", 400, sizeGone},
        {"PUT", "/cache/on?a=b&Size=", 400, sizeGone},
        // Only the first parameter of "writeBack" is looked at, its name and value exactly.
        {"PUT", "/cache/writeBack", 400, "'state' parameter is required"},
        {"PUT", "/cache/writeBack?other=1&state=enabled", 400, "'state' parameter is required"},
        {"PUT", "/cache/writeBack?State=enabled", 400, "'state' parameter is required"},
        {"PUT", "/cache/writeBack?state=Enabled", 400, "'state' should be parameter is required"},
        {"PUT", "/cache/writeBack?state=", 400, "'state' should be parameter is required"},
        // Sub-paths are compared exactly.
        {"GET", "/cache/Info", 405, notImplemented},
        {"GET", "/cache/", 405, notImplemented},
        {"GET", "/cache/on", 405, notImplemented},
        {"PUT", "/cache/ON", 405, notImplemented},
        {"PUT", "/cache/info", 405, notImplemented},
        {"POST", "/cache/on", 405, notImplemented},
        {"POST", "/cache/info", 405, notImplemented},
        {"DELETE", "/cache/drop", 405, notImplemented},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, item.status) << item.method << " " << item.uri;
        // Looks for the message anywhere in the body, so the test does not depend on the text
        // around it.
        EXPECT_NE(reply.body.find(item.message), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
        // Checked after every row rather than once at the end, so that a failure names the request
        // that got through to the cache.
        EXPECT_EQ(calls->Take(), std::vector<std::string>{}) << item.method << " " << item.uri;
    }
}

TEST_F(CacheRestTest, WithoutTheTokenNothingIsSwitched)
{
    Serve(true);
    // Each of these would be carried out if it had the token, so the 401 can only come from its
    // absence and not from a bad path or parameter.
    for (const char* uri : {"/cache/on", "/cache/off", "/cache/drop", "/cache/prune",
                            "/cache/writeBack?state=disabled", "/cache/repinAll"})
    {
        EXPECT_EQ(Send("PUT", uri, /*withToken=*/false).status, 401) << uri;
    }
    // Reading needs the token too, and the empty call list below covers this query along with the
    // switches.
    EXPECT_EQ(Send("GET", "/cache/info", /*withToken=*/false).status, 401);
    EXPECT_EQ(calls->Take(), std::vector<std::string>{});
}

// An exception thrown inside the cache actor has to travel back through the route and arrive as a
// 400 with its message, for a switch as well as for the prune.
TEST_F(CacheRestTest, TheCachesRefusalReachesTheCaller)
{
    Serve(false);
    RestReply reply = Send("PUT", "/cache/writeBack?state=enabled");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("Cannot enable backend writes on disabled cache."), std::string::npos)
        << reply.body;
    reply = Send("PUT", "/cache/prune");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("Cache stopping."), std::string::npos) << reply.body;
    // The refusal must not carry prune figures, which a caller could take for a prune that
    // happened.
    EXPECT_EQ(reply.body.find("pagesReclaimed"), std::string::npos) << reply.body;
}

namespace CacheRestTestLocal {
namespace {

// The route over the real cache actor, its cache in memory over the recording store. The actor
// runs on the test thread, so each request goes out from a thread of its own while the test
// thread runs the actors until the answer is back.
class CacheRestOverTheCacheTest : public ::testing::Test
{
protected:
    CacheRestOverTheCacheTest()
    {
        // The adapter has to exist before the route is registered, since the handler is built
        // around it. Here the route is in place before the service starts, so the first request
        // already finds it.
        BlockStoreTest::CacheAdapterOptions options;
        options.inMemory = true;
        options.recordingBelow = true;
        world.CreateAdapter(options);
        world.Initialize();
        service.RegisterHandler("cache", std::make_shared<BlockStore::CacheRest>(world.adapter));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    // Only the service is stopped explicitly. The world is declared before it and is therefore
    // destroyed after it, so the adapter outlives the service.
    ~CacheRestOverTheCacheTest() override { service.Stop(); }

    RestReply Send(const std::string& method, const std::string& uri)
    {
        // Sending directly from the test thread would hang: it would wait for an answer that only
        // the actors, run by this same thread, can produce.
        std::future<RestReply> reply = std::async(std::launch::async, [this, method, uri] {
            return SendRest(service, port, method, uri);
        });
        world.RunUntilReady([&reply] {
            // Waiting for zero seconds merely asks whether the reply is there, so the test thread
            // goes straight back to running the actors.
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // The reply is ready by now, so this does not block; an exception from the sending thread
        // is rethrown here, in the test.
        return reply.get();
    }

    // Uses EXPECT because the ASSERT macros only work in functions returning void. After a failed
    // status the body is still parsed, and may then throw.
    Poco::JSON::Object::Ptr Info()
    {
        const RestReply reply = Send("GET", "/cache/info");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return ParseObject(reply.body);
    }

    BlockStoreTest::CacheAdapterWorld world;
    RestfulService service{"127.0.0.1", 0, "CacheRestOverTheCacheTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace CacheRestTestLocal

using CacheRestTestLocal::CacheRestOverTheCacheTest;

// The steps build on each other: write-back is switched while the cache is open, then the cache is
// closed, refuses, and is opened again. Each step is checked through a fresh "info" query, so it
// is the state of the cache that counts and not merely the status of the reply.
TEST_F(CacheRestOverTheCacheTest, TheRouteSwitchesTheCacheAndARefusalLeavesItAsItWas)
{
    // The later checks mean something only if the cache starts out open and with write-back
    // enabled, so the test stops here otherwise.
    ASSERT_TRUE(Info()->getValue<bool>("enabled"));
    ASSERT_TRUE(Info()->getValue<bool>("backendWritesEnabled"));
    // Kept as the yardstick for two later comparisons: after the refused resize and after closing
    // and reopening.
    const std::uint64_t totalPages = Info()->getValue<std::uint64_t>("totalPages");
    EXPECT_GT(totalPages, 0U);

    // Refused before the cache hears of it: still open, with all its pages.
    EXPECT_EQ(Send("PUT", "/cache/on?size=1").status, 400);
    EXPECT_TRUE(Info()->getValue<bool>("enabled"));
    EXPECT_EQ(Info()->getValue<std::uint64_t>("totalPages"), totalPages);

    EXPECT_EQ(Send("PUT", "/cache/writeBack?state=disabled").status, 200);
    // Switched off first, so that the enabled state seen after the next request is the work of
    // that request and not just the initial state.
    EXPECT_FALSE(Info()->getValue<bool>("backendWritesEnabled"));
    EXPECT_EQ(Send("PUT", "/cache/writeBack?state=enabled").status, 200);
    EXPECT_TRUE(Info()->getValue<bool>("backendWritesEnabled"));

    EXPECT_EQ(Send("PUT", "/cache/off").status, 200);
    EXPECT_FALSE(Info()->getValue<bool>("enabled"));
    const RestReply perf = Send("GET", "/cache/perf");
    ASSERT_EQ(perf.status, 200) << perf.body;
    const auto counters = ParseObject(perf.body);
    for (const std::string& key : KeysOf(*counters))
    {
        EXPECT_EQ(counters->getValue<std::uint64_t>(key), 0U) << key;
    }
    // A closed cache takes no writes to switch.
    const RestReply refused = Send("PUT", "/cache/writeBack?state=enabled");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("Cannot enable backend writes on disabled cache."),
              std::string::npos)
        << refused.body;

    // Reopening needs no size in the request: the cache comes back with the same number of pages
    // it had before it was closed.
    EXPECT_EQ(Send("PUT", "/cache/on").status, 200);
    EXPECT_TRUE(Info()->getValue<bool>("enabled"));
    EXPECT_EQ(Info()->getValue<std::uint64_t>("totalPages"), totalPages);
}
