// Bringing a 256 MiB tree (4 folders of 4 files of 16 MiB) into a node's local block cache, in
// one run, each side on a node of its own that starts with empty caches over the same in-memory
// object store (the chain client's real block chain):
// - Read: every file opened and read sequentially in 1 MiB pieces through the file-system actor,
//   as a user who copies the tree out would bring it in;
// - Update: the same blocks, as the objects hold them, written into "DataCache" by its own Put
//   (the cache's Update) with the pin flag, 16 blocks a request: the cost of the cache alone,
//   with no fetch and no decoding.
// Counters: "read_MBps" and "update_MBps" (tree bytes per second) and "update_ratio", the
// cache's rate over the read's. Three runs; the sides take turns at going first. Outside the
// timed parts the read's bytes are checked against what was written and the Update's blocks are
// dropped again.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "FileStore/ChainBenchSupport.h"
#include "FileSystem/PinningBenchTree.h"
#include "Metadata/FileMetadataOperation.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PinningBenchLocal {

using BlockStore::BlockStoreBase;
using BlockStore::BlockVector;
using BlockStore::GetRequest;
using BlockStore::PutRequest;
using ChainBenchSupport::Clock;
using ChainBenchSupport::Piece;
using namespace PinningBenchTree;

constexpr std::size_t BlocksPerUpdate = 16;
constexpr std::size_t BlockBytes = ChainBenchSupport::Block;

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "256 MiB tree into an empty local block cache over the in-memory object store (MB/s = "
        "10^6 tree bytes/s; ratio = side MB/s / sequential read MB/s)");
    return summary;
}

// One filespace whose tree a first node wrote into the objects, and fresh nodes over it, one
// at a time, each with a cache directory of its own.
class Rig
{
public:
    Rig()
        : system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("pinning-bench-" + std::to_string(::getpid())))
        , content(ChainBenchSupport::FileBytes())
        , objects(ChainFileSystemClient::CreateMemObjectStore(system, "bucket"))
    {
        std::filesystem::remove_all(root);
        WriteTree();
    }

    ~Rig()
    {
        node.reset();
        system.StopActor(objects, 30);
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Stops the node that ran and starts another one, whose caches are empty.
    ChainFileSystemClient& FreshNode()
    {
        node.reset();
        const std::filesystem::path cache = root / ("node-" + std::to_string(++nodes));
        std::filesystem::create_directories(cache);
        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Bench.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore = keyValueStore;
        params.configKey = configKey;
        params.identity = identity;
        params.objectStore = objects;
        params.cacheDirectory = cache;
        // Room for the tree four times over; nothing uploads while a side runs.
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{1024}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{3600})};
        node = std::make_unique<ChainFileSystemClient>(std::move(params));
        node->Start(Auth::UserCredentials(), StartOptions());
        return *node;
    }

    void ReadTree(std::vector<char>& into)
    {
        PinningBenchTree::ReadTree(*node->GetFileSystem(), files, into);
    }
    bool Matches(const std::vector<char>& read) const
    {
        return PinningBenchTree::Matches(files, content, read);
    }

    // The blocks of every file as the objects hold them (compressed and sealed), read below the
    // running node's cache.
    std::vector<BlockVector> StoredBlocks()
    {
        const std::uint32_t count =
            BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(FileSize, BlockBytes);
        std::vector<BlockVector> stored;
        for (const TreeFile& file : files)
        {
            GetRequest request(ExtendedObjectId(file.id), BlockInterval{0, count},
                               GetRequest::NO_PREFETCH_FEED, count, {});
            stored.push_back(
                ExternalQuery<>::AwaitCall(0, node->GetLayer(2), &BlockStoreBase::Get, &request));
            if (stored.back().size() != count)
            {
                throw std::runtime_error("the objects hold a short " + file.path);
            }
        }
        return stored;
    }

    // Puts the blocks into the running node's "DataCache", pinned, under ids of files of their
    // own, so that no later write-back touches the tree.
    void UpdateCache(const std::vector<BlockVector>& stored)
    {
        for (std::size_t n = 0; n < stored.size(); ++n)
        {
            const BlockVector& blocks = stored[n];
            for (std::size_t first = 0; first < blocks.size(); first += BlocksPerUpdate)
            {
                BlockVector part(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                 blocks.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      first + BlocksPerUpdate, blocks.size())));
                part.back().SetMetadataOperation(FileMetadataOperation());
                PutRequest request(UpdateId(n), std::move(part), {}, PutRequest::PIN_BLOCKS);
                ExternalQuery<>::AwaitCall(0, node->GetLayer(3), &BlockStoreBase::Put, &request);
            }
        }
    }

    // Drops what UpdateCache wrote.
    void DropUpdates()
    {
        for (std::size_t n = 0; n < files.size(); ++n)
        {
            ExternalQuery<>::AwaitCall(0, node->GetLayer(3), &BlockStoreBase::Delete, UpdateId(n));
        }
    }

private:
    static FileId UpdateId(std::size_t n) { return FileId(1, 0x7000000 + n); }

    void WriteTree()
    {
        FileSystem& fs = *FreshNode().GetFileSystem();
        fs.CreateDir("tree");
        for (std::size_t folder = 0; folder < Folders; ++folder)
        {
            const std::string dir = "tree/d" + std::to_string(folder);
            fs.CreateDir(dir);
            for (std::size_t n = 0; n < FilesPerFolder; ++n)
            {
                TreeFile file;
                file.path = dir + "/f" + std::to_string(n);
                // Each file starts elsewhere in the content, so no two are alike.
                file.offset =
                    (files.size() * FileSize + folder * BlockBytes) % (content.size() - FileSize);
                const FileHandle handle = fs.Create(file.path, {});
                for (std::size_t done = 0; done < FileSize; done += Piece)
                {
                    fs.Write(FileContext(handle),
                             MemRange(content.data() + file.offset + done, Piece), done);
                }
                fs.Close(handle);
                file.id = fs.GetEntry(file.path, 0).fileId;
                files.push_back(std::move(file));
            }
        }
        node->FlushDataCache();
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    ActorSystem system;
    std::filesystem::path root;
    const std::string content;
    ActorRef objects;
    std::shared_ptr<KeyStore> keyValueStore = ChainFileSystemClient::MakeKeyValueStore();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
    std::shared_ptr<ChainFilespaceIdentity> identity = std::make_shared<ChainFilespaceIdentity>();
    std::vector<TreeFile> files;
    std::unique_ptr<ChainFileSystemClient> node;
    int nodes = 0;
};

void BM_PinTree(benchmark::State& state)
{
    Rig rig;
    std::vector<char> read(TreeSize);
    // Each side starts its own node untimed and returns its own time.
    const std::vector<Side> sides = {
        [&] {
            rig.FreshNode();
            const auto start = Clock::now();
            rig.ReadTree(read);
            return Clock::now() - start;
        },
        [&] {
            rig.FreshNode();
            const std::vector<BlockVector> stored = rig.StoredBlocks();
            const auto start = Clock::now();
            rig.UpdateCache(stored);
            const Clock::duration time = Clock::now() - start;
            rig.DropUpdates();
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
        state.SetIterationTime(std::chrono::duration<double>(times[0]).count());
        const double readMBps = MBps(times[0]);
        const double updateMBps = MBps(times[1]);
        state.counters["read_MBps"] = readMBps;
        state.counters["update_MBps"] = updateMBps;
        state.counters["update_ratio"] = updateMBps / readMBps;
        SummaryOfRun().Add("Update", updateMBps / readMBps,
                           CacheBenchSupport::Format("read %6.1f MB/s  update %6.1f MB/s  "
                                                     "ratio %5.2f",
                                                     readMBps, updateMBps, updateMBps / readMBps));
    }
}

} // namespace PinningBenchLocal

BENCHMARK(PinningBenchLocal::BM_PinTree)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
