#include "ObjectStore/ObjectStoreRouter/ObjectStoreRouter.h"

#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ObjectStoreRouterTestLocal {

using ActorsTest::Call;
using ActorsTest::SendCall;
using State = ObjectStoreConnectionState;

const std::string Bucket = "bucket";
const std::string Key = "blocks/7";
const std::string Url = "https://files.example/report.bin";
const std::string Content = "twenty-one bytes here";
// Time between two health checks, in units of the virtual clock; advancing by it brings on one
// more probe of a store that is being probed.
constexpr std::uint64_t Interval = 500;

// What the four stores of one router share with the test: one storage, one control per role
// ("Direct", "Cache", "HttpDirect", "HttpCache") and a journal of what only the test sees.
struct World
{
    std::shared_ptr<StandInObjectStorage> storage = std::make_shared<StandInObjectStorage>();
    std::map<std::string, std::shared_ptr<StandInObjectStoreControl>> controls{
        {"Direct", std::make_shared<StandInObjectStoreControl>()},
        {"Cache", std::make_shared<StandInObjectStoreControl>()},
        {"HttpDirect", std::make_shared<StandInObjectStoreControl>()},
        {"HttpCache", std::make_shared<StandInObjectStoreControl>()}};
    // The hit flag the stores report for every read.
    bool cacheHit = false;
    // Roles whose remote cache change or reconfiguration fails.
    std::vector<std::string> refusing;
    // Roles in the order in which their StopChildren ran.
    std::vector<std::string> stopped;
    // Configurations each role accepted, in order; a refused one is not noted.
    std::map<std::string, std::vector<std::optional<RemoteCacheConfiguration>>> told;
    // The configuration each role's factory call was given; a missing entry means that the store
    // was not asked for.
    std::map<std::string, std::optional<RemoteCacheConfiguration>> builtWith;

    // Throws for a role that is not one of the four, so a misspelt role fails at once instead of
    // creating a control no store uses.
    StandInObjectStoreControl& Of(const std::string& role) { return *controls.at(role); }
    bool Refuses(const std::string& role) const
    {
        return std::find(refusing.begin(), refusing.end(), role) != refusing.end();
    }
};

// A stand-in store that also takes remote cache configurations, reports the world's hit flag and
// notes its stop.
class FakeStore : public CallableActor<StandInObjectStoreActor, RemoteCacheControl>
{
public:
    // The base class is initialised before the members, so both parameters are still whole when it
    // reads them and are moved from only afterwards. An unknown role fails here through `at`.
    FakeStore(std::shared_ptr<World> world, std::string role)
        : CallableActor(world->storage, world->controls.at(role))
        , world(std::move(world))
        , role(std::move(role))
    {}

    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override
    {
        // A failing read throws out of this call, so the hit flag is written only for a read that
        // succeeded.
        const MemRange range =
            StandInObjectStoreActor::GetObject(bucket, key, buffer, offset, options);
        ReportHit(options);
        return range;
    }

    MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override
    {
        const MemRange range =
            StandInObjectStoreActor::GetObject(url, checksum, buffer, offset, options);
        ReportHit(options);
        return range;
    }

    void Reconfigure(const ConnectionParams& params) override
    {
        // Refuses before the base class sees the parameters, so a refused change is missing from
        // Reconfigurations().
        if (world->Refuses(role))
        {
            throw ObjectStoreException("refused by " + role, false);
        }
        StandInObjectStoreActor::Reconfigure(params);
    }

    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override
    {
        if (world->Refuses(role))
        {
            throw ObjectStoreException("refused by " + role, false);
        }
        world->told[role].push_back(configuration);
    }

    void StopChildren() override
    {
        // Noted before the base class acts, so the journal shows the order in which the stops
        // began.
        world->stopped.push_back(role);
        StandInObjectStoreActor::StopChildren();
    }

private:
    void ReportHit(const GetObjectOptions& options)
    {
        if (options.cacheHit != nullptr)
        {
            *options.cacheHit = world->cacheHit;
        }
    }

    std::shared_ptr<World> world;
    std::string role;
};

// Each factory makes the direct store first, then the cache store.
ObjectStoreRouter::StoreFactory FactoryOf(const std::shared_ptr<World>& world,
                                          const std::string& prefix)
{
    // The counter is shared, not copied, so every copy of the returned function goes on from the
    // same count.
    auto made = std::make_shared<int>(0);
    return [world, prefix, made](const std::optional<RemoteCacheConfiguration>& configuration) {
        // With the prefix "Http" the first call gives "HttpDirect" and the next "HttpCache"; a
        // call after that would give the cache role again.
        const std::string role = prefix + ((*made)++ == 0 ? "Direct" : "Cache");
        world->builtWith[role] = configuration;
        return std::make_unique<FakeStore>(world, role);
    };
}

const RemoteCacheConfiguration Proxy("http://cache.local:8080");

class ObjectStoreRouterTest : public ::testing::Test
{
protected:
    ObjectStoreRouterTest()
    {
        // Fills the world that tests with a single router use; the tests that loop over cases
        // replace it with one of their own.
        world->storage->CreateBucket(Bucket);
        world->storage->Put(Bucket, Key, MemRange(Content.data(), Content.size()));
        world->storage->SetUrl(Url, {Content, std::nullopt});
    }

    // Starts the router "Router" and, unless told otherwise, lets its first check end.
    void Start(const std::optional<RemoteCacheConfiguration>& configuration, bool settle = true)
    {
        router = system.CreateActorOf(&system.GetDispatcher(), "Router", [&] {
            return std::make_unique<ObjectStoreRouter>(FactoryOf(world, ""),
                                                       FactoryOf(world, "Http"), configuration,
                                                       Bucket, "prefix", Interval);
        });
        if (settle)
        {
            system.RunUntilIdle();
        }
    }

    // Reads by key (or by URL) into a buffer of the content's size; the future of the bytes.
    std::future<MemRange> SendRead(GetObjectOptions options, bool byUrl = false)
    {
        // The read gets a bare pointer and is carried out after this function returns, so the
        // fixture keeps the buffer; holding it by unique_ptr keeps its address when the vector
        // grows.
        buffers.push_back(std::make_unique<MutableBuffer>(Content.size()));
        BasicMutableBuffer* buffer = buffers.back().get();
        if (byUrl)
        {
            return SendCall(0, router, &HttpObjectStore::GetObject, Url,
                            std::optional<std::string>(), buffer, std::uint64_t{0}, options);
        }
        return SendCall(0, router, &ObjectStore::GetObject, Bucket, Key, buffer, std::uint64_t{0},
                        options);
    }

    // Sends the read, runs the actors until they are idle and copies the bytes out; a failure of
    // the read is rethrown by get().
    std::string Read(GetObjectOptions options = {}, bool byUrl = false)
    {
        auto read = SendRead(options, byUrl);
        system.RunUntilIdle();
        const MemRange range = read.get();
        return std::string(range.GetData(), range.GetSize());
    }

    // Gives the actor object itself, for the connection states and the policy, which the tests
    // read without a message; a router that is no local actor, or an actor of another type, throws
    // std::bad_cast.
    ObjectStoreRouter& TheRouter()
    {
        return dynamic_cast<ObjectStoreRouter&>(
            dynamic_cast<LocalActorRef&>(*router).GetHost()->GetActor());
    }

    RouterStats Stats() { return Call(system, router, &RouterStatsProvider::GetRouterStats); }

    // A health probe is a bucket operation on the store, so failing these leaves the reads
    // themselves alone. The fault stays until ClearFaults.
    void FailProbes(const std::string& role)
    {
        world->Of(role).FailNextCalls(StandInOperation::BucketOperation,
                                      StandInObjectStoreControl::Forever);
    }

    std::shared_ptr<World> world = std::make_shared<World>();
    TestActorSystem system;
    ActorRef router;
    std::vector<std::unique_ptr<MutableBuffer>> buffers;
};

// Counts exact matches of level and text, so a line logged twice shows as 2 where a plain search
// would only find it.
std::size_t CountRecords(const LogCapture& capture, LogLevel level, const std::string& text)
{
    std::size_t count = 0;
    for (const auto& record : capture.GetRecords())
    {
        count += record.level == level && record.text == text ? 1 : 0;
    }
    return count;
}

} // namespace ObjectStoreRouterTestLocal

using ObjectStoreRouterTestLocal::ObjectStoreRouterTest;

// Which store serves a read, from the policy, the states the first check left, `cacheOnly` and
// the kind of read; the caller's flag and the counters follow the choice.
TEST_F(ObjectStoreRouterTest, SelectsTheStoreFromPolicyStatesAndOptions)
{
    using namespace ObjectStoreRouterTestLocal;
    struct Row
    {
        bool withCache;
        bool directHealthy;
        bool cacheHealthy;
        bool cacheOnly;
        bool byUrl;
        const char* expected; // "Cache", "Direct" or "refused"
    };
    // The less obvious rows: a read by URL goes direct even when the direct probe failed,
    // `cacheOnly` is refused rather than sent direct, and without a cache configuration the cache
    // store is not used, however healthy.
    const Row rows[] = {
        {true, true, true, false, false, "Cache"},
        {true, true, false, false, false, "Direct"},
        {true, false, true, false, false, "Cache"},
        {true, false, false, false, false, "refused"},
        {true, true, false, true, false, "refused"},
        {true, true, true, true, false, "Cache"},
        {true, false, false, false, true, "Direct"},
        {true, false, false, true, true, "refused"},
        {true, false, true, false, true, "Cache"},
        {false, true, true, false, false, "Direct"},
        {false, false, true, false, false, "refused"},
        {false, false, true, false, true, "Direct"},
        {false, true, true, true, false, "refused"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "cache " << row.withCache << " direct " << row.directHealthy << " cache "
                     << row.cacheHealthy << " cacheOnly " << row.cacheOnly << " url " << row.byUrl);
        // Faults and call counts stay in a world, so each row gets a fresh one; the counts of
        // exactly 1 and 0 below depend on it.
        world = std::make_shared<World>();
        world->storage->CreateBucket(Bucket);
        world->storage->Put(Bucket, Key, MemRange(Content.data(), Content.size()));
        world->storage->SetUrl(Url, {Content, std::nullopt});
        world->cacheHit = true;
        // Only "Direct" and "Cache" are made to fail, yet the URL rows follow the cache state too:
        // what the probe of "Cache" found also governs the use of "HttpCache".
        if (!row.directHealthy)
        {
            FailProbes("Direct");
        }
        if (!row.cacheHealthy)
        {
            FailProbes("Cache");
        }
        Start(row.withCache ? std::optional(Proxy) : std::nullopt);

        bool served = !row.withCache; // the router must overwrite it either way
        GetObjectOptions options;
        options.cacheOnly = row.cacheOnly;
        options.servedByCache = &served;
        const std::string prefix = row.byUrl ? "Http" : "";
        const StandInOperation read =
            row.byUrl ? StandInOperation::UrlRead : StandInOperation::GetObject;
        // The first check has already run, so this also shows that probes are not counted as
        // reads.
        EXPECT_EQ(Stats(), RouterStats{});
        if (std::string(row.expected) == "refused")
        {
            auto failed = SendRead(options, row.byUrl);
            system.RunUntilIdle();
            try
            {
                failed.get();
                ADD_FAILURE() << "the read was served";
            }
            catch (const ObjectStoreInaccessibleException& error)
            {
                const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
                EXPECT_STREQ(wrapped.GetWhat(), "Object store is not accessible.");
                // The report names the function that refused, which shows that the error came from
                // the router's choice and not from a store.
                EXPECT_NE(std::string(wrapped.GetDetailedReport()).find("SelectStoreForGet"),
                          std::string::npos);
            }
            EXPECT_EQ(world->Of(prefix + "Direct").Calls(read), 0u);
            EXPECT_EQ(world->Of(prefix + "Cache").Calls(read), 0u);
        }
        else
        {
            EXPECT_EQ(Read(options, row.byUrl), Content);
            const bool cache = std::string(row.expected) == "Cache";
            EXPECT_EQ(served, cache);
            EXPECT_EQ(world->Of(prefix + row.expected).Calls(read), 1u);
            const RouterStats stats = Stats();
            // Reads by key and by URL have separate counters; the set for the other kind has to
            // stay untouched.
            const RoutedGetStats& counted = row.byUrl ? stats.httpStore : stats.objectStore;
            const RoutedGetStats& other = row.byUrl ? stats.objectStore : stats.httpStore;
            // Comparing the whole struct also catches a counter that moved without need, such as a
            // fallback or a miss. A cache row expects 1 cache get, 1 hit and 21 bytes, a direct
            // row 1 direct get and 21 bytes.
            RoutedGetStats expected;
            (cache ? expected.cacheGets : expected.directGets) = 1;
            (cache ? expected.cacheGetTotalBytes : expected.directGetTotalBytes) = Content.size();
            expected.cacheHits = cache ? 1 : 0;
            EXPECT_EQ(counted, expected);
            EXPECT_EQ(other, RoutedGetStats{});
        }
        // The next row starts another router under the same name, so this one is stopped first.
        system.StopActor(router, 300);
    }
}

// A failed cache read is repeated on the direct store and counted; reads stay direct until a
// probe finds the cache again, which is logged once.
TEST_F(ObjectStoreRouterTest, AFailedCacheReadFallsBackUntilTheCacheAnswersAProbe)
{
    using namespace ObjectStoreRouterTestLocal;
    Start(Proxy);
    // Captures only from here on, so the connection found by the first check is not among the
    // records counted below.
    LogCapture capture;
    world->Of("Cache").FailNthCall(StandInOperation::GetObject, 1);

    EXPECT_EQ(Read(), Content);
    // One failed read is enough to mark the cache lost, without waiting for a probe.
    EXPECT_EQ(TheRouter().GetCacheState(), State::Lost);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Cache GetObject failed, falling back to direct: Stand-in object "
                                 "store failure"));
    EXPECT_EQ(Read(), Content);
    RouterStats stats = Stats();
    EXPECT_EQ(stats.objectStore.cacheGetFallbacks, 1u);
    // The repeated read and the second read, which went straight to the direct store; the failed
    // attempt counts as a fallback and not as a cache get.
    EXPECT_EQ(stats.objectStore.directGets, 2u);
    EXPECT_EQ(stats.objectStore.cacheGets, 0u);
    // Still the single failed call: the second read did not try the cache.
    EXPECT_EQ(world->Of("Cache").Calls(StandInOperation::GetObject), 1u);

    // One interval brings on the next probe, which succeeds because only the read was made to
    // fail.
    system.AdvanceTime(Interval);
    EXPECT_EQ(CountRecords(capture, LogLevel::Notice, "Cache connection established"), 1u);
    world->cacheHit = false;
    EXPECT_EQ(Read(), Content);
    stats = Stats();
    EXPECT_EQ(stats.objectStore.cacheGets, 1u);
    EXPECT_EQ(stats.objectStore.cacheMisses, 1u);
    EXPECT_EQ(stats.objectStore.cacheGetTotalBytes, Content.size());
}

// Failures that must reach the caller as they are: no fallback, no counter, no state change.
TEST_F(ObjectStoreRouterTest, CacheFailuresThatMayNotFallBackReachTheCaller)
{
    using namespace ObjectStoreRouterTestLocal;
    struct Row
    {
        const char* name;
        StandInObjectStoreControl::ErrorThrower error;
        bool cacheOnly;
        bool directLost;
        bool byUrl;
    };
    // Each of the first three rows takes away one condition for falling back: permission to leave
    // the cache, a direct store that is up, or an error of the store family. The last repeats the
    // first for a read by URL.
    const Row rows[] = {
        {"cache only", StandInObjectStoreControl::StoreError(true), true, false, false},
        {"direct lost", StandInObjectStoreControl::StoreError(true), false, true, false},
        {"not a store error", StandInObjectStoreControl::NonStoreError(), false, false, false},
        {"url, cache only", StandInObjectStoreControl::StoreError(true), true, false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        world = std::make_shared<World>();
        world->storage->CreateBucket(Bucket);
        world->storage->Put(Bucket, Key, MemRange(Content.data(), Content.size()));
        world->storage->SetUrl(Url, {Content, std::nullopt});
        if (row.directLost)
        {
            FailProbes("Direct");
        }
        Start(Proxy);
        const std::string prefix = row.byUrl ? "Http" : "";
        world->Of(prefix + "Cache")
            .FailNthCall(row.byUrl ? StandInOperation::UrlRead : StandInOperation::GetObject, 1,
                         row.error);
        GetObjectOptions options;
        options.cacheOnly = row.cacheOnly;
        auto read = SendRead(options, row.byUrl);
        system.RunUntilIdle();
        try
        {
            read.get();
            ADD_FAILURE() << "the read was served";
        }
        catch (const std::exception& error)
        {
            EXPECT_NE(std::string(error.what()).find("Stand-in"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(TheRouter().GetCacheState(), State::Established);
        EXPECT_EQ(Stats(), RouterStats{});
        system.StopActor(router, 300);
    }
}

// Reads by URL fall back whatever the direct store's probes say.
TEST_F(ObjectStoreRouterTest, AUrlReadFallsBackEvenWhileTheDirectStoreIsLost)
{
    using namespace ObjectStoreRouterTestLocal;
    FailProbes("Direct");
    Start(Proxy);
    LogCapture capture;
    // The fault is on the URL cache store, so the read is repeated on "HttpDirect" although the
    // state found for "Direct" stays Lost.
    world->Of("HttpCache").FailNthCall(StandInOperation::UrlRead, 1);

    EXPECT_EQ(Read({}, true), Content);
    EXPECT_EQ(Stats().httpStore.cacheGetFallbacks, 1u);
    EXPECT_EQ(Stats().httpStore.directGets, 1u);
    EXPECT_EQ(TheRouter().GetDirectState(), State::Lost);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Cache HTTP GetObject failed, falling back to direct: "));
}

// A read that arrives before the first check has ended waits for it, also when the probe fails,
// and then goes by the states it left.
TEST_F(ObjectStoreRouterTest, ReadsWaitForTheFirstHealthCheckEvenAFailedOne)
{
    using namespace ObjectStoreRouterTestLocal;
    for (const bool probeFails : {false, true})
    {
        SCOPED_TRACE(probeFails);
        world = std::make_shared<World>();
        world->storage->CreateBucket(Bucket);
        world->storage->Put(Bucket, Key, MemRange(Content.data(), Content.size()));
        // The probe ends at virtual time 100, so the read must still be open at 99 and be answered
        // at 100.
        world->Of("Direct").SetDelay(StandInOperation::BucketOperation, 100);
        if (probeFails)
        {
            FailProbes("Direct");
        }
        // Does not settle, so the read is sent while the first check is still under way.
        Start(std::nullopt, false);
        auto read = SendRead({});
        system.AdvanceTime(99);
        // A wait of zero only looks at the future and does not block the thread the actors need.
        EXPECT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        system.AdvanceTime(1);
        // Ends the test if the read is still open, since get() would then block the only thread
        // that runs the actors.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        if (probeFails)
        {
            EXPECT_THROW(read.get(), ObjectStoreInaccessibleException);
        }
        else
        {
            EXPECT_EQ(read.get().GetSize(), Content.size());
        }
        system.StopActor(router, 300);
    }
}

// The health loop: a run of failed probes logs the loss once, the first success after it once;
// under DirectOnly the cache store is never probed.
TEST_F(ObjectStoreRouterTest, ProbeStateChangesAreLoggedOncePerChange)
{
    using namespace ObjectStoreRouterTestLocal;
    // Captures before Start, because the first check is the one that finds the loss.
    LogCapture capture;
    FailProbes("Direct");
    Start(std::nullopt);
    system.AdvanceTime(Interval * 3);
    // One probe at the start and one for each of the three intervals.
    EXPECT_EQ(world->Of("Direct").Calls(StandInOperation::BucketOperation), 4u);
    EXPECT_EQ(CountRecords(capture, LogLevel::Warning, "Direct connection lost"), 1u);
    EXPECT_THROW(Read(), ObjectStoreInaccessibleException);

    world->Of("Direct").ClearFaults();
    // Three more probes succeed, yet one record is expected, as only the first of them changes the
    // state.
    system.AdvanceTime(Interval * 3);
    EXPECT_EQ(CountRecords(capture, LogLevel::Notice, "Direct connection established"), 1u);
    EXPECT_EQ(CountRecords(capture, LogLevel::Warning, "Direct connection lost"), 1u);
    EXPECT_EQ(world->Of("Cache").Calls(StandInOperation::BucketOperation), 0u);
    EXPECT_EQ(Read(), Content);
}

// Settings reach all four stores whatever the policy; a store that refuses does not fail the
// call and does not keep the others from theirs.
TEST_F(ObjectStoreRouterTest, ConnectionSettingsGoToAllFourStoresUnderEitherPolicy)
{
    using namespace ObjectStoreRouterTestLocal;
    for (const bool withCache : {false, true})
    {
        SCOPED_TRACE(withCache);
        world = std::make_shared<World>();
        world->storage->CreateBucket(Bucket);
        // Only Reconfigure and the remote cache change heed this list, so "Cache" still takes the
        // concurrency change and the reset below.
        world->refusing = {"Cache"};
        Start(withCache ? std::optional(Proxy) : std::nullopt);
        const ConnectionParams params{{"endpoint", "s3.example"}};
        Call(system, router, &ObjectStoreConfig::Reconfigure, params);
        Call(system, router, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{4, 2});
        Call(system, router, &ObjectStoreConfig::ResetConnections);
        for (const char* role : {"Direct", "Cache", "HttpDirect", "HttpCache"})
        {
            SCOPED_TRACE(role);
            const bool refused = std::string(role) == "Cache";
            EXPECT_EQ(world->Of(role).Reconfigurations().size(), refused ? 0u : 1u);
            EXPECT_EQ(world->Of(role).ConcurrencyChanges(),
                      std::vector<ObjectStoreConcurrency>{(ObjectStoreConcurrency{4, 2})});
            EXPECT_EQ(world->Of(role).ConnectionResets(), 1u);
        }
        // The router answers with the new parameters although one store refused them.
        EXPECT_EQ(Call(system, router, &ObjectStoreConfig::GetConnectionParams), params);
        system.StopActor(router, 300);
    }
}

// The remote cache configuration: both cache stores are told every time, the policy follows the
// configuration's presence and is logged only when it changes; a refusal keeps the policy.
TEST_F(ObjectStoreRouterTest, RemoteCacheChangesSetThePolicyOnlyWhenBothCacheStoresTookThem)
{
    using namespace ObjectStoreRouterTestLocal;
    LogCapture capture;
    Start(std::nullopt);
    EXPECT_EQ(world->builtWith.at("Cache"), std::nullopt);
    const std::optional<RemoteCacheConfiguration> present(Proxy);
    Call(system, router, &RemoteCacheControl::ChangedRemoteCacheConfiguration, present);
    // The same configuration again: both stores are told a second time, but the policy stays and
    // is not logged again.
    Call(system, router, &RemoteCacheControl::ChangedRemoteCacheConfiguration, present);
    EXPECT_EQ(TheRouter().GetPolicy(), RoutingPolicy::PreferCache);
    EXPECT_EQ(CountRecords(capture, LogLevel::Info, "Changed policy to: PreferCache"), 1u);
    EXPECT_EQ(world->told["Cache"].size(), 2u);
    EXPECT_EQ(world->told["HttpCache"].size(), 2u);
    // The cache store is used only once a probe has found it.
    EXPECT_EQ(Read(), Content);
    // Without a configuration the cache was not probed, so the new policy alone does not send the
    // read there; the probe of the next interval does.
    EXPECT_EQ(Stats().objectStore.directGets, 1u);
    system.AdvanceTime(Interval);
    EXPECT_EQ(Read(), Content);
    EXPECT_EQ(Stats().objectStore.cacheGets, 1u);

    world->refusing = {"Cache"};
    const std::optional<RemoteCacheConfiguration> absent;
    EXPECT_THROW(Call(system, router, &RemoteCacheControl::ChangedRemoteCacheConfiguration, absent),
                 ObjectStoreException);
    EXPECT_EQ(TheRouter().GetPolicy(), RoutingPolicy::PreferCache);
    // Still 2: the refusal by "Cache" ended the change before "HttpCache" was told, so neither
    // store has taken the new configuration.
    EXPECT_EQ(world->told["HttpCache"].size(), 2u);
}

// Stopping logs the counters at debug level, stops the stores in order and ends the loop.
TEST_F(ObjectStoreRouterTest, StopStopsTheFourStoresInOrderAndEndsTheHealthLoop)
{
    using namespace ObjectStoreRouterTestLocal;
    LogCapture capture;
    Start(Proxy);
    EXPECT_EQ(world->builtWith.at("Cache"), Proxy);
    EXPECT_EQ(world->builtWith.at("HttpCache"), Proxy);
    EXPECT_EQ(world->builtWith.at("Direct"), std::nullopt);
    // The stores are actors of their own, found by name; those for URLs have "HttpRouter" in front
    // instead of "Router".
    EXPECT_TRUE(system.GetActor("Router.Direct"));
    EXPECT_TRUE(system.GetActor("HttpRouter.Cache"));
    Read();
    system.StopActor(router, 300);
    EXPECT_EQ(world->stopped,
              (std::vector<std::string>{"Direct", "Cache", "HttpDirect", "HttpCache"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                 "Stopping. Stats - Direct GETs: 0, Cache GETs: 1, Cache GET "
                                 "fallbacks: 0"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Stopping. HTTP Stats - Direct GETs: 0"));
    // Taken after the stop, so a probe in the four intervals that follow would show as a higher
    // count.
    const auto probes = world->Of("Direct").Calls(StandInOperation::BucketOperation);
    system.AdvanceTime(Interval * 4);
    EXPECT_EQ(world->Of("Direct").Calls(StandInOperation::BucketOperation), probes);
    EXPECT_FALSE(system.GetActor("Router.Direct"));
}

// Everything but reads goes to the direct stores, whatever the states.
TEST_F(ObjectStoreRouterTest, OtherOperationsGoToTheDirectStores)
{
    using namespace ObjectStoreRouterTestLocal;
    Start(Proxy);
    // The range sent below points into this string, which must outlive the call.
    const std::string data = "new";
    Call(system, router, &ObjectStore::PutObject, Bucket, std::string("k2"),
         MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    EXPECT_EQ(Call(system, router, &ObjectStore::HeadObject, Bucket, Key).size, Content.size());
    EXPECT_EQ(Call(system, router, &HttpObjectStore::FetchHttpFileSize, Url).size, Content.size());
    EXPECT_EQ(world->Of("Direct").Calls(StandInOperation::PutObject), 1u);
    EXPECT_EQ(world->Of("Direct").Calls(StandInOperation::HeadObject), 1u);
    EXPECT_EQ(world->Of("HttpDirect").Calls(StandInOperation::UrlRead), 1u);
    // The cache store does get probes, so equal counts mean that bucket operations were all it was
    // asked for.
    EXPECT_EQ(world->Of("Cache").Calls(StandInOperation::Any),
              world->Of("Cache").Calls(StandInOperation::BucketOperation));
}

// A store that cannot be made fails the router's start, and the stores made before it do not
// stay behind as actors nobody stops.
TEST_F(ObjectStoreRouterTest, AStoreThatCannotBeMadeFailsTheStartAndLeavesNoStore)
{
    using namespace ObjectStoreRouterTestLocal;
    // The direct store is made without a configuration and passes; the cache store gets one and
    // throws. The failure thus comes at the fourth store, when three already exist.
    auto failing =
        [](const std::optional<RemoteCacheConfiguration>& configuration) -> std::unique_ptr<Actor> {
        if (configuration)
        {
            throw std::runtime_error("no URL store through the cache");
        }
        return std::make_unique<StandInObjectStoreActor>(
            std::make_shared<StandInObjectStorage>(),
            std::make_shared<StandInObjectStoreControl>());
    };
    router = system.CreateActorOf(&system.GetDispatcher(), "Router", [&] {
        return std::make_unique<ObjectStoreRouter>(FactoryOf(world, ""), failing, Proxy, Bucket, "",
                                                   Interval);
    });
    system.RunUntilIdle();
    // The failed start does not throw at the place of creation; the test sees it through the first
    // call sent to the router.
    EXPECT_THROW(Read(), std::exception);
    EXPECT_EQ(world->stopped, (std::vector<std::string>{"Cache", "Direct"}));
    for (const char* name : {"Router.Direct", "Router.Cache", "HttpRouter.Direct"})
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
}
