// Kills a child that runs a persisted cache (page file and LMDB bookkeeping) over the real log
// store and the file-backed stand-in object store, writing, overwriting dirty blocks, reading,
// truncating and writing back, at random moments and inside the cache's debug points. The parent
// reopens the cache on the same files and checks that every acknowledged block reads back, that
// no page is mapped without its data, that the page map agrees with its records, and that the
// write-back then brings the rest below.

#include "Actors/CallableActor.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/CacheUpdater.h"
#include "BlockStore/Cache/HeldLayoutRecords.h"
#include "BlockStore/Cache/Interfaces/BlockVersionRequest.h"
#include "BlockStore/Cache/InvalidationIntervalsRequest.h"
#include "BlockStore/Cache/PageMapFixture.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/LogStore/BlockStoreAux.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <boost/uuid/uuid_io.hpp>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace CacheCrashTestLocal {

using namespace BlockStore;

const FileId File(NodeId(7u), 300);
constexpr std::uint64_t pageSize = 8192;
// Fewer pages than blocks, so that reads evict clean pages and miss again later.
constexpr std::uint64_t pageCount = 32;
constexpr std::int32_t Blocks = 40;
constexpr std::int32_t Absent = -1;

// The content write `seq` gives block `block`: it names both, and its length varies. Every
// third write fills its blocks' pages whole, so that the pages of consecutive blocks can go to
// the page file as one write.
std::string DataOf(std::int32_t seq, std::int32_t block)
{
    std::string data = "w" + std::to_string(seq) + "-b" + std::to_string(block) + ";";
    const std::size_t size = seq % 3 == 0
                                 ? pageSize - BlockBuffer::AuxBufferSize
                                 : 200 + static_cast<std::size_t>((seq * 131 + block * 17) % 3800);
    data.resize(size, static_cast<char>('a' + (seq + block) % 26));
    return data;
}

// The write that gave a block its content; fails the test for content no write gave it.
std::int32_t SeqOf(const Block& block)
{
    const std::string data = LogStoreTest::DataOf(block);
    if (data.empty())
    {
        return Absent;
    }
    const std::int32_t seq = std::stoi(data.substr(1));
    EXPECT_EQ(data, DataOf(seq, block.index)) << "block " << block.index << " holds foreign data";
    return seq;
}

std::string TagOf(const std::string& data)
{
    return std::to_string(std::hash<std::string>{}(data));
}

// A block as the file store would hand it to the cache: tagged with a hash of its data, and with
// a metadata change that tells the write and the block apart (creation time: block + 1, update
// time: the write).
Block MakeBlock(std::int32_t seq, std::int32_t block)
{
    const std::string data = DataOf(seq, block);
    Block made = StageTest::MakeBlock(block, data, {{"tag", TagOf(data)}});
    made.SetMetadataOperation(FileMetadataOperation(
        static_cast<std::uint64_t>(block) + 1, static_cast<std::uint64_t>(seq),
        (static_cast<std::uint64_t>(block) + 1) * pageSize,
        (static_cast<std::uint64_t>(block) + 1) * pageSize, TieringData{}));
    return made;
}

enum class Event : std::int32_t
{
    Opening = 1,  // the cache is about to open, every block below
    Begin,        // an operation starts
    Acked,        // it returned
    Uploaded,     // the write-back uploaded write `seq` of block `first`
    Holding,      // the child holds inside debug point `first`
    ReadMismatch, // a read gave block `first` write `end` instead of write `seq`
    Failed,       // the operation threw
};

enum class Op : std::int32_t
{
    None = 0,
    Write,    // blocks [first, end) get write `seq`
    Read,     // blocks [first, end)
    Truncate, // block `first` gets write `seq`, the blocks after it go
    Cut,      // the file ends before block `first`: it and the blocks after it go
};

struct Report
{
    Event event;
    Op op;
    std::int32_t seq;
    std::int32_t first;
    std::int32_t end;
};

// The first block a truncation removes; Blocks for other operations.
std::int32_t FirstRemoved(const Report& operation)
{
    switch (operation.op)
    {
    case Op::Truncate:
        return operation.first + 1;
    case Op::Cut:
        return operation.first;
    default:
        return Blocks;
    }
}

// What the operation leaves in `block`, one of [first, end) of a write or a truncation.
std::int32_t ContentAfter(const Report& operation, std::int32_t block)
{
    return block >= FirstRemoved(operation) ? Absent : operation.seq;
}

const std::array<const char*, 6> DebugPoints = {
    "Cache.RetrieveRequest.updatedInStoreButNotInLMDB",
    "Cache.UpdateRequest.mappedButNotUpdated",
    "Cache.UpdateRequest.updatedInStoreButNotInLMDB",
    "Cache.BackendUpdateRequest.beforeDirtyCleanup",
    "Cache.BackendUpdateRequest.uploadAnswered",
    "Cache.CacheUpdater.parked",
};

// The cache host, which also runs the write-back when told to and reports each upload.
class CrashHostActor : public BlockStoreTest::CacheHostActor
{
public:
    void ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                std::shared_ptr<CacheUpdater> scheduled) override
    {
        CacheHostActor::ScheduleDeferredUpdate(delayMilliseconds, scheduled);
        updater = std::move(scheduled);
        // A write about to wait for pages asks for an immediate run.
        immediateAsked = immediateAsked || delayMilliseconds == 0;
    }
    void ScheduleResize(std::uint64_t delayMilliseconds) override
    {
        CacheHostActor::ScheduleResize(delayMilliseconds);
        resizeAsked = true;
    }
    void UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation) override
    {
        CacheHostActor::UpdateGlobalMetadata(id, operation);
        if (onUploaded)
        {
            onUploaded(operation);
        }
    }

    std::shared_ptr<CacheUpdater> updater;
    std::function<void(const FileMetadataOperation&)> onUploaded;
    bool CanExpand(std::uint64_t initializedPages, std::uint64_t filePages,
                   std::uint64_t* newPageCount) override
    {
        const bool can = CacheHostActor::CanExpand(initializedPages, filePages, newPageCount);
        if (newPageCount != nullptr && growthStep != 0)
        {
            *newPageCount = std::min(filePages + growthStep, pageCount);
        }
        return can;
    }

    bool resizeAsked = false;
    bool immediateAsked = false;
    // When not 0, an expansion grows the page file by this many pages, up to pageCount.
    std::uint64_t growthStep = 0;
};

// Keeps the bookkeeping store of the cache it makes, for checking the records.
class KeepingFactory final : public CacheFactory
{
public:
    using CacheFactory::CacheFactory;
    std::unique_ptr<Cache> MakeCache(CacheParams&& params) override
    {
        keyStore = std::dynamic_pointer_cast<KeyStore>(params.keyStore);
        return CacheFactory::MakeCache(std::move(params));
    }
    std::shared_ptr<KeyStore> keyStore;
};

struct Folders
{
    Folders()
    {
        boost::filesystem::create_directories(cacheRoot.Path() / "client");
        paths.SetBase(Poco::Path(cacheRoot.Path().string() + "/"));
        paths.AddDirectory("client");
    }

    ScopedTempFolder metadata;
    ScopedTempFolder objects;
    ScopedTempFolder cacheRoot;
    PathPair paths;
};

// The log store over LMDB and the file-backed stand-in, and a persisted cache above it on its
// host actor, all on the calling thread.
class World
{
public:
    World(const Folders& folders, bool fresh)
        : rig(FilespaceVersion::V11, OpenLmdb(folders.metadata.Path()), fresh,
              std::make_shared<StandInObjectStorage>(folders.objects.Path().string()))
        , factory(folders.paths, {}, "")
    {
        // Blocks as large as a page holds, in place of the log store rig's smaller ones.
        BlockBufferPool::Instance().SetDataSize(pageSize - BlockBuffer::AuxBufferSize);
        rig.Start();
        hostRef =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "CacheCrashHost", [this] {
                auto made = std::make_unique<CrashHostActor>();
                host = made.get();
                return made;
            });
        rig.system.RunUntilIdle();
    }

    ~World();

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static std::shared_ptr<KeyStore> OpenLmdb(const boost::filesystem::path& folder)
    {
        auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        return store;
    }

    // Runs `function` on the host's fiber, stepping the actors until it finished; with
    // `writingBack`, a write-back starts whenever everything waits (for pages, which it frees).
    template <typename Function>
    auto Run(Function function, bool writingBack = false)
    {
        auto future = ActorsTest::SendScript(hostRef, std::move(function));
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            if (rig.system.RunUntilIdle() == 0)
            {
                const bool waitingForGrowth = growing && host->resizeAsked && host->immediateAsked;
                if (writingBack && waitingForGrowth && writeBackSinceAsked && !IsWritingBack())
                {
                    // The resize a dry pool asked for runs after a write-back met the waiting
                    // write, as a resize queued behind the write-back's run would.
                    host->resizeAsked = false;
                    host->immediateAsked = false;
                    writeBackSinceAsked = false;
                    growth = ActorsTest::SendScript(hostRef,
                                                    [this] { GetCache().ApplyConfiguredSize(); });
                }
                else if (writingBack && StartWriteBack())
                {
                    writeBackSinceAsked = waitingForGrowth;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return future.get();
    }

    bool IsWritingBack() const
    {
        return writeBack.valid() &&
               writeBack.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Starts a run of the write-back on the host unless one is under way; true when it did.
    bool StartWriteBack()
    {
        if (IsWritingBack() ||
            (writeBackWhenAskedOnly && !(host->updater && host->updater->IsImmediateRunPending())))
        {
            return false;
        }
        // As the run a waiting write asks for at once.
        writeBack = ActorsTest::SendScript(hostRef, [this] {
            if (host->updater)
            {
                host->updater->ProcessImmediateUpdates();
            }
        });
        return true;
    }

    // Makes the persisted cache and opens it with the id its bookkeeping holds (none on first
    // use), as the configuration would name it; true when it opened.
    bool Open()
    {
        return Run([&] {
            CacheSettings settings(pageSize, false);
            settings.SetSize(pageSize * pageCount);
            settings.scheduleUploadInterval = 100;
            host->configuredSize = pageSize * pageCount;
            host->cache =
                factory.CreateCache(below ? below : rig.logStore, settings, nullptr, nullptr);
            settings.id = CacheIdStore(factory.keyStore).ReadCacheIdIfPresent();
            return host->cache->Open(settings, host->GetCollaborators(), false);
        });
    }

    Cache& GetCache() { return *host->cache; }

    // The write each block holds, Absent for blocks that are not there.
    static std::vector<std::int32_t> SeqsOf(const BlockVector& blocks)
    {
        std::vector<std::int32_t> seqs(Blocks, Absent);
        for (const Block& block : blocks)
        {
            if (block.index >= 0 && block.index < Blocks)
            {
                seqs[block.index] = SeqOf(block);
            }
            else
            {
                ADD_FAILURE() << "block " << block.index << " is past the file";
            }
        }
        return seqs;
    }

    std::vector<std::int32_t> ReadThroughCache()
    {
        return SeqsOf(Run([&] {
            GetRequest request(ExtendedObjectId(File), BlockInterval{0, Blocks}, 0, Blocks,
                               SecureString());
            return GetCache().Retrieve(&request);
        }));
    }

    // The write each of the blocks [first, end) holds.
    std::vector<std::int32_t> ReadThroughCache(std::int32_t first, std::int32_t end)
    {
        const std::vector<std::int32_t> all = SeqsOf(Run([&] {
            GetRequest request(
                ExtendedObjectId(File),
                BlockInterval{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)},
                0, static_cast<std::uint32_t>(end - first), SecureString());
            return GetCache().Retrieve(&request);
        }));
        return std::vector<std::int32_t>(all.begin() + first, all.begin() + end);
    }

    std::vector<std::int32_t> ReadBelow() { return SeqsOf(rig.Get(File, 0, Blocks)); }

    // Every block put below with write 0, on fresh files.
    void SeedBelow()
    {
        rig.EnsureFile(File);
        BlockVector seeds;
        for (std::int32_t block = 0; block < Blocks; ++block)
        {
            seeds.push_back(MakeBlock(0, block));
            seeds.back().RemoveMetadataOperation();
        }
        PutRequest put(File, std::move(seeds));
        rig.Put(put);
    }

    // Writes `blocks` (ascending) with write `seq` through the cache, on the host's fiber.
    void Write(std::int32_t seq, const std::vector<std::int32_t>& blocks, bool writingBack = true)
    {
        Run(
            [&] {
                BlockVector made;
                for (const std::int32_t block : blocks)
                {
                    made.push_back(MakeBlock(seq, block));
                }
                PutRequest request(File, std::move(made));
                GetCache().Update(&request);
            },
            writingBack);
    }

    // The truncation `report` describes (Op::Truncate or Op::Cut) through the cache; to be run
    // on the host's fiber.
    void Truncate(const Report& report)
    {
        BlockVector blocks;
        if (report.op == Op::Truncate)
        {
            blocks.push_back(MakeBlock(report.seq, report.first));
        }
        else
        {
            // Creation time 0: its upload names no block.
            blocks.push_back(StageTest::MakeBlock(report.first, ""));
            blocks.back().SetMetadataOperation(FileMetadataOperation(
                0, static_cast<std::uint64_t>(report.seq),
                static_cast<std::uint64_t>(report.first) * pageSize,
                static_cast<std::uint64_t>(report.first) * pageSize, TieringData{}));
        }
        TruncateRequest request(File, std::move(blocks));
        GetCache().Truncate(&request);
    }

    LogStoreTest::LogStoreRig rig;
    // The store the cache opens over; the log store when empty.
    ActorRef below;
    KeepingFactory factory;
    ActorRef hostRef;
    CrashHostActor* host = nullptr;
    std::future<void> writeBack;
    // Whether Run with `writingBack` also runs the resizes the cache asks for (see there).
    bool growing = false;
    // Whether Run with `writingBack` starts a write-back only when the cache asked for one at once
    // (a write about to wait for pages, a flush, a growth that came). The scheduled runs come at
    // their interval; this world, idle while the store's thread answers, would start them every
    // few microseconds, and that many runs meeting a file unchanged count as its quiet time.
    bool writeBackWhenAskedOnly = false;
    bool writeBackSinceAsked = false;
    std::future<void> growth;
};

World::~World()
{
    try
    {
        Run([this] {
            if (host->cache)
            {
                host->cache->Close();
                host->cache.reset();
            }
        });
    }
    catch (...)
    {}
}

void Send(int fd, const Report& report)
{
    if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
    {
        ::_exit(2);
    }
}

// Where a child starts: what the blocks hold and the number of its first write. On fresh files
// every block is put below with write 0 first.
struct Start
{
    std::vector<std::int32_t> content = std::vector<std::int32_t>(Blocks, 0);
    std::int32_t firstSeq = 1;
    bool fresh = true;
};

// What the reports say the child did.
struct Model
{
    explicit Model(const Start& start)
        : acked(start.content)
        , uploaded(Blocks, Absent)
        , removedBy(Blocks, Absent)
    {}

    void Apply(const Report& report)
    {
        history.push_back(report);
        switch (report.event)
        {
        case Event::Opening:
            opening = true;
            break;
        case Event::Begin:
            inFlight.push_back(report);
            lastSeq = std::max(lastSeq, report.seq);
            if (report.op == Op::Truncate || report.op == Op::Cut)
            {
                for (std::int32_t block = FirstRemoved(report); block < Blocks; ++block)
                {
                    removedBy[block] = report.seq;
                    uploaded[block] = Absent;
                }
            }
            break;
        case Event::Acked:
            if (report.op != Op::Read)
            {
                for (std::int32_t block = report.first; block < report.end; ++block)
                {
                    acked[block] = ContentAfter(report, block);
                }
            }
            inFlight.erase(std::remove_if(inFlight.begin(), inFlight.end(),
                                          [&report](const Report& running) {
                                              return running.seq == report.seq;
                                          }),
                           inFlight.end());
            ++acknowledged;
            break;
        case Event::Uploaded:
            // An upload that a later truncation overtook may be dropped with the block; the
            // metadata block of a cut is no block of the file.
            if (report.first >= 0 && report.seq > removedBy[report.first])
            {
                uploaded[report.first] = std::max(uploaded[report.first], report.seq);
            }
            ++uploads;
            break;
        case Event::Holding:
            held = report.first;
            break;
        case Event::ReadMismatch:
            ADD_FAILURE() << "the child read write " << report.end << " of block " << report.first
                          << " instead of write " << report.seq;
            break;
        case Event::Failed:
            ADD_FAILURE() << "an operation of the child failed (op " << static_cast<int>(report.op)
                          << ", write " << report.seq << ")";
            break;
        }
    }

    // The write or truncation of `block` under way at the kill, if any.
    const Report* ChangeInFlight(std::int32_t block) const
    {
        for (const Report& running : inFlight)
        {
            if (running.op != Op::Read && block >= running.first && block < running.end)
            {
                return &running;
            }
        }
        return nullptr;
    }

    // Whether an operation under way at the kill wrote `block`, and with what.
    std::optional<std::int32_t> InFlightContent(std::int32_t block) const
    {
        const Report* change = ChangeInFlight(block);
        if (change == nullptr)
        {
            return std::nullopt;
        }
        return ContentAfter(*change, block);
    }

    // The reports that concern `block`, for failure messages.
    std::string Story(std::int32_t block) const
    {
        static const char* const events[] = {"",         "opening", "begin", "acked",
                                             "uploaded", "held",    "read",  "failed"};
        static const char* const ops[] = {"", "write", "read", "truncate", "cut"};
        std::string story;
        for (const Report& report : history)
        {
            const bool touches = report.event == Event::Uploaded
                                     ? report.first == block
                                     : block >= report.first && block < report.end;
            if (touches && report.op != Op::Read)
            {
                story += std::string(events[static_cast<int>(report.event)]) + " " +
                         ops[static_cast<int>(report.op)] + " " + std::to_string(report.seq) +
                         " [" + std::to_string(report.first) + "," + std::to_string(report.end) +
                         ")\n";
            }
        }
        return story;
    }

    std::vector<Report> history;
    bool opening = false;
    std::vector<std::int32_t> acked;
    // The latest upload reported for each block.
    std::vector<std::int32_t> uploaded;
    // The truncation that removed each block last.
    std::vector<std::int32_t> removedBy;
    // The operations begun and not acknowledged, at most one for a block.
    std::vector<Report> inFlight;
    std::optional<std::int32_t> held;
    int acknowledged = 0;
    int uploads = 0;
    std::int32_t lastSeq = 0;
};

// What the checks of one round found beside failures.
struct Findings
{
    // Clean pages of the write under way whose bytes no longer match their recorded checksum.
    int tornPages = 0;

    void Add(const Findings& other) { tornPages += other.tornPages; }
    void Print() const
    {
        std::cout << "torn clean pages of the write at the kill " << tornPages << std::endl;
    }
};

class CacheCrashTest : public ::testing::Test
{
protected:
    // A killed child's body: nothing may leave it, as the test runner's copy would go on in the
    // child.
    [[noreturn]] static void RunContained(const std::function<void()>& body)
    {
        try
        {
            body();
        }
        catch (const std::exception& error)
        {
            std::cerr << "the child failed: " << error.what() << std::endl;
        }
        catch (...)
        {}
        ::_exit(5);
    }

    // Kills the child, which must not have ended on its own, and applies the reports it sent
    // before.
    static void KillAndDrain(KilledChild& child, Model& model)
    {
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended on its own: " << status;
        Report report{};
        while (child.Read(report))
        {
            model.Apply(report);
        }
    }

    // In a child: seeds fresh files, reports the opening and opens the cache; the child ends
    // when the cache does not open. A child that hangs ends too, and the parent sees the pipe
    // close.
    static void OpenInChild(World& world, bool fresh, int fd)
    {
        ::alarm(60);
        if (fresh)
        {
            world.SeedBelow();
        }
        Send(fd, Report{Event::Opening, Op::None, 0, 0, Blocks});
        if (!world.Open())
        {
            Send(fd, Report{Event::Failed, Op::None, 0, 0, 0});
            ::_exit(3);
        }
    }

    // In a child: from now on a debug point armed with "Wait3" reports that the child holds in
    // `point` and holds it there until it is killed.
    static void HoldInArmedPoints(int fd, std::size_t point)
    {
        DebugPointManager::Enable();
        SetDebugWaitSleep([fd, held = static_cast<std::int32_t>(point)](std::chrono::seconds) {
            Send(fd, Report{Event::Holding, Op::None, 0, held, 0});
            for (;;)
            {
                ::pause();
            }
        });
    }

    // The child's workload from `start`: writes of one to three blocks (overwriting dirty ones),
    // reads, truncations, and a write-back run started every few operations, all chosen by
    // `seed`. With `holdPoint` set, the point is armed to sleep from operation `armAt`
    // on, and the child holds in it until killed.
    [[noreturn]] static void RunChild(const Folders& folders, const Start& start, int fd,
                                      unsigned seed, std::optional<std::size_t> holdPoint,
                                      int armAt)
    {
        World world(folders, start.fresh);
        OpenInChild(world, start.fresh, fd);
        world.host->onUploaded = [fd](const FileMetadataOperation& operation) {
            Send(fd,
                 Report{Event::Uploaded, Op::None, static_cast<std::int32_t>(operation.updateTime),
                        static_cast<std::int32_t>(operation.createTime) - 1, 0});
        };
        if (holdPoint)
        {
            HoldInArmedPoints(fd, *holdPoint);
        }

        std::mt19937 random(seed);
        const auto pick = [&random](std::int32_t low, std::int32_t high) {
            return std::uniform_int_distribution<std::int32_t>(low, high)(random);
        };
        std::vector<std::int32_t> acked = start.content;
        std::int32_t lastWritten = -1;
        // The next operation, numbered `seq`: its report and what runs it on the host.
        const auto makeOperation = [&](std::int32_t seq) {
            if (holdPoint && seq == start.firstSeq + armAt)
            {
                DebugPointManager::Instance().GetControl()->Arm(DebugPoints[*holdPoint], "Wait3", 1,
                                                                1);
            }
            const std::int32_t choice = pick(0, 19);
            Report report{Event::Begin, Op::Write, seq, 0, 0};
            std::function<void()> body;
            if (choice < 11)
            {
                // Half the writes start where the last one did, whose blocks are likely still
                // dirty.
                report.first =
                    lastWritten >= 0 && pick(0, 1) == 0 ? lastWritten : pick(0, Blocks - 1);
                lastWritten = report.first;
                report.end = std::min(Blocks, report.first + pick(1, 3));
                body = [&world, report] {
                    BlockVector blocks;
                    for (std::int32_t block = report.first; block < report.end; ++block)
                    {
                        blocks.push_back(MakeBlock(report.seq, block));
                    }
                    PutRequest request(File, std::move(blocks));
                    world.GetCache().Update(&request);
                };
            }
            else if (choice < 18)
            {
                report.op = Op::Read;
                report.first = pick(0, Blocks - 1);
                report.end = std::min(Blocks, report.first + pick(1, 6));
                body = [&world, &acked, report, fd] {
                    GetRequest request(ExtendedObjectId(File),
                                       BlockInterval{static_cast<std::uint32_t>(report.first),
                                                     static_cast<std::uint32_t>(report.end)},
                                       0, Blocks, SecureString());
                    std::vector<std::int32_t> got(Blocks, Absent);
                    for (const Block& block : world.GetCache().Retrieve(&request))
                    {
                        const std::string data = LogStoreTest::DataOf(block);
                        const std::int32_t seq = data.empty() ? Absent : std::stoi(data.substr(1));
                        // Data of another block or write reads as write -2.
                        got.at(block.index) =
                            seq == Absent || data == DataOf(seq, block.index) ? seq : -2;
                    }
                    for (std::int32_t block = report.first; block < report.end; ++block)
                    {
                        if (got[block] != acked[block])
                        {
                            Send(fd, Report{Event::ReadMismatch, Op::Read, acked[block], block,
                                            got[block]});
                        }
                    }
                };
            }
            else
            {
                // Two in three truncations end the file within a block, the others at a block
                // boundary, with a metadata block.
                report.op = pick(0, 2) == 0 ? Op::Cut : Op::Truncate;
                report.first = pick(Blocks - 8, Blocks - 1);
                report.end = Blocks;
                body = [&world, report] { world.Truncate(report); };
            }
            return std::make_pair(report, body);
        };

        // Two operations run at once, on blocks apart, so that the model stays exact: each
        // block has at most one operation under way.
        struct Running
        {
            Report report;
            std::future<void> done;
        };
        std::vector<Running> running;
        const auto overlaps = [&running](const Report& report) {
            return std::any_of(running.begin(), running.end(), [&report](const Running& other) {
                return report.first < other.report.end && other.report.first < report.end;
            });
        };
        std::optional<std::pair<Report, std::function<void()>>> next;
        for (std::int32_t seq = start.firstSeq;;)
        {
            if (!next)
            {
                next = makeOperation(seq);
                if ((seq - start.firstSeq) % 3 == 2)
                {
                    world.StartWriteBack();
                }
                ++seq;
            }
            if (running.size() < 2 && !overlaps(next->first))
            {
                Send(fd, next->first);
                running.push_back(
                    {next->first, ActorsTest::SendScript(world.hostRef, next->second)});
                next.reset();
                continue;
            }
            if (world.rig.system.RunUntilIdle() == 0)
            {
                // Waiting for pages, or for the page file: the write-back frees pages.
                world.StartWriteBack();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            for (auto it = running.begin(); it != running.end();)
            {
                if (it->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                {
                    ++it;
                    continue;
                }
                Report report = it->report;
                try
                {
                    it->done.get();
                }
                catch (const std::exception& error)
                {
                    std::cerr << "operation " << report.seq << " failed: " << error.what()
                              << std::endl;
                    report.event = Event::Failed;
                    Send(fd, report);
                    ::_exit(4);
                }
                if (report.op != Op::Read)
                {
                    for (std::int32_t block = report.first; block < report.end; ++block)
                    {
                        acked[block] = ContentAfter(report, block);
                    }
                }
                report.event = Event::Acked;
                Send(fd, report);
                it = running.erase(it);
            }
        }
    }

    // Runs a child and kills it after `reports` reports and `delay` more, or once it holds.
    static Model Crash(const Folders& folders, const Start& start, unsigned seed, int reports,
                       std::chrono::microseconds delay, std::optional<std::size_t> holdPoint,
                       int armAt)
    {
        Model model(start);
        KilledChild child([&](int fd) {
            RunContained([&] { RunChild(folders, start, fd, seed, holdPoint, armAt); });
        });
        Report report{};
        for (int count = 0; count < reports && !model.held && child.Read(report); ++count)
        {
            model.Apply(report);
        }
        if (!model.held)
        {
            std::this_thread::sleep_for(delay);
        }
        KillAndDrain(child, model);
        EXPECT_TRUE(model.opening) << "killed before the cache ran";
        if (holdPoint)
        {
            EXPECT_EQ(model.held, static_cast<std::int32_t>(*holdPoint))
                << "the child never held in " << DebugPoints[*holdPoint];
        }
        return model;
    }

    // The mapped pages of the file whose bytes no longer match their recorded checksum; fails
    // the test for any page of a block the write under way at the kill did not touch, and for a
    // dirty one: a dirty page holds acknowledged data, which is never overwritten in place.
    static int CheckPages(World& world, const Model& model)
    {
        return world.Run([&] {
            Cache& cache = world.GetCache();
            int torn = 0;
            const PageDescriptors pages = cache.GetPageMap()->GetPages(
                ExtendedObjectId(File), BlockInterval{0, static_cast<std::uint32_t>(Blocks) + 8});
            for (const PageDescriptor& listed : pages)
            {
                // The listing leaves the checksum out; the page's own record holds it.
                const PageDescriptor page = cache.GetPageMap()->LookupPage(listed.pageId);
                EXPECT_LT(page.blockId, static_cast<std::uint32_t>(Blocks)) << page;
                Block block(static_cast<std::int32_t>(page.blockId), BlockBuffer());
                cache.GetPageStore()->Load(page.pageId, 0,
                                           &block.buffer.AllocateRawBuffer(page.storedBytes));
                if (cache.VerifyChecksum(page.checksum, block))
                {
                    continue;
                }
                const bool written =
                    model.InFlightContent(static_cast<std::int32_t>(page.blockId)).has_value();
                EXPECT_TRUE(written) << "a page is mapped without its data: " << page;
                EXPECT_FALSE(cache.GetPageMap()->IsDirty(page.pageId))
                    << "a dirty page was overwritten in place: " << page;
                torn += written ? 1 : 0;
            }
            return torn;
        });
    }

    // Reopens the cache and checks it against what the child reported; gives where the next
    // child starts.
    static Findings ExpectRecovered(const Folders& folders, const Model& model, Start* next)
    {
        Findings findings;
        World world(folders, false);

        // What is below at the kill: each block's latest reported upload at least.
        const std::vector<std::int32_t> belowAtKill = world.ReadBelow();
        for (std::int32_t block = 0; block < Blocks; ++block)
        {
            if (model.uploaded[block] != Absent && !model.InFlightContent(block))
            {
                EXPECT_GE(belowAtKill[block], model.uploaded[block])
                    << "block " << block << " lost its upload:\n"
                    << model.Story(block);
            }
        }

        {
            LogCapture capture("DataCache", LogLevel::Warning);
            EXPECT_TRUE(world.Open()) << "the cache did not open";
            EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Cache recovered."));
        }
        if (::testing::Test::HasFatalFailure() || !world.host->cache)
        {
            return findings;
        }

        findings.tornPages = CheckPages(world, model);
        auto* mapper = dynamic_cast<CacheMapper*>(world.GetCache().GetPageMap());
        if (mapper == nullptr)
        {
            ADD_FAILURE() << "the cache's page map is not the persisted one";
            return findings;
        }
        EXPECT_EQ(world.Run([&] {
            return PageMapFixtureLocal::RecordProblems(*world.factory.keyStore, *mapper);
        }),
                  "");

        const std::vector<std::int32_t> read = world.ReadThroughCache();
        for (std::int32_t block = 0; block < Blocks; ++block)
        {
            const std::optional<std::int32_t> written = model.InFlightContent(block);
            if (read[block] == model.acked[block] || (written && read[block] == *written))
            {
                continue;
            }
            ADD_FAILURE() << "block " << block << " reads as write " << read[block]
                          << ", acknowledged write " << model.acked[block] << ", below "
                          << belowAtKill[block] << ":\n"
                          << model.Story(block);
        }

        // The write-back uploads the rest, and the blocks read back from below alone.
        world.Run([&] { world.GetCache().FlushAll(); });
        EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
        EXPECT_EQ(world.ReadBelow(), read);
        *next = Start{read, model.lastSeq + 1, false};
        return findings;
    }

    static unsigned Seed()
    {
        return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
};

TEST_F(CacheCrashTest, EveryAcknowledgedBlockSurvivesKillsAtRandomMoments)
{
    const unsigned seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Findings total;
    int acknowledged = 0;
    int uploads = 0;
    // Each round goes on with the files the last one recovered.
    Folders folders;
    Start start;
    for (int round = 0; round < 12 && !HasFailure(); ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const int reports = std::uniform_int_distribution<int>(10, 600)(random);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
        const Model model = Crash(folders, start, random(), reports, delay, std::nullopt, 0);
        acknowledged += model.acknowledged;
        uploads += model.uploads;
        const Findings findings = ExpectRecovered(folders, model, &start);
        total.Add(findings);
    }
    std::cout << "acknowledged operations " << acknowledged << ", uploads " << uploads << "; ";
    total.Print();
}

TEST_F(CacheCrashTest, EveryAcknowledgedBlockSurvivesAKillInsideEachDebugPoint)
{
    const unsigned seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Findings total;
    // Each point twice, armed at different moments.
    for (std::size_t round = 0; round < 2 * DebugPoints.size() && !HasFailure(); ++round)
    {
        const std::size_t point = round % DebugPoints.size();
        SCOPED_TRACE(DebugPoints[point]);
        Folders folders;
        const int armAt = std::uniform_int_distribution<int>(5, 120)(random);
        const Model model =
            Crash(folders, Start{}, random(), 1 << 30, std::chrono::microseconds(0), point, armAt);
        Start next;
        const Findings findings = ExpectRecovered(folders, model, &next);
        total.Add(findings);
    }
    total.Print();
}

// A rewrite of blocks inside the file, written through the cache and then written back one put
// per block: the store below takes the file's new layout in one step, after its last block. As
// many blocks as the cache writes in one piece (a tenth of its pages), so that they turn dirty
// together.
constexpr std::int32_t RewriteSeq = 1;
constexpr std::int32_t RewrittenBlocks = 3;

std::vector<std::int32_t> RewrittenRange()
{
    std::vector<std::int32_t> blocks(RewrittenBlocks);
    std::iota(blocks.begin(), blocks.end(), 0);
    return blocks;
}

// The rewritten blocks as they read below: each the old write or the rewrite.
std::vector<std::int32_t> RewrittenPart(const std::vector<std::int32_t>& below)
{
    return std::vector<std::int32_t>(below.begin(), below.begin() + RewrittenBlocks);
}

// Between the cache and the log store: reads the first `count` blocks through another node's log
// store over the same metadata and objects, as another client would, after every put or flush
// below has been answered and before the cache hears of it.
class ReadingStage : public CallableActor<BlockStoreBase, BlockStoreAux>
{
public:
    ReadingStage(ActorRef logStore, ActorRef otherNode, std::int32_t count = RewrittenBlocks)
        : logStore(std::move(logStore))
        , otherNode(std::move(otherNode))
        , count(count)
    {}

    void Put(PutRequest* request) override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::Put, request);
        Read();
    }
    std::vector<Block> Get(GetRequest* request) override
    {
        return AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::Get, request);
    }
    void Truncate(TruncateRequest* request) override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::Truncate, request);
    }
    void GetBlockVersions(BlockVersionRequest* request) override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreAux::GetBlockVersions, request);
    }
    void Delete(const FileId& id) override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::Delete, id);
    }
    void FlushAll() override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::FlushAll);
        Read();
    }
    void Flush(const VecINodeIds& ids) override
    {
        AwaitCall(GetCurrentPriority(), logStore, &BlockStoreBase::Flush, ids);
        if (const std::function<void()> hook = std::exchange(afterFlush, nullptr))
        {
            hook();
        }
        Read();
    }

    std::set<std::vector<std::int32_t>> seen;
    // Runs once, after the next flush below was answered and before the flush's caller hears.
    std::function<void()> afterFlush;

private:
    void Read()
    {
        GetRequest request(ExtendedObjectId(File),
                           BlockInterval{0, static_cast<std::uint32_t>(count)}, 0, Blocks,
                           SecureString());
        const std::vector<std::int32_t> read = World::SeqsOf(
            AwaitCall(GetCurrentPriority(), otherNode, &BlockStoreBase::Get, &request));
        seen.emplace(read.begin(), read.begin() + count);
    }

    ActorRef logStore;
    ActorRef otherNode;
    std::int32_t count;
};

// Another node's log store over the world's stores, and a stage below the cache that reads the
// first `count` blocks through it after every answered put; the node stops with this object.
struct OtherNodeReading
{
    OtherNodeReading(World& world, std::int32_t count)
        : world(world)
        , otherNode(world.rig.StartOtherNode(NodeId(8u), "OtherNodeLogStore"))
    {
        world.below = world.rig.system.CreateActorOf(
            world.rig.system.GetDefaultDispatcher(), "ReadingStage", [this, count] {
                auto made =
                    std::make_unique<ReadingStage>(this->world.rig.logStore, otherNode, count);
                stage = made.get();
                return made;
            });
    }
    OtherNodeReading(const OtherNodeReading&) = delete;
    OtherNodeReading& operator=(const OtherNodeReading&) = delete;
    ~OtherNodeReading() { world.rig.system.StopActor(otherNode, 10); }

    World& world;
    const ActorRef otherNode;
    ReadingStage* stage = nullptr;
};

// Another reader of the log store, reading after each step of the write-back below, sees the
// rewritten blocks all old or all new, never some of each.
TEST_F(CacheCrashTest, AnotherReaderSeesARewriteOfSeveralBlocksWholeOrNotAtAll)
{
    Folders folders;
    World world(folders, true);
    world.SeedBelow();
    OtherNodeReading reading(world, RewrittenBlocks);
    ReadingStage*& stage = reading.stage;
    ASSERT_TRUE(world.Open());
    world.Write(RewriteSeq, RewrittenRange(), false);

    world.Run([&world] { world.GetCache().FlushAll(); });
    const std::vector<std::int32_t> before(RewrittenBlocks, 0);
    const std::vector<std::int32_t> after(RewrittenBlocks, RewriteSeq);
    EXPECT_EQ(stage->seen, (std::set<std::vector<std::int32_t>>{before, after}));
    EXPECT_EQ(RewrittenPart(world.ReadBelow()), after);
    EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
}

// A writer slower than the uploads: the rewrite is written a few blocks at a time and the
// write-back runs after each piece, so every page written so far is up between the pieces. The
// other node still sees the rewritten blocks all old until the file's flush (its close, or a
// flush run) and then all new; meanwhile the uploaded pages stay dirty, so a kill would upload
// them again. A rewrite larger than the cache reaches it in one step too: the writes that wait
// for pages get them from the uploaded pages, which turn clean while their layout stays held
// below and recorded in the cache for a restart.
TEST_F(CacheCrashTest, ASlowWritersRewriteReachesAnotherReaderInOneStep)
{
    struct Case
    {
        std::int32_t blocks;
        bool flushAll;
    };
    for (const Case& c : {Case{24, false}, Case{24, true}, Case{Blocks, true}})
    {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, flushAll " << c.flushAll);
        Folders folders;
        World world(folders, true);
        world.SeedBelow();
        OtherNodeReading reading(world, Blocks);
        ReadingStage*& stage = reading.stage;
        ASSERT_TRUE(world.Open());
        // Grown to its configured pages, as a cache in use is: a fresh one has a few, and
        // every write would wait for them.
        world.host->canExpand = true;
        world.host->expandTo = pageCount;
        ASSERT_EQ(world.Run([&world] { return world.GetCache().ApplyConfiguredSize(); }),
                  CacheResizeStatus::ResizeDone);
        ASSERT_EQ(world.Run([&world] { return world.GetCache().GetPageCount(); }), pageCount);
        constexpr std::int32_t piece = 4;
        const bool fits = c.blocks <= static_cast<std::int32_t>(pageCount);
        for (std::int32_t first = 0; first < c.blocks; first += piece)
        {
            std::vector<std::int32_t> blocks(piece);
            std::iota(blocks.begin(), blocks.end(), first);
            // One run after each piece; a rewrite larger than the cache also gets runs while
            // its writes wait for pages.
            world.Write(RewriteSeq, blocks, !fits);
            world.Run([&world] { world.host->updater->ProcessUpdates(); });
        }
        std::vector<std::int32_t> before(Blocks, 0);
        std::vector<std::int32_t> after = before;
        std::fill(after.begin(), after.begin() + c.blocks, RewriteSeq);
        EXPECT_EQ(stage->seen, std::set<std::vector<std::int32_t>>{before});
        EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }),
                  fits ? 0u : 1u);
        if (fits)
        {
            // Every rewritten page is still dirty: a kill here uploads them again.
            const std::int32_t dirtyPages = world.Run([&world] {
                std::int32_t count = 0;
                world.GetCache().GetPageMap()->TraverseObjectDirtyPages(
                    [&count](PageDescriptor&&) {
                        ++count;
                        return true;
                    },
                    ExtendedObjectId(File), 0, 0, std::numeric_limits<std::uint64_t>::max());
                return count;
            });
            EXPECT_EQ(dirtyPages, c.blocks);
        }
        if (c.flushAll)
        {
            world.Run([&world] { world.GetCache().FlushAll(); });
        }
        else
        {
            // As a close: the flush waits for the write-back, which the world runs when idle.
            world.Run([&world] { world.GetCache().Flush({File}); }, true);
        }
        EXPECT_EQ(stage->seen, (std::set<std::vector<std::int32_t>>{before, after}));
        EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
        EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
        stage->seen.clear();
        world.rig.system.RunUntilIdle();
        const std::vector<std::int32_t> read =
            World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks));
        EXPECT_EQ(read, after);
    }
}

// A fresh cache grows as its writes need pages. A write waiting for that growth gets its pages
// from it, so the slow writer's rewrite still reaches the other node in one step, at the flush.
// With the growth refused (no free disk space) the waiting writes get their pages from the
// uploaded ones, which turn clean with their layout held below: the rewrite, also of every block
// through a few pages, still reaches the other node in one step, and no write waits for good.
TEST_F(CacheCrashTest, AWriteWaitingForTheCacheToGrowLeavesTheRewriteHeld)
{
    struct Case
    {
        bool diskFull;
        std::int32_t piece;
        std::int32_t rewritten;
    };
    for (const Case& c : {Case{false, 4, 24}, Case{true, 2, 24}, Case{true, 4, Blocks}})
    {
        SCOPED_TRACE(testing::Message()
                     << "disk full " << c.diskFull << ", " << c.rewritten << " blocks");
        const std::int32_t rewritten = c.rewritten;
        Folders folders;
        World world(folders, true);
        world.SeedBelow();
        OtherNodeReading reading(world, Blocks);
        ReadingStage*& stage = reading.stage;
        ASSERT_TRUE(world.Open());
        const std::uint64_t freshPages =
            world.Run([&world] { return world.GetCache().GetPageCount(); });
        ASSERT_LT(freshPages, 8u);
        world.host->canExpand = true;
        world.host->growthStep = 6;
        if (c.diskFull)
        {
            world.host->diskAvailable = 0;
        }
        world.host->resizeAsked = false;
        world.host->immediateAsked = false;
        world.growing = true;
        world.writeBackWhenAskedOnly = true;
        for (std::int32_t first = 0; first < rewritten; first += c.piece)
        {
            std::vector<std::int32_t> blocks(c.piece);
            std::iota(blocks.begin(), blocks.end(), first);
            world.Write(RewriteSeq, blocks, true);
            world.Run([&world] { world.host->updater->ProcessUpdates(); });
        }
        std::vector<std::int32_t> before(Blocks, 0);
        std::vector<std::int32_t> after = before;
        std::fill(after.begin(), after.begin() + rewritten, RewriteSeq);
        const std::uint64_t pages = world.Run([&world] { return world.GetCache().GetPageCount(); });
        if (c.diskFull)
        {
            EXPECT_EQ(pages, freshPages);
        }
        else
        {
            EXPECT_GT(pages, freshPages + world.host->growthStep);
        }
        EXPECT_EQ(stage->seen, std::set<std::vector<std::int32_t>>{before});
        world.Run([&world] { world.GetCache().Flush({File}); }, true);
        EXPECT_EQ(stage->seen, (std::set<std::vector<std::int32_t>>{before, after}));
        EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
        world.rig.system.RunUntilIdle();
        EXPECT_EQ(World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks)), after);
    }
}

// Rewrites the first `rewritten` (even) blocks two at a time, from the first pair on or, with
// `downwards`, from the last, into a cache that cannot grow (no free disk space), with a
// write-back run after each pair: the waiting writes get their pages by parking the uploaded
// ones, and the last pairs stay dirty. Leaves the world starting write-backs only when asked.
void ParkRewrite(World& world, std::int32_t rewritten, bool downwards = false,
                 std::int32_t seq = RewriteSeq)
{
    world.host->canExpand = true;
    world.host->growthStep = 6;
    world.host->diskAvailable = 0;
    world.growing = true;
    world.writeBackWhenAskedOnly = true;
    for (std::int32_t pair = 0; pair < rewritten / 2; ++pair)
    {
        const std::int32_t first = downwards ? rewritten - 2 - 2 * pair : 2 * pair;
        world.Write(seq, {first, first + 1}, true);
        world.Run([&world] { world.host->updater->ProcessUpdates(); });
    }
}

// Reads the child's reports, each shown to `onReport`, until it says it holds, then kills it:
// whether it held, and in `status` how it ended.
bool KillOnceItHolds(KilledChild& child, int& status,
                     const std::function<void(const Report&)>& onReport = {})
{
    Report report{};
    bool holding = false;
    while (!holding && child.Read(report))
    {
        if (onReport)
        {
            onReport(report);
        }
        holding = report.event == Event::Holding;
    }
    status = child.Kill();
    return holding;
}

// In a child to be killed: the stored file shortened to its first `storedEnd` blocks, opened, and
// a downward rewrite of the first `rewritten` blocks, which runs on past that end, parked. Ends
// the child (status 3 or 4) when it cannot get there.
void ParkRewritePastAShortenedEnd(World& world, std::int32_t storedEnd, std::int32_t rewritten)
{
    world.SeedBelow();
    BlockVector cut;
    cut.push_back(StageTest::MakeBlock(storedEnd, ""));
    TruncateRequest shorten(File, std::move(cut));
    world.rig.Call(&BlockStoreBase::Truncate, &shorten);
    if (!world.Open())
    {
        ::_exit(3);
    }
    ParkRewrite(world, rewritten, true);
    if (world.Run([&world] { return world.host->updater->GetParkedCount(); }) != 1)
    {
        ::_exit(4);
    }
}

// After the file's flush: nothing is dirty, and the other node reads the first `rewritten`
// blocks of the rewrite and the later block beside them.
void ExpectRewriteAndLaterBlockBelow(World& world, OtherNodeReading& reading,
                                     std::int32_t rewritten, std::int32_t laterBlock,
                                     std::int32_t laterSeq)
{
    EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
    std::vector<std::int32_t> expected(Blocks, 0);
    std::fill(expected.begin(), expected.begin() + rewritten, RewriteSeq);
    expected[laterBlock] = laterSeq;
    world.rig.system.RunUntilIdle();
    EXPECT_EQ(World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks)), expected);
}

// The store below drops what it holds of a parked rewrite (a commit of the file fails there), an
// upload of the file is under way meanwhile and builds on the stored root without the parked
// blocks, and the write-back hears of the drop only then. Given back, the parked layout replaces
// that upload's, whose page goes again: the parked blocks and the later write are both below.
TEST_F(CacheCrashTest, AnUploadBuiltWithoutTheParkedBlocksGoesAgainOverThem)
{
    Folders folders;
    World world(folders, true);
    world.SeedBelow();
    OtherNodeReading reading(world, Blocks);
    ASSERT_TRUE(world.Open());
    constexpr std::int32_t rewritten = 24;
    ParkRewrite(world, rewritten);
    ASSERT_GT(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);

    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    const ScopedAction disarm([&] { control->Disarm("LogStore.SaveLayout"); });
    control->Arm("LogStore.SaveLayout", "RaiseIoException", 1, 1);
    BlockVector own;
    own.push_back(MakeBlock(RewriteSeq + 5, Blocks - 1));
    own.back().RemoveMetadataOperation();
    PutRequest failing(File, std::move(own));
    EXPECT_THROW(world.rig.Put(failing), std::exception);

    constexpr std::int32_t laterSeq = RewriteSeq + 1;
    constexpr std::int32_t laterBlock = 30;
    world.Write(laterSeq, {laterBlock}, false);
    world.rig.objects.Control().SetDelay(StandInOperation::PutObject, 1000);
    world.writeBackWhenAskedOnly = false;
    ASSERT_TRUE(world.StartWriteBack());
    world.rig.system.RunUntilIdle();
    ASSERT_TRUE(world.IsWritingBack()) << "no upload under way";
    world.Run([&world] { world.host->updater->ReleaseHeldUploads(File); });
    world.rig.objects.Control().SetDelay(StandInOperation::PutObject, 0);
    while (world.IsWritingBack())
    {
        world.rig.system.AdvanceTime(1000);
        world.rig.system.RunUntilIdle();
    }
    world.writeBack.get();
    world.Run([&world] { world.GetCache().Flush({File}); }, true);
    ExpectRewriteAndLaterBlockBelow(world, reading, rewritten, laterBlock, laterSeq);
}

// The uploads are released (a failed flush of every file above) while the parked file's commit
// below succeeds, so the write-back cannot count that commit. Given back afterwards, the parked
// layout is known below as committed, with the later block of its chain: it is said so, not
// logged as lost, and the next commit gives the file's change and forgets the parked layout.
TEST_F(CacheCrashTest, AParkedLayoutCommittedWhileReleasedIsNotLoggedAsLost)
{
    LogCapture capture("DataCache", LogLevel::Info);
    Folders folders;
    World world(folders, true);
    world.SeedBelow();
    OtherNodeReading reading(world, Blocks);
    ASSERT_TRUE(world.Open());
    constexpr std::int32_t rewritten = 24;
    ParkRewrite(world, rewritten);
    ASSERT_GT(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
    constexpr std::int32_t laterSeq = RewriteSeq + 1;
    constexpr std::int32_t laterBlock = 30;
    world.Write(laterSeq, {laterBlock}, false);
    std::uint64_t fileSize = 0;
    world.host->onUploaded = [&fileSize](const FileMetadataOperation& change) {
        fileSize = std::max(fileSize, change.fileSize);
    };
    reading.stage->afterFlush = [&world] {
        // Queued ahead of the flush's answer on the cache's actor.
        ActorsTest::SendScript(world.hostRef,
                               [&world] { world.host->updater->ReleaseAllHeldUploads(); });
    };
    world.writeBackWhenAskedOnly = false;
    world.Run([&world] { world.GetCache().Flush({File}); }, true);
    ASSERT_FALSE(reading.stage->afterFlush) << "no commit went below";

    EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "are lost"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "are committed already"));
    EXPECT_EQ(fileSize, static_cast<std::uint64_t>(laterBlock + 1) * pageSize);
    ExpectRewriteAndLaterBlockBelow(world, reading, rewritten, laterBlock, laterSeq);
}

// A parked rewrite whose blocks are written and parked again before a kill: the chain below
// stored each of them twice, and the parked record is all that names the first copies. The
// restart's commit marks them for collection, with the blocks the rewrite replaced, and no
// marker names a block the file reads.
TEST_F(CacheCrashTest, ARewriteParkedTwiceBeforeAKillHasItsFirstCopiesMarkedAfterTheRestart)
{
    constexpr std::int32_t rewritten = 24;
    constexpr std::int32_t againSeq = RewriteSeq + 1;
    Folders folders;
    {
        KilledChild child([&](int fd) {
            RunContained([&] {
                ::alarm(60);
                World world(folders, true);
                world.SeedBelow();
                if (!world.Open())
                {
                    ::_exit(3);
                }
                ParkRewrite(world, rewritten);
                ParkRewrite(world, rewritten, false, againSeq);
                std::vector<std::string> damaged;
                const std::vector<HeldLayoutRecords::Record> records =
                    HeldLayoutRecords(world.factory.keyStore).ReadAll(damaged);
                // Parked with the markers of the chain's own first copies.
                if (records.size() != 1 || ConstTuple(records[0].layout).Count() != 5)
                {
                    ::_exit(4);
                }
                Send(fd, Report{Event::Holding, Op::None, 0, 0, 0});
                for (;;)
                {
                    ::pause();
                }
            });
        });
        Report report{};
        ASSERT_TRUE(child.Read(report)) << "the child ended: " << child.Kill();
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    World world(folders, false);
    std::vector<std::int32_t> expected(Blocks, 0);
    ASSERT_EQ(world.ReadBelow(), expected) << "the rewrite reached the stored layout";
    ASSERT_TRUE(world.Open());
    world.writeBackWhenAskedOnly = false;
    world.Run([&world] { world.GetCache().Flush({File}); }, true);
    std::fill(expected.begin(), expected.begin() + rewritten, againSeq);
    EXPECT_EQ(world.ReadBelow(), expected);

    std::vector<std::string> records;
    for (const LayoutObjectRecord& marker : world.rig.Markers())
    {
        if (marker.fileId != File || marker.type != 1 || !marker.first || !marker.second ||
            *marker.second == 0)
        {
            continue;
        }
        const std::optional<std::string> object = world.rig.objects.Storage().Get(
            StandInObjectStore::DefaultBucket, std::string(LogStoreTest::LogStoreRig::Prefix) +
                                                   "/" + boost::uuids::to_string(marker.physId));
        ASSERT_TRUE(object && *marker.first + *marker.second <= object->size())
            << "a marker names no stored bytes";
        records.push_back(object->substr(*marker.first, *marker.second));
    }
    const auto marked = [&](std::int32_t seq, std::int32_t block) {
        const std::string data = DataOf(seq, block);
        return std::any_of(records.begin(), records.end(), [&](const std::string& record) {
            return record.find(data) != std::string::npos;
        });
    };
    for (std::int32_t block = 0; block < Blocks; ++block)
    {
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_FALSE(marked(expected[block], block)) << "a marker names the block the file reads";
        if (block < rewritten)
        {
            EXPECT_TRUE(marked(0, block)) << "the replaced block is not marked";
            EXPECT_TRUE(marked(RewriteSeq, block)) << "the first copy is not marked";
        }
    }
}

// A rewrite of the first blocks, parked (the cache cannot grow) or only held below (it can),
// meets a commit of the file by another node, which changes or cuts a later block, before this
// node's flush; with `invalidated`, the invalidation that commit sends this node is processed
// too: the parked layout stays and this node reads its rewrite and the other node's change. The
// flush commits the rewrite onto that commit: the other node then reads the same.
TEST_F(CacheCrashTest, AParkedRewriteMeetsAnotherNodesChangeOfTheFile)
{
    struct Case
    {
        const char* name;
        bool parked;
        bool cut;
        bool invalidated;
    };
    for (const Case& c :
         {Case{"parked, changed", true, false, false}, Case{"parked, cut", true, true, false},
          Case{"held, changed", false, false, false}, Case{"held, cut", false, true, false},
          Case{"parked, changed, invalidated", true, false, true},
          Case{"parked, cut, invalidated", true, true, true},
          Case{"held, changed, invalidated", false, false, true}})
    {
        SCOPED_TRACE(c.name);
        Folders folders;
        World world(folders, true);
        world.SeedBelow();
        OtherNodeReading reading(world, Blocks);
        ASSERT_TRUE(world.Open());
        const ObjectLayout::Pointer seeded = world.rig.RootPointer(File);
        constexpr std::int32_t rewritten = 24;
        if (c.parked)
        {
            ParkRewrite(world, rewritten);
        }
        else
        {
            world.host->canExpand = true;
            world.host->expandTo = pageCount;
            ASSERT_EQ(world.Run([&world] { return world.GetCache().ApplyConfiguredSize(); }),
                      CacheResizeStatus::ResizeDone);
            for (std::int32_t first = 0; first < rewritten; first += 4)
            {
                world.Write(RewriteSeq, {first, first + 1, first + 2, first + 3}, false);
                world.Run([&world] { world.host->updater->ProcessUpdates(); });
            }
        }
        ASSERT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }),
                  c.parked ? 1u : 0u);
        ASSERT_EQ(world.rig.RootPointer(File), seeded) << "the rewrite is not held below";

        constexpr std::int32_t laterBlock = Blocks - 1;
        constexpr std::int32_t laterSeq = RewriteSeq + 1;
        BlockVector change;
        change.push_back(c.cut ? StageTest::MakeBlock(laterBlock, "")
                               : MakeBlock(laterSeq, laterBlock));
        change.back().RemoveMetadataOperation();
        PutRequest request(File, std::move(change));
        ActorsTest::Call(world.rig.system, reading.otherNode,
                         c.cut ? &BlockStoreBase::Truncate : &BlockStoreBase::Put, &request);
        const std::int32_t laterContent = c.cut ? Absent : laterSeq;
        if (c.invalidated)
        {
            world.Run([&world] {
                // As the cache's processing of the invalidation does, without its hop through
                // the block cache actor, which this world's host stands in for.
                for (const BlockInterval& stale :
                     InvalidationIntervalsRequest().AwaitGet(&world.GetCache(), File))
                {
                    world.GetCache().InvalidateRange(
                        File, stale, CacheBase::InvalidationStrategy::KeepDirtyPages);
                }
            });
            // Before the flush, this node reads its rewrite and the other node's block beside it.
            std::vector<std::int32_t> expected(Blocks, 0);
            std::fill(expected.begin(), expected.begin() + rewritten, RewriteSeq);
            expected[laterBlock] = laterContent;
            EXPECT_EQ(world.ReadThroughCache(), expected);
            EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }),
                      c.parked ? 1u : 0u);
        }

        world.writeBackWhenAskedOnly = false;
        world.Run([&world] { world.GetCache().Flush({File}); }, true);
        ExpectRewriteAndLaterBlockBelow(world, reading, rewritten, laterBlock, laterContent);
    }
}

// This node holds a rewrite of the first blocks below, only held (one block, rewritten after its
// old content was read into the cache) or parked (the cache cannot grow), when another node
// commits the file with the last rewritten block and the next three changed: it wrote without the
// file's lock. Once this node has processed the invalidation that commit sends, its reads give
// the other node's blocks, from below, in place of the cached old ones, and its own rewrite where
// both changed a block, as its flush then stores for both nodes.
TEST_F(CacheCrashTest, AHeldRewriteReadsAnotherNodesLaterCommitOfTheBlocksItDidNotChange)
{
    for (const bool parked : {false, true})
    {
        SCOPED_TRACE(parked ? "parked" : "held");
        Folders folders;
        World world(folders, true);
        world.SeedBelow();
        OtherNodeReading reading(world, Blocks);
        ASSERT_TRUE(world.Open());
        const std::int32_t rewritten = parked ? 24 : 1;
        const std::int32_t read = rewritten + 4;
        if (parked)
        {
            ParkRewrite(world, rewritten);
        }
        else
        {
            world.host->canExpand = true;
            world.host->expandTo = pageCount;
            ASSERT_EQ(world.Run([&world] { return world.GetCache().ApplyConfiguredSize(); }),
                      CacheResizeStatus::ResizeDone);
            ASSERT_EQ(world.ReadThroughCache(0, read), std::vector<std::int32_t>(read, 0));
            world.Write(RewriteSeq, {0}, false);
            world.Run([&world] { world.host->updater->ProcessUpdates(); });
        }
        ASSERT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }),
                  parked ? 1u : 0u);

        constexpr std::int32_t otherSeq = RewriteSeq + 1;
        BlockVector change;
        for (std::int32_t block = rewritten - 1; block < read - 1; ++block)
        {
            change.push_back(MakeBlock(otherSeq, block));
            change.back().RemoveMetadataOperation();
        }
        PutRequest request(File, std::move(change));
        ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Put, &request);
        world.Run([&world] {
            // As the cache's processing of the invalidation does (see above).
            for (const BlockInterval& stale :
                 InvalidationIntervalsRequest().AwaitGet(&world.GetCache(), File))
            {
                world.GetCache().InvalidateRange(File, stale,
                                                 CacheBase::InvalidationStrategy::KeepDirtyPages);
            }
        });
        std::vector<std::int32_t> expected(read, RewriteSeq);
        std::fill(expected.begin() + rewritten, expected.end() - 1, otherSeq);
        expected.back() = 0;
        EXPECT_EQ(world.ReadThroughCache(0, read), expected) << "this node before its flush";

        world.writeBackWhenAskedOnly = false;
        world.Run([&world] { world.GetCache().Flush({File}); }, true);
        EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
        world.rig.system.RunUntilIdle();
        const std::vector<std::int32_t> below =
            World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks));
        EXPECT_EQ(std::vector<std::int32_t>(below.begin(), below.begin() + read), expected);
        EXPECT_EQ(world.ReadThroughCache(0, read), expected) << "this node after its flush";
    }
}

// A parked rewrite meets an invalidation of the file's pages: of one block, as a read finding it
// undecodable below reports, or of the whole file after another node deleted it. The one block's
// page goes, but the parked layout stays and its flush brings every rewritten block below; the
// deleted file keeps nothing, neither its parked layout nor its record.
TEST_F(CacheCrashTest, AnInvalidationOfAParkedFileForgetsItsLayoutOnlyWhenTheFileIsDeleted)
{
    struct Case
    {
        const char* name;
        BlockInterval blocks;
        bool deleted;
    };
    for (const Case& c : {Case{"first block undecodable", {0, 1}, false},
                          Case{"later block undecodable", {5, 6}, false},
                          Case{"file deleted", WholeObjectBlockInterval, true}})
    {
        SCOPED_TRACE(c.name);
        Folders folders;
        World world(folders, true);
        world.SeedBelow();
        OtherNodeReading reading(world, Blocks);
        ASSERT_TRUE(world.Open());
        constexpr std::int32_t rewritten = 24;
        ParkRewrite(world, rewritten);
        ASSERT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 1u);
        if (c.deleted)
        {
            ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Delete, File);
        }
        world.Run([&world, &c] {
            world.GetCache().InvalidateRange(File, c.blocks,
                                             CacheBase::InvalidationStrategy::RemoveAllPages);
        });
        const std::size_t records = world.Run([&world] {
            std::vector<std::string> damaged;
            return world.GetCache().GetHeldLayoutRecords()->ReadAll(damaged).size();
        });
        if (c.deleted)
        {
            EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
            EXPECT_EQ(records, 0u);
            EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
            continue;
        }
        EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 1u);
        EXPECT_EQ(records, 1u);
        world.writeBackWhenAskedOnly = false;
        world.Run([&world] { world.GetCache().Flush({File}); }, true);
        EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
        ExpectRewriteAndLaterBlockBelow(world, reading, rewritten, rewritten, 0);
    }
}

// Killed after some of the rewrite's blocks were answered below and before the last: the stored
// layout is the old one whole, the cache still holds the acknowledged rewrite dirty, and the next
// start uploads it and commits it whole.
TEST_F(CacheCrashTest, AKillBetweenTheUploadsOfARewriteLeavesTheOldLayoutAndLosesNothing)
{
    constexpr std::size_t point = 4;
    ASSERT_EQ(std::string(DebugPoints[point]), "Cache.BackendUpdateRequest.uploadAnswered");
    Folders folders;
    Model model{Start{}};
    {
        KilledChild child([&](int fd) {
            RunContained([&] {
                World world(folders, true);
                OpenInChild(world, true, fd);
                world.Write(RewriteSeq, RewrittenRange(), false);
                Send(fd, Report{Event::Acked, Op::Write, RewriteSeq, 0, RewrittenBlocks});
                HoldInArmedPoints(fd, point);
                // Held at the second answered upload: the first is held below before it.
                DebugPointManager::Instance().GetControl()->Arm(DebugPoints[point], "Wait3", 2, 2);
                world.Run([&world] { world.GetCache().FlushAll(); });
                Send(fd, Report{Event::Failed, Op::None, 0, 0, 0});
                ::_exit(6);
            });
        });
        Report report{};
        while (!model.held && child.Read(report))
        {
            model.Apply(report);
        }
        KillAndDrain(child, model);
    }
    ASSERT_EQ(model.held, static_cast<std::int32_t>(point)) << "the child never held";
    ASSERT_EQ(model.acknowledged, 1);

    World world(folders, false);
    std::vector<std::int32_t> expected(Blocks, 0);
    EXPECT_EQ(world.ReadBelow(), expected) << "a part of the rewrite reached the stored layout";
    ASSERT_TRUE(world.Open());
    std::fill(expected.begin(), expected.begin() + RewrittenBlocks, RewriteSeq);
    EXPECT_EQ(world.ReadThroughCache(), expected);
    world.Run([&] { world.GetCache().FlushAll(); });
    EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
    EXPECT_EQ(world.ReadBelow(), expected);
}

// A rewrite of every block through a fresh cache of a few pages that cannot grow, killed at a
// random moment or inside a step of its write-back: the stored layout is still the old one
// whole, the restart loses no acknowledged block, and another node then sees the rewritten
// blocks old, and new once the restart's flush is done, never a mix.
TEST_F(CacheCrashTest, AKillDuringARewriteLargerThanTheCacheLeavesOldOrNewAndLosesNothing)
{
    constexpr std::int32_t piece = 4;
    struct Case
    {
        // Held in the point's hit, or killed after `hit` acknowledged pieces and a random delay.
        const char* point;
        int hit;
    };
    const std::vector<Case> cases = {
        {"Cache.CacheUpdater.parked", 1},
        {"Cache.CacheUpdater.parked", 4},
        {"Cache.BackendUpdateRequest.beforeDirtyCleanup", 9},
        {"Cache.BackendUpdateRequest.uploadAnswered", 13},
        {nullptr, 2},
        {nullptr, 6},
    };
    const unsigned seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.point ? c.point : "random moment") << " " << c.hit);
        const auto point =
            c.point == nullptr
                ? std::nullopt
                : std::optional<std::size_t>(static_cast<std::size_t>(
                      std::find(DebugPoints.begin(), DebugPoints.end(), std::string_view(c.point)) -
                      DebugPoints.begin()));
        Folders folders;
        Model model{Start{}};
        {
            KilledChild child([&](int fd) {
                RunContained([&] {
                    World world(folders, true);
                    OpenInChild(world, true, fd);
                    if (point)
                    {
                        HoldInArmedPoints(fd, *point);
                        DebugPointManager::Instance().GetControl()->Arm(DebugPoints[*point],
                                                                        "Wait3", c.hit, c.hit);
                    }
                    for (std::int32_t first = 0; first < Blocks; first += piece)
                    {
                        std::vector<std::int32_t> blocks(piece);
                        std::iota(blocks.begin(), blocks.end(), first);
                        Send(fd, Report{Event::Begin, Op::Write, RewriteSeq, first, first + piece});
                        world.Write(RewriteSeq, blocks, true);
                        Send(fd, Report{Event::Acked, Op::Write, RewriteSeq, first, first + piece});
                    }
                    // Waits for the kill: the rewrite is acknowledged whole, and nothing flushed.
                    for (;;)
                    {
                        ::pause();
                    }
                });
            });
            Report report{};
            const auto enough = [&] {
                return point ? model.held.has_value() : model.acknowledged >= c.hit;
            };
            while (!enough() && child.Read(report))
            {
                model.Apply(report);
            }
            if (!point)
            {
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
            }
            KillAndDrain(child, model);
        }
        ASSERT_TRUE(point ? model.held == static_cast<std::int32_t>(*point)
                          : model.acknowledged >= c.hit)
            << "the child never got there";

        World world(folders, false);
        const std::vector<std::int32_t> before(Blocks, 0);
        EXPECT_EQ(world.ReadBelow(), before) << "a part of the rewrite reached the stored layout";
        OtherNodeReading reading(world, Blocks);
        ASSERT_TRUE(world.Open());
        const std::vector<std::int32_t> read = world.ReadThroughCache();
        for (std::int32_t block = 0; block < Blocks; ++block)
        {
            if (model.acked[block] == RewriteSeq)
            {
                EXPECT_EQ(read[block], RewriteSeq) << "acknowledged block " << block << " lost";
            }
            else
            {
                EXPECT_TRUE(read[block] == 0 || read[block] == RewriteSeq) << "block " << block;
            }
        }
        world.Run([&] { world.GetCache().FlushAll(); });
        EXPECT_EQ(world.Run([&] { return world.GetCache().GetPageMap()->GetDirtyBytes(); }), 0);
        EXPECT_EQ(world.ReadBelow(), read);
        for (const std::vector<std::int32_t>& seen : reading.stage->seen)
        {
            EXPECT_TRUE(seen == before || seen == read) << "another node saw a mix";
        }
        EXPECT_TRUE(reading.stage->seen.contains(read));
    }
}

// One truncation over a tail of every kind of block: clean ones whose upload is below, and dirty
// ones above an older upload. Killed inside each of its steps and at random moments, the blocks
// past the cut read as they were or as cut, never as that older upload; failing while the object
// store refuses every call, it leaves every block as it was; and once it returned, the blocks
// past the cut stay cut when the file grows again.
class CacheTruncationCrashTest : public CacheCrashTest
{
protected:
    // The first block the truncations below keep changed, and the first one written through the
    // cache.
    static constexpr std::int32_t CutAt = 30;
    static constexpr std::int32_t TailFirst = 24;
    static constexpr std::int32_t TruncationSeq = 9;

    // The truncation points a child holds in: past the cache's cut, past the cut below, and the
    // two inside the write of the new last block (or of the metadata block of a cut).
    static constexpr std::array<const char*, 4> TruncationPoints = {
        "Cache.CacheTruncateRequest.pagesRemoved",
        "Cache.CacheTruncateRequest.cutBelow",
        "Cache.UpdateRequest.mappedButNotUpdated",
        "Cache.UpdateRequest.updatedInStoreButNotInLMDB",
    };

    static Report TruncationReport(Op op)
    {
        return Report{Event::Begin, op, TruncationSeq, CutAt, Blocks};
    }

    // The blocks rewritten after their upload, dirty: one before the cut, two past it. More
    // would wait for the write-back, which would upload them.
    static constexpr std::array<std::int32_t, 3> Rewritten = {CutAt - 2, CutAt + 3, CutAt + 6};

    // What the blocks hold before the truncation: write 0 below every block, write 1 through the
    // cache from TailFirst on, uploaded, then write 2 over the Rewritten blocks.
    static std::vector<std::int32_t> ContentBefore()
    {
        std::vector<std::int32_t> content(Blocks, 0);
        std::fill(content.begin() + TailFirst, content.end(), 1);
        for (const std::int32_t block : Rewritten)
        {
            content[block] = 2;
        }
        return content;
    }

    // Brings an open cache over seeded files to ContentBefore.
    static void PrepareTail(World& world)
    {
        std::vector<std::int32_t> tail(Blocks - TailFirst);
        std::iota(tail.begin(), tail.end(), TailFirst);
        world.Write(1, tail);
        world.Run([&world] { world.GetCache().FlushAll(); });
        for (const std::int32_t block : Rewritten)
        {
            world.Write(2, {block}, false);
        }
    }

    // What a truncation leaves, from `before`.
    static std::vector<std::int32_t> ContentTruncated(const std::vector<std::int32_t>& before,
                                                      const Report& truncation)
    {
        std::vector<std::int32_t> content = before;
        for (std::int32_t block = truncation.first; block < Blocks; ++block)
        {
            content[block] = CacheCrashTestLocal::ContentAfter(truncation, block);
        }
        return content;
    }

    // A child that truncates and is killed inside `point`, or `delay` after the truncation
    // began; the parent's model of what it did.
    static Model KillTruncation(const Folders& folders, const Report& truncation,
                                std::optional<std::size_t> point, std::chrono::microseconds delay)
    {
        Model model(Start{ContentBefore(), TruncationSeq, false});
        KilledChild child([&](int fd) {
            RunContained([&] {
                World world(folders, true);
                OpenInChild(world, true, fd);
                PrepareTail(world);
                if (point)
                {
                    HoldInArmedPoints(fd, *point);
                    DebugPointManager::Instance().GetControl()->Arm(TruncationPoints[*point],
                                                                    "Wait3", 1, 1);
                }
                Send(fd, truncation);
                world.Run([&] { world.Truncate(truncation); });
                Report acked = truncation;
                acked.event = Event::Acked;
                Send(fd, acked);
                for (;;)
                {
                    ::pause();
                }
            });
        });
        Report report{};
        bool begun = false;
        while (!begun && child.Read(report))
        {
            model.Apply(report);
            begun = report.event == Event::Begin;
        }
        if (point)
        {
            while (!model.held && child.Read(report))
            {
                model.Apply(report);
            }
        }
        else
        {
            std::this_thread::sleep_for(delay);
        }
        KillAndDrain(child, model);
        EXPECT_TRUE(begun) << "killed before the truncation began";
        if (point)
        {
            EXPECT_EQ(model.held, static_cast<std::int32_t>(*point))
                << "the child never held in " << TruncationPoints[*point];
        }
        return model;
    }

    // Runs the truncation again, as its caller would after the kill or the failure, then grows
    // the file past the cut with a write of the last block: the blocks in between read as cut,
    // through the cache and below.
    static void ExpectCutStaysCut(const Folders& folders, const Report& truncation)
    {
        World world(folders, false);
        ASSERT_TRUE(world.Open());
        world.Run([&] { world.Truncate(truncation); });
        world.Write(TruncationSeq + 1, {Blocks - 1});
        std::vector<std::int32_t> expected = ContentTruncated(ContentBefore(), truncation);
        expected[Blocks - 1] = TruncationSeq + 1;
        EXPECT_EQ(world.ReadThroughCache(), expected);
        world.Run([&] { world.GetCache().FlushAll(); });
        EXPECT_EQ(world.ReadBelow(), expected);
    }

    // A kill inside `point` or at a random moment of a truncation of a random kind, then the
    // checks of the recovery and of the file growing again.
    void KillAndCheck(std::optional<std::size_t> point, std::mt19937& random)
    {
        const Report truncation = TruncationReport(
            std::uniform_int_distribution<int>(0, 1)(random) == 0 ? Op::Truncate : Op::Cut);
        SCOPED_TRACE(truncation.op == Op::Truncate ? "truncate" : "cut");
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random));
        Folders folders;
        const Model model = KillTruncation(folders, truncation, point, delay);
        Start next;
        ExpectRecovered(folders, model, &next);
        if (!HasFailure())
        {
            ExpectCutStaysCut(folders, truncation);
        }
    }

    // Random kills until one fails or `rounds` ran.
    void KillAtRandomMoments(int rounds)
    {
        const unsigned seed = Seed();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        for (int round = 0; round < rounds && !HasFailure(); ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round));
            KillAndCheck(std::nullopt, random);
        }
    }
};

TEST_F(CacheTruncationCrashTest, AKillInsideEachStepLeavesEveryBlockAsItWasOrCut)
{
    const unsigned seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each point twice, so that both kinds of truncation are likely held in it.
    for (std::size_t round = 0; round < 2 * TruncationPoints.size() && !HasFailure(); ++round)
    {
        SCOPED_TRACE(TruncationPoints[round % TruncationPoints.size()]);
        KillAndCheck(round % TruncationPoints.size(), random);
    }
}

TEST_F(CacheTruncationCrashTest, AKillAtARandomMomentLeavesEveryBlockAsItWasOrCut)
{
    KillAtRandomMoments(12);
}

// The long form, run by hand: --gtest_also_run_disabled_tests.
TEST_F(CacheTruncationCrashTest, DISABLED_KillsAtRandomMomentsInALongLoop)
{
    KillAtRandomMoments(500);
}

TEST_F(CacheTruncationCrashTest, ATruncationFailingWhileTheObjectStoreRefusesLeavesTheFileAsItWas)
{
    for (const Op op : {Op::Truncate, Op::Cut})
    {
        SCOPED_TRACE(op == Op::Truncate ? "truncate" : "cut");
        const Report truncation = TruncationReport(op);
        Folders folders;
        {
            World world(folders, true);
            world.SeedBelow();
            ASSERT_TRUE(world.Open());
            PrepareTail(world);
            world.rig.objects.Control().FailNextCalls(StandInOperation::Any,
                                                      StandInObjectStoreControl::Forever);
            EXPECT_ANY_THROW(world.Run([&] { world.Truncate(truncation); }));
            world.rig.objects.Control().ClearFaults();
            EXPECT_EQ(world.ReadThroughCache(), ContentBefore());
            world.Run([&] { world.GetCache().FlushAll(); });
            EXPECT_EQ(world.ReadBelow(), ContentBefore());
        }
        ExpectCutStaysCut(folders, truncation);
    }
}

// A rewrite that grows the file is parked (the cache cannot grow), then a truncation through the
// cache cuts part of it, and the child is killed right after the cut below. After the restart
// another node changes the file before the write-back's first commit: the cut blocks stay cut,
// for this node and for the other one, and the rest of the rewrite is there. The rewrite runs
// downwards, so that the pages the kill leaves dirty (which go up again, as they were) are all
// below the cut.
TEST_F(CacheTruncationCrashTest, AParkedRewriteCutBeforeAKillStaysCutAfterAnotherNodesChange)
{
    // The stored file ends here before the rewrite, which writes on past it.
    constexpr std::int32_t storedEnd = 8;
    constexpr std::int32_t rewritten = 24;
    constexpr std::int32_t cutAt = 12;
    constexpr std::int32_t otherSeq = TruncationSeq + 2;
    for (const Op op : {Op::Truncate, Op::Cut})
    {
        SCOPED_TRACE(op == Op::Truncate ? "truncate" : "cut");
        const Report truncation{Event::Begin, op, TruncationSeq, cutAt, Blocks};
        Folders folders;
        KilledChild child([&](int fd) {
            RunContained([&] {
                ::alarm(60);
                World world(folders, true);
                ParkRewritePastAShortenedEnd(world, storedEnd, rewritten);
                HoldInArmedPoints(fd, 0);
                DebugPointManager::Instance().GetControl()->Arm(
                    "Cache.CacheTruncateRequest.truncatedBelow", "Wait3", 1, 1);
                world.Run([&] { world.Truncate(truncation); });
                ::_exit(6);
            });
        });
        int status = 0;
        ASSERT_TRUE(KillOnceItHolds(child, status))
            << "the child never held after the cut below: " << status;

        World world(folders, false);
        OtherNodeReading reading(world, Blocks);
        BlockVector change;
        change.push_back(MakeBlock(otherSeq, Blocks - 1));
        change.back().RemoveMetadataOperation();
        PutRequest request(File, std::move(change));
        ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Put, &request);
        ASSERT_TRUE(world.Open());
        world.Run([&world] { world.GetCache().Flush({File}); }, true);

        // Killed before the new last block was written: the cut below keeps it as rewritten.
        const std::int32_t kept = op == Op::Truncate ? cutAt + 1 : cutAt;
        std::vector<std::int32_t> expected(Blocks, Absent);
        std::fill(expected.begin(), expected.begin() + kept, RewriteSeq);
        expected[Blocks - 1] = otherSeq;
        world.rig.system.RunUntilIdle();
        EXPECT_EQ(World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks)), expected);
        EXPECT_EQ(world.ReadBelow(), expected);
    }
}

// A rewrite is parked (the cache cannot grow) and another node changes a later block; a
// truncation through the cache then commits the parked layout on its own, applied onto that
// node's commit, and the child is killed right after that commit, before the parked layout's
// record is erased. The next start gives the layout back over this node's commit that took it in:
// it is known there as committed, not logged as lost, and the truncation run again leaves the
// rewrite, the other node's block and the cut.
TEST_F(CacheTruncationCrashTest, AKillBetweenTheParkedLayoutsCommitAndItsRecordsErasureLosesNothing)
{
    constexpr std::int32_t rewritten = 24;
    constexpr std::int32_t cutAt = 32;
    constexpr std::int32_t otherBlock = 28;
    constexpr std::int32_t otherSeq = TruncationSeq + 2;
    const Report truncation{Event::Begin, Op::Cut, TruncationSeq, cutAt, Blocks};
    Folders folders;
    KilledChild child([&](int fd) {
        RunContained([&] {
            ::alarm(60);
            World world(folders, true);
            world.SeedBelow();
            OtherNodeReading reading(world, Blocks);
            if (!world.Open())
            {
                ::_exit(3);
            }
            ParkRewrite(world, rewritten);
            if (world.Run([&world] { return world.host->updater->GetParkedCount(); }) != 1)
            {
                ::_exit(4);
            }
            BlockVector change;
            change.push_back(MakeBlock(otherSeq, otherBlock));
            change.back().RemoveMetadataOperation();
            PutRequest request(File, std::move(change));
            ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Put, &request);
            reading.stage->afterFlush = [fd] {
                Send(fd, Report{Event::Holding, Op::None, 0, 0, 0});
                for (;;)
                {
                    ::pause();
                }
            };
            world.Run([&] { world.Truncate(truncation); });
            ::_exit(6);
        });
    });
    int status = 0;
    ASSERT_TRUE(KillOnceItHolds(child, status))
        << "the child never held after the commit below: " << status;

    LogCapture capture("DataCache", LogLevel::Info);
    World world(folders, false);
    ASSERT_TRUE(world.Open());
    world.Run([&] { world.Truncate(truncation); });
    world.Run([&] { world.GetCache().FlushAll(); });
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "are lost"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "are committed already"));
    std::vector<std::int32_t> expected(Blocks, Absent);
    std::fill(expected.begin(), expected.begin() + cutAt, 0);
    std::fill(expected.begin(), expected.begin() + rewritten, RewriteSeq);
    expected[otherBlock] = otherSeq;
    EXPECT_EQ(world.ReadBelow(), expected);
    EXPECT_EQ(world.ReadThroughCache(), expected);
}

// A parked rewrite that runs on past the stored end of the file is committed, by the file's flush
// or by a truncation's commit of the parked layout before its cut, and the child is killed right
// after that commit is stored, before the cache heard of it. After the restart, and before this
// node's write-back gives the parked layout back, another node may rewrite the first blocks, up
// to the last one the kill left dirty, and cut the file after them: that cut stays, for both
// nodes. Without it the rewrite is there whole. Either way the parked blocks are never said to be
// lost; the dirty blocks go up again, as after any kill.
TEST_F(CacheTruncationCrashTest, AParkedRewriteCommittedBeforeAKillStaysAsLaterCommitsLeftIt)
{
    constexpr std::int32_t storedEnd = 8;
    constexpr std::int32_t rewritten = 24;
    constexpr std::int32_t otherSeq = TruncationSeq + 2;
    struct Case
    {
        const char* name;
        // The truncation the child starts, or none for a flush.
        std::optional<Report> truncation;
        bool otherNodeCuts;
    };
    const Report truncation{Event::Begin, Op::Cut, TruncationSeq, 4, Blocks};
    for (const Case& each :
         {Case{"flushed, cut by the other node", std::nullopt, true},
          Case{"flushed", std::nullopt, false},
          Case{"committed by a truncation, cut by the other node", truncation, true},
          Case{"committed by a truncation", truncation, false}})
    {
        SCOPED_TRACE(each.name);
        Folders folders;
        KilledChild child([&](int fd) {
            RunContained([&] {
                ::alarm(60);
                World world(folders, true);
                ParkRewritePastAShortenedEnd(world, storedEnd, rewritten);
                // The rewrite ran downwards: the blocks still dirty are the first ones.
                std::int32_t dirtyEnd = 0;
                world.Run([&] {
                    world.GetCache().GetPageMap()->TraverseObjectDirtyPages(
                        [&dirtyEnd](PageDescriptor&& page) {
                            dirtyEnd =
                                std::max(dirtyEnd, static_cast<std::int32_t>(page.blockId) + 1);
                            return true;
                        },
                        ExtendedObjectId(File), 0, 0, std::numeric_limits<std::uint64_t>::max());
                });
                Send(fd, Report{Event::Begin, Op::None, 0, dirtyEnd, 0});
                HoldInArmedPoints(fd, 0);
                DebugPointManager::Instance().GetControl()->Arm("LogStore.heldChangesCommitted",
                                                                "Wait3", 1, 1);
                if (each.truncation)
                {
                    world.Run([&] { world.Truncate(*each.truncation); });
                }
                else
                {
                    world.Run([&world] { world.GetCache().Flush({File}); }, true);
                }
                ::_exit(6);
            });
        });
        std::int32_t dirtyEnd = -1;
        int status = 0;
        ASSERT_TRUE(KillOnceItHolds(child, status,
                                    [&dirtyEnd](const Report& report) {
                                        dirtyEnd =
                                            report.event == Event::Begin ? report.first : dirtyEnd;
                                    }))
            << "the child never held after the commit: " << status;
        ASSERT_GE(dirtyEnd, 0);
        ASSERT_LT(dirtyEnd, storedEnd) << "no parked block past the stored end";

        LogCapture capture("DataCache", LogLevel::Info);
        World world(folders, false);
        OtherNodeReading reading(world, Blocks);
        std::vector<std::int32_t> expected(Blocks, Absent);
        std::fill(expected.begin(), expected.begin() + rewritten, RewriteSeq);
        if (each.otherNodeCuts)
        {
            const std::int32_t kept = std::max(dirtyEnd, 1);
            BlockVector change;
            for (std::int32_t block = 0; block < kept; ++block)
            {
                change.push_back(MakeBlock(otherSeq, block));
                change.back().RemoveMetadataOperation();
            }
            PutRequest request(File, std::move(change));
            ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Put, &request);
            BlockVector cut;
            cut.push_back(StageTest::MakeBlock(kept, ""));
            TruncateRequest shorten(File, std::move(cut));
            ActorsTest::Call(world.rig.system, reading.otherNode, &BlockStoreBase::Truncate,
                             &shorten);
            // Every block the rewrite wrote is gone below or written again by the other node:
            // past the old end (the blocks the rewrite added) as much as before it.
            std::fill(expected.begin(), expected.end(), Absent);
            std::fill(expected.begin(), expected.begin() + kept, otherSeq);
            std::fill(expected.begin(), expected.begin() + dirtyEnd, RewriteSeq);
        }
        ASSERT_TRUE(world.Open());
        world.Run([&world] { world.GetCache().Flush({File}); }, true);

        world.rig.system.RunUntilIdle();
        EXPECT_EQ(World::SeqsOf(world.rig.GetFrom(reading.otherNode, File, 0, Blocks)), expected);
        EXPECT_EQ(world.ReadBelow(), expected);
        EXPECT_EQ(world.Run([&world] { return world.host->updater->GetParkedCount(); }), 0u);
        EXPECT_FALSE(capture.Contains(LogLevel::Error, "are lost"));
    }
}

} // namespace CacheCrashTestLocal
