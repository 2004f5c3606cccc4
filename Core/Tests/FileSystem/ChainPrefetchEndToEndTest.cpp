// Read-ahead end to end: files written through the real chain into the stand-in object store
// are read cold (a new client over an empty data cache) while every GET takes 20 ms, so that
// whatever the prefetching stage fetches ahead shows in its counters and in what the reads find
// in the caches.

#include "Actors/ExternalQuery.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/DataCacheRoom.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ChainPrefetchEndToEndTestLocal {

constexpr const char* Bucket = "bucket";
constexpr std::size_t Block = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
constexpr std::size_t Piece = 1024 * 1024;
constexpr std::int64_t GetDelayMs = 20;
// Pages the data cache can hand out once it grew its page file by one step.
constexpr std::uint64_t GrowthPages = 256;

// Bytes no two blocks share, half of each block random, so that no block compresses to nothing.
std::string FileBytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t))
    {
        const std::uint64_t word = (i % Block) < Block / 2 ? random() : i;
        std::memcpy(bytes.data() + i, &word, sizeof(word));
    }
    return bytes;
}

class ChainPrefetchTest : public ChainClientTest
{
protected:
    // A client over the stand-in store in the cache directory `cacheName`, with room in the data
    // cache for everything the tests read.
    ChainFileSystemClient& Start(const std::string& cacheName)
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        params.objectStore = standIn.GetActor();
        params.bucketName = Bucket;
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{1024}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{1})};
        return StartClient(std::move(params));
    }

    // What the tests check of the caches holds only where the data cache can grow its page file
    // to the `bytes` the test keeps in its clients' caches at once; a host short of disk leaves
    // it at a few pages, and every read-ahead falls out of it again.
    void RequireCacheRoom(std::uint64_t bytes)
    {
        const std::string shortfall = DataCacheRoom::GrowthShortfall(CacheDir("writer"), bytes);
        ASSERT_TRUE(shortfall.empty()) << shortfall;
    }

    std::string CacheState(ChainFileSystemClient& client, const std::string& cacheName)
    {
        return DataCacheRoom::Describe(
            client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::DataCache)),
            CacheDir(cacheName));
    }

    // Waits until the client's data cache has grown past the pages it opens with to `pages`
    // (it retries a refused growth every 10 s), so that what is read ahead stays in it.
    void AwaitCacheRoom(ChainFileSystemClient& client, const std::string& cacheName,
                        std::uint64_t pages)
    {
        ASSERT_TRUE(DataCacheRoom::AwaitPinnablePages(
            client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::DataCache)), pages,
            std::chrono::seconds(25)))
            << CacheState(client, cacheName);
    }

    // Writes the files with a client of its own, waits until the objects hold them, stops it,
    // and from then on delays every GET.
    void WriteAndStop(const std::vector<std::pair<std::string, const std::string*>>& files,
                      const std::vector<std::string>& directories = {})
    {
        ChainFileSystemClient& writer = Start("writer");
        FileSystem& fs = *writer.GetFileSystem();
        for (const std::string& directory : directories)
        {
            fs.Close(fs.CreateDir(directory));
        }
        for (const auto& [name, bytes] : files)
        {
            const FileHandle handle = fs.Create(name, {});
            for (std::size_t done = 0; done < bytes->size(); done += Piece)
            {
                const std::size_t length = std::min(Piece, bytes->size() - done);
                fs.Write(FileContext(handle), MemRange(bytes->data() + done, length), done);
            }
            fs.Close(handle);
        }
        fs.SyncAll();
        writer.FlushDataCache();
        writer.Stop();
        standIn.Control().SetDelay(StandInOperation::GetObject, GetDelayMs);
    }

    static BlockStore::PrefetcherPerformance Prefetching(ChainFileSystemClient& client)
    {
        return ExternalQuery<>::AwaitCall(0, FileStoreOf(client),
                                          &BlockStore::PrefetcherControl::GetPrefetcherPerformance);
    }
    static BlockStore::MemCachePerformance MemCache(ChainFileSystemClient& client)
    {
        return ExternalQuery<>::AwaitCall(0, FileStoreOf(client),
                                          &BlockStore::MemCacheControl::GetMemCachePerformance);
    }
    static void SetPrefetching(ChainFileSystemClient& client, bool on)
    {
        ExternalQuery<>::AwaitCall(0, FileStoreOf(client),
                                   &BlockStore::PrefetcherControl::SetPrefetchEnabled, on);
    }
    static const ActorRef& FileStoreOf(ChainFileSystemClient& client)
    {
        return client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::FileStore));
    }
    static const ActorRef& SchedulerOf(ChainFileSystemClient& client)
    {
        return client.GetLayer(static_cast<std::size_t>(BlockStoreLayer::ObjectScheduler));
    }

    // Waits until no prefetch read of the client is in flight (generous deadline).
    static void AwaitPrefetchesDone(ChainFileSystemClient& client)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            const auto performance = Prefetching(client);
            if (performance.outstandingPrefetches + performance.outstandingOverlapPrefetches == 0)
            {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "prefetches never finished";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // What one sequential read of a file saw of the read-ahead, sampled after every piece.
    struct SequentialRead
    {
        bool bytesMatch = false;
        // The most prefetch reads in flight, the widest GET window and the widest limit the
        // manager had, and samples whose reads in flight exceeded the window seen so far.
        std::uint32_t peakOutstanding = 0;
        std::uint32_t peakWindow = 0;
        std::uint32_t peakMaxIos = 0;
        std::uint32_t overWindow = 0;
    };

    static SequentialRead ReadSequentially(ChainFileSystemClient& client, const std::string& name,
                                           const std::string& expected)
    {
        SequentialRead result;
        FileSystem& fs = *client.GetFileSystem();
        std::string read(expected.size(), '\0');
        const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
        for (std::size_t done = 0; done < read.size(); done += Piece)
        {
            BasicMutableBuffer buffer(read.data() + done, std::min(Piece, read.size() - done));
            fs.Read(FileContext(handle), &buffer, done);
            const auto performance = Prefetching(client);
            const ObjectStoreInfo info = ExternalQuery<>::AwaitCall(
                0, SchedulerOf(client), &ObjectStoreSchedulerBase::GetInfo);
            result.peakWindow = std::max(result.peakWindow, info.getWindow);
            result.peakMaxIos = std::max(result.peakMaxIos, performance.maxIos);
            result.peakOutstanding =
                std::max(result.peakOutstanding, performance.outstandingPrefetches);
            if (performance.outstandingPrefetches > result.peakWindow)
            {
                ++result.overWindow;
            }
        }
        fs.Close(handle);
        result.bytesMatch = read == expected;
        return result;
    }

    StandInObjectStore standIn{system, nullptr, "ObjectStore", Bucket};
};

} // namespace ChainPrefetchEndToEndTestLocal

using ChainPrefetchEndToEndTestLocal::ChainPrefetchTest;

// A 256 MiB file read from start to end comes back whole; the read-ahead fills the memory cache
// and the data cache ahead of the reader (its blocks are hit) while never more prefetch reads
// are in flight than the GET window allows, and makes no more GETs than the read without it; a
// window forced lower bounds them lower; and with prefetching off the same read prefetches
// nothing.
TEST_F(ChainPrefetchTest, SequentialReadAheadStaysWithinTheGetWindow)
{
    using namespace ChainPrefetchEndToEndTestLocal;
    const std::string big = FileBytes(256 * Piece, 79);
    // The writer's cache and the three readers' each hold the file, and the test's folder
    // reaches some 2.4 GiB before the last reader's cache grows its last step.
    ASSERT_NO_FATAL_FAILURE(RequireCacheRoom(10 * big.size()));
    WriteAndStop({{"big", &big}});
    const std::uint64_t blocks = big.size() / Block;
    std::uint64_t readAheadGets = 0;
    std::string wideCache;

    {
        ChainFileSystemClient& client = Start("wide");
        ASSERT_NO_FATAL_FAILURE(AwaitCacheRoom(client, "wide", GrowthPages));
        const std::uint64_t getsBefore = standIn.Control().Calls(StandInOperation::GetObject);
        const SequentialRead read = ReadSequentially(client, "big", big);
        EXPECT_TRUE(read.bytesMatch);
        AwaitPrefetchesDone(client);
        const auto prefetching = Prefetching(client);
        const auto memCache = MemCache(client);
        EXPECT_GT(prefetching.totalPrefetchIos, blocks / 2);
        // Hits are what the prefetchers count of blocks read below the memory cache; most reads
        // are served from memory, which the memory-cache counters show.
        EXPECT_GT(prefetching.objectHits, 0u) << CacheState(client, "wide");
        EXPECT_EQ(prefetching.hits, prefetching.objectHits);
        EXPECT_GT(memCache.prefetchBlocks, blocks / 2) << CacheState(client, "wide");
        EXPECT_GT(memCache.hitBlocks, blocks / 2) << CacheState(client, "wide");
        EXPECT_EQ(read.overWindow, 0u);
        EXPECT_LE(read.peakOutstanding, read.peakWindow);
        EXPECT_GT(read.peakOutstanding, 4u);
        readAheadGets = standIn.Control().Calls(StandInOperation::GetObject) - getsBefore;
        wideCache = CacheState(client, "wide");
        EXPECT_GE(readAheadGets, blocks);
        client.Stop();
    }
    {
        ChainFileSystemClient& client = Start("narrow");
        ASSERT_NO_FATAL_FAILURE(AwaitCacheRoom(client, "narrow", GrowthPages));
        ObjectStoreSchedulerConfig narrow;
        narrow.maxRequests = 4;
        ExternalQuery<>::AwaitCall(0, SchedulerOf(client),
                                   &ObjectStoreSchedulerBase::SetGetLimiterConfig, narrow);
        const SequentialRead read = ReadSequentially(client, "big", big);
        EXPECT_TRUE(read.bytesMatch);
        EXPECT_LE(read.peakWindow, 4u);
        EXPECT_LE(read.peakMaxIos, 4u);
        EXPECT_LE(read.peakOutstanding, 4u);
        AwaitPrefetchesDone(client);
        EXPECT_GT(Prefetching(client).totalPrefetchIos, 0u);
        client.Stop();
    }
    {
        ChainFileSystemClient& client = Start("off");
        ASSERT_NO_FATAL_FAILURE(AwaitCacheRoom(client, "off", GrowthPages));
        SetPrefetching(client, false);
        const std::uint64_t getsBefore = standIn.Control().Calls(StandInOperation::GetObject);
        const SequentialRead read = ReadSequentially(client, "big", big);
        EXPECT_TRUE(read.bytesMatch);
        EXPECT_EQ(read.peakOutstanding, 0u);
        EXPECT_EQ(MemCache(client).prefetchBlocks, 0u);
        const std::uint64_t gets =
            standIn.Control().Calls(StandInOperation::GetObject) - getsBefore;
        EXPECT_GE(gets, blocks);
        // Reading ahead costs the store no GET: every block and every descriptor object is
        // fetched once while a fetch of it is in flight, as the plain read fetches them.
        EXPECT_LE(readAheadGets, gets) << "read ahead: " << wideCache;
        // Switched on again, the manager shows it was told of no read and issued nothing.
        SetPrefetching(client, true);
        const auto prefetching = Prefetching(client);
        EXPECT_EQ(prefetching.totalReads, 0u);
        EXPECT_EQ(prefetching.totalPrefetchIos, 0u);
        client.Stop();
    }
}

// The files of one directory read one after another: once three were read, the directory's
// other files have their first block fetched ahead, so from the fourth on every read finds its
// block in the data cache and fetches nothing from the objects.
TEST_F(ChainPrefetchTest, DirectoryReadAheadServesTheFourthFileOnFromTheDataCache)
{
    using namespace ChainPrefetchEndToEndTestLocal;
    constexpr int Files = 50;
    std::vector<std::string> contents;
    std::vector<std::pair<std::string, const std::string*>> files;
    contents.reserve(Files);
    for (int i = 0; i < Files; ++i)
    {
        contents.push_back(FileBytes(Block, 1000 + static_cast<std::uint64_t>(i)));
    }
    for (int i = 0; i < Files; ++i)
    {
        files.emplace_back("dir/f" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                           &contents[static_cast<std::size_t>(i)]);
    }
    ASSERT_NO_FATAL_FAILURE(RequireCacheRoom(2 * Files * Block));
    WriteAndStop(files, {"dir"});

    ChainFileSystemClient& client = Start("reader");
    ASSERT_NO_FATAL_FAILURE(AwaitCacheRoom(client, "reader", Files));
    std::vector<std::uint64_t> missBytes;
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE(name);
        const std::uint64_t before = Prefetching(client).totalCacheMissBytes;
        EXPECT_TRUE(ReadSequentially(client, name, *bytes).bytesMatch);
        missBytes.push_back(Prefetching(client).totalCacheMissBytes - before);
        AwaitPrefetchesDone(client);
    }
    for (std::size_t i = 0; i < missBytes.size(); ++i)
    {
        SCOPED_TRACE(files[i].first);
        if (i < 3)
        {
            EXPECT_GT(missBytes[i], 0u);
        }
        else
        {
            EXPECT_EQ(missBytes[i], 0u) << CacheState(client, "reader");
        }
    }
    EXPECT_GT(Prefetching(client).directoryHits, 0u);
}
