#pragma once

// The stand-in hub's authoritative store of a version-3 filespace (key stack 1): a versioned key
// store of node 0 in its key-store actor on the hub's system, over a memory store or an LMDB
// database in "<folder>/v3" that outlives the hub's process, with the parameters the node-0 rig
// gives its hub (NodeZeroRig.h: the hub collector, conflicts that no strategy settles refused)
// and the optional key prefixes of the clients plus (3), so that snapshot records reach only the
// nodes that ask for them. Its update hooks keep the views of the snapshots
// (HubSnapshotViews.h) that the hub's snapshot records name.
//
// Besides "KeyStoreService" the test reaches it through phantom clients (a client store of a
// node with its synchroniser, on the hub's system), one collector iteration of a given retention
// and a dump of its records.

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Common/FileSpace/VersionVector.h"
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Support/Hub/HubSnapshotViews.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace V3Test {
class NodeStore;
}

namespace HubTest {

class HubClock;

class HubKeyStoreV3
{
public:
    // The actor is named `actorName`; an empty folder keeps the records in memory. The collector
    // stamps its markers with the hub's clock: on a test actor system that is its virtual clock,
    // so a test decides when a marker has grown older than a retention. Blocks until the store
    // serves and its snapshot views are in place. Throws when the folder cannot be opened or what
    // it keeps is damaged.
    HubKeyStoreV3(ActorSystem& system, const std::string& actorName,
                  const std::filesystem::path& folder, std::shared_ptr<const HubClock> clock);
    // Stops the phantoms, then the store's actor, then closes the records.
    ~HubKeyStoreV3();

    HubKeyStoreV3(const HubKeyStoreV3&) = delete;
    HubKeyStoreV3& operator=(const HubKeyStoreV3&) = delete;

    ActorSystem& System() { return m_system; }
    // The store's actor: V3::KeyStoreActor.
    const ActorRef& Actor() const { return m_actor; }
    const HubSnapshotViews& Views() const { return *m_views; }

    // The node's phantom puts the text key under (uint8 1, key) with the value (value) in one
    // transaction of its own and then synchronises with the hub's store (pull, then push).
    // Node 0 is the hub itself (std::invalid_argument). Thread-safe; not from the hub's actors.
    void WriteAs(std::uint32_t node, const std::string& key, const std::string& value);

    // One iteration of the collector now: it saves a marker and, unless the retention is 0,
    // removes the deletion records up to the newest marker older than `retentionMs` (so a
    // deletion goes once a marker saved after it is that old); later iterations keep the
    // configured retention. Throws std::invalid_argument for a retention of 1, which no marker
    // interval fits below.
    void CollectGarbage(std::uint64_t retentionMs);

    // The live records (user key and value as tuple texts) and the version index (version, user
    // key, creation time, kind byte and, for a snapshot record, its snapshot id) as one JSON line:
    // {"live":[{"key":K,"value":V},...],"index":[{"version":"n:c","key":K,"creationTime":"n:c",
    // "kind":k[,"snapshot":id]},...]}, each in store order, limited to the user keys of key space
    // `space` when one is given; texts as ToValidUtf8 makes them.
    std::string Dump(std::optional<std::uint8_t> space);

    // The store's sync time.
    VersionVector SyncTime();

private:
    struct Phantom;

    Phantom& PhantomOf(std::uint32_t node);

    ActorSystem& m_system;
    std::string m_actorName;
    std::unique_ptr<V3Test::NodeStore> m_store;
    BasicSettings m_gcSettings;
    V3::HubMetadataGCContext m_gcContext;
    std::shared_ptr<HubSnapshotViews> m_views;
    ActorRef m_actor;
    ActorRef m_markerConflicts;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::unique_ptr<Phantom>> m_phantoms;
};

// The commands "write-as <node> <key> <value>", "gc <retention ms>" and "dump [<key space>]" on
// the version-3 store (HubCommands.h). Throw HubCommandError for bad arguments.
std::string RunV3WriteAsCommand(HubKeyStoreV3& store, std::string_view arguments);
std::string RunV3GcCommand(HubKeyStoreV3& store, std::string_view arguments);
std::string RunV3DumpCommand(HubKeyStoreV3& store, std::string_view arguments);

} // namespace HubTest
