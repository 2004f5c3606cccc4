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
#include "ObjectStore/S3Store/S3Store.h"
#include "ObjectStore/S3Store/SigV4Signer.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <curl/curl.h>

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
        ObjectStoreProviderConfig config;
        config.provider = "aws";
        config.region = "us-east-1";
        config.endpoint = s3.Endpoint();
        config.useHttps = false;
        config.accessKeyId = S3rverPeer::accessKeyId;
        config.secretKey = S3rverPeer::secretKey;
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "S3StoreBench", [config] {
            return std::make_unique<S3Store>(config, ObjectStoreConcurrency{32, 32},
                                             StorageClass::Standard, std::nullopt);
        });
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

std::string Key(std::size_t size, int slot)
{
    return "bench-" + std::to_string(size) + "-" + std::to_string(slot);
}

// One batch of `inFlight` writes or reads of `size` bytes each through the store actor, each
// with memory of its own kept across batches.
class StoreBatch
{
public:
    StoreBatch(Peer& peer, std::size_t size, int inFlight)
        : m_peer(peer)
        , m_size(size)
        , m_data(size, 'd')
        , m_memory(inFlight, std::vector<char>(size))
    {
        for (auto& bytes : m_memory)
        {
            m_buffers.push_back(std::make_unique<BasicMutableBuffer>(bytes.data(), bytes.size()));
        }
    }

    void Run(bool upload)
    {
        const int inFlight = static_cast<int>(m_buffers.size());
        if (upload)
        {
            std::vector<std::future<void>> calls;
            for (int slot = 0; slot < inFlight; ++slot)
            {
                calls.push_back(ActorsTest::SendCall(
                    0, m_peer.store, &ObjectStore::PutObject, m_peer.bucket, Key(m_size, slot),
                    MemRange(m_data.data(), m_data.size()), ObjectStoreRetryStrategy::None));
            }
            for (auto& call : calls)
            {
                call.get();
            }
            return;
        }
        std::vector<std::future<MemRange>> calls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            calls.push_back(ActorsTest::SendCall(
                0, m_peer.store, &ObjectStore::GetObject, m_peer.bucket, Key(m_size, slot),
                m_buffers[slot].get(), std::uint64_t(0), GetObjectOptions{}));
        }
        for (auto& call : calls)
        {
            benchmark::DoNotOptimize(call.get());
        }
    }

private:
    Peer& m_peer;
    std::size_t m_size;
    std::string m_data;
    std::vector<std::vector<char>> m_memory;
    std::vector<std::unique_ptr<BasicMutableBuffer>> m_buffers;
};

struct Upload
{
    const std::string* data;
    std::size_t sent = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto& upload = *static_cast<Upload*>(user);
    const size_t length = std::min(size * count, upload.data->size() - upload.sent);
    std::memcpy(buffer, upload.data->data() + upload.sent, length);
    upload.sent += length;
    return length;
}

struct Download
{
    char* begin;
    std::size_t size;
    std::size_t written = 0;
};

size_t WriteDownload(char* data, size_t size, size_t count, void* user)
{
    auto& download = *static_cast<Download*>(user);
    const size_t length = size * count;
    if (download.written + length > download.size)
    {
        return 0;
    }
    std::memcpy(download.begin + download.written, data, length);
    download.written += length;
    return length;
}

// The same batch as bare libcurl multi requests on one reused multi handle and one easy handle
// per slot (unsigned: the peer takes anonymous requests).
class CurlBatch
{
public:
    CurlBatch(Peer& peer, std::size_t size, int inFlight)
        : m_peer(peer)
        , m_size(size)
        , m_data(size, 'd')
        , m_memory(inFlight, std::vector<char>(size))
        , m_multi(curl_multi_init())
        , m_handles(inFlight)
    {
        for (auto& handle : m_handles)
        {
            handle = curl_easy_init();
        }
    }

    ~CurlBatch()
    {
        for (CURL* easy : m_handles)
        {
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(m_multi);
    }

    CurlBatch(const CurlBatch&) = delete;
    CurlBatch& operator=(const CurlBatch&) = delete;

    void Run(bool upload)
    {
        const int inFlight = static_cast<int>(m_handles.size());
        std::vector<Upload> uploads(inFlight, Upload{&m_data});
        std::vector<Download> downloads;
        std::vector<std::string> urls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            downloads.push_back(Download{m_memory[slot].data(), m_size});
            urls.push_back(m_peer.Url(Key(m_size, slot)));
        }
        for (int slot = 0; slot < inFlight; ++slot)
        {
            CURL* easy = m_handles[slot];
            curl_easy_setopt(easy, CURLOPT_URL, urls[slot].c_str());
            if (upload)
            {
                curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_size));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadUpload);
                curl_easy_setopt(easy, CURLOPT_READDATA, &uploads[slot]);
            }
            else
            {
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            }
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteDownload);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &downloads[slot]);
            curl_multi_add_handle(m_multi, easy);
        }
        int running = inFlight;
        while (running > 0)
        {
            curl_multi_perform(m_multi, &running);
            if (running > 0)
            {
                curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
            }
        }
        for (CURL* easy : m_handles)
        {
            curl_multi_remove_handle(m_multi, easy);
        }
    }

private:
    Peer& m_peer;
    std::size_t m_size;
    std::string m_data;
    std::vector<std::vector<char>> m_memory;
    CURLM* m_multi;
    std::vector<CURL*> m_handles;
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
    using Clock = std::chrono::steady_clock;
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    StoreBatch store(GetPeer(), size, inFlight);
    CurlBatch curl(GetPeer(), size, inFlight);
    Clock::duration storeTime{};
    Clock::duration curlTime{};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        store.Run(upload);
        const auto middle = Clock::now();
        curl.Run(upload);
        storeTime += middle - start;
        curlTime += Clock::now() - middle;
    }
    const double bytes = static_cast<double>(state.iterations()) * inFlight * size;
    const auto megabytesPerSecond = [bytes](Clock::duration time) {
        return bytes / std::chrono::duration<double>(time).count() / 1e6;
    };
    state.counters["store_MBps"] = megabytesPerSecond(storeTime);
    state.counters["curl_MBps"] = megabytesPerSecond(curlTime);
    state.counters["ratio"] =
        std::chrono::duration<double>(curlTime) / std::chrono::duration<double>(storeTime);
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
