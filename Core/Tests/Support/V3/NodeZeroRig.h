#pragma once

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreParams.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/VersionedStoreRig.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace V3Test {

// One LMDB database in `folder` inside the checksum layer; `problems` collects what the checksum
// layer reports as it opens. The folder is created when missing.
struct LmdbDatabase
{
    std::shared_ptr<LMDBStore> lmdb;
    std::shared_ptr<V3::ConsistentKeyStore> store;
    std::vector<std::string> problems;

    explicit LmdbDatabase(const boost::filesystem::path& folder);
    // The checksum layer writes its record on the way out, before the database closes.
    ~LmdbDatabase();

    LmdbDatabase(const LmdbDatabase&) = delete;
    LmdbDatabase& operator=(const LmdbDatabase&) = delete;
};

enum class NodeBackend
{
    Memory,
    Lmdb,
};

std::ostream& operator<<(std::ostream& out, NodeBackend backend);

// The records of one node inside the checksum layer: in memory, or in an LMDB database of its own
// folder.
class NodeStore
{
public:
    // `folder` is used only by the LMDB backend.
    NodeStore(NodeBackend backend, boost::filesystem::path folder);
    ~NodeStore();

    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    std::shared_ptr<V3::ConsistentKeyStore> store;

    // The text forms of every key of the kind, in store order.
    std::vector<std::string> Keys(V3::RecordKind kind);

    // Starts over with a new empty store; no actor may hold the old one.
    void Reset();

    // The layout's invariants and a clean reopen of the checksum layer (and, over LMDB, what the
    // layer reported when the database opened); the texts of what fails.
    std::vector<std::string> FindProblems();

private:
    void Open();
    void Close();

    NodeBackend backend;
    boost::filesystem::path folder;
    std::optional<ConsistentMemStore> memory;
    std::unique_ptr<LmdbDatabase> database;
};

// Node 0's settlement of two differing collection markers of one object. Node 0 treats every
// change of a marker it holds as a conflict, even one written after its marker was seen, since
// the collector may already act on it; without a settlement the writer keeps its own marker,
// pushes it again and is refused at every run. Both markers name the same object for collection,
// so the richer one stands: a descriptor marker carries the object's header size, which a data
// marker (type only) cannot give, and a delete stands over a put, since an unmarked object only
// stays. Equal kinds keep the marker node 0 holds. A transaction that also conflicts outside the
// markers is left alone, so node 0 refuses it as any other conflicting push.
class MarkerConflicts : public CallableActor<ResolutionStrategy>
{
public:
    explicit MarkerConflicts(Tuple markerPrefix);

    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

    // A new actor `name` that serves the settlement of the markers under `markerPrefix`; its
    // owner registers it with node 0's store for `Filter` (markerPrefix) and stops it after the
    // store.
    static ActorRef Serve(ActorSystem& system, const std::string& name, const Tuple& markerPrefix);
    // Whether a user key is a marker under `markerPrefix`.
    static std::function<bool(const ConstTuple&)> Filter(Tuple markerPrefix);

private:
    Tuple markerPrefix;
};

// The authoritative store of node 0 and client stores that synchronise with it, in one process
// on a TestActorSystem: each client's key-store synchroniser has node 0's key-store actor itself
// as its hub side. Node 0 refuses every push that conflicts with what it holds ("Conflict
// resolution rejected!"), except differing collection markers, which it settles itself
// (`MarkerConflicts`); the client's run then fails, and its next pull settles the conflict
// locally and pushes the resolution. Every store lies in its own in-memory store or LMDB
// database (in a scratch folder of the rig's) inside the checksum layer, which outlives restarts
// of its actors. Nodes live as long as the rig.
class NodeZeroRig
{
public:
    struct Node
    {
        Node(std::uint32_t id, NodeBackend backend, const boost::filesystem::path& folder);

        std::uint32_t id = 0;
        NodeStore store;
        ActorRef keyStore;
        ActorRef synchronizer;
        // Node 0's settlement of differing collection markers; none on a client.
        ActorRef markerConflicts;
    };

    // Node 0, started, its hub collector keeping deletion records for `retentionPeriodMs` and
    // saving a marker every `markerIntervalMs` of the system's virtual clock. The system must
    // outlive the rig.
    explicit NodeZeroRig(
        TestActorSystem& system, NodeBackend backend = NodeBackend::Memory,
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
    // One local commit that deletes `from` and puts its value under `to`; throws
    // std::invalid_argument, changing nothing, when `from` has no live value.
    void Rename(Node& node, const Tuple& from, const Tuple& to);

    // One run of the client's synchroniser; rethrows its failure.
    void Synchronize(Node& client);

    // The live user keys and values of the node's store, as text.
    std::map<std::string, std::string> LiveView(Node& node);

    // Stops the node's actors and starts them again over the same stored records.
    void Restart(Node& node);
    // Stops the node's actors, replaces its store with an empty one and starts them again, as
    // when a client's store is lost and rebuilt.
    void RebuildEmpty(Node& node);

private:
    void StartActors(Node& node);
    void StopActors(Node& node);

    TestActorSystem& system;
    NodeBackend backend;
    ScopedTempFolder folder;
    BasicSettings hubSettings;
    V3::HubMetadataGCContext hubGcContext;
    std::unique_ptr<Node> hub;
    std::vector<std::unique_ptr<Node>> clients;
};

} // namespace V3Test
