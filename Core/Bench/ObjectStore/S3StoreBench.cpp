// The S3 store against plain libcurl, in one run, on the same s3rver peer: PutObject and
// GetObject of 256 KiB and 4 MiB with 1, 8 and 32 requests in flight through the store actor
// (signing, the request layer, the engine, the actor's answers), beside the same transfers as
// bare libcurl multi requests; and the cost of signing one request beside the bare HMAC-SHA256
// chain of a signature. Compare the bytes per second of each Store/Curl pair; the *Ratio
// benchmarks alternate the store's batch and libcurl's in one loop, so that both meet the same
// load on the machine, and report the counter "ratio": the store's throughput divided by
// libcurl's (1.0 = no overhead).
//
// Needs s3rver (scripts/install-deps.sh): run with ZT_TESTS_ROOT=<repo>/Core/Tests, or ZT_S3RVER
// set to the program.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "ObjectStore/CurlTransferBatch.h"
#include "ObjectStore/S3Store/S3Store.h"
#include "ObjectStore/S3Store/SigV4Signer.h"
#include "ObjectStore/S3rverStore.h"
#include "ObjectStore/StoreTransferBatch.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace S3StoreBenchLocal {

// The store runs on a two-thread actor system, as in a client, and the benchmark's thread waits
// for its answers: a completion is taken up as soon as the store's answer arrives.
struct Peer
{
    Peer()
        : s3(S3rverPeer::Shared())
        , bucket(S3rverPeer::FreshBucketName("bench"))
        , system(std::make_unique<ClientDispatcher>(2))
    {
        Boto3(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey).CreateBucket(bucket);
        store = S3rverStore::Create(system, s3, "S3StoreBench", ObjectStoreConcurrency{32, 32});
    }

    ~Peer() { system.StopActor(store, 30); }

    std::string Url(const std::string& key) const { return s3.Url() + "/" + bucket + "/" + key; }

    S3rverPeer& s3;
    std::string bucket;
    ActorSystem system;
    ActorRef store;
};

Peer& GetPeer()
{
    static Peer peer;
    return peer;
}

// One batch of writes or reads through the store actor.
class StoreBatch : public StoreTransferBatch
{
public:
    StoreBatch(Peer& peer, std::size_t size, int inFlight)
        : StoreTransferBatch(peer.store, peer.bucket, size, inFlight)
    {}
};

// The same batch as bare libcurl multi requests (unsigned: the peer takes anonymous requests).
class CurlBatch : public CurlTransferBatch
{
public:
    CurlBatch(Peer& peer, std::size_t size, int inFlight)
        : CurlTransferBatch(
              [&peer, size](int slot) { return peer.Url(BenchObjectKey(size, slot)); }, size,
              inFlight)
    {}
};

void CountTransfers(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(1) * state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

template <typename Batch>
void Transfer(benchmark::State& state, bool upload)
{
    Batch batch(GetPeer(), static_cast<std::size_t>(state.range(0)),
                static_cast<int>(state.range(1)));
    for (auto _ : state)
    {
        batch.Run(upload);
    }
    CountTransfers(state);
}

void StorePut(benchmark::State& state)
{
    Transfer<StoreBatch>(state, true);
}

void StoreGet(benchmark::State& state)
{
    Transfer<StoreBatch>(state, false);
}

void CurlPut(benchmark::State& state)
{
    Transfer<CurlBatch>(state, true);
}

void CurlGet(benchmark::State& state)
{
    Transfer<CurlBatch>(state, false);
}

// The store's batch and libcurl's alternately, with both throughputs and their ratio.
void Ratio(benchmark::State& state, bool upload)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    StoreBatch store(GetPeer(), size, inFlight);
    CurlBatch curl(GetPeer(), size, inFlight);
    MeasureAlternately(state, store, curl, upload, inFlight, size);
}

void PutRatio(benchmark::State& state)
{
    Ratio(state, true);
}

void GetRatio(benchmark::State& state)
{
    Ratio(state, false);
}

void SignRequest(benchmark::State& state)
{
    const SigV4Signer signer("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                             "s3");
    const SigV4Request request{"GET",
                               "/bucket/0123456789abcdef/0000000000000042",
                               {},
                               {{"host", "s3.amazonaws.com"},
                                {"range", "bytes=0-4194303"},
                                {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
                                {"x-amz-date", "20240102T030405Z"}},
                               "UNSIGNED-PAYLOAD"};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(signer.Authorization(request, "20240102T030405Z"));
    }
}

// The HMAC-SHA256 chain of one signature without its key cache: four derivations and the
// signature itself.
void BareHmacChain(benchmark::State& state)
{
    const std::string stringToSign(200, 's');
    for (auto _ : state)
    {
        std::string key = HmacSha256("AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20240102");
        key = HmacSha256(key, "us-east-1");
        key = HmacSha256(key, "s3");
        key = HmacSha256(key, "aws4_request");
        benchmark::DoNotOptimize(HmacSha256(key, stringToSign));
    }
}

void Transfers(benchmark::internal::Benchmark* benchmark)
{
    for (std::int64_t size : {256 * 1024, 4 * 1024 * 1024})
    {
        for (std::int64_t inFlight : {1, 8, 32})
        {
            benchmark->Args({size, inFlight});
        }
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace S3StoreBenchLocal

BENCHMARK(S3StoreBenchLocal::StorePut)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::CurlPut)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::StoreGet)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::CurlGet)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::PutRatio)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::GetRatio)->Apply(S3StoreBenchLocal::Transfers);
BENCHMARK(S3StoreBenchLocal::SignRequest);
BENCHMARK(S3StoreBenchLocal::BareHmacChain);
