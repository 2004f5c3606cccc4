// Reading through a mount on one snapshot, and the root of a mount on all snapshots, against
// the same work through the live mount of the same data, in one run, on a version-3 filespace
// whose metadata is on the stand-in hub (a process of its own, loopback TLS):
// - ReadFile: a 64 MiB file read whole in 1 MiB pieces through the snapshot node's front (the
//   snapshot-mode actor and its real file-system child over the node's snapshot key store and a
//   file store reading the snapshot) against the live node's file-system actor;
// - ListDir: ReadDir of a directory of 10,000 files, the same two ways;
// - AllSnapshotsRoot: ReadDir of the root of the all-snapshots front when the filespace has 1,000
//   snapshots, against ReadDir of a live directory of 1,000 files.
// Each side runs on a node of its own that pulled the same records from the hub, with the real
// data path (file store, compressor, crypto store, a data cache of 8 MiB in memory, log store)
// over one in-memory object store, so a 64 MiB read comes from the objects each time, on both
// sides. The writer is a third node; the snapshot is taken after everything was written, so both
// sides see the same files.
//
// The file-system actors run on one test actor system whose thread is this benchmark's; they
// reach the nodes' key stores on the nodes' own systems, and the benchmark's thread spins on
// those answers. The figures hold the whole chain's work on both sides alike.
//
// Counters (Metadata/AlternatingRatio.h): "snapshot_ns", "live_ns" per iteration and "ratio",
// snapshot over live (1.0 = as fast as the live mount); ReadFile adds "snapshot_MBps" and
// "live_MBps". Needs the stand-in hub's program (the zeltorane-test-hub target).

#include "Actors/ExternalQuery.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "Metadata/AlternatingRatio.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/V3ChainDataPath.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/V3/V3Node.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace SnapshotMountBenchLocal {

using boost::filesystem::path;
using FsActorTest::V3ChainDataPath;
using FsActorTest::V3DataPathShared;
using FsActorTest::V3FileSystemNode;

constexpr std::size_t FileBytes = 64 * 1024 * 1024;
constexpr std::size_t Piece = 1024 * 1024;
// Written between uploads, so that the writer's data cache never fills with dirty pages.
constexpr std::size_t UploadEvery = 4 * 1024 * 1024;
constexpr std::size_t DirEntries = 10000;
constexpr std::size_t Snapshots = 1000;
constexpr std::size_t RootPeers = 1000;

// What a rig writes before the snapshots and what the snapshot node mounts.
struct Contents
{
    std::size_t fileBytes = 0;
    // Empty files in "dir".
    std::size_t entries = 0;
    std::size_t snapshots = 1;
    SnapshotMode mode = SnapshotMode::singleSnapshot;
};

class Rig
{
public:
    explicit Rig(const Contents& contents);

    ~Rig()
    {
        snapshotFs.reset();
        liveFs.reset();
        writerFs.reset();
        snapshotPath.reset();
        livePath.reset();
        writerPath.reset();
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The call's answer; the benchmark's thread runs the test system's actors, and spins while
    // they wait for a node's system, until it answered.
    template <typename Method, typename... Args>
    auto Call(V3FileSystemNode& node, Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, node.actor, method, std::forward<Args>(args)...);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            if (system.RunUntilIdle() == 0)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    throw std::runtime_error("no answer within 300 seconds");
                }
                std::this_thread::yield();
            }
        }
        return future.get();
    }

    // The big file read whole in pieces into `into` (FileBytes long).
    void ReadBigFile(V3FileSystemNode& node, std::vector<char>& into)
    {
        const FileHandle handle =
            Call(node, &FileSystem::Open, path("big.bin"), DesiredAccess::Type(DesiredAccess::Read),
                 FileSystem::LockingOptions(), false);
        for (std::size_t done = 0; done < into.size(); done += Piece)
        {
            BasicMutableBuffer buffer(into.data() + done, Piece);
            if (Call(node, &FileSystem::Read, FileContext(handle), &buffer, std::uint64_t{done}) !=
                Piece)
            {
                throw std::runtime_error("a short read of the big file");
            }
        }
        Call(node, &FileSystem::Close, handle);
    }

    std::size_t List(V3FileSystemNode& node, const std::string& dirPath)
    {
        return Call(node, &FileSystem::ReadDir, path(dirPath)).size();
    }

    const std::vector<char> content;
    std::unique_ptr<V3FileSystemNode> liveFs;
    std::unique_ptr<V3FileSystemNode> snapshotFs;

private:
    static std::vector<char> MakeContent(std::size_t bytes)
    {
        // Random bytes: the compressor gains nothing, as on most user data.
        std::vector<char> data(bytes);
        std::mt19937_64 random(76);
        for (std::size_t n = 0; n + 8 <= bytes; n += 8)
        {
            const std::uint64_t word = random();
            std::memcpy(data.data() + n, &word, 8);
        }
        return data;
    }

    std::unique_ptr<V3Test::V3Node> OpenNode(std::uint32_t index, std::uint8_t mountKind)
    {
        return V3Test::OpenHubNode(certificates, options.filespaceId, hub->Port(),
                                   options.tokenKeyFile, scratch.Path(), index, mountKind);
    }

    void WriteBigFile()
    {
        const FileHandle handle =
            Call(*writerFs, &FileSystem::Create, path("big.bin"), FileSystem::LockingOptions());
        for (std::size_t done = 0; done < content.size(); done += Piece)
        {
            Call(*writerFs, &FileSystem::Write, FileContext(handle),
                 MemRange(content.data() + done, Piece), std::uint64_t{done});
            if ((done + Piece) % UploadEvery == 0)
            {
                writerPath->Upload();
            }
        }
        Call(*writerFs, &FileSystem::Close, handle);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::V3};
    HubTestCertificates certificates;
    ScratchFolder scratch;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::unique_ptr<V3Test::V3Node> writer;
    std::unique_ptr<V3Test::V3Node> live;
    std::unique_ptr<V3Test::V3Node> snapshotNode;
    TestActorSystem system;
    V3DataPathShared shared{system};
    std::unique_ptr<V3ChainDataPath> writerPath;
    std::unique_ptr<V3ChainDataPath> livePath;
    std::unique_ptr<V3ChainDataPath> snapshotPath;
    std::unique_ptr<V3FileSystemNode> writerFs;
};

Rig::Rig(const Contents& contents)
    : content(MakeContent(contents.fileBytes))
{
    options.version = KeyStackVersion::V1.GetValue();
    options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
    options.storeFolder = scratch.Path() / "hub";
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());

    writer = OpenNode(1, 0);
    writerPath = std::make_unique<V3ChainDataPath>(shared, "1", writer->KeyStore(), 1);
    writerFs = std::make_unique<V3FileSystemNode>(system, "1", writer->KeyStore(),
                                                  writer->Synchronizer(), 1, writerPath->fileStore);
    if (!content.empty())
    {
        WriteBigFile();
    }
    Call(*writerFs, &FileSystem::Close, Call(*writerFs, &FileSystem::CreateDir, path("dir")));
    for (std::size_t n = 0; n < contents.entries; ++n)
    {
        Call(*writerFs, &FileSystem::Close,
             Call(*writerFs, &FileSystem::Create, path("dir/f" + std::to_string(n)),
                  FileSystem::LockingOptions()));
    }
    writerPath->Upload();
    writer->Synchronize();
    std::uint32_t snapshot = 0;
    for (std::size_t n = 0; n < contents.snapshots; ++n)
    {
        const SnapshotList created = ExternalQuery<>::AwaitCall(
            0, writer->HubSnapshots(), &SnapshotManagerBase::CreateSnapshot,
            std::string("s") + std::to_string(n));
        if (created.empty())
        {
            throw std::runtime_error("the hub created no snapshot");
        }
        snapshot = created.back().id;
    }

    live = OpenNode(2, 0);
    live->Synchronize();
    livePath = std::make_unique<V3ChainDataPath>(shared, "2", live->KeyStore(), 2);
    liveFs = std::make_unique<V3FileSystemNode>(system, "2", live->KeyStore(), live->Synchronizer(),
                                                2, livePath->fileStore);

    const bool single = contents.mode == SnapshotMode::singleSnapshot;
    snapshotNode = OpenNode(3, static_cast<std::uint8_t>(contents.mode));
    snapshotNode->Synchronize();
    ActorRef snapshotFileStore;
    if (single)
    {
        snapshotPath = std::make_unique<V3ChainDataPath>(shared, "3", snapshotNode->KeyStore(), 3,
                                                         static_cast<std::int32_t>(snapshot));
        snapshotFileStore = snapshotPath->fileStore;
    }
    snapshotFs = std::make_unique<V3FileSystemNode>(
        system, "3", snapshotNode->KeyStore(), snapshotNode->Synchronizer(), 3, snapshotFileStore,
        V3FileSystemNode::SnapshotMount{contents.mode, single ? snapshot : 0});
    // The front shows the root alone until its store reports the snapshots synchronised.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const auto shown = [&] {
        const std::size_t entries = List(*snapshotFs, "/");
        return single ? entries != 0 : entries == contents.snapshots;
    };
    while (!shown())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("the snapshot mount never showed its entries");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BM_ReadFile(benchmark::State& state)
{
    Rig rig(Contents{FileBytes, 0, 1, SnapshotMode::singleSnapshot});
    std::vector<char> snapshotRead(FileBytes);
    std::vector<char> liveRead(FileBytes);
    rig.ReadBigFile(*rig.snapshotFs, snapshotRead);
    rig.ReadBigFile(*rig.liveFs, liveRead);
    if (snapshotRead != rig.content || liveRead != rig.content)
    {
        state.SkipWithError("a mount read other bytes than were written");
        return;
    }
    MetadataBench::RunRatio(
        state, "snapshot", "live", [&] { rig.ReadBigFile(*rig.snapshotFs, snapshotRead); },
        [&] { rig.ReadBigFile(*rig.liveFs, liveRead); });
    for (const char* side : {"snapshot", "live"})
    {
        state.counters[std::string(side) + "_MBps"] =
            static_cast<double>(FileBytes) / 1e6 /
            (state.counters[std::string(side) + "_ns"] / 1e9);
    }
}

void BM_ListDir(benchmark::State& state)
{
    Rig rig(Contents{0, DirEntries, 1, SnapshotMode::singleSnapshot});
    if (rig.List(*rig.snapshotFs, "dir") != DirEntries ||
        rig.List(*rig.liveFs, "dir") != DirEntries)
    {
        state.SkipWithError("a mount lists another number of entries");
        return;
    }
    MetadataBench::RunRatio(
        state, "snapshot", "live",
        [&] { benchmark::DoNotOptimize(rig.List(*rig.snapshotFs, "dir")); },
        [&] { benchmark::DoNotOptimize(rig.List(*rig.liveFs, "dir")); });
}

void BM_AllSnapshotsRoot(benchmark::State& state)
{
    Rig rig(Contents{0, RootPeers, Snapshots, SnapshotMode::allSnapshots});
    if (rig.List(*rig.snapshotFs, "/") != Snapshots || rig.List(*rig.liveFs, "dir") != RootPeers)
    {
        state.SkipWithError("a mount lists another number of entries");
        return;
    }
    MetadataBench::RunRatio(
        state, "snapshot", "live",
        [&] { benchmark::DoNotOptimize(rig.List(*rig.snapshotFs, "/")); },
        [&] { benchmark::DoNotOptimize(rig.List(*rig.liveFs, "dir")); });
}

} // namespace SnapshotMountBenchLocal

BENCHMARK(SnapshotMountBenchLocal::BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(SnapshotMountBenchLocal::BM_ListDir)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SnapshotMountBenchLocal::BM_AllSnapshotsRoot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
