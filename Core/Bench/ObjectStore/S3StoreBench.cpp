// The S3 store against plain libcurl, in one run, on the same s3rver peer: PutObject and
// GetObject of 256 KiB and 4 MiB with 1, 8 and 32 requests in flight through the store actor
// (signing, the request layer, the engine, the actor's answers), beside the same transfers as
// bare libcurl multi requests; and the cost of signing one request beside the bare HMAC-SHA256
// chain of a signature. Compare the bytes per second of each Store/Curl pair.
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

void StorePut(benchmark::State& state)
{
    Peer& peer = GetPeer();
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    std::string data(size, 'd');
    for (auto _ : state)
    {
        std::vector<std::future<void>> calls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            calls.push_back(ActorsTest::SendCall(
                0, peer.store, &ObjectStore::PutObject, peer.bucket, Key(size, slot),
                MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None));
        }
        for (auto& call : calls)
        {
            call.get();
        }
    }
    state.SetBytesProcessed(state.iterations() * inFlight * static_cast<std::int64_t>(size));
    state.SetItemsProcessed(state.iterations() * inFlight);
}

void StoreGet(benchmark::State& state)
{
    Peer& peer = GetPeer();
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    std::vector<std::vector<char>> memory(inFlight, std::vector<char>(size));
    std::vector<std::unique_ptr<BasicMutableBuffer>> buffers;
    for (auto& bytes : memory)
    {
        buffers.push_back(std::make_unique<BasicMutableBuffer>(bytes.data(), bytes.size()));
    }
    for (auto _ : state)
    {
        std::vector<std::future<MemRange>> calls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            calls.push_back(ActorsTest::SendCall(0, peer.store, &ObjectStore::GetObject,
                                                 peer.bucket, Key(size, slot), buffers[slot].get(),
                                                 std::uint64_t(0), GetObjectOptions{}));
        }
        for (auto& call : calls)
        {
            benchmark::DoNotOptimize(call.get());
        }
    }
    state.SetBytesProcessed(state.iterations() * inFlight * static_cast<std::int64_t>(size));
    state.SetItemsProcessed(state.iterations() * inFlight);
}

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

// The same transfers as bare libcurl multi requests on one reused multi handle (unsigned: the
// peer takes anonymous requests).
void Curl(benchmark::State& state, bool upload)
{
    Peer& peer = GetPeer();
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto inFlight = static_cast<int>(state.range(1));
    std::string data(size, 'd');
    std::vector<std::vector<char>> memory(inFlight, std::vector<char>(size));
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles(inFlight);
    for (auto& handle : handles)
    {
        handle = curl_easy_init();
    }
    for (auto _ : state)
    {
        std::vector<Upload> uploads(inFlight, Upload{&data});
        std::vector<Download> downloads;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            downloads.push_back(Download{memory[slot].data(), size});
        }
        std::vector<std::string> urls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            urls.push_back(peer.Url(Key(size, slot)));
            CURL* easy = handles[slot];
            curl_easy_setopt(easy, CURLOPT_URL, urls.back().c_str());
            if (upload)
            {
                curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadUpload);
                curl_easy_setopt(easy, CURLOPT_READDATA, &uploads[slot]);
            }
            else
            {
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            }
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteDownload);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &downloads[slot]);
            curl_multi_add_handle(multi, easy);
        }
        int running = inFlight;
        while (running > 0)
        {
            curl_multi_perform(multi, &running);
            if (running > 0)
            {
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            }
        }
        for (CURL* easy : handles)
        {
            curl_multi_remove_handle(multi, easy);
        }
    }
    for (CURL* easy : handles)
    {
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    state.SetBytesProcessed(state.iterations() * inFlight * static_cast<std::int64_t>(size));
    state.SetItemsProcessed(state.iterations() * inFlight);
}

void CurlPut(benchmark::State& state)
{
    Curl(state, true);
}

void CurlGet(benchmark::State& state)
{
    Curl(state, false);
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
BENCHMARK(S3StoreBenchLocal::SignRequest);
BENCHMARK(S3StoreBenchLocal::BareHmacChain);
