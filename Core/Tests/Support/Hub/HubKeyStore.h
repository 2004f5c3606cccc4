#pragma once

// The stand-in hub's authoritative metadata store: the client tests' stand-in hub store (node 0,
// StandInHub.h) on the hub's actor system, over a memory key store or an LMDB one in a folder of
// its own, which "KeyStoreService" (HubKeyStoreService.h) reaches through the hub link. With a
// folder the store, the hub's epoch table and its atomic counters outlive the hub's process: the
// records and the sync times come back from the store, the epoch table and the counters from
// their own LMDB environment beside it.
//
// Besides the service the test reaches the store through phantom clients (a client store of a
// node on the hub's own store, HubKeyStoreClient.h), a GC time that passes the clients, and a
// dump of the authoritative records.

#include "Actors/ActorSystem.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/KeySpace.h"
#include "Support/Hub/HubAtomicCounterService.h"
#include "Support/Hub/HubEpochService.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class KeyStore;
class LMDBStore;
class StandInHub;

namespace HubTest {

class HubKeyStoreClient;

class HubKeyStore
{
public:
    // On the hub's system, which must outlive the store. An empty folder keeps everything in
    // memory; otherwise "<folder>/meta" holds the records and "<folder>/epochs" the epoch table
    // and the atomic counters, which are restored into `epochs` and `counters` and kept there
    // from then on. The store keeps the backward records of the forward records in the layout of
    // `filespaceVersion` (HubPathIndex.h). Throws when a folder cannot be opened or what it keeps
    // is damaged.
    HubKeyStore(ActorSystem& system, const std::filesystem::path& folder,
                std::shared_ptr<HubEpochTable> epochs, std::shared_ptr<HubCounterTable> counters,
                FilespaceVersion filespaceVersion);
    // Stops the phantoms and the store's actor, then closes the key stores.
    ~HubKeyStore();

    HubKeyStore(const HubKeyStore&) = delete;
    HubKeyStore& operator=(const HubKeyStore&) = delete;

    // A new hub link, for an actor of the hub's system.
    std::unique_ptr<AwaitableSyncStoreAdapter> Link() const;
    StandInHub& Hub() { return *m_hub; }

    // The phantom client store of the node, made on first use and kept while the store lives.
    // Thread-safe.
    HubKeyStoreClient& Phantom(std::uint32_t node);

    // From now on every answer carries as its start a GC time one past the hub's current time,
    // so that every client's metadata is stale. Blocks until the hub's actor has taken it.
    void PassGC();

    // Copies the kept epoch table and atomic counters into `destination`, a folder without a
    // database, so that a hub served from a copy of the store hands out no node index twice.
    // Throws std::logic_error for a store kept in memory.
    void BackUpKept(const std::filesystem::path& destination);

    // The records of the key space as one JSON line:
    // {"space":S,"records":[{"key":"<key text>","value":"<value text>"},...]}, in key order,
    // each ill-formed UTF-8 byte sequence of a text printed as '?' (ToValidUtf8). Blocks until the
    // hub's actor has read them.
    std::string Dump(KeySpace space);

private:
    ActorSystem& m_system;
    std::shared_ptr<KeyStore> m_keyStore;
    std::shared_ptr<LMDBStore> m_epochStore;
    std::unique_ptr<StandInHub> m_hub;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::unique_ptr<HubKeyStoreClient>> m_phantoms;
};

// What "GetVersion" answers: the program version and the filespace's key stack. Thread-safe.
class HubVersionAnswer
{
public:
    explicit HubVersionAnswer(std::uint16_t keyStack);

    // The result tuple: ((major, minor, build), key stack), as ParseKeyStackVersionRecord reads it.
    std::string ResultBytes() const;

    // The commands "version [<major>.<minor>.<build>]" and "key-stack [<n>]" (HubCommands.h):
    // with an argument they set what "GetVersion" answers and reply "OK", without one they reply
    // {"version":"3.7.8299"} or {"keyStack":3}. Throw HubCommandError for a bad argument.
    std::string RunVersionCommand(std::string_view arguments);
    std::string RunKeyStackCommand(std::string_view arguments);

private:
    mutable std::mutex m_mutex;
    std::uint8_t m_major;
    std::uint8_t m_minor;
    std::uint32_t m_build;
    std::uint16_t m_keyStack;
};

// The commands "write-as <node> <key> <value>" (the phantom of the node puts the text key and
// value and pushes them at once), "gc" and "dump [<key space>]" (1, the file-system data, when
// none is given). Throw HubCommandError for bad arguments.
std::string RunWriteAsCommand(HubKeyStore& store, std::string_view arguments);
std::string RunGcCommand(HubKeyStore& store, std::string_view arguments);
std::string RunDumpCommand(HubKeyStore& store, std::string_view arguments);

} // namespace HubTest
