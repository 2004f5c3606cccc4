/*
 * Runs a small cluster for tests: a hub with node id 0 and any number of clients, each with a
 * store in memory or in LMDB and actors on top of it. Clients synchronize with the hub's key
 * store, and the hub has a further actor that settles conflicts on marker keys. Test operations go
 * through the actors, not directly to the stores. Stores outlive the actors using them: actors are
 * stopped before a store is reset, and started again afterwards.
 */
#include "Support/V3/NodeZeroRig.h"

#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/V3/LayoutInvariants.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace V3Test {

namespace {

// For kind 1 this gives (1, (133, Any, Any)): the kind, then a nested tuple with only its first
// element fixed.
Tuple MakeOptionalPrefix(std::uint8_t kind)
{
    return MakeTuple(kind, MakeTuple(std::uint8_t(133), TupleElement::Any(), TupleElement::Any()));
}

// The pointer type of a marker's value, 2 for a descriptor; a value without one is no descriptor.
bool IsDescriptorMarker(const Tuple& value)
{
    const ConstTuple marker(value);
    // The order matters: an empty tuple has no element 0, and the word is read only once the type
    // is known to be UInt8.
    return marker.Count() > 0 && marker.Get(0).GetType() == TupleElementType::UInt8 &&
           marker.Get(0).GetWord() == 2;
}

// An update that is not a Put wins, ours being looked at first. Between two Puts theirs wins only
// if it alone is a descriptor: with pointer types 1 (ours) and 2 (theirs) theirs is taken, with 2
// and 2 ours. The result refers to one of the arguments, so the caller must copy it while they
// live.
const KeyValueUpdate& MarkerWinner(const KeyValueUpdate& ours, const KeyValueUpdate& theirs)
{
    if (ours.kind != KeyStoreOperation::Put)
    {
        return ours;
    }
    if (theirs.kind != KeyStoreOperation::Put)
    {
        return theirs;
    }
    return IsDescriptorMarker(theirs.value) && !IsDescriptorMarker(ours.value) ? theirs : ours;
}

} // namespace

MarkerConflicts::MarkerConflicts(Tuple markerPrefix)
    : markerPrefix(std::move(markerPrefix))
{}

std::vector<TransactionUpdates>
MarkerConflicts::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    // As the default resolution: their other updates, then one winner per key, all stamped
    // with no version so that node 0 commits them as its own.
    TransactionUpdates resolved = conflicts.GetTheirUpdates(false);
    for (const auto& [ours, theirs] : conflicts.GetConflicts())
    {
        if (!V3::StartsWithPrefix(ours.key, markerPrefix))
        {
            // One conflict outside the marker prefix abandons the whole resolution: the result is
            // an empty list, not a list holding the updates gathered so far.
            return {};
        }
        resolved.push_back(MarkerWinner(ours, theirs));
    }
    for (KeyValueUpdate& update : resolved)
    {
        update.version = Version();
    }
    // The single element is one transaction holding the merged updates.
    return {std::move(resolved)};
}

std::function<bool(const ConstTuple&)> MarkerConflicts::GetConflictFilter() const
{
    return Filter(markerPrefix);
}

// The closure owns its prefix, so it stays usable after the caller's tuple or a MarkerConflicts
// object is gone. StartActors registers this same test with the hub, which keeps the registration
// in step with what ResolveConflict accepts.
std::function<bool(const ConstTuple&)> MarkerConflicts::Filter(Tuple markerPrefix)
{
    return [markerPrefix = std::move(markerPrefix)](const ConstTuple& key) {
        return V3::StartsWithPrefix(key, markerPrefix);
    };
}

ActorRef MarkerConflicts::Serve(ActorSystem& system, const std::string& name,
                                const Tuple& markerPrefix)
{
    // The prefix is captured by value because the factory may run after Serve has returned.
    return system.CreateActorOf(system.GetDefaultDispatcher(), name, [markerPrefix] {
        return std::make_unique<MarkerConflicts>(markerPrefix);
    });
}

// LMDB must be open before the consistent layer is built on it, and the result of Open tells that
// layer whether it starts on a new database or on existing data.
LmdbDatabase::LmdbDatabase(const boost::filesystem::path& folder)
    : lmdb(std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>()))
{
    const bool created = lmdb->Open(folder, PersistentKeyStore::ResourcePolicy::Keep) ==
                         PersistentKeyStore::OpenResult::Created;
    V3::ConsistentKeyStoreParams params;
    params.isNew = created;
    params.keyStore = lmdb;
    params.version = ExecutableVersion::SemVer(1, 25, 0);
    // The callback holds this, so the object must stay at its address while the store lives;
    // NodeStore keeps it behind a unique_ptr.
    params.corruptionCallback = [this](KeyStoreCorruptionError error, const std::string& text) {
        problems.push_back(std::to_string(static_cast<int>(error)) + ": " + text);
    };
    store = std::make_shared<V3::ConsistentKeyStore>(std::move(params));
}

LmdbDatabase::~LmdbDatabase()
{
    // The layer is released while LMDB is still open. A copy of the pointer held elsewhere would
    // keep the layer alive past Close, so users must let go of theirs first.
    store.reset();
    lmdb->Close();
}

std::ostream& operator<<(std::ostream& out, NodeBackend backend)
{
    return out << (backend == NodeBackend::Memory ? "Memory" : "Lmdb");
}

NodeStore::NodeStore(NodeBackend backend, boost::filesystem::path folder)
    : backend(backend)
    , folder(std::move(folder))
{
    Open();
}

NodeStore::~NodeStore()
{
    Close();
}

// Expects a closed store. For LMDB it picks up whatever the folder already holds, while the memory
// backend starts with a new object.
void NodeStore::Open()
{
    if (backend == NodeBackend::Memory)
    {
        memory.emplace();
        store = memory->store;
        return;
    }
    database = std::make_unique<LmdbDatabase>(folder);
    store = database->store;
}

void NodeStore::Close()
{
    // Drops this extra reference first, so that it does not keep the store alive while its owner
    // below is destroyed. Calling Close again does nothing.
    store.reset();
    memory.reset();
    database.reset();
}

// Closing comes first because the LMDB files are in use until then. The memory backend has no
// folder to remove, as its content goes with the object.
void NodeStore::Reset()
{
    Close();
    if (backend == NodeBackend::Lmdb)
    {
        boost::filesystem::remove_all(folder);
    }
    Open();
}

std::vector<std::string> NodeStore::Keys(V3::RecordKind kind)
{
    return RecordKeys(*store, kind);
}

// Needs an open store. For LMDB it joins three sources: corruption reported since opening,
// breaches of the layout, and the findings of a second checksum layer.
std::vector<std::string> NodeStore::FindProblems()
{
    if (memory)
    {
        return memory->FindProblems();
    }
    // A copy, so the recorded problems are still there for a later call.
    std::vector<std::string> problems = database->problems;
    for (std::string& breach : CheckLayoutInvariants(*store))
    {
        problems.push_back(std::move(breach));
    }
    for (std::string& report : ReopenChecksumLayer(database->lmdb))
    {
        problems.push_back(std::move(report));
    }
    return problems;
}

// Each node has its own folder, such as "node-0" for the hub and "node-3" for client 3, so ids
// must be unique within a rig.
NodeZeroRig::Node::Node(std::uint32_t id, NodeBackend backend,
                        const boost::filesystem::path& folder)
    : id(id)
    , store(backend, folder / ("node-" + std::to_string(id)))
{}

NodeZeroRig::NodeZeroRig(TestActorSystem& system, NodeBackend backend,
                         std::uint64_t retentionPeriodMs, std::uint64_t markerIntervalMs)
    : system(system)
    , backend(backend)
    , hub(std::make_unique<Node>(0, backend, folder.Path()))
{
    // Settings and clock are complete before the hub starts, because its key store receives a
    // pointer to hubGcContext. The context and hubSettings must stay in place until that actor has
    // stopped.
    hubSettings.Set("metadataGC.retentionPeriod", retentionPeriodMs);
    hubSettings.Set("metadataGC.markerInterval", markerIntervalMs);
    hubGcContext.settings = &hubSettings;
    hubGcContext.wallClock = std::make_shared<VirtualWallClock>(system);
    StartActors(*hub);
}

NodeZeroRig::~NodeZeroRig()
{
    // Clients stop first, since their synchronizers refer to the hub's key store.
    for (auto& client : clients)
    {
        StopActors(*client);
    }
    StopActors(*hub);
}

V3::VersionedKeyStoreParams
NodeZeroRig::HubParams(std::shared_ptr<V3::ConsistentKeyStoreBase> store,
                       V3::HubMetadataGCContext* context)
{
    V3::VersionedKeyStoreParams params;
    params.keyStore = std::move(store);
    params.nodeId = 0;
    params.gcKind = 2;
    params.hubGcContext = context;
    params.rejectUnresolvedConflicts = 1;
    // The same prefix as in ClientParams; the hub also uses it to choose the conflicts that
    // MarkerConflicts handles.
    params.gcMarkerPrefix = MakeTuple(std::uint8_t(2), std::uint8_t(2));
    return params;
}

V3::VersionedKeyStoreParams
NodeZeroRig::ClientParams(std::uint32_t nodeId, std::shared_ptr<V3::ConsistentKeyStoreBase> store)
{
    V3::VersionedKeyStoreParams params;
    params.keyStore = std::move(store);
    params.nodeId = nodeId;
    params.gcKind = 1;
    params.optionalKeyPrefixes = {MakeOptionalPrefix(1), MakeOptionalPrefix(2)};
    params.gcMarkerPrefix = MakeTuple(std::uint8_t(2), std::uint8_t(2));
    return params;
}

// The id must not be 0, which StartActors takes for the hub. Nodes are held by pointer, so the
// returned reference stays valid when more clients are added.
NodeZeroRig::Node& NodeZeroRig::AddClient(std::uint32_t nodeId)
{
    clients.push_back(std::make_unique<Node>(nodeId, backend, folder.Path()));
    Node& client = *clients.back();
    StartActors(client);
    return client;
}

void NodeZeroRig::StartActors(Node& node)
{
    const std::string suffix = std::to_string(node.id);
    V3::VersionedKeyStoreParams params = node.id == 0 ? HubParams(node.store.store, &hubGcContext)
                                                      : ClientParams(node.id, node.store.store);
    // The lambda moves from its own copy, so the local params still has the marker prefix needed
    // below.
    node.keyStore = system.CreateActorOf(
        system.GetDefaultDispatcher(), "GlobalKeystore" + suffix,
        [params]() mutable { return V3::KeyStoreActor::Create(std::move(params)); });
    // Lets the key store actor start before other actors or calls depend on it.
    system.RunUntilIdle();
    if (node.id == 0)
    {
        node.markerConflicts =
            MarkerConflicts::Serve(system, "MarkerConflicts" + suffix, params.gcMarkerPrefix);
        system.RunUntilIdle();
        ActorsTest::Call(system, node.keyStore, &ConflictResolvable::RegisterResolutionStrategy,
                         MarkerConflicts::Filter(params.gcMarkerPrefix),
                         std::shared_ptr<ActorRefBase>(node.markerConflicts));
        return;
    }
    const ActorRef local = node.keyStore;
    // Taken when the client starts, so the hub must already be running. Starting the hub again
    // does not renew the reference in existing clients.
    const ActorRef remote = hub->keyStore;
    const std::uint32_t nodeId = node.id;
    node.synchronizer = system.CreateActorOf(
        system.GetDefaultDispatcher(), "KeyStoreSynchronizer" + suffix, [local, remote, nodeId] {
            return std::make_unique<V3::KeyStoreSynchronizer>(
                local, remote, NodeId(nodeId), V3::ConfigurationAccessor(),
                std::vector<std::uint8_t>{1, 6, 7}, std::vector<Tuple>{});
        });
    system.RunUntilIdle();
}

void NodeZeroRig::StopActors(Node& node)
{
    // The synchronizer goes before the key store it works with. Empty references are skipped, as
    // the hub has no synchronizer and a client no conflict actor, and resetting each one makes a
    // second call harmless.
    for (ActorRef* actor : {&node.synchronizer, &node.keyStore, &node.markerConflicts})
    {
        if (*actor)
        {
            system.StopActor(*actor, 10);
            actor->reset();
        }
    }
}

// Keeps the stored data and the open store; only the actors are replaced. They reuse their names,
// so the old ones have to be stopped first.
void NodeZeroRig::Restart(Node& node)
{
    StopActors(node);
    StartActors(node);
}

// The actors must be gone before Reset closes the store beneath them.
void NodeZeroRig::RebuildEmpty(Node& node)
{
    StopActors(node);
    node.store.Reset();
    StartActors(node);
}

void NodeZeroRig::Put(Node& node, const Tuple& key, const Tuple& value)
{
    auto batch = ActorsTest::Call(system, node.keyStore, &TupleKeyStore::CreateWriteBatch);
    batch->Put(key, value);
    ActorsTest::Call(system, node.keyStore, &TupleKeyStore::Commit, batch);
}

void NodeZeroRig::Delete(Node& node, const Tuple& key)
{
    auto batch = ActorsTest::Call(system, node.keyStore, &TupleKeyStore::CreateWriteBatch);
    batch->Delete(key);
    ActorsTest::Call(system, node.keyStore, &TupleKeyStore::Commit, batch);
}

// Moves a value by deleting the old key and putting the new one in a single batch, so both changes
// are committed together. The value is found by scanning the live entries and comparing keys as
// text.
void NodeZeroRig::Rename(Node& node, const Tuple& from, const Tuple& to)
{
    // The block ends the iterator's life before the commit.
    auto batch = ActorsTest::Call(system, node.keyStore, &TupleKeyStore::CreateWriteBatch);
    {
        const KeyRangeQuery everything(
            TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
        auto iterator =
            ActorsTest::Call(system, node.keyStore, &TupleKeyStore::GetIterator, everything);
        const std::string wanted = from.ToString();
        while (iterator->IsValid() && ConstTuple(iterator->GetKey()).ToString() != wanted)
        {
            iterator->MoveNext();
        }
        if (!iterator->IsValid())
        {
            // Thrown before the commit, so a failed rename changes nothing in the store.
            throw std::invalid_argument("No live value to rename at " + wanted);
        }
        batch->Delete(from);
        batch->Put(to, ConstTuple(iterator->GetValue()));
    }
    ActorsTest::Call(system, node.keyStore, &TupleKeyStore::Commit, batch);
}

// Meant for clients only, as StartActors gives the hub no synchronizer.
void NodeZeroRig::Synchronize(Node& client)
{
    ActorsTest::Call(system, client.synchronizer, &SynchronizerControl::Synchronize);
}

// Keys and values become text, so the views of two nodes can be compared with == and printed when
// they differ. The map sorts by that text, not in the order of the store.
std::map<std::string, std::string> NodeZeroRig::LiveView(Node& node)
{
    std::map<std::string, std::string> view;
    const KeyRangeQuery everything(
        TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
    auto iterator =
        ActorsTest::Call(system, node.keyStore, &TupleKeyStore::GetIterator, everything);
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        view.emplace(ConstTuple(iterator->GetKey()).ToString(),
                     ConstTuple(iterator->GetValue()).ToString());
    }
    return view;
}

} // namespace V3Test
