#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/FullSyncStats.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace V3 {

// Record keys with their values, in the order they were produced: here every local record that a
// full-sync batch deleted, for the store's change notifications.
using KeyValuePairs = std::vector<std::pair<Tuple, Tuple>>;

// What the store hands the updater for one received full-sync batch.
struct FullSyncUpdaterParams
{
    // The versioned store's underlying store; not owned, outlives the updater.
    ConsistentKeyStoreBase* store = nullptr;
    // The caller's counters, accumulated over every batch of one full sync.
    FullSyncStats* stats = nullptr;
    // Our node id, for the log lines.
    std::uint32_t nodeId = 0;
    // The index position from which our keys are walked: what the previous batch returned, the
    // zero Version for the first batch.
    Version progress;
    // Per node, the last version the full sync covers; fixed when the full sync starts.
    const VersionVector* limit = nullptr;
};

// The deleting half of a full sync. During a full sync the hub sends, batch by batch, every
// record key it holds up to a limit vector, in the order of the version-index keys they map to.
// One updater per batch walks our version index beside those keys and deletes every local record
// (with its index record) that the hub no longer has, straight in the underlying store, in
// batches of 1,000 operations. Records after the limit are never touched. Not thread-safe: runs
// on the versioned store's fiber.
class FullSyncUpdater : public Logger
{
public:
    // Our side of the walk: the version-index records from `progress` on, and the batch that
    // collects our deletions.
    class OurKeys : public TupleIterator, public Logger
    {
    public:
        OurKeys(const Version& progress, ConsistentKeyStoreBase& store);
        ~OurKeys() override;

        // False once the index is exhausted or closed.
        bool IsValid() const override;
        bool HasMore() const override;
        bool IsBypassed() const override { return false; }
        // The current index key and its one-byte value. REQUIRES: IsValid().
        ConstTuple GetKey() const override;
        ConstTuple GetValue() const override;
        void MoveFirst() override;
        void MoveNext() override;

        // Whether the index is still open.
        bool HasInner() const { return inner != nullptr; }

        // Appends the current index record's record key and stored value to `out`, deletes both
        // in the pending batch (naming their old values) and moves on; flushes at 1,000
        // operations. REQUIRES: IsValid().
        void DeleteCurrent(KeyValuePairs* out);
        // Commits the pending deletions; when the walk goes on, reopens the index at the current
        // key with a new batch (an open read of the index must not outlive a commit).
        void FlushBatch();
        // Commits what is pending, closes the index and returns the version of the current key,
        // or the zero Version when the walk is exhausted.
        Version Finish();

    private:
        void Open(const ConstTuple& begin);

        ConsistentKeyStoreBase& store;
        std::unique_ptr<KeyStoreIterator> inner;
        std::shared_ptr<ConsistentWriteBatchBase> batch;
    };

    // Copies the parameters and logs the progress at debug level. Throws
    // InvalidArgumentException when the store, the statistics or the limit is missing.
    explicit FullSyncUpdater(const FullSyncUpdaterParams& params);

    // Merges our index with the hub's keys `theirs` and deletes what the hub lacks; on the last
    // batch (`updateTime` equal to the limit, zero entries ignored) every remaining local record
    // within the limit goes. Returns where the next batch resumes. Throws InternalErrorException
    // "Full sync tries to process key after the limit!" for a hub key after the limit, and
    // "Trying to delete a local key during full sync after the limit!" before deleting a local
    // one; deletions committed by earlier flushes stay, the pending ones are dropped. Errors of
    // the store propagate.
    Version HandleUpdates(TupleIterator* theirs, const VersionVector& updateTime,
                          KeyValuePairs* out);

private:
    void DeleteLocalKey(OurKeys* ours, KeyValuePairs* out) const;
    void DeleteKeysFromVersion(const Version& version, OurKeys* ours, KeyValuePairs* out);
    void DeleteAllKeysUntilTheLimit(OurKeys* ours, KeyValuePairs* out);
    // Moves past every key whose version lies after the limit.
    void SkipAfterLimit(TupleIterator& keys, const char* name) const;
    bool IsWithinLimit(const Version& version) const;
    // Moves the iterator on and past the keys after the limit, tracing the key it leaves.
    void SkipKey(TupleIterator& keys, const char* name, const std::string& keyText) const;

    ConsistentKeyStoreBase& store;
    FullSyncStats& stats;
    std::uint32_t nodeId;
    Version progress;
    VersionVector limit;
};

// Builds an updater from the parameters and runs HandleUpdates.
Version RunFullSyncUpdate(const FullSyncUpdaterParams& params, TupleIterator* theirs,
                          const VersionVector& updateTime, KeyValuePairs* out);

} // namespace V3
