// A 256 MiB file (ZELTORANE_CHAIN_BENCH_MIB sets another size) written and read cold through
// the file system of the end-to-end chain client whose bottom is an S3 store actor on s3rver
// ("FileStore" -> "Compressor" -> "CryptoStore" -> "DataCache" -> "LogStore" ->
// "ObjectScheduler" -> "ObjectStore"), against plain libcurl PUTs and GETs of the same bytes as
// block-size objects, signed as the store signs them, on the same peer and bucket. The two sides
// alternate in each iteration, the first of them rotating, so both meet the same load on the
// machine and the peer.
//
// Cases: "Write" times create, write, close and the flush of the data cache into the objects,
// beside one PUT per block; "ColdRead" reads with the data cache closed and the memory cache
// off, so every block comes from the peer, beside one GET per block. Both move the mixed file
// (half of each block random, half text); "WriteRandom" and "ColdReadRandom" move random blocks,
// which the chain stores at their own size plus its framing. The argument is the number
// of libcurl requests in flight (64 is the scheduler's default limit of either kind). Counters:
// "MBps" and "curl_MBps" (file bytes per second), "ratio" the chain's MB/s over libcurl's,
// "wire_MBps" the chain's object bytes per second, "put_ratio" and "get_ratio" the bytes
// "ObjectScheduler" moved per file byte, "objects" its requests per file, "raw_ratio" LZ4 +
// AES-256-GCM of the blocks per file byte.
//
// Outside the timed loop: both sides read the file back byte for byte from the peer, libcurl
// saw no failed request, and the scheduler's bytes fit the file: at least its sealed blocks, and
// for a write at most 1/32 of the file more, for a read no more than its write stored.
//
// Needs s3rver (scripts/install-deps.sh): run with ZT_TESTS_ROOT=<repo>/Core/Tests, or ZT_S3RVER
// set to the program.

#include "FileStore/ChainBenchSupport.h"
#include "ObjectStore/CurlTransferBatch.h"
#include "ObjectStore/S3rverStore.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/PeerProcess.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ChainS3BenchLocal {

using ChainBenchSupport::Block;
using ChainBenchSupport::Chain;
using ChainBenchSupport::Clock;

// The store's connections of each kind: the scheduler's default limits, so that the scheduler
// and not the store decides how many requests run at once.
constexpr std::uint32_t StoreConnections = 64;

enum class Case
{
    Write,
    ColdRead,
};

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "the chain to s3rver against libcurl PUT/GET of 256 KiB objects (MB/s = "
        "10^6 file bytes/s; ratio = chain MB/s / libcurl MB/s)");
    return summary;
}

// The file's blocks as objects "plain-<n>" of the bucket, moved by plain libcurl requests.
class PlainObjects
{
public:
    PlainObjects(S3rverPeer& s3, const std::string& bucket, const std::string& bytes, int inFlight)
        : signer(s3)
        , blocks(static_cast<int>(bytes.size() / Block))
        , received(bytes.size(), '\0')
        , curl([&s3, bucket](int n) { return s3.Url() + Path(bucket, n); }, Block, inFlight,
               {"Expect:"},
               CurlTransferBatch::Transfers{
                   [&bytes](int n) { return bytes.data() + std::size_t(n) * Block; },
                   [this](int n) { return received.data() + std::size_t(n) * Block; },
                   [this, bucket](int n, bool upload) {
                       return signer.Headers(upload ? "PUT" : "GET", Path(bucket, n));
                   }})
    {}

    void Put() { curl.RunStream(true, blocks); }
    void Get() { curl.RunStream(false, blocks); }

    static std::string Path(const std::string& bucket, int n)
    {
        return "/" + bucket + "/plain-" + std::to_string(n);
    }

    S3rverStore::RequestSigner signer;
    int blocks;
    std::string received;
    CurlTransferBatch curl;
};

// What "ObjectScheduler" moved per file between two of its reports.
struct Traffic
{
    Traffic(const ObjectStorePerformance& before, const ObjectStorePerformance& after, double files)
        : putBytes(static_cast<double>(after.totalPutBytes - before.totalPutBytes) / files)
        , getBytes(static_cast<double>(after.totalGetBytes - before.totalGetBytes) / files)
        , puts(static_cast<double>(after.putStats.succeededRequests -
                                   before.putStats.succeededRequests) /
               files)
        , gets(static_cast<double>(after.getStats.succeededRequests -
                                   before.getStats.succeededRequests) /
               files)
    {}

    double putBytes;
    double getBytes;
    double puts;
    double gets;
};

// Why the bytes read back or the traffic do not fit the file; nothing when they do.
std::optional<std::string> Mismatch(Case which, const std::string& bytes,
                                    const std::string& chainRead, const PlainObjects& plain,
                                    const Traffic& traffic, double sealed, double writePutBytes)
{
    if (plain.curl.Failures() != 0)
    {
        return std::to_string(plain.curl.Failures()) + " plain requests failed";
    }
    if (chainRead != bytes)
    {
        return "the chain's file read back from the peer differs from what was written";
    }
    if (plain.received != bytes)
    {
        return "the plain objects read back differ from the file's blocks";
    }
    // Every sealed block must reach the peer: a write stores them with the log store's framing,
    // which stays within 1/32 of the file (a few KiB a block); a cold read gets no more than the
    // write stored.
    const double moved = which == Case::Write ? traffic.putBytes : traffic.getBytes;
    const double most =
        which == Case::Write ? sealed + static_cast<double>(bytes.size()) / 32 : writePutBytes;
    if (moved < sealed || moved > most)
    {
        return CacheBenchSupport::Format("the scheduler moved %.0f bytes per file; the file "
                                         "needs %.0f to %.0f",
                                         moved, sealed, most);
    }
    return std::nullopt;
}

void BM_ChainS3(benchmark::State& state, Case which, ChainBenchSupport::Content content)
{
    S3rverPeer* s3 = nullptr;
    try
    {
        s3 = &S3rverPeer::Shared();
    }
    catch (const PeerStartException& error)
    {
        state.SkipWithError(error.what());
        return;
    }
    const std::string bucket = S3rverPeer::FreshBucketName("chain");
    Boto3(s3->Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey).CreateBucket(bucket);

    const std::size_t size = ChainBenchSupport::FileSizeOfRun(256);
    const std::string bytes = ChainBenchSupport::FileBytes(size, content);
    const double sealed = ChainBenchSupport::RawCodec(bytes).SealedBytes();
    std::string read(size, '\0');
    const int inFlight = static_cast<int>(state.range(0));
    PlainObjects plain(*s3, bucket, bytes, inFlight);
    Chain chain([s3, bucket](ActorSystem& system, ChainFileSystemClientParams& params) {
        params.objectStore =
            S3rverStore::Create(system, *s3, ChainFileSystemClient::LayerNames[0],
                                ObjectStoreConcurrency{StoreConnections, StoreConnections});
        params.bucketName = bucket;
    });

    int files = 0;
    std::string current = "file";
    double writePutBytes = static_cast<double>(size);
    std::function<void()> ours;
    std::function<void()> theirs;
    std::function<void()> between;
    if (which == Case::Write)
    {
        // A new file each time; the previous one goes untimed.
        between = [&] {
            chain.Fs().Delete(current);
            current = "file-" + std::to_string(++files);
        };
        // One untimed round of each side first: connections open, the peer's folders exist.
        chain.Write(current, bytes);
        plain.Put();
        ours = [&] { chain.Write(current, bytes); };
        theirs = [&] { plain.Put(); };
    }
    else
    {
        const ObjectStorePerformance beforeWrite = chain.Objects();
        chain.Write(current, bytes);
        writePutBytes = Traffic(beforeWrite, chain.Objects(), 1).putBytes;
        chain.client->BypassCaches();
        plain.Put();
        ours = [&] { chain.Read(current, read); };
        theirs = [&] { plain.Get(); };
    }
    const ObjectStorePerformance before = chain.Objects();
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated([](const std::function<void()>& body) { body(); }, state,
                                  {ours, theirs}, times, between);
    const double iterations = static_cast<double>(state.iterations());
    const Traffic traffic(before, chain.Objects(), iterations);

    if (which == Case::Write)
    {
        // The last file and the last objects, read back from the peer alone.
        chain.client->BypassCaches();
        chain.Read(current, read);
        plain.Get();
    }
    if (const auto mismatch = Mismatch(which, bytes, read, plain, traffic, sealed, writePutBytes))
    {
        state.SkipWithError(mismatch->c_str());
        return;
    }

    const double chainMBps = ChainBenchSupport::FileMBps(iterations, times[0], size);
    const double curlMBps = ChainBenchSupport::FileMBps(iterations, times[1], size);
    const double ratio = chainMBps / curlMBps;
    state.counters["MBps"] = chainMBps;
    state.counters["curl_MBps"] = curlMBps;
    state.counters["ratio"] = ratio;
    state.counters["raw_ratio"] = sealed / static_cast<double>(size);
    // The chain sends its blocks compressed: per byte on the wire it is slower than per file byte.
    state.counters["wire_MBps"] = chainMBps *
                                  (which == Case::Write ? traffic.putBytes : traffic.getBytes) /
                                  static_cast<double>(size);
    state.counters["put_ratio"] = traffic.putBytes / static_cast<double>(size);
    state.counters["get_ratio"] = traffic.getBytes / static_cast<double>(size);
    state.counters["objects"] = which == Case::Write ? traffic.puts : traffic.gets;
    SummaryOfRun().Add(
        std::string(which == Case::Write ? "Write " : "ColdRead ") +
            (content == ChainBenchSupport::Content::Random ? "random " : "mixed ") +
            std::to_string(size >> 20) + " MiB, curl in flight " + std::to_string(inFlight),
        ratio,
        CacheBenchSupport::Format("chain %6.1f MB/s  libcurl %6.1f MB/s  ratio %4.2f", chainMBps,
                                  curlMBps, ratio) +
            CacheBenchSupport::Format("  chain objects/file %4.0f  bytes/file byte %4.2f",
                                      which == Case::Write ? traffic.puts : traffic.gets,
                                      which == Case::Write
                                          ? traffic.putBytes / static_cast<double>(size)
                                          : traffic.getBytes / static_cast<double>(size)));
}

void Timed(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

void InFlight(benchmark::internal::Benchmark* benchmark)
{
    Timed(benchmark->Arg(8)->Arg(64));
}

void AtTheSchedulersLimit(benchmark::internal::Benchmark* benchmark)
{
    Timed(benchmark->Arg(64));
}

// A cold read of the file system's 1 MiB calls keeps the blocks of one call in flight, 4 of
// 256 KiB; libcurl at 4 is the same overlap, at 8 and 64 what read-ahead would add.
void ReadInFlight(benchmark::internal::Benchmark* benchmark)
{
    Timed(benchmark->Arg(4)->Arg(8)->Arg(64));
}

} // namespace ChainS3BenchLocal

using ChainS3BenchLocal::BM_ChainS3;

BENCHMARK_CAPTURE(BM_ChainS3, Write, ChainS3BenchLocal::Case::Write,
                  ChainBenchSupport::Content::Mixed)
    ->Apply(ChainS3BenchLocal::InFlight);
BENCHMARK_CAPTURE(BM_ChainS3, ColdRead, ChainS3BenchLocal::Case::ColdRead,
                  ChainBenchSupport::Content::Mixed)
    ->Apply(ChainS3BenchLocal::ReadInFlight);
// Blocks LZ4 cannot shrink: the chain moves as many bytes as libcurl, so the ratio is the cost of
// the chain's layers above the wire alone.
BENCHMARK_CAPTURE(BM_ChainS3, WriteRandom, ChainS3BenchLocal::Case::Write,
                  ChainBenchSupport::Content::Random)
    ->Apply(ChainS3BenchLocal::AtTheSchedulersLimit);
BENCHMARK_CAPTURE(BM_ChainS3, ColdReadRandom, ChainS3BenchLocal::Case::ColdRead,
                  ChainBenchSupport::Content::Random)
    ->Apply(ChainS3BenchLocal::ReadInFlight);
