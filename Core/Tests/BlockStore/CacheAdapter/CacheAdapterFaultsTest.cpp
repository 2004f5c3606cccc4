// The "DataCache" actor when what lies around it fails: the volume of its cache directory is
// full, its location has gone (an external drive unplugged), the object store below fails every
// upload. Nothing acknowledged may be lost, and the actor must recover once the fault is gone.

#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/KilledChild.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Configurable.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <boost/filesystem/operations.hpp>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace CacheAdapterFaultsTestLocal {

using BlockStore::BlockStoreBase;
using BlockStore::CacheControl;
using BlockStore::PutRequest;
using BlockStoreTest::CacheAdapterOptions;
using BlockStoreTest::CacheAdapterWorld;
using BlockStoreTest::CacheAdapterWorldStores;

const FileId File(NodeId(4u), 77);

// A one-block write as the stages above send it: the encryption stage's "tag" entry and the file
// store's metadata change.
PutRequest MakeWrite(std::int32_t block, const std::string& data)
{
    BlockStore::BlockVector blocks;
    blocks.push_back(StageTest::MakeBlock(block, data, {{"tag", "tag:" + data}}));
    blocks.back().SetMetadataOperation(FileMetadataOperation());
    return PutRequest(File, std::move(blocks));
}

void Write(CacheAdapterWorld& world, const std::map<std::int32_t, std::string>& blocks)
{
    for (const auto& [block, data] : blocks)
    {
        PutRequest put = MakeWrite(block, data);
        world.Call(&BlockStoreBase::Put, &put);
    }
}

std::map<std::int32_t, std::string> ReadThrough(CacheAdapterWorld& world)
{
    BlockStore::GetRequest request = CacheAdapterWorld::MakeGet(File, 0, 4);
    std::map<std::int32_t, std::string> read;
    for (const BlockStore::Block& block : world.Call(&BlockStoreBase::Get, &request))
    {
        read[block.index] = StageTest::DataOf(block);
    }
    return read;
}

std::map<std::int32_t, std::string> ReadBelow(CacheAdapterWorld& world)
{
    std::map<std::int32_t, std::string> read;
    for (const BlockStore::Block& block : world.below.Get(File, 0, 4))
    {
        read[block.index] = StageTest::DataOf(block);
    }
    return read;
}

const std::map<std::int32_t, std::string> Written = {{0, "first block"}, {1, "second block"}};

// ---- the store below fails ----------------------------------------------------------------------

TEST(CacheAdapterFaultsTest, AStoreBelowThatFailsKeepsTheWritesDirtyAndTheyAreRetried)
{
    using Control = StandInObjectStoreControl;
    const std::vector<std::pair<const char*, Control::ErrorThrower>> failures = {
        {"retriable store error", Control::StoreError(true)},
        {"final store error", Control::StoreError(false)},
        {"connection reset", Control::ConnectionReset()},
        {"store not accessible", Control::Inaccessible()},
        {"error outside the store", Control::NonStoreError()},
    };
    for (const auto& [name, error] : failures)
    {
        SCOPED_TRACE(name);
        CacheAdapterWorld world;
        // The upload delay counts on the steady clock: 1 ms, and the write-back's passes follow
        // the virtual clock.
        world.SetSetting("UploadDelay", "1");
        world.SetSetting("ScheduleUploadInterval", "100");
        CacheAdapterOptions options;
        // Uploads run on the virtual clock alone, without page-file reads on other threads.
        options.inMemory = true;
        world.CreateAdapter(options);
        world.Initialize();
        world.AddFile(File);
        Control& store = world.below.objects.Control();
        store.FailNextCalls(StandInOperation::PutObject, Control::Forever, error);

        Write(world, Written);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        world.system.AdvanceTime(1000);
        const std::uint64_t triedFirst = store.Calls(StandInOperation::PutObject);
        EXPECT_GE(triedFirst, 1u);
        world.system.AdvanceTime(1000);
        EXPECT_GT(store.Calls(StandInOperation::PutObject), triedFirst) << "no retry";

        EXPECT_EQ(world.Call(&CacheControl::GetDirtyObjects), std::unordered_set<FileId>{File});
        const BlockStore::CachePerformance failing = world.Call(&CacheControl::GetCachePerformance);
        EXPECT_GE(failing.failedBackendRequests, 2u);
        EXPECT_GT(failing.dirtyBytes, 0u);
        EXPECT_TRUE(world.fileNodes->CallsOf("UpdateGlobalMetadata").empty());
        EXPECT_EQ(ReadThrough(world), Written);
        EXPECT_TRUE(ReadBelow(world).empty());

        store.ClearFaults();
        world.system.AdvanceTime(1000);
        EXPECT_TRUE(world.Call(&CacheControl::GetDirtyObjects).empty());
        EXPECT_EQ(ReadBelow(world), Written);
        // The file's size goes out in one change once both blocks are below.
        EXPECT_EQ(world.fileNodes->CallsOf("UpdateGlobalMetadata").size(), 1u);
        EXPECT_EQ(ReadThrough(world), Written);
    }
}

// ---- the location has gone ----------------------------------------------------------------------

// A client's start over `folder` with the cache at the location `drive`; `id` is the cache's id
// that the configuration kept from an earlier start (none at the first).
std::unique_ptr<CacheAdapterWorld> StartClient(const boost::filesystem::path& folder,
                                               const boost::filesystem::path& drive,
                                               const std::string& id,
                                               const CacheAdapterOptions& options = {})
{
    CacheAdapterWorldStores stores;
    stores.folder = folder;
    auto world = std::make_unique<CacheAdapterWorld>(FilespaceVersion::V11, stores);
    world->SetSetting("Location", drive.string());
    world->SetSetting("LocationEffective", drive.string());
    if (!id.empty())
    {
        world->SetSetting("Id", id);
    }
    world->CreateAdapter(options);
    return world;
}

TEST(CacheAdapterFaultsTest, ALocationThatIsGoneFailsInitializeAndDeletesNothing)
{
    struct Case
    {
        const char* name;
        bool mountPointLeft;
        bool requireCacheDir;
    };
    for (const Case& c : {Case{"drive unplugged", false, false},
                          Case{"drive unmounted, its mount point left", true, true}})
    {
        SCOPED_TRACE(c.name);
        ScopedTempFolder folder;
        const boost::filesystem::path drive = folder.Path() / "drive";
        const boost::filesystem::path away = folder.Path() / "drive-away";
        const boost::filesystem::path defaultCache = folder.Path() / "client" / "cache";
        const boost::filesystem::path cacheDirectory = drive / "client" / "cache";
        boost::filesystem::create_directories(drive);
        std::string id;
        {
            auto world = StartClient(folder.Path(), drive, id);
            world->Initialize();
            world->AddFile(File);
            // Dirty at the stop: nothing was uploaded, the cache on the drive holds the only
            // copy.
            Write(*world, Written);
            id = world->Call(&CacheControl::GetCacheInfo).cacheId;
        }
        ASSERT_TRUE(boost::filesystem::exists(cacheDirectory / "store"));

        boost::filesystem::rename(drive, away);
        if (c.mountPointLeft)
        {
            boost::filesystem::create_directories(drive);
        }
        {
            CacheAdapterOptions options;
            options.requireCacheDir = c.requireCacheDir;
            auto world = StartClient(folder.Path(), drive, id, options);
            if (c.mountPointLeft)
            {
                EXPECT_EQ(ThrownMessage<CacheDirMissingException>([&] { world->Initialize(); }),
                          "Missing cache dir at location: " + cacheDirectory.string());
                EXPECT_TRUE(boost::filesystem::is_empty(drive));
            }
            else
            {
                EXPECT_EQ(
                    ThrownMessage<CacheLocationUnreachableException>([&] { world->Initialize(); }),
                    "The cache location " + drive.string() +
                        " does not exist or has no write permissions. If you are using an "
                        "external drive for your Zelto cache, make sure it is connected and try "
                        "again.");
                EXPECT_FALSE(boost::filesystem::exists(drive));
            }
            EXPECT_FALSE(boost::filesystem::exists(defaultCache)) << "a cache was made elsewhere";
            EXPECT_FALSE(world->Call(&CacheControl::GetCacheInfo).opened);
        }

        // The drive is back: its cache, dirty data and all, is the one the next start opens.
        boost::filesystem::remove_all(drive);
        boost::filesystem::rename(away, drive);
        auto world = StartClient(folder.Path(), drive, id);
        world->Initialize();
        EXPECT_TRUE(world->Call(&CacheControl::GetCacheInfo).opened);
        EXPECT_EQ(world->Call(&CacheControl::GetDirtyObjects), std::unordered_set<FileId>{File});
        EXPECT_EQ(ReadThrough(*world), Written);
        EXPECT_FALSE(boost::filesystem::exists(defaultCache));
    }
}

// ---- the volume is full -------------------------------------------------------------------------

enum ChildOutcome : std::int32_t
{
    Observed = 0,
    NoPrivateMount = 10,
    Failed = 11,
};

// What the child saw of the cache on the full volume, then after space was made.
struct NoSpaceReport
{
    ChildOutcome outcome;
    char identifier[64];
    char message[128];
    std::uint64_t pagesWhenFull;
    std::uint64_t attemptsWhenFull;
    std::uint64_t attemptsAfterRetry;
    char identifierAfterRetry[64];
    std::uint64_t pagesAfterSpace;
    std::uint64_t statusEntriesAfterSpace;
    char error[256];
};

void Copy(char* target, std::size_t size, const std::string& text)
{
    std::strncpy(target, text.c_str(), size - 1);
}

// The apply status entry of the cache's size, if any.
const Config::ConfigApplyStatus* SizeStatus(const Config::ConfigApplyStatusList& statuses)
{
    for (const auto& [name, status] : statuses)
    {
        if (name == "DataCache.Size")
        {
            return &status;
        }
    }
    return nullptr;
}

// Runs the actors (and the page file's work on other threads) until `done` holds, 10 seconds at
// most.
bool RunUntil(CacheAdapterWorld& world, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        world.system.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// In a private mount namespace (nothing leaks to the rest of the system): the cache directory on
// a 16 MiB tmpfs that a filler leaves 3 MiB of, far from what the configured size needs. The
// volume then grows to 8 GiB and the filler goes.
NoSpaceReport ObserveFullVolume(const boost::filesystem::path& mountPoint)
{
    NoSpaceReport report{};
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m") != 0)
    {
        report.outcome = NoPrivateMount;
        return report;
    }
    const boost::filesystem::path filler = mountPoint / "filler";
    {
        std::ofstream out(filler.string(), std::ios::binary);
        const std::string chunk(1 << 20, 'f');
        for (int mebibyte = 0; mebibyte < 13; ++mebibyte)
        {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }

    CacheAdapterWorldStores stores;
    stores.folder = mountPoint;
    CacheAdapterWorld world(FilespaceVersion::V11, stores);
    world.SetSetting("RetryResizeInterval", "1000");
    world.CreateAdapter();
    world.Initialize();
    const auto status = [&world] { return world.Call(&Config::Configurable::GetConfigStatus); };
    const auto attempts = [&world] {
        return world.Call(&CacheControl::GetCachePerformance).resizeAttempts;
    };
    const auto pages = [&world] { return world.Call(&CacheControl::GetCacheInfo).totalPages; };

    if (!RunUntil(world, [&] { return SizeStatus(status()) != nullptr; }))
    {
        Copy(report.error, sizeof(report.error), "no size status on the full volume");
        report.outcome = Failed;
        return report;
    }
    const Config::ConfigApplyStatus full = *SizeStatus(status());
    Copy(report.identifier, sizeof(report.identifier), full.identifier);
    Copy(report.message, sizeof(report.message), full.message);
    report.pagesWhenFull = pages();
    report.attemptsWhenFull = attempts();

    world.system.AdvanceTime(1000);
    RunUntil(world, [&] { return attempts() > report.attemptsWhenFull; });
    report.attemptsAfterRetry = attempts();
    const Config::ConfigApplyStatusList afterRetry = status();
    if (const Config::ConfigApplyStatus* retried = SizeStatus(afterRetry))
    {
        Copy(report.identifierAfterRetry, sizeof(report.identifierAfterRetry), retried->identifier);
    }

    boost::filesystem::remove(filler);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, "size=8g") != 0)
    {
        Copy(report.error, sizeof(report.error), "the volume could not grow");
        report.outcome = Failed;
        return report;
    }
    world.system.AdvanceTime(1000);
    RunUntil(world, [&] { return SizeStatus(status()) == nullptr; });
    report.pagesAfterSpace = pages();
    report.statusEntriesAfterSpace = status().size();
    world.StopAdapter();
    report.outcome = Observed;
    return report;
}

TEST(CacheAdapterFaultsTest, ACacheOnAFullVolumeReportsNoSpaceAndRetriesGrowth)
{
    ScopedTempFolder folder;
    boost::filesystem::create_directories(folder.Path());
    KilledChild child([&](int fd) {
        // Nothing may leave the child: the test runner's copy would go on in it.
        NoSpaceReport report{};
        report.outcome = Failed;
        try
        {
            report = ObserveFullVolume(folder.Path());
        }
        catch (const std::exception& error)
        {
            Copy(report.error, sizeof(report.error), error.what());
        }
        catch (...)
        {}
        if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
        {
            ::_exit(2);
        }
        ::_exit(0);
    });
    NoSpaceReport report{};
    ASSERT_TRUE(child.Read(report)) << "the child ended without a report";
    if (report.outcome == NoPrivateMount)
    {
        GTEST_SKIP() << "no private mount namespace here";
    }
    ASSERT_EQ(report.outcome, Observed) << report.error;

    EXPECT_STREQ(report.identifier, "Cache.Size.NoSpace");
    EXPECT_STREQ(report.message, "Not enough disk space to expand the cache.");
    // The page file stayed at its least size of 4 pages: 4 MiB need far more than is free.
    EXPECT_EQ(report.pagesWhenFull, 4u);
    EXPECT_GT(report.attemptsAfterRetry, report.attemptsWhenFull) << "growth not retried";
    EXPECT_STREQ(report.identifierAfterRetry, "Cache.Size.NoSpace");
    // Once there is room the retry grows the page file to the configured 4 MiB.
    EXPECT_EQ(report.pagesAfterSpace, 4u * 1048576 / (CacheAdapterWorld::BlockSize + 1024));
    EXPECT_EQ(report.statusEntriesAfterSpace, 0u);
}

} // namespace CacheAdapterFaultsTestLocal
