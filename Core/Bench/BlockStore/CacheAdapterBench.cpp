// The "DataCache" actor against the raw operations under it, in one run, with 256 KiB and 1 MiB
// blocks. The actor runs among its neighbours as the tests assemble them (the real log store
// over the stand-in object store's memory and the client metadata store, the configuration
// manager, the stand-in scheduler with a put limit of 8 and a get limit of 64), with its
// page-file cache in a fresh folder; another actor sends it the calls and awaits them, as the
// stage above does:
// - AdapterGet: a read of one (or eight) cached clean blocks against pread of the same pages from
//   a plain file; AdapterPut: a write of one new block against pwrite of the same page.
// - ForwardedGet and ForwardedPut: the same with the cache disabled, so that the actor forwards
//   to the log store, against memcpy of the same bytes.
// - AdapterDrain: 1 GiB of dirty blocks uploaded by ForceFlushAll through a store that answers
// every
//   put after an injected latency L, against the bound the in-flight maximum sets (in flight x
//   block size / L); the most uploads in flight and the block buffers they hold against the
//   maximum (10 x the put limit, at most 640 unless the limit is higher).
// - AdapterInvalidations: 512 cached files invalidated at once; the most invalidation requests
//   in flight against the get limit.
// The actors run on the benchmark's thread, on the harness dispatcher, whose clock follows the
// real one here; the page file's input and output complete on its own threads. Both sides of a
// comparison run on the calling actor back to back, alternating which goes first. The run ends
// with a summary of the ratios (ours over raw; aim: cached reads within 2x of pread) and the
// in-flight peaks against their bounds.

#include "Actors/Actor.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/CacheBenchSupport.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/BlockStore/CacheAdapterWorld.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace CacheAdapterBenchLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::BlockVector;
using BlockStore::CacheControl;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using CacheBenchSupport::Clock;
using CacheBenchSupport::Format;
using CacheBenchSupport::MiB;
using CacheBenchSupport::Micros;
using CacheBenchSupport::PageImage;
using CacheBenchSupport::PeakMemory;
using CacheBenchSupport::RawPageFile;

constexpr std::uint64_t auxSize = BlockStore::BlockBuffer::AuxBufferSize;
// The stand-in scheduler's limits at start.
constexpr std::uint32_t putLimit = 8;
constexpr std::uint32_t getLimit = 64;

CacheBenchSupport::Summary& AdapterSummary()
{
    static CacheBenchSupport::Summary summary(
        "DataCache actor benchmark summary (ratio = ours / raw; aim: cached reads <= 2 x pread)");
    return summary;
}

std::string CaseName(const char* what, std::uint64_t blockSize)
{
    return std::string(what) + "/" + std::to_string(blockSize / 1024) + "KiB";
}

// What the sampler saw while the actors ran.
struct Peaks
{
    std::uint64_t uploads = 0;
    std::uint64_t uploadLimit = 0;
    std::uint64_t invalidations = 0;
    std::int64_t buffers = 0;
    std::uint64_t persisted = 0;
};

// The "DataCache" actor of a test world with blocks of `blockSize` bytes and a cache of
// `sizeMiB`, initialized, and the calling actor beside it.
class AdapterRig
{
public:
    AdapterRig(std::uint64_t blockSize, std::uint64_t sizeMiB)
        : blockSize(blockSize)
    {
        // After the world's log store rig set its own size, before the cache takes its page
        // size from it.
        BlockBufferPool::Instance().SetDataSize(blockSize);
        world.SetSetting("Size", std::to_string(sizeMiB));
        world.CreateAdapter();
        world.Initialize();
        caller = world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "BenchCaller",
                                            [] { return std::make_unique<ScriptedActor>(); });
        world.system.RunUntilIdle();
        adapter = world.RunIn<BlockStore::CacheAdapter>(
            world.adapter, [](BlockStore::CacheAdapter& actor) { return &actor; });
    }

    ~AdapterRig() { world.system.StopActor(caller, 10); }

    AdapterRig(const AdapterRig&) = delete;
    AdapterRig& operator=(const AdapterRig&) = delete;

    // Runs `function()` on the calling actor's fiber, where it may await calls of the cache
    // actor (Await), and runs the actors until it ended; returns its result or rethrows its
    // error. With a sampler, the actors run one batch at a time and the sampler looks at them
    // after each.
    template <typename Function>
    auto Run(Function function, const std::function<void()>& sample = {})
    {
        auto future = ActorsTest::SendScript(caller, std::move(function));
        Pump(
            [&future] {
                return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            sample);
        return future.get();
    }

    // Runs the actors until `done`, moving the harness clock on with the real one so that
    // delays and timers take their real time; spins while the actors wait for input and output
    // on other threads. Throws std::runtime_error after 10 minutes.
    void Pump(const std::function<bool()>& done, const std::function<void()>& sample = {})
    {
        const auto deadline = Clock::now() + std::chrono::minutes(10);
        auto clockAt = Clock::now();
        while (!done())
        {
            const bool ran = sample ? world.system.RunOneBatch() : world.system.RunUntilIdle() > 0;
            if (sample)
            {
                sample();
            }
            const auto now = Clock::now();
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - clockAt);
            // A sampler sees the actors batch by batch; the clock's deliveries run to idle, so
            // they wait until the actors are idle anyway.
            if (elapsed.count() > 0 && (!sample || !ran))
            {
                clockAt += elapsed;
                world.system.AdvanceTime(elapsed.count());
                if (sample)
                {
                    sample();
                }
            }
            if (!ran)
            {
                if (now >= deadline)
                {
                    throw std::runtime_error("the actors did not finish within 10 minutes");
                }
                std::this_thread::yield();
            }
        }
    }

    // Blocks [first, first + count) of the file, each holding `image` and a metadata change
    // (which the upload applies).
    BlockVector MakeBlocks(std::uint32_t first, std::uint32_t count, const std::string& image)
    {
        BlockVector blocks;
        for (std::uint32_t index = first; index < first + count; ++index)
        {
            Block block(static_cast<std::int32_t>(index), BlockStore::BlockBuffer(image.size()));
            std::memcpy(block.buffer.GetData(), image.data(), image.size());
            block.SetMetadataOperation(FileMetadataOperation());
            blocks.push_back(std::move(block));
        }
        return blocks;
    }

    // Awaits a call of the cache actor from the calling actor's fiber (inside Run).
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Await(Method method, Args&&... args)
    {
        return Actor::AwaitCallAtCurrentPriority(world.adapter, method,
                                                 std::forward<Args>(args)...);
    }

    // The figures of the cache actor now; call between batches of the actors.
    BlockStore::CachePerformance Performance() { return adapter->GetCachePerformance(); }

    // A sampler that keeps the peaks of the uploads and invalidation requests in flight and of
    // the block buffers in use above `buffersBefore`.
    std::function<void()> PeakSampler(Peaks& peaks, std::int64_t buffersBefore)
    {
        return [this, &peaks, buffersBefore] {
            const BlockStore::CachePerformance now = Performance();
            peaks.uploads = std::max(peaks.uploads, now.outstandingBackendWrites);
            peaks.uploadLimit = std::max(peaks.uploadLimit, now.backendWritesLimit);
            peaks.invalidations = std::max(peaks.invalidations, now.outstandingInvalidations);
            peaks.persisted = std::max(peaks.persisted, now.persistedInvalidations);
            peaks.buffers = std::max<std::int64_t>(
                peaks.buffers, BlockBufferPool::Instance().GetInUseCount() - buffersBefore);
        };
    }

    const std::uint64_t blockSize;
    BlockStoreTest::CacheAdapterWorld world;
    ActorRef caller;
    BlockStore::CacheAdapter* adapter = nullptr;
};

// The cache's "Size" in MiB that holds `pages` pages of the block size twice over.
std::uint64_t SizeFor(std::uint64_t blockSize, std::uint64_t pages)
{
    return (2 * pages * (blockSize + auxSize) + (1 << 20) - 1) >> 20;
}

// Runs the compared sides on the calling actor's fiber.
void RunRotated(AdapterRig& rig, benchmark::State& state,
                const std::vector<std::function<void()>>& sides,
                std::vector<Clock::duration>& times, const std::function<void()>& between = {})
{
    CacheBenchSupport::RunRotated(
        [&rig](const std::function<void()>& run) { rig.Run([&run] { run(); }); }, state, sides,
        times, between);
}

// ---- cached reads and writes -----------------------------------------------------------------

// 256 cached clean blocks, read `blocks` (range 1) at a time in turn. The blocks a read
// returned are checked, and let go, before the next iteration's clock runs.
void AdapterGet(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint64_t>(state.range(0));
    const auto perRequest = static_cast<std::uint32_t>(state.range(1));
    const std::uint64_t pageSize = blockSize + auxSize;
    constexpr std::uint32_t cachedBlocks = 256;
    try
    {
        AdapterRig rig(blockSize, SizeFor(blockSize, cachedBlocks));
        const FileId file(1, 77);
        rig.world.AddFile(file);
        const std::string image = PageImage(blockSize, 5);
        const std::string rawPage = std::string(auxSize, 'x') + image;
        RawPageFile rawFile(rig.world.Folder() / "raw", pageSize, cachedBlocks);
        for (std::uint32_t page = 0; page < cachedBlocks; ++page)
        {
            rawFile.Write(page, rawPage.data());
        }
        std::vector<char> out(perRequest * pageSize);
        std::uint32_t ourNext = 0;
        std::uint32_t rawNext = 0;
        bool lost = false;
        std::vector<Block> read;
        std::uint64_t hits = 0;
        bool unchecked = false;
        const auto check = [&] {
            if (!unchecked)
            {
                return;
            }
            unchecked = false;
            lost = lost || read.size() != perRequest || hits != perRequest ||
                   std::any_of(read.begin(), read.end(), [&image](const Block& block) {
                       const MemRange data = block.buffer.GetMemRange();
                       return data.GetSize() != image.size() ||
                              std::memcmp(data.GetData(), image.data(), image.size()) != 0;
                   });
            read.clear();
        };
        const auto ours = [&] {
            GetRequest request(ExtendedObjectId(file), BlockInterval{ourNext, ourNext + perRequest},
                               0, cachedBlocks, SecureString());
            read = rig.Await(&BlockStoreBase::Get, &request);
            hits = request.cacheHitBlocks;
            unchecked = true;
            ourNext = (ourNext + perRequest) % cachedBlocks;
        };
        const auto pread = [&] {
            for (std::uint32_t n = 0; n < perRequest; ++n)
            {
                rawFile.Read(rawNext + n, out.data() + n * pageSize);
            }
            benchmark::DoNotOptimize(out.data());
            rawNext = (rawNext + perRequest) % cachedBlocks;
        };
        rig.Run([&] {
            for (std::uint32_t first = 0; first < cachedBlocks; first += 8)
            {
                PutRequest write(file, rig.MakeBlocks(first, 8, image));
                rig.Await(&BlockStoreBase::Put, &write);
            }
            // Reads meet clean pages, as they do once the write-back has run; a page-file cache
            // uploads on FlushAll only when forced.
            rig.Await(&CacheControl::ForceFlushAll);
            for (std::uint32_t n = 0; n < cachedBlocks; n += perRequest)
            {
                ours();
                check();
                pread();
            }
        });
        std::vector<Clock::duration> times;
        RunRotated(rig, state, {ours, pread}, times, check);
        check();
        if (lost)
        {
            state.SkipWithError("a cached read lost or changed its blocks");
            return;
        }
        const double requests = static_cast<double>(state.iterations());
        const double ourMicros = Micros(times[0]) / requests;
        const double preadMicros = Micros(times[1]) / requests;
        const double ratio = ourMicros / preadMicros;
        state.counters["ours_us"] = ourMicros;
        state.counters["pread_us"] = preadMicros;
        state.counters["ratio_pread"] = ratio;
        state.counters["ours_MBps"] = perRequest * static_cast<double>(blockSize) / ourMicros;
        AdapterSummary().Add(
            CaseName("Get", blockSize) + "/" + std::to_string(perRequest) + " per call", ratio,
            Format("ratio %.2f to pread (%.1f us vs %.1f us per call of %.0f)", ratio, ourMicros,
                   preadMicros, perRequest) +
                (ratio <= 2.0 ? "  [within aim]" : "  [MISSES aim 2.0]"));
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(state.iterations() * perRequest);
}

// Each iteration writes the next block of a file. Before the dirty pages could take what the
// write reserve leaves, an untimed flush uploads them, so later writes take clean pages back,
// as a steady writer does.
void AdapterPut(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t pageSize = blockSize + auxSize;
    const std::uint64_t pageCount = (128ull << 20) / pageSize;
    const std::uint32_t perFile = static_cast<std::uint32_t>(pageCount / 4);
    try
    {
        AdapterRig rig(blockSize, SizeFor(blockSize, 2 * pageCount));
        const std::string image = PageImage(blockSize, 3);
        const std::string rawPage = std::string(auxSize, 'x') + image;
        RawPageFile rawFile(rig.world.Folder() / "raw", pageSize, pageCount);
        // The files the warm-up and the iterations write, known to the stores below.
        const std::uint64_t files =
            (pageCount + static_cast<std::uint64_t>(state.max_iterations)) / perFile + 2;
        for (std::uint64_t id = 1; id <= files; ++id)
        {
            rig.world.AddFile(FileId(1, id));
        }
        std::uint64_t file = 1;
        std::uint32_t nextBlock = 0;
        std::uint64_t rawSlot = 0;
        std::unique_ptr<PutRequest> request;
        const auto prepare = [&] {
            if (nextBlock + 1 > perFile)
            {
                rig.Await(&CacheControl::ForceFlushAll);
                ++file;
                nextBlock = 0;
            }
            request =
                std::make_unique<PutRequest>(FileId(1, file), rig.MakeBlocks(nextBlock, 1, image));
            ++nextBlock;
        };
        const auto ours = [&] { rig.Await(&BlockStoreBase::Put, request.get()); };
        const auto pwrite = [&] { rawFile.Write(rawSlot++ % pageCount, rawPage.data()); };
        // Every page is written once before the clock runs, on both sides, so that neither
        // meets memory or file blocks for the first time while timed.
        rig.Run([&] {
            for (std::uint64_t page = 0; page < pageCount; ++page)
            {
                prepare();
                ours();
                pwrite();
            }
        });
        std::vector<Clock::duration> times;
        RunRotated(rig, state, {ours, pwrite}, times, prepare);
        const double requests = static_cast<double>(state.iterations());
        const double ourMicros = Micros(times[0]) / requests;
        const double rawMicros = Micros(times[1]) / requests;
        const double ratio = ourMicros / rawMicros;
        state.counters["ours_us"] = ourMicros;
        state.counters["pwrite_us"] = rawMicros;
        state.counters["ratio_pwrite"] = ratio;
        state.counters["ours_MBps"] = static_cast<double>(blockSize) / ourMicros;
        AdapterSummary().Add(CaseName("Put", blockSize), ratio,
                             Format("ratio %.2f to pwrite (%.1f us vs %.1f us per block)", ratio,
                                    ourMicros, rawMicros));
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- forwarding ------------------------------------------------------------------------------

// The cache disabled: reads of one of 64 blocks that the log store holds in the stand-in's
// memory (range 1 = 0), or writes of new blocks (range 1 = 1), through the actor against memcpy
// of the same bytes.
void ForwardedCalls(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint64_t>(state.range(0));
    const bool writes = state.range(1) != 0;
    constexpr std::uint32_t storedBlocks = 64;
    try
    {
        AdapterRig rig(blockSize, SizeFor(blockSize, storedBlocks));
        const FileId file(1, 88);
        rig.world.AddFile(file);
        const std::string image = PageImage(blockSize, 7);
        std::vector<char> memory(storedBlocks * blockSize);
        for (std::uint32_t n = 0; n < storedBlocks; ++n)
        {
            std::memcpy(memory.data() + n * blockSize, image.data(), blockSize);
        }
        std::vector<char> out(blockSize);
        rig.Run([&] {
            rig.Await(&CacheControl::DisableCache, CacheControl::FlushPolicy::Flush);
            PutRequest write(file, rig.MakeBlocks(0, storedBlocks, image));
            rig.Await(&BlockStoreBase::Put, &write);
        });
        if (rig.Performance().cachedBytes != 0 || rig.adapter->IsServing())
        {
            throw std::runtime_error("the cache did not disable");
        }
        std::uint32_t ourNext = 0;
        std::uint32_t copyNext = 0;
        std::uint32_t nextWrite = storedBlocks;
        bool lost = false;
        std::unique_ptr<PutRequest> request;
        const auto prepare = [&] {
            if (writes)
            {
                request = std::make_unique<PutRequest>(file, rig.MakeBlocks(nextWrite++, 1, image));
            }
        };
        const auto ours = [&] {
            if (writes)
            {
                rig.Await(&BlockStoreBase::Put, request.get());
                return;
            }
            GetRequest get(ExtendedObjectId(file), BlockInterval{ourNext, ourNext + 1}, 0,
                           storedBlocks, SecureString());
            const std::vector<Block> blocks = rig.Await(&BlockStoreBase::Get, &get);
            lost = lost || blocks.size() != 1 ||
                   blocks.front().buffer.GetMemRange().GetSize() != image.size() ||
                   std::memcmp(blocks.front().buffer.GetMemRange().GetData(), image.data(),
                               image.size()) != 0;
            ourNext = (ourNext + 1) % storedBlocks;
        };
        const auto copy = [&] {
            if (writes)
            {
                std::memcpy(memory.data() + copyNext * blockSize, image.data(), blockSize);
                benchmark::DoNotOptimize(memory.data());
            }
            else
            {
                std::memcpy(out.data(), memory.data() + copyNext * blockSize, blockSize);
                benchmark::DoNotOptimize(out.data());
            }
            copyNext = (copyNext + 1) % storedBlocks;
        };
        rig.Run([&] {
            for (std::uint32_t n = 0; n < 8; ++n)
            {
                prepare();
                ours();
                copy();
            }
        });
        std::vector<Clock::duration> times;
        RunRotated(rig, state, {ours, copy}, times, prepare);
        if (lost)
        {
            state.SkipWithError("a forwarded read lost or changed its block");
            return;
        }
        const double requests = static_cast<double>(state.iterations());
        const double ourMicros = Micros(times[0]) / requests;
        const double copyMicros = Micros(times[1]) / requests;
        const double ratio = ourMicros / copyMicros;
        state.counters["ours_us"] = ourMicros;
        state.counters["memcpy_us"] = copyMicros;
        state.counters["ratio_memcpy"] = ratio;
        state.counters["ours_MBps"] = static_cast<double>(blockSize) / ourMicros;
        AdapterSummary().Add(CaseName(writes ? "ForwardedPut" : "ForwardedGet", blockSize), ratio,
                             Format("ratio %.2f to memcpy (%.1f us vs %.1f us per block)", ratio,
                                    ourMicros, copyMicros));
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- draining the write-back -----------------------------------------------------------------

// The in-flight maximum of the write-back at a backend put limit.
double InFlightMaximum(std::uint32_t limit)
{
    const std::uint64_t cap = limit > 640 ? limit : 640;
    return static_cast<double>(std::min<std::uint64_t>(10ull * limit, cap));
}

// 1 GiB of dirty blocks, written with the backend writes off, then uploaded by ForceFlushAll
// through an object store that answers every put after `latency` ms, at the put limit given.
void AdapterDrain(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint64_t>(state.range(0));
    const auto latencyMs = static_cast<std::int64_t>(state.range(1));
    const auto limit = static_cast<std::uint32_t>(state.range(2));
    const auto dirtyBlocks = static_cast<std::uint32_t>((1ull << 30) / blockSize);
    constexpr std::uint32_t perFile = 256;
    const double inFlight = InFlightMaximum(limit);
    try
    {
        for (auto _ : state)
        {
            AdapterRig rig(blockSize, SizeFor(blockSize, dirtyBlocks));
            for (std::uint32_t n = 0; n < dirtyBlocks / perFile; ++n)
            {
                rig.world.AddFile(FileId(1, 1000 + n));
            }
            if (limit != putLimit)
            {
                rig.world.SetPutLimit(limit);
            }
            const std::string image = PageImage(blockSize, 9);
            rig.Run([&] {
                rig.Await(&CacheControl::DisableBackendWrites);
                for (std::uint32_t first = 0; first < dirtyBlocks; first += 8)
                {
                    PutRequest write(FileId(1, 1000 + first / perFile),
                                     rig.MakeBlocks(first % perFile, 8, image));
                    rig.Await(&BlockStoreBase::Put, &write);
                }
            });
            const BlockStore::CachePerformance before = rig.Performance();
            StandInObjectStoreControl& objects = rig.world.below.objects.Control();
            objects.SetDelay(StandInOperation::PutObject, latencyMs);
            const std::uint64_t putsBefore = objects.Calls(StandInOperation::PutObject);
            Peaks peaks;
            const auto sampler =
                rig.PeakSampler(peaks, BlockBufferPool::Instance().GetInUseCount());
            PeakMemory peak;
            const auto start = Clock::now();
            rig.Run(
                [&] {
                    rig.Await(&CacheControl::EnableBackendWrites);
                    rig.Await(&CacheControl::ForceFlushAll);
                },
                sampler);
            const Clock::duration elapsed = Clock::now() - start;
            const double growth = peak.GrowthBytes();
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            const std::uint64_t puts = objects.Calls(StandInOperation::PutObject) - putsBefore;
            const BlockStore::CachePerformance after = rig.Performance();
            if (before.dirtyBytes < (1ull << 30) || after.dirtyBytes != 0 || puts < dirtyBlocks)
            {
                state.SkipWithError(("the flush did not upload every dirty block: dirty bytes " +
                                     std::to_string(before.dirtyBytes) + " before, " +
                                     std::to_string(after.dirtyBytes) + " after; " +
                                     std::to_string(puts) + " object puts for " +
                                     std::to_string(dirtyBlocks) + " blocks")
                                        .c_str());
                return;
            }
            const double bytes = static_cast<double>(dirtyBlocks) * static_cast<double>(blockSize);
            const double flushMBps = bytes / Micros(elapsed);
            const double boundMBps = inFlight * static_cast<double>(blockSize) /
                                     (static_cast<double>(latencyMs) * 1000.0);
            const double buffersMiB =
                MiB(static_cast<double>(peaks.buffers) * static_cast<double>(blockSize + auxSize));
            const double boundMiB = MiB(inFlight * static_cast<double>(blockSize + auxSize));
            state.counters["flush_MBps"] = flushMBps;
            state.counters["bound_MBps"] = boundMBps;
            state.counters["of_bound"] = flushMBps / boundMBps;
            state.counters["in_flight_max"] = inFlight;
            state.counters["in_flight_seen"] = static_cast<double>(peaks.uploads);
            state.counters["limit_reported"] = static_cast<double>(peaks.uploadLimit);
            state.counters["peak_block_buffers_MiB"] = buffersMiB;
            state.counters["peak_MiB"] = MiB(growth);
            state.counters["buffers_bound_MiB"] = boundMiB;
            AdapterSummary().Add(
                "Drain1GiB/" + std::to_string(blockSize / 1024) +
                    "KiB/L=" + std::to_string(latencyMs) + "ms/put limit " + std::to_string(limit),
                flushMBps / boundMBps,
                Format("%.0f MB/s = %.2f of the bound %.0f MB/s; uploads in flight %.0f", flushMBps,
                       flushMBps / boundMBps, boundMBps, static_cast<double>(peaks.uploads)) +
                    Format(" of %.0f; block buffers held at most %.1f MiB (bound %.1f MiB), "
                           "resident +%.1f MiB",
                           inFlight, buffersMiB, boundMiB, MiB(growth)) +
                    (static_cast<double>(peaks.uploads) <= inFlight ? ""
                                                                    : "  [ABOVE the maximum]"));
        }
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

// ---- invalidations ---------------------------------------------------------------------------

// 512 files with a cached clean block each are invalidated at once, as the log store does when
// another client changed them; the processing keeps at most the get limit of requests in flight.
void AdapterInvalidations(benchmark::State& state)
{
    const auto blockSize = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint32_t fileCount = 512;
    try
    {
        for (auto _ : state)
        {
            AdapterRig rig(blockSize, SizeFor(blockSize, fileCount));
            std::vector<FileId> files;
            for (std::uint32_t n = 0; n < fileCount; ++n)
            {
                files.emplace_back(1, 2000 + n);
                rig.world.AddFile(files.back());
            }
            const std::string image = PageImage(blockSize, 11);
            rig.Run([&] {
                for (const FileId& file : files)
                {
                    PutRequest write(file, rig.MakeBlocks(0, 1, image));
                    rig.Await(&BlockStoreBase::Put, &write);
                }
                rig.Await(&CacheControl::ForceFlushAll);
            });
            Peaks peaks;
            const auto sampler =
                rig.PeakSampler(peaks, BlockBufferPool::Instance().GetInUseCount());
            PeakMemory peak;
            const auto start = Clock::now();
            std::vector<std::future<void>> sent;
            for (const FileId& file : files)
            {
                sent.push_back(rig.world.Send(0, &BlockStore::BlockStoreInvalidate::Invalidate,
                                              file, BlockInterval{0, 1}, false));
            }
            rig.Pump(
                [&] {
                    const bool answered =
                        std::all_of(sent.begin(), sent.end(), [](const std::future<void>& each) {
                            return each.wait_for(std::chrono::seconds(0)) ==
                                   std::future_status::ready;
                        });
                    const BlockStore::CachePerformance now = rig.Performance();
                    return answered && now.persistedInvalidations == 0 &&
                           now.outstandingInvalidations == 0;
                },
                sampler);
            const Clock::duration elapsed = Clock::now() - start;
            const double growth = peak.GrowthBytes();
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            for (std::future<void>& each : sent)
            {
                each.get();
            }
            const double perSecond = fileCount / std::chrono::duration<double>(elapsed).count();
            state.counters["invalidations_per_s"] = perSecond;
            state.counters["requests_in_flight_seen"] = static_cast<double>(peaks.invalidations);
            state.counters["request_limit"] = getLimit;
            state.counters["persisted_seen"] = static_cast<double>(peaks.persisted);

            state.counters["peak_MiB"] = MiB(growth);
            state.counters["peak_block_buffers_MiB"] =
                MiB(static_cast<double>(peaks.buffers) * static_cast<double>(blockSize + auxSize));
            AdapterSummary().Add(
                CaseName("Invalidate512Files", blockSize), static_cast<double>(peaks.invalidations),
                Format("%.0f invalidations/s; requests in flight %.0f of %.0f; resident +%.1f MiB",
                       perSecond, static_cast<double>(peaks.invalidations), getLimit, MiB(growth)) +
                    Format(", block buffers +%.1f MiB",
                           MiB(static_cast<double>(peaks.buffers) *
                               static_cast<double>(blockSize + auxSize))) +
                    (peaks.invalidations <= getLimit ? "" : "  [ABOVE the limit]"));
        }
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

} // namespace CacheAdapterBenchLocal

BENCHMARK(CacheAdapterBenchLocal::AdapterGet)
    ->ArgNames({"block", "per_call"})
    ->Args({256 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->Args({256 * 1024, 8})
    ->Args({1024 * 1024, 8})
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CacheAdapterBenchLocal::AdapterPut)
    ->ArgNames({"block"})
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CacheAdapterBenchLocal::ForwardedCalls)
    ->ArgNames({"block", "writes"})
    ->Args({256 * 1024, 0})
    ->Args({1024 * 1024, 0})
    ->Args({256 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CacheAdapterBenchLocal::AdapterDrain)
    ->ArgNames({"block", "latency_ms", "put_limit"})
    ->Args({256 * 1024, 50, 8})
    ->Args({1024 * 1024, 50, 8})
    ->Args({256 * 1024, 50, 64})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CacheAdapterBenchLocal::AdapterInvalidations)
    ->ArgNames({"block"})
    ->Arg(256 * 1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
