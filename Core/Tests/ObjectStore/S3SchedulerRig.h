#pragma once

// The scheduler over a real S3 store talking to a peer: SchedulerRig's "ObjectScheduler" with an
// S3Store actor below it in place of the stand-in, both on the rig's test actor system; the
// store's requests run on the network while SchedulerRig::Pump runs the actors.
//
//     S3SchedulerRig rig(S3SchedulerRig::ConfigFor(s3.Endpoint(), keyId, secret));
//     rig.StartOver(bucket);
//     std::vector<char> memory(100);
//     BasicMutableBuffer buffer(memory.data(), memory.size());
//     auto read = rig.SendGet(bucket, "key", buffer, ObjectStoreRetryStrategy::Retry);
//     const MemRange placed = rig.Pump(read);

#include "ObjectStore/S3Store/S3Store.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace S3SchedulerTest {

class S3SchedulerRig : public SchedulerTest::SchedulerRig
{
public:
    // Path-style, plain HTTP, region us-east-1.
    static ObjectStoreProviderConfig ConfigFor(const std::string& endpoint,
                                               const std::string& accessKeyId,
                                               const std::string& secretKey)
    {
        ObjectStoreProviderConfig config;
        config.provider = "aws";
        config.region = "us-east-1";
        config.endpoint = endpoint;
        config.useHttps = false;
        config.accessKeyId = accessKeyId;
        config.secretKey = secretKey;
        return config;
    }

    // Creates the store "S3Store" (which contacts nothing yet).
    explicit S3SchedulerRig(ObjectStoreProviderConfig config, S3StoreOptions options = {})
    {
        s3Store = system.CreateActorOf(system.GetDefaultDispatcher(), "S3Store",
                                       [config = std::move(config), options = std::move(options)] {
                                           return std::make_unique<S3Store>(
                                               config, ObjectStoreConcurrency{8, 8},
                                               StorageClass::Standard, std::nullopt, options);
                                       });
        system.RunUntilIdle();
    }

    // Starts the scheduler over the store; it probes `bucket` under "prefix" every
    // `pingIntervalMs` (by default not within a test's time).
    void StartOver(const std::string& bucket, std::uint64_t pingIntervalMs = 3600000,
                   std::unique_ptr<ProxyResolverBase> proxyResolver = nullptr)
    {
        SchedulerTest::SchedulerOptions options;
        options.downstream = s3Store;
        options.bucketName = bucket;
        options.pingInterval = pingIntervalMs;
        options.proxyResolver = std::move(proxyResolver);
        Start(std::move(options));
    }

    // A read through the scheduler, sent without running the actors.
    std::future<MemRange> SendGet(const std::string& bucket, const std::string& key,
                                  BasicMutableBuffer& buffer, ObjectStoreRetryStrategy retry,
                                  std::uint64_t offset = 0)
    {
        GetObjectOptions options;
        options.retry = retry;
        BasicMutableBuffer* target = &buffer;
        return Send(&ObjectStore::GetObject, bucket, key, target, offset, options);
    }

    // `data` must live until the write has ended.
    std::future<void> SendPut(const std::string& bucket, const std::string& key,
                              const std::string& data, ObjectStoreRetryStrategy retry)
    {
        return Send(&ObjectStore::PutObject, bucket, key, MemRange(data.data(), data.size()),
                    retry);
    }

    ObjectStoreScheduler::ConnectionState State()
    {
        return Run(
            [](SchedulerTest::SchedulerUnderTest& scheduler) { return scheduler.connectionState; });
    }

    ActorRef s3Store;
};

} // namespace S3SchedulerTest
