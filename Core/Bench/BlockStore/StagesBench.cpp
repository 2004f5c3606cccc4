// The compression and encryption stages against the raw libraries under them, in one run.
// Requests of 32 blocks of 256 KiB, text-like and random, go through "Compressor" and
// "CryptoStore" to a sink actor (Put) and come back from it (Get), with Concurrency 1, 2, 4 and
// one task per hardware thread. The raw cases run LZ4_compress_fast / LZ4_decompress_safe and
// AES-256-GCM through EVP on the same bytes, on one thread and on as many as there are hardware
// threads. Each stage case reports MB/s, MB/s per core (per task allowed, up to the cores) and
// "ratio_to_raw": its per-core rate over that of raw LZ4 plus AES on the same data, in the same
// direction, on as many threads as the stages may run tasks, measured around the stage passes
// (aim: 0.85 or more). The sink's Get copies each stored block into the reply,
// which the raw cases do not pay. Last, the memory cache's hit path (lookup and copy of a 256
// KiB block) against memcpy.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/MemCache/BlockMemCache.h"
#include "BlockStore/RawBlockCodec.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Crypto/IVGenerator.h"

#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace StagesBenchLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t BlockSize = 256 * 1024;
constexpr std::uint32_t BlocksPerRequest = 32;
const FileId BenchFile(NodeId(7u), 42);

std::uint32_t Cores()
{
    return UsableCores();
}

// Text-like data: words from a small vocabulary with numbers, which LZ4 shrinks to about 30-40%.
std::string TextLike(std::size_t size, unsigned seed)
{
    static const char* words[] = {"block",  "store", "the",   "file",  "of",     "data",
                                  "cache",  "read",  "write", "an",    "object", "memory",
                                  "client", "to",    "and",   "stage", "is",     "a"};
    std::mt19937 generator(seed);
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size)
    {
        text += words[generator() % std::size(words)];
        text += (generator() % 8 == 0) ? std::to_string(generator() % 10000) + "\n" : " ";
    }
    text.resize(size);
    return text;
}

std::string Random(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8)
    {
        const std::uint64_t word = generator();
        std::memcpy(&data[i], &word, 8);
    }
    return data;
}

const std::vector<std::string>& Data(bool text)
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (std::uint32_t i = 0; i < BlocksPerRequest; ++i)
        {
            made.push_back(TextLike(BlockSize, i));
        }
        return made;
    }();
    static const std::vector<std::string> randoms = [] {
        std::vector<std::string> made;
        for (std::uint32_t i = 0; i < BlocksPerRequest; ++i)
        {
            made.push_back(Random(BlockSize, i));
        }
        return made;
    }();
    return text ? texts : randoms;
}

const std::string& Key()
{
    static const std::string key(32, 'k');
    return key;
}

// Raw library work ------------------------------------------------------------------------------

using RawBlockCodec::RawBlock;

const unsigned char* RawKey()
{
    return reinterpret_cast<const unsigned char*>(Key().data());
}

void PutRaw(EVP_CIPHER_CTX* context, const std::string& plain, RawBlock& block)
{
    RawBlockCodec::PutRaw(context, RawKey(), plain.data(), plain.size(), block);
}

bool GetRaw(EVP_CIPHER_CTX* context, const RawBlock& block, std::vector<char>& decrypted,
            std::vector<char>& plain)
{
    return RawBlockCodec::GetRaw(context, RawKey(), block, BlockSize, decrypted, plain.data());
}

// Runs `work(thread, index)` for every block index over `threads` threads; returns the seconds.
template <typename Work>
double RunParallel(std::uint32_t threads, std::uint32_t blocks, Work work)
{
    std::atomic<std::uint32_t> next{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (std::uint32_t t = 0; t < threads; ++t)
    {
        pool.emplace_back([&, t] {
            for (std::uint32_t i = next++; i < blocks; i = next++)
            {
                work(t, i);
            }
        });
    }
    for (auto& thread : pool)
    {
        thread.join();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mean seconds of one pass of raw work over the request's blocks on `threads` threads, for the
// Put direction (compress, encrypt) or the Get direction (decrypt, decompress).
double RawSeconds(bool text, bool put, std::uint32_t threads, int passes)
{
    const std::vector<std::string>& data = Data(text);
    std::vector<RawBlock> blocks(data.size(), RawBlock(BlockSize));
    std::vector<EVP_CIPHER_CTX*> contexts;
    for (std::uint32_t t = 0; t < threads; ++t)
    {
        contexts.push_back(EVP_CIPHER_CTX_new());
    }
    for (std::uint32_t i = 0; i < BlocksPerRequest; ++i)
    {
        PutRaw(contexts[0], data[i], blocks[i]);
    }
    std::vector<std::vector<char>> decrypted(threads, std::vector<char>(BlockSize));
    std::vector<std::vector<char>> plain(threads, std::vector<char>(BlockSize));
    double total = 0;
    for (int pass = 0; pass < passes; ++pass)
    {
        total += RunParallel(threads, BlocksPerRequest, [&](std::uint32_t t, std::uint32_t i) {
            if (put)
            {
                PutRaw(contexts[t], data[i], blocks[i]);
            }
            else
            {
                GetRaw(contexts[t], blocks[i], decrypted[t], plain[t]);
            }
        });
    }
    for (EVP_CIPHER_CTX* context : contexts)
    {
        EVP_CIPHER_CTX_free(context);
    }
    return total / passes;
}

// Raw LZ4 then AES-256-GCM (Put direction) or AES then LZ4 (Get), on `threads` threads.
void BM_Raw(benchmark::State& state)
{
    const bool text = state.range(0) != 0;
    const bool put = state.range(1) != 0;
    const auto threads = static_cast<std::uint32_t>(state.range(2) == 0 ? Cores() : state.range(2));
    const std::vector<std::string>& data = Data(text);
    std::vector<RawBlock> blocks(data.size(), RawBlock(BlockSize));
    std::vector<EVP_CIPHER_CTX*> contexts;
    for (std::uint32_t t = 0; t < threads; ++t)
    {
        contexts.push_back(EVP_CIPHER_CTX_new());
    }
    for (std::uint32_t i = 0; i < BlocksPerRequest; ++i)
    {
        PutRaw(contexts[0], data[i], blocks[i]);
    }
    std::vector<std::vector<char>> decrypted(threads, std::vector<char>(BlockSize));
    std::vector<std::vector<char>> plain(threads, std::vector<char>(BlockSize));
    std::atomic<bool> failed{false};
    for (std::uint32_t i = 0; i < BlocksPerRequest; ++i)
    {
        failed = failed || !GetRaw(contexts[0], blocks[i], decrypted[0], plain[0]) ||
                 std::memcmp(plain[0].data(), data[i].data(), BlockSize) != 0;
    }
    for (auto _ : state)
    {
        const double seconds =
            RunParallel(threads, BlocksPerRequest, [&](std::uint32_t t, std::uint32_t i) {
                if (put)
                {
                    PutRaw(contexts[t], data[i], blocks[i]);
                }
                else if (!GetRaw(contexts[t], blocks[i], decrypted[t], plain[t]))
                {
                    failed = true;
                }
            });
        state.SetIterationTime(seconds);
    }
    for (EVP_CIPHER_CTX* context : contexts)
    {
        EVP_CIPHER_CTX_free(context);
    }
    if (failed)
    {
        state.SkipWithError("a raw round trip lost data");
    }
    const double bytes = double(state.iterations()) * BlocksPerRequest * BlockSize;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MBps"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["MBps_per_core"] =
        benchmark::Counter(bytes / 1e6 / std::min(threads, Cores()), benchmark::Counter::kIsRate);
}

// The stages --------------------------------------------------------------------------------------

// The store below "CryptoStore": keeps the blocks of the first Put (later ones cost it nothing)
// and answers every Get with copies of them.
class SinkStore : public CallableActor<BlockStoreBase>
{
public:
    void Put(PutRequest* request) override
    {
        if (stored.empty())
        {
            stored = request->blocks;
        }
    }
    std::vector<Block> Get(GetRequest*) override { return stored; }
    void Truncate(BlockStore::TruncateRequest*) override {}
    void Delete(const FileId&) override {}
    void FlushAll() override {}
    void Flush(const VecINodeIds&) override {}

private:
    std::vector<Block> stored;
};

class StageChain
{
public:
    StageChain()
        : system(std::make_unique<ClientDispatcher>(Cores()))
    {
        BlockBufferPool::Instance().SetDataSize(BlockSize);
        metaStore =
            Create("MetaStore", [] { return std::make_unique<StageTest::EmptyMetaStore>(); });
        configManager = Create("ClientConfigManager", [store = metaStore] {
            return std::make_unique<StageTest::LocalConfigManager>(store);
        });
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::AddDefinitions,
                                   Config::GetCryptoStoreSettings());
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::AddDefinitions,
                                   Config::GetCompressorSettings());
        sink = Create("Sink", [] { return std::make_unique<SinkStore>(); });
        crypto = Create(BlockStore::CryptoStore::ActorName, [this] {
            return std::make_unique<BlockStore::CryptoStore>(sink, ActorRef(),
                                                             std::make_shared<IVGenerator>());
        });
        compressor = Create(BlockStore::BlockCompressor::ActorName, [this] {
            return std::make_unique<BlockStore::BlockCompressor>(std::make_unique<Lz4Compressor>(1),
                                                                 crypto, ActorRef());
        });
    }

    ~StageChain()
    {
        system.Stop(60);
        BlockBufferPool::Instance().Drain();
    }

    void SetConcurrency(std::uint32_t value)
    {
        for (const auto& [stage, definitions] :
             {std::pair{compressor, &Config::GetCompressorSettings()},
              std::pair{crypto, &Config::GetCryptoStoreSettings()}})
        {
            for (const Config::SettingDefinition& definition : *definitions)
            {
                if (definition.name == "Concurrency")
                {
                    ExternalQuery<>::AwaitCall(
                        0, stage, &Config::Configurable::Reconfigure,
                        Config::SettingList{definition.CreateSetting(std::to_string(value))});
                }
            }
        }
    }

    template <typename Builder>
    ActorRef Create(const std::string& name, Builder builder)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
    }

    ActorSystem system;
    ActorRef metaStore;
    ActorRef configManager;
    ActorRef sink;
    ActorRef crypto;
    ActorRef compressor;
};

std::vector<Block> MakeBlocks(const std::vector<std::string>& data)
{
    std::vector<Block> blocks;
    for (std::uint32_t i = 0; i < data.size(); ++i)
    {
        blocks.push_back(StageTest::MakeBlock(static_cast<std::int32_t>(i), data[i]));
    }
    return blocks;
}

// Put or Get of 32 blocks through "Compressor" and "CryptoStore" with the concurrency.
void BM_Stages(benchmark::State& state)
{
    const bool text = state.range(0) != 0;
    const bool put = state.range(1) != 0;
    const auto concurrency =
        static_cast<std::uint32_t>(state.range(2) == 0 ? Cores() : state.range(2));
    const std::vector<std::string>& data = Data(text);
    // The raw work on as many threads as the stages may run tasks, measured before and after
    // the stage passes so that both see the same load of the machine.
    double rawSeconds = RawSeconds(text, put, std::min(concurrency, Cores()), 5);
    StageChain chain;
    chain.SetConcurrency(concurrency);
    const SecureString key(Key());
    const std::vector<Block> plain = MakeBlocks(data);
    {
        PutRequest first(BenchFile, plain, key);
        ExternalQuery<>::AwaitCall(0, chain.compressor, &BlockStoreBase::Put, &first);
    }
    bool lost = false;
    double seconds = 0;
    for (auto _ : state)
    {
        if (put)
        {
            state.PauseTiming();
            PutRequest request(BenchFile, plain, key);
            state.ResumeTiming();
            const Clock::time_point start = Clock::now();
            ExternalQuery<>::AwaitCall(0, chain.compressor, &BlockStoreBase::Put, &request);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            seconds += elapsed;
            state.SetIterationTime(elapsed);
        }
        else
        {
            GetRequest request(ExtendedObjectId(BenchFile), BlockInterval{0, BlocksPerRequest}, 0,
                               0, key);
            const Clock::time_point start = Clock::now();
            const std::vector<Block> blocks =
                ExternalQuery<>::AwaitCall(0, chain.compressor, &BlockStoreBase::Get, &request);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            seconds += elapsed;
            state.SetIterationTime(elapsed);
            state.PauseTiming();
            lost = lost || blocks.size() != data.size() || StageTest::DataOf(blocks[7]) != data[7];
            state.ResumeTiming();
        }
    }
    if (lost)
    {
        state.SkipWithError("a block came back different");
    }
    const double bytes = double(state.iterations()) * BlocksPerRequest * BlockSize;
    const double cores = std::min(concurrency, Cores());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    rawSeconds = (rawSeconds + RawSeconds(text, put, std::min(concurrency, Cores()), 5)) / 2;
    const double perCore = bytes / 1e6 / cores / seconds;
    const double rawPerCore = double(BlocksPerRequest) * BlockSize / 1e6 / cores / rawSeconds;
    state.counters["MBps"] = bytes / 1e6 / seconds;
    state.counters["MBps_per_core"] = perCore;
    state.counters["raw_MBps_per_core"] = rawPerCore;
    state.counters["ratio_to_raw"] = perCore / rawPerCore;
}

// Arguments: text (1) or random (0); Put (1) or Get (0); concurrency or threads (0: all cores).
void Cases(benchmark::internal::Benchmark* benchmark)
{
    for (int text : {1, 0})
    {
        for (int put : {1, 0})
        {
            for (int n : {1, 2, 4, 0})
            {
                benchmark->Args({text, put, n});
            }
        }
    }
}

BENCHMARK(BM_Raw)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stages)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond);

// The memory cache's hit path -------------------------------------------------------------------

// Lookup of a cached 256 KiB block and its copy, as a read served from memory does.
void BM_MemCacheHit(benchmark::State& state)
{
    BlockBufferPool::Instance().SetDataSize(BlockSize);
    {
        BlockStore::BlockMemCache cache;
        cache.Start(64 * BlockSize);
        const std::vector<std::string>& data = Data(true);
        for (std::uint32_t i = 0; i < 64; ++i)
        {
            cache.Put(ExtendedObjectId(BenchFile), i,
                      StageTest::MakeBlock(static_cast<std::int32_t>(i), data[i % data.size()]));
        }
        std::uint32_t index = 0;
        for (auto _ : state)
        {
            const Block* cached = cache.Get(ExtendedObjectId(BenchFile), index, nullptr);
            Block copy(*cached);
            benchmark::DoNotOptimize(copy.buffer.GetMemRange().GetData());
            index = (index + 1) % 64;
        }
    }
    BlockBufferPool::Instance().Drain();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}
BENCHMARK(BM_MemCacheHit);

// memcpy of 256 KiB between buffers of the same rotation, the floor of the copy above.
void BM_MemcpyBlock(benchmark::State& state)
{
    std::vector<std::string> sources(64, std::string(BlockSize, 'x'));
    std::string target(BlockSize, '\0');
    std::uint32_t index = 0;
    for (auto _ : state)
    {
        std::memcpy(target.data(), sources[index].data(), BlockSize);
        benchmark::DoNotOptimize(target.data());
        index = (index + 1) % 64;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BlockSize));
}
BENCHMARK(BM_MemcpyBlock);

} // namespace StagesBenchLocal
