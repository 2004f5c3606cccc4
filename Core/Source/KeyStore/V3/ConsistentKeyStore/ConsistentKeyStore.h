#pragma once

#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreParams.h"
#include "KeyStore/V3/ConsistentKeyStore/ForwardingConsistentKeyStore.h"

#include <boost/uuid/uuid.hpp>

#include <memory>

namespace V3 {

// Guards a byte-key store against silent damage after a crash. It keeps one running checksum of
// every key and value in the store (the XOR over all entries of MD5(key) XOR MD5(value)) and
// writes it into the store itself, in the same batch as every change, marked dirty while the
// store is open; a clean close (the destructor) clears the mark. A store opened with the mark
// still set ended without a clean close: the checksum is then recomputed over all entries and
// compared. The digest detects accidental damage (torn writes, lost pages, bit rot); it is no
// defence against deliberate changes, which can always be made to match.
//
// The checksum record: key (uint8 key space, uint8 0), value (16 checksum bytes as a bytes
// element, uint8 dirty flag 0 or 1). Iterators show it; it never counts into the checksum.
//
// Writes go through ConsistentWriteBatch, which carries each changed key's old value, so a commit
// updates the checksum from the batch without reading the store. Reads go to the underlying store
// unchanged.
//
// What opening finds wrong goes to the corruption callback: a recomputed checksum that differs
// (InvalidChecksum), a missing record in a store written by version 1.25.0 or later
// (MissingChecksum), a malformed record (CorruptedChecksumKey), and MetadataCorruptedException or
// DataCorruptedException while reading, recomputing or writing the checksum (LowLevelError). A
// callback that throws ends the construction with its exception; one that returns lets the store
// open with the recomputed checksum (all zeros after a low-level failure).
//
// No lock of its own: one owner at a time; commits must not overlap.
class ConsistentKeyStore final : public ForwardingConsistentKeyStore, private Logger
{
public:
    using Checksum = boost::uuids::uuid;

    // Checks the persisted checksum as described above (unless the store is new), then writes the
    // record dirty. Throws InvalidArgumentException without a key store or a callback, what the
    // callback throws, and what the underlying store throws other than the corruption errors.
    explicit ConsistentKeyStore(ConsistentKeyStoreParams&& params);

    // Writes the record clean with the current checksum; a failure is logged, never thrown (the
    // record then stays dirty and the next open recomputes).
    ~ConsistentKeyStore() override;

    ConsistentKeyStore(const ConsistentKeyStore&) = delete;
    ConsistentKeyStore& operator=(const ConsistentKeyStore&) = delete;

    // One-entry batches committed through CommitWrites.
    void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) override;
    void Delete(const MemRange& key, const OptionalValue& oldValue) override;

    // A ConsistentWriteBatch over a new batch of the underlying store.
    std::shared_ptr<ConsistentWriteBatchBase> CreateWriteBatch() override;

    // Folds the batch's changes into the checksum, adds the dirty checksum record to the batch and
    // commits it to the underlying store; the new checksum holds only once that commit returned.
    // A put mixes out the old value (or mixes in the key when there was none) and mixes in the new
    // value; a delete mixes out the key and the old value, and changes nothing when the key held
    // no value. Throws InvalidArgumentException for a batch this store did not make, and what the
    // underlying commit throws (the checksum then stays as it was).
    void CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch) override;

    // Recomputes the checksum from every entry of the underlying store except the checksum
    // record, reporting progress when asked. Throws what reading the store throws.
    Checksum CalculateActualChecksum() const;

private:
    enum class RecordState
    {
        Missing,
        Invalid,
        Clean,
        Dirty,
    };

    // Reads the persisted record; for Clean and Dirty also its checksum.
    RecordState ReadRecord(Checksum& persisted) const;
    Checksum ComputeInitialChecksum();
    // CalculateActualChecksum, or all zeros after a reported low-level failure.
    Checksum Recompute();
    // Commits the record alone and makes `value` the current checksum.
    void WriteRecord(const Checksum& value, bool dirty);
    Tuple MakeRecordValue(const Checksum& value, bool dirty) const;
    bool IsChecksumKey(const MemRange& key) const;
    // Runs `step`; when it throws MetadataCorruptedException or DataCorruptedException, logs the
    // error, reports LowLevelError and returns false.
    template <typename Step>
    bool RunReportingLowLevelErrors(Step&& step);

    ConsistentKeyStoreParams params;
    const Tuple checksumKey;
    Checksum checksum{};
};

} // namespace V3
