// The write-back when the metadata store below the log store sits on a full disk: every upload
// reaches the object store and then fails to commit its layout. The case runs in a forked child
// with two small tmpfs in a private mount namespace (PrivateMountChild.h), one under the metadata
// store's LMDB and one under the cache's page file, and drives
// the "DataCache" actor over the real log store, the client metadata store and the stand-in
// object store. The cache's volume is far smaller than the 5 GiB the cache keeps free, so the page
// file stays at its 4 pages and writes soon wait for uploads.

#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/PrivateMountChild.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace BackendUpdateFullDiskTestLocal {

using BlockStore::BlockStoreBase;
using BlockStore::CacheControl;
using BlockStore::PutRequest;
using BlockStoreTest::CacheAdapterWorld;
using BlockStoreTest::CacheAdapterWorldStores;

const FileId File(NodeId(4u), 77);
// The virtual time a waiting write may take to fail once the metadata store's disk is full.
constexpr std::int64_t writeBoundMs = 20000;
// The virtual time the commit is left failing, and the objects the write-back may upload then.
constexpr std::int64_t failingMs = 150000;
constexpr std::size_t objectsWhileFailing = 20;
// Longer than a file stays uncommitted once its pages are all up and nobody writes it.
constexpr std::int64_t quietMs = 2000;

PutRequest MakeWrite(std::int32_t block, const std::string& data)
{
    BlockStore::BlockVector blocks;
    blocks.push_back(StageTest::MakeBlock(block, data, {{"tag", "tag:" + data}}));
    blocks.back().SetMetadataOperation(FileMetadataOperation());
    return PutRequest(File, std::move(blocks));
}

// The child's world: the chain over the two volumes, stepped on the virtual clock.
class FullMetadataDisk
{
public:
    FullMetadataDisk(const boost::filesystem::path& metadataVolume,
                     const boost::filesystem::path& cacheVolume)
        : metadataVolume(metadataVolume)
        , world(FilespaceVersion::V11, Stores(metadataVolume, cacheVolume))
    {
        world.SetSetting("UploadDelay", "1");
        world.SetSetting("ScheduleUploadInterval", "100");
    }

    void Start()
    {
        world.CreateAdapter();
        world.Initialize();
        world.AddFile(File);
    }

    // Sends the write and steps the actors, moving the virtual clock on by 100 ms a step, until it
    // answered or `boundMs` of virtual time passed. Answers "" when it succeeded, the exception's
    // type and text when it failed, "waiting" when it had not answered.
    std::string Write(std::int32_t block, const std::string& data, std::int64_t boundMs)
    {
        PutRequest put = MakeWrite(block, data);
        std::future<void> answer = world.Send(0, &BlockStoreBase::Put, &put);
        const bool answered = Step(boundMs, [&answer] {
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        if (!answered)
        {
            // The write still holds the request: room again lets it end before it goes.
            Free();
            Step(60000, [&answer] {
                return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            return "waiting";
        }
        try
        {
            answer.get();
        }
        catch (const NotEnoughDiskSpaceException& error)
        {
            return std::string("NotEnoughDiskSpaceException ") + error.what();
        }
        catch (const std::exception& error)
        {
            return std::string("other ") + error.what();
        }
        acknowledged[block] = data;
        return "";
    }

    // Steps the actors and the virtual clock, `stepMs` at a time, until `done` or `boundMs` of
    // virtual time passed.
    bool Step(std::int64_t boundMs, const std::function<bool()>& done, std::int64_t stepMs = 100)
    {
        for (std::int64_t passed = 0; passed <= boundMs; passed += stepMs)
        {
            for (int round = 0; round < 3; ++round)
            {
                world.system.RunUntilIdle();
                if (done())
                {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            world.system.AdvanceTime(stepMs);
        }
        return done();
    }

    bool Clean()
    {
        return Step(60000, [this] { return world.Call(&CacheControl::GetDirtyObjects).empty(); });
    }

    void Fill() { FillVolume(metadataVolume.string()); }

    void Free() { FreeVolume(metadataVolume.string()); }

    std::size_t Objects() { return world.below.ObjectKeys().size(); }

    std::map<std::int32_t, std::string> ReadThrough()
    {
        BlockStore::GetRequest request = CacheAdapterWorld::MakeGet(File, 0, 8);
        std::map<std::int32_t, std::string> read;
        for (const BlockStore::Block& block : world.Call(&BlockStoreBase::Get, &request))
        {
            read[block.index] = StageTest::DataOf(block);
        }
        return read;
    }

    std::map<std::int32_t, std::string> ReadBelow()
    {
        std::map<std::int32_t, std::string> read;
        for (const BlockStore::Block& block : world.below.Get(File, 0, 8))
        {
            read[block.index] = StageTest::DataOf(block);
        }
        return read;
    }

    std::map<std::int32_t, std::string> acknowledged;

private:
    static CacheAdapterWorldStores Stores(const boost::filesystem::path& metadataVolume,
                                          const boost::filesystem::path& cacheVolume)
    {
        CacheAdapterWorldStores stores;
        stores.metadata = MetadataTest::OpenLmdb(metadataVolume);
        stores.folder = cacheVolume;
        return stores;
    }

    boost::filesystem::path metadataVolume;
    CacheAdapterWorld world;
};

void RunChild(ChildChecks& checks, const boost::filesystem::path& metadataVolume,
              const boost::filesystem::path& cacheVolume)
{
    LogCapture capture("DataCache", LogLevel::Info);
    FullMetadataDisk disk(metadataVolume, cacheVolume);
    disk.Start();
    checks.Expect(capture.Contains(LogLevel::Warning, "The cache stays at "),
                  "the cache kept below its configured size without a warning");

    for (std::int32_t block = 0; block < 3; ++block)
    {
        checks.Expect(disk.Write(block, "first " + std::to_string(block), writeBoundMs).empty(),
                      "a write with room failed");
    }
    checks.Expect(disk.Clean(), "the first writes were not uploaded");

    // Until the metadata store's own free pages run out the writes go on; the file's commit,
    // once it has stayed quiet (a write waiting for pages no longer needs one), meets the full
    // disk, and then a write that waits for the write-back must fail with the full disk's error.
    disk.Fill();
    std::string failure;
    for (int write = 0; write < 40 && failure.empty(); ++write)
    {
        failure = disk.Write(write % 8, "second " + std::to_string(write), writeBoundMs);
        disk.Step(
            quietMs, [] { return false; }, 100);
    }
    checks.Expect(failure.rfind("NotEnoughDiskSpaceException ", 0) == 0,
                  "a write on the full metadata disk ended with: " + failure);
    if (failure == "waiting")
    {
        return;
    }
    checks.Expect(capture.Contains(LogLevel::Warning, "Backend updates fail on a full disk"),
                  "the failing backend updates were not logged as a warning");

    // While the commit keeps failing, the write-back backs off instead of uploading the blocks
    // into new objects again and again; a write that would wait fails at once.
    const std::size_t objectsWhenFull = disk.Objects();
    disk.Step(
        failingMs, [] { return false; }, 500);
    const std::size_t uploaded = disk.Objects() - objectsWhenFull;
    checks.Expect(uploaded <= objectsWhileFailing,
                  std::to_string(uploaded) + " objects uploaded while the commit kept failing");
    failure = disk.Write(0, "refused", 100);
    checks.Expect(failure.rfind("NotEnoughDiskSpaceException ", 0) == 0,
                  "a write while the commit keeps failing ended with: " + failure);
    checks.Expect(disk.ReadThrough() == disk.acknowledged,
                  "the acknowledged blocks did not read back while failing");

    // Room again: the write-back goes on, every acknowledged block reaches the store below, and
    // writes go through.
    disk.Free();
    checks.Expect(disk.Clean(), "the dirty blocks were not uploaded once there was room");
    checks.Expect(disk.ReadBelow() == disk.acknowledged,
                  "the store below lacks acknowledged blocks");
    checks.Expect(disk.Write(1, "third", writeBoundMs).empty(), "a write with room again failed");
    checks.Expect(disk.Clean(), "the write with room again was not uploaded");
    checks.Expect(disk.ReadBelow() == disk.acknowledged,
                  "the last write did not reach the store below");
    checks.Expect(capture.Contains(LogLevel::Notice, "Backend updates succeed again"),
                  "the recovery was not logged");
}

// The metadata store's disk fills while the cache writes: a write that waits for the write-back
// fails with the full disk's error within a bound, the failure is logged as a warning, the
// write-back backs off instead of flooding the bucket, nothing acknowledged is lost, and once
// there is room the dirty blocks are uploaded and writes go through again.
TEST(BackendUpdateFullDiskTest, AFullMetadataDiskFailsWaitingWritesAndBacksOffUploads)
{
    ScopedTempFolder metadataVolume;
    ScopedTempFolder cacheVolume;
    boost::filesystem::create_directories(metadataVolume.Path());
    boost::filesystem::create_directories(cacheVolume.Path());
    RunWithPrivateTmpfs(
        {{metadataVolume.Path().string(), "4m"}, {cacheVolume.Path().string(), "16m"}},
        [&](ChildChecks& checks) { RunChild(checks, metadataVolume.Path(), cacheVolume.Path()); });
}

} // namespace BackendUpdateFullDiskTestLocal
