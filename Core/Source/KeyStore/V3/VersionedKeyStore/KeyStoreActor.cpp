#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/VersionedKeyStore/WorkerPoolBackup.h"

#include <utility>

namespace V3 {

std::unique_ptr<KeyStoreActor> KeyStoreActor::Create(VersionedKeyStoreParams params)
{
    return std::unique_ptr<KeyStoreActor>(
        new KeyStoreActor(std::make_unique<VersionedKeyStore>(std::move(params))));
}

KeyStoreActor::KeyStoreActor(std::unique_ptr<VersionedKeyStore> store)
    : store(std::move(store))
{}

KeyStoreActor::~KeyStoreActor() = default;

VersionedKeyStore& KeyStoreActor::Store() const
{
    if (!serving)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    return *store;
}

void KeyStoreActor::OnStart()
{
    store->Start();
    serving = true;
}

void KeyStoreActor::StopChildren()
{
    if (serving)
    {
        serving = false;
        store->Stop(true);
    }
    CallableActor::StopChildren();
}

std::shared_ptr<TupleWriteBatch> KeyStoreActor::CreateWriteBatch() const
{
    return Store().CreateWriteBatch();
}

void KeyStoreActor::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    Store().Commit(std::move(batch));
}

std::unique_ptr<TupleIterator> KeyStoreActor::GetIterator(const KeyRangeQuery& query) const
{
    return Store().GetIterator(query);
}

void KeyStoreActor::Flush()
{
    Store().Flush();
}

void KeyStoreActor::Backup(const boost::filesystem::path& destination)
{
    // The store's own Backup forwards to the underlying store unchanged; calling that directly
    // lets the worker keep the underlying store alive across a stop that runs meanwhile.
    AwaitBackupOnWorkerPool(*this, Store().GetKeyStore(), destination);
}

VersionVector KeyStoreActor::GetSyncTime()
{
    return Store().GetSyncTime();
}

std::unique_ptr<TupleIterator> KeyStoreActor::FetchUpdates(VersionVector* startTime,
                                                           VersionVector* endTime,
                                                           std::uint64_t maxFetchSize,
                                                           VersionVector* gcTime,
                                                           const FetchUpdatesOptions& options)
{
    return Store().FetchUpdates(startTime, endTime, maxFetchSize, gcTime, options);
}

std::uint64_t KeyStoreActor::ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                          const VersionVector& endTime)
{
    return Store().ApplyUpdates(updates, updateTime, endTime);
}

std::unique_ptr<TupleIterator> KeyStoreActor::FetchRanges(const std::vector<TupleRange>& ranges,
                                                          VersionVector* syncTime,
                                                          const FetchRangesOptions& options)
{
    return Store().FetchRanges(ranges, syncTime, options);
}

void KeyStoreActor::ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime)
{
    Store().ApplyRanges(pairs, syncTime);
}

void KeyStoreActor::FlushAndReschedule()
{
    // The store's own cycle: after the stop its last delayed call finds nothing to flush.
    if (serving)
    {
        store->FlushAndReschedule();
    }
}

void KeyStoreActor::ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value)
{
    Store().ScheduleGCIteration(delayMs, value);
}

void KeyStoreActor::PerformGCIteration(std::uint64_t value)
{
    if (serving)
    {
        store->PerformGCIteration(value);
    }
}

void KeyStoreActor::UpdateGCSettings(Settings* settings)
{
    Store().UpdateGCSettings(settings);
}

std::uint32_t
KeyStoreActor::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                          std::shared_ptr<ActorRefBase> strategy)
{
    return Store().RegisterResolutionStrategy(filter, std::move(strategy));
}

void KeyStoreActor::DeregisterResolutionStrategy(std::uint32_t id)
{
    Store().DeregisterResolutionStrategy(id);
}

std::uint32_t KeyStoreActor::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                              ActorRef observer, Scope scope)
{
    return Store().RegisterObserver(filter, std::move(observer), scope);
}

void KeyStoreActor::DeregisterObserver(std::uint32_t id)
{
    Store().DeregisterObserver(id);
}

Version KeyStoreActor::ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                            const Version& progress, const VersionVector& limit,
                                            FullSyncStats* stats)
{
    return Store().ApplyFullSyncUpdates(updates, updateTime, progress, limit, stats);
}

void KeyStoreActor::StoreNodeVersionVector(const VersionVector& vector)
{
    Store().StoreNodeVersionVector(vector);
}

VersionVector KeyStoreActor::LoadNodeVersionVector() const
{
    return Store().LoadNodeVersionVector();
}

Version KeyStoreActor::GetKeyVersion(const ConstTuple& key)
{
    return Store().GetKeyVersion(key);
}

KeyStoreStats KeyStoreActor::GetStats()
{
    return Store().GetStats();
}

VersionedKeyStoreStats KeyStoreActor::GetVersionedStats()
{
    return Store().GetVersionedStats();
}

std::pair<MutableBuffer, MutableBuffer>
KeyStoreActor::GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const
{
    return Store().GetLastRecordInRange(kind, range);
}

void KeyStoreActor::AddLocalUpdateHandler(KeyUpdateHandler handler)
{
    Store().AddLocalUpdateHandler(std::move(handler));
}

void KeyStoreActor::AddRemoteUpdateHandler(KeyUpdateHandler handler)
{
    Store().AddRemoteUpdateHandler(std::move(handler));
}

void KeyStoreActor::ClearLocalRange(const KeyRangeQuery& query)
{
    Store().ClearLocalRange(query);
}

void KeyStoreActor::RegisterConfigManager(ActorRef configManager)
{
    Store().RegisterConfigManager(std::move(configManager));
}

} // namespace V3
