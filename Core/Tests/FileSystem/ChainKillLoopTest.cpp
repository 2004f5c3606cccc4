// Kills a forked writer that drives the whole block chain (file store, compressor, crypto store,
// data cache on a page file with LMDB bookkeeping, log store, scheduler, a file-backed object
// store; the filespace's metadata on LMDB) while it writes, truncates and deletes a few files in
// 68 KiB pieces and flushes every few operations. After every kill the filespace is started again
// over the same files and checked against what the writer reported: every byte that an
// acknowledged flush covered reads back, no byte past an acknowledged truncation comes back, and
// a dirty cache page damaged on disk fails the read of its block instead of serving other data.
//
// A truncation under way at the kill leaves the file whole or cut, never anything in between.
//
// The default suite runs a short loop; ZELTORANE_CHAIN_KILL_CYCLES=500 runs the long one.
//
// InFlightKillTest kills writers that keep several writes of several blocks of one file in
// flight at once and flush the file, or sync, after each round: no flushed byte may be lost, and
// no block may hold anything but its flushed bytes or those of the round under way. Its short
// loop runs in the default suite; ZELTORANE_IN_FLIGHT_KILL_CYCLES=100 runs the long one.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/PageMapRecords.h"
#include "Common/KilledChild.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/FileSystem/ChainVersion3Peer.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ChainKillLoopTestLocal {

using ChainWalk::Block;

constexpr std::uint64_t Piece = 68 * 1024;
constexpr int Files = 4;
// Pieces a file spans at most: a few chain blocks.
constexpr std::uint64_t MaxPieces = 12;
constexpr int FlushEvery = 3;

std::string PathOf(int file)
{
    return "f" + std::to_string(file) + ".bin";
}

enum class Kind : std::int32_t
{
    Started = 1,
    Write,    // begins: `size` bytes of seed `seed` at `offset`
    Truncate, // begins: the file's size becomes `size`
    Delete,   // begins
    Acked,    // the operation begun last returned
    Flushed,  // a FlushAll returned
    Failed,   // an operation threw
    Holding,  // the writer holds inside the armed debug point
};

struct Report
{
    Kind kind;
    std::int32_t file;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t seed;
};

// A file's content, or its absence.
struct FileState
{
    bool exists = false;
    std::string data;
};
using State = std::array<FileState, Files>;

void Apply(State& state, const Report& report)
{
    FileState& file = state[static_cast<std::size_t>(report.file)];
    switch (report.kind)
    {
    case Kind::Write:
    {
        const std::string bytes = ChainWalk::RandomBytes(report.size, report.seed);
        file.exists = true;
        if (file.data.size() < report.offset + bytes.size())
        {
            file.data.resize(report.offset + bytes.size(), '\0');
        }
        file.data.replace(report.offset, bytes.size(), bytes);
        break;
    }
    case Kind::Truncate:
        file.data.resize(report.size, '\0');
        break;
    case Kind::Delete:
        file = FileState{};
        break;
    default:
        break;
    }
}

// What the reports allow a restart to show: the states from the last acknowledged flush on (the
// first one exact, each later one after one more operation, the last one after the operation
// under way at the kill), and for each file the acknowledged truncation since that flush, past
// whose size only the states from the truncation on may show through.
struct Model
{
    explicit Model(const State& flushed)
        : states{flushed}
    {}

    void Take(const Report& report)
    {
        switch (report.kind)
        {
        case Kind::Write:
        case Kind::Truncate:
        case Kind::Delete:
            states.push_back(states.back());
            Apply(states.back(), report);
            begun = report;
            break;
        case Kind::Acked:
            if (begun && begun->kind == Kind::Truncate)
            {
                truncations[static_cast<std::size_t>(begun->file)] =
                    Truncation{states.size() - 1, begun->size};
            }
            ++acknowledged;
            begun.reset();
            break;
        case Kind::Flushed:
            // Every operation before the flush returned: the last state is exact now.
            states.erase(states.begin(), states.end() - 1);
            truncations = {};
            ++flushes;
            break;
        case Kind::Failed:
            failed = true;
            break;
        case Kind::Started:
            started = true;
            break;
        case Kind::Holding:
            held = true;
            break;
        }
    }

    struct Truncation
    {
        std::size_t from;
        std::uint64_t size;
    };

    std::vector<State> states;
    std::array<std::optional<Truncation>, Files> truncations;
    std::optional<Report> begun;
    bool started = false;
    bool failed = false;
    bool held = false;
    int acknowledged = 0;
    int flushes = 0;
};

// What a restart read of one file broke, or "".
std::string Check(const Model& model, int file, const FileState& read,
                  const std::set<std::uint64_t>& unreadBlocks)
{
    const auto index = static_cast<std::size_t>(file);
    const std::optional<Model::Truncation>& cut = model.truncations[index];
    const auto firstAllowed = [&](std::uint64_t offset) {
        return cut && offset >= cut->size ? cut->from : 0;
    };
    bool existenceSeen = false;
    for (const State& state : model.states)
    {
        existenceSeen = existenceSeen || state[index].exists == read.exists;
    }
    if (!existenceSeen)
    {
        return read.exists ? "exists, deleted before the last flush" : "lost";
    }
    if (!read.exists)
    {
        return "";
    }
    for (std::uint64_t offset = 0; offset < read.data.size(); ++offset)
    {
        if (unreadBlocks.count(offset / Block) != 0)
        {
            continue;
        }
        bool explained = false;
        for (std::size_t k = firstAllowed(offset); k < model.states.size() && !explained; ++k)
        {
            const FileState& state = model.states[k][index];
            explained = state.exists && offset < state.data.size() &&
                        state.data[offset] == read.data[offset];
        }
        if (!explained)
        {
            const bool pastCut = cut && offset >= cut->size;
            return (pastCut ? "a byte past the acknowledged truncation to " +
                                  std::to_string(cut->size) + " came back at "
                            : "a flushed byte differs at ") +
                   std::to_string(offset) + " (size " + std::to_string(read.data.size()) + ")";
        }
    }
    // A file shorter than every allowed state lost its flushed tail.
    bool lengthSeen = false;
    for (std::size_t k = firstAllowed(read.data.size()); k < model.states.size(); ++k)
    {
        lengthSeen = lengthSeen || model.states[k][index].data.size() <= read.data.size() ||
                     (cut && read.data.size() >= cut->size);
    }
    for (std::size_t k = 0; k < model.states.size() && !lengthSeen; ++k)
    {
        lengthSeen = model.states[k][index].data.size() == read.data.size();
    }
    return lengthSeen ? "" : "size " + std::to_string(read.data.size()) + " was never the file's";
}

// The operations since the last acknowledged flush, for failure messages.
std::string Story(const Model& model)
{
    std::string story = std::to_string(model.states.size() - 1) + " operations since the flush";
    if (model.begun)
    {
        static const char* const kinds[] = {"", "", "write", "truncate", "delete"};
        story +=
            "; under way at the kill: " + std::string(kinds[static_cast<int>(model.begun->kind)]) +
            " of " + PathOf(model.begun->file) + " at " + std::to_string(model.begun->offset) +
            " size " + std::to_string(model.begun->size);
    }
    return story;
}

// The loop's filespace on disk, and one start of it with its own actor system.
using Paths = DiskChainPaths;
using Node = DiskChainNode;

void Send(int fd, const Report& report)
{
    if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
    {
        ::_exit(2);
    }
}

// The writer: writes of one 68 KiB piece, truncations and deletes of the loop's files, chosen by
// `seed`, with a flush after every few, each reported before it starts and when it returned.
// With `point` set, that debug point of the data cache holds the writer from operation `armAt`
// on until the kill.
[[noreturn]] void RunWriter(const Paths& paths,
                            const std::shared_ptr<ChainFilespaceIdentity>& identity,
                            const SecureString& configKey, const State& start, int fd,
                            unsigned seed, const char* point, int armAt)
{
    ::alarm(120);
    Node node(paths, identity, configKey, 10);
    FileSystem& fs = node.Fs();
    Send(fd, Report{Kind::Started, 0, 0, 0, 0});
    std::mt19937 random(seed);
    const auto pick = [&random](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    State state = start;
    for (int operation = 0;; ++operation)
    {
        if (point != nullptr && operation == armAt)
        {
            DebugPointManager::Enable();
            SetDebugWaitSleep([fd](std::chrono::seconds) {
                Send(fd, Report{Kind::Holding, 0, 0, 0, 0});
                for (;;)
                {
                    ::pause();
                }
            });
            DebugPointManager::Instance().GetControl()->Arm(point, "Wait3", 1, 1);
        }
        const int file = static_cast<int>(pick(0, Files - 1));
        const FileState& current = state[static_cast<std::size_t>(file)];
        const std::uint64_t choice = pick(0, 9);
        Report report{Kind::Write, file, pick(0, MaxPieces - 1) * Piece, Piece,
                      static_cast<std::uint32_t>(random())};
        if (current.exists && choice >= 8)
        {
            report.kind = choice == 8 ? Kind::Truncate : Kind::Delete;
            report.offset = 0;
            report.size = report.kind == Kind::Truncate ? pick(0, current.data.size()) : 0;
        }
        Send(fd, report);
        try
        {
            const std::string path = PathOf(file);
            if (report.kind == Kind::Write)
            {
                const FileHandle handle = fs.Open(path, DesiredAccess::Write, {}, true);
                const std::string bytes = ChainWalk::RandomBytes(report.size, report.seed);
                fs.Write(FileContext(handle), MemRange(bytes.data(), bytes.size()), report.offset);
                fs.Close(handle);
            }
            else if (report.kind == Kind::Truncate)
            {
                fs.SetEndOfFile(path, report.size);
            }
            else
            {
                fs.Delete(path);
            }
            Apply(state, report);
            Send(fd, Report{Kind::Acked, file, 0, 0, 0});
            if (operation % FlushEvery == FlushEvery - 1)
            {
                fs.FlushAll();
                Send(fd, Report{Kind::Flushed, 0, 0, 0, 0});
            }
        }
        catch (const std::exception& error)
        {
            std::cerr << "the writer's operation failed: " << error.what() << std::endl;
            Send(fd, Report{Kind::Failed, file, 0, 0, 0});
            ::_exit(4);
        }
    }
}

// The data cache's page file and bookkeeping folder below the cache directory.
std::optional<std::filesystem::path> FindCacheFolder(const std::filesystem::path& cache)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache))
    {
        if (entry.path().filename() == "store" && entry.is_regular_file() &&
            std::filesystem::is_directory(entry.path().parent_path() / "meta"))
        {
            return entry.path().parent_path();
        }
    }
    return std::nullopt;
}

// A dirty page that holds data, damaged on disk: where it is, what it held, and its block.
struct Damage
{
    std::filesystem::path store;
    std::uint64_t offset = 0;
    std::string original;
    FileId objectId;
    std::uint32_t blockId = 0;
};

void WriteAt(const std::filesystem::path& path, std::uint64_t offset, const std::string& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Breaks the aux area of one dirty data page of the stopped cache, as a bad disk sector would.
std::optional<Damage> DamageADirtyPage(const std::filesystem::path& cacheRoot, unsigned seed)
{
    using namespace BlockStore::PageMapRecords;
    const std::optional<std::filesystem::path> folder = FindCacheFolder(cacheRoot);
    if (!folder)
    {
        return std::nullopt;
    }
    std::vector<BlockStore::PageDescriptor> dirty;
    {
        auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        store->Open((*folder / "meta").string(), PersistentKeyStore::ResourcePolicy::Keep);
        for (auto it = store->GetIterator(AllDirty()); it->IsValid(); it->MoveNext())
        {
            Tuple value;
            if (BlockStore::CacheRecords::TryReadValue(
                    *store, PhysicalKey(PageOf(ConstTuple(it->GetKey()))), value))
            {
                const BlockStore::PageDescriptor page =
                    DecodePhysical(PhysicalKey(PageOf(ConstTuple(it->GetKey()))), value);
                if (page.storedBytes > 4096)
                {
                    dirty.push_back(page);
                }
            }
        }
    }
    if (dirty.empty())
    {
        return std::nullopt;
    }
    const BlockStore::PageDescriptor& page = dirty[seed % dirty.size()];
    Damage damage;
    damage.store = *folder / "store";
    std::string header(32, '\0');
    {
        std::ifstream in(damage.store, std::ios::binary);
        in.read(header.data(), static_cast<std::streamsize>(header.size()));
    }
    std::uint64_t pageSize = 0;
    for (int byte = 7; byte >= 0; --byte)
    {
        pageSize = (pageSize << 8) | static_cast<unsigned char>(header[8 + byte]);
    }
    // Past the signature of the aux area at the page's start: its header no longer parses.
    damage.offset = pageSize * (page.pageId + 1) + 4;
    damage.original.resize(16);
    {
        std::ifstream in(damage.store, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(damage.offset));
        in.read(damage.original.data(), static_cast<std::streamsize>(damage.original.size()));
    }
    damage.objectId = page.objectId;
    damage.blockId = page.blockId;
    WriteAt(damage.store, damage.offset, std::string(damage.original.size(), '\0'));
    return damage;
}

struct Totals
{
    int cycles = 0;
    int acknowledged = 0;
    int flushes = 0;
    int damagedReadsFailed = 0;
};

class ChainKillLoopTest : public ::testing::Test
{
protected:
    ChainKillLoopTest()
        : root(std::filesystem::temp_directory_path() /
               ("chain-kill-" + std::to_string(::getpid())))
        , paths(root)
    {
        // The filespace is made once, here; every start after it, in a writer or in the check,
        // is the same filespace again.
        Node node(paths, identity, configKey, 10);
    }

    ~ChainKillLoopTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Reads every file of the restarted filespace, checks it against the model and, when a page
    // was damaged, that exactly the read of its block failed; gives the state the next writer
    // starts from and adds what it saw to the totals.
    State Verify(const Model& model, const std::optional<Damage>& damage, Totals& totals)
    {
        // The write-back runs at once, also over a damaged page: it must leave that page as it
        // is rather than bring back the block's older content from below.
        Node node(paths, identity, configKey, 10);
        FileSystem& fs = node.Fs();
        if (damage)
        {
            // A sync drives the write-back over the damaged page before anything is read; it
            // cannot upload that page, so it fails, and the page stays for the reads below.
            EXPECT_ANY_THROW(fs.SyncAll()) << "a sync succeeded over a damaged dirty page";
        }
        State read;
        for (int file = 0; file < Files; ++file)
        {
            SCOPED_TRACE(PathOf(file));
            FileState& state = read[static_cast<std::size_t>(file)];
            state.exists = fs.FileExists(PathOf(file));
            std::set<std::uint64_t> unread;
            if (state.exists)
            {
                const std::uint64_t size = fs.GetEntry(PathOf(file), 0).size;
                const bool holdsDamage = damage &&
                                         fs.GetEntry(PathOf(file), 0).fileId == damage->objectId &&
                                         std::uint64_t{damage->blockId} * Block < size;
                for (std::uint64_t block = 0; block * Block < size; ++block)
                {
                    const bool damaged = holdsDamage && block == damage->blockId;
                    try
                    {
                        state.data += ChainWalk::ReadRange(fs, PathOf(file), block * Block, Block);
                        EXPECT_FALSE(damaged) << "the damaged dirty page of block " << block
                                              << " was read without an error";
                    }
                    catch (const std::exception& error)
                    {
                        EXPECT_TRUE(damaged) << "block " << block << ": " << error.what();
                        totals.damagedReadsFailed += damaged ? 1 : 0;
                        unread.insert(block);
                        state.data.resize((block + 1) * Block > size ? size : (block + 1) * Block,
                                          '\0');
                    }
                }
            }
            EXPECT_EQ(Check(model, file, state, unread), "") << Story(model);
            if (!unread.empty())
            {
                // The page put right again holds the block's data for the next writer.
                WriteAt(damage->store, damage->offset, damage->original);
                state.data = ChainWalk::ReadAll(fs, PathOf(file));
                EXPECT_EQ(Check(model, file, state, {}).rfind("a flushed byte", 0),
                          std::string::npos);
            }
        }
        if (damage)
        {
            WriteAt(damage->store, damage->offset, damage->original);
        }
        return read;
    }

    // `cycles` writers, each killed at a random moment or, every fourth, inside a debug point of
    // the data cache; every fifth restart first damages a dirty page.
    void RunCycles(int cycles)
    {
        static const std::array<const char*, 3> points = {
            "Cache.UpdateRequest.updatedInStoreButNotInLMDB",
            "Cache.UpdateRequest.mappedButNotUpdated",
            "Cache.BackendUpdateRequest.beforeDirtyCleanup",
        };
        const unsigned seed =
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Totals totals;
        State state;
        for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle)
        {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const char* point = cycle % 4 == 3 ? points[(cycle / 4) % points.size()] : nullptr;
            const int armAt = std::uniform_int_distribution<int>(2, 30)(random);
            const int reports = std::uniform_int_distribution<int>(4, 120)(random);
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
            const unsigned writerSeed = random();
            Model model(state);
            {
                KilledChild writer([&](int fd) {
                    try
                    {
                        RunWriter(paths, identity, configKey, state, fd, writerSeed, point, armAt);
                    }
                    catch (const std::exception& error)
                    {
                        std::cerr << "the writer failed: " << error.what() << std::endl;
                    }
                    catch (...)
                    {}
                    ::_exit(5);
                });
                Report report{};
                // A writer armed to hold is killed once it holds, or when the point was not
                // met within many more operations.
                const int limit = point != nullptr ? armAt * 3 + 90 : reports;
                for (int count = 0; count < limit && !model.held && writer.Read(report); ++count)
                {
                    model.Take(report);
                }
                if (!model.held)
                {
                    std::this_thread::sleep_for(delay);
                }
                const int status = writer.Kill();
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                    << "the writer ended on its own: " << status;
                while (writer.Read(report))
                {
                    model.Take(report);
                }
            }
            ASSERT_TRUE(model.started) << "the writer never started the chain";
            EXPECT_FALSE(model.failed) << "an operation of the writer failed";
            totals.acknowledged += model.acknowledged;
            totals.flushes += model.flushes;
            const std::optional<Damage> damage =
                cycle % 5 == 4 ? DamageADirtyPage(paths.cache, random()) : std::nullopt;
            state = Verify(model, damage, totals);
            ++totals.cycles;
        }
        std::cout << totals.cycles << " cycles, " << totals.acknowledged
                  << " acknowledged operations, " << totals.flushes << " flushes, "
                  << totals.damagedReadsFailed << " damaged dirty pages failed their read"
                  << std::endl;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    std::filesystem::path root;
    Paths paths;
    std::shared_ptr<ChainFilespaceIdentity> identity = std::make_shared<ChainFilespaceIdentity>();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
};

} // namespace ChainKillLoopTestLocal

using ChainKillLoopTestLocal::ChainKillLoopTest;

namespace ChainKillLoopTestLocal {

// Where a truncation is held until the kill, and the size it cuts the file to.
struct TruncationKill
{
    const char* point;
    std::uint64_t newSize;
};

class TruncationKilledInFlightTest : public ChainKillLoopTest,
                                     public ::testing::WithParamInterface<TruncationKill>
{};

// A truncation killed before it returned leaves the file either whole, at its old size with its
// old bytes, or cut at the new size; cut, nothing of the old tail comes back when the file grows
// again or once the write-back has run after the restart.
TEST_P(TruncationKilledInFlightTest, LeavesTheFileWholeOrCut)
{
    const std::string path = PathOf(0);
    const std::string old = ChainWalk::RandomBytes(3 * Block + Block / 2, 7);
    {
        Node node(paths, identity, configKey, 10);
        const FileHandle handle = node.Fs().Open(path, DesiredAccess::Write, {}, true);
        node.Fs().Write(FileContext(handle), MemRange(old.data(), old.size()), 0);
        node.Fs().Close(handle);
        node.Fs().FlushAll();
    }
    const TruncationKill kill = GetParam();
    {
        // The writer rewrites the tail first and keeps it dirty in the cache: the write-back
        // after the restart then has blocks past the cut to upload.
        KilledChild writer([&](int fd) {
            ::alarm(120);
            {
                Node node(paths, identity, configKey, 3600000);
                const FileHandle handle = node.Fs().Open(path, DesiredAccess::Write, {}, true);
                node.Fs().Write(FileContext(handle), MemRange(old.data() + 2 * Block, Block),
                                2 * Block);
                node.Fs().Close(handle);
                node.Fs().FlushAll();
                DebugPointManager::Enable();
                SetDebugWaitSleep([fd](std::chrono::seconds) {
                    Send(fd, Report{Kind::Holding, 0, 0, 0, 0});
                    for (;;)
                    {
                        ::pause();
                    }
                });
                DebugPointManager::Instance().GetControl()->Arm(kill.point, "Wait3", 1, 1);
                node.Fs().SetEndOfFile(path, kill.newSize);
                Send(fd, Report{Kind::Acked, 0, 0, 0, 0});
            }
            ::_exit(0);
        });
        Report report{};
        ASSERT_TRUE(writer.Read(report));
        ASSERT_EQ(report.kind, Kind::Holding) << "the truncation passed " << kill.point;
        writer.Kill();
    }
    const auto expectWholeOrCut = [&](FileSystem& fs, const char* when) {
        SCOPED_TRACE(when);
        const std::string read = ChainWalk::ReadAll(fs, path);
        EXPECT_EQ(fs.GetEntry(path, 0).size, read.size());
        if (read.size() == old.size())
        {
            EXPECT_TRUE(read == old) << "the file kept its old size without its old bytes";
            return false;
        }
        EXPECT_EQ(read.size(), kill.newSize);
        EXPECT_TRUE(read == old.substr(0, kill.newSize)) << "the cut file lost bytes";
        return true;
    };
    Node node(paths, identity, configKey, 10);
    FileSystem& fs = node.Fs();
    const bool cut = expectWholeOrCut(fs, "after the restart");
    fs.SyncAll();
    EXPECT_EQ(expectWholeOrCut(fs, "after the write-back"), cut);
    if (cut && !HasFailure())
    {
        fs.SetEndOfFile(path, old.size());
        const std::string grown = ChainWalk::ReadAll(fs, path);
        EXPECT_TRUE(grown.substr(0, kill.newSize) == old.substr(0, kill.newSize));
        EXPECT_EQ(grown.find_first_not_of('\0', kill.newSize), std::string::npos)
            << "a byte of the cut tail came back when the file grew again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DebugPoints, TruncationKilledInFlightTest,
    ::testing::Values(TruncationKill{"Cache.CacheTruncateRequest.cutBelow", Block + 1000},
                      TruncationKill{"Cache.CacheTruncateRequest.pagesRemoved", Block + 1000},
                      TruncationKill{"FileStore.SetEndOfFile.chainCut", Block + 1000},
                      TruncationKill{"Cache.CacheTruncateRequest.cutBelow", Block},
                      TruncationKill{"Cache.CacheTruncateRequest.pagesRemoved", Block},
                      TruncationKill{"FileStore.SetEndOfFile.chainCut", Block}),
    [](const ::testing::TestParamInfo<TruncationKill>& info) {
        std::string name = info.param.point;
        name = name.substr(name.rfind('.') + 1);
        return name + (info.param.newSize % Block == 0 ? "AtABlockEnd" : "InsideABlock");
    });

} // namespace ChainKillLoopTestLocal

TEST_F(ChainKillLoopTest, AcknowledgedDataSurvivesTwentyKills)
{
    RunCycles(20);
}

// The long loop, outside the default suite: ZELTORANE_CHAIN_KILL_CYCLES=500.
TEST_F(ChainKillLoopTest, AcknowledgedDataSurvivesTheLongKillLoop)
{
    const char* cycles = std::getenv("ZELTORANE_CHAIN_KILL_CYCLES");
    if (cycles == nullptr)
    {
        GTEST_SKIP() << "set ZELTORANE_CHAIN_KILL_CYCLES to run it";
    }
    RunCycles(std::max(1, std::atoi(cycles)));
}

// A file rewritten while the store takes no uploads and then shortened inside a block keeps the
// new size this node's alone, its old size and blocks what others see, until the data cache has
// stored the blocks below the cut. The writer is killed while the size waits: the next start
// keeps it waiting (others never see the old bytes cut to the new size) and sends it with the
// blocks; nothing of the rewrite is lost, and the cut tail does not come back when the file grows.
TEST_F(ChainKillLoopTest, AShorteningHeldForTheStoreStaysHeldAcrossAKill)
{
    using namespace ChainKillLoopTestLocal;
    const std::string path = PathOf(0);
    const std::string old = ChainWalk::RandomBytes(2 * Block + Block / 2, 7);
    const std::string rewrite = ChainWalk::RandomBytes(old.size(), 8);
    const std::uint64_t cut = Block + 1000;
    const std::unique_ptr<FileMetadataKvHelperBase> records =
        CreateFileMetadataKvHelper(FilespaceVersion::V10);
    // The size in the file's global record, the one others go by.
    const auto othersSee = [&records](Node& node, const FileId& id) {
        const std::optional<Tuple> value =
            ReadStoreRecord(node.Client().GetMetadataStore(), records->MakeGlobalMetadataKey(id));
        return value ? std::optional(records->ParseMetadataValue(*value).size) : std::nullopt;
    };
    std::optional<std::uint64_t> before;
    {
        Node node(paths, identity, configKey, 10);
        const FileHandle handle = node.Fs().Open(path, DesiredAccess::Write, {}, true);
        node.Fs().Write(FileContext(handle), MemRange(old.data(), old.size()), 0);
        node.Fs().Close(handle);
        node.Fs().FlushAll();
        before = othersSee(node, node.Fs().GetEntry(path, 0).fileId);
    }
    ASSERT_TRUE(before.has_value());
    ASSERT_NE(*before, cut);
    {
        KilledChild writer([&](int fd) {
            ::alarm(120);
            {
                Node node(paths, identity, configKey, 3600000);
                // No upload may go: the store is out of reach as far as the data cache knows.
                ExternalQuery<>::AwaitCall(0, node.Client().GetLayer(3),
                                           &BlockStore::CacheControl::SetBackendPutLimit, 0u);
                FileSystem& fs = node.Fs();
                const FileHandle handle = fs.Open(path, DesiredAccess::Write, {}, true);
                fs.Write(FileContext(handle), MemRange(rewrite.data(), rewrite.size()), 0);
                fs.Close(handle);
                fs.SetEndOfFile(path, cut);
                Send(fd, Report{Kind::Acked, 0, 0, fs.GetEntry(path, 0).size, 0});
                for (;;)
                {
                    ::pause();
                }
            }
        });
        Report report{};
        ASSERT_TRUE(writer.Read(report)) << "the writer ended before the shortening returned";
        ASSERT_EQ(report.kind, Kind::Acked);
        EXPECT_EQ(report.size, cut);
        writer.Kill();
    }
    // Long upload delays: nothing goes up until the test flushes.
    Node node(paths, identity, configKey, 3600000);
    FileSystem& fs = node.Fs();
    const FileId id = fs.GetEntry(path, 0).fileId;
    ASSERT_FALSE(ReadStoreRange(node.Client().GetMetadataStore(),
                                KvHelperSupport::MakePrefixRange(
                                    MakeTuple(MetadataKeySpace::PendingTruncations)))
                     .empty())
        << "the shortening was not held: its record is gone";
    EXPECT_EQ(fs.GetEntry(path, 0).size, cut);
    EXPECT_TRUE(ChainWalk::ReadAll(fs, path) == rewrite.substr(0, cut));
    // Whatever the start hands on to the data cache meanwhile must keep the size here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(othersSee(node, id), before) << "the new size went out before the blocks below it";

    node.Client().FlushDataCache();
    EXPECT_EQ(othersSee(node, id), cut) << "the blocks are stored, the new size did not follow";
    EXPECT_EQ(fs.GetEntry(path, 0).size, cut);
    EXPECT_TRUE(ChainWalk::ReadAll(fs, path) == rewrite.substr(0, cut));
    fs.SetEndOfFile(path, old.size());
    const std::string grown = ChainWalk::ReadAll(fs, path);
    EXPECT_TRUE(grown.substr(0, cut) == rewrite.substr(0, cut));
    EXPECT_EQ(grown.find_first_not_of('\0', cut), std::string::npos)
        << "a byte of the cut tail came back when the file grew again";
}

namespace ChainKillLoopTestLocal {

// Writers of one file that keep writes of several blocks each in flight at once, through every
// stage of the chain and its page file, and flush the file, or sync, after every round.
namespace InFlight {

constexpr int Writers = 4;
// Blocks of one write: each writer's write is a put of this many whole blocks.
constexpr std::uint64_t WriteBlocks = 3;
constexpr std::uint64_t Span = WriteBlocks * Block;
// Rounds cycle through the slots, so the file keeps its size and each round overwrites one slot.
constexpr int Slots = 3;
constexpr std::uint64_t FileBytes = Slots * Writers * Span;
const std::string Path = "in-flight.bin";

std::uint64_t OffsetOf(int round, int writer)
{
    return (static_cast<std::uint64_t>(round % Slots) * Writers + writer) * Span;
}

std::uint32_t SeedOf(std::uint32_t cycleSeed, int round, int writer)
{
    return cycleSeed * 131 + static_cast<std::uint32_t>(round * Writers + writer) + 1;
}

// The file's content once the writes of `round` (all of its writers) are in.
void ApplyRound(std::string& file, std::uint32_t cycleSeed, int round)
{
    for (int writer = 0; writer < Writers; ++writer)
    {
        file.replace(OffsetOf(round, writer), Span,
                     ChainWalk::RandomBytes(Span, SeedOf(cycleSeed, round, writer)));
    }
}

// Reports: Started with `offset` the round whose writes begin, Flushed with the round whose
// flush returned, Failed when an operation threw.
[[noreturn]] void RunWriters(const Paths& paths,
                             const std::shared_ptr<ChainFilespaceIdentity>& identity,
                             const SecureString& configKey, int fd, std::uint32_t cycleSeed)
{
    ::alarm(120);
    Node node(paths, identity, configKey, 10);
    FileSystem& fs = node.Fs();
    const FileHandle handle = fs.Open(Path, DesiredAccess::Write, {}, false);
    for (int round = 0;; ++round)
    {
        std::vector<std::string> data;
        for (int writer = 0; writer < Writers; ++writer)
        {
            data.push_back(ChainWalk::RandomBytes(Span, SeedOf(cycleSeed, round, writer)));
        }
        Send(fd, Report{Kind::Started, 0, static_cast<std::uint64_t>(round), 0, 0});
        std::vector<std::thread> writers;
        std::atomic<bool> failed{false};
        for (int writer = 0; writer < Writers; ++writer)
        {
            writers.emplace_back([&, writer] {
                try
                {
                    const std::string& bytes = data[static_cast<std::size_t>(writer)];
                    fs.Write(FileContext(handle), MemRange(bytes.data(), bytes.size()),
                             OffsetOf(round, writer));
                }
                catch (const std::exception& error)
                {
                    std::cerr << "a write failed: " << error.what() << std::endl;
                    failed = true;
                }
            });
        }
        for (std::thread& writer : writers)
        {
            writer.join();
        }
        try
        {
            if (failed)
            {
                throw std::runtime_error("a write of the round failed");
            }
            // The file's flush uploads its pages; every other round a sync takes the whole
            // cache's flush instead, whose page-file syncs run beside its uploads.
            if (round % 2 == 0)
            {
                fs.Flush(handle);
            }
            else
            {
                fs.SyncAll();
            }
        }
        catch (const std::exception& error)
        {
            std::cerr << "the round failed: " << error.what() << std::endl;
            Send(fd, Report{Kind::Failed, 0, static_cast<std::uint64_t>(round), 0, 0});
            ::_exit(4);
        }
        Send(fd, Report{Kind::Flushed, 0, static_cast<std::uint64_t>(round), 0, 0});
    }
}

} // namespace InFlight

class InFlightKillTest : public ChainKillLoopTest
{
protected:
    // `cycles` writers of the file, each killed while a round of its writes is in flight or
    // about to flush; after each kill the file reads back with every flushed round byte for
    // byte, and each block of the round under way holds either its new bytes or its flushed ones.
    void RunInFlightCycles(int cycles)
    {
        using namespace InFlight;
        const unsigned seed =
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::string flushed(FileBytes, '\0');
        {
            Node node(paths, identity, configKey, 10);
            const FileHandle handle = node.Fs().Open(Path, DesiredAccess::Write, {}, true);
            node.Fs().Write(FileContext(handle), MemRange(flushed.data(), flushed.size()), 0);
            node.Fs().Flush(handle);
            node.Fs().Close(handle);
        }
        int rounds = 0;
        int killsInFlight = 0;
        int killsAmidWrites = 0;
        for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle)
        {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const auto cycleSeed = static_cast<std::uint32_t>(random());
            // Killed once the writes of round `killRound` have begun, after a delay that falls
            // inside them or, now and then, after them.
            const int killRound = std::uniform_int_distribution<int>(1, 4)(random);
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random));
            int lastFlushed = -1;
            int lastStarted = -1;
            bool failed = false;
            {
                KilledChild writer([&](int fd) {
                    try
                    {
                        RunWriters(paths, identity, configKey, fd, cycleSeed);
                    }
                    catch (const std::exception& error)
                    {
                        std::cerr << "the writers failed: " << error.what() << std::endl;
                    }
                    catch (...)
                    {}
                    ::_exit(5);
                });
                const auto take = [&](const Report& report) {
                    const auto round = static_cast<int>(report.offset);
                    lastStarted = report.kind == Kind::Started ? round : lastStarted;
                    lastFlushed = report.kind == Kind::Flushed ? round : lastFlushed;
                    failed = failed || report.kind == Kind::Failed;
                };
                Report report{};
                while (lastStarted < killRound && writer.Read(report))
                {
                    take(report);
                }
                std::this_thread::sleep_for(delay);
                const int status = writer.Kill();
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                    << "the writers ended on their own: " << status;
                while (writer.Read(report))
                {
                    take(report);
                }
            }
            ASSERT_GE(lastStarted, killRound) << "the writers never reached the round";
            EXPECT_FALSE(failed) << "an operation of the writers failed";
            for (int round = 0; round <= lastFlushed; ++round)
            {
                ApplyRound(flushed, cycleSeed, round);
            }
            std::string underWay = flushed;
            if (lastStarted > lastFlushed)
            {
                ApplyRound(underWay, cycleSeed, lastStarted);
            }
            rounds += lastFlushed + 1;
            killsInFlight += lastStarted > lastFlushed ? 1 : 0;

            Node node(paths, identity, configKey, 10);
            const std::string read = ChainWalk::ReadAll(node.Fs(), Path);
            ASSERT_EQ(read.size(), FileBytes);
            std::uint64_t blocksOfTheRoundIn = 0;
            for (std::uint64_t block = 0; block * Block < FileBytes; ++block)
            {
                const std::string got = read.substr(block * Block, Block);
                const bool asFlushed = got == flushed.substr(block * Block, Block);
                const bool asUnderWay = got == underWay.substr(block * Block, Block);
                EXPECT_TRUE(asFlushed || asUnderWay)
                    << "block " << block << " holds neither its flushed bytes (round "
                    << lastFlushed << ") nor those of the round under way (" << lastStarted << ")";
                if (asUnderWay && !asFlushed)
                {
                    // What the kill left is the start of the next cycle.
                    flushed.replace(block * Block, Block, got);
                    ++blocksOfTheRoundIn;
                }
            }
            // Some of the round's blocks in and some not: the kill met its writes in flight.
            killsAmidWrites += blocksOfTheRoundIn > 0 && blocksOfTheRoundIn < Writers * WriteBlocks;
        }
        std::cout << cycles << " cycles, " << killsInFlight
                  << " killed before the round under way was flushed, " << killsAmidWrites
                  << " of them amid its writes, " << rounds << " flushed rounds of " << Writers
                  << " writes in flight at once" << std::endl;
    }
};

} // namespace ChainKillLoopTestLocal

using ChainKillLoopTestLocal::InFlightKillTest;

TEST_F(InFlightKillTest, SeveralBlocksOfOneFileInFlightLoseNoFlushedByte)
{
    RunInFlightCycles(3);
}

TEST_F(InFlightKillTest, SeveralBlocksOfOneFileInFlightLoseNoFlushedByteInTheLongLoop)
{
    const char* cycles = std::getenv("ZELTORANE_IN_FLIGHT_KILL_CYCLES");
    if (cycles == nullptr)
    {
        GTEST_SKIP() << "set ZELTORANE_IN_FLIGHT_KILL_CYCLES to run it";
    }
    RunInFlightCycles(std::max(1, std::atoi(cycles)));
}
