#pragma once

#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"

#include <functional>
#include <memory>
#include <vector>

namespace V3 {

// Keeps the layout's rule that a user key has at most one live or deletion record: every write
// path asks it to find and replace a key's previous record, and the store asks it, before it
// commits a large batch of remote updates, for the records that a later write of the same key in
// that batch superseded (two transactions of one batch both find the same stored record, so both
// would otherwise leave a record of their own).
//
// `duplicateRepair` is the authority flag of the store (own node id 0): only then are duplicates
// in stored data removed and duplicates in a batch looked for; elsewhere stored duplicates are
// only reported. A value type without mutable state; used inside the store's actor.
class KeyVersionsHelper
{
public:
    // Receives the previous record's key and value and whether the key had duplicates; answers
    // whether the record is to be deleted (true) or kept.
    using ReplaceCallback = std::function<bool(const ConstTuple& recordKey, const ConstTuple& value,
                                               bool hadDuplicates)>;

    // `logger` must outlive the helper.
    KeyVersionsHelper(const Logger& logger, bool duplicateRepair,
                      std::shared_ptr<KeyComparator> comparator);

    // Finds the previous record of the user key in `store` (its live records, or when it has none
    // its deletion records) and hands it to `callback`; when the callback answers true, the record
    // and its index record are deleted into `batch`, each naming the value it removes. With more
    // than one record the records are logged, and with repair all but the last (the highest
    // version) are deleted into `batch` and the last is handed over; without repair the first is.
    // No record: the callback is not called. The store is read as of `snapshot` (null: now).
    // Errors of the store, the batch and the callback propagate.
    void ReplacePreviousVersion(const ConstTuple& key, ConsistentKeyStoreBase& store,
                                ConsistentWriteBatchBase& batch, const ReplaceCallback& callback,
                                const SnapshotHandle* snapshot = nullptr) const;

    // The record keys of live and deletion records that another put of the same user key in
    // `batch` supersedes: of the puts of one user key, the one of the highest version survives
    // and the others are returned (owned copies), in the order found. Empty without repair
    // (nothing is visited).
    std::vector<Tuple> CheckForDuplicates(const ConsistentWriteBatchBase& batch) const;

    // Copies every operation of `source` into `target` except the puts of the listed records and
    // of their index records.
    void RemoveDuplicates(const std::vector<Tuple>& duplicates,
                          const ConsistentWriteBatchBase& source,
                          ConsistentWriteBatchBase& target) const;

    // One trace line per operation of the batch.
    void LogWriteBatch(const ConsistentWriteBatchBase& batch) const;

private:
    // Deletes the live or deletion record and its index record into the batch.
    static void DeleteVersion(const ConstTuple& recordKey, const MemRange& value,
                              ConsistentWriteBatchBase& batch);

    const Logger* logger;
    bool duplicateRepair;
    std::shared_ptr<KeyComparator> comparator;
};

} // namespace V3
