#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"
#include "KeyStore/V3/VersionedKeyStore/KeyVersionsHelper.h"
#include "MetaStore/Common/TransactionUpdates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace V3 {

class MetadataGC;

// Applies the records of one incoming transaction (written by another node under one version)
// to the versioned layout: for each record it finds the key's local previous record, decides
// whether the incoming record may replace it or conflicts with it, and writes what is accepted
// into an inner batch of the underlying store. Incoming records keep the version and
// creationTime they arrive with. The store then moves the inner batch into its commit batch
// (MoveUpdates) when there was no conflict, or hands `conflicts` to conflict resolution; the
// inner batch is never committed on its own.
//
// One batch per transaction, used once, inside the store's actor.
class KeyStoreUpdateBatch
{
public:
    // `logger` and `store` must outlive the batch; `gcPolicy` may be null. `prefixConflicts` is
    // the store's authority flag (own node id 0): every change of a key under `gcMarkerPrefix`
    // then goes to conflict resolution. `rangeMode`: the records come from a range fetch, and a
    // record the sender had not seen over a local change is skipped without a conflict pair.
    KeyStoreUpdateBatch(const Logger& logger, ConsistentKeyStoreBase& store, MetadataGC* gcPolicy,
                        bool rangeMode, bool prefixConflicts, const Tuple& gcMarkerPrefix,
                        KeyUpdateHandler remoteUpdateHandler);

    // Applies every record of `updates` from its current position to its end against the
    // sender's `theirSyncTime`. Per record, appends to `previousValues` the value of the local
    // record it replaced (none when it had none or was not replaced) and, when `applied` is
    // given, whether the record took effect (a deletion whose record the GC policy drops did).
    // Returns the number of records written. Throws InvalidArgumentException, before anything of
    // that record is written, for a record that CheckIncomingRecord refuses; errors of the store
    // and of the handler propagate. After a throw the batch must be discarded.
    std::uint64_t ApplyTransaction(const VersionVector& theirSyncTime, TupleIterator& updates,
                                   std::vector<std::optional<Tuple>>& previousValues,
                                   std::vector<bool>* applied = nullptr);

    // True when the record conflicts with the key's local previous record and must not be
    // written (the previous record stays). Otherwise the previous record, when there is one, is
    // deleted in the inner batch and reported through `previousKey` and `previousValue`.
    bool DeletePreviousVersion(const ConstTuple& key, const ConstTuple& value,
                               const VersionVector& theirSyncTime, Tuple* previousKey,
                               std::optional<Tuple>* previousValue);

    // Copies every put and delete of the inner batch, with its old value, into `target`.
    void MoveUpdates(ConsistentWriteBatchBase* target) const;

    // The conflict pairs found by ApplyTransaction, in the order found.
    const TransactionConflicts& GetConflicts() const { return conflicts; }
    TransactionConflicts& GetConflicts() { return conflicts; }

    // The number of operations of the inner batch.
    std::uint64_t GetCount() const { return inner->GetCount(); }

    // Refuses with InvalidArgumentException anything but a record a peer may send: kind 1 or 2
    // as (kind, sub-tuple user key, Version, Version), or kind 3 as (3, uint32 snapshot id,
    // sub-tuple user key, Version, Version, uint8 kept kind 1 or 2). Metadata (kind 0) and index
    // records (kind 255) are the receiver's own: accepted, a peer would overwrite its sync time,
    // checksum record or counters.
    static void CheckIncomingRecord(const ConstTuple& key);

private:
    std::uint64_t ApplyUpdate(const ConstTuple& key, const ConstTuple& value,
                              const VersionVector& theirSyncTime,
                              std::optional<Tuple>& previousValue, bool& applied);
    bool DetectConflict(const ConstTuple& ours, const ConstTuple& ourValue,
                        const ConstTuple& theirs, const ConstTuple& theirValue,
                        const VersionVector& theirSyncTime);
    bool DetectPrefixConflict(const ConstTuple& ours, const ConstTuple& ourValue,
                              const ConstTuple& theirs, const ConstTuple& theirValue);
    void AddConflict(const ConstTuple& ours, const ConstTuple& ourValue, const ConstTuple& theirs,
                     const ConstTuple& theirValue);

    bool prefixConflicts;
    Tuple gcMarkerPrefix;
    const Logger& logger;
    ConsistentKeyStoreBase& store;
    KeyVersionsHelper versionsHelper;
    MetadataGC* gcPolicy;
    std::shared_ptr<ConsistentWriteBatchBase> inner;
    bool rangeMode;
    KeyUpdateHandler remoteUpdateHandler;
    TransactionConflicts conflicts;
};

// The update of a record key of kind 1 (a put) or any other kind (a delete), with the record's
// version, user key and a copy of the value.
KeyValueUpdate MakeKeyValueUpdate(const ConstTuple& recordKey, const ConstTuple& value);

} // namespace V3
