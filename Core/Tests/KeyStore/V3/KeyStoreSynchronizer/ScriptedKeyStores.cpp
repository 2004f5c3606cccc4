/*
 * Plays back scripted answers and notes what was asked, so that tests can drive a synchroniser
 * without real stores. Fetches read `batches` and `syncTime`, and a successful apply merges its
 * update time into `syncTime`, which later fetches and GetSyncTime then report. Delays and
 * failures come after the call is noted, so a failed call still counts. Registering or removing a
 * resolution strategy leaves no entry in `calls`.
 */
#include "ScriptedKeyStores.h"

#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"

#include <algorithm>
#include <stdexcept>

namespace SynchronizerTest {

void ScriptedKeyStore::Record(const std::string& name)
{
    calls.push_back(name + "@" + std::to_string(GetCurrentPriority()));
}

std::size_t ScriptedKeyStore::CountCalls(const std::string& name) const
{
    // Matches at position 0 only. "Fetch" counts both FetchUpdates and FetchRanges, and a name
    // without "@" counts calls at any priority.
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(name, 0) == 0; }));
}

VersionVector ScriptedKeyStore::GetSyncTime()
{
    Record("GetSyncTime");
    return syncTime;
}

std::unique_ptr<TupleIterator> ScriptedKeyStore::FetchUpdates(VersionVector* startTime,
                                                              VersionVector* endTime,
                                                              std::uint64_t maxFetchSize,
                                                              VersionVector* gc,
                                                              const V3::FetchUpdatesOptions&)
{
    Record("FetchUpdates");
    fetchSizes.push_back(maxFetchSize);
    // Copied before the code below overwrites both arguments, so tests see the request and not the
    // answer.
    fetchRequests.emplace_back(*startTime, *endTime);
    if (fetchDelayMs > 0)
    {
        Sleep(fetchDelayMs);
    }
    if (fetchFailure)
    {
        std::rethrow_exception(fetchFailure);
    }
    // An empty end asks for everything up to the current sync time, and the caller gets the end
    // that was used.
    if (endTime->IsEmpty())
    {
        *endTime = syncTime;
    }
    *gc = gcTime;
    // Runs after the end and collection times are set but before a batch is chosen: batches it
    // adds can be answered by this fetch, while a new `syncTime` shows only in later ones.
    if (onFetch)
    {
        onFetch();
    }
    for (const Batch& batch : batches)
    {
        // The caller's start is the only cursor. With two batches, a start covering the first
        // one's end gets the second, and repeating a start repeats its batch. Batches should
        // therefore be listed with growing ends.
        if (!batch.upTo.IsCoveredBy(*startTime))
        {
            *startTime = batch.upTo;
            return std::make_unique<V3::RawRecordListIterator>(batch.records);
        }
    }
    *startTime = *endTime;
    return std::make_unique<V3::RawRecordListIterator>(std::vector<V3::RawRecord>());
}

std::uint64_t ScriptedKeyStore::ApplyUpdates(TupleIterator* updates,
                                             const VersionVector& updateTime,
                                             const VersionVector& endTime)
{
    Record("ApplyUpdates");
    applied.emplace_back(updateTime, endTime);
    if (applyFailure)
    {
        // Cleared before the throw leaves the method, so a retry succeeds. The failed attempt
        // stays in `applied` but adds nothing to `appliedCounts`, so the two lists can differ in
        // length.
        std::exception_ptr failure = std::move(applyFailure);
        applyFailure = nullptr;
        std::rethrow_exception(failure);
    }
    std::size_t count = 0;
    for (updates->MoveFirst(); updates->IsValid(); updates->MoveNext())
    {
        ++count;
    }
    appliedCounts.push_back(count);
    syncTime.Merge(updateTime);
    return count;
}

std::unique_ptr<TupleIterator> ScriptedKeyStore::FetchRanges(const std::vector<TupleRange>&,
                                                             VersionVector* time,
                                                             const V3::FetchRangesOptions&)
{
    Record("FetchRanges");
    if (rangesDelayMs > 0)
    {
        Sleep(rangesDelayMs);
    }
    *time = syncTime;
    return std::make_unique<V3::RawRecordListIterator>(rangeRecords);
}

void ScriptedKeyStore::ApplyRanges(TupleIterator*, const VersionVector&)
{
    Record("ApplyRanges");
}

Version ScriptedKeyStore::ApplyFullSyncUpdates(TupleIterator*, const VersionVector&,
                                               const Version& progress, const VersionVector& limit,
                                               V3::FullSyncStats* stats)
{
    Record("ApplyFullSyncUpdates");
    fullSyncRequests.emplace_back(progress, limit);
    // Added to the caller's totals, not assigned: a scripted 5 matching keys gives 10 after two
    // passes with the same stats.
    stats->matchingKeys += fullSyncStats.matchingKeys;
    stats->deletedKeys += fullSyncStats.deletedKeys;
    stats->locallyUpdatedKeys += fullSyncStats.locallyUpdatedKeys;
    if (fullSyncAnswers.empty())
    {
        return Version(0, 0);
    }
    const Version next = fullSyncAnswers.front();
    fullSyncAnswers.pop_front();
    return next;
}

void ScriptedKeyStore::StoreNodeVersionVector(const VersionVector& vector)
{
    Record("StoreNodeVersionVector");
    nodeVector = vector;
    ++nodeVectorStores;
}

std::uint32_t
ScriptedKeyStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase>)
{
    strategyFilters.push_back(filter);
    strategies.push_back(nextStrategyId);
    // Ids start at 1 and are not reused. Filters stay after deregistration, so the filter of id 3
    // remains at index 2.
    return nextStrategyId++;
}

void ScriptedKeyStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    strategies.erase(std::remove(strategies.begin(), strategies.end(), id), strategies.end());
}

void CountingObserver::OnStaleMetadataDetected()
{
    // Counted before the throw, so a failing observer still shows that it was told.
    ++detected;
    if (failDetection)
    {
        throw std::runtime_error("observer failed");
    }
}

void RecordingSession::RegisterHeartbeatObserver(const ActorRef& observer)
{
    observers.push_back(observer);
}

void RecordingSession::DeregisterHeartbeatObserver(const ActorRef& observer)
{
    ++deregistrations;
    // Removes all equal entries, so one call undoes a double registration; the counter rises even
    // when nothing matches.
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

V3::RawRecord LiveRecord(const std::string& userKey, const Version& version)
{
    // The one version fills both version arguments of the record key, and the value is fixed, so
    // records of the same user key differ by version only.
    return V3::RawRecord{
        V3::MakeRecordKey(V3::RecordKind::Live, MakeTuple(userKey), version, version),
        MakeTuple(std::string("value"))};
}

} // namespace SynchronizerTest
