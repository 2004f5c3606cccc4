/*
 * Runs an ObjectStoreRouter over real S3Store actors against an S3 peer, with a forwarding proxy
 * as the remote cache, and follows reads through the proxy, past it and back to it. RouterOverS3
 * builds the router and sends it calls, and its pump runs the actors on the test thread until the
 * awaited future or state is there. The test puts the object with Boto3 before the first read,
 * then stops and restarts the proxy and compares the router's counters along the way.
 */
#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "Common/Buffers/MutableBuffer.h"
#include "ObjectStore/ObjectStoreRouter/ObjectStoreRouter.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace ObjectStoreRouterS3TestLocal {

constexpr std::uint64_t Interval = 500;

// The router over two S3 stores of the shared s3rver peer, the cache store reaching it through
// the forwarding proxy; the URL stores are stand-ins. The actors run on the test thread, and the
// virtual clock follows the real one while the rig waits.
class RouterOverS3
{
public:
    RouterOverS3(const std::string& bucket, const ForwardingCacheProxy& proxy)
        : bucket(bucket)
    {
        S3rverPeer& s3 = S3rverPeer::Shared();
        ObjectStoreProviderConfig config;
        config.region = "us-east-1";
        config.endpoint = s3.Endpoint();
        config.useHttps = false;
        config.accessKeyId = S3rverPeer::accessKeyId;
        config.secretKey = S3rverPeer::secretKey;
        // Both S3 stores come from this one factory with the same endpoint and credentials; the
        // cache argument is what sends one of them through the proxy.
        auto s3Factory = [config](const std::optional<RemoteCacheConfiguration>& cache) {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{4, 4},
                                             StorageClass::Standard, cache);
        };
        auto urlFactory = [](const std::optional<RemoteCacheConfiguration>&) {
            return std::make_unique<StandInObjectStoreActor>(
                std::make_shared<StandInObjectStorage>(),
                std::make_shared<StandInObjectStoreControl>());
        };
        const RemoteCacheConfiguration cache(proxy.Location());
        // The factories, the cache configuration and the bucket name are captured by copy, since
        // the constructor's locals end before the actor does.
        router = system.CreateActorOf(system.GetDefaultDispatcher(), "S3Router", [=] {
            return std::make_unique<ObjectStoreRouter>(s3Factory, urlFactory, cache, bucket, "",
                                                       Interval);
        });
    }

    // Runs the actors, the virtual clock following the real one, until `done` holds.
    void PumpUntil(const std::function<bool()>& done)
    {
        const auto start = std::chrono::steady_clock::now();
        // `start` bounds the whole wait, while `moved` marks how much real time the virtual clock
        // has already been given.
        auto moved = start;
        while (system.RunUntilIdle(), !done())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::seconds(60))
            {
                throw std::runtime_error("RouterOverS3: not done in time");
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - moved);
            if (elapsed.count() > 0)
            {
                system.AdvanceTime(elapsed.count());
                // Moves by the whole milliseconds handed over, not to `now`, so fractions are
                // carried on: after 1.7 ms the clock advances by 1 and the remaining 0.7 counts in
                // the next round.
                moved += elapsed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    template <typename R>
    R Pump(std::future<R>& future)
    {
        PumpUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return future.get();
    }

    // Reads the object whole; `servedByCache` and `cacheHit` tell how.
    std::string Read(const std::string& key, bool& servedByCache, bool& cacheHit)
    {
        MutableBuffer buffer(64);
        BasicMutableBuffer* target = &buffer;
        GetObjectOptions options;
        // The answer comes back through these pointers, so the caller's flags must live until the
        // read has ended, which Pump waits for.
        options.servedByCache = &servedByCache;
        options.cacheHit = &cacheHit;
        auto read = ActorsTest::SendCall(0, router, &ObjectStore::GetObject, bucket, key, target,
                                         std::uint64_t{0}, options);
        const MemRange range = Pump(read);
        return std::string(range.GetData(), range.GetSize());
    }

    RouterStats Stats()
    {
        auto stats = ActorsTest::SendCall(0, router, &RouterStatsProvider::GetRouterStats);
        return Pump(stats);
    }

    ObjectStoreConnectionState CacheState()
    {
        // Reads the actor's state directly instead of by message; the actors run on this thread,
        // so none of them is at work during the look.
        return dynamic_cast<ObjectStoreRouter&>(
                   dynamic_cast<LocalActorRef&>(*router).GetHost()->GetActor())
            .GetCacheState();
    }

    std::string bucket;
    TestActorSystem system;
    ActorRef router;
};

} // namespace ObjectStoreRouterS3TestLocal

// Reads go through the proxy and count its hits; with the proxy stopped they fall back to the
// peer itself; once the proxy is back a probe finds it and reads go through it again.
TEST(ObjectStoreRouterS3Test, ReadsGoThroughTheProxyFallBackWhenItStopsAndReturn)
{
    using namespace ObjectStoreRouterS3TestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const std::string bucket = S3rverPeer::FreshBucketName("router");
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    boto.CreateBucket(bucket);
    const std::string data = "block bytes behind a cache";
    boto.PutObject(bucket, "blocks/1", data);
    ForwardingCacheProxy proxy(s3.Port());
    RouterOverS3 rig(bucket, proxy);
    // Until a probe has found the cache, a read is not sure to go to the proxy, and the counts
    // below would not hold.
    rig.PumpUntil([&] { return rig.CacheState() == ObjectStoreConnectionState::Established; });

    bool served = false;
    // Starts out true, so that the miss of the first read shows only if the flag is really
    // written.
    bool hit = true;
    EXPECT_EQ(rig.Read("blocks/1", served, hit), data);
    EXPECT_TRUE(served);
    EXPECT_FALSE(hit);
    EXPECT_EQ(rig.Read("blocks/1", served, hit), data);
    EXPECT_TRUE(hit);
    EXPECT_EQ(proxy.Hits(), 1u);
    RouterStats stats = rig.Stats();
    EXPECT_EQ(stats.objectStore.cacheGets, 2u);
    EXPECT_EQ(stats.objectStore.cacheHits, 1u);
    EXPECT_EQ(stats.objectStore.cacheMisses, 1u);
    // Both proxied reads count, the miss as well as the hit: 2 * 26 = 52 bytes.
    EXPECT_EQ(stats.objectStore.cacheGetTotalBytes, 2 * data.size());

    proxy.Stop();
    EXPECT_EQ(rig.Read("blocks/1", served, hit), data);
    EXPECT_FALSE(served);
    EXPECT_EQ(rig.Read("blocks/1", served, hit), data);
    stats = rig.Stats();
    // Only the first read after the stop tried the cache and fell back; the second went straight
    // to the peer, and both count as direct.
    EXPECT_EQ(stats.objectStore.cacheGetFallbacks, 1u);
    EXPECT_EQ(stats.objectStore.directGets, 2u);

    proxy.Restart();
    rig.PumpUntil([&] { return rig.CacheState() == ObjectStoreConnectionState::Established; });
    EXPECT_EQ(rig.Read("blocks/1", served, hit), data);
    EXPECT_TRUE(served);
    // Two reads before the stop and this one; the attempt that failed was not counted as a cache
    // get.
    EXPECT_EQ(rig.Stats().objectStore.cacheGets, 3u);
}
