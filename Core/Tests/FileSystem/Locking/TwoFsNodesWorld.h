#pragma once

// Nodes as actor systems of their own, arbitrated by the stand-in hub: each node is an
// FsActorWorld (the real file-system actor on the in-memory file store) whose client store is
// linked through the node's own session and real MetaStoreProxy "RemoteKeystore" to the hub, with
// its "FileLockingClient" on that store and "ClientConfigManager" answering FileSystem.IoTimeout.
// Every system runs on the test thread: RunAll runs them until none has work left, AdvanceTime
// moves their virtual clocks together. TwoFsNodesWorld holds the hub in process on a system of
// its own; a test with the hub's process gives FsNodeRunner a road over TCP.
//
//     TwoFsNodesWorld world;
//     const FileHandle handle = world.OnFs(world.A(), &FileSystem::Open, path, access, {}, false);

#include "Actors/ActorState.h"
#include "Actors/LifecycleMessages.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/PathManagerTestSupport.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LockingClientTest {

using KeyRangeLocking::LockType;

// One node: its file-system world, whose client store reaches the hub through the service that
// `connect` gives on the node's system, and its locking client.
struct FsNode
{
    using Connect = std::function<ActorRef(TestActorSystem&)>;
    using RunUntil = std::function<void(TestActorSystem&, const std::function<bool()>&)>;

    FsNode(std::uint32_t id, const std::string& token, std::uint32_t ioTimeoutSeconds,
           Connect connect, RunUntil runUntil)
        : id(id)
        , fs(Options(id, token, ioTimeoutSeconds, std::move(connect), std::move(runUntil)))
    {}

    TestActorSystem& system() { return fs.system; }

    std::uint32_t id;
    FsActorTest::FsActorWorld fs;
    ActorRef locking;

private:
    // The session holding the token (none when it is empty: the hub's sessions are open), the
    // proxy "RemoteKeystore" and "ClientConfigManager", made
    // before the client store starts.
    static FsActorTest::FsActorWorldOptions Options(std::uint32_t id, const std::string& token,
                                                    std::uint32_t ioTimeoutSeconds, Connect connect,
                                                    RunUntil runUntil)
    {
        FsActorTest::FsActorWorldOptions options;
        options.node = id;
        options.runUntil = std::move(runUntil);
        options.beforeClientStore = [token, ioTimeoutSeconds,
                                     connect = std::move(connect)](TestActorSystem& system) {
            const ActorRef service = connect(system);
            const ActorRef session =
                token.empty()
                    ? ActorRef()
                    : system.CreateActorOf(system.GetDefaultDispatcher(), "Session", [token] {
                          auto standIn = std::make_unique<ServerSessionStandIn>();
                          standIn->SetSessionToken(token);
                          return standIn;
                      });
            system.CreateActorOf(
                system.GetDefaultDispatcher(), ClientMetaStoreActor::RemoteKeyStoreName,
                [service, session] {
                    return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                        service, session, session, 5);
                });
            system.CreateActorOf(
                system.GetDefaultDispatcher(), "ClientConfigManager", [ioTimeoutSeconds] {
                    auto manager =
                        std::make_unique<RecordingConfigManager>(std::make_shared<CallLog>());
                    manager->sections["FileSystem"] = {
                        Config::Setting("FileSystem.IoTimeout", std::uint32_t{ioTimeoutSeconds})};
                    return manager;
                });
            system.RunUntilIdle();
        };
        return options;
    }
};

// Nodes on actor systems of their own, all run on the test thread. With a hub on another
// thread or process (`remote`), a call is awaited up to 15 s of real time while the systems run.
class FsNodeRunner
{
public:
    explicit FsNodeRunner(bool remote)
        : remote(remote)
    {}

    ~FsNodeRunner() { StopAll(); }

    FsNodeRunner(const FsNodeRunner&) = delete;
    FsNodeRunner& operator=(const FsNodeRunner&) = delete;

    // Makes the node, links its store and starts its locking client, file-system actor (with the
    // whole filespace as its share) and the client's Initialize.
    FsNode& AddNode(std::uint32_t id, const std::string& token, std::uint32_t ioTimeoutSeconds,
                    FsNode::Connect connect)
    {
        nodes.push_back(std::make_unique<FsNode>(
            id, token, ioTimeoutSeconds, std::move(connect),
            [this](TestActorSystem& own, const std::function<bool()>& done) {
                Await(done, &own);
            }));
        FsNode& node = *nodes.back();
        Call(node.fs.clientStore.actor, &SynchronizerControl::ResumeSync);
        StartLocking(node);
        return node;
    }

    // Stops every node, each locking client first with its Shutdown.
    void StopAll()
    {
        for (auto& node : nodes)
        {
            StopNode(*node);
        }
        nodes.clear();
    }

    // Runs every system (and `extra`, a node's still being built) until none of them has
    // anything left to do. Throws std::runtime_error when they keep each other busy for ever (a
    // request answered by the same request again).
    void RunAll(TestActorSystem* extra = nullptr)
    {
        constexpr int MaxRounds = 20000;
        for (int round = 0;; ++round)
        {
            if (round == MaxRounds)
            {
                throw std::runtime_error("the systems never went idle");
            }
            std::size_t batches = extra ? extra->RunUntilIdle() : 0;
            for (TestActorSystem* system : others)
            {
                batches += system->RunUntilIdle();
            }
            for (auto& node : nodes)
            {
                batches += node->system().RunUntilIdle();
            }
            if (batches == 0)
            {
                return;
            }
        }
    }

    // Moves every clock on by `ms` in steps, so that what one node's timer sends the hub and the
    // other node is answered within the step it was sent in.
    void AdvanceTime(std::int64_t ms)
    {
        constexpr std::int64_t Step = 100;
        for (std::int64_t done = 0; done < ms; done += Step)
        {
            const std::int64_t step = std::min(Step, ms - done);
            for (TestActorSystem* system : others)
            {
                system->AdvanceTime(step);
            }
            for (auto& node : nodes)
            {
                node->system().AdvanceTime(step);
            }
            RunAll();
        }
    }

    // Calls the method on an actor of a node, running everything until idle (and, with a remote
    // hub, until the answer is in); returns the value or rethrows the callee's exception. Throws
    // std::runtime_error when it stays unanswered.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    R Call(const ActorRef& target, Method method, Args&&... args)
    {
        std::future<R> future =
            ActorsTest::SendCall(0, target, method, std::forward<Args>(args)...);
        Await([&future] {
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("Call: no answer once every system was idle");
        }
        return future.get();
    }

    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    R OnFs(FsNode& node, Method method, Args&&... args)
    {
        return Call(node.fs.actor, method, std::forward<Args>(args)...);
    }

    // One synchronisation pass of the node's store: what it wrote goes to the hub, what the
    // others wrote comes back.
    void Synchronize(FsNode& node)
    {
        Call(node.fs.clientStore.actor, &SynchronizerControl::Synchronize);
    }

    // Runs everything until idle and, with a remote hub, on until `done` holds or 15 s of real
    // time have passed.
    void Await(const std::function<bool()>& done, TestActorSystem* extra = nullptr)
    {
        RunAll(extra);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (remote && !done() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            RunAll(extra);
        }
    }

    // Systems run beside the nodes' (an in-process hub's).
    std::vector<TestActorSystem*> others;
    std::vector<std::unique_ptr<FsNode>> nodes;

private:
    // Built on a fiber, since the constructor awaits the registration of "FetchLockedFiles".
    void StartLocking(FsNode& node)
    {
        TestActorSystem& system = node.system();
        const ActorRef spawner = system.CreateActorOf(system.GetDefaultDispatcher(), "Spawner", [] {
            return std::make_unique<ScriptedActor>();
        });
        auto made = std::make_shared<std::promise<ActorRef>>();
        std::future<ActorRef> result = made->get_future();
        const ActorRef metaStore = node.fs.clientStore.actor;
        const ActorRef proxy = system.GetActor(ClientMetaStoreActor::RemoteKeyStoreName);
        auto time = std::make_shared<VirtualTimeProvider>(system);
        auto losses = std::make_shared<LockLosses>();
        const NodeId id(node.id);
        TestActorSystem* actors = &system;
        spawner->Tell(std::make_unique<ScriptMessage>([=](ResumableActor&) {
                          try
                          {
                              made->set_value(actors->CreateActorOf(
                                  actors->GetDefaultDispatcher(), "FileLockingClient", [=] {
                                      return std::make_unique<FileLockingClient>(metaStore, proxy,
                                                                                 id, time, losses);
                                  }));
                          }
                          catch (...)
                          {
                              made->set_exception(std::current_exception());
                          }
                      }),
                      nullptr);
        RunAll();
        node.locking = result.get();
        system.StopActor(spawner, 10);
        node.fs.fileLocking = node.locking;
        node.fs.lockLosses = losses;
        node.fs.options.shares = {
            PathManagerTest::PathWorld::RootShare(Permissions{Permissions::Full})};
        if (!node.fs.Start())
        {
            throw std::runtime_error("the file-system actor did not start");
        }
        Call(node.locking, &FileLockingControl::Initialize,
             std::shared_ptr<ActorRefBase>(node.fs.actor));
    }

    // Every actor of the node that may still wait for the hub is stopped while all systems run,
    // so that the hub's answers reach it: a node system's own blocking stop would run only its
    // own actors.
    void StopNode(FsNode& node)
    {
        if (node.locking && node.locking->GetState() == ActorState::Running)
        {
            try
            {
                Call(node.locking, &FileLockingControl::Shutdown);
            }
            catch (const std::exception&)
            {
                // Nothing more to give back: the hub is gone or the client shut down already.
            }
        }
        for (const ActorRef& actor :
             {node.fs.actor, node.locking, node.fs.clientStore.actor,
              node.system().GetActor(ClientMetaStoreActor::RemoteKeyStoreName)})
        {
            StopRunning(actor);
        }
        node.fs.Stop();
        node.fs.clientStore.Stop();
        if (node.locking)
        {
            node.system().StopActor(node.locking, 10);
        }
    }

    void StopRunning(const ActorRef& actor)
    {
        if (!actor || actor->GetState() == ActorState::Stopped)
        {
            return;
        }
        actor->Tell(std::make_unique<StopMessage>(), nullptr);
        try
        {
            Await([&actor] { return actor->GetState() == ActorState::Stopped; });
        }
        catch (const std::runtime_error&)
        {
            // Never idle: the blocking stop that follows ends it.
        }
    }

    bool remote;
};

// Nodes A (1) and B (2) against the stand-in hub in process, on a system of its own, which each
// node reaches on the direct road in wire mode.
class TwoFsNodesWorld : public FsNodeRunner
{
public:
    // FileSystem.IoTimeout in seconds.
    explicit TwoFsNodesWorld(std::uint32_t ioTimeoutSeconds = 150)
        : FsNodeRunner(false)
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        // Open sessions: a session's pushes would need the node's epoch, which no node here
        // takes. The hub then checks no node against a session either.
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, hubSystem);
        others.push_back(&hubSystem);
        for (const std::uint32_t id : {1u, 2u})
        {
            AddNode(id, "", ioTimeoutSeconds, [this](TestActorSystem& system) {
                hub->AttachDirect(system, true);
                return system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
            });
        }
    }

    ~TwoFsNodesWorld()
    {
        StopAll();
        hub.reset();
    }

    FsNode& A() { return *nodes.at(0); }
    FsNode& B() { return *nodes.at(1); }

    LockType HeldAtHub(const FsNode& node, const FileId& file,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {})
    {
        return hub->FileLocks().HeldBy(node.id, HubTest::HubFileLockTarget{file, range});
    }

    // Calls of the file-lock procedure the hub has served so far, from both nodes.
    std::uint64_t LockCalls(const std::string& procedure)
    {
        return hub->FileLocks().Calls(procedure);
    }

    // The reply to one line of the hub's command language (HubCommands.h).
    std::string HubCommand(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    ScratchFolder folder;
    TestHubOptions options;
    TestActorSystem hubSystem;
    std::unique_ptr<TestHub> hub;
};

} // namespace LockingClientTest
