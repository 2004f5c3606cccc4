// A started S3 filespace on the stand-in hub and s3rver whose "Corvelle.Location" names a
// forwarding cache proxy in front of s3rver: reads of the filespace's objects go through the
// proxy while the location is set, and straight to s3rver again once it is cleared.

#include "Actors/ExternalQuery.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Time/MonotonicClock.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/RemoteCache/RemoteCacheActor.h"
#include "ObjectStore/RemoteCache/RouterStats.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace FileSystemClientRemoteCacheTestLocal {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;

// One object is stored under this prefix and read three ways: direct, through the proxy, and
// direct again. The fixture brings up the bucket, the seed and the hub, and the test then starts
// the client, switches the location and reads. Since the bytes are the same by either road, the
// router's counters and the proxy's own counts tell which road a read took. A location change
// reaches the router with a delay, so each switch is polled before exact counts are compared.
constexpr const char* Prefix = "corvelle";

// Polls for up to a minute: the router takes the cache store once its health check has seen it.
bool Within(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the deadline, so it runs at least once. It may run many
    // times, so it must bear repeating.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The constructor leaves a hub running on the seeded filespace but no client; a test calls
// StartAsAdministrator before it asks the system for the client's actors.
class FileSystemClientRemoteCacheTest : public FileSystemClientEndToEndFixture
{
protected:
    FileSystemClientRemoteCacheTest()
        : s3(S3rverPeer::Shared())
        , boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
        , bucket(S3rverPeer::FreshBucketName("corvelle"))
        , proxy(s3.Port())
    {
        // The bucket has to exist before the seed is made, as the S3 store does not create one.
        boto.CreateBucket(bucket);
        HubTest::SeedFilespaceParams seedParams;
        seedParams.fixtureFile = service.FixtureFile();
        seedParams.storeType = "s3";
        seedParams.bucketName = bucket;
        // The filespace's own endpoint is s3rver itself, so the proxy gets reads only through the
        // location setting.
        seedParams.endpoint = "http://" + s3.Endpoint();
        seedParams.objectPrefix = Prefix;
        seedParams.accessKeyId = S3rverPeer::accessKeyId;
        seedParams.secretKey = S3rverPeer::secretKey;
        seedParams.blockSizeKiB = 256;
        seed = HubTest::SeedFilespace(seedParams);
        // Both guards last until the constructor returns, so the hub is prepared and started under
        // the seed's versions.
        const ScopedFilespaceVersion seedVersion(seed->version);
        const ScopedKeyStackVersion seedKeyStack(MakeKeyStackVersion(seed->version));
        StartHub(HubTest::PrepareSeededHub(*seed, scratch.Path() / "hub", tokenKey));
    }

    void StartAsAdministrator()
    {
        // Switched before the start, because the login reads the administrator flag.
        service.Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
        Client([](FileSystemClientParams params) {
            params.timeSyncProxyFactory = MakeTimeSyncProxy;
            params.monotonicClockFactory = CreateMonotonicClock;
            params.auditorParamsCustomizer = [](AuditorParams&) {};
            params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams& pipeline) {
                pipeline.useInMemStore = true;
            };
            return std::make_unique<FileSystemClient>(std::move(params));
        }).Start(WebServiceCredentials(), StartOptions());
    }

    void SetLocation(const std::string& location)
    {
        // Returns once the configuration manager has answered, which can be before the router
        // changes its road. An empty location clears the setting.
        ExternalQuery<>::AwaitCall(
            0, system.GetActor("ClientConfigManager"), &ConfigManagerBase::SetLocalConfig,
            Config::SettingList{Config::Setting("Corvelle.Location", location)},
            ConfigManagerBase::CallerKind::User);
    }

    // One read of the object through the scheduler, as the log store reads; returns its bytes.
    std::string Read(const std::string& key)
    {
        // The memory outlives the awaited call, and the bytes are copied into the string before it
        // goes. 64 bytes are enough for the test's 17-byte object.
        std::vector<char> memory(64);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        BasicMutableBuffer* target = &buffer;
        const MemRange read = ExternalQuery<>::AwaitCall(
            0, system.GetActor("ObjectScheduler"), &ObjectStore::GetObject, bucket, key, target,
            std::uint64_t{0}, GetObjectOptions{});
        return std::string(read.GetData(), read.GetSize());
    }

    RoutedGetStats Stats()
    {
        // Each call is a fresh snapshot, so a change is shown by comparing two of them.
        return ExternalQuery<>::AwaitCall(0, system.GetActor("ObjectScheduler"),
                                          &RouterStatsProvider::GetRouterStats)
            .objectStore;
    }

    // Declared before boto and proxy, which are initialised from its URL and port. The peer is
    // shared and not owned here; the fresh bucket name keeps this test's objects apart.
    S3rverPeer& s3;
    Boto3 boto;
    std::string bucket;
    ForwardingCacheProxy proxy;
};

TEST_P(FileSystemClientRemoteCacheTest, TheLocationSendsReadsThroughTheProxyAndClearedDirect)
{
    StartAsAdministrator();
    const ActorRef remoteCache = system.GetActor(RemoteCacheActor::ActorName);
    ASSERT_NE(remoteCache, nullptr);
    const std::string key = std::string(Prefix) + "/corvelle-object";
    // Written straight to s3rver, so the proxy has not seen the object before its first read.
    boto.PutObject(bucket, key, "through the cache");

    // No location: direct.
    EXPECT_EQ(Read(key), "through the cache");
    EXPECT_EQ(Stats().cacheGets, 0u);
    EXPECT_GE(Stats().directGets, 1u);
    EXPECT_EQ(proxy.Forwarded(), 0u);
    EXPECT_FALSE(ExternalQuery<>::AwaitCall(0, remoteCache, &RemoteCacheBase::IsEnabled));

    SetLocation(proxy.Location());
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, remoteCache, &RemoteCacheBase::IsEnabled));
    // Each attempt takes its own snapshot. While reads still go direct, cacheGets stays at 0, and
    // 0 > 0 fails although the bytes match; the first routed read makes it 1 and passes.
    EXPECT_TRUE(Within([&] {
        const std::uint64_t before = Stats().cacheGets;
        return Read(key) == "through the cache" && Stats().cacheGets > before;
    }));
    EXPECT_EQ(Stats().cacheGetFallbacks, 0u);
    EXPECT_GE(proxy.Misses(), 1u);
    // The next read of the same object is the proxy's hit, and the router counts it so.
    const RoutedGetStats cached = Stats();
    const std::uint64_t hits = proxy.Hits();
    EXPECT_EQ(Read(key), "through the cache");
    // Exact, unlike the polled checks: one read adds one get and one hit, so no other read may be
    // put between the snapshot and here.
    EXPECT_EQ(Stats().cacheGets, cached.cacheGets + 1);
    EXPECT_EQ(Stats().cacheHits, cached.cacheHits + 1);
    EXPECT_EQ(proxy.Hits(), hits + 1);

    // Cleared: the router goes direct again and the proxy sees no more reads.
    SetLocation("");
    // A read that still takes the proxy raises cacheGets or the forwarded count and fails that
    // attempt; the next one starts from new snapshots.
    EXPECT_TRUE(Within([&] {
        const RoutedGetStats before = Stats();
        const std::uint64_t forwarded = proxy.Forwarded();
        return Read(key) == "through the cache" && Stats().directGets > before.directGets &&
               Stats().cacheGets == before.cacheGets && proxy.Forwarded() == forwarded;
    }));
    // Taken anew after the switch has settled, to show that a further read leaves the proxy alone
    // too.
    const std::uint64_t forwarded = proxy.Forwarded();
    EXPECT_EQ(Read(key), "through the cache");
    EXPECT_EQ(proxy.Forwarded(), forwarded);
}

INSTANTIATE_TEST_SUITE_P(Roads, FileSystemClientRemoteCacheTest, testing::Values(HubRoad::Direct),
                         FileSystemClientTesting::RoadName);

} // namespace FileSystemClientRemoteCacheTestLocal
