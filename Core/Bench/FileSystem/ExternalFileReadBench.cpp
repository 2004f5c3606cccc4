// External files against the raw work they stand on, in one run.
//
// ColdSingleObjectReadVsCurl: a cold sequential read of a single-object external file (256 MiB
// by default; ZELTORANE_EXTERNAL_BENCH_MIB sets another size) through the facade of a chain
// client over s3rver, against a plain libcurl GET of the same presigned URL from the same
// s3rver into a buffer of the caller's. Each round links a new file to the one object (so no
// cache of the client holds its blocks; the client's caches are bypassed as well) and reads it
// whole in 1 MiB calls, and fetches the URL once; the two go first in turn. Counters:
// facade_MBps, curl_MBps and ratio (the facade's throughput over curl's; 1.0 = no overhead).
//
// PresignVsHmacChain: one presigned GET URL from the data store's generator, against the bare
// HMAC-SHA256 chain of OpenSSL that Signature Version 4 signs it with: the four HMACs of the
// signing key (date, region, service, "aws4_request") and the HMAC of a string-to-sign of the
// same length. Counters: presign_us, hmac_us and ratio (the chain's time over the generator's).
//
// s3rver comes from ZT_S3RVER or the repository's .deps (scripts/build.sh installs it); boto3
// (python3-boto3) puts the object.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Log/Logger.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Metadata/KvHelpers/DataStore.h"
#include "ObjectStore/S3Store/S3PresignedUrlGenerator.h"
#include "Support/FileSystem/ChainExternalFiles.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ExternalFileReadBenchLocal {

using Clock = std::chrono::steady_clock;
using path = boost::filesystem::path;

constexpr std::size_t Piece = 1024 * 1024;
constexpr const char* StoreName = "bench-store";
constexpr const char* ObjectKey = "external/bench object.bin";

std::size_t FileSize()
{
    const char* mib = std::getenv("ZELTORANE_EXTERNAL_BENCH_MIB");
    const std::size_t chosen = mib == nullptr ? 0 : std::strtoul(mib, nullptr, 10);
    return (chosen == 0 ? 256 : chosen) * 1024 * 1024;
}

// Random bytes: nothing on the way can shrink them.
std::string RandomBytes(std::size_t size)
{
    std::mt19937_64 random(77);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t))
    {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, sizeof(word));
    }
    return bytes;
}

// A chain client over s3rver whose data-store bucket holds the benchmark's object, registered
// as "bench-store", with external files switched on and the caller an administrator.
class Rig
{
public:
    Rig()
        : s3(S3rverPeer::Shared())
        , system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("external-bench-" + std::to_string(::getpid())))
        , size(FileSize())
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
        const std::string filespaceBucket = S3rverPeer::FreshBucketName("external-bench");
        dataBucket = S3rverPeer::FreshBucketName("external-bench-data");
        boto.CreateBucket(filespaceBucket);
        boto.CreateBucket(dataBucket);
        expected = RandomBytes(size);
        boto.PutObject(dataBucket, ObjectKey, expected);

        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Bench.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore = ChainFileSystemClient::MakeKeyValueStore();
        params.configKey = ChainFileSystemClient::MakeConfigKey();
        params.identity = std::make_shared<ChainFilespaceIdentity>();
        params.cacheDirectory = root;
        params.bucketName = filespaceBucket;
        params.filespaceParams = S3FilespaceParams(s3.Endpoint(), S3rverPeer::accessKeyId,
                                                   S3rverPeer::secretKey, filespaceBucket);
        // The first start makes the filespace's common configuration key, which the next start
        // loads, as after a link.
        {
            ChainFileSystemClient first(params);
            first.Start(Auth::UserCredentials(), StartOptions());
            ExternalQuery<>::AwaitCall(0, first.GetActorRefs().configManager,
                                       &ClientConfigManagerBase::InitializeCommonConfigKey);
            first.Stop();
        }
        client = std::make_unique<ChainFileSystemClient>(std::move(params));
        client->Start(Auth::UserCredentials(), StartOptions());
        const auto adminKey = std::make_shared<RSACryptoHelper>(FilespaceVersion::V10);
        ChainExternalFiles::InstallCreator(*client, adminKey);
        ChainExternalFiles::SetEnabled(system, *client, 1);
        S3DataStore store;
        store.accessKeyId = S3rverPeer::accessKeyId;
        store.bucketName = dataBucket;
        store.region = "us-east-1";
        store.endpoint = s3.Endpoint();
        ChainExternalFiles::RegisterDataStore(*client, *adminKey, StoreName, store,
                                              S3rverPeer::secretKey);
        client->BypassCaches();
    }

    ~Rig()
    {
        client.reset();
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Links a new file to the object and returns its name and presigned URL.
    std::pair<std::string, std::string> LinkNewFile()
    {
        const std::string name = "linked-" + std::to_string(++linked) + ".bin";
        const ActorRef fileSystem = client->GetActorRefs().fileSystem;
        ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::CreateSingleObjectFile,
                                   path(name), std::string(StoreName), std::string(ObjectKey),
                                   std::optional<SingleObjectFileMetadata>());
        const ExternalFileInfo info = ExternalQuery<>::AwaitCall(
            0, fileSystem, &ExternalFiles::GetExternalFileInfo, path(name));
        return {name, info.url};
    }

    // Reads the whole file into `into` in 1 MiB calls, as a sequential copy does.
    void ReadThroughFacade(const std::string& name, std::string& into)
    {
        FileSystem& fs = *client->GetFileSystem();
        const FileHandle handle =
            fs.Open(path(name), DesiredAccess::Read, FileSystem::LockingOptions(), false);
        std::size_t done = 0;
        while (done < size)
        {
            BasicMutableBuffer buffer(into.data() + done, std::min(Piece, size - done));
            const std::size_t read = fs.Read(FileContext(handle), &buffer, done);
            if (read == 0)
            {
                break;
            }
            done += read;
        }
        fs.Close(handle);
        if (done != size)
        {
            throw std::runtime_error("the facade read " + std::to_string(done) + " of " +
                                     std::to_string(size) + " bytes");
        }
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    S3rverPeer& s3;
    ActorSystem system;
    std::filesystem::path root;
    std::size_t size;
    std::string dataBucket;
    std::string expected;
    std::unique_ptr<ChainFileSystemClient> client;
    int linked = 0;
};

// A plain GET of the URL with one reused easy handle, the body copied into a caller's buffer.
class CurlGet
{
public:
    CurlGet()
        : handle(curl_easy_init())
    {
        if (handle == nullptr)
        {
            throw std::runtime_error("curl_easy_init failed");
        }
    }
    ~CurlGet() { curl_easy_cleanup(handle); }
    CurlGet(const CurlGet&) = delete;
    CurlGet& operator=(const CurlGet&) = delete;

    void Fetch(const std::string& url, std::string& into)
    {
        Sink sink{&into, 0};
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlGet::Write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200 || sink.done != into.size())
        {
            throw std::runtime_error(std::string("curl GET failed: ") + curl_easy_strerror(code) +
                                     ", status " + std::to_string(status));
        }
    }

private:
    struct Sink
    {
        std::string* into;
        std::size_t done;
    };

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user)
    {
        Sink& sink = *static_cast<Sink*>(user);
        const std::size_t bytes = size * count;
        if (sink.done + bytes > sink.into->size())
        {
            return 0;
        }
        std::memcpy(sink.into->data() + sink.done, data, bytes);
        sink.done += bytes;
        return bytes;
    }

    CURL* handle;
};

double MegabytesPerSecond(double bytes, Clock::duration time)
{
    return bytes / std::chrono::duration<double>(time).count() / 1e6;
}

} // namespace ExternalFileReadBenchLocal

static void ColdSingleObjectReadVsCurl(benchmark::State& state)
{
    using namespace ExternalFileReadBenchLocal;
    Rig rig;
    CurlGet curl;
    std::string facadeBytes(rig.size, '\0');
    std::string curlBytes(rig.size, '\0');
    Clock::duration facadeTime{};
    Clock::duration curlTime{};
    bool facadeFirst = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto [name, url] = rig.LinkNewFile();
        state.ResumeTiming();
        const auto timed = [&](auto&& call, Clock::duration& total) {
            const auto start = Clock::now();
            call();
            total += Clock::now() - start;
        };
        const auto facade = [&] { rig.ReadThroughFacade(name, facadeBytes); };
        const auto raw = [&] { curl.Fetch(url, curlBytes); };
        if (facadeFirst)
        {
            timed(facade, facadeTime);
            timed(raw, curlTime);
        }
        else
        {
            timed(raw, curlTime);
            timed(facade, facadeTime);
        }
        facadeFirst = !facadeFirst;
        if (facadeBytes != rig.expected || curlBytes != rig.expected)
        {
            state.SkipWithError("a read did not return the object's bytes");
            break;
        }
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(rig.size);
    state.counters["facade_MBps"] = MegabytesPerSecond(bytes, facadeTime);
    state.counters["curl_MBps"] = MegabytesPerSecond(bytes, curlTime);
    state.counters["ratio"] = std::chrono::duration<double>(curlTime).count() /
                              std::chrono::duration<double>(facadeTime).count();
}
BENCHMARK(ColdSingleObjectReadVsCurl)->Iterations(6)->Unit(benchmark::kMillisecond);

namespace ExternalFileReadBenchLocal {

std::string Hmac(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

} // namespace ExternalFileReadBenchLocal

static void PresignVsHmacChain(benchmark::State& state)
{
    using namespace ExternalFileReadBenchLocal;
    ObjectStoreProviderConfig config;
    config.region = "eu-west-1";
    config.endpoint = "";
    config.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    config.secretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    config.useHttps = true;
    config.virtualAddressing = true;
    const Logger logger("S3Store");
    const S3PresignedUrlGenerator generator("company-bucket", config, &logger);
    const std::string key = "reports/2026/quarter 4+final.csv";
    const std::string sample = generator.GenerateUrl(key, 604800);
    if (sample.find("X-Amz-Signature=") == std::string::npos)
    {
        state.SkipWithError("the generator made no signed URL");
        return;
    }
    // A string-to-sign as Signature Version 4 builds it for that URL: algorithm, time, scope and
    // the hex SHA-256 of the canonical request.
    const std::string stringToSign = "AWS4-HMAC-SHA256\n20261220T231500Z\n"
                                     "20261220/eu-west-1/s3/aws4_request\n" +
                                     std::string(64, 'a');
    Clock::duration presignTime{};
    Clock::duration hmacTime{};
    std::size_t sink = 0;
    constexpr int Batch = 64;
    for (auto _ : state)
    {
        auto start = Clock::now();
        for (int n = 0; n < Batch; ++n)
        {
            sink += generator.GenerateUrl(key, 604800).size();
        }
        auto middle = Clock::now();
        for (int n = 0; n < Batch; ++n)
        {
            const std::string date = Hmac("AWS4" + config.secretKey, "20261220");
            const std::string region = Hmac(date, config.region);
            const std::string service = Hmac(region, "s3");
            const std::string signing = Hmac(service, "aws4_request");
            sink += Hmac(signing, stringToSign).size();
        }
        auto end = Clock::now();
        presignTime += middle - start;
        hmacTime += end - middle;
    }
    benchmark::DoNotOptimize(sink);
    const double calls = static_cast<double>(state.iterations()) * Batch;
    state.counters["presign_us"] =
        std::chrono::duration<double, std::micro>(presignTime).count() / calls;
    state.counters["hmac_us"] = std::chrono::duration<double, std::micro>(hmacTime).count() / calls;
    state.counters["ratio"] = std::chrono::duration<double>(hmacTime).count() /
                              std::chrono::duration<double>(presignTime).count();
}
BENCHMARK(PresignVsHmacChain);
