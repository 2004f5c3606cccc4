// The Azure store against plain libcurl, in one run, on the same azurite peer: PutObject and
// GetObject of 256 KiB and 4 MiB with 1 and 8 requests in flight through the store actor (Shared
// Key signing, the request layer, the engine, the completion pool, the actor's answers), beside
// the same transfers as bare libcurl multi requests on an account SAS URL. The benchmarks
// alternate the store's batch and libcurl's in one loop, so that both meet the same load on the
// machine, and report the counter "ratio": the store's throughput divided by libcurl's (1.0 =
// no overhead).
//
// Needs azurite (scripts/install-deps.sh): run with ZT_TESTS_ROOT=<repo>/Core/Tests, or
// ZT_AZURITE set to the program.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/CurlTransferBatch.h"
#include "ObjectStore/StoreTransferBatch.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace AzureStoreBenchLocal {

struct AzurePeer
{
    AzurePeer()
        : azurite(AzuritePeer::Shared())
        , container(AzuritePeer::FreshContainerName("bench"))
        , system(std::make_unique<ClientDispatcher>(2))
    {
        AzureBlobNode(azurite).CreateContainer(container);
        ObjectStoreProviderConfig config;
        config.provider = "azure";
        config.endpoint = azurite.EndpointSuffix();
        config.useHttps = false;
        config.accessKeyId = AzuritePeer::accountName;
        config.secretKey = AzuritePeer::accountKey;
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "AzureStoreBench", [config] {
            return std::make_unique<AzureStore>(false, config, false);
        });
        // The raw side may overwrite what it writes: read, create and write.
        AzureAccountSasPolicy policy;
        policy.expiry = std::chrono::system_clock::now() + std::chrono::hours(24);
        policy.permissions = "rcw";
        sas = AzureSharedKey(AzuritePeer::accountName, AzuritePeer::accountKey).AccountSas(policy);
    }

    ~AzurePeer() { system.StopActor(store, 30); }

    std::string SasUrl(const std::string& blob) const
    {
        return azurite.Url() + "/" + AzuritePeer::accountName + "/" + container + "/" + blob + "?" +
               sas;
    }

    AzuritePeer& azurite;
    std::string container;
    ActorSystem system;
    ActorRef store;
    std::string sas;
};

AzurePeer& GetAzurePeer()
{
    static AzurePeer peer;
    return peer;
}

void AzureRatio(benchmark::State& state, bool upload)
{
    AzurePeer& peer = GetAzurePeer();
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    StoreTransferBatch store(peer.store, peer.container, size, inFlight);
    CurlTransferBatch curl(
        [&peer, size](int slot) { return peer.SasUrl(BenchObjectKey(size, slot)); }, size, inFlight,
        {"x-ms-blob-type: BlockBlob", "x-ms-version: 2021-08-06", "Expect:"});
    // Reads need the blobs: the first round writes them.
    store.Run(true);
    MeasureAlternately(state, store, curl, upload, inFlight, size);
}

void AzurePutRatio(benchmark::State& state)
{
    AzureRatio(state, true);
}

void AzureGetRatio(benchmark::State& state)
{
    AzureRatio(state, false);
}

void AzureTransfers(benchmark::internal::Benchmark* benchmark)
{
    for (std::int64_t size : {256 * 1024, 4 * 1024 * 1024})
    {
        for (std::int64_t inFlight : {1, 8})
        {
            benchmark->Args({size, inFlight});
        }
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace AzureStoreBenchLocal

BENCHMARK(AzureStoreBenchLocal::AzurePutRatio)->Apply(AzureStoreBenchLocal::AzureTransfers);
BENCHMARK(AzureStoreBenchLocal::AzureGetRatio)->Apply(AzureStoreBenchLocal::AzureTransfers);
