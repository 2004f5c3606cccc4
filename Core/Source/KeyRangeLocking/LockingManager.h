#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/Common/TupleRange.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KeyRangeLocking {

// Decides whether an owner may lock an interval of tuple keys in a lock type, records the locks it
// grants in one bag per type and removes them again by node, by owner, by exact range or by
// overlapping range. Keys are opaque here. A lock conflicts with every overlapping held lock of a
// conflicting type (LockTypesConflict), the requester's own locks included.
//
// No lock of its own: a manager belongs to one actor and is used from that actor's fibers only.
// With persisted bags an operation may suspend on the store after the state in memory has
// changed, and another message of the actor then sees the change. Operations log the call and the
// full state at trace level and results at debug level, on the logger "LockingManager".
template <typename LockedIntervalT>
class LockingManager : protected Logger
{
public:
    using Bag = LockedIntervalsBag<LockedIntervalT>;
    // Held intervals for which it is true are passed over by the conflict check.
    using SkipPredicate = std::function<bool(const LockedIntervalT&)>;
    using IntervalPredicate = std::function<bool(const LockedIntervalT&)>;

    // Five empty bags without a store.
    LockingManager();
    virtual ~LockingManager() = default;

    // The conflict table refers to this manager's own bags.
    LockingManager(const LockingManager&) = delete;
    LockingManager& operator=(const LockingManager&) = delete;

    // Records the interval in `type` when nothing conflicts; returns whether it did. Nil is
    // granted at once and records nothing. Throws std::out_of_range ("array::at") for a type above
    // Exclusive, and whatever a persisted bag's store throws (after the change in memory).
    bool Lock(const LockedIntervalT& interval, LockType type, const SkipPredicate& skip);

    // Whether `type` (ConcurrentRead to Exclusive) may be taken on the interval, and the
    // conflicting held interval of the smallest ordinal (the first found among equals), null when
    // there is none. The pointer is valid until the manager changes.
    std::pair<bool, const LockedIntervalT*>
    CanAcquireLock(LockType type, const LockedIntervalT& interval, const SkipPredicate& skip) const;

    // Remove every interval of the node, or of the owner; return how many.
    std::uint64_t Unlock(NodeId nodeId);
    std::uint64_t Unlock(const LockOwner& owner);

    // Removes one interval of the owner with exactly that range, the strongest type first, even
    // when the owner holds the range in several types; returns whether one was removed.
    bool UnlockExactRange(const LockOwner& owner, const ConstTuple& startKey,
                          const ConstTuple& endKey);

    // Removes every interval of the owner that overlaps the range, whole even when it reaches
    // beyond the range; returns how many.
    std::uint64_t UnlockAllWithinRange(const LockOwner& owner, const TupleRange& range);

    bool HasActiveLocks(const LockOwner& owner) const;
    bool HasActiveLocks(NodeId nodeId) const;
    bool HasActiveLocksImpl(const IntervalPredicate& predicate) const;

    // Every held interval with its type, types from ConcurrentRead to Exclusive, each in bag order.
    std::vector<std::pair<LockedIntervalT, LockType>> ListLockedRanges() const;

    // "<prefix> LockingManager state:", then "\nNo locks acquired in locking manager", or for each
    // type that holds intervals "\n<type> intervals: " and each interval's text and a blank.
    std::string GetLockingStateDescription(const std::string& prefix) const;

protected:
    // The Lock of the derived managers: Lock with no skip predicate, logged, and granting
    // ProtectedRead to an owner whose only conflicts are its own ProtectedWrite locks, so that an
    // owner can read-lock what it write-locks. Other owners' conflicting locks still refuse it.
    bool DoLock(const LockedIntervalT& interval, LockType type);

    // The bag of a type from ConcurrentRead to Exclusive; std::out_of_range ("array::at") for any
    // other. A manager that persists its locks replaces its bags through it.
    Bag& GetBag(LockType type);
    const Bag& GetBag(LockType type) const;

private:
    // Removes what the predicate matches from every bag, the strongest type first.
    std::uint64_t RemoveAll(const typename Bag::RemovePred& predicate);

    void TraceState(const char* prefix) const;

    Bag concurrentReadBag;
    Bag concurrentWriteBag;
    Bag protectedReadBag;
    Bag protectedWriteBag;
    Bag exclusiveBag;
    // By type - 1, ConcurrentRead to Exclusive.
    std::array<Bag*, 5> bags;
    // [requested - 1][held - 1]: the bag of the held type where the pair conflicts, else null.
    std::array<std::array<Bag*, 5>, 5> conflictTable{};
};

extern template class LockingManager<LockedInterval>;

} // namespace KeyRangeLocking
