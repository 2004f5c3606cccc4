// The log store against the raw operations under it, in one run. 1,000 Puts of 256 KiB and of
// 1 MiB blocks through the "LogStore" actor into the stand-in object store's file mode (layouts
// in LMDB) against plain open/write/close of the same object images, one file per block, and into
// memory (both stores in memory) against memcpy of the images; SerializeObject of a 1 MiB block
// against memcpy, and the foundation's MD5 against OpenSSL's; a Get of 1,024 blocks of a
// level-3 file with a warm and a cold descriptor cache. Each case reports "ratio" (our time over
// the raw one; below 1.5 is the aim for the puts), the object reads and layout bytes per block,
// and the pool's counts after the run.

#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "Common/Utils/RandomUuid.h"
#include "Common/Utils/UuidHelpers.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "ObjectLayout/Descriptor.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace LogStoreBenchLocal {

using BlockStore::Block;
using BlockStore::BlockStoreBase;
using BlockStore::PutRequest;
using Clock = std::chrono::steady_clock;
using LogStoreTest::LogStoreRig;

constexpr int PutCount = 1000;
constexpr std::uint32_t GetCount = 1024;
// The first block of a level-3 layout: 128 * 128.
constexpr std::uint32_t LevelThreeBlock = 128 * 128;
const FileId BenchFile(NodeId(7u), 42);

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void ReportPool(benchmark::State& state)
{
    const BlockBufferPool& pool = BlockBufferPool::Instance();
    state.counters["pool_in_use"] = pool.GetInUseCount();
    state.counters["pool_free"] = pool.GetFreeCount();
}

std::shared_ptr<LMDBStore> OpenLmdb(const ScopedTempFolder& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

std::string BlockData(std::size_t size, int seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 64)
    {
        data[i] = static_cast<char>(seed + static_cast<int>(i / 64));
    }
    return data;
}

// 1,000 Puts of one block each into a fresh file, timed call by call; then the same object
// images written raw, one file per block (file mode), or copied with memcpy (memory mode).
void PutBlocks(benchmark::State& state)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const bool files = state.range(1) != 0;
    for (auto _ : state)
    {
        ScopedTempFolder lmdbFolder;
        ScopedTempFolder objectsFolder;
        ScopedTempFolder plainFolder;
        boost::filesystem::create_directories(plainFolder.Path());
        LogStoreRig rig(FilespaceVersion::V11, files ? OpenLmdb(lmdbFolder) : nullptr, true,
                        files
                            ? std::make_shared<StandInObjectStorage>(objectsFolder.Path().string())
                            : nullptr);
        BlockBufferPool::Instance().SetDataSize(blockSize);
        rig.Start();
        rig.EnsureFile(BenchFile);
        const std::string data = BlockData(blockSize, 1);

        Clock::duration logStoreTime{};
        for (int put = 0; put < PutCount; ++put)
        {
            PutRequest request = LogStoreRig::MakePut(BenchFile, {{put, data}});
            const auto start = Clock::now();
            rig.Put(request);
            logStoreTime += Clock::now() - start;
        }

        Clock::duration rawTime{};
        std::uint64_t objectBytes = 0;
        std::vector<char> memory;
        int fileNumber = 0;
        for (const std::string& key : rig.ObjectKeys())
        {
            const std::string image =
                *rig.objects.Storage().Get(StandInObjectStore::DefaultBucket, key);
            objectBytes += image.size();
            const auto start = Clock::now();
            if (files)
            {
                const std::string path =
                    (plainFolder.Path() / std::to_string(fileNumber++)).string();
                const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
                if (fd < 0 ||
                    ::write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
                {
                    state.SkipWithError("plain write failed");
                }
                ::close(fd);
            }
            else
            {
                memory.resize(image.size());
                std::memcpy(memory.data(), image.data(), image.size());
                benchmark::DoNotOptimize(memory.data());
            }
            rawTime += Clock::now() - start;
        }
        const std::uint64_t objectReads = rig.objects.Control().Calls(StandInOperation::GetObject);
        rig.Stop();

        state.SetIterationTime(Seconds(logStoreTime));
        state.counters["ratio"] = Seconds(logStoreTime) / Seconds(rawTime);
        state.counters["raw_ms"] = Seconds(rawTime) * 1000;
        state.counters["object_reads_per_block"] = static_cast<double>(objectReads) / PutCount;
        state.counters["layout_bytes_per_block"] =
            static_cast<double>(objectBytes - PutCount * (blockSize + 1024)) / PutCount;
    }
    state.SetItemsProcessed(state.iterations() * PutCount);
    ReportPool(state);
    BlockBufferPool::Instance().Drain();
}

// SerializeObject of one 1 MiB block with its level-1 descriptor against memcpy of the block.
void SerializeObject(benchmark::State& state)
{
    ScopedFilespaceVersion filespace(FilespaceVersion::V11);
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const std::string data = BlockData(1 << 20, 3);
    ObjectLayout::Descriptor descriptor(1, BenchFile, 0);
    descriptor.SetPointer(0, ObjectLayout::Pointer::MakeData(
                                 GenerateRandomUuid(), 57 + 32,
                                 static_cast<std::uint32_t>(data.size()), Version(NodeId(7u), 1)));
    const std::vector<ObjectLayout::Descriptor> descriptors{descriptor};
    MutableBuffer object;
    std::vector<char> copy(data.size());
    Clock::duration serializeTime{};
    Clock::duration copyTime{};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        BlockStore::LayoutWriteHelper::SerializeObject(descriptors, MemRange(data), object);
        const auto middle = Clock::now();
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        const auto end = Clock::now();
        serializeTime += middle - start;
        copyTime += end - middle;
    }
    state.counters["ratio"] = Seconds(serializeTime) / Seconds(copyTime);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// The foundation's MD5 against OpenSSL's one-shot digest, over 1 MiB.
void Md5(benchmark::State& state)
{
    const std::string data = BlockData(1 << 20, 5);
    Clock::duration ourTime{};
    Clock::duration rawTime{};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Md5Digest(data.data(), data.size()));
        const auto middle = Clock::now();
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
        const auto end = Clock::now();
        ourTime += middle - start;
        rawTime += end - middle;
    }
    state.counters["ratio"] = Seconds(ourTime) / Seconds(rawTime);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// A Get of 1,024 blocks of a level-3 file, with the descriptor cache warm from the writes and
// cold after a restart of the log store.
void GetLevelThree(benchmark::State& state)
{
    const bool cold = state.range(0) != 0;
    for (auto _ : state)
    {
        LogStoreRig rig;
        rig.Start();
        rig.EnsureFile(BenchFile);
        for (std::uint32_t block = 0; block < GetCount; ++block)
        {
            PutRequest request = LogStoreRig::MakePut(
                BenchFile, {{static_cast<std::int32_t>(LevelThreeBlock + block), "block data"}});
            rig.Put(request);
        }
        if (cold)
        {
            rig.Stop();
            rig.Start();
        }
        const std::uint64_t readsBefore = rig.objects.Control().Calls(StandInOperation::GetObject);
        const auto start = Clock::now();
        const std::vector<Block> blocks =
            rig.Get(BenchFile, LevelThreeBlock, LevelThreeBlock + GetCount);
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (blocks.size() != GetCount)
        {
            state.SkipWithError("blocks missing");
        }
        const std::uint64_t reads =
            rig.objects.Control().Calls(StandInOperation::GetObject) - readsBefore;
        state.counters["object_reads_per_block"] = static_cast<double>(reads) / GetCount;
        const auto performance = rig.Call(&BlockStore::LogStoreControl::GetPerformance);
        state.counters["layout_reads"] = static_cast<double>(performance.totalLayoutReads);
    }
    // A full cache: every entry a descriptor of 128 pointers, its id and the map's node.
    state.counters["descriptor_cache_full_bytes"] =
        static_cast<double>(BlockStore::DescriptorCacheCapacity *
                            (sizeof(ObjectLayout::Descriptor) +
                             ObjectLayout::Descriptor::MaxPointers * sizeof(ObjectLayout::Pointer) +
                             sizeof(ObjectLayout::DescriptorId) + 4 * sizeof(void*)));
    state.SetItemsProcessed(state.iterations() * GetCount);
    ReportPool(state);
}

} // namespace LogStoreBenchLocal

BENCHMARK(LogStoreBenchLocal::PutBlocks)
    ->Args({256 << 10, 1})
    ->Args({1 << 20, 1})
    ->Args({256 << 10, 0})
    ->Args({1 << 20, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LogStoreBenchLocal::SerializeObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(LogStoreBenchLocal::Md5)->Unit(benchmark::kMicrosecond);
BENCHMARK(LogStoreBenchLocal::GetLevelThree)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
