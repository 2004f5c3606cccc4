// Cold sequential reads of a 256 MiB file (ZELTORANE_CHAIN_BENCH_MIB sets another size) through
// the file system of the end-to-end chain client, with read-ahead and with prefetching off,
// against the raw decode of the same blocks (AES-256-GCM with OpenSSL EVP, LZ4 with liblz4). Each
// chain read is cold: a new client over an empty data cache and an empty memory cache reads what
// an earlier client wrote into the objects. The sides run one after another in each iteration,
// the first of them rotating; starting and stopping the clients is not timed.
//
// Cases: "Mem" over the in-memory object store, and "Delayed20ms" over the stand-in store
// answering every GET after 20 ms, where the ceiling of a windowed reader, GET window × block
// size / latency, is reported beside it (the window is the widest one seen during the read).
// Counters: "MBps" (read-ahead), "off_MBps", "raw_MBps", "of_raw" (read-ahead over raw),
// "over_off" (read-ahead over prefetching off), and for the delayed store "window" and
// "ceiling_MBps". Outside the timed part every read comes back byte for byte. With
// ZELTORANE_CHAIN_BENCH_MARKS set, each chain read prints its CLOCK_MONOTONIC interval. One cold
// read before the timed ones warms the process (ZELTORANE_CHAIN_BENCH_NO_WARMUP leaves it out).
//
// Both chain sides fetch every block from the objects and, unlike the raw side, pass it through
// the local data cache (written to its files, and read back from them for the reads that find
// it there); the read-ahead side is checked to have prefetched and the other not to have.
// "ahead_gets" and "off_gets" are the GETs of one read per block of the file (object-store
// requests, descriptor objects included). The summary sets the read-ahead's ratio to raw beside
// its aim over the in-memory store, at least 0.5.

#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace ChainPrefetchBenchLocal {

using ChainBenchSupport::Clock;
using ChainBenchSupport::Piece;

constexpr std::int64_t DelayMs = 20;
// What the read-ahead over the in-memory store aims at: this much of raw decode.
constexpr double OfRawAim = 0.5;

// CLOCK_MONOTONIC in seconds: the clock of `perf record -k CLOCK_MONOTONIC`, so that a profile
// can be cut to the reads (perf report --time) with the marks that ZELTORANE_CHAIN_BENCH_MARKS
// prints.
double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "cold sequential reads through the chain with read-ahead, against prefetching off and "
        "raw AES-256-GCM + LZ4 decode (MB/s = 10^6 file bytes/s; of raw = read-ahead MB/s / raw "
        "MB/s)");
    return summary;
}

// One filespace on its own actor system: an object store that outlives its clients, and the
// key store, configuration key and identity that make every client the same filespace again.
class Filespace
{
public:
    explicit Filespace(bool delayedStore)
        : system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("chain-prefetch-bench-" + std::to_string(::getpid())))
        , keys(ChainFileSystemClient::MakeKeyValueStore())
        , configKey(ChainFileSystemClient::MakeConfigKey())
        , identity(std::make_shared<ChainFilespaceIdentity>())
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        if (delayedStore)
        {
            standIn =
                std::make_unique<StandInObjectStore>(system, nullptr, "ObjectStore", "bucket");
            objects = standIn->GetActor();
        }
        else
        {
            objects = ChainFileSystemClient::CreateMemObjectStore(system, "bucket");
        }
    }
    ~Filespace()
    {
        client.reset();
        system.StopActor(objects, 30);
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Filespace(const Filespace&) = delete;
    Filespace& operator=(const Filespace&) = delete;

    // Starts a client over a new, empty cache directory (the previous client is stopped first).
    ChainFileSystemClient& StartClient()
    {
        client.reset();
        const std::filesystem::path cache = root / ("cache-" + std::to_string(starts++));
        std::filesystem::create_directories(cache);
        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Bench.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore = keys;
        params.configKey = configKey;
        params.identity = identity;
        params.objectStore = objects;
        params.bucketName = "bucket";
        params.cacheDirectory = cache;
        params.dataCacheSettings = {
            Config::Setting("DataCache.Size", std::uint32_t{1024}),
            Config::Setting("DataCache.UploadDelay", std::uint32_t{1}),
            Config::Setting("DataCache.ScheduleUploadInterval", std::uint32_t{10})};
        client = std::make_unique<ChainFileSystemClient>(std::move(params));
        client->Start(Auth::UserCredentials(), StartOptions());
        return *client;
    }

    void StopClient()
    {
        client.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root / ("cache-" + std::to_string(starts - 1)), ignored);
    }

    // Writes the file with a client of its own and waits until the objects hold it.
    void Write(const std::string& name, const std::string& bytes)
    {
        FileSystem& fs = *StartClient().GetFileSystem();
        const FileHandle handle = fs.Create(name, {});
        for (std::size_t done = 0; done < bytes.size(); done += Piece)
        {
            fs.Write(FileContext(handle), MemRange(bytes.data() + done, Piece), done);
        }
        fs.Close(handle);
        fs.SyncAll();
        client->FlushDataCache();
        StopClient();
    }

    // GETs the object store has answered so far, as the scheduler counts them.
    std::uint64_t Gets() const
    {
        return ExternalQuery<>::AwaitCall(0, Layer(BlockStoreLayer::ObjectScheduler),
                                          &ObjectStoreSchedulerBase::GetPerformance)
            .getStats.succeededRequests;
    }

    const ActorRef& Layer(BlockStoreLayer layer) const
    {
        return client->GetLayer(static_cast<std::size_t>(layer));
    }

    // Reads the file in pieces; returns the widest GET window seen, sampled every 32 pieces.
    std::uint32_t Read(const std::string& name, std::string& into)
    {
        FileSystem& fs = *client->GetFileSystem();
        const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
        std::uint32_t window = 0;
        for (std::size_t done = 0; done < into.size(); done += Piece)
        {
            BasicMutableBuffer buffer(into.data() + done, Piece);
            if (fs.Read(FileContext(handle), &buffer, done) != Piece)
            {
                fs.Close(handle);
                throw std::runtime_error("short read of " + name);
            }
            if ((done / Piece) % 32 == 0)
            {
                window = std::max(
                    window, ExternalQuery<>::AwaitCall(0, Layer(BlockStoreLayer::ObjectScheduler),
                                                       &ObjectStoreSchedulerBase::GetInfo)
                                .getWindow);
            }
        }
        fs.Close(handle);
        return window;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    ActorSystem system;
    std::filesystem::path root;
    std::shared_ptr<KeyStore> keys;
    SecureString configKey;
    std::shared_ptr<ChainFilespaceIdentity> identity;
    std::unique_ptr<StandInObjectStore> standIn;
    ActorRef objects;
    std::unique_ptr<ChainFileSystemClient> client;
    std::size_t starts = 0;
};

void BM_ChainPrefetchRead(benchmark::State& state, bool delayedStore)
{
    const std::size_t size = ChainBenchSupport::FileSizeOfRun(256);
    const std::string bytes = ChainBenchSupport::FileBytes(size);
    ChainBenchSupport::RawCodec raw(bytes);
    Filespace filespace(delayedStore);
    filespace.Write("file", bytes);
    if (delayedStore)
    {
        filespace.standIn->Control().SetDelay(StandInOperation::GetObject, DelayMs);
    }
    // One untimed cold read first: the process's first read grows the block-buffer pool and the
    // heap to what a read holds at once, faulting in fresh memory, and with the sides rotating
    // from the read-ahead that cost fell on its first run alone.
    if (std::getenv("ZELTORANE_CHAIN_BENCH_NO_WARMUP") == nullptr)
    {
        std::string warmUp(size, '\0');
        filespace.StartClient();
        filespace.Read("file", warmUp);
        filespace.StopClient();
    }

    // Sides: 0 read-ahead, 1 prefetching off, 2 raw decode.
    std::vector<std::string> read(2, std::string(size, '\0'));
    std::vector<Clock::duration> times(3, Clock::duration{});
    std::vector<std::uint64_t> prefetchIos(2, 0);
    std::vector<std::uint64_t> gets(2, 0);
    std::uint32_t window = 0;
    std::size_t first = 0;
    for (auto _ : state)
    {
        Clock::duration aheadTime{};
        for (std::size_t n = 0; n < 3; ++n)
        {
            const std::size_t side = (first + n) % 3;
            if (side == 2)
            {
                const auto start = Clock::now();
                raw.Decode();
                times[2] += Clock::now() - start;
                continue;
            }
            filespace.StartClient();
            ExternalQuery<>::AwaitCall(0, filespace.Layer(BlockStoreLayer::FileStore),
                                       &BlockStore::PrefetcherControl::SetPrefetchEnabled,
                                       side == 0);
            const std::uint64_t getsBefore = filespace.Gets();
            const auto start = Clock::now();
            const double markStart = MonotonicSeconds();
            const std::uint32_t seen = filespace.Read("file", read[side]);
            const Clock::duration took = Clock::now() - start;
            gets[side] += filespace.Gets() - getsBefore;
            prefetchIos[side] +=
                ExternalQuery<>::AwaitCall(0, filespace.Layer(BlockStoreLayer::FileStore),
                                           &BlockStore::PrefetcherControl::GetPrefetcherPerformance)
                    .totalPrefetchIos;
            if (std::getenv("ZELTORANE_CHAIN_BENCH_MARKS") != nullptr)
            {
                std::fprintf(stderr, "%s read %.6f,%.6f\n", side == 0 ? "ahead" : "off", markStart,
                             MonotonicSeconds());
            }
            times[side] += took;
            if (side == 0)
            {
                aheadTime = took;
                window = std::max(window, seen);
            }
            filespace.StopClient();
        }
        first = (first + 1) % 3;
        state.SetIterationTime(std::chrono::duration<double>(aheadTime).count());
    }

    if (read[0] != bytes || read[1] != bytes || raw.restored != bytes)
    {
        state.SkipWithError("the bytes read back differ from those written");
        return;
    }
    if (prefetchIos[0] == 0 || prefetchIos[1] != 0)
    {
        state.SkipWithError("the read-ahead side did not prefetch, or the other side did");
        return;
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double blocks =
        iterations * static_cast<double>(size) / static_cast<double>(ChainBenchSupport::Block);
    state.counters["ahead_gets"] = static_cast<double>(gets[0]) / blocks;
    state.counters["off_gets"] = static_cast<double>(gets[1]) / blocks;
    const double aheadMBps = ChainBenchSupport::FileMBps(iterations, times[0], size);
    const double offMBps = ChainBenchSupport::FileMBps(iterations, times[1], size);
    const double rawMBps = ChainBenchSupport::FileMBps(iterations, times[2], size);
    state.counters["MBps"] = aheadMBps;
    state.counters["off_MBps"] = offMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["of_raw"] = aheadMBps / rawMBps;
    state.counters["over_off"] = aheadMBps / offMBps;
    std::string line =
        CacheBenchSupport::Format("ahead %7.1f MB/s  off %7.1f MB/s  raw %7.1f MB/s  of raw %5.2f",
                                  aheadMBps, offMBps, rawMBps, aheadMBps / rawMBps);
    if (!delayedStore)
    {
        line += CacheBenchSupport::Format("  aim >= %.2f: %.2f of it", OfRawAim,
                                          aheadMBps / rawMBps / OfRawAim);
    }
    if (delayedStore)
    {
        const double ceiling = static_cast<double>(window) *
                               static_cast<double>(ChainBenchSupport::Block) /
                               (static_cast<double>(DelayMs) / 1000.0) / 1e6;
        state.counters["window"] = window;
        state.counters["ceiling_MBps"] = ceiling;
        line += CacheBenchSupport::Format("  window %3.0f ceiling %7.1f MB/s", window, ceiling);
    }
    SummaryOfRun().Add(std::string(delayedStore ? "Delayed20ms" : "Mem") + " " +
                           std::to_string(size >> 20) + " MiB",
                       aheadMBps / rawMBps, line);
}

} // namespace ChainPrefetchBenchLocal

using ChainPrefetchBenchLocal::BM_ChainPrefetchRead;

BENCHMARK_CAPTURE(BM_ChainPrefetchRead, Mem, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ChainPrefetchRead, Delayed20ms, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
