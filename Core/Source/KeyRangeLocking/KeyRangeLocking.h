#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

// The key-range locking service as its users see it: exclusive or shared locks on ranges of
// metadata keys, granted by the hub across the nodes of a filespace and reached through the
// key-range locking proxy actor.
namespace KeyRangeLocking {

// Who holds a lock: a node and a number that the node chooses. Two owners are the same owner
// when both fields are equal.
struct LockOwner
{
    std::uint32_t nodeId = 0;
    std::uint64_t lockId = 0;

    friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

// "NodeId: <node id> LockId: <lock id>", both in decimal.
inline std::ostream& operator<<(std::ostream& stream, const LockOwner& owner)
{
    return stream << "NodeId: " << owner.nodeId << " LockId: " << owner.lockId;
}

// The numeric order is the privilege order: Nil (no lock) is the lowest, Exclusive the highest.
// Nil is never stored: requesting it always succeeds and records nothing.
enum class LockType : std::uint8_t
{
    Nil = 0,
    ConcurrentRead = 1,
    ConcurrentWrite = 2,
    ProtectedRead = 3,
    ProtectedWrite = 4,
    Exclusive = 5,
};

// The type's name ("Nil", "ConcurrentRead", ..., "Exclusive"); nothing for a value above 5, so
// that a corrupt type in a log line shows as an empty name rather than as a wrong one.
inline std::ostream& operator<<(std::ostream& stream, LockType type)
{
    switch (type)
    {
    case LockType::Nil:
        return stream << "Nil";
    case LockType::ConcurrentRead:
        return stream << "ConcurrentRead";
    case LockType::ConcurrentWrite:
        return stream << "ConcurrentWrite";
    case LockType::ProtectedRead:
        return stream << "ProtectedRead";
    case LockType::ProtectedWrite:
        return stream << "ProtectedWrite";
    case LockType::Exclusive:
        return stream << "Exclusive";
    }
    return stream;
}

// Whether a requested lock conflicts with a held lock of the other type when their intervals
// overlap, whoever holds it (the owner's own locks are not exempt here). ConcurrentRead goes
// with everything but Exclusive, two ConcurrentWrite or two ProtectedRead locks go together,
// ProtectedWrite goes only with ConcurrentRead and Exclusive with nothing. Symmetric.
// Throws std::out_of_range for Nil and for values above Exclusive, which never meet a held lock.
inline bool LockTypesConflict(LockType requested, LockType held)
{
    // Rows: requested, columns: held, both in the order ConcurrentRead, ConcurrentWrite,
    // ProtectedRead, ProtectedWrite, Exclusive.
    static constexpr std::array<std::array<bool, 5>, 5> Conflicts{{
        {false, false, false, false, true},
        {false, false, true, true, true},
        {false, true, false, true, true},
        {false, true, true, true, true},
        {true, true, true, true, true},
    }};
    // Nil wraps round to a huge index, so that it is refused like a value above Exclusive.
    const std::size_t row = static_cast<std::size_t>(requested) - 1;
    const std::size_t column = static_cast<std::size_t>(held) - 1;
    return Conflicts.at(row).at(column);
}

// A closed interval of tuple keys locked by an owner. The interval owns its key bytes.
struct LockedInterval
{
    LockOwner owner;
    // Both bounds belong to the interval.
    TupleRange range;
    // Only the tie-break among conflicting intervals: the smallest is reported. The intervals of
    // file locking all carry 0.
    std::uint64_t ordinal = 0;

    // Whether the closed intervals share at least one key, bounds compared in the tuple key
    // order: an interval intersects itself, and intervals sharing only a bound intersect.
    static bool Intersects(const LockedInterval& first, const LockedInterval& second)
    {
        const ConstTuple& firstBegin = first.range.begin;
        const ConstTuple& secondBegin = second.range.begin;
        // One comparison of the begins decides which end the other begin must not pass.
        const int begins = firstBegin.Compare(secondBegin);
        if (begins <= 0 && secondBegin.Compare(first.range.end) <= 0)
        {
            return true;
        }
        if (begins < 0)
        {
            return false;
        }
        return firstBegin.Compare(second.range.end) <= 0;
    }

    // Whether both start keys and both end keys compare equal.
    static bool HasSameRange(const LockedInterval& first, const LockedInterval& second)
    {
        return first.range == second.range;
    }

    // Same owner and same range; the ordinal is not compared.
    friend bool operator==(const LockedInterval& first, const LockedInterval& second)
    {
        return first.owner == second.owner && HasSameRange(first, second);
    }
};

// "Interval [<start key>, <end key>] LockOwner <owner>", the keys in the tuple text form.
inline std::ostream& operator<<(std::ostream& stream, const LockedInterval& interval)
{
    return stream << "Interval [" << interval.range.begin << ", " << interval.range.end
                  << "] LockOwner " << interval.owner;
}

// The locked intervals of one lock type in a lock manager, in insertion order (a removal of
// several may reorder them). Never checks conflicts and never refuses an interval; duplicates
// are kept. Built over a key store, it also keeps a persisted copy of every interval added
// through it in that store.
//
// Not thread-safe, and no lock of its own: it belongs to a manager used from one actor's fibers.
// A store that forwards to another actor suspends the calling fiber during a persist or delete,
// so the bag may change across such a call. The change in memory always comes first: when the
// store throws, the interval is already added or removed and the error reaches the caller.
template <typename LockedIntervalT>
class LockedIntervalsBag
{
public:
    enum class VisitCondition : std::uint8_t
    {
        Continue = 0,
        Stop = 1,
    };
    using Visitor = std::function<VisitCondition(const LockedIntervalT&)>;
    using RemovePred = std::function<bool(const LockedIntervalT&)>;
    // The persisted form of an interval: the key it is stored under and its value.
    using ToKeyValue = std::function<KeyValue(const LockedIntervalT&)>;

    // An empty bag that keeps its intervals in memory only.
    LockedIntervalsBag() = default;

    // A bag that persists into `ownedStore` through `toKeyValue`, holding `intervals` from the
    // start; those are not written again. A null store persists nothing and never calls
    // `toKeyValue`.
    LockedIntervalsBag(std::unique_ptr<TupleKeyStore> ownedStore, ToKeyValue toKeyValue,
                       std::vector<LockedIntervalT> intervals = {})
        : ownedStore(std::move(ownedStore))
        , store(this->ownedStore.get())
        , toKeyValue(std::move(toKeyValue))
        , intervals(std::move(intervals))
    {}

    // Takes over the store, the function and the intervals; the source is left empty, without a
    // store. The target's own intervals and store are released first.
    LockedIntervalsBag(LockedIntervalsBag&& other) noexcept
        : ownedStore(std::move(other.ownedStore))
        , store(std::exchange(other.store, nullptr))
        , toKeyValue(std::move(other.toKeyValue))
        , intervals(std::move(other.intervals))
    {
        other.intervals.clear();
    }
    LockedIntervalsBag& operator=(LockedIntervalsBag&& other) noexcept
    {
        if (this != &other)
        {
            intervals.clear();
            ownedStore = std::move(other.ownedStore);
            store = std::exchange(other.store, nullptr);
            toKeyValue = std::move(other.toKeyValue);
            intervals = std::move(other.intervals);
            other.intervals.clear();
        }
        return *this;
    }
    LockedIntervalsBag(const LockedIntervalsBag&) = delete;
    LockedIntervalsBag& operator=(const LockedIntervalsBag&) = delete;

    // Calls the visitor for each interval in order and stops right after the first Stop.
    // An empty visitor throws std::bad_function_call on the first interval.
    void Visit(const Visitor& visitor) const
    {
        PROFILE_FUNCTION();
        for (const LockedIntervalT& interval : intervals)
        {
            if (visitor(interval) == VisitCondition::Stop)
            {
                return;
            }
        }
    }

    // Appends a copy, then persists it when the bag has a store.
    void AddInterval(const LockedIntervalT& interval)
    {
        PROFILE_FUNCTION();
        intervals.push_back(interval);
        if (store != nullptr)
        {
            PersistInterval(interval);
        }
    }

    // Appends a copy without persisting it: for an interval whose record is already in the
    // store, written by another client.
    void AddUnpersistedInterval(const LockedIntervalT& interval) { intervals.push_back(interval); }

    // Removes the first interval in order that the predicate matches, the others keeping their
    // order, and leaves the store alone; returns whether one was removed. For an interval whose
    // record another client deleted, or whose record could not be written.
    bool ForgetFirstInterval(const RemovePred& predicate)
    {
        auto found = std::find_if(
            intervals.begin(), intervals.end(),
            [&predicate](const LockedIntervalT& interval) { return predicate(interval); });
        if (found == intervals.end())
        {
            return false;
        }
        intervals.erase(found);
        return true;
    }

    // Writes the persisted copy of the interval in one commit.
    // REQUIRES: the bag has a store.
    void PersistInterval(const LockedIntervalT& interval)
    {
        PROFILE_FUNCTION();
        const KeyValue record = toKeyValue(interval);
        std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
        batch->Put(record.key, record.value);
        store->Commit(std::move(batch));
    }

    // Removes every interval the predicate matches and deletes their persisted copies in one
    // commit; returns how many were removed. The survivors may change their order. When nothing
    // matches, returns 0 and touches nothing.
    std::uint64_t RemoveAllIntervals(const RemovePred& predicate)
    {
        PROFILE_FUNCTION();
        // Non-matching intervals first; the swaps may reorder the survivors.
        auto first = intervals.begin();
        auto last = intervals.end();
        while (true)
        {
            while (first != last && !predicate(*first))
            {
                ++first;
            }
            if (first == last)
            {
                break;
            }
            --last;
            while (first != last && predicate(*last))
            {
                --last;
            }
            if (first == last)
            {
                break;
            }
            std::iter_swap(first, last);
            ++first;
        }
        if (first == intervals.end())
        {
            return 0;
        }
        std::vector<LockedIntervalT> removed(std::make_move_iterator(first),
                                             std::make_move_iterator(intervals.end()));
        intervals.erase(first, intervals.end());
        if (store != nullptr)
        {
            DeletePersistedIntervals(removed);
        }
        return removed.size();
    }

    // Removes the first interval in order that the predicate matches, the others keeping their
    // order, and deletes its persisted copy; returns whether one was removed.
    bool RemoveFirstInterval(const RemovePred& predicate)
    {
        PROFILE_FUNCTION();
        auto found = std::find_if(
            intervals.begin(), intervals.end(),
            [&predicate](const LockedIntervalT& interval) { return predicate(interval); });
        if (found == intervals.end())
        {
            return false;
        }
        LockedIntervalT removed = std::move(*found);
        intervals.erase(found);
        if (store != nullptr)
        {
            DeletePersistedInterval(removed);
        }
        return true;
    }

    // Deletes the persisted copies of the intervals in one commit.
    // REQUIRES: the bag has a store.
    void DeletePersistedIntervals(const std::vector<LockedIntervalT>& removed)
    {
        PROFILE_FUNCTION();
        std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
        for (const LockedIntervalT& interval : removed)
        {
            batch->Delete(toKeyValue(interval).key);
        }
        store->Commit(std::move(batch));
    }

    // Deletes the persisted copy of one interval. REQUIRES: the bag has a store.
    void DeletePersistedInterval(const LockedIntervalT& interval)
    {
        PROFILE_FUNCTION();
        std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
        batch->Delete(toKeyValue(interval).key);
        store->Commit(std::move(batch));
    }

    const std::vector<LockedIntervalT>& GetIntervals() const { return intervals; }
    bool IsPersisted() const { return store != nullptr; }

private:
    std::unique_ptr<TupleKeyStore> ownedStore;
    // The owned store, or null when nothing is persisted.
    TupleKeyStore* store = nullptr;
    ToKeyValue toKeyValue;
    std::vector<LockedIntervalT> intervals;
};

// One range to lock, and one range of the service's listing.
struct LockRangeParams
{
    LockOwner owner;
    LockType type = LockType::Nil;
    TupleRange range;
    // Seconds the hub keeps the claim once the owner's node has disconnected, before it
    // collects it.
    std::uint64_t retentionTime = 60;
};

// One lock request over several ranges, granted whole or refused whole. With a waitTime above 0
// (seconds) the proxy repeats a refused request every 50 milliseconds until the wait has passed;
// 0 makes one attempt. Each request may take requestTimeout seconds; 0 means 30 seconds.
struct LockParams
{
    std::vector<LockRangeParams> ranges;
    std::int64_t waitTime = 0;
    std::int64_t requestTimeout = 0;
};

struct LockResult
{
    // Whether the hub granted every range of the request.
    bool acquired = false;
};

// One range to release.
struct UnlockRangeParams
{
    LockOwner owner;
    TupleRange range;
};

// The hub's key-range lock service, served by the key-range locking proxy actor
// ("KeyRangeLockingProxy"). The operations are in the slot order the proxy's callers rely on.
class KeyRangeLockingBase
{
public:
    // Asks for all ranges at once; the result tells whether they were granted. A refusal is no
    // error; failures of the service (a lost connection, a time-out, the hub's error answers)
    // throw.
    virtual LockResult Lock(const LockParams& params) = 0;

    // Releases every lock of the node.
    virtual void Unlock(NodeId nodeId) = 0;

    // Releases every lock of the owner.
    virtual void Unlock(const LockOwner& owner) = 0;

    // Releases the ranges.
    virtual void Unlock(const std::vector<UnlockRangeParams>& ranges) = 0;

    // The locks the hub holds.
    virtual std::vector<LockRangeParams> ListLockedRanges() = 0;

    // Renews every lock of the node.
    virtual void RenewLock(NodeId nodeId) = 0;

    virtual ~KeyRangeLockingBase() = default;
};

// The three Unlock overloads, for callers that name one as a method call.
inline constexpr void (KeyRangeLockingBase::*UnlockNode)(NodeId) = &KeyRangeLockingBase::Unlock;
inline constexpr void (KeyRangeLockingBase::*UnlockOwner)(const LockOwner&) =
    &KeyRangeLockingBase::Unlock;
inline constexpr void (KeyRangeLockingBase::*UnlockRanges)(const std::vector<UnlockRangeParams>&) =
    &KeyRangeLockingBase::Unlock;

} // namespace KeyRangeLocking
