#pragma once

#include "Common/Log/Logger.h"
#include "KeyStore/Common/LentFunction.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/MetaStorePinType.h"
#include "MetaStore/Common/RangeUpdate.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/RangeBoundingHierarchy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MetaStoreUpdater;
class MetaStoreUpdates;
class StageAccessor;

// Which key ranges of the hub's metadata the local store holds. Every fetched range is one
// CacheRange record (CacheRecords.h) in the stage below the cache, with a cache time and a pin
// state; registered ranges never overlap or touch: a new range is merged with those it meets.
// The records are read through the lower stage's accessor; the registry keeps the number of
// records (total) and of pinned records (pinned), and a copy of the one range its last
// containment read found (see CommitGuard).
//
// The counts follow committed updates only: operations that add to a caller's update set do not
// change them, and whoever commits such a set through the stages reports it with
// OnUpdatesCommitted once the commit has succeeded. A set that fails to commit therefore leaves
// the counts as they were. The operations that commit by themselves report their own sets.
//
// Runs on the store actor only; no locks. Errors of the accessor or updater pass through.
class CacheRegistry : public RangeBoundingHierarchy
{
public:
    // A new cache time each call (the evictor's NextCacheTime).
    using TimeProvider = std::function<std::uint64_t()>;

    // Takes the counts from the Counters record a clean close left (LoadCounters); without one,
    // counts the CacheRange records. `logger` is the cache stage's; store and updater are the
    // stage below the cache and must outlive the registry.
    CacheRegistry(StageAccessor* store, MetaStoreUpdater* updater, TimeProvider timeProvider,
                  const Logger& logger);
    ~CacheRegistry() override;
    CacheRegistry(const CacheRegistry&) = delete;
    CacheRegistry& operator=(const CacheRegistry&) = delete;

    // Reads the Counters record and deletes it at once, so that it exists only while the cache is
    // closed; when it is present its counts replace those in memory. Returns whether it was
    // present. The constructor runs it; the cache stage runs it again at every later Open, since
    // the registry outlives a Close.
    bool LoadCounters();

    // Writes the Counters record with the counts in memory (the cache stage's Close).
    void SaveCounters();

    // --- Queries; none changes anything. ---
    bool IsRangeCached(const BoxedRange& range) const;
    // The registered range that contains the range, with its pin state; an empty range and
    // NotPinned when none does.
    std::pair<BoxedRange, PinState> FindCachedRange(const BoxedRange& range) const;
    // What FindCachedRange finds, read in place: `visit` sees the bounds of the registered range
    // as views into the stored record (valid during the call only) and its pin state, and runs
    // only when FindCachedRange would answer a range other than the empty one. Returns whether it
    // ran. Every read of a range asks this, so the record is not copied.
    using CachedRangeVisitor =
        LentFunction<void(const ConstBoxedKey& begin, const ConstBoxedKey& end, PinState pinState)>;
    bool VisitCachedRange(const BoxedRange& range, const CachedRangeVisitor& visit) const;
    // The cache time of the registered range that contains the range, and true; 0 and false when
    // none does.
    std::pair<std::uint64_t, bool> GetRangeCtime(const BoxedRange& range) const;
    BoxedRange GetBoundingRange(const BoxedRange& range) const override;

    // --- Updates into the caller's set; the caller prepares and commits it. ---
    // Registers each range of kind RangeUpdate::AddKind with the cache time, deletes each range of
    // any other kind (see DeleteRange), in order.
    void UpdateRanges(const RangeUpdates& updates, MetaStoreUpdates& updateSet,
                      std::uint64_t cacheTime);
    // Registers each key as a range of its own with the cache time, in order: what UpdateRanges
    // writes for single-key ranges of kind AddKind, without copying the keys into ranges. The
    // keys may view keys of updateSet itself, which the registry adds only CacheRange records to.
    void RegisterKeys(const std::vector<ConstBoxedKey>& keys, MetaStoreUpdates& updateSet,
                      std::uint64_t cacheTime);
    // Deletes every registered range from the first one that ends at or after the range's begin
    // up to the last one that begins at or before its end. Throws NotImplementedException
    // "Partial deletions not implemented" when the range cuts a registered range without sharing
    // its begin or end; the deletes added before stay in the set.
    void DeleteRange(const BoxedRange& range, MetaStoreUpdates& updateSet);
    // Pins the range when it is registered exactly; returns false when it is not.
    bool PinRange(const RangeUpdate& rangeUpdate, MetaStoreUpdates& updateSet,
                  MetaStorePinType pinType);
    // Unpins the range when it is registered exactly and pinned.
    void UnpinRange(const RangeUpdate& rangeUpdate, MetaStoreUpdates& updateSet);

    // --- Updates that the registry prepares and commits itself through the updater. ---
    // Gives the range a new cache time, keeping its pin state, when it is registered exactly.
    void SetRangeCtime(const BoxedRange& range, std::uint64_t cacheTime);
    // Gives the ranges that are registered and not pinned new cache times from the time
    // provider; ranges arrive most recently used first and the first gets the newest time.
    void UpdateRecentlyUsedFloatingRanges(std::vector<BoxedRange> ranges);

    // Adjusts the counts for the CacheRange updates of sets that have been committed. Each
    // update's previous value must be the value stored before the commit, as the lower stages'
    // preparation leaves it: a put without one adds a record, a delete with one removes it.
    void OnUpdatesCommitted(const std::vector<MetaStoreUpdates*>& committed);
    void OnUpdatesCommitted(const MetaStoreUpdates& committed);

    // Number of CacheRange records, and of those whose pin state is not NotPinned.
    std::uint64_t GetCachedRangesCount() const { return total; }
    std::uint64_t GetPinnedRangesCount() const { return pinned; }

    // Held by whoever commits sets through the stages below around that commit, from before it
    // starts until after its report: while a commit that writes CacheRange records is on its
    // way (its fiber may wait in it, and other messages of the actor read meanwhile), the
    // registry answers a range that those records may change from the store, not from the range
    // it last found. What the records may change is what meets the ranges they name (every
    // key, for an update it cannot read as a range); a found range that meets none of those of
    // the commits on their way is kept through them.
    // REQUIRES: the sets hold the updates they will commit (the lower stages' preparation has
    // run); the guard keeps its own copy of the ranges.
    class CommitGuard
    {
    public:
        CommitGuard(const CacheRegistry& registry, const std::vector<MetaStoreUpdates*>& sets);
        CommitGuard(const CacheRegistry& registry, const MetaStoreUpdates& set);
        ~CommitGuard();
        CommitGuard(const CommitGuard&) = delete;
        CommitGuard& operator=(const CommitGuard&) = delete;

        // Whether the commit may change a record that meets the range from begin to end.
        bool MayChange(const ConstBoxedKey& begin, const ConstBoxedKey& end) const;

    private:
        friend class CacheRegistry;

        // Takes in the CacheRange records of the set, forgetting or narrowing at once what the
        // registry knows that they may change.
        void Include(const CacheRegistry& registry, const MetaStoreUpdates& set);
        void Start(const CacheRegistry& registry);
        // Narrows the registry's kept gap for every record the commit writes.
        void NarrowGapOf(const CacheRegistry& registry) const;
        // Whether the set is one of the guard's sets that write CacheRange records.
        bool Covers(const MetaStoreUpdates& set) const;

        // Null when the sets write no CacheRange record.
        const CacheRegistry* changing = nullptr;
        // Whether a record written names no range it can be held to, and may change any.
        bool everything = false;
        // Copies of the keys of the CacheRange records written, each naming its range.
        std::vector<BoxedKey> keys;
        // The sets that write them: their report finds the registry adjusted already.
        std::vector<const MetaStoreUpdates*> sets;
    };

private:
    struct Record;

    // The first CacheRange record that ends at or after the key, and the walk onward.
    class Scan;

    // The first CacheRange record that ends at or after the key, read as a scan's first record
    // without one.
    std::optional<Record> FirstRecordFrom(const ConstBoxedKey& key) const;
    // The record registered exactly as the range; none when there is none.
    std::optional<Record> FindExact(const BoxedRange& range) const;
    // The first record that ends at or after the range's end, when it contains the range: its
    // bounds as views (valid during the call only), cache time and pin state, parsed and checked
    // as a Record is. Returns whether `visit` ran.
    using ContainingVisitor =
        LentFunction<void(const ConstBoxedKey& begin, const ConstBoxedKey& end,
                          std::uint64_t cacheTime, PinState pinState)>;
    bool VisitContaining(const BoxedRange& range, const ContainingVisitor& visit) const;
    // What one UpdateRanges learnt of the store, which does not change while it runs.
    class FirstRecordCache;
    // What a read of the first record from a key found, kept across registrations (gap).
    struct KnownGap;

    // Registers the range from begin to end.
    void RegisterRange(MetaStoreUpdates& updateSet, const ConstBoxedKey& begin,
                       const ConstBoxedKey& end, std::uint64_t cacheTime, FirstRecordCache& known);
    // Adds the put of the record of the range from begin to end, not pinned.
    void AddRangeRecord(MetaStoreUpdates& updateSet, const ConstBoxedKey& begin,
                        const ConstBoxedKey& end, std::uint64_t cacheTime) const;
    void DeleteRangeInternal(MetaStoreUpdates& updateSet, const BoxedRange& range);
    // Prepares the set through the updater, commits it and reports it.
    void CommitOwnSet(MetaStoreUpdates& updateSet);
    void Recount();
    // Whether a commit on its way may change a record that meets the range from begin to end.
    bool IsChanging(const ConstBoxedKey& begin, const ConstBoxedKey& end) const;
    // The first record that ends at or after the key, from the kept gap; false when the gap does
    // not answer for the key.
    bool FirstFromGap(const ConstBoxedKey& key, std::optional<Record>& first) const;
    // Keeps what a read of the first record from the key found, narrowed for the commits on
    // their way.
    void KeepGap(const ConstBoxedKey& key, const std::optional<Record>& first) const;
    // Narrows or forgets the kept gap for a commit that writes the record of the range from
    // begin to end, so that it holds in the store before that commit and after it.
    void NarrowGap(const ConstBoxedKey& begin, const ConstBoxedKey& end) const;
    // Forgets the known range and the kept gap.
    void ForgetAll() const;
    // Forgets the known range when it meets the range from begin to end, and narrows the kept
    // gap, for a record of that range that a commit writes.
    void ForgetWhatMeets(const ConstBoxedKey& begin, const ConstBoxedKey& end) const;

    Logger logger;
    StageAccessor* store;
    // The store's single-record road, found once.
    LowerFirstRecordRoad firstRecords;
    MetaStoreUpdater* updater;
    TimeProvider timeProvider;
    std::uint64_t total = 0;
    std::uint64_t pinned = 0;
    // The registered range the last containment read found, which answers the next reads of
    // ranges inside it without a read of the store (every local write asks for its key's range):
    // records never overlap, so while no record that meets it changes it is the only one that
    // can contain them. Kept only while it meets none of the ranges that the commits on their
    // way write (commits): found meeting one it is not kept, and a commit that writes a range
    // meeting it forgets it when it starts, since the store may hold either side of that commit
    // until it ends. A commit that merges it into a larger range therefore leaves the next read
    // to find the larger one. Forgotten too when a reported update meets it, and at every Open,
    // since the store may have changed while the cache was closed.
    struct KnownRange
    {
        BoxedKey begin;
        BoxedKey end;
        std::uint64_t cacheTime = 0;
        PinState pinState = PinState::NotPinned;
    };
    mutable std::optional<KnownRange> known;
    // The first record that ends at or after a key, as the last read of one from the store found
    // it, which answers for the later keys of registrations that lie after the key and not past
    // that record's end (a create registers the range of a new node, and their keys ascend):
    // records never overlap, so none ends in between. Kept under the same rules as the known
    // range, except that a commit that writes a record between the key and the first record
    // narrows it to the keys after that record's end rather than forgetting it, since the
    // answer for those keys is the same before and after that commit.
    mutable std::unique_ptr<KnownGap> gap;
    // The guards of the commits of CacheRange records on their way, in no order.
    mutable std::vector<const CommitGuard*> commits;
};
