/*
 * Builds and drives three actors: a local key store, a proxy for the hub's key store and a
 * synchroniser that is given references to both. CreateServices makes them in that dependency
 * order, and the later steps send blocking calls to them through Ask. The state moves forward
 * after a step's work has succeeded, so a step that throws leaves the earlier state in place.
 * Snapshot mounts differ in two places that have to agree: the store is wrapped for snapshots, and
 * the synchroniser fetches one more key prefix.
 */
#include "FileSystem/Client/V3/MetadataServicesHostV3.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/V3/MetadataIntegrityCheckV3.h"
#include "FileSystem/Client/V3/ShouldSnapshotKeyFunctor.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreProxy.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerConfiguration.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStore.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManagerClient.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyConfig.h"
#include "Node/Node.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <exception>
#include <utility>
#include <vector>

namespace V3 {

namespace {

const Logger& HostLogger()
{
    // Built on first use; C++ makes the initialisation of a local static thread-safe.
    static const Logger logger("MetadataServicesHost");
    return logger;
}

template <typename Method, typename... Args>
auto Ask(const ActorRef& target, Method method, Args&&... args)
{
    // Blocks the calling thread until the actor answers, so the steps below run strictly one after
    // another and see each other's results.
    return ExternalQuery<>::AwaitCall(0, target, method, std::forward<Args>(args)...);
}

// The element 133 with two wildcards under key kind `kind`: the update iteration leaves these
// records out of a fetch unless it is asked for them. With the empty marker in place of the
// wildcards the prefixes would match no key and every such record would travel.
Tuple MakeOptionalPrefix(std::uint8_t kind)
{
    return MakeTuple(kind, MakeTuple(std::uint8_t{133}, TupleElement::Any(), TupleElement::Any()));
}

// The sync time as the bytes of a tuple of its Versions; the empty text for the empty vector.
std::string MakeSyncTimeText(const VersionVector& syncTime)
{
    if (syncTime.IsEmpty())
    {
        return std::string();
    }
    Tuple versions;
    for (const Version& version : syncTime)
    {
        versions.Append(TupleElement::FromVersion(version));
    }
    const MemRange bytes = versions.GetMemRange();
    // The length is passed explicitly because the tuple's bytes may contain zeros, at which a
    // plain C string would end.
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// The client's property texts as the one-text records a corruption report lists.
V6::TelemetryRecords MakeTelemetryRecords(const TelemetryProperties* properties)
{
    // A snapshot of the properties at this moment: what the integrity check records later, such as
    // "BadNodeConfig", does not appear in its corruption reports. Null properties give an empty
    // map.
    V6::TelemetryRecords records;
    if (properties != nullptr)
    {
        for (const auto& [name, value] : *properties)
        {
            records.emplace(name, MakeTuple(value));
        }
    }
    return records;
}

} // namespace

MetadataServicesHost::MetadataServicesHost(const MetadataServicesParams& params)
    : ::MetadataServicesHost(params)
{}

MetadataServicesHost::~MetadataServicesHost() = default;

bool MetadataServicesHost::IsSnapshotMount() const
{
    // Decides both the kind of store in CreateKeyStore and the extra prefix in CreateSynchronizer;
    // a new mount kind that shows snapshots has to be added here to get both.
    return Params().mountKind == 1 || Params().mountKind == 2;
}

void MetadataServicesHost::CreateServices()
{
    try
    {
        remoteKeyStoreProxy = CreateRemoteKeyStoreProxy();
        // Opening and checking the database happen inside the guarded call, so damage found there
        // is seen by the start-up guard. The proxy and the synchroniser are created outside it,
        // and their failures do not count as critical.
        Params().startupGuard->RunCriticalPath([this] { keyStore = CreateKeyStore(); },
                                               CriticalPathReason, CurrentKeyStackVersion());
        // The file system uses the key store actor directly here, so both references name one
        // actor and have to be cleared together.
        fileSystemMetaStore = keyStore;
        // Has to come last, since it copies the references to the store and the proxy.
        synchronizer = CreateSynchronizer();
        state = State::ServicesCreatedOrStopped;
    }
    catch (const std::exception& error)
    {
        if (HostLogger().IsEnabled(LogLevel::Error))
        {
            HostLogger().Log(LogLevel::Error,
                             "Failed to create MetadataServicesHost service: ", error.what());
        }
        // The names stay taken while the actors run: a retried link would be refused with
        // "already exists" until the actor system itself stops.
        StopCreatedActors();
        // Passes on the original exception; errors while stopping the actors were caught inside
        // StopCreatedActors and do not replace it.
        throw;
    }
}

ActorRef MetadataServicesHost::CreateRemoteKeyStoreProxy()
{
    const ActorRef service = System().GetActor(Params().actorPath(HubKeyStoreServiceName));
    // The factory captures copies and not `this`, so it does not depend on the host's lifetime.
    return System().CreateActorOf(
        System().GetDefaultDispatcher(), RemoteKeyStoreName,
        [service, heartbeat = Params().serverSession, token = Params().serverSessionSecond] {
            return std::make_unique<KeyStoreProxy>(service, heartbeat, token);
        });
}

std::shared_ptr<ConsistentKeyStoreBase> MetadataServicesHost::CreateConsistentKeyStore()
{
    std::shared_ptr<PersistentKeyStore> store = CreatePersistentStore();
    // The store has to be open before the check reads it. `created` also tells the check whether a
    // missing node identity is worth recording.
    const bool created = OpenPersistentStore(*store);
    MetadataIntegrityCheckContext context;
    context.configuration = Params().environment->configuration;
    context.identity = Params().node->GetIdentity();
    context.startupStatus = Params().environment->startupStatus;
    context.properties = Params().telemetryProperties;
    context.telemetryRecords = MakeTelemetryRecords(Params().telemetryProperties);
    return CreateCheckedConsistentKeyStore(std::move(store), created, context);
}

VersionedKeyStoreParams
MetadataServicesHost::MakeKeyStoreParams(std::shared_ptr<ConsistentKeyStoreBase> store,
                                         std::uint32_t nodeId)
{
    // Both kinds of key store actor are built from this one record, so a setting changed here
    // applies to snapshot mounts and ordinary ones alike.
    VersionedKeyStoreParams params;
    params.keyStore = std::move(store);
    params.nodeId = nodeId;
    params.gcKind = 1;
    params.optionalKeyPrefixes = {MakeOptionalPrefix(1), MakeOptionalPrefix(2)};
    params.gcMarkerPrefix = MakeTuple(std::uint8_t{2}, std::uint8_t{2});
    return params;
}

ActorRef MetadataServicesHost::CreateKeyStore()
{
    // Done on the calling thread, before the actor exists, so corruption is thrown out of
    // CreateServices and no store actor is left behind.
    std::shared_ptr<ConsistentKeyStoreBase> store = CreateConsistentKeyStore();
    const std::uint32_t nodeId = Params().node->GetIdentity().nodeIndex;
    const bool snapshotMount = IsSnapshotMount();
    const ActorRef snapshotService = Params().snapshotManager;
    // The lambda is mutable because it moves the store out of its capture, so it can build the
    // actor only once. The return type is spelled out because the two branches return different
    // pointer types.
    return System().CreateActorOf(
        System().GetDefaultDispatcher(), KeyStoreName,
        [store = std::move(store), nodeId, snapshotMount,
         snapshotService]() mutable -> std::unique_ptr<Actor> {
            VersionedKeyStoreParams params = MakeKeyStoreParams(std::move(store), nodeId);
            if (!snapshotMount)
            {
                return KeyStoreActor::Create(std::move(params));
            }
            auto versioned = std::make_unique<VersionedKeyStore>(std::move(params));
            // The manager keeps a raw pointer to the versioned store. Moving the unique_ptr below
            // does not move the object, so the pointer stays valid, and the snapshot store takes
            // over both. The pointer has to be taken before that move.
            auto manager = std::make_unique<SnapshotManagerClient>(snapshotService, versioned.get(),
                                                                   ShouldSnapshotKeyFunctor(),
                                                                   SnapshotKeyBatchLimit);
            // Store and manager get the same kind of functor, so they agree on which keys belong
            // in a snapshot.
            return std::make_unique<SnapshotKeyStore>(std::move(versioned), std::move(manager),
                                                      nullptr, ShouldSnapshotKeyFunctor());
        });
}

ActorRef MetadataServicesHost::CreateSynchronizer()
{
    // Stays empty for ordinary mounts; a snapshot mount asks for the prefix (3) in addition.
    std::vector<Tuple> fetchPrefixes;
    if (IsSnapshotMount())
    {
        // Snapshot records travel only to the nodes that show snapshots.
        fetchPrefixes.push_back(MakeTuple(std::uint8_t{3}));
    }
    const std::uint32_t nodeId = Params().node->GetIdentity().nodeIndex;
    return System().CreateActorOf(
        System().GetDefaultDispatcher(), SynchronizerName,
        [local = keyStore, remote = remoteKeyStoreProxy, nodeId,
         configuration = MakeProcessConfigurationAccessor(Params().environment->configuration),
         fetchPrefixes = std::move(fetchPrefixes)]() mutable {
            // The references are copies made at creation. A store or proxy created anew would not
            // reach a running synchroniser, so the three are replaced together.
            return std::make_unique<KeyStoreSynchronizer>(
                local, remote, NodeId(nodeId), configuration,
                std::vector<std::uint8_t>(std::begin(PriorityKeySpaces),
                                          std::end(PriorityKeySpaces)),
                std::move(fetchPrefixes));
        });
}

void MetadataServicesHost::UpgradePrincipals()
{
    Params().environment->startupStatus(0, "Fetching the required metadata...");
    // Has to finish before the base step, which drops local principal records: the required
    // metadata is then already in the local store. If either call throws, the state is not
    // advanced.
    Ask(synchronizer, &Synchronizer::SynchronizeRequiredMetadata);
    ::MetadataServicesHost::UpgradePrincipals();
    state = State::RequiredMetadataFetched;
}

void MetadataServicesHost::StartServices(const ActorRef& /*configManager*/)
{
    // Read before periodic synchronisation is turned on, so the recorded value shows how current
    // the local store was at start.
    const VersionVector syncTime = Ask(keyStore, &KeyStoreUpdater::GetSyncTime);
    if (Params().telemetryProperties != nullptr)
    {
        RecordTelemetryProperty(*Params().telemetryProperties, "SyncTime",
                                MakeSyncTimeText(syncTime));
    }
    Ask(synchronizer, &Synchronizer::StartSyncingAllKeyspaces);
    state = State::Started;
}

void MetadataServicesHost::StopServices()
{
    // Makes a repeated stop harmless, and a stop after StopActors does not call a proxy that has
    // been stopped.
    if (state == State::Stopping || state == State::ServicesCreatedOrStopped)
    {
        return;
    }
    // The proxy is empty if CreateServices has not succeeded; the state still moves to Stopping.
    if (remoteKeyStoreProxy)
    {
        Ask(remoteKeyStoreProxy, &TimeoutMonitor::LimitTimeouts,
            std::chrono::milliseconds(StoppingTimeLimit));
    }
    state = State::Stopping;
}

void MetadataServicesHost::StopActors()
{
    // The synchroniser goes first because it uses the other two; stopping the store earlier would
    // leave it calling a stopped actor. An exception from one stop ends the loop and leaves the
    // state unchanged.
    for (const ActorRef* actor : {&synchronizer, &remoteKeyStoreProxy, &keyStore})
    {
        System().StopActor(*actor, StopTimeoutSeconds);
    }
    state = State::ServicesCreatedOrStopped;
}

void MetadataServicesHost::StopCreatedActors() noexcept
{
    for (ActorRef* actor : {&synchronizer, &remoteKeyStoreProxy, &keyStore})
    {
        // Caught for each actor, so one failure does not keep the others running. The function is
        // noexcept, and an exception that escaped would end the process.
        try
        {
            System().StopActor(*actor, StopTimeoutSeconds);
        }
        catch (const std::exception& error)
        {
            if (HostLogger().IsEnabled(LogLevel::Error))
            {
                HostLogger().Log(LogLevel::Error,
                                 "Failed to stop a metadata service after a "
                                 "failed creation: ",
                                 error.what());
            }
        }
        *actor = ActorRef();
    }
    // This is a second reference to the key store actor; left set, it would still name the stopped
    // one.
    fileSystemMetaStore = ActorRef();
}

void MetadataServicesHost::ConfigureRemoteProxy(const ActorRef& configManager)
{
    // Needs the proxy, so CreateServices has to come first.
    Ask(remoteKeyStoreProxy, &MetaStoreProxyConfig::SetConfigManager, configManager);
}

std::shared_ptr<KeyComparator> MetadataServicesHost::CreateKeyComparator() const
{
    // Data sorted in this order has to be searched in the same order, as a search under another
    // one can miss keys that are present.
    return std::make_shared<TupleIKeyComparator>();
}

void MetadataServicesHost::RunUpgradeProcedure(const KeyRangeQuery& query)
{
    // Sent to the local store's actor and not to the proxy, so the hub's records stay; returns
    // once the store has answered.
    Ask(keyStore, &KeyStoreControl::ClearLocalRange, query);
}

} // namespace V3
