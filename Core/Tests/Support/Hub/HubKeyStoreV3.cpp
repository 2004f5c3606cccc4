/*
 * Runs the hub's version-3 store as an actor, lets a test write to it as another node, forces a
 * collector iteration and dumps its records. A write goes through a per-node phantom, whose own
 * memory store and synchroniser exchange records with the hub's actor. The hub's store, its actor
 * and the phantoms share one actor system, and the public methods block the calling thread until
 * that system has answered. The text commands at the end parse their arguments and then call these
 * methods.
 */
#include "Support/Hub/HubKeyStoreV3.h"

#include "Actors/ExternalQuery.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "FileSystem/Client/V3/ShouldSnapshotKeyFunctor.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/SnapshotManager/SnapshotConfig.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Hub/HubFaults.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubStoreTask.h"
#include "Support/Hub/HubTimeSyncService.h"
#include "Support/V3/NodeZeroRig.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace HubTest {

namespace {

// Passed to every StopActor call here, for the phantoms' actors as well as the hub's own.
constexpr std::uint64_t V3StopSeconds = 30;
// First element of each key that WriteAs puts, so a dump limited to key space 1 includes those
// records.
constexpr std::uint8_t WriteAsSpace = 1;

// Every user key, or those of one key space.
TupleRange UserKeyRange(std::optional<std::uint8_t> space)
{
    // A given space bounds the second element: space 1 runs from (1, Min) to (1, Max). Without
    // one, the first element itself is bounded, which takes in every space.
    if (space)
    {
        return TupleRange(MakeTuple(*space, TupleElement::Min()),
                          MakeTuple(*space, TupleElement::Max()));
    }
    return TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()));
}

std::string VersionText(const Version& version)
{
    return std::to_string(version.GetNodeId()) + ":" + std::to_string(version.GetCounter());
}

// Sends the member function call to the actor as a message and blocks the calling thread for its
// result. An actor's own thread must not wait here, since the reply may need that very thread.
template <typename Method, typename... Args>
auto CallFromOutside(ActorSystem& system, const ActorRef& actor, Method method, Args&&... args)
{
    return AwaitFromOutside(
        system, ExternalQuery<>::SendCall(0, actor, method, std::forward<Args>(args)...));
}

// The hub's clock as the collector reads a wall clock.
class HubWallClock final : public WallClockProvider
{
public:
    // Shares the ownership of the hub's clock, so the clock lives as long as the collector context
    // that holds this adapter.
    explicit HubWallClock(std::shared_ptr<const HubClock> clock)
        : m_clock(std::move(clock))
    {}

    TimePoint Now() override
    {
        return TimePoint(std::chrono::microseconds(m_clock->NowMicroseconds()));
    }

private:
    const std::shared_ptr<const HubClock> m_clock;
};

} // namespace

// A client store of a node on the hub's system and its synchroniser, whose hub side is the hub's
// store itself.
struct HubKeyStoreV3::Phantom
{
    // The records stay in memory, so a phantom starts empty and learns the hub's state only by
    // synchronising. The key-store actor is created first because the synchroniser is built with a
    // reference to it.
    Phantom(ActorSystem& system, const std::string& name, std::uint32_t node, ActorRef hub)
        : system(system)
        , store(V3Test::NodeBackend::Memory, boost::filesystem::path())
    {
        V3::VersionedKeyStoreParams params = V3Test::NodeZeroRig::ClientParams(node, store.store);
        keyStore = system.CreateActorOf(system.GetDefaultDispatcher(), name, [params]() mutable {
            return V3::KeyStoreActor::Create(std::move(params));
        });
        // A local copy lets the factory below capture the reference by value, independent of this
        // object.
        const ActorRef local = keyStore;
        synchronizer = system.CreateActorOf(
            system.GetDefaultDispatcher(), name + "/Synchronizer", [local, hub, node] {
                return std::make_unique<V3::KeyStoreSynchronizer>(
                    local, hub, NodeId(node), V3::ConfigurationAccessor(),
                    std::vector<std::uint8_t>{1, 6, 7}, std::vector<Tuple>{});
            });
    }

    ~Phantom()
    {
        // The synchroniser goes first because it works on the key-store actor. The node store, a
        // member, is destroyed only after this body, when neither actor uses it any longer.
        system.StopActor(synchronizer, V3StopSeconds);
        system.StopActor(keyStore, V3StopSeconds);
    }

    ActorSystem& system;
    V3Test::NodeStore store;
    ActorRef keyStore;
    ActorRef synchronizer;
};

// For an empty folder the path still comes out as "v3", but it is then paired with the memory
// backend. The records open before the views and the actor that are built over them.
HubKeyStoreV3::HubKeyStoreV3(ActorSystem& system, const std::string& actorName,
                             const std::filesystem::path& folder,
                             std::shared_ptr<const HubClock> clock)
    : m_system(system)
    , m_actorName(actorName)
    , m_store(std::make_unique<V3Test::NodeStore>(
          folder.empty() ? V3Test::NodeBackend::Memory : V3Test::NodeBackend::Lmdb,
          boost::filesystem::path((folder / "v3").string())))
{
    // The defaults are kept in a member because the collector context points at it and
    // CollectGarbage hands the same object back after each forced iteration.
    m_gcSettings.Set("metadataGC.retentionPeriod", V3::HubMetadataGC::DefaultRetentionPeriodMs);
    m_gcSettings.Set("metadataGC.markerInterval", V3::HubMetadataGC::DefaultMarkerIntervalMs);
    m_gcContext.settings = &m_gcSettings;
    m_gcContext.wallClock = std::make_shared<HubWallClock>(std::move(clock));
    m_views = std::make_shared<HubSnapshotViews>(m_store->store, V3::ShouldSnapshotKeyFunctor());
    // The parameters carry the address of m_gcContext, so that member has to outlive the actor.
    V3::VersionedKeyStoreParams params =
        V3Test::NodeZeroRig::HubParams(m_store->store, &m_gcContext);
    // Only the prefix list is taken from these client parameters, which is why a null store will
    // do.
    params.optionalKeyPrefixes = V3Test::NodeZeroRig::ClientParams(1, nullptr).optionalKeyPrefixes;
    params.optionalKeyPrefixes.push_back(
        MakeTuple(static_cast<std::uint8_t>(V3::RecordKind::Snapshot)));
    // The factory moves from its own captured copy, so `params` stays intact for the marker prefix
    // that is read from it below.
    m_actor = system.CreateActorOf(system.GetDefaultDispatcher(), actorName, [params]() mutable {
        return V3::KeyStoreActor::Create(std::move(params));
    });
    // The snapshots the store holds and the hooks that keep their views come in one step of the
    // store: no transaction may land between them.
    const std::shared_ptr<HubSnapshotViews> views = m_views;
    // Node 0 settles differing collection markers of one object itself, as the node-0 rig does:
    // otherwise their writer is refused at every push and never synchronises.
    m_markerConflicts = V3Test::MarkerConflicts::Serve(system, actorName + "/MarkerConflicts",
                                                       params.gcMarkerPrefix);
    const std::shared_ptr<ActorRefBase> markerConflicts = m_markerConflicts;
    const Tuple markerPrefix = params.gcMarkerPrefix;
    RunOnStore<V3::KeyStoreActor>(
        system, m_actor, [views, markerConflicts, markerPrefix](V3::KeyStoreActor& actor) {
            SnapshotConfig snapshots(&actor, FilespaceVersion::V3);
            views->Load(snapshots.ListSnapshots());
            // The same views are hooked to both paths, so a snapshot record changes them whether
            // it was committed locally or came in from another node.
            actor.AddLocalUpdateHandler(views->Handler());
            actor.AddRemoteUpdateHandler(views->Handler());
            actor.RegisterResolutionStrategy(V3Test::MarkerConflicts::Filter(markerPrefix),
                                             markerConflicts);
        });
}

HubKeyStoreV3::~HubKeyStoreV3()
{
    // The phantoms' synchronisers refer to the hub's actor, so they stop before it. The records
    // close last, once no actor reads them. No lock is taken: no WriteAs may still be running.
    m_phantoms.clear();
    m_system.StopActor(m_actor, V3StopSeconds);
    m_system.StopActor(m_markerConflicts, V3StopSeconds);
    m_store.reset();
}

HubKeyStoreV3::Phantom& HubKeyStoreV3::PhantomOf(std::uint32_t node)
{
    const std::lock_guard lock(m_mutex);
    // Indexing inserts a null entry for a new node. If building the phantom throws, the entry
    // stays null and the next call tries again. Holding the lock throughout keeps two threads from
    // creating two actors of one name.
    std::unique_ptr<Phantom>& phantom = m_phantoms[node];
    if (!phantom)
    {
        phantom = std::make_unique<Phantom>(
            m_system, m_actorName + "/Phantom" + std::to_string(node), node, m_actor);
    }
    // The reference stays valid after the lock is released, because phantoms are held by pointer
    // and removed only in the destructor.
    return *phantom;
}

void HubKeyStoreV3::WriteAs(std::uint32_t node, const std::string& key, const std::string& value)
{
    if (node == 0)
    {
        throw std::invalid_argument("Node 0 is the hub itself, which writes nothing as a client");
    }
    Phantom& phantom = PhantomOf(node);
    // The phantom first learns what the hub holds, so that its write replaces the hub's record.
    CallFromOutside(m_system, phantom.synchronizer, &SynchronizerControl::Synchronize);
    const std::shared_ptr<TupleWriteBatch> batch =
        CallFromOutside(m_system, phantom.keyStore, &TupleKeyStore::CreateWriteBatch);
    batch->Put(MakeTuple(WriteAsSpace, key), MakeTuple(value));
    CallFromOutside(m_system, phantom.keyStore, &TupleKeyStore::Commit, batch);
    // The commit has reached only the phantom's own store; this second synchronisation carries it
    // to the hub.
    CallFromOutside(m_system, phantom.synchronizer, &SynchronizerControl::Synchronize);
}

void HubKeyStoreV3::CollectGarbage(std::uint64_t retentionMs)
{
    // The marker interval has to be above zero and below the retention, and no whole number lies
    // between 0 and 1.
    if (retentionMs == 1)
    {
        throw std::invalid_argument("A retention of 1 ms leaves no marker interval below it");
    }
    // A retention of 2 gives an interval of at most 1; a large one keeps the default interval.
    // Zero means no collection, so the default serves there too.
    const std::uint64_t interval =
        retentionMs == 0 ? V3::HubMetadataGC::DefaultMarkerIntervalMs
                         : std::min(V3::HubMetadataGC::DefaultMarkerIntervalMs, retentionMs - 1);
    // Lives on this stack frame and is passed by pointer, which works because each call below is
    // awaited before the next.
    BasicSettings once;
    once.Set("metadataGC.retentionPeriod", retentionMs);
    once.Set("metadataGC.markerInterval", interval);
    // As calls of the store's actor, not a task on its host: an iteration schedules the next one
    // through the actor. The configured settings come back at once, so the short interval that a
    // short retention needs schedules no iteration that is not already stale.
    CallFromOutside(m_system, m_actor, &V3::KeyStoreControl::UpdateGCSettings,
                    static_cast<Settings*>(&once));
    CallFromOutside(m_system, m_actor, &V3::KeyStoreControl::PerformGCIteration,
                    std::numeric_limits<std::uint64_t>::max());
    CallFromOutside(m_system, m_actor, &V3::KeyStoreControl::UpdateGCSettings,
                    static_cast<Settings*>(&m_gcSettings));
}

// Both lists are gathered in one step on the store's actor, so they describe the same state.
std::string HubKeyStoreV3::Dump(std::optional<std::uint8_t> space)
{
    const std::shared_ptr<V3::ConsistentKeyStoreBase> records = m_store->store;
    return RunOnStore<V3::KeyStoreActor>(
        m_system, m_actor, [records, space](V3::KeyStoreActor& actor) {
            Poco::JSON::Array live;
            // The live records come through the actor's iterator, whereas the index below is read
            // straight from the underlying records.
            for (auto iterator = actor.GetIterator(KeyRangeQuery(UserKeyRange(space)));
                 iterator->IsValid(); iterator->MoveNext())
            {
                Poco::JSON::Object record;
                record.set("key", ToValidUtf8(ConstTuple(iterator->GetKey()).ToString()));
                record.set("value", ToValidUtf8(ConstTuple(iterator->GetValue()).ToString()));
                live.add(record);
            }
            Poco::JSON::Array index;
            const Tuple indexSpace =
                MakeTuple(static_cast<std::uint8_t>(V3::RecordKind::VersionIndex));
            for (auto iterator = records->GetIterator(MakePrefixKeyRange(indexSpace));
                 iterator->IsValid(); iterator->MoveNext())
            {
                const ConstTuple key(iterator->GetKey());
                const ConstTuple userKey = V3::GetRecordUserKey(key);
                // The index is scanned whole, so the key space is checked entry by entry. The
                // order of the tests matters: the element must exist and be a UInt8 before its
                // word is compared.
                if (space &&
                    (userKey.IsEmpty() || userKey.Get(0).GetType() != TupleElementType::UInt8 ||
                     userKey.Get(0).GetWord() != *space))
                {
                    continue;
                }
                Poco::JSON::Object entry;
                entry.set("version", VersionText(V3::GetRecordVersion(key)));
                entry.set("key", ToValidUtf8(userKey.ToString()));
                entry.set("creationTime", VersionText(V3::GetRecordCreationTime(key)));
                const MemRange kind = iterator->GetValue();
                // A value that is not exactly one byte is shown as kind 0. The cast through
                // uint8_t keeps a byte such as 200 at 200 where plain char is signed.
                entry.set("kind",
                          kind.GetSize() == 1
                              ? static_cast<unsigned>(static_cast<std::uint8_t>(kind.GetData()[0]))
                              : 0U);
                // Only a key with a fifth element carries a snapshot id; for the others the field
                // is left out.
                if (key.Count() > 4)
                {
                    entry.set("snapshot", static_cast<unsigned>(key.Get(4).GetWord()));
                }
                index.add(entry);
            }
            Poco::JSON::Object all;
            all.set("live", live);
            all.set("index", index);
            std::ostringstream text;
            all.stringify(text);
            return text.str();
        });
}

// Asks the actor and waits, so the caller's thread must not be one of the hub's actors.
VersionVector HubKeyStoreV3::SyncTime()
{
    return CallFromOutside(m_system, m_actor, &V3::KeyStoreUpdater::GetSyncTime);
}

// Splits at the first two blanks only, so the value may contain blanks: "2 k a b" gives node 2,
// key "k" and value "a b". With "2 k" no blank follows the key, and the command is refused.
std::string RunV3WriteAsCommand(HubKeyStoreV3& store, std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    const std::size_t nodeEnd = text.find_first_of(" \t");
    const std::string_view rest =
        nodeEnd == std::string_view::npos ? std::string_view() : TrimmedText(text.substr(nodeEnd));
    const std::size_t keyEnd = rest.find_first_of(" \t");
    if (nodeEnd == std::string_view::npos || keyEnd == std::string_view::npos)
    {
        throw HubCommandError("write-as needs a node, a key and a value");
    }
    const auto node =
        ParseWholeNumber<std::uint32_t>(text.substr(0, nodeEnd), "write-as: the node", 1);
    store.WriteAs(node, std::string(rest.substr(0, keyEnd)),
                  std::string(TrimmedText(rest.substr(keyEnd))));
    return "OK";
}

std::string RunV3GcCommand(HubKeyStoreV3& store, std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    if (text.empty())
    {
        throw HubCommandError("gc needs the retention in milliseconds on a version-3 filespace");
    }
    const auto retention = ParseWholeNumber<std::uint64_t>(text, "gc: the retention", 0);
    // Checked ahead of CollectGarbage, so that the user of the command gets a HubCommandError and
    // not the std::invalid_argument thrown there.
    if (retention == 1)
    {
        throw HubCommandError("gc: the retention is 0 (no collection) or at least 2 ms");
    }
    store.CollectGarbage(retention);
    return "OK";
}

// No argument dumps every key space, which differs from "0", the space numbered zero.
std::string RunV3DumpCommand(HubKeyStoreV3& store, std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    if (text.empty())
    {
        return store.Dump(std::nullopt);
    }
    return store.Dump(ParseWholeNumber<std::uint8_t>(text, "dump: the key space", 0));
}

} // namespace HubTest
