#pragma once

#include "Actors/ActorRef.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreParams.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/VersionedStoreRig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace V3Test {

// The authoritative store of node 0 and client stores that synchronise with it, in one process
// on a TestActorSystem: each client's key-store synchroniser has node 0's key-store actor itself
// as its hub side. Node 0 refuses every push that conflicts with what it holds ("Conflict
// resolution rejected!"); the client's run then fails, and its next pull settles the conflict
// locally and pushes the resolution. Every store lies in its own in-memory store inside the
// checksum layer, which outlives restarts of its actors. Nodes live as long as the rig.
class NodeZeroRig
{
public:
    struct Node
    {
        std::uint32_t id = 0;
        ConsistentMemStore store;
        ActorRef keyStore;
        ActorRef synchronizer;
    };

    // Node 0, started, its hub collector keeping deletion records for `retentionPeriodMs` and
    // saving a marker every `markerIntervalMs` of the system's virtual clock. The system must
    // outlive the rig.
    explicit NodeZeroRig(
        TestActorSystem& system,
        std::uint64_t retentionPeriodMs = V3::HubMetadataGC::DefaultRetentionPeriodMs,
        std::uint64_t markerIntervalMs = V3::HubMetadataGC::DefaultMarkerIntervalMs);
    ~NodeZeroRig();

    NodeZeroRig(const NodeZeroRig&) = delete;
    NodeZeroRig& operator=(const NodeZeroRig&) = delete;

    // The store parameters of node 0 and of a client, as their hosts build them; node 0's
    // collector reads the context, which must outlive the store.
    static V3::VersionedKeyStoreParams HubParams(std::shared_ptr<V3::ConsistentKeyStoreBase> store,
                                                 V3::HubMetadataGCContext* context);
    static V3::VersionedKeyStoreParams
    ClientParams(std::uint32_t nodeId, std::shared_ptr<V3::ConsistentKeyStoreBase> store);

    Node& Hub() { return *hub; }

    // A client with its key-store actor and synchroniser, both started; the synchroniser's
    // priority key spaces are 1, 6 and 7.
    Node& AddClient(std::uint32_t nodeId);

    // One local commit of a put or a delete of the user key.
    void Put(Node& node, const Tuple& key, const Tuple& value);
    void Delete(Node& node, const Tuple& key);

    // One run of the client's synchroniser; rethrows its failure.
    void Synchronize(Node& client);

    // The live user keys and values of the node's store, as text.
    std::map<std::string, std::string> LiveView(Node& node);

    // Stops the node's actors and starts them again over the same stored records.
    void Restart(Node& node);

private:
    void StartActors(Node& node);
    void StopActors(Node& node);

    TestActorSystem& system;
    BasicSettings hubSettings;
    V3::HubMetadataGCContext hubGcContext;
    std::unique_ptr<Node> hub;
    std::vector<std::unique_ptr<Node>> clients;
};

} // namespace V3Test
