#pragma once

#include "Actors/CallableActor.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreParams.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreObservable.h"

#include <memory>

namespace V3 {

// The actor that hosts one versioned key store ("GlobalKeystore") and offers its six interfaces
// as method calls: every call runs on the actor's fiber and goes to the store's operation of the
// same name, its result or exception back to the caller. On start it starts the store (which
// begins its flush cycle through delayed calls to this actor); on stop it stops the store with a
// final flush. A backup runs on the actor system's worker pool while the calling fiber waits and
// the actor serves other calls.
//
// The store is served only between start and stop: a flush or collection call that its own
// cycle delivers after the stop does nothing, every other call fails with
// ActorStoppedException.
class KeyStoreActor final
    : public CallableActor<TupleKeyStore, KeyStoreUpdater, KeyStoreControl, MetaStoreBackup,
                           MetaStoreObservable, ConflictResolvable>
{
public:
    // A new actor owning a new store built from the parameters, not started. Throws what the
    // store's constructor throws.
    static std::unique_ptr<KeyStoreActor> Create(VersionedKeyStoreParams params);

    ~KeyStoreActor() override;

    // TupleKeyStore. Commit holds its own reference to the batch for the duration of the call.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;
    void Flush() override;

    void OnStart() override;
    void StopChildren() override;

    // Runs the underlying store's backup on the worker pool, which holds the underlying store by
    // its own share, so that a stop meanwhile cannot release it under the worker. Rethrows what
    // the backup throws.
    void Backup(const boost::filesystem::path& destination) override;

    // KeyStoreUpdater.
    VersionVector GetSyncTime() override;
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector* startTime, VersionVector* endTime,
                                                std::uint64_t maxFetchSize, VersionVector* gcTime,
                                                const FetchUpdatesOptions& options) override;
    std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                               const VersionVector& endTime) override;
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const FetchRangesOptions& options) override;
    void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) override;

    // KeyStoreControl. FlushAndReschedule and PerformGCIteration do nothing outside service.
    void FlushAndReschedule() override;
    void ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value) override;
    void PerformGCIteration(std::uint64_t value) override;
    void UpdateGCSettings(Settings* settings) override;

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope) override;
    void DeregisterObserver(std::uint32_t id) override;

    Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                 const Version& progress, const VersionVector& limit,
                                 FullSyncStats* stats) override;
    void StoreNodeVersionVector(const VersionVector& vector) override;
    VersionVector LoadNodeVersionVector() const override;
    Version GetKeyVersion(const ConstTuple& key) override;
    KeyStoreStats GetStats() override;
    VersionedKeyStoreStats GetVersionedStats() override;
    std::pair<MutableBuffer, MutableBuffer>
    GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const override;
    void AddLocalUpdateHandler(KeyUpdateHandler handler) override;
    void AddRemoteUpdateHandler(KeyUpdateHandler handler) override;
    void ClearLocalRange(const KeyRangeQuery& query) override;
    void RegisterConfigManager(ActorRef configManager) override;

private:
    explicit KeyStoreActor(std::unique_ptr<VersionedKeyStore> store);

    // The store while the actor serves it. Throws ActorStoppedException before start and after
    // stop.
    VersionedKeyStore& Store() const;

    std::unique_ptr<VersionedKeyStore> store;
    bool serving = false;
};

} // namespace V3
