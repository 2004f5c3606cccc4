// Pinning on a version-3 filespace end to end: the chain client of that version over the stand-in
// object store, its "Preloader" built and introduced to the file system as the filespace client
// does below version 4, the pins taken through the file-system actor.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Preloader/V3/PreloadManagerV3.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PinningVersion3EndToEndTestLocal {
namespace {

constexpr std::size_t BlockBytes = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
// The data cache's size in MiB; the data read past it is ten times as much.
constexpr std::uint32_t CacheMiB = 8;
constexpr std::size_t OtherFiles = 10;

// Bytes that differ from file to file and do not compress: the data cache holds blocks as the
// compressor left them, and text that shrinks to nothing would never fill it.
std::string Content(const std::string& name, std::size_t size)
{
    std::mt19937_64 random(std::hash<std::string>{}(name));
    std::string bytes(size, '\0');
    for (char& byte : bytes)
    {
        byte = static_cast<char>(random());
    }
    return bytes;
}

std::uint64_t Blocks(std::size_t size)
{
    return BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(size, BlockBytes);
}

// The pinned directory: a file of three blocks and a bit, one of a block below a subdirectory,
// and an empty one.
const std::vector<std::pair<std::string, std::size_t>>& Tree()
{
    static const std::vector<std::pair<std::string, std::size_t>> tree = {
        {"tree/f0", 3 * BlockBytes + 100}, {"tree/sub/f1", BlockBytes}, {"tree/sub/empty", 0}};
    return tree;
}

class PinningVersion3EndToEndTest : public ChainClientTest
{
protected:
    PinningVersion3EndToEndTest()
    {
        ChainFileSystemClientParams params = ClientParams("node");
        params.client.filespaceVersion = FilespaceVersion::V3;
        params.objectStore = objects.GetActor();
        params.bucketName = StandInObjectStore::DefaultBucket;
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{CacheMiB}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{1})};
        client = &StartClient(std::move(params));
        fs = client->GetFileSystem();
        fileSystem = client->GetActorRefs().fileSystem;
        // Every read reaches the data cache: what it holds is what the test looks at.
        ExternalQuery<>::AwaitCall(0, client->GetLayer(6),
                                   &BlockStore::MemCacheControl::SetMemCacheEnabled, false);
    }

    // The preload actor goes before the file system it calls, the object store after the
    // client.
    ~PinningVersion3EndToEndTest() override
    {
        if (preloader)
        {
            system.StopActor(preloader, 30);
        }
        clients.clear();
        system.StopActor(objects.GetActor(), 30);
    }

    void Write(const std::string& name, const std::string& bytes)
    {
        const FileHandle handle = fs->Create(name, {});
        fs->Write(FileContext(handle), MemRange(bytes.data(), bytes.size()), 0);
        fs->Close(handle);
    }

    std::string Read(const std::string& name)
    {
        const std::uint64_t size = fs->GetEntry(name, 0).size;
        std::string bytes(size, '\0');
        const FileHandle handle = fs->Open(name, DesiredAccess::Read, {}, false);
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const std::size_t read = size == 0 ? 0 : fs->Read(FileContext(handle), &buffer, 0);
        fs->Close(handle);
        bytes.resize(read);
        return bytes;
    }

    // The tree, and beside it "loose", a file of the same kind that nothing pins; their blocks
    // reach the objects.
    void WriteTree()
    {
        fs->Close(fs->CreateDir("tree"));
        fs->Close(fs->CreateDir("tree/sub"));
        for (const auto& [name, size] : Tree())
        {
            Write(name, Content(name, size));
        }
        Write("loose", Content("loose", 4 * BlockBytes));
        client->FlushDataCache();
    }

    // Reads ten times the cache's size of other files, written the first time round.
    void ReadOtherData()
    {
        constexpr std::size_t bytes = std::size_t{CacheMiB} << 20;
        for (std::size_t n = 0; n < OtherFiles; ++n)
        {
            const std::string name = "other" + std::to_string(n);
            if (!fs->FileExists(name))
            {
                Write(name, Content(name, bytes));
                client->FlushDataCache();
            }
            ASSERT_EQ(Read(name).size(), bytes) << name;
        }
    }

    // The object reads that reading the file back took: none when every block was in the cache.
    std::uint64_t ObjectReadsOf(const std::string& name, std::size_t size)
    {
        const std::uint64_t before = objects.Control().Calls(StandInOperation::GetObject);
        EXPECT_EQ(Read(name), Content(name, size)) << name;
        return objects.Control().Calls(StandInOperation::GetObject) - before;
    }

    // Builds "Preloader" as the filespace client does below version 4 and introduces it to the
    // file system; then ends the full synchronisation that every start of such a filespace runs,
    // which holds the pins back until its end, as the synchroniser ends it.
    void StartPreloader()
    {
        const ActorRef fsActor = fileSystem;
        const ActorRef cache = client->GetLayer(3);
        const ActorRef metaStore = client->GetActorRefs().metaStore;
        preloader = system.CreateActorOf(
            system.GetDefaultDispatcher(), "Preloader", [fsActor, cache, metaStore] {
                return std::make_unique<PreloadManagerV3>(fsActor, cache, metaStore);
            });
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPinningManager,
                                   ActorRefWeak(preloader));
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPreHydrationManager,
                                   ActorRefWeak(preloader));
        ExternalQuery<>::AwaitCall(0, fileSystem,
                                   &StaleMetadataObserver::OnStaleMetadataInvalidated);
    }

    std::uint64_t PinnedPages(const std::string& name)
    {
        return ExternalQuery<>::AwaitCall(0, client->GetLayer(3),
                                          &BlockStore::CacheControl::GetPinnedPages,
                                          ExtendedObjectId(fs->GetEntry(name, 0).fileId));
    }

    // The pinned pages of the file, waiting up to 60 s until they are `expected`.
    std::uint64_t AwaitPinnedPages(const std::string& name, std::uint64_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            const std::uint64_t pinned = PinnedPages(name);
            if (pinned == expected || std::chrono::steady_clock::now() > deadline)
            {
                return pinned;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The pinned pages of each file of the tree, waiting up to 60 s until they are what
    // `expected` gives for the file's size.
    std::vector<std::uint64_t>
    AwaitTreePinned(const std::function<std::uint64_t(std::size_t)>& expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            std::vector<std::uint64_t> pinned;
            bool reached = true;
            for (const auto& [name, size] : Tree())
            {
                pinned.push_back(PinnedPages(name));
                reached = reached && pinned.back() == expected(size);
            }
            if (reached || std::chrono::steady_clock::now() > deadline)
            {
                return pinned;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::vector<std::uint64_t> Expected(const std::function<std::uint64_t(std::size_t)>& of)
    {
        std::vector<std::uint64_t> pages;
        for (const auto& [name, size] : Tree())
        {
            pages.push_back(of(size));
        }
        return pages;
    }

    StandInObjectStore objects{system};
    ChainFileSystemClient* client = nullptr;
    FileSystem* fs = nullptr;
    ActorRef fileSystem;
    ActorRef preloader;
};

const auto AllBlocks = [](std::size_t size) { return Blocks(size); };
const auto NoBlocks = [](std::size_t) { return std::uint64_t{0}; };

// A pinned directory's blocks stay while ten times the cache passes through it, and read back
// without a single object read; the unpinned file beside it is evicted meanwhile. Once unpinned,
// the directory's blocks are evicted as well.
TEST_F(PinningVersion3EndToEndTest, APinnedDirectorySurvivesEvictionUntilUnpinned)
{
    WriteTree();
    ReadOtherData();
    StartPreloader();

    const std::uint64_t getsBefore = objects.Control().Calls(StandInOperation::GetObject);
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned,
                                           FileSystem::path("tree/sub/f1")));
    EXPECT_FALSE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned,
                                            FileSystem::path("loose")));
    ASSERT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));
    // The other data had pushed the tree out: the pin fetched it from the objects.
    EXPECT_GT(objects.Control().Calls(StandInOperation::GetObject), getsBefore);

    ReadOtherData();
    EXPECT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(ObjectReadsOf(name, size), 0u) << name;
    }
    // The eviction did happen: what nothing pinned comes from the objects again.
    EXPECT_GT(ObjectReadsOf("loose", 4 * BlockBytes), 0u);

    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Unpin, FileSystem::path("tree"));
    EXPECT_FALSE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned,
                                            FileSystem::path("tree/f0")));
    ASSERT_EQ(AwaitTreePinned(NoBlocks), Expected(NoBlocks));
    ReadOtherData();
    for (const auto& [name, size] : Tree())
    {
        if (size > 0)
        {
            EXPECT_GT(ObjectReadsOf(name, size), 0u) << name;
        }
    }
}

// No remote cache to pre-hydrate for: the preload actor refuses the pre-hydration, the file
// system lists no root for it, nothing is fetched, and a pin taken before stays whole.
TEST_F(PinningVersion3EndToEndTest, APreHydrationIsRefusedAndLeavesThePinsAlone)
{
    WriteTree();
    StartPreloader();
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
    ASSERT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));

    try
    {
        ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::StartPreload,
                                   fs->GetEntry("tree", 0).fileId, PreloadType::PreHydration);
        ADD_FAILURE() << "the pre-hydration was started";
    }
    catch (const std::exception& error)
    {
        EXPECT_NE(std::string(error.what()).find("Invalid preloader type."), std::string::npos)
            << error.what();
    }

    // The file system hands the start on without waiting for it; a pin asked for after it has
    // been through the preload actor once the file's blocks are pinned.
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::PreHydrate, FileSystem::path("loose"));
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("loose"));
    EXPECT_EQ(AwaitPinnedPages("loose", 4), 4u);
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::GetPreloaders,
                                           PreloadGroup::PreHydration)
                    .empty());
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemExtended::GetPreHydrationRoots)
                    .empty());
    EXPECT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));
}

// A stale file index found by the synchroniser gives every pinned block up and holds pinning back;
// its report that the stale metadata is cleared pins the directory whole again.
TEST_F(PinningVersion3EndToEndTest, AStaleIndexUnpinsUntilTheSynchroniserReportsItCleared)
{
    WriteTree();
    StartPreloader();
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
    ASSERT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));

    ExternalQuery<>::AwaitCall(0, fileSystem, &StaleMetadataObserver::OnStaleMetadataDetected);
    EXPECT_EQ(AwaitTreePinned(NoBlocks), Expected(NoBlocks));
    // The root stays: only its blocks went.
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned,
                                           FileSystem::path("tree/f0")));

    ExternalQuery<>::AwaitCall(0, fileSystem, &StaleMetadataObserver::OnStaleMetadataInvalidated);
    EXPECT_EQ(AwaitTreePinned(AllBlocks), Expected(AllBlocks));
}

} // namespace
} // namespace PinningVersion3EndToEndTestLocal
