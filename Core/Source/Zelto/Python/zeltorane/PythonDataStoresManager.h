#pragma once

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/ExternalFiles/CommonDataStoresManager.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ActorSystem;
class TupleKeyStoreActorProxy;

// The data-stores registry behind the Python Connect object: the common registry over the
// filespace's shared key store (reached through TupleKeyStoreActorProxy), the listing of a data
// store's linked files through the hub ("RemoteKeystore"), the registry-wide lock of the key-range
// lock service ("KeyRangeLockingProxy") and the feature switch of external files.
//
// Lives outside the actor system: every call runs on the caller's thread and blocks it on one
// external query per actor interaction, with no time limit of its own (the lock is bounded by the
// lock service's retry window). Never call it on an actor's thread. The cached actor references
// are guarded, so Python threads may call it at once; changes of the registry are serialised
// between clients by LockDataStoresRange, never by this object.
//
// Every exception leaves wrapped with its throw site (THROW_EXCEPTION); a failed call changes no
// state of the manager.
class PythonDataStoresManager final : public CommonDataStoresManager
{
public:
    static constexpr const char* ListProcedureName = "ListExternalFilesByDataStoreName";
    static constexpr const char* RemoteKeyStoreActorName = "RemoteKeystore";
    static constexpr const char* ConfigManagerActorName = "ClientConfigManager";
    // Seconds the lock service retries a refused lock (every 50 ms) before the lock fails.
    static constexpr std::int64_t LockWaitSeconds = 30;
    // The lock service's retention value of the registry lock.
    static constexpr std::uint64_t LockRetention = 60;

    // actorSystem: the linked filespace's (may be null: the calls then fail with InitException).
    // keyRangeLocking: the actor "KeyRangeLockingProxy" (may be empty, likewise).
    // readLimit: how long a read of the shared key store waits (TupleKeyStoreActorProxy).
    // REQUIRES: the actor system outlives the manager.
    PythonDataStoresManager(ActorSystem* actorSystem, NodeId nodeId, ActorRef keyRangeLocking,
                            std::chrono::milliseconds readLimit = BoundaryAnswerLimit);
    ~PythonDataStoresManager() override;

    PythonDataStoresManager(const PythonDataStoresManager&) = delete;
    PythonDataStoresManager& operator=(const PythonDataStoresManager&) = delete;

    // Always throws DataStoresException "GetLinkedFilesById is not supported on the client",
    // before any actor is contacted: only the hub can list files by key id.
    std::vector<FileId> GetLinkedFilesById(const DataStoreKeyId& keyId,
                                           std::optional<std::uint32_t> limit) const override;

    // One page of the named data store's linked files, at most `limit`, after `cursor`, through
    // the hub's procedure "ListExternalFilesByDataStoreName". Throws DataStoreNotFoundException
    // with the hub's text when it contains "does not exist" (case-sensitive), DataStoresException
    // with the hub's text for any other error text; InitException without "RemoteKeystore".
    // Errors of the call itself reach the caller as the actor raised them. Not retried.
    ListLinkedFilesResult
    GetLinkedFilesByName(const std::string& name, std::uint32_t limit,
                         const std::optional<CursorState>& cursor) const override;

    // The actor "RemoteKeystore", looked up once and then kept. Throws InitException
    // "Initialization error." when there is none (nothing is cached then).
    ActorRef GetRemoteKeyStore() const;

    // Whether "FileSystem"."ExternalFilesEnabled" is other than 0 (1 enabled, 2 disabled after
    // having been enabled); false when the setting is missing or there is no
    // "ClientConfigManager" (no actor system counts as none).
    bool IsExternalFilesEnabled() const;

    // One put of `key` with `value`, committed at once into the shared key store. Errors of any
    // step propagate.
    void WriteKeyValue(const Tuple& key, const Tuple& value) const;

    // Blocks until this node holds the exclusive lock (owner: node id, lock id 0) over every
    // data-store record, the lock service retrying for up to LockWaitSeconds. Throws
    // LockingException "Failed to acquire data stores lock" when it stays refused,
    // InitException without "KeyRangeLockingProxy"; errors of the lock service propagate as
    // they are.
    void LockDataStoresRange() const;
    // Releases that lock; errors propagate (the Connect wrapper swallows them).
    void UnlockDataStoresRange() const;

    // The range the registry lock covers: every key (18, 1, ...).
    static TupleRange MakeDataStoresRange();

    NodeId GetNodeId() const { return nodeId; }
    // The key store the registry lives in (for the Connect wrapper's own reads).
    TupleKeyStore& GetKeyStore() const;

private:
    // The base holds the proxy by reference, and bases are built before members: the public
    // constructor makes the proxy first and hands it in here.
    PythonDataStoresManager(std::unique_ptr<TupleKeyStoreActorProxy> proxy,
                            ActorSystem* actorSystem, NodeId nodeId, ActorRef keyRangeLocking);

    ActorRef RequireKeyRangeLocking() const;

    std::unique_ptr<TupleKeyStoreActorProxy> keyStore;
    ActorSystem* const actorSystem;
    mutable std::mutex mutex;
    // REQUIRES: mutex is held to read or fill it.
    mutable ActorRef remoteKeyStore;
    const NodeId nodeId;
    const ActorRef keyRangeLocking;
};
