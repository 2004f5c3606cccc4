/*
 * Serves a metadata store to tests in three ways. Key-value calls go to the inner `store`, which
 * really holds the data, and are logged only while `recordKeyStore` is set. Registrations, pins,
 * fetches and procedure calls are logged and kept in containers or counters for the test to
 * inspect, without any of their effects being carried out. The remaining operations pass through
 * RecordNotServed, which logs and then throws. Logging comes before the state change, so a call
 * that the log refuses leaves the recorded state as it was.
 */
#include "Support/FileSystem/RecordingMetaStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace RecordingMetaStoreLocal {

// Shared by the four Deregister methods, which differ in how they treat an id that is not
// registered: observers and stale-meta observers pass true and throw, eviction observers and
// resolution strategies pass false and ignore it. With true, deregistering the same id twice
// therefore throws the second time.
template <typename Map>
void EraseRegistration(Map& registrations, std::uint32_t id, bool refuseUnknown)
{
    if (registrations.erase(id) == 0 && refuseUnknown)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

MutableBuffer BufferOf(const std::string& bytes)
{
    // The length comes from size(), not from a terminator, so scripted records may contain zero
    // bytes.
    return MutableBuffer(MemRange(bytes.data(), bytes.size()));
}

} // namespace RecordingMetaStoreLocal

RecordingMetaStore::RecordingMetaStore(std::shared_ptr<CallLog> log)
    : log(std::move(log))
{}

void RecordingMetaStore::Record(const std::string& operation) const
{
    log->Record("MetaStore." + operation, GetCurrentPriority());
}

void RecordingMetaStore::RecordKeyStore(const std::string& operation) const
{
    // With the switch off nothing reaches the log, so these calls cannot be made to fail through
    // it either; the work on `store` is done in both cases.
    if (recordKeyStore)
    {
        Record(operation);
    }
}

std::shared_ptr<TupleWriteBatch> RecordingMetaStore::CreateWriteBatch() const
{
    RecordKeyStore("CreateWriteBatch");
    return store.CreateWriteBatch();
}

TupleWriteBatchFactory RecordingMetaStore::GetWriteBatchFactory() const
{
    // A null factory tells the caller that none is offered, and this case leaves no log entry.
    if (!offerBatchFactory)
    {
        return nullptr;
    }
    RecordKeyStore("GetWriteBatchFactory");
    // Batches made by the factory are counted through `made`, which shares its counter with
    // `factoryBatches`, and do not log "CreateWriteBatch". The lambda holds a plain pointer to
    // this object, so the factory must not be called after the store is destroyed.
    return [made = factoryBatches, self = this] {
        ++*made;
        return self->store.CreateWriteBatch();
    };
}

void RecordingMetaStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    RecordKeyStore("Commit");
    // Reached only if logging did not throw, so a refused commit applies nothing to the store.
    store.Commit(std::move(batch));
}

std::unique_ptr<TupleIterator> RecordingMetaStore::GetIterator(const KeyRangeQuery& query) const
{
    RecordKeyStore("GetIterator");
    // Kept even when `recordKeyStore` is off, so tests can check the queried ranges without
    // key-value entries in the log.
    queries.push_back(query);
    return store.GetIterator(query);
}

void RecordingMetaStore::Flush()
{
    RecordKeyStore("Flush");
}

MetaStoreProcResult RecordingMetaStore::InvokeProc(const ProcParams& params)
{
    Record("InvokeProc(" + params.procName + ")");
    // The procedure is not run: the parameters are kept for the test, and the caller gets a
    // default-constructed result.
    procedureCalls.push_back(params);
    return {};
}

std::unique_ptr<TupleIterator>
RecordingMetaStore::GetPhysicalSnapshotIterator(const KeyRangeQuery& query) const
{
    Record("GetPhysicalSnapshotIterator");
    queries.push_back(query);
    // Reads the same `store` as GetIterator and adds to the same `queries` list, but is logged
    // regardless of `recordKeyStore`.
    return store.GetIterator(query);
}

std::uint32_t
RecordingMetaStore::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                     ActorRef observer, Scope scope)
{
    // The scope is written as its enum number, so a scope with value 1 gives
    // "MetaStore.RegisterObserver(1)".
    Record("RegisterObserver(" + std::to_string(static_cast<int>(scope)) + ")");
    const std::uint32_t id = NextId();
    observers[id] = std::move(observer);
    // The filter is stored under the observer's id so that a test can apply it; nothing here
    // evaluates it. The eviction and resolution registrations drop theirs.
    observerFilters[id] = filter;
    return id;
}

void RecordingMetaStore::DeregisterObserver(std::uint32_t id)
{
    Record("DeregisterObserver(" + std::to_string(id) + ")");
    // Logged before the lookup, so an unknown id still leaves its entry although the call throws.
    RecordingMetaStoreLocal::EraseRegistration(observers, id, true);
}

void RecordingMetaStore::SetEvictAll(bool evictAll)
{
    // Switches are written as true or false here, unlike the 1 and 0 of the file store controls.
    Record(std::string("SetEvictAll(") + (evictAll ? "true" : "false") + ")");
}

void RecordingMetaStore::EvictMetadata()
{
    Record("EvictMetadata");
}

std::uint32_t
RecordingMetaStore::RegisterEvictionObserver(const std::function<bool(const TupleRange&)>&,
                                             std::shared_ptr<ActorRefBase> observer)
{
    Record("RegisterEvictionObserver");
    const std::uint32_t id = NextId();
    evictionObservers[id] = std::move(observer);
    return id;
}

void RecordingMetaStore::DeregisterEvictionObserver(std::uint32_t id)
{
    Record("DeregisterEvictionObserver(" + std::to_string(id) + ")");
    RecordingMetaStoreLocal::EraseRegistration(evictionObservers, id, false);
}

std::uint32_t
RecordingMetaStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>&,
                                               std::shared_ptr<ActorRefBase> strategy)
{
    Record("RegisterResolutionStrategy");
    const std::uint32_t id = NextId();
    strategies[id] = std::move(strategy);
    return id;
}

void RecordingMetaStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    Record("DeregisterResolutionStrategy(" + std::to_string(id) + ")");
    RecordingMetaStoreLocal::EraseRegistration(strategies, id, false);
}

std::uint32_t RecordingMetaStore::RegisterStaleMetaObserver(ActorRef observer)
{
    Record("RegisterStaleMetaObserver");
    const std::uint32_t id = NextId();
    staleObservers[id] = std::move(observer);
    return id;
}

void RecordingMetaStore::DeregisterStaleMetaObserver(std::uint32_t id)
{
    Record("DeregisterStaleMetaObserver(" + std::to_string(id) + ")");
    RecordingMetaStoreLocal::EraseRegistration(staleObservers, id, true);
}

void RecordingMetaStore::RegisterRequestBuilder(RequestBuilder)
{
    Record("RegisterRequestBuilder");
    // Only the number of builders is kept; the builder itself is dropped and never called.
    ++requestBuilders;
}

// Takes ownership, and the prefetcher is destroyed when the call ends, so callers must not keep a
// raw pointer to it.
void RecordingMetaStore::RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>)
{
    Record("RegisterCachePrefetcher");
    ++prefetchers;
}

void RecordingMetaStore::SetOfflineMode(bool offline)
{
    Record(std::string("SetOfflineMode(") + (offline ? "true" : "false") + ")");
}

void RecordingMetaStore::SetEvictorEnabled(bool enabled)
{
    Record(std::string("SetEvictorEnabled(") + (enabled ? "true" : "false") + ")");
}

void RecordingMetaStore::DropCache()
{
    Record("DropCache");
}

void RecordingMetaStore::PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type)
{
    // Two ranges pinned with a type of value 1 give "MetaStore.PinRanges(2, 1)".
    Record("PinRanges(" + std::to_string(ranges.size()) + ", " +
           std::to_string(static_cast<int>(type)) + ")");
    // Ranges are appended without a check for duplicates, so one pinned twice counts twice in
    // GetPinnedRangesCount.
    pinned.insert(pinned.end(), ranges.begin(), ranges.end());
}

void RecordingMetaStore::UnpinRanges(const std::vector<TupleRange>& ranges)
{
    Record("UnpinRanges(" + std::to_string(ranges.size()) + ")");
}

std::uint64_t RecordingMetaStore::GetPinnedRangesCount() const
{
    Record("GetPinnedRangesCount");
    return pinned.size();
}

void RecordingMetaStore::FetchRange(const TupleRange& range)
{
    Record("FetchRange");
    // Nothing is loaded; the range is only remembered, in call order.
    fetched.push_back(range);
}

void RecordingMetaStore::RegisterProcedure(const std::string& name, const MetaStoreProcDefinition&)
{
    Record("RegisterProcedure(" + name + ")");
    // Only the name is kept, in both overloads, so InvokeProc has no definition it could run.
    procedures.push_back(name);
}

void RecordingMetaStore::RegisterProcedure(const std::string& name, MetaStoreProcDefinition&&)
{
    Record("RegisterProcedure(" + name + ")");
    procedures.push_back(name);
}

void RecordingMetaStore::Synchronize()
{
    Record("Synchronize");
}

void RecordingMetaStore::SuspendSync()
{
    Record("SuspendSync");
}

void RecordingMetaStore::ResumeSync()
{
    Record("ResumeSync");
}

SynchronizerControl::SyncStatus RecordingMetaStore::GetSyncStatus() const
{
    Record("GetSyncStatus");
    return {};
}

std::pair<MutableBuffer, MutableBuffer>
RecordingMetaStore::GetLastRecordInRange(std::uint8_t kind, const TupleRange&) const
{
    // to_string promotes the 8-bit kind to int, so kind 65 is logged as "65" and not as a
    // character.
    Record("GetLastRecordInRange(" + std::to_string(kind) + ")");
    // An answer scripted for this kind wins over the general `lastInRange`; with neither set the
    // call counts as not served and throws. The range argument is ignored, so one script answers
    // every range of a kind.
    const auto ofKind = lastInRangeOfKind.find(kind);
    if (ofKind != lastInRangeOfKind.end())
    {
        return {RecordingMetaStoreLocal::BufferOf(ofKind->second.first),
                RecordingMetaStoreLocal::BufferOf(ofKind->second.second)};
    }
    if (!lastInRange)
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    return {RecordingMetaStoreLocal::BufferOf(lastInRange->first),
            RecordingMetaStoreLocal::BufferOf(lastInRange->second)};
}

void RecordingMetaStore::FlushAndReschedule()
{
    RecordNotServed("FlushAndReschedule");
}

void RecordingMetaStore::ScheduleGCIteration(std::uint64_t, std::uint64_t)
{
    RecordNotServed("ScheduleGCIteration");
}

void RecordingMetaStore::PerformGCIteration(std::uint64_t)
{
    RecordNotServed("PerformGCIteration");
}

void RecordingMetaStore::UpdateGCSettings(Settings*)
{
    RecordNotServed("UpdateGCSettings");
}

Version RecordingMetaStore::ApplyFullSyncUpdates(TupleIterator*, const VersionVector&,
                                                 const Version&, const VersionVector&,
                                                 V3::FullSyncStats*)
{
    // Methods with a result have no return statement here and below because RecordNotServed always
    // leaves by an exception; it must keep doing so, or they would run off their end without a
    // value.
    RecordNotServed("ApplyFullSyncUpdates");
}

void RecordingMetaStore::StoreNodeVersionVector(const VersionVector&)
{
    RecordNotServed("StoreNodeVersionVector");
}

VersionVector RecordingMetaStore::LoadNodeVersionVector() const
{
    RecordNotServed("LoadNodeVersionVector");
}

Version RecordingMetaStore::GetKeyVersion(const ConstTuple&)
{
    RecordNotServed("GetKeyVersion");
}

KeyStoreStats RecordingMetaStore::GetStats()
{
    RecordNotServed("GetStats");
}

V3::VersionedKeyStoreStats RecordingMetaStore::GetVersionedStats()
{
    RecordNotServed("GetVersionedStats");
}

void RecordingMetaStore::AddLocalUpdateHandler(V3::KeyUpdateHandler)
{
    RecordNotServed("AddLocalUpdateHandler");
}

void RecordingMetaStore::AddRemoteUpdateHandler(V3::KeyUpdateHandler)
{
    RecordNotServed("AddRemoteUpdateHandler");
}

void RecordingMetaStore::ClearLocalRange(const KeyRangeQuery&)
{
    RecordNotServed("ClearLocalRange");
}

void RecordingMetaStore::RegisterConfigManager(ActorRef)
{
    RecordNotServed("RegisterConfigManager");
}

void RecordingMetaStore::RecordNotServed(const std::string& operation) const
{
    // Logged before the throw, so the attempt stays visible to the test even when the code under
    // test catches the exception.
    Record(operation);
    THROW_EXCEPTION(NotImplementedException());
}
