#pragma once

#include "Common/Time/TimeProvider.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/MetadataGC.h"

#include <cstdint>
#include <memory>
#include <optional>

class Settings;

namespace V3 {

class VersionedKeyStore;

// What VersionedKeyStoreParams::hubGcContext points to for the hub collector (null: defaults
// and the system clock).
struct HubMetadataGCContext
{
    // Read once at construction; not owned, may be null.
    Settings* settings = nullptr;
    // The wall clock the markers are stamped with; null: the system clock.
    std::shared_ptr<WallClockProvider> wallClock;
};

// The hub's collector of deletion records. Every marker interval it saves a marker (0, 2, t)
// pairing the wall-clock time t with the store's sync time, then deletes every deletion record
// (with its index record) covered by the newest marker older than the retention period, and the
// markers up to it. Before collecting it records that marker's vector as the GC state (0, 3),
// which tells fetching nodes that older deletions are gone. Runs on the store's fiber through the
// store's scheduled iterations; exactly one generation of iteration is current.
class HubMetadataGC final : public MetadataGC
{
public:
    static constexpr std::uint64_t DefaultRetentionPeriodMs = 432'000'000;
    static constexpr std::uint64_t DefaultMarkerIntervalMs = 21'600'000;

    // "metadataGC.retentionPeriod" and "metadataGC.markerInterval" are read from the settings
    // when given, each with its default as fallback. Throws InvalidArgumentException for a value
    // that is not an unsigned number and for a marker interval of 0 (the iterations would follow
    // each other without pause). REQUIRES: the store outlives the collector.
    HubMetadataGC(VersionedKeyStore& store, Settings* settings,
                  std::shared_ptr<WallClockProvider> wallClock = nullptr);
    ~HubMetadataGC() override;

    // Schedules the first iteration: one marker interval after the newest marker, at once when
    // that time has passed or there is none. Failures are logged at error, not raised.
    void StartGC() override;
    // Nothing: the hub collects on its own schedule.
    void OnFetchUpdates(const VersionVector& startTime,
                        const VersionVector& persistedSyncTime) override;
    // False: the hub keeps every deletion record it receives until it collects it.
    bool SkipDeletionRecord(const ConstTuple& rawKey) override;
    // The vector up to which deletion records were collected; false before any collection.
    bool GetGCTime(VersionVector* gcTime) override;
    // Does nothing for a generation older than the current one. Otherwise schedules the next
    // iteration, saves a marker and, unless the retention period is 0, collects up to the newest
    // marker older than it. Errors of the store propagate (the next iteration is scheduled).
    void PerformGCIteration(std::uint64_t generation) override;
    // Both settings or neither (nothing changes). Throws InvalidArgumentException, keeping the
    // previous settings, when only one is given, when the marker interval is 0 or when a retention
    // other than 0 is not greater than the interval. Then replaces the pending iteration by a new
    // generation (a failure there is logged at error).
    void UpdateSettings(Settings* settings) override;

    std::uint64_t GetRetentionPeriod() const { return retentionPeriod; }
    std::uint64_t GetMarkerInterval() const { return markerInterval; }

private:
    std::uint64_t Now() const;
    std::optional<std::uint64_t> FindLatestMarker(std::uint64_t time) const;
    void ScheduleNext();
    void SaveMarker();
    void PutMeta(const ConstTuple& key, const MemRange& value);
    void PerformGC(std::uint64_t markerTime);
    void DeleteMarkers(std::uint64_t markerTime);

    VersionedKeyStore& store;
    ConsistentKeyStoreBase& keyStore;
    std::uint64_t retentionPeriod = DefaultRetentionPeriodMs;
    std::uint64_t markerInterval = DefaultMarkerIntervalMs;
    std::uint64_t generation = 0;
    std::shared_ptr<WallClockProvider> wallClock;
};

// The collector a store of gcKind 2 makes: `context` is its hubGcContext, a
// HubMetadataGCContext or null.
std::unique_ptr<MetadataGC> MakeHubMetadataGC(VersionedKeyStore& store, void* context);

} // namespace V3
