#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/Common/TupleIterator.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace V3 {

class SnapshotKeyStoreInternal;

// One snapshot of the chain a snapshot read merges: its id and a cursor over its records of the
// query's range.
struct SnapshotIteratorEntry
{
    std::uint32_t snapshotId = 0;
    std::unique_ptr<KeyStoreIterator> iterator;
    // The visible record the cursor stands on, read once per position rather than at every step
    // of the merge (a cursor that loses keeps its record for many steps): whether there is one,
    // its raw key and user key (views into the cursor's record) and its kept kind. Read again
    // whenever the cursor moves.
    bool headRead = false;
    bool hasHead = false;
    ConstTuple headRecord;
    ConstTuple headKey;
    std::uint8_t headKind = 0;
};

// The keys of one snapshot in a user-key range, each with the value it had in the snapshot,
// merged lazily from one cursor over the live records and one per snapshot of the snapshot's
// chain (the snapshot first). For every user key the first source in that order that holds a
// record visible to the snapshot wins (a live record by its version, a snapshot record by its
// creationTime); a winning record kept as deleted hides the key. Keys are compared in the store's
// order, so keys that differ only in the case of letters are one key to a store that ignores
// case. Nothing is read ahead beyond one record per cursor.
//
// Reads the query's range and snapshot id and ignores its limits. Keys and values point into the
// winning cursor's record and stay valid until the next move. Holds cursors on the store, so it
// must not outlive the store that created it; used by one thread at a time.
class SnapshotIterator final : public TupleIterator
{
public:
    // Takes the snapshot's version vector and the store's comparator once and positions the
    // iterator on the first visible key. Throws SnapshotDoesNotExistException for an id the store's
    // manager does not list, and what the store throws while the cursors are opened and read.
    SnapshotIterator(const SnapshotKeyStoreInternal* store, const KeyRangeQuery& query);
    ~SnapshotIterator() override;

    bool IsValid() const override { return current != nullptr; }
    // A snapshot read has no limits of its own; the batching wrapper around it applies them.
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    // REQUIRES: IsValid().
    ConstTuple GetKey() const override { return currentKey; }
    ConstTuple GetValue() const override;
    // Starts the merge over with fresh cursors and a fresh chain, so that records written since
    // are seen, still judged against the version vector of construction.
    void MoveFirst() override;
    void MoveNext() override;

private:
    void SetUpInnerIterators();
    void SetUpLiveIterator();
    void SetUpSnapshotIterators();
    void FindNextSnapshotKey();
    void FindNextKeyInSnapshot(SnapshotIteratorEntry& entry);
    void FindNextLiveKey();
    // Reads the entry's head: skips the records the snapshot does not see.
    void ReadHead(SnapshotIteratorEntry& entry) const;
    // Offers the record under `cursor` of user key `userKey` as the current entry: chosen when
    // it is the smallest key so far (answers -1), 0 when an earlier source holds the same key
    // (the caller passes the record over), 1 when it comes later.
    int Offer(KeyStoreIterator& cursor, const ConstTuple& userKey, std::uint8_t kind);
    bool IsVisible(const Version& version) const;
    // The bounds (kind [, snapshot id], key as a sub-tuple, begin or end marker) of the query.
    const KeyRange& AddRange(const Tuple& begin, const Tuple& end);

    const SnapshotKeyStoreInternal* store;
    std::shared_ptr<KeyComparator> order;
    KeyRangeQuery query;
    KeyStoreIterator* current = nullptr;
    ConstTuple currentKey;
    std::uint8_t currentKind = 0;
    VersionVector snapshotVersion;
    std::unique_ptr<KeyStoreIterator> live;
    std::vector<SnapshotIteratorEntry> snapshots;
    // A deque: cursors refer to their ranges, which must not move as more are added.
    std::deque<KeyRange> ranges;
};

} // namespace V3
