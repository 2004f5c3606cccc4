#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/KeyStoreStats.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/V3/VersionedKeyStore/FullSyncStats.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreStats.h"

#include <cstdint>
#include <utility>

class Settings;

namespace V3 {

// What the owner of a version-3 versioned key store asks of it beyond reads and writes: flushing,
// garbage collection, the full-sync apply, the node version vectors of the synchroniser,
// statistics and hooks. Served by the versioned key store and, for other actors, by the key-store
// actor and the snapshot key store, which forward to their store. Calls run on the owning actor's
// fiber. The operations keep this order.
class KeyStoreControl
{
public:
    virtual ~KeyStoreControl() = default;

    // Flushes, then calls itself on the owning actor again 5000 ms later.
    virtual void FlushAndReschedule() = 0;

    // Has the owning actor call PerformGCIteration(value) after delayMs milliseconds.
    virtual void ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value) = 0;

    // One iteration of the metadata garbage collector; a failure is logged, never thrown.
    virtual void PerformGCIteration(std::uint64_t value) = 0;

    // Hands the settings to the metadata garbage collector, when there is one.
    virtual void UpdateGCSettings(Settings* settings) = 0;

    // Applies the hub's keys of one full-sync pass; returns the progress to resume from.
    virtual Version ApplyFullSyncUpdates(TupleIterator* updates, const VersionVector& updateTime,
                                         const Version& progress, const VersionVector& limit,
                                         FullSyncStats* stats) = 0;

    // Stores the vector as this node's version vector and flushes the underlying store at once.
    virtual void StoreNodeVersionVector(const VersionVector& vector) = 0;

    // This node's stored version vector; the empty vector when none was stored.
    virtual VersionVector LoadNodeVersionVector() const = 0;

    // The version of the live record of the user key; the zero Version when it has none.
    virtual Version GetKeyVersion(const ConstTuple& key) = 0;

    // The underlying store's statistics, unchanged.
    virtual KeyStoreStats GetStats() = 0;

    virtual VersionedKeyStoreStats GetVersionedStats() = 0;

    // The raw key and value of the last record of that kind whose user key lies in the range
    // (both ends included); two empty buffers when there is none. Element 1 of the raw key is
    // the user key, as a sub-tuple.
    virtual std::pair<MutableBuffer, MutableBuffer>
    GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const = 0;

    // The handler runs for every key of every local transaction committed later, after the
    // handlers added before it.
    virtual void AddLocalUpdateHandler(KeyUpdateHandler handler) = 0;

    // The same for every transaction applied from a peer later.
    virtual void AddRemoteUpdateHandler(KeyUpdateHandler handler) = 0;

    // Drops the live and deletion records of the query's range locally: no version is taken and
    // nothing reaches peers or observers; snapshot records stay.
    virtual void ClearLocalRange(const KeyRangeQuery& query) = 0;

    // The configuration manager, for a store that registers with it.
    virtual void RegisterConfigManager(ActorRef configManager) = 0;
};

} // namespace V3
