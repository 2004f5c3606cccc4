#pragma once

// Nodes of one filespace that run at once, each a chain client (the real block chain) on an
// actor system of its own, over one object storage, with their metadata stores synchronising
// with the stand-in hub as a process of its own (open sessions, loopback TLS). Each node's
// "ObjectStore" is a stand-in store over the shared storage, so a test makes one node's store
// fail while the other's works. The first node to start makes the filespace's root user; each
// later one starts from a fork of that identity.
//
//     ChainHubNodes nodes(ChainClientTest::TestName());
//     ChainHubNodes::Node& a = nodes.StartNode(1, "a");
//     ChainHubNodes::Node& b = nodes.StartNode(2, "b");
//     b.Fs().CreateDir("tree");
//     nodes.Synchronize(b);
//     nodes.Synchronize(a);   // a sees b's tree now
//
// With KeepOnDisk the objects are files and each node's metadata store is an LMDB store, so a
// node started again under the same cache name, in this process or a forked one, is that node
// again (its metadata, its local settings and its data cache).
//
// Not thread-safe: the test's thread starts, stops and synchronises the nodes.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Service/ServiceBase/ProxyBase.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/ObjectStore/StandInObjectStorage.h"
#include "Support/ObjectStore/StandInObjectStore.h"
#include "Support/Peers/ScratchFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ChainHubNodes
{
public:
    struct Node
    {
        FileSystem& Fs() { return *client->GetFileSystem(); }

        std::uint32_t index = 0;
        std::filesystem::path cacheDirectory;
        std::unique_ptr<ActorSystem> system;
        std::shared_ptr<TcpActorTransport> transport;
        std::unique_ptr<StandInObjectStore> objects;
        std::unique_ptr<ChainFileSystemClient> client;
    };

    // The hub and the empty storage; `bucket` names the objects' bucket. Throws what the hub's
    // start threw.
    explicit ChainHubNodes(std::string bucket = StandInObjectStore::DefaultBucket)
        : bucket(std::move(bucket))
        , storage(std::make_shared<StandInObjectStorage>())
    {
        RegisterMetaStoreServiceMessages();
        options.openSession = true;
        // The hub builds the path index the nodes' lookups read from what they push, in the
        // layout of the nodes' filespace version.
        options.filespaceVersion = FilespaceVersion::V10;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(scratch.Path());
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    }

    ~ChainHubNodes()
    {
        for (auto& node : nodes)
        {
            Stop(*node);
        }
        nodes.clear();
        hub.reset();
    }

    ChainHubNodes(const ChainHubNodes&) = delete;
    ChainHubNodes& operator=(const ChainHubNodes&) = delete;

    // Starts node `index` (1 and up: its node index and its local settings' node) in the cache
    // directory `cacheName` with the data cache's settings replaced by `dataCacheSettings` and
    // the object scheduler's retry budget by `retryBudgetMs` (0: the configured one), and with a
    // recording stage in the slot below "DataCache" when `remoteCacheStage`
    // (`ChainFileSystemClient::GetRemoteCacheStage`); kept until the world goes. Its metadata
    // store starts empty and fills from the hub. Throws what the start threw.
    Node& StartNode(std::uint32_t index, const std::string& cacheName,
                    Config::SettingList dataCacheSettings = {}, std::uint64_t retryBudgetMs = 0,
                    bool remoteCacheStage = false)
    {
        auto node = std::make_unique<Node>();
        node->index = index;
        node->cacheDirectory = scratch.Path() / cacheName;
        std::filesystem::create_directories(node->cacheDirectory);
        node->system = std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(4));
        node->transport = HubTest::ConnectHubTransport(*node->system, certificates,
                                                       options.filespaceId, hub->Port());
        node->objects = std::make_unique<StandInObjectStore>(
            *node->system, storage, ChainFileSystemClient::LayerNames[0], bucket);

        ChainFileSystemClientParams params;
        params.client.actorSystem = node->system.get();
        params.client.fileSystemName = "Chain.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore =
            onDisk ? OpenMetadata(cacheName) : ChainFileSystemClient::MakeKeyValueStore();
        params.configKey = configKey;
        params.identity =
            first ? first->Fork() : (first = std::make_shared<ChainFilespaceIdentity>());
        params.objectStore = node->objects->GetActor();
        params.bucketName = bucket;
        params.cacheDirectory = node->cacheDirectory;
        params.dataCacheSettings = std::move(dataCacheSettings);
        params.retryBudgetMs = retryBudgetMs;
        params.settingsNode = NodeId(index);
        params.nodeIndex = NodeId(index);
        params.synchronizeAtStart = true;
        params.remoteCacheStage = remoteCacheStage;
        const std::string hubService = HubAddress(MetadataServicesHost::HubKeyStoreServiceName);
        params.beforeStart = [hubService](ActorSystem& system) {
            if (system.GetActor(ClientMetaStoreActor::RemoteKeyStoreName))
            {
                return;
            }
            const ActorRef service = system.GetActor(hubService);
            system.CreateActorOf(
                system.GetDefaultDispatcher(), ClientMetaStoreActor::RemoteKeyStoreName, [service] {
                    return std::make_unique<MetaStoreProxy>(
                        service, ActorRef(), ActorRef(), MetadataServicesHost::RemoteInFlightLimit);
                });
        };
        node->client = std::make_unique<ChainFileSystemClient>(std::move(params));
        Node& started = *node;
        nodes.push_back(std::move(node));
        started.client->Start(Auth::UserCredentials(), StartOptions());
        // What the start wrote (the first node's users and shares) is at the hub for the next.
        Synchronize(started);
        return started;
    }

    // One synchronisation pass of the node's metadata store: what it wrote goes to the hub,
    // what the others wrote comes back.
    void Synchronize(Node& node)
    {
        ExternalQuery<>::AwaitCall(0, node.client->GetActorRefs().metaStore,
                                   &SynchronizerControl::Synchronize);
    }

    // Stops the node's client, store, system and transport; the cache directory stays.
    void Stop(Node& node)
    {
        node.client.reset();
        if (node.objects)
        {
            node.system->StopActor(node.objects->GetActor(), 30);
            node.objects.reset();
        }
        if (node.system)
        {
            node.system->Stop(30);
        }
        node.system.reset();
        node.transport.reset();
    }

    // From now on the objects are files below the world's folder and every node started keeps
    // its metadata store on LMDB in a folder beside its cache directory; both outlive a killed
    // process. Call before the first node starts.
    void KeepOnDisk()
    {
        storage = std::make_shared<StandInObjectStorage>(scratch.Path() / "objects");
        onDisk = true;
    }

    // Caps the time each call of the node's store to the hub waits for its answer, pending ones
    // included (60 s otherwise). Nothing watches the hub session's heartbeat here, so a hub that
    // holds its connections (the "pause" command) shows as these time-outs and nothing else.
    void LimitHubCallTime(Node& node, std::chrono::milliseconds limit)
    {
        ExternalQuery<>::AwaitCall(0,
                                   node.system->GetActor(ClientMetaStoreActor::RemoteKeyStoreName),
                                   &TimeoutMonitor::LimitTimeouts, limit);
    }

    // The reply to one line of the hub's command language.
    std::string HubCommand(const std::string& line) { return hub->Command(line); }

    StandInObjectStorage& Storage() { return *storage; }

private:
    std::shared_ptr<KeyStore> OpenMetadata(const std::string& cacheName) const
    {
        const std::filesystem::path folder = scratch.Path() / (cacheName + ".metadata");
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>());
        store->Open(folder.string(), PersistentKeyStore::ResourcePolicy::Keep);
        return store;
    }

    std::string HubAddress(const std::string& service) const
    {
        return "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/" + service;
    }

    ScratchFolder scratch;
    HubTestCertificates certificates{"hub"};
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
    std::string bucket;
    std::shared_ptr<StandInObjectStorage> storage;
    bool onDisk = false;
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
    std::shared_ptr<ChainFilespaceIdentity> first;
    std::vector<std::unique_ptr<Node>> nodes;
};
