#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"
#include "KeyStore/V3/VersionedKeyStore/KeyVersionsHelper.h"

#include <map>
#include <memory>

namespace V3 {

// The write batch of the versioned key store: the caller records puts and deletes of user keys;
// nothing reaches the store until its Commit picks the transaction's Version and calls Stamp,
// which turns each entry into a live or deletion record with its index record in one inner batch
// of the underlying store, removes the key's previous record and tells the local update handler.
// The store commits the inner batch as one unit, so one batch is exactly one transaction.
//
// A key's creationTime, the version at which it came into existence, is carried over from its
// previous record (live or deletion), so it survives updates and deletes; a key without a
// previous record takes the transaction's version.
//
// Used by one caller at a time; Stamp runs inside the store's actor.
class VersionedWriteBatch : public TupleWriteBatch
{
public:
    // `logger` and `store` must outlive the batch. `duplicateRepair`: the store's authority flag
    // (own node id 0). `mergeValues`: puts are merged into the previous value (MergePartialValue).
    // `updateHandler` may be empty.
    VersionedWriteBatch(const Logger& logger, ConsistentKeyStoreBase& store, bool duplicateRepair,
                        bool mergeValues, KeyUpdateHandler updateHandler);

    // Only the last operation per key survives; a put keeps the bytes of its own key.
    void Put(const ConstTuple& key, const ConstTuple& value) override;
    void Delete(const ConstTuple& key) override;
    // In key order; a delete's value is empty. Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    // The number of distinct keys.
    std::uint64_t GetSize() const override;
    // Ranges mean nothing to a versioned store; both are ignored.
    void AddRange(const TupleRange& range) override;
    void DeleteRange(const TupleRange& range) override;

    // Writes every entry as a record of `version` into the inner batch: the deletes first, then
    // the puts, each group in key order. Errors of the store, the inner batch and the handler
    // propagate; the inner batch is then not to be committed.
    void Stamp(const Version& version);

    // The batch that the store commits after Stamp.
    const std::shared_ptr<ConsistentWriteBatchBase>& GetInnerBatch() const { return inner; }

    // The version given to Stamp; the zero Version before.
    const Version& GetVersion() const { return version; }

    // The partial value `update` merged into `previous`, element by element: "__any__" (type 9)
    // keeps the previous element (an empty element when there is none), "__any_suffix__"
    // (type 255) keeps the previous element and every element after the update's end, any other
    // element replaces the previous one (past the end, the gap is filled with empty elements).
    // Without "__any_suffix__" the result has as many elements as `update`.
    static Tuple MergePartialValue(const ConstTuple& previous, const ConstTuple& update);

private:
    // Orders the keys as the store does.
    struct KeyLess
    {
        bool operator()(const Tuple& a, const Tuple& b) const
        {
            return comparator->Compare(a.GetMemRange(), b.GetMemRange()) < 0;
        }

        std::shared_ptr<KeyComparator> comparator;
    };
    // A null value records a delete.
    using Entries = std::map<Tuple, std::shared_ptr<Tuple>, KeyLess>;

    // Reads the key's previous record as of `snapshot`.
    void StampEntry(const Tuple& key, std::shared_ptr<Tuple>& value,
                    const SnapshotHandle* snapshot);
    // The record and its index record; returns the record key.
    Tuple WriteVersion(KeyStoreOperation operation, const ConstTuple& key, const ConstTuple& value,
                       const Version& creationTime);

    const Logger& logger;
    ConsistentKeyStoreBase& store;
    KeyVersionsHelper versionsHelper;
    std::shared_ptr<ConsistentWriteBatchBase> inner;
    KeyUpdateHandler updateHandler;
    Version version;
    Entries entries;
    bool mergeValues;
};

} // namespace V3
