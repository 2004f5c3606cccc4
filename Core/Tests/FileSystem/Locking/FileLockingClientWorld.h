#pragma once

// File-locking clients on the virtual clock against the stand-in hub in process: one
// TestActorSystem (FsActorWorld's, whose real file-system actor is the clients' file system)
// holds the hub on the direct road in wire mode and, per node, a session stand-in, the real
// MetaStoreProxy, the node's client metadata store (the whole client chain) and its
// "FileLockingClient-<node>" on the virtual steady time. The first node's proxy is
// "RemoteKeystore", through which every node's store reaches the hub; the other nodes' locking
// clients call the lock procedures through "RemoteKeystore-<node>". The configuration
// manager "ClientConfigManager" answers FileSystem.IoTimeout. Everything runs on the test thread.
//
//     FileLockingClientWorld world;
//     const ActorRef locking = world.AddNode(1);
//     world.Initialize(1);
//     EXPECT_TRUE(world.LockFile(1, world.Handle(1, file), LockType::ProtectedWrite));

#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/PathManagerTestSupport.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace LockingClientTest {

using KeyRangeLocking::LockType;

struct Node
{
    ActorRef session;
    ActorRef proxy;
    // The whole client chain, linked to the hub.
    std::unique_ptr<ClientStoreTest::ClientStore> chain;
    ActorRef metaStore;
    ActorRef locking;
    // Where the locking client keeps the files whose write lock it lost; in memory when empty.
    std::filesystem::path lostWriteLocksFile;
};

class FileLockingClientWorld
{
public:
    // FileSystem.IoTimeout in seconds. With open sessions the nodes call the hub without a session
    // (the hub then checks neither their node nor their epoch), so that other clients' stores can
    // push through the first node's proxy.
    explicit FileLockingClientWorld(std::uint32_t ioTimeoutSeconds = 150, bool openSessions = false)
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = openSessions;
        hub = std::make_unique<TestHub>(options, system());
        hub->AttachDirect(system(), true);
        config = system().CreateActorOf(
            system().GetDefaultDispatcher(), "ClientConfigManager",
            [log = fs.log, ioTimeoutSeconds] {
                auto manager = std::make_unique<RecordingConfigManager>(log);
                manager->sections["FileSystem"] = {
                    Config::Setting("FileSystem.IoTimeout", std::uint32_t{ioTimeoutSeconds})};
                return manager;
            });
        spawner = system().CreateActorOf(system().GetDefaultDispatcher(), "Spawner",
                                         [] { return std::make_unique<ScriptedActor>(); });
        system().RunUntilIdle();
    }

    ~FileLockingClientWorld()
    {
        fs.Stop();
        for (auto& [id, node] : nodes)
        {
            if (node.locking)
            {
                system().StopActor(node.locking, 10);
            }
            node.chain.reset();
        }
        hub.reset();
    }

    TestActorSystem& system() { return fs.system; }

    // The node's session, proxy, client store and locking client (started, not initialised). The
    // first node added gets the whole client chain linked to the hub.
    ActorRef AddNode(std::uint32_t id)
    {
        Node& node = nodes[id];
        const ActorRef service =
            system().GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        const std::string token = hub->Sessions().Open("alice", options.filespaceId);
        const std::string suffix = "-" + std::to_string(id);
        node.session =
            system().CreateActorOf(system().GetDefaultDispatcher(), "Session" + suffix, [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const ActorRef session = options.openSession ? ActorRef() : node.session;
        // Every client chain finds its proxy by the name "RemoteKeystore", which only one node of
        // the system can have: the other nodes' stores reach the hub through the first node's
        // proxy, and their locking clients through a proxy and a session of their own.
        const bool fullChain = nodes.size() == 1;
        node.proxy = system().CreateActorOf(
            system().GetDefaultDispatcher(),
            fullChain ? ClientMetaStoreActor::RemoteKeyStoreName : "RemoteKeystore" + suffix,
            [service, session] {
                return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                    service, session, session, 5);
            });
        system().RunUntilIdle();
        StartChain(id);
        node.locking = Spawn(id);
        return node.locking;
    }

    // The node's locking client and client store stopped and built again, over the same proxy
    // and files, as a restart of the node builds them; initialised again.
    void Restart(std::uint32_t id)
    {
        Node& node = nodes.at(id);
        system().StopActor(node.locking, 10);
        node.chain.reset();
        StartChain(id);
        node.locking = Spawn(id);
        Initialize(id);
    }

    void StartChain(std::uint32_t id)
    {
        Node& node = nodes.at(id);
        node.chain = std::make_unique<ClientStoreTest::ClientStore>(system(), NodeId(id));
        node.chain->name = "MetaStore-" + std::to_string(id);
        node.chain->Start();
        node.chain->Call(&SynchronizerControl::ResumeSync);
        node.metaStore = node.chain->actor;
        system().RunUntilIdle();
    }

    // Built on a fiber, since the constructor awaits the registration of "FetchLockedFiles".
    ActorRef Spawn(std::uint32_t id)
    {
        Node& node = nodes.at(id);
        auto made = std::make_shared<std::promise<ActorRef>>();
        std::future<ActorRef> result = made->get_future();
        const ActorRef metaStore = node.metaStore;
        const ActorRef proxy = node.proxy;
        const std::filesystem::path lostWriteLocksFile = node.lostWriteLocksFile;
        auto time = std::make_shared<VirtualTimeProvider>(system());
        TestActorSystem* actors = &system();
        spawner->Tell(std::make_unique<ScriptMessage>([=](ResumableActor&) {
                          try
                          {
                              made->set_value(actors->CreateActorOf(
                                  actors->GetDefaultDispatcher(),
                                  "FileLockingClient-" + std::to_string(id), [=] {
                                      return std::make_unique<FileLockingClient>(
                                          metaStore, proxy, NodeId(id), time, nullptr,
                                          lostWriteLocksFile);
                                  }));
                          }
                          catch (...)
                          {
                              made->set_exception(std::current_exception());
                          }
                      }),
                      nullptr);
        system().RunUntilIdle();
        return result.get();
    }

    template <typename Method, typename... Args>
    auto Call(std::uint32_t id, Method method, Args&&... args)
    {
        return ActorsTest::Call(system(), nodes.at(id).locking, method,
                                std::forward<Args>(args)...);
    }

    // Initialize with the file-system actor (started first when it is not yet).
    void Initialize(std::uint32_t id)
    {
        if (!fs.actor)
        {
            // The file system's adapter reaches the first node's client.
            fs.fileLocking = nodes.at(id).locking;
            // The root's id depends on the world's key stack: made only now.
            fs.options.shares = {
                PathManagerTest::PathWorld::RootShare(Permissions{Permissions::Full})};
            fs.Start();
        }
        Call(id, &FileLockingControl::Initialize, std::shared_ptr<ActorRefBase>(fs.actor));
    }

    bool LockFile(std::uint32_t id, const FileHandle& handle, LockType type,
                  const PrelockListGen::Func& prelock = PrelockListGen::NoPrelock,
                  FileLocking::Hint hint = FileLocking::Hint::None)
    {
        return Call(id, &FileLocking::LockFile, handle, type, prelock, hint);
    }

    // The client object, for reads between runs.
    FileLockingClient& Client(std::uint32_t id)
    {
        return dynamic_cast<FileLockingClient&>(
            dynamic_cast<LocalActorRef&>(*nodes.at(id).locking).GetHost()->GetActor());
    }

    LockType HeldAtHub(std::uint32_t id, const FileId& file,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {})
    {
        return hub->FileLocks().HeldBy(id, HubTest::HubFileLockTarget{file, range});
    }

    // Stored-procedure calls the hub has received so far, from every node.
    std::uint64_t ProcCalls()
    {
        return hub->Counters().Get(HubTest::KeyStoreServiceName, "InvokeProc").calls;
    }

    // A new file of the file system at the root, created without a lock.
    FileHandle CreateFile(const std::string& name)
    {
        return fs.Call(&FileSystem::Create, boost::filesystem::path("/" + name),
                       FileSystem::LockingOptions{});
    }

    static FileHandle Handle(std::uint64_t number, const FileId& file)
    {
        FileHandle handle;
        handle.fileId = file;
        handle.handleNumber = number;
        return handle;
    }

    FsActorTest::FsActorWorld fs;
    ScratchFolder folder;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef config;
    ActorRef spawner;
    std::map<std::uint32_t, Node> nodes;
};

// Files of node 9 by counter.
inline FileId File(std::uint64_t counter)
{
    return FileId(NodeId(9), counter);
}

// The ids (9, first) to (9, first + count - 1).
inline PrelockListGen::Func Files(std::uint64_t first, std::uint64_t count)
{
    return [first, count](const std::shared_ptr<ActorRefBase>&, const FileId&) {
        PrelockListGen::FilePrelockList ids;
        for (std::uint64_t counter = first; counter < first + count; ++counter)
        {
            ids.push_back(File(counter));
        }
        return ids;
    };
}

inline std::size_t CountLines(const LogCapture& capture, const std::string& text)
{
    std::size_t count = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        count += record.text.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

inline FileHandle Handle(std::uint64_t number, std::uint64_t counter)
{
    return FileLockingClientWorld::Handle(number, File(counter));
}

} // namespace LockingClientTest
