#pragma once

#include "Actors/Actor.h"
#include "Actors/CallableActor.h"
#include "Common/Tuple/Tuple.h"
// The layout header uses the snapshot handle without declaring it.
#include "KeyStore/Common/SnapshotHandle.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Service/ServiceBase/Heartbeat.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SynchronizerTest {

// One answer of a scripted FetchUpdates: the records and where the batch ends. A fetch answers
// the first batch whose end its start does not cover, as a store answers from its index.
struct Batch
{
    std::vector<V3::RawRecord> records;
    VersionVector upTo;
};

// A key store that the synchroniser talks to, on either side, whose answers a test scripts: its
// fetches hand out the batches (then nothing, with start moved to the end), its applies count
// and move the sync time, and every call is written to `calls` as "Name@priority".
class ScriptedKeyStore final
    : public CallableActor<V3::KeyStoreUpdater, V3::KeyStoreControl, ConflictResolvable>
{
public:
    VersionVector GetSyncTime() override;
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector* startTime, VersionVector* endTime,
                                                std::uint64_t maxFetchSize, VersionVector* gcTime,
                                                const V3::FetchUpdatesOptions& options) override;
    std::uint64_t ApplyUpdates(TupleIterator* updates, const VersionVector& updateTime,
                               const VersionVector& endTime) override;
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const V3::FetchRangesOptions& options) override;
    void ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime) override;

    void FlushAndReschedule() override {}
    void ScheduleGCIteration(std::uint64_t, std::uint64_t) override {}
    void PerformGCIteration(std::uint64_t) override {}
    void UpdateGCSettings(Settings*) override {}
    Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                 const Version& progress, const VersionVector& limit,
                                 V3::FullSyncStats* stats) override;
    void StoreNodeVersionVector(const VersionVector& vector) override;
    VersionVector LoadNodeVersionVector() const override { return nodeVector; }
    Version GetKeyVersion(const ConstTuple&) override { return Version(); }
    KeyStoreStats GetStats() override { return {}; }
    V3::VersionedKeyStoreStats GetVersionedStats() override { return {}; }
    std::pair<MutableBuffer, MutableBuffer> GetLastRecordInRange(std::uint8_t,
                                                                 const TupleRange&) const override
    {
        return {};
    }
    void AddLocalUpdateHandler(V3::KeyUpdateHandler) override {}
    void AddRemoteUpdateHandler(V3::KeyUpdateHandler) override {}
    void ClearLocalRange(const KeyRangeQuery&) override {}
    void RegisterConfigManager(ActorRef) override {}

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy) override;
    void DeregisterResolutionStrategy(std::uint32_t id) override;

    // The calls so far that start with the name.
    std::size_t CountCalls(const std::string& name) const;

    VersionVector syncTime;
    VersionVector gcTime;
    std::vector<Batch> batches;
    // Runs inside every FetchUpdates.
    std::function<void()> onFetch;
    std::vector<V3::RawRecord> rangeRecords;
    // Thrown by the next ApplyUpdates (then cleared), by every FetchUpdates.
    std::exception_ptr applyFailure;
    std::exception_ptr fetchFailure;
    // Milliseconds of virtual time that FetchRanges and FetchUpdates wait before answering.
    std::int64_t rangesDelayMs = 0;
    std::int64_t fetchDelayMs = 0;
    // Answers of ApplyFullSyncUpdates in turn; the zero Version once they run out.
    std::deque<Version> fullSyncAnswers;
    V3::FullSyncStats fullSyncStats;
    VersionVector nodeVector;
    std::size_t nodeVectorStores = 0;

    std::vector<std::string> calls;
    std::vector<std::uint64_t> fetchSizes;
    // (start, end) of each FetchUpdates as asked, and (update time, end) of each ApplyUpdates.
    std::vector<std::pair<VersionVector, VersionVector>> fetchRequests;
    std::vector<std::pair<VersionVector, VersionVector>> applied;
    std::vector<std::size_t> appliedCounts;
    std::vector<std::pair<Version, VersionVector>> fullSyncRequests;
    std::vector<std::uint32_t> strategies;
    std::vector<std::function<bool(const ConstTuple&)>> strategyFilters;

private:
    void Record(const std::string& name);
    std::uint32_t nextStrategyId = 1;
};

// An observer of stale metadata that counts what it hears; it may fail its detection calls.
class CountingObserver final : public CallableActor<StaleMetadataObserver>
{
public:
    void OnStaleMetadataDetected() override;
    void OnStaleMetadataInvalidated() override { ++cleared; }

    int detected = 0;
    int cleared = 0;
    bool failDetection = false;
};

// "ServerSession" as far as its heartbeat observers see it.
class RecordingSession final : public CallableActor<Heartbeat>
{
public:
    void StopHeartbeat() override {}
    void RegisterHeartbeatObserver(const ActorRef& observer) override;
    void DeregisterHeartbeatObserver(const ActorRef& observer) override;

    std::vector<ActorRef> observers;
    int deregistrations = 0;
};

// A raw live record of the user key at the version, for scripted batches.
V3::RawRecord LiveRecord(const std::string& userKey, const Version& version);

} // namespace SynchronizerTest
