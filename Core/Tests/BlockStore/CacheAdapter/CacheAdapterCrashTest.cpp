// Kills a child that runs the "DataCache" actor over the real log store, with the metadata store
// on LMDB and the objects as files, while it writes, truncates and deletes blocks and while
// another node rewrites a block of a cached file below it, and once between a truncation's cut
// below and its cut of the cached pages. A new actor on the same cache directory must recover:
// every acknowledged write reads back through it and is uploaded by the write-back, the
// invalidation the child left pending is done before its file is read, and the cache and the
// store below read every file alike after the write-back.

#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "Common/KilledChild.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace CacheAdapterCrashTestLocal {

using BlockStore::BlockStoreBase;
using BlockStore::CacheControl;
using BlockStore::PutRequest;
using BlockStoreTest::CacheAdapterWorld;
using BlockStoreTest::CacheAdapterWorldStores;

// Files the child writes; a deleted file is followed by a new one in its slot.
constexpr int Slots = 3;
constexpr std::int32_t BlockCount = 6;
// The file whose blocks another node rewrites below the cache; never written through the child's
// actor after its first upload.
const FileId Remote(NodeId(9u), 500);
constexpr std::int32_t RemoteBlocks = 3;
// Virtual time between two operations of the child: the write-back's passes (every 100 ms of it)
// upload the writes older than the upload delay, which counts on the steady clock; the latest
// writes are still dirty at any moment, the older ones uploaded or on their way.
constexpr std::int64_t StepMs = 50;
constexpr const char* UploadDelayMs = "15";

FileId FileOf(std::uint64_t counter)
{
    return FileId(NodeId(3u), counter);
}

std::uint64_t FirstFileOfSlot(int slot)
{
    return 100 + static_cast<std::uint64_t>(slot) * 1000;
}

enum class Kind : std::int32_t
{
    Ready = 1,
    Put,
    // A truncation whose new last block `block` holds data.
    Truncate,
    // A truncation at a block boundary: blocks from `block` on are gone.
    Cut,
    Delete,
    // Another node rewrote `block` of Remote below the cache, and the cache was told.
    RemoteWrite,
};

enum class Phase : std::int32_t
{
    Started = 1,
    Acknowledged,
    // Uploads are held at the object store; the child waits to be killed.
    Holding,
};

struct Report
{
    Phase phase;
    Kind kind;
    std::int32_t step;
    std::int32_t block;
    std::uint64_t file;
    // After an acknowledged remote write: the invalidations the cache keeps on disk.
    std::uint64_t persistedInvalidations;
    // With every acknowledgement: the uploads the write-back finished so far.
    std::uint64_t uploads;
    // With Ready: the cache's id, which the configuration holds and the next actor needs.
    char cacheId[64];
};

// The data an operation writes; the step makes it unique, the length varies.
std::string DataOf(Kind kind, std::int32_t step, std::int32_t block)
{
    const char* name = kind == Kind::Put ? "put" : kind == Kind::Truncate ? "truncate" : "remote";
    std::string data =
        std::string(name) + "-" + std::to_string(step) + "-block-" + std::to_string(block) + ";";
    data.resize(900 + 53 * static_cast<std::size_t>(step % 37), '.');
    return data;
}

// A write of one block as the stages above send it: with the encryption stage's "tag" entry,
// which the cache records as the page's checksum, and (unless it goes straight below) the file
// store's metadata change.
PutRequest MakeWrite(const FileId& file, std::int32_t block, const std::string& data,
                     bool withMetadata = true)
{
    BlockStore::BlockVector blocks;
    blocks.push_back(
        StageTest::MakeBlock(block, data, {{"tag", "tag:" + data.substr(0, data.find(';'))}}));
    if (withMetadata)
    {
        blocks.back().SetMetadataOperation(FileMetadataOperation());
    }
    return PutRequest(file, std::move(blocks));
}

// The folders that outlive the child: the metadata store's LMDB, the objects, the cache's root.
struct Folders
{
    Folders()
    {
        for (const ScopedTempFolder* folder : {&metadata, &objects, &cache})
        {
            boost::filesystem::create_directories(folder->Path());
        }
    }

    CacheAdapterWorldStores Stores(bool fresh) const
    {
        CacheAdapterWorldStores stores;
        auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        lmdb->Open(metadata.Path(), PersistentKeyStore::ResourcePolicy::Keep);
        stores.metadata = lmdb;
        stores.freshMetadata = fresh;
        stores.objects = std::make_shared<StandInObjectStorage>(objects.Path().string());
        stores.folder = cache.Path();
        return stores;
    }

    ScopedTempFolder metadata;
    ScopedTempFolder objects;
    ScopedTempFolder cache;
};

void Configure(CacheAdapterWorld& world)
{
    world.SetSetting("UploadDelay", UploadDelayMs);
    world.SetSetting("ScheduleUploadInterval", "100");
}

std::map<std::int32_t, std::string> ReadThrough(CacheAdapterWorld& world, const FileId& file,
                                                std::int32_t blocks)
{
    BlockStore::GetRequest request =
        CacheAdapterWorld::MakeGet(file, 0, static_cast<std::uint32_t>(blocks));
    std::map<std::int32_t, std::string> read;
    for (const BlockStore::Block& block : world.Call(&BlockStoreBase::Get, &request))
    {
        read[block.index] = StageTest::DataOf(block);
    }
    return read;
}

std::map<std::int32_t, std::string> ReadBelow(CacheAdapterWorld& world, const FileId& file,
                                              std::int32_t blocks)
{
    std::map<std::int32_t, std::string> read;
    for (const BlockStore::Block& block :
         world.below.Get(file, 0, static_cast<std::uint32_t>(blocks)))
    {
        read[block.index] = StageTest::DataOf(block);
    }
    return read;
}

void Send(int fd, const Report& report)
{
    if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
    {
        ::_exit(2);
    }
}

// Remote written through the child's actor, uploaded and cached clean.
void SetUpRemote(CacheAdapterWorld& world)
{
    world.AddFile(Remote);
    for (std::int32_t block = 0; block < RemoteBlocks; ++block)
    {
        PutRequest put = MakeWrite(Remote, block, DataOf(Kind::Put, -1, block));
        world.Call(&BlockStoreBase::Put, &put);
    }
    world.Call(&BlockStoreBase::Flush, VecINodeIds{Remote});
}

void SendReady(CacheAdapterWorld& world, int fd)
{
    Report ready{};
    ready.phase = Phase::Acknowledged;
    ready.kind = Kind::Ready;
    const std::string id = world.Call(&CacheControl::GetCacheInfo).cacheId;
    std::strncpy(ready.cacheId, id.c_str(), sizeof(ready.cacheId) - 1);
    Send(fd, ready);
}

// The child: sets up Remote (written, uploaded, cached clean), stops the invalidation processing
// (a get limit of 0) so that invalidations stay on disk, then runs operations chosen by `seed`
// until it is killed, reporting each before it is sent and once it returned. From step
// `holdAt` on (when not negative) the object store holds every upload: the child only writes,
// and once uploads are held there it reports Holding and waits.
[[noreturn]] void RunChild(const Folders& folders, unsigned seed, int fd, std::int32_t holdAt)
{
    CacheAdapterWorld world(FilespaceVersion::V11, folders.Stores(true));
    Configure(world);
    world.CreateAdapter();
    world.Initialize();

    SetUpRemote(world);
    world.SetGetLimit(0);

    std::uint64_t files[Slots];
    for (int slot = 0; slot < Slots; ++slot)
    {
        files[slot] = FirstFileOfSlot(slot);
        world.AddFile(FileOf(files[slot]));
    }
    SendReady(world, fd);

    std::mt19937 random(seed);
    for (std::int32_t step = 0;; ++step)
    {
        const unsigned choice = random() % 20;
        const int slot = static_cast<int>(random() % Slots);
        Report report{};
        report.phase = Phase::Started;
        report.step = step;
        report.file = files[slot];
        report.block = static_cast<std::int32_t>(random() % BlockCount);
        const FileId file = FileOf(report.file);
        if (step == holdAt)
        {
            world.below.objects.Control().Hold(StandInOperation::PutObject);
        }
        if (holdAt >= 0 && step >= holdAt + 5 && world.below.objects.Control().HeldCalls() > 0)
        {
            report.phase = Phase::Holding;
            Send(fd, report);
            for (;;)
            {
                ::pause();
            }
        }
        // While uploads are held, a truncation, a deletion or a write straight below would
        // wait for them.
        if (choice < 13 || (holdAt >= 0 && step >= holdAt))
        {
            report.kind = Kind::Put;
            Send(fd, report);
            PutRequest put = MakeWrite(file, report.block, DataOf(Kind::Put, step, report.block));
            world.Call(&BlockStoreBase::Put, &put);
            // Now and then the file is closed: the write-back commits a file whose pages are all
            // up when something needs it, and the kills must also meet writes committed below.
            if (choice < 4 && holdAt < 0)
            {
                world.Call(&BlockStoreBase::Flush, VecINodeIds{file});
            }
        }
        else if (choice < 15)
        {
            report.kind = Kind::Truncate;
            Send(fd, report);
            PutRequest truncate =
                MakeWrite(file, report.block, DataOf(Kind::Truncate, step, report.block));
            world.Call(&BlockStoreBase::Truncate, &truncate);
        }
        else if (choice < 16)
        {
            report.kind = Kind::Cut;
            report.block = 1 + report.block % (BlockCount - 1);
            Send(fd, report);
            PutRequest cut = CacheAdapterWorld::MakePut(file, {{report.block, ""}});
            world.Call(&BlockStoreBase::Truncate, &cut);
        }
        else if (choice < 17)
        {
            report.kind = Kind::Delete;
            Send(fd, report);
            world.Call(&BlockStoreBase::Delete, file);
            // The slot's next file: a deleted file is not written again.
            files[slot] = report.file + 1;
            world.AddFile(FileOf(files[slot]));
        }
        else
        {
            report.kind = Kind::RemoteWrite;
            report.file = Remote.GetCounter();
            report.block %= RemoteBlocks;
            Send(fd, report);
            PutRequest put = MakeWrite(Remote, report.block,
                                       DataOf(Kind::RemoteWrite, step, report.block), false);
            world.below.Put(put);
            world.Call(&BlockStore::BlockStoreInvalidate::Invalidate, Remote,
                       BlockInterval{0, std::numeric_limits<std::uint32_t>::max()}, false);
            report.persistedInvalidations =
                world.Call(&CacheControl::GetCachePerformance).persistedInvalidations;
        }
        report.phase = Phase::Acknowledged;
        report.uploads = world.Call(&CacheControl::GetCachePerformance).totalBackendWrites;
        Send(fd, report);
        world.system.AdvanceTime(StepMs);
    }
}

// The child of a truncation killed between its cut below and its cut of the cached pages: writes
// every block of one file and commits them (clean pages over stored blocks), writes one block
// past the cut again (a dirty page), then truncates the file at `cut` (with a new last block
// when `withData`) and holds in the step after the cut below until it is killed. With
// `readDuring`, a read of the file arrives while the cut below is under way: it has the file's
// pending check done first, against the store below as it was before the cut.
[[noreturn]] void RunCutHeldBelow(const Folders& folders, int fd, std::int32_t cut, bool withData,
                                  bool readDuring = false)
{
    CacheAdapterWorld world(FilespaceVersion::V11, folders.Stores(true));
    Configure(world);
    world.CreateAdapter();
    world.Initialize();
    SetUpRemote(world);
    const std::uint64_t counter = FirstFileOfSlot(0);
    const FileId file = FileOf(counter);
    world.AddFile(file);
    SendReady(world, fd);

    std::int32_t step = 0;
    const auto put = [&](std::int32_t block) {
        Report report{};
        report.phase = Phase::Started;
        report.kind = Kind::Put;
        report.step = step++;
        report.block = block;
        report.file = counter;
        Send(fd, report);
        PutRequest request = MakeWrite(file, block, DataOf(Kind::Put, report.step, block));
        world.Call(&BlockStoreBase::Put, &request);
        report.phase = Phase::Acknowledged;
        Send(fd, report);
    };
    for (std::int32_t block = 0; block < BlockCount; ++block)
    {
        put(block);
    }
    world.Call(&BlockStoreBase::Flush, VecINodeIds{file});
    put(BlockCount - 2);

    DebugPointManager::Enable();
    SetDebugWaitSleep([fd, counter](std::chrono::seconds) {
        Report holding{};
        holding.phase = Phase::Holding;
        holding.file = counter;
        Send(fd, holding);
        for (;;)
        {
            ::pause();
        }
    });
    DebugPointManager::Instance().GetControl()->Arm("Cache.CacheTruncateRequest.cutBelow", "Wait3",
                                                    1, 1);
    BlockStore::GetRequest read = CacheAdapterWorld::MakeGet(file, 0, BlockCount);
    const auto truncate = [&](PutRequest& request) {
        std::future<void> done = world.Send(0, &BlockStoreBase::Truncate, &request);
        std::future<std::vector<BlockStore::Block>> reading;
        if (readDuring)
        {
            reading = world.Send(0, &BlockStoreBase::Get, &read);
        }
        world.Wait(std::move(done));
    };
    Report report{};
    report.phase = Phase::Started;
    report.step = step;
    report.file = counter;
    if (withData)
    {
        report.kind = Kind::Truncate;
        report.block = cut - 1;
        Send(fd, report);
        PutRequest request =
            MakeWrite(file, report.block, DataOf(Kind::Truncate, step, report.block));
        truncate(request);
    }
    else
    {
        report.kind = Kind::Cut;
        report.block = cut;
        Send(fd, report);
        PutRequest request = CacheAdapterWorld::MakePut(file, {{cut, ""}});
        truncate(request);
    }
    ::_exit(5);
}

// What one block may read as after the kill.
using Allowed = std::set<std::optional<std::string>>;

// The files as the acknowledged operations left them, with every value each block held, and the
// operation that was under way at the kill.
class Model
{
public:
    void Apply(const Report& report)
    {
        FileBlocks& blocks = files[report.file];
        switch (report.kind)
        {
        case Kind::Put:
        case Kind::RemoteWrite:
            Set(report.file, report.block, DataOf(report.kind, report.step, report.block));
            break;
        case Kind::Truncate:
            blocks.erase(blocks.upper_bound(report.block), blocks.end());
            Set(report.file, report.block, DataOf(report.kind, report.step, report.block));
            break;
        case Kind::Cut:
            blocks.erase(blocks.lower_bound(report.block), blocks.end());
            break;
        case Kind::Delete:
            blocks.clear();
            break;
        case Kind::Ready:
            // Remote as the child wrote and uploaded it before anything else.
            for (std::int32_t block = 0; block < RemoteBlocks; ++block)
            {
                Set(Remote.GetCounter(), block, DataOf(Kind::Put, -1, block));
            }
            break;
        }
    }

    // What each block of the file may read as: as acknowledged, or, within the reach of the
    // operation under way, also as that operation leaves it. A truncation or deletion drops the
    // cached blocks before it reaches the store below, so the blocks it was cutting may also read
    // as any value the write-back may have uploaded before, or as none.
    std::map<std::int32_t, Allowed> AllowedOf(std::uint64_t file,
                                              const std::optional<Report>& inFlight) const
    {
        std::map<std::int32_t, Allowed> allowed;
        const auto found = files.find(file);
        const FileBlocks none;
        const FileBlocks& blocks = found == files.end() ? none : found->second;
        for (std::int32_t block = 0; block < BlockCount; ++block)
        {
            const auto value = blocks.find(block);
            allowed[block].insert(
                value == blocks.end() ? std::nullopt : std::optional<std::string>(value->second));
        }
        if (!inFlight || inFlight->file != file)
        {
            return allowed;
        }
        const auto history = histories.find(file);
        const auto addHistory = [&](std::int32_t block) {
            allowed[block].insert(std::nullopt);
            if (history == histories.end())
            {
                return;
            }
            const auto values = history->second.find(block);
            if (values != history->second.end())
            {
                allowed[block].insert(values->second.begin(), values->second.end());
            }
        };
        const std::int32_t block = inFlight->block;
        switch (inFlight->kind)
        {
        case Kind::Put:
            // The page is rewritten in place: a write cut short leaves a page whose checksum no
            // longer matches, read as a miss (what the store below holds, if anything).
            addHistory(block);
            allowed[block].insert(DataOf(inFlight->kind, inFlight->step, block));
            break;
        case Kind::RemoteWrite:
            allowed[block].insert(DataOf(inFlight->kind, inFlight->step, block));
            break;
        case Kind::Truncate:
            addHistory(block);
            allowed[block].insert(DataOf(inFlight->kind, inFlight->step, block));
            for (std::int32_t tail = block + 1; tail < BlockCount; ++tail)
            {
                addHistory(tail);
            }
            break;
        case Kind::Cut:
            for (std::int32_t tail = block; tail < BlockCount; ++tail)
            {
                addHistory(tail);
            }
            break;
        case Kind::Delete:
            for (std::int32_t tail = 0; tail < BlockCount; ++tail)
            {
                addHistory(tail);
            }
            break;
        case Kind::Ready:
            break;
        }
        return allowed;
    }

    std::set<std::uint64_t> Files() const
    {
        std::set<std::uint64_t> known;
        for (const auto& [file, blocks] : files)
        {
            known.insert(file);
        }
        return known;
    }

private:
    using FileBlocks = std::map<std::int32_t, std::string>;

    void Set(std::uint64_t file, std::int32_t block, const std::string& data)
    {
        files[file][block] = data;
        histories[file][block].insert(data);
    }

    std::map<std::uint64_t, FileBlocks> files;
    std::map<std::uint64_t, std::map<std::int32_t, std::set<std::string>>> histories;
};

std::string Describe(const std::optional<std::string>& value)
{
    return value ? value->substr(0, value->find(';')) + " (" + std::to_string(value->size()) +
                       " bytes)"
                 : std::string("(none)");
}

void ExpectReadsAsAllowed(const std::map<std::int32_t, std::string>& read,
                          const std::map<std::int32_t, Allowed>& allowed, std::int32_t blocks,
                          const std::string& what)
{
    for (std::int32_t block = 0; block < blocks; ++block)
    {
        const auto found = read.find(block);
        const std::optional<std::string> value =
            found == read.end() ? std::nullopt : std::optional<std::string>(found->second);
        EXPECT_EQ(allowed.at(block).count(value), 1u)
            << what << " block " << block << " reads " << Describe(value);
    }
}

struct Outcome
{
    Model model;
    std::optional<Report> inFlight;
    std::string cacheId;
    int remoteWrites = 0;
    std::uint64_t uploads = 0;
    bool held = false;
};

class CacheAdapterCrashTest : public ::testing::Test
{
protected:
    // Runs the child until it sent `reports` reports or holds, kills it and collects what it
    // acknowledged and what it had under way.
    static Outcome KillChild(const Folders& folders, unsigned seed, int reports,
                             std::int32_t holdAt = -1)
    {
        return KillChild([&](int fd) { RunChild(folders, seed, fd, holdAt); }, reports);
    }

    // As above, with the child's body given.
    static Outcome KillChild(const std::function<void(int)>& body, int reports)
    {
        KilledChild child([&](int fd) {
            // Nothing may leave the child: the test runner's copy would go on in it. What ended
            // it goes to its standard error, for the parent's "ended on its own" to be read by.
            try
            {
                body(fd);
            }
            catch (const std::exception& error)
            {
                std::fprintf(stderr, "the child's run threw: %s\n", error.what());
            }
            catch (...)
            {
                std::fprintf(stderr, "the child's run threw something other than an exception\n");
            }
            ::_exit(4);
        });
        Outcome outcome;
        const auto take = [&outcome](const Report& report) {
            if (report.kind == Kind::Ready)
            {
                outcome.cacheId = report.cacheId;
                outcome.model.Apply(report);
                return;
            }
            if (report.phase == Phase::Holding)
            {
                outcome.held = true;
                return;
            }
            if (report.phase == Phase::Started)
            {
                outcome.inFlight = report;
                return;
            }
            outcome.model.Apply(report);
            outcome.inFlight.reset();
            outcome.uploads = std::max(outcome.uploads, report.uploads);
            if (report.kind == Kind::RemoteWrite)
            {
                ++outcome.remoteWrites;
                // The processing is held: the invalidation is left on disk for the next actor.
                EXPECT_GE(report.persistedInvalidations, 1u) << "step " << report.step;
            }
        };
        Report report{};
        for (int count = 0; count < reports && !outcome.held && child.Read(report); ++count)
        {
            take(report);
        }
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status))
            << "the child ended on its own: " << status
            << (outcome.inFlight ? " amid step " + std::to_string(outcome.inFlight->step) +
                                       " of kind " +
                                       std::to_string(static_cast<int>(outcome.inFlight->kind))
                                 : std::string(" between steps"));
        while (child.Read(report))
        {
            take(report);
        }
        return outcome;
    }

    // A new actor on the same cache directory and stores: everything acknowledged reads back
    // through it, Remote reads as rewritten below, and the write-back uploads it all. Returns
    // whether the kill left writes that were not uploaded.
    static bool ExpectRecovered(const Folders& folders, const Outcome& outcome)
    {
        if (outcome.cacheId.empty())
        {
            ADD_FAILURE() << "the child never got ready";
            return false;
        }
        CacheAdapterWorld world(FilespaceVersion::V11, folders.Stores(false));
        Configure(world);
        // The configuration of the killed client kept the cache's id; without it the cache
        // would count as someone else's and be reset.
        world.SetSetting("Id", outcome.cacheId);
        std::set<std::uint64_t> files = outcome.model.Files();
        files.insert(Remote.GetCounter());
        if (outcome.inFlight)
        {
            files.insert(outcome.inFlight->file);
        }
        for (const std::uint64_t file : files)
        {
            // Known to the file store, so that the uploads can update the metadata; the metadata
            // store keeps its own records from the child.
            world.fileNodes->global.try_emplace(FileOf(file));
        }
        world.CreateAdapter();
        world.Initialize();
        EXPECT_TRUE(world.Call(&CacheControl::GetCacheInfo).opened);

        // After a rewrite below, the invalidation of Remote is on disk (processed only when asked
        // for after an open); a truncation under way at the kill may have left the check of its
        // file's blocks there too.
        const bool dirtyLeft = !world.Call(&CacheControl::GetDirtyObjects).empty();
        const auto pending = [&world] {
            return world.Call(&CacheControl::GetCachePerformance).persistedInvalidations;
        };
        const std::uint64_t truncating =
            outcome.inFlight && (outcome.inFlight->kind == Kind::Truncate ||
                                 outcome.inFlight->kind == Kind::Cut)
                ? 1
                : 0;
        const std::uint64_t remote = outcome.remoteWrites > 0 ? 1 : 0;
        EXPECT_GE(pending(), remote);
        EXPECT_LE(pending(), remote + truncating);
        // Remote first: its invalidation must be done before it is read.
        ExpectReadsAsAllowed(ReadThrough(world, Remote, RemoteBlocks),
                             outcome.model.AllowedOf(Remote.GetCounter(), outcome.inFlight),
                             RemoteBlocks, "Remote");
        EXPECT_LE(pending(), truncating);

        std::map<std::uint64_t, std::map<std::int32_t, std::string>> readThrough;
        for (const std::uint64_t file : files)
        {
            if (file == Remote.GetCounter())
            {
                continue;
            }
            readThrough[file] = ReadThrough(world, FileOf(file), BlockCount);
            ExpectReadsAsAllowed(readThrough[file], outcome.model.AllowedOf(file, outcome.inFlight),
                                 BlockCount, "file " + std::to_string(file));
        }
        EXPECT_EQ(pending(), 0u);

        world.Call(&CacheControl::ForceFlushAll);
        EXPECT_TRUE(world.Call(&CacheControl::GetDirtyObjects).empty());
        for (const auto& [file, read] : readThrough)
        {
            EXPECT_EQ(ReadBelow(world, FileOf(file), BlockCount), read)
                << "file " << file << " below the cache after the write-back";
        }
        return dirtyLeft;
    }
};

TEST_F(CacheAdapterCrashTest, KilledAtRandomEveryAcknowledgedWriteSurvives)
{
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Early, while the first writes are still dirty; and twice later, after uploads, truncations,
    // deletions and rewrites below.
    bool dirtyLeft = false;
    bool uploaded = false;
    for (const auto& [least, most] : {std::pair{20, 60}, std::pair{60, 250}, std::pair{250, 600}})
    {
        const int reports = std::uniform_int_distribution<int>(least, most)(random);
        SCOPED_TRACE("killed after " + std::to_string(reports) + " reports");
        Folders folders;
        const Outcome outcome = KillChild(folders, seed + static_cast<unsigned>(least), reports);
        dirtyLeft = ExpectRecovered(folders, outcome) || dirtyLeft;
        uploaded = uploaded || outcome.uploads > static_cast<std::uint64_t>(RemoteBlocks);
    }
    // The kills met both: writes the child's write-back had uploaded, and writes it had not.
    EXPECT_TRUE(dirtyLeft);
    EXPECT_TRUE(uploaded);
}

TEST_F(CacheAdapterCrashTest, KilledWhileUploadsWaitAtTheObjectStore)
{
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    Folders folders;
    // The uploads had reached the store below; the cache never learnt that they ended.
    const Outcome outcome = KillChild(folders, seed, 100000, 40);
    ASSERT_TRUE(outcome.held) << "no upload was held";
    EXPECT_TRUE(ExpectRecovered(folders, outcome));
}

// Killed while the truncation waits for its cut below, also when a read of the file came in
// meanwhile (and ran the file's pending checks against the store below before it was cut).
TEST_F(CacheAdapterCrashTest, KilledBetweenTheCutBelowAndTheCacheServesNoBlockTheCutRemoved)
{
    for (const bool readDuring : {false, true})
    {
        for (const bool withData : {false, true})
        {
            SCOPED_TRACE(std::string(withData ? "truncation with a new last block" : "cut") +
                         (readDuring ? ", a read during the cut below" : ""));
            Folders folders;
            const Outcome outcome =
                KillChild([&](int fd) { RunCutHeldBelow(folders, fd, 2, withData, readDuring); },
                          std::numeric_limits<int>::max());
            ASSERT_TRUE(outcome.held) << "the child never held after the cut below";
            EXPECT_TRUE(ExpectRecovered(folders, outcome));
        }
    }
}

} // namespace CacheAdapterCrashTestLocal
