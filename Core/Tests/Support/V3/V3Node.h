#pragma once

// One node of a version-3 filespace against the stand-in hub's process over loopback TLS, as the
// filespace client builds it: an actor system of its own, a session stand-in holding the node's
// login token ("ServerSession"), the epoch proxy "RemoteEpochService", the node file and the
// start-up guard in its own state folder, and a V3::MetadataServicesHost from the host factory,
// driven in the client's order (create, epoch handshake handed to "RemoteKeystore", required
// metadata, start; stop, actors). The periodic synchronisation is set far apart so that a test
// decides when a node pulls and pushes (Synchronize).
//
//     V3Test::V3Node a({&certificates, filespaceId, hub.Port(), token, 1, scratch / "a"});
//     a.Open();
//     a.Put(V3Test::UserKey("k"), "v");
//     a.Synchronize();
//
// Not thread-safe: the test's thread opens, drives and closes the node.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Client/V3/MetadataServicesHostV3.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreProxy/ProxyEpochControl.h"
#include "Node/EpochManager.h"
#include "Node/EpochProxy.h"
#include "Node/Node.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubSnapshotService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace V3Test {

// The user key of the file-system data the end-to-end tests write: (uint8 50, name).
inline Tuple UserKey(const std::string& name)
{
    return MakeTuple(std::uint8_t{50}, name);
}

struct V3NodeParams
{
    const HubTestCertificates* certificates = nullptr;
    std::string filespaceId;
    std::uint16_t port = 0;
    // The node's login token at the hub (HubClient::Login).
    std::string sessionToken;
    std::uint32_t nodeIndex = 0;
    // Made when missing; the node file, the epoch file and "metadb" lie in it.
    std::filesystem::path stateFolder;
    // 0 the live filespace, 1 one snapshot, 2 all snapshots.
    std::uint8_t mountKind = 0;
};

class V3Node
{
public:
    // A call of the node's "GlobalKeystore", awaited.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args) const
    {
        return ExternalQuery<>::AwaitCall(0, host->GetKeyStore(), method,
                                          std::forward<Args>(args)...);
    }

    explicit V3Node(V3NodeParams params)
        : params(std::move(params))
        , configuration(new Poco::Util::MapConfiguration)
    {
        V3::RegisterKeyStoreServiceMessages();
        // Far apart: each pass is the test's own call.
        configuration->setUInt64("keyStoreSynchronizer.syncInterval", 3600);
        std::filesystem::create_directories(this->params.stateFolder);
    }

    ~V3Node()
    {
        try
        {
            Close();
        }
        catch (...)
        {
            // Closing a node whose test already failed: the system's own stop follows.
        }
    }

    V3Node(const V3Node&) = delete;
    V3Node& operator=(const V3Node&) = delete;

    // Builds the actor system and the host, hands the epoch manager to the proxy after its
    // handshake, fetches the required metadata and starts the services. Throws what a step threw
    // (the node is then closed again).
    void Open()
    {
        if (system)
        {
            throw std::logic_error("the node is open");
        }
        system = std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(4));
        try
        {
            OpenServices();
        }
        catch (...)
        {
            Close();
            throw;
        }
    }

    // Stops the services and the actors in the host's order, then the system; nothing when
    // closed.
    void Close()
    {
        if (!system)
        {
            return;
        }
        if (host)
        {
            try
            {
                host->StopServices();
            }
            catch (...)
            {
                // A proxy already gone cannot shorten its calls; the actors stop all the same.
            }
            host->StopActors();
            host.reset();
        }
        system->Stop(30);
        hubSnapshots = ActorRef();
        transport.reset();
        system.reset();
        guard.reset();
        node.reset();
    }

    // The hub came back on another port: the transport goes there and the session takes the new
    // login's token.
    void MoveTo(std::uint16_t port, const std::string& token)
    {
        params.port = port;
        params.sessionToken = token;
        transport->RegisterHost(params.filespaceId, {"127.0.0.1:" + std::to_string(port)},
                                params.certificates->HubName());
        auto changed = ActorsTest::SendActorTask<ServerSessionStandIn>(
            session, [token](ServerSessionStandIn& standIn) { standIn.SetSessionToken(token); });
        HubTest::WaitFor(changed);
    }

    // A new epoch connection of the node from the stored epoch: the hub forgets the one the
    // proxy's manager holds, as when the node's epoch chain started again elsewhere.
    std::uint64_t ConnectEpochAgain(std::uint64_t startEpoch)
    {
        auto connected = ExternalQuery<>::SendCall(0, epochProxy, &EpochBase::ConnectEpoch,
                                                   NodeId(params.nodeIndex), startEpoch);
        return HubTest::WaitFor(connected);
    }

    // A proxy of the hub's "SnapshotService" on the node's system and session (made once), which
    // serves SnapshotManagerBase.
    const ActorRef& HubSnapshots()
    {
        if (!hubSnapshots)
        {
            const ActorRef service = system->GetActor(Root() + HubTest::SnapshotServiceName);
            hubSnapshots = system->CreateActorOf(system->GetDefaultDispatcher(), "HubSnapshotProxy",
                                                 [service, sessionRef = session] {
                                                     return std::make_unique<SnapshotProxy>(
                                                         service, sessionRef);
                                                 });
        }
        return hubSnapshots;
    }

    // One pass: pull, then push. Throws what the pass threw.
    void Synchronize()
    {
        ExternalQuery<>::AwaitCall(0, host->GetSynchronizer(), &SynchronizerControl::Synchronize);
    }

    void Put(const Tuple& key, const std::string& value) { Commit({{key, value}}, {}); }
    void Delete(const Tuple& key) { Commit({}, {key}); }
    // Moves the value to the new key in one transaction.
    void Rename(const Tuple& from, const Tuple& to)
    {
        auto batch = Call(&TupleKeyStore::CreateWriteBatch);
        {
            auto iterator = Call(&TupleKeyStore::GetIterator,
                                 KeyRangeQuery(TupleRange(from, MakeTuple(TupleElement::Max()))));
            if (!iterator->IsValid() ||
                ConstTuple(iterator->GetKey()).ToString() != from.ToString())
            {
                throw std::invalid_argument("No live value to rename at " + from.ToString());
            }
            batch->Delete(from);
            batch->Put(to, ConstTuple(iterator->GetValue()));
        }
        Call(&TupleKeyStore::Commit, batch);
    }

    void Commit(const std::vector<std::pair<Tuple, std::string>>& puts,
                const std::vector<Tuple>& deletes)
    {
        auto batch = Call(&TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : puts)
        {
            batch->Put(key, MakeTuple(value));
        }
        for (const Tuple& key : deletes)
        {
            batch->Delete(key);
        }
        Call(&TupleKeyStore::Commit, batch);
    }

    // The live keys of the user data (key space 50) with their values, as the store's
    // iterator shows them under the snapshot id (KeyRangeQuery::LiveSnapshot: the live view).
    std::map<std::string, std::string>
    UserData(std::uint32_t snapshotId = KeyRangeQuery::LiveSnapshot) const
    {
        KeyRangeQuery query(TupleRange(MakeTuple(std::uint8_t{50}, TupleElement::Min()),
                                       MakeTuple(std::uint8_t{50}, TupleElement::Max())));
        query.snapshotId = snapshotId;
        return Read(query);
    }

    // Every live key of the store with its value.
    std::map<std::string, std::string> LiveView() const
    {
        return Read(KeyRangeQuery(
            TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
    }

    // What the epoch manager's failure handler was told.
    std::vector<std::string> EpochFailures() const
    {
        const std::lock_guard lock(mutex);
        return epochFailures;
    }

    ActorSystem& System() { return *system; }
    V3::MetadataServicesHost& Host() { return *host; }
    const ActorRef& Synchronizer() const { return host->GetSynchronizer(); }
    const ActorRef& Proxy() const { return host->GetRemoteKeyStoreProxy(); }
    const ActorRef& KeyStore() const { return host->GetKeyStore(); }
    const TelemetryProperties& Properties() const { return properties; }
    const std::filesystem::path& StateFolder() const { return params.stateFolder; }

private:
    std::map<std::string, std::string> Read(const KeyRangeQuery& query) const
    {
        std::map<std::string, std::string> view;
        auto iterator = Call(&TupleKeyStore::GetIterator, query);
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            view.emplace(ConstTuple(iterator->GetKey()).ToString(),
                         ConstTuple(iterator->GetValue()).ToString());
        }
        return view;
    }

    std::string Root() const
    {
        return "actor.tcp://" + params.filespaceId + "/" + params.filespaceId + "/";
    }

    void OpenServices()
    {
        transport = HubTest::ConnectHubTransport(*system, *params.certificates, params.filespaceId,
                                                 params.port);
        session = system->CreateActorOf(system->GetDefaultDispatcher(), "ServerSession",
                                        [token = params.sessionToken] {
                                            auto standIn = std::make_unique<ServerSessionStandIn>();
                                            standIn->SetSessionToken(token);
                                            return standIn;
                                        });
        const std::string root = Root();
        const ActorRef epochService = system->GetActor(root + HubTest::EpochServiceName);
        epochProxy = system->CreateActorOf(system->GetDefaultDispatcher(), "RemoteEpochService",
                                           [epochService, sessionRef = session] {
                                               return std::make_unique<EpochProxy>(
                                                   epochService, sessionRef, sessionRef,
                                                   [](const std::string&) {});
                                           });
        ActorRef snapshotProxy;
        if (params.mountKind != 0)
        {
            const ActorRef service = system->GetActor(root + HubTest::SnapshotServiceName);
            snapshotProxy = system->CreateActorOf(
                system->GetDefaultDispatcher(), "SnapshotProxy", [service, sessionRef = session] {
                    return std::make_unique<SnapshotProxy>(service, sessionRef);
                });
        }

        NodeParameters nodeParameters;
        nodeParameters.rootFolder = params.stateFolder.string();
        nodeParameters.nodeIndex = NodeId(params.nodeIndex);
        node = std::make_unique<Node>(nodeParameters);
        guard = CreateFilespaceStartupGuard(params.stateFolder.string(), {});
        environment.actorSystem = system.get();
        environment.stateFolder = Poco::Path::forDirectory(params.stateFolder.string());
        environment.configuration = configuration.get();
        environment.startupStatus = [](std::uint8_t, const std::string&) {};

        MetadataServicesParams hostParams;
        hostParams.environment = &environment;
        hostParams.startupGuard = guard.get();
        hostParams.node = node.get();
        hostParams.serverSession = session;
        hostParams.serverSessionSecond = session;
        hostParams.snapshotManager = snapshotProxy;
        hostParams.mountKind = params.mountKind;
        hostParams.telemetryProperties = &properties;
        hostParams.actorPath = [root](const std::string& name) { return root + name; };
        std::unique_ptr<::MetadataServicesHost> created = CreateMetadataServicesHost(hostParams);
        auto* v3 = dynamic_cast<V3::MetadataServicesHost*>(created.get());
        if (v3 == nullptr)
        {
            created->StopActors();
            throw std::logic_error("the factory did not build the version-3 host");
        }
        created.release();
        host.reset(v3);

        auto manager = std::make_unique<EpochManager>(
            EpochManagerParameters{params.stateFolder.string(), NodeId(params.nodeIndex),
                                   epochProxy, [this](const std::string& text) {
                                       const std::lock_guard lock(mutex);
                                       epochFailures.push_back(text);
                                   }});
        manager->PerformHandshake();
        auto handed =
            ExternalQuery<>::SendCall(0, host->GetRemoteKeyStoreProxy(),
                                      &ProxyEpochControl::SetEpochManager, std::move(manager));
        HubTest::WaitFor(handed);
        host->UpgradePrincipals();
        host->StartServices(ActorRef());
    }

    V3NodeParams params;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration;
    std::unique_ptr<ActorSystem> system;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef session;
    ActorRef epochProxy;
    ActorRef hubSnapshots;
    std::unique_ptr<Node> node;
    std::unique_ptr<FilespaceStartupGuard> guard;
    MetadataServicesEnvironment environment;
    TelemetryProperties properties;
    std::unique_ptr<V3::MetadataServicesHost> host;
    mutable std::mutex mutex;
    std::vector<std::string> epochFailures;
};

// Node `index` of the filespace on the hub at `port`, logged in as "user<index>" with a token
// signed by `tokenKeyFile`, its state in `scratch / "node<index>"`, opened.
inline std::unique_ptr<V3Node> OpenHubNode(const HubTestCertificates& certificates,
                                           const std::string& filespaceId, std::uint16_t port,
                                           const std::filesystem::path& tokenKeyFile,
                                           const std::filesystem::path& scratch,
                                           std::uint32_t index, std::uint8_t mountKind = 0)
{
    HubTest::HubClient login(certificates, filespaceId, port);
    V3NodeParams params;
    params.certificates = &certificates;
    params.filespaceId = filespaceId;
    params.port = port;
    params.sessionToken = login.Login(
        HubTest::HubJwtMaker(tokenKeyFile).Make("user" + std::to_string(index), filespaceId));
    params.nodeIndex = index;
    params.stateFolder = scratch / ("node" + std::to_string(index));
    params.mountKind = mountKind;
    auto node = std::make_unique<V3Node>(std::move(params));
    node->Open();
    return node;
}

} // namespace V3Test
