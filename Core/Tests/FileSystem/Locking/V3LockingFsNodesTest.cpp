// Two version-3 nodes whose file systems lock files against each other: each node is a client
// key store with its synchroniser meeting the others at node 0, the version-3 file-system actor
// over it with its facade, through which the test calls, and a V3::FileLockingClient, whose
// parent-directory locks the stand-in hub (in process, direct road) holds. Lock records travel only
// as the nodes' own synchronisation carries them: a parent lock's pull brings the other nodes'
// records, its release pushes the node's own. Every actor runs on one TestActorSystem on the test
// thread, on its virtual clock; a facade call blocks its caller, so it runs on a thread of its own
// meanwhile.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Time/MonotonicClock.h"
#include "ConfigManager/Setting.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/V3/FileLocking.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "MetaStore/Common/ConflictException.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/V3FileSystemNode.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/V3/NodeZeroRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace V3LockingFsNodesTestLocal {

using boost::filesystem::path;
using FsActorTest::V3FileSystemNode;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;
using WaitType = LockFileParams::WaitType;

constexpr std::uint32_t A = 1;
constexpr std::uint32_t B = 2;
const DesiredAccess::Type ReadWrite = DesiredAccess::Read | DesiredAccess::Write;
// An open for writing that denies the others the file, whatever its extension.
const FileSystem::LockingOptions WriteLock{LockType::Exclusive, "", true};
const path FilePath("/d/f.txt");

class V3LockingFsNodesTest : public ::testing::Test
{
protected:
    struct Node
    {
        V3Test::NodeZeroRig::Node* store = nullptr;
        ActorRef proxy;
        ActorRef locking;
        std::unique_ptr<V3FileSystemNode> fs;
        std::unique_ptr<FileSystemAspects> facade;
    };

    // Runs `work` on a thread of its own while the actors run here; its result, or what it threw.
    template <typename Work>
    auto OffThread(std::uint32_t id, Work work)
    {
        return nodes.at(id).fs->Await(std::async(std::launch::async, std::move(work)));
    }

    // The node's facade answering, or its locking client; rethrows what it threw.
    template <typename Method, typename... Args>
    auto Call(std::uint32_t id, Method method, Args... args)
    {
        FileSystemAspects& facade = *nodes.at(id).facade;
        return OffThread(id, [&facade, method, args...] { return (facade.*method)(args...); });
    }

    template <typename Method, typename... Args>
    auto CallLocking(std::uint32_t id, Method method, Args&&... args)
    {
        Node& node = nodes.at(id);
        return node.fs->Await(
            ActorsTest::SendCall(0, node.locking, method, std::forward<Args>(args)...));
    }

    V3LockingFsNodesTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        config = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager", [log = configLog] {
                auto manager = std::make_unique<RecordingConfigManager>(log);
                manager->sections["FileSystem"] = {
                    Config::Setting("FileSystem.IoTimeout", std::uint32_t{150})};
                manager->sections["FileLockingGC"] = {
                    Config::Setting("FileLockingGC.RetentionTime", std::uint64_t{60})};
                return manager;
            });
        // One file store for both nodes: the file's contents and size are not what is tested.
        fileStore = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore", [] {
            return std::make_unique<FileStore::MemFileStore>(std::uint64_t{4096});
        });
        system.RunUntilIdle();
        for (const std::uint32_t id : {A, B})
        {
            nodes[id].store = &rig.AddClient(id);
            Start(id);
        }

        Call(A, &FileSystem::Close, Call(A, &FileSystem::CreateDir, path("/d")));
        Call(A, &FileSystem::Close,
             Call(A, &FileSystem::Create, FilePath, FileSystem::LockingOptions{}));
        Synchronize(A);
        Synchronize(B);
        file = Call(B, &FileSystem::GetEntry, FilePath, GetFlags::Type{0}).fileId;
        directory = Call(B, &FileSystem::GetEntry, path("/d"), GetFlags::Type{0}).fileId;
    }

    ~V3LockingFsNodesTest() override
    {
        for (auto& [id, node] : nodes)
        {
            Stop(node);
        }
        system.StopActor(fileStore, 10);
        system.StopActor(config, 10);
        hub.reset();
    }

    // The node's proxy, locking client and file-system actor, started and initialised as the
    // filespace client does. `run` tells the actors of a restarted node apart.
    void Start(std::uint32_t id, std::uint32_t run = 0)
    {
        Node& node = nodes[id];
        const std::string suffix =
            "-" + std::to_string(id) + (run == 0 ? std::string() : "." + std::to_string(run));
        const ActorRef service =
            system.GetActor(hub->DirectAddress(HubTest::KeyRangeLockingServiceName));
        node.proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyRangeLockingProxy" + suffix, [service] {
                return std::make_unique<
                    ServiceTest::OnVirtualClock<KeyRangeLocking::KeyRangeLockingProxy>>(service,
                                                                                        ActorRef());
            });
        system.RunUntilIdle();
        auto time = std::make_shared<VirtualTimeProvider>(system);
        node.locking = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileLockingClient" + suffix,
            [proxy = node.proxy, store = node.store->keyStore, id, time] {
                return std::make_unique<V3::FileLockingClient>(proxy, store, NodeId(id), time);
            });
        system.RunUntilIdle();
        node.fs = std::make_unique<V3FileSystemNode>(system, suffix, node.store->keyStore,
                                                     node.store->synchronizer, id, fileStore,
                                                     std::nullopt, node.locking);
        node.fs->Await(ActorsTest::SendCall(0, node.locking, &FileLockingControl::Initialize,
                                            std::shared_ptr<ActorRefBase>(node.fs->actor)));
        FileSystemAspectsParams params;
        params.fileSystem = node.fs->actor;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        params.filespaceVersion = FilespaceVersion::V3;
        params.timeoutClock = time;
        node.facade =
            OffThread(id, [params] { return std::make_unique<FileSystemAspects>(params); });
    }

    // The node's actors stop without a shutdown of its locking: its records stay where they are.
    void Stop(Node& node)
    {
        node.facade.reset();
        if (node.fs)
        {
            node.fs->Stop();
            node.fs.reset();
        }
        for (const ActorRef& actor : {node.locking, node.proxy})
        {
            if (actor && actor->GetState() != ActorState::Stopped)
            {
                system.StopActor(actor, 10);
            }
        }
    }

    // One pass of the node's synchroniser, as its periodic run would make; a push that meets
    // another node's at node 0 is refused, and the next pass settles it.
    void Synchronize(std::uint32_t id)
    {
        try
        {
            rig.Synchronize(*nodes.at(id).store);
        }
        catch (const ConflictException&)
        {
            rig.Synchronize(*nodes.at(id).store);
        }
    }

    // Long enough for every parent lock to be pushed and given back.
    void LetParentsDecay() { system.AdvanceTime(6100); }

    FileHandle OpenForWriting(std::uint32_t id)
    {
        return Call(id, &FileSystem::Open, FilePath, ReadWrite, WriteLock, false);
    }

    // The open's refusal text; empty when the open was granted (the handle is then closed).
    std::string RefusalOfOpenForWriting(std::uint32_t id)
    {
        try
        {
            Call(id, &FileSystem::Close, OpenForWriting(id));
            return std::string();
        }
        catch (const LockingException& refused)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&refused);
            return wrapped ? wrapped->GetWhat() : "unwrapped";
        }
    }

    FileHandle OpenToRead(std::uint32_t id)
    {
        return Call(id, &FileSystem::Open, FilePath, DesiredAccess::Type{DesiredAccess::Read},
                    FileSystem::LockingOptions{}, false);
    }

    static LockFileParams Range(const FileHandle& handle, std::uint64_t offset,
                                std::uint64_t length, WaitType wait = WaitType::NonBlocking)
    {
        return LockFileParams{handle, offset, length, wait, LockType::ProtectedWrite};
    }

    bool HubHoldsParent(std::uint32_t id)
    {
        const Tuple key = V3::FileLockingClient::MakeParentLockKey(directory);
        for (const auto& claim : hub->KeyRangeLocks().List(hub->Clock().NowMicroseconds()))
        {
            if (claim.owner.nodeId == id && claim.range.begin.Compare(key) == 0)
            {
                return true;
            }
        }
        return false;
    }

    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V3)};
    TestActorSystem system;
    ScratchFolder folder;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    std::shared_ptr<CallLog> configLog = std::make_shared<CallLog>();
    ActorRef config;
    ActorRef fileStore;
    V3Test::NodeZeroRig rig{system};
    std::map<std::uint32_t, Node> nodes;
    FileId file;
    FileId directory;
};

// A's open for writing keeps B's out with "Locking exception.": first because A holds the
// directory, then, once A has pushed and given the directory back, because B's pull brought
// A's record. B lists A's lock. A's close deletes the record under the directory and its release
// pushes the deletion; B's next open is granted.
TEST_F(V3LockingFsNodesTest, AnOpenForWritingKeepsTheOtherNodeOutUntilItCloses)
{
    const FileHandle onA = OpenForWriting(A);
    EXPECT_EQ(RefusalOfOpenForWriting(B), "Locking exception.");

    LetParentsDecay();
    EXPECT_FALSE(HubHoldsParent(A));
    EXPECT_EQ(RefusalOfOpenForWriting(B), "Locking exception.");
    const FileLocksInfo seen = CallLocking(B, &V3::FileLocking::ListLocks);
    EXPECT_EQ(seen.fileLocks, (std::vector<FileLockEntry>{
                                  {file, LockType::Exclusive, LockOwner{A, onA.handleNumber}}}));
    EXPECT_EQ(seen.parentLocks,
              (std::vector<FileLockEntry>{{directory, LockType::Exclusive, LockOwner{B, 0}}}));

    LetParentsDecay();
    Call(A, &FileSystem::Close, onA);
    EXPECT_EQ(RefusalOfOpenForWriting(B), "Locking exception.");
    LetParentsDecay();
    EXPECT_TRUE(CallLocking(A, &V3::FileLocking::ListLocks).fileLocks.empty());
    EXPECT_EQ(RefusalOfOpenForWriting(B), "");
    EXPECT_EQ(RefusalOfOpenForWriting(A), "Locking exception.");
}

// Byte ranges of one file: disjoint ones are granted on both nodes, an overlapping one is
// refused, and B's blocking request is granted once A's unlock has reached node 0 and B has
// taken the directory anew.
TEST_F(V3LockingFsNodesTest, ByteRangesAcrossTheNodesAndABlockingWaiter)
{
    const FileHandle onA = OpenToRead(A);
    const FileHandle onB = OpenToRead(B);
    ASSERT_TRUE(Call(A, &FileSystem::LockByteRange, Range(onA, 0, 100)));
    LetParentsDecay();
    EXPECT_TRUE(Call(B, &FileSystem::LockByteRange, Range(onB, 100, 100)));
    EXPECT_FALSE(Call(B, &FileSystem::LockByteRange, Range(onB, 50, 10)));
    LetParentsDecay();
    EXPECT_FALSE(Call(A, &FileSystem::LockByteRange, Range(onA, 199, 1)));
    LetParentsDecay();

    // Straight to B's actor, so that the test knows when the request is in: the facade would
    // pass it on unchanged.
    std::future<bool> waiting =
        ActorsTest::SendCall(0, nodes.at(B).fs->actor, &FileSystem::LockByteRange,
                             Range(onB, 50, 10, WaitType::Blocking));
    system.AdvanceTime(500);
    ASSERT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    UnlockFileParams unlock;
    unlock.handle = onA;
    unlock.range = UnlockFileParams::ByteRange{0, 100};
    Call(A, &FileSystem::UnlockByteRange, unlock);
    Synchronize(A);
    for (int step = 0;
         step < 100 && waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++step)
    {
        system.AdvanceTime(100);
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

// A vanishes without a shutdown while it holds the directory. The hub keeps A's parent lock for
// the retention time; after it B gets the directory, yet A's pushed record still keeps B's open
// out. A's next start deletes its records ("Deleting dangling file lock: "), its next pass
// pushes the deletions, and B gets the file.
TEST_F(V3LockingFsNodesTest, AVanishedNodesLocksHoldUntilItsNextStartDeletesThem)
{
    const FileHandle onA = OpenForWriting(A);
    LetParentsDecay();
    ASSERT_TRUE(Call(A, &FileSystem::LockByteRange, Range(onA, 0, 10)));
    ASSERT_TRUE(HubHoldsParent(A));
    Stop(nodes.at(A));

    system.AdvanceTime(30000);
    EXPECT_FALSE(CallLocking(B, &V3::FileLocking::LockParentId, directory));
    system.AdvanceTime(31000);
    EXPECT_TRUE(CallLocking(B, &V3::FileLocking::LockParentId, directory));
    EXPECT_EQ(RefusalOfOpenForWriting(B), "Locking exception.");
    EXPECT_TRUE(CallLocking(B, &V3::FileLocking::HasRemoteLocks, file, directory));

    LogCapture capture;
    rig.Restart(*nodes.at(A).store);
    Start(A, 1);
    std::size_t deleted = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        deleted += record.text.find("Deleting dangling file lock: ") != std::string::npos;
    }
    EXPECT_EQ(deleted, 2u);
    Synchronize(A);
    LetParentsDecay();
    EXPECT_EQ(RefusalOfOpenForWriting(B), "");
}

// A phantom node 9, which runs no locking, pushes a record of lock type 0 and one too short to
// name its file. Both nodes pull them with their parent locks; neither is stopped by them.
TEST_F(V3LockingFsNodesTest, MalformedRecordsOfAPhantomNodeStopNobody)
{
    V3Test::NodeZeroRig::Node& phantom = rig.AddClient(9);
    rig.Put(phantom,
            MakeTuple(FileLockKeys::WholeFileRecordKind, MakeLockOwnerTuple(9, 1), file,
                      std::uint8_t{0}),
            Tuple());
    rig.Put(phantom, MakeTuple(FileLockKeys::ByteRangeRecordKind, MakeLockOwnerTuple(9, 2)),
            Tuple());
    rig.Synchronize(phantom);

    // Each node's parent lock pulls both records and passes them over, naming their keys.
    const auto skippedWhile = [](const std::function<void()>& work) {
        LogCapture capture;
        work();
        std::set<std::string> skipped;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.text.rfind("Skipping ", 0) == 0 &&
                record.text.find("file lock record") != std::string::npos)
            {
                skipped.insert(record.text.substr(0, record.text.find(')') + 1));
            }
        }
        return skipped.size();
    };
    FileHandle onA;
    EXPECT_EQ(skippedWhile([&] { onA = OpenForWriting(A); }), 2u);
    LetParentsDecay();
    EXPECT_EQ(skippedWhile([&] { EXPECT_EQ(RefusalOfOpenForWriting(B), "Locking exception."); }),
              2u);
    LetParentsDecay();
    Call(A, &FileSystem::Close, onA);
    LetParentsDecay();
    EXPECT_EQ(RefusalOfOpenForWriting(B), "");

    // A node that starts again over a store holding them is not stopped either.
    Stop(nodes.at(A));
    rig.Restart(*nodes.at(A).store);
    EXPECT_NO_THROW(Start(A, 1));
    LetParentsDecay();
    EXPECT_EQ(RefusalOfOpenForWriting(A), "");
}

} // namespace V3LockingFsNodesTestLocal
