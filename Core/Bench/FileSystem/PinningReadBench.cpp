// Pinning a 256 MiB tree (4 folders of 4 files of 16 MiB) against reading it, in one run, on one
// node whose metadata is on the stand-in hub and whose file data is on the real block chain over
// an in-memory object storage. Before each side the node reads other data, more than its cache
// holds, so that none of the tree's blocks is left there:
// - Pin: the tree pinned through the file-system actor, timed until every block is pinned in the
//   cache (the real preload actor fetches them); unpinned again untimed;
// - Read: every file opened and read sequentially in 1 MiB pieces through the file-system actor.
// Counters: "pin_MBps" and "read_MBps" (tree bytes per second) and "pin_over_read". Three runs;
// the sides take turns at going first. Outside the timed parts the read's bytes are checked
// against what was written. Needs the stand-in hub's program (the zeltorane-test-hub target).
// PinningBench.cpp sets the read against the data cache's own Put of the same blocks.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/PinningBenchTree.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/FileSystem/ChainHubNodes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PinningReadBenchLocal {

using ChainBenchSupport::Clock;
using ChainBenchSupport::Piece;
using namespace PinningBenchTree;

// The node's data cache (MiB), room for the tree pinned, and the other data, more than it holds.
constexpr std::uint32_t CacheMiB = 512;
constexpr std::size_t OtherFiles = 5;
constexpr std::size_t OtherFileSize = 128 * 1024 * 1024;
constexpr std::size_t BlockBytes = ChainBenchSupport::Block;

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "256 MiB tree into a local block cache that holds none of it, over the in-memory object "
        "storage (MB/s = 10^6 tree bytes/s; ratio = pin MB/s / the other side's MB/s)");
    return summary;
}

// One node of a filespace on the stand-in hub (a process of its own) with the tree in the
// objects, and other data that pushes the tree's blocks out of the node's cache before each side.
class Rig
{
public:
    Rig()
        : content(ChainBenchSupport::FileBytes())
        , node(nodes.StartNode(
              1, "bench",
              {Config::Setting("DataCache.Size", std::uint32_t{CacheMiB}),
               Config::Setting("DataCache.UploadDelay", std::uint32_t{1}),
               Config::Setting("DataCache.ScheduleUploadInterval", std::uint32_t{10})}))
    {
        WriteTree();
        fileSystem = node.client->GetActorRefs().fileSystem;
        preloader = node.system->CreateActorOf(
            node.system->GetDefaultDispatcher(), "Preloader",
            [refs = node.client->GetActorRefs(), cache = Cache()] {
                return std::make_unique<PreloadManager>(refs.fileSystem, cache, refs.metaStore);
            });
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPinningManager,
                                   ActorRefWeak(preloader));
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Reads the other data, whose pages push every unpinned block of the tree out of the cache.
    void Evict()
    {
        FileSystem& fs = node.Fs();
        std::vector<char> piece(Piece);
        for (std::size_t n = 0; n < OtherFiles; ++n)
        {
            const std::string name = "other" + std::to_string(n);
            const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
            for (std::size_t done = 0; done < OtherFileSize; done += Piece)
            {
                BasicMutableBuffer buffer(piece.data(), Piece);
                fs.Read(FileContext(handle), &buffer, done);
            }
            fs.Close(handle);
        }
    }

    // Pins the tree through the file-system actor and waits until every block is pinned.
    void Pin()
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (PinnedPages() != TreeSize / BlockBytes)
        {
            if (Clock::now() > deadline)
            {
                throw std::runtime_error("the pin did not complete");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Unpins the tree and waits until no block is pinned.
    void Unpin()
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Unpin, FileSystem::path("tree"));
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (PinnedPages() != 0)
        {
            if (Clock::now() > deadline)
            {
                throw std::runtime_error("the unpin did not complete");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ReadTree(std::vector<char>& into) { PinningBenchTree::ReadTree(node.Fs(), files, into); }
    bool Matches(const std::vector<char>& read) const
    {
        return PinningBenchTree::Matches(files, content, read);
    }

private:
    const ActorRef& Cache() const { return node.client->GetLayer(3); }

    std::uint64_t PinnedPages()
    {
        std::uint64_t pages = 0;
        for (const TreeFile& file : files)
        {
            pages += ExternalQuery<>::AwaitCall(
                0, Cache(), &BlockStore::CacheControl::GetPinnedPages, ExtendedObjectId(file.id));
        }
        return pages;
    }

    void Write(const std::string& path, std::size_t offset, std::size_t size)
    {
        FileSystem& fs = node.Fs();
        const FileHandle handle = fs.Create(path, {});
        for (std::size_t done = 0; done < size; done += Piece)
        {
            const std::size_t at = (offset + done) % (content.size() - Piece);
            fs.Write(FileContext(handle), MemRange(content.data() + at, Piece), done);
        }
        fs.Close(handle);
    }

    void WriteTree()
    {
        FileSystem& fs = node.Fs();
        fs.Close(fs.CreateDir("tree"));
        for (std::size_t folder = 0; folder < Folders; ++folder)
        {
            const std::string dir = "tree/d" + std::to_string(folder);
            fs.Close(fs.CreateDir(dir));
            for (std::size_t n = 0; n < FilesPerFolder; ++n)
            {
                TreeFile file;
                file.path = dir + "/f" + std::to_string(n);
                // Each file starts elsewhere in the content, so no two are alike.
                file.offset =
                    (files.size() * FileSize + folder * BlockBytes) % (content.size() - FileSize);
                Write(file.path, file.offset, FileSize);
                file.id = fs.GetEntry(file.path, 0).fileId;
                files.push_back(std::move(file));
            }
        }
        for (std::size_t n = 0; n < OtherFiles; ++n)
        {
            Write("other" + std::to_string(n), n * BlockBytes, OtherFileSize);
        }
        node.client->FlushDataCache();
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    const std::string content;
    ChainHubNodes nodes;
    ChainHubNodes::Node& node;
    ActorRef fileSystem;
    ActorRef preloader;
    std::vector<TreeFile> files;
};

void BM_PinTree(benchmark::State& state)
{
    Rig rig;
    std::vector<char> read(TreeSize);
    // Each side finds the tree's blocks out of the cache and returns its own time.
    const std::vector<Side> sides = {
        [&] {
            rig.Evict();
            const auto start = Clock::now();
            rig.ReadTree(read);
            return Clock::now() - start;
        },
        [&] {
            rig.Evict();
            const auto start = Clock::now();
            rig.Pin();
            const Clock::duration time = Clock::now() - start;
            rig.Unpin();
            return time;
        },
    };
    std::size_t first = 0;
    for (auto _ : state)
    {
        const std::vector<Clock::duration> times = RunSides(sides, first);
        if (!rig.Matches(read))
        {
            state.SkipWithError("the tree read back differs from what was written");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(times[1]).count());
        const double readMBps = MBps(times[0]);
        const double pinMBps = MBps(times[1]);
        state.counters["pin_MBps"] = pinMBps;
        state.counters["read_MBps"] = readMBps;
        state.counters["pin_over_read"] = pinMBps / readMBps;
        SummaryOfRun().Add("Pin / Read", pinMBps / readMBps,
                           CacheBenchSupport::Format("pin %6.1f MB/s  read %6.1f MB/s  ratio %5.2f",
                                                     pinMBps, readMBps, pinMBps / readMBps));
    }
}

} // namespace PinningReadBenchLocal

BENCHMARK(PinningReadBenchLocal::BM_PinTree)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
