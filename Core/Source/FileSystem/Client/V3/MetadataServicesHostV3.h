#pragma once

// The metadata services of a version-3 filespace (key stack 1): the local versioned key store
// "GlobalKeystore" over the checked database "metadb/data.mdb", the proxy "RemoteKeystore" of the
// hub's "KeyStoreService", and "KeyStoreSynchronizer", which keeps the two in step. The filespace
// client drives it through the base host's operations, in this order:
//
//     auto host = CreateMetadataServicesHost(params); // the three actors (state 4)
//     host->UpgradePrincipals();                      // required metadata fetched (1)
//     host->ConfigureRemoteProxy(configManager);
//     host->StartServices(configManager);             // periodic synchronisation on (2)
//     host->StopServices();                           // proxy calls cut to 30 s (3)
//     host->StopActors();                             // synchroniser, proxy, store (4)
//
// SetUpMetaStore, DeleteLocalMetadataOnHub and CheckMetadataFileUtilization do nothing here. A
// plain object on the caller's thread: every call into an actor blocks until it answers and
// rethrows its failure; no lock, no order check beyond the state's.

#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreParams.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace V3 {

class MetadataServicesHost final : public ::MetadataServicesHost
{
public:
    static constexpr const char* SynchronizerName = "KeyStoreSynchronizer";
    // The key spaces fetched whole before the filespace starts: principals, their records and
    // the settings.
    static constexpr std::uint8_t PriorityKeySpaces[] = {1, 6, 7};
    // Records a snapshot manager client deletes in one batch.
    static constexpr std::uint32_t SnapshotKeyBatchLimit = 5000;
    static constexpr std::chrono::seconds StoppingTimeLimit{30};

    enum class State : std::uint32_t
    {
        Constructed = 0,
        RequiredMetadataFetched = 1,
        Started = 2,
        Stopping = 3,
        // After CreateServices, and again after StopActors.
        ServicesCreatedOrStopped = 4,
    };

    explicit MetadataServicesHost(const MetadataServicesParams& params);
    ~MetadataServicesHost() override;

    // Creates "RemoteKeystore", then, inside the start-up guard's critical path, opens and checks
    // the local database and creates "GlobalKeystore" over it, then "KeyStoreSynchronizer". A
    // failure stops the actors created so far (a retried link can create them again) and passes
    // on; a critical one (damaged database) leaves the integrity marker for the next start.
    void CreateServices() override;
    void SetUpMetaStore() override {}
    void DeleteLocalMetadataOnHub(NodeId /*node*/) override {}
    // Fetches the required metadata: reports "Fetching the required metadata...", has the
    // synchroniser fetch and apply the priority key spaces and the node's own updates, then
    // drops the local principal and membership records (they come back with the next pull).
    void UpgradePrincipals() override;
    // Records "SyncTime" (the store's sync time as a tuple of Versions; empty for an empty
    // vector; the first value stays) and turns on the periodic synchronisation.
    void StartServices(const ActorRef& configManager) override;
    // Gives every pending and later proxy call a deadline of at most 30 s, so that the stop does
    // not wait on the hub; nothing in states 3 and 4.
    void StopServices() override;
    // Stops the synchroniser, the proxy and the key store, in that order, each within
    // StopTimeoutSeconds; empty references are passed over.
    void StopActors() override;
    // Registers the proxy with the configuration manager.
    void ConfigureRemoteProxy(const ActorRef& configManager) override;
    void CheckMetadataFileUtilization() override {}
    // TupleIKeyComparator: the version-3 key order ignores the case of letters.
    std::shared_ptr<KeyComparator> CreateKeyComparator() const override;
    // Drops the query's range from the local store only.
    void RunUpgradeProcedure(const KeyRangeQuery& query) override;
    ActorRef CreateRemoteKeyStoreProxy() override;

    // Empty until CreateServices made it, and again after StopActors.
    const ActorRef& GetSynchronizer() const { return synchronizer; }
    State GetState() const { return state; }

    // What the key store is built from: the node's id, the client collector, the optional
    // prefixes (1, T) and (2, T) with T = (133, any, any), and the collector's marker prefix
    // (2, 2). Public so that a test sees the record the host builds.
    static VersionedKeyStoreParams MakeKeyStoreParams(std::shared_ptr<ConsistentKeyStoreBase> store,
                                                      std::uint32_t nodeId);

private:
    bool IsSnapshotMount() const;
    ActorRef CreateKeyStore();
    std::shared_ptr<ConsistentKeyStoreBase> CreateConsistentKeyStore();
    ActorRef CreateSynchronizer();
    // Stops what exists of the three actors and forgets them; failures of a stop are logged and
    // the others still stopped.
    void StopCreatedActors() noexcept;

    ActorRef synchronizer;
    State state = State::Constructed;
};

} // namespace V3
