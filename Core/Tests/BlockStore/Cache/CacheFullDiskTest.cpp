// The cache's page file on a file system that is full. Each case runs in a forked child that
// mounts a small tmpfs in a private mount namespace (nothing leaks to the rest of the system),
// builds an open cache over a page file on it, fills the file system and reports what it found
// through a pipe.
//
// The page file's pages are reserved on disk when the file grows; pages of a file that grew on a
// file system that cannot reserve blocks are holes, and only those can fail to be written. The
// fixture makes such a file by lengthening the page file with a plain truncate.

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/ForwardingPageStore.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/PrivateMountChild.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <boost/filesystem.hpp>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace CacheFullDiskTestLocal {

using namespace BlockStore;
using namespace BlockStoreTest;

constexpr std::uint64_t pageSize = 4096;
// Pages of the page file: the first 4 reserved on disk when it was made, the rest holes.
constexpr std::uint64_t pageCount = 32;

const FileId file(1, 7);
const ExtendedObjectId liveFile(file);

std::string DataOf(std::int32_t index)
{
    return "block " + std::to_string(index) + " " + std::string(200 + index, 'a' + index);
}

using Checks = ChildChecks;

template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string Text(const std::vector<std::uint32_t>& values)
{
    std::string text;
    for (const std::uint32_t value : values)
    {
        text += std::to_string(value) + " ";
    }
    return text;
}

// The child's world: a tmpfs of `mountSize` at the mount point, an open cache whose page file
// lies on it and whose bookkeeping is in memory, with the recording stand-in of the store below.
class FullDiskWorld
{
public:
    explicit FullDiskWorld(const boost::filesystem::path& mountPoint)
        : mountPoint(mountPoint)
    {
        below = host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            next = store.get();
            return store;
        });
        host.system.RunUntilIdle();
    }

    ~FullDiskWorld()
    {
        host.Run([this] {
            if (cache)
            {
                cache->Close();
                cache.reset();
            }
        });
    }

    // Makes a page file of `pageCount` pages of which only the first 4 hold disk blocks, then
    // opens a cache over it.
    bool OpenCache()
    {
        host.Run([this] {
            CacheStore made(4, StorePath().string(), pageSize);
            made.Open(true);
            made.Close();
        });
        boost::filesystem::resize_file(StorePath(), pageSize + pageCount * pageSize);
        return host.Run([this] {
            CacheParams params = MakeInMemoryCacheParams(pageSize, pageCount, below);
            params.pageStore = std::make_shared<CacheStore>(4, StorePath().string(), pageSize);
            cache = std::make_shared<Cache>(std::move(params));
            CacheSettings settings(pageSize, false);
            settings.SetSize(pageSize * pageCount);
            host.host->configuredSize = pageSize * pageCount;
            return cache->Open(settings, host.host->GetCollaborators(), false);
        });
    }

    // Writes files until the file system has no byte left.
    void Fill() { FillVolume(mountPoint.string()); }

    void Free() { FreeVolume(mountPoint.string()); }

    // Writes blocks [first, end) as one put; answers what it threw ("" when nothing).
    std::string Write(std::int32_t first, std::int32_t end)
    {
        BlockVector blocks;
        for (std::int32_t index = first; index < end; ++index)
        {
            const std::string data = DataOf(index);
            Block block = StageTest::MakeBlock(index, data, {{"tag", data.substr(0, 8)}});
            block.SetMetadataOperation(
                FileMetadataOperation(1, 2, pageSize - 1024, 64 * pageSize, TieringData{}));
            blocks.push_back(std::move(block));
        }
        PutRequest request(file, std::move(blocks));
        try
        {
            host.Run([&] { cache->Update(&request); });
        }
        catch (const NotEnoughDiskSpaceException& error)
        {
            return std::string("NotEnoughDiskSpaceException ") + error.what();
        }
        catch (const std::exception& error)
        {
            return std::string("other ") + error.what();
        }
        return "";
    }

    std::vector<std::uint32_t> Mapped(const BlockInterval& blocks)
    {
        return host.Run([&] {
            std::vector<std::uint32_t> mapped;
            for (const PageDescriptor& page : cache->GetPageMap()->GetPages(liveFile, blocks))
            {
                mapped.push_back(page.blockId);
            }
            return mapped;
        });
    }

    // The data of the blocks a read returns; the store below holds nothing, so only cached
    // blocks come back.
    std::vector<std::string> Read(const BlockInterval& blocks)
    {
        GetRequest request(liveFile, blocks, 0, 0, SecureString("key"));
        return host.Run([&] {
            std::vector<std::string> data;
            for (const Block& block : cache->Retrieve(&request))
            {
                data.push_back(std::to_string(block.index) + ":" + StageTest::DataOf(block));
            }
            return data;
        });
    }

    // Whether, with no request running, the page pools hold every page that is not locked: a
    // pool unit too many lets requests reserve pages that do not exist.
    bool PoolsHoldEveryUnlockedPage()
    {
        return host.Run([this] {
            const std::uint64_t pooled = Cache::GetAvailableCount(cache->GetAvailablePool()) +
                                         Cache::GetAvailableCount(cache->GetReadReserve()) +
                                         Cache::GetAvailableCount(cache->GetWriteReserve());
            return pooled + cache->GetAllocator()->GetLockedPageCount() == cache->GetTotalTarget();
        });
    }

    boost::filesystem::path StorePath() const { return mountPoint / "store"; }

    boost::filesystem::path mountPoint;
    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize - 1024};
    CacheTestHost host;
    StageTest::NextStore* next = nullptr;
    ActorRef below;
    std::shared_ptr<Cache> cache;
};

// Runs `body` in a child on a fresh tmpfs of `mountSize` at a new folder; fails the test with
// every check the child reported as failed, skips it when no private mount namespace can be made.
void RunOnFullDisk(const std::string& mountSize,
                   const std::function<void(FullDiskWorld&, Checks&)>& body)
{
    ScopedTempFolder folder;
    boost::filesystem::create_directories(folder.Path());
    RunWithPrivateTmpfs({{folder.Path().string(), mountSize}}, [&](Checks& checks) {
        FullDiskWorld world(folder.Path());
        checks.Expect(world.OpenCache(), "the cache did not open");
        body(world, checks);
    });
}

// Blocks 0 and 1 are written while the disk has room; a write of 4 to 8 then finds it full: the
// pages that still held disk blocks take 4 and 5, the write fails on 6 with the full disk's
// exception, and 6 to 8 leave no page mapped. Every block written before the failure reads back.
TEST(CacheFullDiskTest, AWriteOnAFullDiskFailsUnmapsItsUnwrittenPagesAndKeepsTheWrittenOnes)
{
    RunOnFullDisk("512k", [](FullDiskWorld& world, Checks& checks) {
        checks.Expect(world.Write(0, 2).empty(), "the first write failed");
        world.Fill();
        LogCapture capture("DataCache");
        const std::string failure = world.Write(4, 9);
        checks.Expect(failure.rfind("NotEnoughDiskSpaceException ", 0) == 0 &&
                          failure.find("No space left on device") != std::string::npos,
                      "the write on the full disk ended with: " + failure);
        checks.Expect(
            capture.Contains(LogLevel::Warning, "Unexpected error while writing new data for "),
            "the failed write was not logged");
        const std::vector<std::uint32_t> mapped = world.Mapped({0, 9});
        checks.Expect(mapped == std::vector<std::uint32_t>{0, 1, 4, 5},
                      "mapped after the failure: " + Text(mapped));
        const std::vector<std::string> read = world.Read({0, 9});
        std::vector<std::string> expected;
        for (const std::int32_t index : {0, 1, 4, 5})
        {
            expected.push_back(std::to_string(index) + ":" + DataOf(index));
        }
        checks.Expect(read == expected, "read back " + Text(read.size()) + " blocks");
        checks.Expect(world.host.Run([&] {
            return world.cache->GetAllocator()->GetFreePageCount();
        }) == pageCount - 4,
                      "pages of the failed write were not freed");
        checks.Expect(world.PoolsHoldEveryUnlockedPage(),
                      "the page pools count the failed write's pages twice");

        // Room again: the same write goes through.
        world.Free();
        checks.Expect(world.Write(4, 9).empty(), "the write failed again with room");
        checks.Expect(world.Mapped({0, 9}) == std::vector<std::uint32_t>{0, 1, 4, 5, 6, 7, 8},
                      "the repeated write did not map every block");
    });
}

// A read on the full disk: every block comes back from below with its own data, the blocks whose
// pages could be written are cached, the others leave no page mapped and no page counted twice.
TEST(CacheFullDiskTest, AReadOnAFullDiskServesEveryBlockAndCachesOnlyWhatItCouldWrite)
{
    RunOnFullDisk("512k", [](FullDiskWorld& world, Checks& checks) {
        std::vector<std::string> expected;
        for (std::int32_t index = 0; index < 6; ++index)
        {
            const std::string data = DataOf(index);
            world.next->stored.insert_or_assign(
                {liveFile, index}, StageTest::MakeBlock(index, data, {{"tag", data.substr(0, 8)}}));
            expected.push_back(std::to_string(index) + ":" + data);
        }
        world.Fill();
        LogCapture capture("DataCache");
        const std::vector<std::string> read = world.Read({0, 6});
        checks.Expect(read == expected, "read " + Text(read.size()) + " blocks, not their own");
        checks.Expect(
            capture.Contains(LogLevel::Warning, "Unexpected error while writing retrieved "),
            "the failed page writes were not logged");
        const std::vector<std::uint32_t> mapped = world.Mapped({0, 6});
        checks.Expect(mapped == std::vector<std::uint32_t>{0, 1, 2, 3},
                      "mapped after the read: " + Text(mapped));
        checks.Expect(world.PoolsHoldEveryUnlockedPage(),
                      "the page pools count the unwritten pages twice");
        world.next->calls.clear();
        checks.Expect(world.Read({0, 4}) ==
                          std::vector<std::string>(expected.begin(), expected.begin() + 4),
                      "the cached blocks did not read back");
        checks.Expect(world.next->calls.empty(), "the cached blocks were fetched again");
    });
}

// Growing the page file on a full disk fails the resize, which reports `ExpandFailed` and keeps
// the page file and the page reservations as they were; with room again the retry grows both.
TEST(CacheFullDiskTest, GrowingThePageFileWithoutDiskSpaceReportsExpandFailed)
{
    RunOnFullDisk("512k", [](FullDiskWorld& world, Checks& checks) {
        world.host.host->configuredSize = 64 * pageSize;
        world.host.host->canExpand = true;
        world.host.host->expandTo = 64;
        const auto length = boost::filesystem::file_size(world.StorePath());
        world.Fill();

        LogCapture capture("DataCache");
        Cache& cache = *world.cache;
        const CacheResizeStatus status =
            world.host.Run([&] { return cache.ApplyConfiguredSize(); });
        checks.Expect(status == CacheResizeStatus::ExpandFailed,
                      "resize on a full disk answered " + Text(static_cast<int>(status)));
        checks.Expect(capture.Contains(LogLevel::Fatal, "Cache resize failed: "),
                      "the failed resize was not logged");
        checks.Expect(world.host.Run([&] { return cache.GetPageStore()->GetPageCount(); }) ==
                          pageCount,
                      "the page count changed");
        checks.Expect(boost::filesystem::file_size(world.StorePath()) == length,
                      "the page file's length changed");
        checks.Expect(world.host.Run([&] { return cache.GetTotalTarget(); }) == pageCount,
                      "the reservations changed");

        world.Free();
        const CacheResizeStatus retried =
            world.host.Run([&] { return cache.ApplyConfiguredSize(); });
        checks.Expect(retried == CacheResizeStatus::ResizeDone,
                      "the retry answered " + Text(static_cast<int>(retried)));
        checks.Expect(world.host.Run([&] { return cache.GetPageStore()->GetPageCount(); }) == 64,
                      "the retry did not grow the page file");
        checks.Expect(world.host.Run([&] { return cache.GetTotalTarget(); }) == 64,
                      "the retry did not grow the reservations");
    });
}

// A cache whose every page holds a dirty block and whose page file may not grow: a writer that
// needs a page can only fail, with the reason the write-back cannot free one, and loses nothing
// already written; once uploads can run again the same write goes through.
TEST(CacheFullOfDirtyPagesTest, AWriterThatCannotGetPagesFailsWithTheReasonAndLosesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(Cache&)> stopUploads;
        std::function<void(Cache&)> resumeUploads;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no upload may run", [](Cache& cache) { cache.SetBackendPutLimit(0); },
         [](Cache& cache) { cache.SetBackendPutLimit(32); }, "Object store is not accessible."},
        {"write-back off", [](Cache& cache) { cache.DisableBackendWrites(); },
         [](Cache& cache) { cache.EnableBackendWrites(); }, "Offline mode - cache full!"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize - 1024};
        CacheTestHost host;
        StageTest::NextStore* next = nullptr;
        const ActorRef below =
            host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [&] {
                auto store = std::make_unique<StageTest::NextStore>();
                next = store.get();
                return store;
            });
        host.system.RunUntilIdle();
        // 10 pages: 8 available, 1 each in the read and write reserves.
        ASSERT_TRUE(host.Run([&] {
            host.host->cache =
                std::make_shared<Cache>(MakeInMemoryCacheParams(pageSize, 10, below));
            CacheSettings settings(pageSize, true);
            settings.SetSize(pageSize * 10);
            host.host->configuredSize = pageSize * 10;
            return host.GetCache().Open(settings, host.host->GetCollaborators(), false);
        }));
        Cache& cache = host.GetCache();
        const auto write = [&](std::int32_t first, std::int32_t end) -> std::string {
            BlockVector blocks;
            for (std::int32_t index = first; index < end; ++index)
            {
                Block block = StageTest::MakeBlock(index, DataOf(index), {{"tag", "t"}});
                block.SetMetadataOperation(
                    FileMetadataOperation(1, 2, pageSize - 1024, 64 * pageSize, TieringData{}));
                blocks.push_back(std::move(block));
            }
            PutRequest request(file, std::move(blocks));
            try
            {
                host.Run([&] { cache.Update(&request); });
            }
            catch (const std::exception& error)
            {
                return error.what();
            }
            return "";
        };
        const auto mapped = [&] {
            return host.Run([&] { return cache.GetPageMap()->GetPages(liveFile, {0, 10}).size(); });
        };

        ASSERT_EQ(write(0, 9), "");
        host.Run([&] { test.stopUploads(cache); });
        const std::string failure = write(9, 10);
        EXPECT_NE(failure.find(test.failure), std::string::npos) << failure;
        EXPECT_EQ(mapped(), 9u);
        GetRequest request(liveFile, {0, 9}, 0, 0, SecureString("key"));
        const std::size_t read = host.Run([&] { return cache.Retrieve(&request).size(); });
        EXPECT_EQ(read, 9u);
        EXPECT_TRUE(std::none_of(next->calls.begin(), next->calls.end(),
                                 [](const StageTest::StoreCall& call) {
                                     return call.operation == "Get" || call.operation == "Put";
                                 }));

        host.Run([&] {
            test.resumeUploads(cache);
            cache.FlushAll();
        });
        EXPECT_EQ(write(9, 10), "");
        EXPECT_EQ(mapped(), 10u);
        host.Run([&] { cache.Close(); });
    }
}

// A page file whose writes fail at random, as on a disk that fills and empties again, and whose
// reads fail now and then, as on a disk with bad sectors.
class FlakyPageStore final : public ForwardingPageStore
{
public:
    FlakyPageStore(std::shared_ptr<CacheStoreBase> inner, std::mt19937& random)
        : ForwardingPageStore(std::move(inner))
        , random(random)
    {}

    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        if (random() % 5 == 0)
        {
            THROW_EXCEPTION(NotEnoughDiskSpaceException("No space left on device."), page);
        }
        return inner->Save(page, offset, data);
    }
    void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) override
    {
        if (random() % 10 == 0)
        {
            THROW_EXCEPTION(IoException("read failed: Input/output error."), page);
        }
        inner->Load(page, offset, buffer);
    }

private:
    std::mt19937& random;
};

// What the random runs went through.
struct FlakyFailures
{
    int writes = 0;
    int reads = 0;
    int flushes = 0;
    int truncations = 0;
    std::uint64_t mostPinnedPages = 0;
};

void RunOnFlakyPageFile(unsigned seed, FlakyFailures& failed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize - 1024};
    CacheTestHost host;
    const ActorRef below =
        host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore",
                                  [] { return std::make_unique<StageTest::NextStore>(); });
    host.system.RunUntilIdle();
    constexpr std::uint64_t pages = 40;
    ASSERT_TRUE(host.Run([&] {
        CacheParams params = MakeInMemoryCacheParams(pageSize, pages, below);
        params.pageStore = std::make_shared<FlakyPageStore>(params.pageStore, random);
        host.host->cache = std::make_shared<Cache>(std::move(params));
        CacheSettings settings(pageSize, true);
        settings.SetSize(pageSize * pages);
        host.host->configuredSize = pageSize * pages;
        return host.GetCache().Open(settings, host.host->GetCollaborators(), false);
    }));
    Cache& cache = host.GetCache();

    // The contents each block may read back with; "" stands for no block at all.
    std::map<std::pair<std::uint64_t, std::int32_t>, std::set<std::string>> allowed;
    const auto mayBe = [&](std::uint64_t object, std::int32_t index) -> std::set<std::string>& {
        auto [entry, added] = allowed.try_emplace({object, index});
        if (added)
        {
            entry->second.insert("");
        }
        return entry->second;
    };
    int version = 0;
    // Every content each block was ever written with.
    std::map<std::pair<std::uint64_t, std::int32_t>, std::set<std::string>> history;
    // A page that cannot be read stays dirty and fails the flush; the next one sends it again.
    const auto Flush = [&] {
        try
        {
            host.Run([&] { cache.FlushAll(); });
        }
        catch (const IoException&)
        {
            ++failed.flushes;
        }
    };
    for (int step = 0; step < 400; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::uint64_t object = 1 + random() % 3;
        const FileId id(1, object);
        const auto first = static_cast<std::int32_t>(random() % 12);
        const auto count = static_cast<std::int32_t>(1 + random() % 4);
        const unsigned action = random() % 5;
        const bool pin = random() % 3 == 0;
        // Writes wait for pages while too few are left: keep room by writing back first, and by
        // unpinning when pinned pages hold the room.
        const auto makeRoom = [&] {
            for (int attempt = 0; attempt < 20 && host.Run([&] {
                     return cache.GetAllocator()->GetLockedPageCount();
                 }) > pages / 2;
                 ++attempt)
            {
                if (attempt > 2)
                {
                    host.Run([&] {
                        for (std::uint64_t file = 1; file <= 3; ++file)
                        {
                            cache.Unpin(FileId(1, file));
                        }
                    });
                }
                Flush();
            }
        };
        if (action == 0)
        {
            makeRoom();
            BlockVector blocks;
            std::vector<std::string> written;
            for (std::int32_t index = first; index < first + count; ++index)
            {
                written.push_back("file " + std::to_string(object) + " block " +
                                  std::to_string(index) + " version " + std::to_string(++version));
                Block block =
                    StageTest::MakeBlock(index, written.back(), {{"tag", std::to_string(version)}});
                block.SetMetadataOperation(
                    FileMetadataOperation(1, 2, pageSize - 1024, 64 * pageSize, TieringData{}));
                blocks.push_back(std::move(block));
            }
            PutRequest request(id, std::move(blocks), {}, pin ? PutRequest::PIN_BLOCKS : 0);
            bool acknowledged = true;
            try
            {
                host.Run([&] { cache.Update(&request); });
            }
            catch (const NotEnoughDiskSpaceException&)
            {
                acknowledged = false;
                ++failed.writes;
            }
            for (std::int32_t index = first; index < first + count; ++index)
            {
                std::set<std::string>& contents = mayBe(object, index);
                if (acknowledged)
                {
                    contents.clear();
                }
                contents.insert(written[static_cast<std::size_t>(index - first)]);
                history[{object, index}].insert(written[static_cast<std::size_t>(index - first)]);
            }
        }
        else if (action == 4)
        {
            // A truncation to block `first`, which it rewrites. The blocks after it leave the
            // cache; the store below here keeps them, so any content they ever had may come back.
            makeRoom();
            const std::string data = "file " + std::to_string(object) + " cut at " +
                                     std::to_string(first) + " version " +
                                     std::to_string(++version);
            Block last = StageTest::MakeBlock(first, data, {{"tag", std::to_string(version)}});
            last.SetMetadataOperation(FileMetadataOperation(
                1, 2, pageSize - 1024, first * (pageSize - 1024) + data.size(), TieringData{}));
            TruncateRequest request(id, {std::move(last)});
            bool acknowledged = true;
            try
            {
                host.Run([&] { cache.Truncate(&request); });
            }
            catch (const NotEnoughDiskSpaceException&)
            {
                acknowledged = false;
                ++failed.writes;
            }
            std::set<std::string>& contents = mayBe(object, first);
            if (acknowledged)
            {
                contents.clear();
            }
            contents.insert(data);
            history[{object, first}].insert(data);
            for (std::int32_t index = first + 1; index < 16; ++index)
            {
                std::set<std::string>& after = mayBe(object, index);
                after.insert(history[{object, index}].begin(), history[{object, index}].end());
                after.insert("");
            }
            ++failed.truncations;
        }
        else if (action == 1)
        {
            GetRequest request(
                ExtendedObjectId(id),
                {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + count)},
                pin ? GetRequest::PIN_BLOCKS : 0, 0, SecureString());
            BlockVector blocks;
            bool read = true;
            try
            {
                blocks = host.Run([&] { return cache.Retrieve(&request); });
            }
            catch (const IoException&)
            {
                ++failed.reads;
                read = false;
            }
            std::set<std::int32_t> returned;
            for (const Block& block : blocks)
            {
                returned.insert(block.index);
                EXPECT_EQ(mayBe(object, block.index).count(StageTest::DataOf(block)), 1u)
                    << "block " << block.index << " of file " << object << " read back as "
                    << StageTest::DataOf(block);
            }
            for (std::int32_t index = first; index < first + count && read; ++index)
            {
                if (returned.count(index) == 0)
                {
                    EXPECT_EQ(mayBe(object, index).count(""), 1u)
                        << "block " << index << " of file " << object << " is missing";
                }
            }
        }
        else if (action == 2)
        {
            Flush();
        }
        else
        {
            host.Run([&] { cache.Unpin(id); });
        }
        const bool whole = host.Run([&] {
            const std::uint64_t pooled = Cache::GetAvailableCount(cache.GetAvailablePool()) +
                                         Cache::GetAvailableCount(cache.GetReadReserve()) +
                                         Cache::GetAvailableCount(cache.GetWriteReserve());
            return pooled + cache.GetAllocator()->GetLockedPageCount() == cache.GetTotalTarget();
        });
        ASSERT_TRUE(whole) << "the page pools no longer hold the unlocked pages";
        // Each block's page is one the allocator holds in use, and no two blocks share one.
        const bool oneBlockAPage = host.Run([&] {
            std::set<std::uint64_t> used;
            std::size_t mapped = 0;
            for (std::uint64_t file = 1; file <= 3; ++file)
            {
                for (const PageDescriptor& page :
                     cache.GetPageMap()->GetPages(ExtendedObjectId(FileId(1, file)), {0, 16}))
                {
                    used.insert(page.pageId);
                    ++mapped;
                }
            }
            CacheAllocatorBase& allocator = *cache.GetAllocator();
            return used.size() == mapped &&
                   mapped == allocator.GetLockedPageCount() + allocator.GetEvictablePageCount();
        });
        ASSERT_TRUE(oneBlockAPage) << "the page map and the allocator disagree";
        failed.mostPinnedPages =
            std::max(failed.mostPinnedPages,
                     host.Run([&] { return cache.GetPageMap()->GetPinnedPageCount(); }));
    }
    host.Run([&] { cache.Close(); });
}

// Random writes, truncations, reads (some of them pinning), write-backs and unpinnings of three
// files over a cache of 40 pages whose page writes fail one time in five and whose page reads one
// time in ten. Whenever no request runs, the page pools hold exactly the pages that are not
// locked, every mapped page holds one block and is in use for the allocator, and every read that
// succeeds gives each block a content it may have: that of its last acknowledged write, or of a
// failed write after it.
TEST(CacheFlakyPageFileTest, FailedPageWritesAndReadsNeitherMakeUpPagesNorLoseAcknowledgedBlocks)
{
    FlakyFailures failed;
    for (unsigned seed = 1; seed <= 24; ++seed)
    {
        RunOnFlakyPageFile(seed, failed);
    }
    // Every kind of failure happened.
    EXPECT_GT(failed.writes, 0);
    EXPECT_GT(failed.reads, 0);
    EXPECT_GT(failed.flushes, 0);
    EXPECT_GT(failed.mostPinnedPages, 0u);
    EXPECT_GT(failed.truncations, 0);
}

} // namespace CacheFullDiskTestLocal
