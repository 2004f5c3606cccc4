#pragma once

// The metadata services of one filespace on the client: the local metadata key store
// "GlobalKeystore" (the LMDB database "metadb/data.mdb" of the state folder under a client
// metadata store actor that synchronises it with the hub) and the proxy "RemoteKeystore" to the
// hub's "KeyStoreService". The filespace client makes one host per metadata environment through
// CreateMetadataServicesHost, reads its three references, drives it at fixed points of its start
// and stop and finally calls StopActors and destroys it.
//
//     auto host = CreateMetadataServicesHost(params); // proxy, then the checked local store
//     host->UpgradePrincipals();
//     host->SetUpMetaStore();
//     host->StartServices(configManager);
//     ...
//     host->StopServices();
//     host->StopActors();
//
// Every operation runs on the filespace client's calling thread, outside the actor system, and
// blocks on the actors it asks (priority 0); the host has no lock and checks no order. An
// operation that fails passes the actor's exception on and changes nothing of the host.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/PersistentKeyStore.h"

#include <Poco/Path.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class Actor;
class ActorSystem;
class BasicSettings;
class Node;
struct ClientMetaStoreParams;

namespace Poco::Util {
class AbstractConfiguration;
} // namespace Poco::Util

// What the host reads of its filespace client's environment; the client owns it and keeps it
// alive while the host lives.
struct MetadataServicesEnvironment
{
    ActorSystem* actorSystem = nullptr;
    // The filespace's state folder; the store folder lies in it.
    Poco::Path stateFolder;
    // The process configuration ("disableMetadataIntegrityCheck").
    const Poco::Util::AbstractConfiguration* configuration = nullptr;
    // 1: the local state starts empty (the store folder is emptied before it opens).
    std::uint8_t resourcePolicy = 0;
    // Shows start-up progress to the user: a status code (0 while starting) and a text.
    std::function<void(std::uint8_t status, const std::string& text)> startupStatus;
};

// Property name to text; every pair travels with the "FilespaceConnected" telemetry event.
using TelemetryProperties = std::map<std::string, std::string>;

// What the filespace client gathers for the host. The host keeps a copy; every pointer must
// outlive the host.
struct MetadataServicesParams
{
    const MetadataServicesEnvironment* environment = nullptr;
    // Critical paths and failure handlers.
    FilespaceStartupGuard* startupGuard = nullptr;
    // The key store's folder inside the state folder.
    std::string storeName = "metadb";
    // The identity read from the node file.
    const Node* node = nullptr;
    // The filespace's "ServerSession", twice: the proxy's heartbeat and session-token sources.
    ActorRef serverSession;
    ActorRef serverSessionSecond;
    // The hub's snapshot service; read only by the key-stack-1 variant.
    ActorRef snapshotManager;
    // The start options' mount kind: 0 the live filespace, 1 one snapshot, 2 all snapshots; read
    // only by the key-stack-1 variant.
    std::uint8_t mountKind = 0;
    // The filespace's settings, copied once for the key store; may be null.
    const BasicSettings* settings = nullptr;
    TelemetryProperties* telemetryProperties = nullptr;
    // Maps an actor's short name to the full path the actor system finds it under.
    std::function<std::string(const std::string&)> actorPath;
};

// Inserts the pair unless the name is already there: the first value stays.
void RecordTelemetryProperty(TelemetryProperties& properties, const std::string& name,
                             const std::string& value);

class MetadataServicesHost
{
public:
    static constexpr const char* KeyStoreName = "GlobalKeystore";
    static constexpr const char* RemoteKeyStoreName = "RemoteKeystore";
    static constexpr const char* HubKeyStoreServiceName = "KeyStoreService";
    static constexpr const char* DatabaseFileName = "data.mdb";
    static constexpr const char* CriticalPathReason = "metadata integrity check";
    static constexpr const char* DisableIntegrityCheckKey = "disableMetadataIntegrityCheck";
    static constexpr const char* CompactionCheckCondition = "AlwaysPerformDbCompactionCheck";
    static constexpr const char* SimulateCorruptionEvent = "FileSystemClient.SimulateCorruption";
    static constexpr std::uint64_t StopTimeoutSeconds = 300;
    // The proxy's requests at the hub at once.
    static constexpr std::uint32_t RemoteInFlightLimit = 5;

    // Copies the parameters; the three references start empty.
    explicit MetadataServicesHost(const MetadataServicesParams& params);
    // Releases the references and stops no actor (that is StopActors).
    virtual ~MetadataServicesHost();

    MetadataServicesHost(const MetadataServicesHost&) = delete;
    MetadataServicesHost& operator=(const MetadataServicesHost&) = delete;

    // Refuses "disableMetadataIntegrityCheck" (NotImplementedException) before any actor exists;
    // creates "RemoteKeystore", then, inside the start-up guard's critical path "metadata
    // integrity check", opens the local database, creates "GlobalKeystore" over it and runs the
    // integrity check. A failure after the refusal is logged at error level ("Failed to create
    // MetadataServicesHost service: "), stops what was created and passes on; a critical one
    // leaves the integrity marker for the next start.
    virtual void CreateServices();
    // Hands the key store the path index and the authorisation index.
    virtual void SetUpMetaStore();
    // Runs the hub procedure "DeleteLocalMetadata" for the node through the proxy; its result is
    // not read.
    virtual void DeleteLocalMetadataOnHub(NodeId node);
    // Runs the upgrade procedure over the principal records, then the membership records.
    virtual void UpgradePrincipals();
    // Logs and records the store's times, then starts the key store's services.
    virtual void StartServices(const ActorRef& configManager);
    virtual void StopServices();
    // Stops the file-system store, the key store and the proxy, those that exist, each within
    // StopTimeoutSeconds (beyond that the actor system ends the process).
    virtual void StopActors();
    // Nothing in this class.
    virtual void ConfigureRemoteProxy(const ActorRef& configManager);
    // Warns when the database file is large (from 1 GiB, or any size under the debug condition
    // "AlwaysPerformDbCompactionCheck") and the metadata fills at most 0.7 of it. Throws what the
    // file-size query (a missing file) or the key store throws.
    virtual void CheckMetadataFileUtilization();
    // TupleKeyComparator here.
    virtual std::shared_ptr<KeyComparator> CreateKeyComparator() const;
    // Drops the query's records from the local store, which fetches them anew from the hub.
    virtual void RunUpgradeProcedure(const KeyRangeQuery& query);
    virtual ActorRef CreateRemoteKeyStoreProxy();
    // The client metadata store actor over the parameters, linked to the proxy. Called only by
    // the key store's builder, after the proxy exists.
    virtual std::unique_ptr<Actor> CreateClientMetaStore(ClientMetaStoreParams& params);

    // Empty until CreateServices made them; the first two are one actor here.
    const ActorRef& GetKeyStore() const { return keyStore; }
    const ActorRef& GetRemoteKeyStoreProxy() const { return remoteKeyStoreProxy; }
    const ActorRef& GetFileSystemMetaStore() const { return fileSystemMetaStore; }

protected:
    // Opens the database and creates "GlobalKeystore" over it. An existing database with a nil
    // node UUID goes to the guard's corruption handler ("Missing or corrupted node config
    // file."), which records it and throws.
    ActorRef CreateKeyStore();
    // The LMDB store (LMDBStore::defaultFlags, the host's comparator) under the asynchronous
    // flush wrapper; not opened. Registers "FileSystemClient.SimulateCorruption" the first time
    // in the process while debug points are enabled.
    std::unique_ptr<PersistentKeyStore> CreatePersistentStore() const;
    std::string GetStorePath() const;
    // Opens the store and gives it the guard's corruption handler; returns whether the database
    // was created by this call.
    bool OpenPersistentStore(PersistentKeyStore& store);
    void LogStartupTimes();

    ActorSystem& System() const;
    const MetadataServicesParams& Params() const { return params; }

private:
    // The critical-path step: the key store, then the integrity check and its telemetry record.
    void CreateAndCheckKeyStore();
    void RecordProperty(const std::string& name, const std::string& value);

    MetadataServicesParams params;

protected:
    // Set by CreateServices, of this class or a variant.
    ActorRef keyStore;
    ActorRef remoteKeyStoreProxy;
    ActorRef fileSystemMetaStore;
};

// A new host with its services created (CreateServices): V3::MetadataServicesHost for the key
// stack of filespace version 3 (key-stack version 1), this class for every other key-stack
// version. Passes on what CreateServices throws, the host then deleted.
std::unique_ptr<MetadataServicesHost>
CreateMetadataServicesHost(const MetadataServicesParams& params);
