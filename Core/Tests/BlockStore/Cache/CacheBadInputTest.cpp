// A persisted cache (page file and bookkeeping database in a folder) fed damaged bytes on disk:
// a page whose aux area no longer matches the checksum its record holds, an aux area that does not
// parse, a page-file header that is not ours. Nothing the damage does not touch may be lost, and
// what cannot be trusted is never served or uploaded.

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/LogCapture.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace CacheBadInputTestLocal {

using namespace BlockStore;
using namespace BlockStoreTest;

constexpr std::uint64_t pageSize = 4096;
constexpr std::uint64_t pageCount = 32;
// The page file's first page starts at the page boundary after its 32-byte header.
constexpr std::uint64_t firstPageOffset = pageSize;

const FileId file(1, 7);
const ExtendedObjectId liveFile(file);

std::string DataOf(std::int32_t index)
{
    return "block " + std::to_string(index) + " " + std::string(100 + index, 'a' + index);
}

std::string TagOf(const std::string& data)
{
    return std::to_string(std::hash<std::string>{}(data));
}

// A block as the chain above hands it to the cache: tagged with a hash of its data and carrying
// its file-metadata change.
Block WrittenBlock(std::int32_t index, const std::string& data)
{
    Block block = StageTest::MakeBlock(index, data, {{"tag", TagOf(data)}});
    block.SetMetadataOperation(
        FileMetadataOperation(1, 2, pageSize - 1024, 3 * pageSize, TieringData{}));
    return block;
}

std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAt(const boost::filesystem::path& path, std::uint64_t offset, const std::string& bytes)
{
    std::fstream out(path.string(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

class CacheBadInputTest : public ::testing::Test
{
protected:
    CacheBadInputTest()
    {
        boost::filesystem::create_directories(folder.Path());
        folders.SetBase(Poco::Path(folder.Path().string() + "/"));
        folders.AddDirectory("client");
        factory = std::make_unique<CacheFactory>(folders, KeyStoreFatalErrorHandler(), "");
        below = host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            next = store.get();
            return store;
        });
        host.system.RunUntilIdle();
    }

    ~CacheBadInputTest() override { Close(); }

    // Builds the cache over the folder's files and opens it under the id of the last open.
    bool Open()
    {
        return host.Run([&] {
            CacheSettings settings(pageSize, false);
            settings.SetSize(pageSize * pageCount);
            settings.id = id;
            host.host->configuredSize = pageSize * pageCount;
            cache = std::shared_ptr<Cache>(factory->CreateCache(below, settings, nullptr, nullptr));
            const bool opened = cache->Open(settings, host.host->GetCollaborators(), false);
            id = cache->GetCacheId();
            return opened;
        });
    }

    // Closes the cache and lets go of its files.
    void Close()
    {
        host.Run([&] {
            if (cache)
            {
                cache->Close();
                cache.reset();
            }
        });
    }

    void Write(std::int32_t first, std::int32_t end)
    {
        BlockVector blocks;
        for (std::int32_t index = first; index < end; ++index)
        {
            blocks.push_back(WrittenBlock(index, DataOf(index)));
        }
        PutRequest request(file, std::move(blocks));
        host.Run([&] { cache->Update(&request); });
    }

    std::vector<std::string> Read(const BlockInterval& blocks)
    {
        GetRequest request(liveFile, blocks, 0, 0, SecureString("key"));
        return host.Run([&] {
            std::vector<std::string> data;
            for (const Block& block : cache->Retrieve(&request))
            {
                data.push_back(StageTest::DataOf(block));
            }
            return data;
        });
    }

    std::vector<std::string> Expected(std::int32_t first, std::int32_t end)
    {
        std::vector<std::string> data;
        for (std::int32_t index = first; index < end; ++index)
        {
            data.push_back(DataOf(index));
        }
        return data;
    }

    PageDescriptors Pages(const BlockInterval& blocks)
    {
        return host.Run([&] { return cache->GetPageMap()->GetPages(liveFile, blocks); });
    }

    // The store below's calls of the operation, by the block indexes they carried, and forgets
    // every call.
    std::vector<BlockInterval> TakeCalls(const std::string& operation)
    {
        std::vector<BlockInterval> found;
        for (const StageTest::StoreCall& call : next->calls)
        {
            if (call.operation != operation)
            {
                continue;
            }
            if (operation == "Get")
            {
                found.push_back(call.blocks);
                continue;
            }
            for (const Block& block : call.written)
            {
                found.push_back({static_cast<std::uint32_t>(block.index),
                                 static_cast<std::uint32_t>(block.index) + 1});
            }
        }
        next->calls.clear();
        return found;
    }

    // Closes the cache, applies the damage to the page of block `index` in the page file and
    // opens the cache again; `unclean` leaves the header's mark of an open file, as a process
    // that died would, so the open goes through a recovery.
    void DamagePage(std::uint32_t index, const std::function<std::string(std::uint32_t)>& damage,
                    bool unclean = false)
    {
        const PageDescriptors pages = Pages({index, index + 1});
        ASSERT_EQ(pages.size(), 1u);
        const std::uint64_t pageId = pages[0].pageId;
        Close();
        WriteAt(StorePath(), firstPageOffset + pageId * pageSize, damage(index));
        if (unclean)
        {
            WriteAt(StorePath(), 24, std::string(1, '\0'));
        }
        ASSERT_TRUE(Open());
    }

    boost::filesystem::path CacheFolder() const { return factory->GetLocation(); }
    boost::filesystem::path StorePath() const { return CacheFolder() / "store"; }
    boost::filesystem::path DatabasePath() const { return CacheFolder() / "meta" / "data.mdb"; }

    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize - 1024};
    ScopedTempFolder folder;
    PathPair folders;
    std::unique_ptr<CacheFactory> factory;
    CacheTestHost host;
    StageTest::NextStore* next = nullptr;
    ActorRef below;
    std::shared_ptr<Cache> cache;
    std::string id;
};

// The two ways a page's aux area goes bad: it parses but carries another block's tag, or it no
// longer parses (its signature stays, the header length after it becomes 0).
struct Damage
{
    const char* name;
    std::function<std::string(std::uint32_t)> bytes;
    std::string logged;
};

const std::vector<Damage>& Damages()
{
    static const std::vector<Damage> damages = {
        {"another tag",
         [](std::uint32_t index) {
             Block other = WrittenBlock(static_cast<std::int32_t>(index), "other data");
             BasicMutableBuffer& aux = other.buffer.GetAuxBuffer();
             return std::string(aux.GetData(), aux.GetSize());
         },
         "Checksum mismatch. Expected= "},
        {"unparsable aux area",
         [](std::uint32_t index) {
             Block block = WrittenBlock(static_cast<std::int32_t>(index), DataOf(index));
             std::string aux(block.buffer.GetAuxBuffer().GetData(), 1024);
             std::memset(aux.data() + 4, 0, 16);
             return aux;
         },
         "Damaged aux area of block 1"},
    };
    return damages;
}

// A clean page that fails its check is read from below once, served with the right data and
// stored again; the pages around it are still served from the page file.
TEST_F(CacheBadInputTest, ADamagedCleanPageIsFetchedAgainAndReplaced)
{
    for (const Damage& damage : Damages())
    {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(Open());
        Write(0, 3);
        host.Run([&] { cache->FlushAll(); });
        ASSERT_EQ(TakeCalls("Put").size(), 3u);
        DamagePage(1, damage.bytes);

        LogCapture capture("DataCache");
        EXPECT_EQ(Read({0, 3}), Expected(0, 3));
        EXPECT_EQ(TakeCalls("Get"), (std::vector<BlockInterval>{{1, 2}}));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, damage.logged));
        // The fetched block took the page's place: the next read is served from the cache alone.
        EXPECT_EQ(Read({0, 3}), Expected(0, 3));
        EXPECT_TRUE(TakeCalls("Get").empty());
        Close();
        boost::filesystem::remove_all(CacheFolder());
        id.clear();
    }
}

// A dirty page that fails its check holds the only copy of an acknowledged write: the write-back
// neither uploads it nor discards it, says so once at error level and uploads the others; every
// flush that waits for it fails with the I/O error. A write of the block replaces it, and all is
// as before. A recovery that meets the page first goes on past it.
TEST_F(CacheBadInputTest, ADamagedDirtyPageIsKeptOutOfTheUploadAndFailsTheFlushesUntilRewritten)
{
    for (const bool unclean : {false, true})
    {
        for (const Damage& damage : Damages())
        {
            SCOPED_TRACE(std::string(damage.name) + (unclean ? ", recovered" : ""));
            ASSERT_TRUE(Open());
            Write(0, 3);
            LogCapture capture("DataCache");
            DamagePage(1, damage.bytes, unclean);
            EXPECT_EQ(capture.Contains(LogLevel::Warning, "Cache recovered."), unclean);

            EXPECT_THROW(host.Run([&] { cache->FlushAll(); }), IoException);
            EXPECT_EQ(TakeCalls("Put"), (std::vector<BlockInterval>{{0, 1}, {2, 3}}));
            EXPECT_TRUE(capture.Contains(LogLevel::Error, damage.logged));
            EXPECT_TRUE(capture.Contains(LogLevel::Error, "is kept and not uploaded"));
            EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Discarding page "));
            EXPECT_EQ(StageTest::DataOf(*next->Find(liveFile, 0)), DataOf(0));
            EXPECT_EQ(next->Find(liveFile, 1), nullptr);
            EXPECT_EQ(Pages({0, 3}).size(), 3u);
            EXPECT_GT(host.Run([&] { return cache->GetPageMap()->GetDirtyBytes(); }), 0);

            // Said once: later passes and flushes pass the page over quietly. The flush of the
            // file waits for a pass of the write-back, which the flush of all drives here.
            capture.Clear();
            std::future<void> flushOfFile =
                ActorsTest::SendScript(host.actor, [&] { cache->Flush({file}); });
            EXPECT_THROW(host.Run([&] { cache->FlushAll(); }), IoException);
            host.system.RunUntilIdle();
            ASSERT_EQ(flushOfFile.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            EXPECT_THROW(flushOfFile.get(), IoException);
            EXPECT_TRUE(TakeCalls("Put").empty());
            EXPECT_FALSE(capture.Contains(LogLevel::Error, damage.logged));
            EXPECT_FALSE(capture.Contains(LogLevel::Error, "is kept and not uploaded"));
            EXPECT_THROW(Read({1, 2}), IoException);

            Write(1, 2);
            host.Run([&] { cache->FlushAll(); });
            EXPECT_EQ(TakeCalls("Put"), (std::vector<BlockInterval>{{1, 2}}));
            EXPECT_EQ(StageTest::DataOf(*next->Find(liveFile, 1)), DataOf(1));
            EXPECT_EQ(Read({0, 3}), Expected(0, 3));
            EXPECT_EQ(host.Run([&] { return cache->GetPageMap()->GetDirtyBytes(); }), 0);
            Close();
            boost::filesystem::remove_all(CacheFolder());
            id.clear();
            next->stored.clear();
        }
    }
}

// A file whose damaged dirty page is deleted with it leaves nothing behind: the flushes succeed.
TEST_F(CacheBadInputTest, ADamagedDirtyPageGoesWithItsBlocksRemoval)
{
    const Damage& damage = Damages().front();
    ASSERT_TRUE(Open());
    Write(0, 3);
    DamagePage(1, damage.bytes);
    EXPECT_THROW(host.Run([&] { cache->FlushAll(); }), IoException);
    host.Run([&] { cache->RemovePages(liveFile, {0, 3}); });
    host.Run([&] { cache->FlushAll(); });
    EXPECT_TRUE(Pages({0, 3}).empty());
    EXPECT_EQ(host.Run([&] { return cache->GetPageMap()->GetDirtyBytes(); }), 0);
}

// A dirty page that fails its check held the only copy of an acknowledged write: the read fails
// with the I/O error and an error line, nothing older is fetched from below in its place, and the
// page stays while the blocks around it are still served.
TEST_F(CacheBadInputTest, ADamagedDirtyPageFailsTheReadWithAnErrorLineAndStays)
{
    for (const Damage& damage : Damages())
    {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(Open());
        Write(0, 3);
        DamagePage(1, damage.bytes);

        LogCapture capture("DataCache");
        EXPECT_THROW(Read({0, 3}), IoException);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, damage.logged));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Dirty page fails its checksum"));
        EXPECT_TRUE(TakeCalls("Get").empty());
        EXPECT_EQ(Pages({0, 3}).size(), 3u);
        EXPECT_EQ(Read({0, 1}), Expected(0, 1));
        EXPECT_EQ(Read({2, 3}), Expected(2, 3));
        EXPECT_THROW(Read({1, 2}), IoException);
        Close();
        boost::filesystem::remove_all(CacheFolder());
        id.clear();
    }
}

// A page file whose header is not that of a cache of this page size and version: the open
// answers false and touches neither the page file nor the bookkeeping database, so the header
// put back opens the cache with every dirty block still in it.
TEST_F(CacheBadInputTest, ADamagedPageFileHeaderFailsTheOpenAndChangesNoFile)
{
    struct Case
    {
        const char* name;
        std::function<void(const boost::filesystem::path&)> damage;
    };
    const auto overwrite = [](std::uint64_t offset, std::string bytes) {
        return
            [offset, bytes](const boost::filesystem::path& path) { WriteAt(path, offset, bytes); };
    };
    const std::vector<Case> cases = {
        {"magic", overwrite(0, "XXXX")},
        {"newer version", overwrite(4, std::string("\x05\0\0\0", 4))},
        {"page size", overwrite(8, std::string("\0\x20\0\0\0\0\0\0", 8))},
        {"cut inside the header",
         [](const boost::filesystem::path& path) { boost::filesystem::resize_file(path, 20); }},
    };
    ASSERT_TRUE(Open());
    Write(0, 3);
    Close();
    const std::string sound = ReadFile(StorePath());
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        test.damage(StorePath());
        const std::string damaged = ReadFile(StorePath());
        const std::string database = ReadFile(DatabasePath());

        LogCapture capture("DataCache");
        EXPECT_FALSE(Open());
        Close();
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to recover the cache: "));
        EXPECT_TRUE(ReadFile(StorePath()) == damaged);
        EXPECT_TRUE(ReadFile(DatabasePath()) == database);

        std::ofstream(StorePath().string(), std::ios::binary | std::ios::trunc) << sound;
        ASSERT_TRUE(Open());
        EXPECT_EQ(Read({0, 3}), Expected(0, 3));
        EXPECT_TRUE(TakeCalls("Get").empty());
        EXPECT_GT(host.Run([&] { return cache->GetPageMap()->GetDirtyBytes(); }), 0);
        Close();
    }
}

// A page file of an older version beside a bookkeeping database that was lost: the first attempt
// generates an id, then fails on the versions and rolls its transaction back. The id must go with
// it: kept, the attempt after the recovery would take it for another user's id and reset the
// cache, page file and all.
TEST_F(CacheBadInputTest, AnOpenAttemptRolledBackLeavesNoIdBehind)
{
    ASSERT_TRUE(Open());
    Write(0, 3);
    Close();
    boost::filesystem::remove_all(CacheFolder() / "meta");
    WriteAt(StorePath(), 4, std::string("\x03\0\0\0", 4));
    const std::string pageFile = ReadFile(StorePath());
    id.clear();

    LogCapture capture("DataCache");
    EXPECT_FALSE(Open());
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Updating cache id due to first use."));
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Updating cache id due to inconsistancy."));
    EXPECT_EQ(id, "");
    Close();
    EXPECT_TRUE(ReadFile(StorePath()) == pageFile);
}

} // namespace CacheBadInputTestLocal
