// The local block cache against the raw operations under it, in one run, with 256 KiB and 1 MiB
// pages (a block's data and its 1 KiB aux area fill one page):
// - CacheUpdate: a write of 8 new blocks into a persisted cache (page file and LMDB
//   bookkeeping) against pwrite of the same pages plus raw LMDB committing the very batches the
//   cache committed, one no-sync transaction each; into the in-memory cache against memcpy.
// - CacheRetrieve: a read of 8 cached blocks against pread of the same pages and against memcpy
//   (in memory: against memcpy only).
// - CacheWriteBack: the upload of every dirty page to a store below that answers each put after
//   an injected latency L, against the bound the in-flight maximum sets: in-flight × page size
//   / L.
// The cache runs on its actor as it does in the client, and both sides of a comparison run there
// back to back, alternating which goes first, so that they meet the same machine state; the
// ratios are ours over raw (1.0 = as fast). The run ends with a summary of the ratios against the
// aims (reads within 1.5x of pread, writes within 2x of the raw writes and commits) and of peak
// memory against its bounds (in-flight maximum times page size for the write-back).

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "BlockStore/CacheBenchSupport.h"
#include "BlockStore/CapturingLmdbStore.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace CacheBenchLocal {

using BlockStore::Block;
using BlockStore::BlockVector;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using CacheBenchSupport::Clock;
using CacheBenchSupport::Format;
using CacheBenchSupport::MiB;
using CacheBenchSupport::Micros;
using CacheBenchSupport::PageImage;
using CacheBenchSupport::PeakMemory;
using CacheBenchSupport::RawPageFile;

CacheBenchSupport::Summary& CacheSummary()
{
    static CacheBenchSupport::Summary summary(
        "Cache benchmark summary (ratio = ours / raw; aims: reads <= 1.5 x pread, "
        "writes <= 2 x pwrite + LMDB commits)");
    return summary;
}

constexpr std::uint32_t blocksPerRequest = 8;
constexpr std::uint64_t auxSize = BlockStore::BlockBuffer::AuxBufferSize;

// ---- the store below the cache ---------------------------------------------------------------

// The "LogStore" under the cache for the write-back: each Put parks its task for the injected
// latency (an actor timer, so that uploads overlap as they do over the network), then answers
// with a version for its block. It keeps no data; it counts puts and bytes, the most puts in
// flight at once, the most block buffers in use in the process when a put arrives, and the time
// from the first put's arrival to the last one's answer.
class DelayedStore final : public CallableActor<BlockStore::BlockStoreBase>
{
public:
    void Put(PutRequest* request) override
    {
        const Clock::time_point arrived = Clock::now();
        if (puts == 0)
        {
            firstArrival = arrived;
        }
        ++puts;
        peakInFlight = std::max(peakInFlight, ++inFlight);
        peakBuffers =
            std::max<std::int64_t>(peakBuffers, BlockBufferPool::Instance().GetInUseCount());
        if (latencyMs > 0)
        {
            Sleep(latencyMs);
        }
        --inFlight;
        for (const Block& block : request->blocks)
        {
            bytes += block.buffer.GetRawBuffer().GetSize();
            request->versions.push_back(
                {static_cast<std::uint32_t>(block.index), Version(1, ++versions)});
        }
        lastAnswer = Clock::now();
    }
    // Only hits are measured: a read that reaches the store gets nothing, and the benchmark
    // finds the missing blocks.
    std::vector<Block> Get(GetRequest*) override { return {}; }
    void Truncate(BlockStore::TruncateRequest*) override {}
    void Delete(const FileId&) override {}
    void FlushAll() override {}
    void Flush(const VecINodeIds&) override {}

    // Forgets the counts; call on the store's actor or while no put runs.
    void ResetCounts()
    {
        puts = 0;
        bytes = 0;
        peakInFlight = 0;
        peakBuffers = 0;
    }
    double UploadSpanMicros() const { return puts == 0 ? 0 : Micros(lastAnswer - firstArrival); }

    std::int64_t latencyMs = 0;
    std::uint64_t puts = 0;
    std::uint64_t bytes = 0;
    std::uint64_t inFlight = 0;
    std::uint64_t peakInFlight = 0;
    std::int64_t peakBuffers = 0;

private:
    std::uint64_t versions = 0;
    Clock::time_point firstArrival;
    Clock::time_point lastAnswer;
};

// ---- the cache on its actor ------------------------------------------------------------------

// A cache of `pageCount` pages of `pageSize` bytes, opened (reset) and grown to its size on a
// host actor of a real actor system, with the delayed store below it. Persisted: page file
// "store" and LMDB "meta" in a fresh folder, the LMDB store capturing its commits on demand.
class CacheRig
{
public:
    // Runs the function on the cache's fiber and waits for its result.
    template <typename Function>
    auto Run(Function function)
    {
        return ActorsTest::SendScript(hostRef, std::move(function)).get();
    }

    CacheRig(std::uint64_t pageSize, std::uint64_t pageCount, bool persisted)
        : pageSize(pageSize)
        , pageCount(pageCount)
        , folder(LmdbBench::FreshFolder("cache-bench"))
        , system(std::make_unique<ClientDispatcher>(2))
    {
        BlockBufferPool::Instance().SetDataSize(pageSize - auxSize);
        below = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore", [this] {
            auto made = std::make_unique<DelayedStore>();
            store = made.get();
            return made;
        });
        hostRef = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
            auto made = std::make_unique<BlockStoreTest::CacheHostActor>();
            host = made.get();
            return made;
        });
        Run([this, persisted] {
            std::shared_ptr<TransactionKeyStore> keyStore;
            std::shared_ptr<BlockStore::CacheStoreBase> pageStore;
            if (persisted)
            {
                keyStore = std::make_shared<TransactionKeyStore>(
                    [this](PersistentKeyStore::ResourcePolicy policy) {
                        lmdb = std::make_shared<LmdbBench::CapturingLmdbStore>();
                        lmdb->Open(folder / "meta", policy);
                        return std::static_pointer_cast<KeyStore>(lmdb);
                    });
                pageStore = std::make_shared<BlockStore::CacheStore>(4, (folder / "store").string(),
                                                                     this->pageSize);
            }
            else
            {
                keyStore =
                    std::make_shared<TransactionKeyStore>([](PersistentKeyStore::ResourcePolicy) {
                        return std::static_pointer_cast<KeyStore>(
                            std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()));
                    });
                pageStore =
                    std::make_shared<BlockStore::MemCacheStore>(4, this->pageSize, this->pageCount);
            }
            host->cache = std::make_shared<BlockStore::Cache>(
                BlockStoreTest::MakeCacheParams(keyStore, pageStore, below));
            host->configuredSize = this->pageSize * this->pageCount;
            host->canExpand = true;
            host->expandTo = this->pageCount;
            BlockStore::CacheSettings settings(this->pageSize, !persisted);
            settings.SetSize(this->pageSize * this->pageCount);
            settings.uploadDelay = 2000;
            settings.scheduleUploadInterval = 500;
            if (!host->cache->Open(settings, host->GetCollaborators(), true))
            {
                throw std::runtime_error("the cache did not open");
            }
            host->cache->ApplyConfiguredSize();
            if (host->cache->GetPageCount() != this->pageCount)
            {
                throw std::runtime_error("the cache did not grow to its size");
            }
        });
    }

    ~CacheRig()
    {
        try
        {
            Run([this] {
                host->cache->Close();
                host->cache.reset();
            });
        }
        catch (...)
        {}
        system.Stop(60);
        lmdb.reset();
        BlockBufferPool::Instance().Drain();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    CacheRig(const CacheRig&) = delete;
    CacheRig& operator=(const CacheRig&) = delete;

    BlockStore::Cache& Cache() { return *host->cache; }

    // Blocks `first` to `first + count` of the file, each holding `image`'s data with its tag
    // and a metadata change (which the upload needs).
    BlockVector MakeBlocks(std::uint32_t first, std::uint32_t count, const std::string& image)
    {
        BlockVector blocks;
        for (std::uint32_t index = first; index < first + count; ++index)
        {
            Block block(static_cast<std::int32_t>(index), BlockStore::BlockBuffer(image.size()));
            std::memcpy(block.buffer.GetData(), image.data(), image.size());
            block.SetAuxData({{"tag", "t" + std::to_string(index)}});
            block.SetMetadataOperation(
                FileMetadataOperation(1, 2, pageSize - auxSize, index + 1, TieringData{}));
            blocks.push_back(std::move(block));
        }
        return blocks;
    }

    const std::uint64_t pageSize;
    const std::uint64_t pageCount;
    boost::filesystem::path folder;
    ActorSystem system;
    ActorRef below;
    ActorRef hostRef;
    DelayedStore* store = nullptr;
    BlockStoreTest::CacheHostActor* host = nullptr;
    std::shared_ptr<LmdbBench::CapturingLmdbStore> lmdb;
};

// Runs the compared sides on the cache's fiber.
void RunRotated(CacheRig& rig, benchmark::State& state,
                const std::vector<std::function<void()>>& sides,
                std::vector<Clock::duration>& times, const std::function<void()>& between = {})
{
    CacheBenchSupport::RunRotated([&rig](const std::function<void()>& run) { rig.Run(run); }, state,
                                  sides, times, between);
}

std::string CaseName(const char* what, std::uint64_t pageSize, bool persisted)
{
    return std::string(what) + (persisted ? "/persisted/" : "/memory/") +
           std::to_string(pageSize / 1024) + "KiB";
}

// ---- writes ----------------------------------------------------------------------------------

// Each iteration writes the next 8 blocks of a file as one request. Before the dirty pages
// could take what the write reserve leaves, an untimed flush uploads them (the store below
// answers at once), so later writes take clean pages back, as a steady writer does.
void CacheUpdate(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const bool persisted = state.range(1) != 0;
    const std::uint64_t pageCount = (256ull << 20) / pageSize;
    CacheRig rig(pageSize, pageCount, persisted);
    const std::string image = PageImage(pageSize - auxSize, 3);
    // The raw side writes what the cache writes: the aux area and the data, one page each.
    const std::string rawPage = std::string(auxSize, 'x') + image;
    std::unique_ptr<RawPageFile> rawFile;
    std::unique_ptr<LmdbBench::RawLmdbEnvironment> rawLmdb;
    if (persisted)
    {
        rawFile = std::make_unique<RawPageFile>(rig.folder / "raw", pageSize, pageCount);
        rawLmdb = std::make_unique<LmdbBench::RawLmdbEnvironment>("cache-bench-raw");
    }
    std::vector<char> memory(persisted ? 0 : pageCount * pageSize);

    std::vector<LmdbBench::Batch> batches;
    std::uint64_t file = 1;
    std::uint32_t nextBlock = 0;
    std::uint64_t rawSlot = 0;
    std::uint64_t written = 0;
    std::unique_ptr<PutRequest> request;

    const auto prepare = [&] {
        if (nextBlock + blocksPerRequest > pageCount / 4)
        {
            rig.Cache().FlushAll();
            ++file;
            nextBlock = 0;
        }
        request = std::make_unique<PutRequest>(FileId(1, file),
                                               rig.MakeBlocks(nextBlock, blocksPerRequest, image));
        nextBlock += blocksPerRequest;
    };
    const auto ours = [&] {
        if (rig.lmdb)
        {
            batches.clear();
            rig.lmdb->capture = &batches;
        }
        rig.Cache().Update(request.get());
        if (rig.lmdb)
        {
            rig.lmdb->capture = nullptr;
        }
        written += blocksPerRequest;
    };
    Clock::duration rawLmdbTime{};
    const auto raw = [&] {
        for (std::uint32_t n = 0; n < blocksPerRequest; ++n)
        {
            const std::uint64_t page = rawSlot++ % pageCount;
            if (persisted)
            {
                rawFile->Write(page, rawPage.data());
            }
            else
            {
                std::memcpy(memory.data() + page * pageSize, rawPage.data(), pageSize);
                benchmark::DoNotOptimize(memory.data());
            }
        }
        if (persisted)
        {
            // The batches of the latest write of ours: the first iteration's raw side may run
            // before any, so a warm-up write below provides them.
            const auto start = Clock::now();
            LmdbBench::ReplayRaw(*rawLmdb, batches);
            rawLmdbTime += Clock::now() - start;
        }
    };
    try
    {
        // Every page is written once before the clock runs, on both sides, so that neither
        // meets memory or file blocks for the first time while timed.
        rig.Run([&] {
            for (std::uint64_t page = 0; page < pageCount; page += blocksPerRequest)
            {
                prepare();
                ours();
                raw();
            }
        });
        rawLmdbTime = {};
        written = 0;
        std::vector<Clock::duration> times;
        RunRotated(rig, state, {ours, raw}, times, prepare);
        const double requests = static_cast<double>(state.iterations());
        const double ourMicros = Micros(times[0]) / requests;
        const double rawMicros = Micros(times[1]) / requests;
        const double ratio = ourMicros / rawMicros;
        state.counters["ours_us"] = ourMicros;
        state.counters[persisted ? "pwrite_lmdb_us" : "memcpy_us"] = rawMicros;
        state.counters["ratio"] = ratio;
        state.counters["ours_MBps"] = blocksPerRequest * static_cast<double>(pageSize) / ourMicros;
        state.counters["commits_per_write"] = static_cast<double>(batches.size());
        const double lmdbMicros = Micros(rawLmdbTime) / requests;
        if (persisted)
        {
            state.counters["of_which_lmdb_us"] = lmdbMicros;
        }
        CacheSummary().Add(
            CaseName("Update", pageSize, persisted), ratio,
            persisted ? Format("ratio %.2f to pwrite+LMDB (%.0f us vs %.0f us pwrite + %.0f us "
                               "LMDB per 8 blocks)",
                               ratio, ourMicros, rawMicros - lmdbMicros, lmdbMicros) +
                            (ratio <= 2.0 ? "  [within aim]" : "  [MISSES aim 2.0]")
                      : Format("ratio %.2f to memcpy (%.0f us vs %.0f us per 8 blocks)", ratio,
                               ourMicros, rawMicros));
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(written));
}

// ---- reads -----------------------------------------------------------------------------------

// 256 cached blocks, read 8 at a time in turn.
void CacheRetrieve(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const bool persisted = state.range(1) != 0;
    constexpr std::uint32_t cachedBlocks = 256;
    const std::uint64_t pageCount = cachedBlocks * 2;
    CacheRig rig(pageSize, pageCount, persisted);
    const std::string image = PageImage(pageSize - auxSize, 5);
    const std::string rawPage = std::string(auxSize, 'x') + image;
    const FileId file(1, 77);
    std::unique_ptr<RawPageFile> rawFile;
    if (persisted)
    {
        rawFile = std::make_unique<RawPageFile>(rig.folder / "raw", pageSize, cachedBlocks);
    }
    std::vector<char> memory(cachedBlocks * pageSize);
    for (std::uint32_t page = 0; page < cachedBlocks; ++page)
    {
        std::memcpy(memory.data() + page * pageSize, rawPage.data(), pageSize);
        if (rawFile)
        {
            rawFile->Write(page, rawPage.data());
        }
    }
    std::vector<char> out(blocksPerRequest * pageSize);

    std::uint32_t ourNext = 0;
    std::uint32_t rawNext = 0;
    std::uint32_t copyNext = 0;
    bool lost = false;
    const auto ours = [&] {
        GetRequest request(ExtendedObjectId(file),
                           BlockInterval{ourNext, ourNext + blocksPerRequest}, 0, cachedBlocks,
                           SecureString());
        const BlockVector blocks = rig.Cache().Retrieve(&request);
        lost = lost || blocks.size() != blocksPerRequest ||
               request.cacheHitBlocks != blocksPerRequest ||
               std::memcmp(blocks.back().buffer.GetMemRange().GetData(), image.data(),
                           image.size()) != 0;
        ourNext = (ourNext + blocksPerRequest) % cachedBlocks;
    };
    const auto pread = [&] {
        for (std::uint32_t n = 0; n < blocksPerRequest; ++n)
        {
            rawFile->Read(rawNext + n, out.data() + n * pageSize);
        }
        benchmark::DoNotOptimize(out.data());
        rawNext = (rawNext + blocksPerRequest) % cachedBlocks;
    };
    const auto copy = [&] {
        for (std::uint32_t n = 0; n < blocksPerRequest; ++n)
        {
            std::memcpy(out.data() + n * pageSize, memory.data() + (copyNext + n) * pageSize,
                        pageSize);
        }
        benchmark::DoNotOptimize(out.data());
        copyNext = (copyNext + blocksPerRequest) % cachedBlocks;
    };
    try
    {
        rig.Run([&] {
            for (std::uint32_t first = 0; first < cachedBlocks; first += blocksPerRequest)
            {
                PutRequest write(file, rig.MakeBlocks(first, blocksPerRequest, image));
                rig.Cache().Update(&write);
            }
            // Reads meet clean pages, as they do once the write-back has run.
            rig.Cache().FlushAll();
            ours();
        });
        std::vector<Clock::duration> times;
        std::vector<std::function<void()>> sides{ours, copy};
        if (persisted)
        {
            sides.push_back(pread);
        }
        RunRotated(rig, state, sides, times);
        if (lost)
        {
            state.SkipWithError("a cached read lost or changed blocks");
            return;
        }
        const double requests = static_cast<double>(state.iterations());
        const double ourMicros = Micros(times[0]) / requests;
        const double copyMicros = Micros(times[1]) / requests;
        state.counters["ours_us"] = ourMicros;
        state.counters["memcpy_us"] = copyMicros;
        state.counters["ratio_memcpy"] = ourMicros / copyMicros;
        state.counters["ours_MBps"] = blocksPerRequest * static_cast<double>(pageSize) / ourMicros;
        double mainRatio = ourMicros / copyMicros;
        std::string line = Format("ratio %.2f to memcpy", mainRatio);
        if (persisted)
        {
            const double preadMicros = Micros(times[2]) / requests;
            const double ratio = ourMicros / preadMicros;
            state.counters["pread_us"] = preadMicros;
            state.counters["ratio_pread"] = ratio;
            mainRatio = ratio;
            line = Format("ratio %.2f to pread, ", ratio) + line +
                   Format(" (%.0f us vs %.0f us pread, %.0f us memcpy per 8 blocks)", ourMicros,
                          preadMicros, copyMicros) +
                   (ratio <= 1.5 ? "  [within aim]" : "  [MISSES aim 1.5]");
        }
        else
        {
            line += Format(" (%.0f us vs %.0f us per 8 blocks)", ourMicros, copyMicros);
        }

        // Peak memory of one read of a whole read reserve's worth of blocks, beyond the blocks
        // it returns.
        const auto [reserve, growth] = rig.Run([&] {
            const std::uint64_t blocks =
                std::min<std::uint64_t>(rig.Cache().GetReadReserveTarget(), cachedBlocks);
            PeakMemory peak;
            GetRequest request(ExtendedObjectId(file),
                               BlockInterval{0, static_cast<std::uint32_t>(blocks)}, 0,
                               cachedBlocks, SecureString());
            const BlockVector read = rig.Cache().Retrieve(&request);
            return std::pair<std::uint64_t, double>(read.size(), peak.GrowthBytes());
        });
        const double returned = static_cast<double>(reserve * pageSize);
        const double bound = static_cast<double>(
            rig.Run([&] { return rig.Cache().GetReadReserveTarget(); }) * pageSize);
        state.counters["reserve_read_peak_MiB"] = MiB(growth);
        state.counters["reserve_read_returned_MiB"] = MiB(returned);
        state.counters["read_reserve_bound_MiB"] = MiB(bound);
        line += Format("; a %.0f-block read: peak +%.1f MiB for %.1f MiB returned (read reserve "
                       "%.1f MiB)",
                       static_cast<double>(reserve), MiB(growth), MiB(returned), MiB(bound));
        CacheSummary().Add(CaseName("Retrieve", pageSize, persisted), mainRatio, line);
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(state.iterations() * blocksPerRequest);
}

// ---- write-back ------------------------------------------------------------------------------

// Each iteration writes 256 blocks (untimed), then flushes them all through a store that answers
// every put after `latency` ms. The bound is what the in-flight maximum allows: that many pages
// per latency. Limit 0 keeps the updater's own maximum (32); otherwise the backend put limit is
// set to it (ten uploads per unit of the limit).
void CacheWriteBack(benchmark::State& state)
{
    const auto pageSize = static_cast<std::uint64_t>(state.range(0));
    const auto latencyMs = static_cast<std::int64_t>(state.range(1));
    const auto limit = static_cast<std::uint32_t>(state.range(2));
    constexpr std::uint32_t dirtyBlocks = 256;
    CacheRig rig(pageSize, dirtyBlocks * 2, true);
    rig.store->latencyMs = latencyMs;
    const std::string image = PageImage(pageSize - auxSize, 9);
    if (limit != 0)
    {
        rig.Run([&] { rig.Cache().SetBackendPutLimit(limit); });
    }
    const double inFlight = limit == 0 ? 32.0 : std::min(10.0 * limit, 640.0);

    std::uint64_t file = 100;
    Clock::duration flushTime{};
    double uploadMicros = 0;
    double peakGrowth = 0;
    std::uint64_t peakInFlight = 0;
    std::int64_t peakBuffers = 0;
    std::uint64_t uploaded = 0;
    try
    {
        for (auto _ : state)
        {
            const auto [elapsed, growth, buffersBefore] = rig.Run([&] {
                const FileId id(1, ++file);
                for (std::uint32_t first = 0; first < dirtyBlocks; first += blocksPerRequest)
                {
                    PutRequest write(id, rig.MakeBlocks(first, blocksPerRequest, image));
                    rig.Cache().Update(&write);
                }
                // The page file's own flush is not the write-back's: done before the clock runs.
                rig.Cache().GetPageStore()->Flush();
                rig.store->ResetCounts();
                const std::int64_t before = BlockBufferPool::Instance().GetInUseCount();
                PeakMemory peak;
                const auto start = Clock::now();
                rig.Cache().FlushAll();
                return std::tuple(Clock::now() - start, peak.GrowthBytes(), before);
            });
            flushTime += elapsed;
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            peakGrowth = std::max(peakGrowth, growth);
            const auto [puts, span, inFlightSeen, buffersSeen] = rig.Run([&] {
                return std::tuple(rig.store->puts, rig.store->UploadSpanMicros(),
                                  rig.store->peakInFlight, rig.store->peakBuffers);
            });
            if (puts != dirtyBlocks)
            {
                state.SkipWithError("the flush did not upload every dirty block");
                return;
            }
            uploaded += puts;
            uploadMicros += span;
            peakInFlight = std::max(peakInFlight, inFlightSeen);
            peakBuffers = std::max(peakBuffers, buffersSeen - buffersBefore);
        }
        const double iterations = static_cast<double>(state.iterations());
        const double flushMicros = Micros(flushTime) / iterations;
        const double boundMBps =
            inFlight * static_cast<double>(pageSize) / (static_cast<double>(latencyMs) * 1000.0);
        const double flushMBps = dirtyBlocks * static_cast<double>(pageSize) / flushMicros;
        const double uploadMBps =
            dirtyBlocks * static_cast<double>(pageSize) / (uploadMicros / iterations);
        const double memoryBound = inFlight * static_cast<double>(pageSize);
        state.counters["bound_MBps"] = boundMBps;
        state.counters["flush_MBps"] = flushMBps;
        state.counters["of_bound"] = flushMBps / boundMBps;
        state.counters["uploads_MBps"] = uploadMBps;
        state.counters["in_flight_max"] = inFlight;
        state.counters["in_flight_seen"] = static_cast<double>(peakInFlight);
        const double blockMemory = static_cast<double>(peakBuffers * pageSize);
        state.counters["peak_block_buffers_MiB"] = MiB(blockMemory);
        state.counters["peak_MiB"] = MiB(peakGrowth);
        state.counters["peak_bound_MiB"] = MiB(memoryBound);
        CacheSummary().Add(
            "WriteBack/" + std::to_string(pageSize / 1024) + "KiB/L=" + std::to_string(latencyMs) +
                "ms/" + (limit == 0 ? std::string("no limit") : "limit " + std::to_string(limit)),
            flushMBps / boundMBps,
            Format("%.0f MB/s = %.2f of the bound %.0f MB/s (in flight %.0f", flushMBps,
                   flushMBps / boundMBps, boundMBps, static_cast<double>(peakInFlight)) +
                Format(" of %.0f); block buffers held at most %.1f MiB, resident +%.1f MiB, bound "
                       "%.1f MiB",
                       inFlight, MiB(blockMemory), MiB(peakGrowth), MiB(memoryBound)) +
                (static_cast<double>(peakInFlight) <= inFlight ? "" : "  [ABOVE the maximum]"));
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(uploaded));
}

} // namespace CacheBenchLocal

BENCHMARK(CacheBenchLocal::CacheUpdate)
    ->ArgNames({"page", "persisted"})
    ->Args({256 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->Args({256 * 1024, 0})
    ->Args({1024 * 1024, 0})
    ->Iterations(400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CacheBenchLocal::CacheRetrieve)
    ->ArgNames({"page", "persisted"})
    ->Args({256 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->Args({256 * 1024, 0})
    ->Args({1024 * 1024, 0})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CacheBenchLocal::CacheWriteBack)
    ->ArgNames({"page", "latency_ms", "limit"})
    ->Args({256 * 1024, 20, 0})
    ->Args({256 * 1024, 50, 0})
    ->Args({1024 * 1024, 50, 0})
    ->Args({256 * 1024, 50, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
