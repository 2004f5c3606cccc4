/*
 * Keeps granted key-range locks in five bags, one per lock type, and answers conflict questions by
 * looking only into the bags whose type clashes with the requested one. The constructor
 * precomputes those bags in a table, which CanAcquireLock walks; Lock adds an interval once that
 * check passes, and DoLock wraps Lock with tracing and a second chance for read locks. Removals
 * and queries go through the same bags with a predicate on owner, node or range. Each operation
 * works on the bags as they stand, so a check and the insertion relying on it belong together.
 */
#include "KeyRangeLocking/LockingManager.h"

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/ProfileScope.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace KeyRangeLocking {

namespace {

constexpr std::array<LockType, 5> WeakestFirst = {
    LockType::ConcurrentRead, LockType::ConcurrentWrite, LockType::ProtectedRead,
    LockType::ProtectedWrite, LockType::Exclusive};
// The order decides the result in UnlockExactRange, which stops at its first match; RemoveAll goes
// through the five bags in any case.
constexpr std::array<LockType, 5> StrongestFirst = {
    LockType::Exclusive, LockType::ProtectedWrite, LockType::ProtectedRead,
    LockType::ConcurrentWrite, LockType::ConcurrentRead};

// Maps ConcurrentRead to 0 and Exclusive to 4, the positions used by both the bag list and the
// conflict table.
std::size_t TypeIndex(LockType type)
{
    // Nil wraps round to a huge index, which every checked access refuses.
    return static_cast<std::size_t>(type) - 1;
}

} // namespace

// The profiling scopes carry the operation's name, not the template's signature.
#define ZT_LOCKING_MANAGER_PROFILE(name)                                                           \
    static ProfileSite ztProfileSite("LockingManager::" name);                                     \
    const ProfileScope ztProfileScope(ztProfileSite)

// The bag pointers must be listed in TypeIndex order, since GetBag and the conflict table find a
// bag by position alone.
template <typename LockedIntervalT>
LockingManager<LockedIntervalT>::LockingManager()
    : Logger("LockingManager")
    , bags{&concurrentReadBag, &concurrentWriteBag, &protectedReadBag, &protectedWriteBag,
           &exclusiveBag}
{
    for (const LockType requested : WeakestFirst)
    {
        for (const LockType held : WeakestFirst)
        {
            // Pairs that do not conflict keep the null the table was initialised with. The row is
            // the requested type and the column the held one, so a check reads a single row.
            if (LockTypesConflict(requested, held))
            {
                conflictTable[TypeIndex(requested)][TypeIndex(held)] = bags[TypeIndex(held)];
            }
        }
    }
}

template <typename LockedIntervalT>
auto LockingManager<LockedIntervalT>::GetBag(LockType type) -> Bag&
{
    // The checked access turns Nil or a type above Exclusive into std::out_of_range instead of a
    // stray pointer.
    return *bags.at(TypeIndex(type));
}

template <typename LockedIntervalT>
auto LockingManager<LockedIntervalT>::GetBag(LockType type) const -> const Bag&
{
    return *bags.at(TypeIndex(type));
}

template <typename LockedIntervalT>
std::pair<bool, const LockedIntervalT*>
LockingManager<LockedIntervalT>::CanAcquireLock(LockType type, const LockedIntervalT& interval,
                                                const SkipPredicate& skip) const
{
    ZT_LOCKING_MANAGER_PROFILE("CanAcquireLock");
    const LockedIntervalT* kept = nullptr;
    // The row holds five entries at most worth visiting; the checked access throws here for Nil,
    // so Lock has to deal with Nil beforehand.
    for (const Bag* bag : conflictTable.at(TypeIndex(type)))
    {
        if (bag == nullptr)
        {
            continue;
        }
        bag->Visit([&](const LockedIntervalT& held) {
            // An empty skip is tested first because calling an empty std::function throws. Skipped
            // and non-overlapping intervals do not end the visit, as a later one in the same bag
            // may still conflict.
            if ((skip && skip(held)) || !LockedIntervalT::Intersects(held, interval))
            {
                return Bag::VisitCondition::Continue;
            }
            // One candidate comes from each conflicting bag, since the visit stops at its first
            // hit. With ordinals 7 and 3 from two bags, 3 is kept; on a tie the earlier bag's
            // candidate stays.
            if (kept == nullptr || held.ordinal < kept->ordinal)
            {
                kept = &held;
            }
            return Bag::VisitCondition::Stop;
        });
    }
    return {kept == nullptr, kept};
}

template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::Lock(const LockedIntervalT& interval, LockType type,
                                           const SkipPredicate& skip)
{
    ZT_LOCKING_MANAGER_PROFILE("Lock");
    // Has to come before GetBag, which throws for Nil.
    if (type == LockType::Nil)
    {
        return true;
    }
    // Looked up before the conflict check, so an invalid type throws before anything has changed.
    Bag& bag = GetBag(type);
    if (!CanAcquireLock(type, interval, skip).first)
    {
        return false;
    }
    bag.AddInterval(interval);
    return true;
}

// Tries the plain Lock first and falls back only for ProtectedRead. If an owner write-locks keys
// 10 to 20 and asks to read-lock 15 to 30, the second check passes over that write lock and grants
// the read lock, unless some other held lock conflicts.
template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::DoLock(const LockedIntervalT& interval, LockType type)
{
    Log(LogLevel::Trace, "Lock called for ", interval.owner, " startKey ", interval.range.begin,
        " endKey ", interval.range.end, " lock type ", type);
    TraceState("Before operation");
    // Runs when the scope is left, after the result has been computed, so the trace shows the
    // state the operation left behind.
    const ScopedAction after([this] { TraceState("After operation"); });
    bool locked = Lock(interval, type, {});
    if (!locked && type == LockType::ProtectedRead)
    {
        // Holds the ProtectedWrite locks of every owner; the owner comparisons below pick out the
        // requester's.
        const std::vector<LockedIntervalT>& ownWrites = protectedWriteBag.GetIntervals();
        const auto isOwnWrite = [&](const LockedIntervalT& held) {
            // The conflict check hands out the bags' own elements: the address tells the bag.
            const std::less<const LockedIntervalT*> before;
            // Both ends of the array are tested, because an interval from another bag must not be
            // skipped even when the same owner holds it. std::less orders pointers into different
            // arrays too, which the built-in operator does not guarantee.
            return held.owner == interval.owner && !before(&held, ownWrites.data()) &&
                   before(&held, ownWrites.data() + ownWrites.size());
        };
        // Only where the owner write-locks part of the range, and only its own ProtectedWrite
        // locks are passed over: granting over another owner's conflicting lock would let two
        // handles hold what the conflict table keeps apart.
        const bool writesPart =
            std::any_of(ownWrites.begin(), ownWrites.end(), [&](const LockedIntervalT& held) {
                return held.owner == interval.owner && LockedIntervalT::Intersects(held, interval);
            });
        // Without an overlapping write lock of the owner, the second check could only repeat the
        // refusal, so it is left out.
        if (writesPart && CanAcquireLock(type, interval, isOwnWrite).first)
        {
            // Added directly, since calling Lock without the skip predicate would refuse it again.
            protectedReadBag.AddInterval(interval);
            locked = true;
        }
    }
    Log(LogLevel::Debug, "Lock result ", locked ? 1 : 0);
    return locked;
}

template <typename LockedIntervalT>
std::uint64_t LockingManager<LockedIntervalT>::RemoveAll(const typename Bag::RemovePred& predicate)
{
    std::uint64_t removed = 0;
    for (const LockType type : StrongestFirst)
    {
        // Sums over all five bags, because one owner or node may hold locks in several types.
        removed += GetBag(type).RemoveAllIntervals(predicate);
    }
    return removed;
}

template <typename LockedIntervalT>
std::uint64_t LockingManager<LockedIntervalT>::Unlock(NodeId nodeId)
{
    ZT_LOCKING_MANAGER_PROFILE("UnlockNode");
    const std::uint32_t node = nodeId;
    Log(LogLevel::Trace, "Unlock called for nodeId ", node);
    TraceState("Before operation");
    const ScopedAction after([this] { TraceState("After operation"); });
    return RemoveAll([node](const LockedIntervalT& held) { return held.owner.nodeId == node; });
}

template <typename LockedIntervalT>
std::uint64_t LockingManager<LockedIntervalT>::Unlock(const LockOwner& owner)
{
    ZT_LOCKING_MANAGER_PROFILE("UnlockOwner");
    Log(LogLevel::Trace, "Unlock called for lockowner ", owner);
    TraceState("Before operation");
    const ScopedAction after([this] { TraceState("After operation"); });
    return RemoveAll([&owner](const LockedIntervalT& held) { return held.owner == owner; });
}

template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::UnlockExactRange(const LockOwner& owner,
                                                       const ConstTuple& startKey,
                                                       const ConstTuple& endKey)
{
    ZT_LOCKING_MANAGER_PROFILE("UnlockExactRange");
    Log(LogLevel::Trace, "Unlock called for ", owner, " startKey ", startKey, " endKey ", endKey);
    TraceState("Before operation");
    const ScopedAction after([this] { TraceState("After operation"); });
    // A probe for the comparison only; it is never put into a bag.
    const LockedIntervalT wanted{owner, TupleRange(startKey, endKey), 0};
    for (const LockType type : StrongestFirst)
    {
        // One interval goes per call. An owner holding the same range in Exclusive and
        // ProtectedRead loses the Exclusive one first and needs a second call for the other.
        if (GetBag(type).RemoveFirstInterval([&wanted](const LockedIntervalT& held) {
                return held.owner == wanted.owner && LockedIntervalT::HasSameRange(held, wanted);
            }))
        {
            return true;
        }
    }
    return false;
}

template <typename LockedIntervalT>
std::uint64_t LockingManager<LockedIntervalT>::UnlockAllWithinRange(const LockOwner& owner,
                                                                    const TupleRange& range)
{
    ZT_LOCKING_MANAGER_PROFILE("UnlockAllWithinRange");
    Log(LogLevel::Trace, "UnlockAllWithinRange called for ", owner, " range [", range.begin, ", ",
        range.end, "]");
    TraceState("Before operation");
    const ScopedAction after([this] { TraceState("After operation"); });
    const LockedIntervalT wanted{owner, range, 0};
    return RemoveAll([&wanted](const LockedIntervalT& held) {
        // Overlap is enough: unlocking keys 40 to 45 drops a lock on 10 to 50 entirely, leaving no
        // remainder.
        return held.owner == wanted.owner && LockedIntervalT::Intersects(held, wanted);
    });
}

template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::HasActiveLocksImpl(const IntervalPredicate& predicate) const
{
    bool found = false;
    for (const LockType type : WeakestFirst)
    {
        GetBag(type).Visit([&](const LockedIntervalT& held) {
            found = predicate(held);
            return found ? Bag::VisitCondition::Stop : Bag::VisitCondition::Continue;
        });
        // Stop ends the visit of one bag only, so the outer loop needs its own exit; otherwise the
        // next bag's visit would overwrite the result.
        if (found)
        {
            return true;
        }
    }
    return false;
}

template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::HasActiveLocks(const LockOwner& owner) const
{
    return HasActiveLocksImpl(
        [&owner](const LockedIntervalT& held) { return held.owner == owner; });
}

template <typename LockedIntervalT>
bool LockingManager<LockedIntervalT>::HasActiveLocks(NodeId nodeId) const
{
    const std::uint32_t node = nodeId;
    return HasActiveLocksImpl(
        [node](const LockedIntervalT& held) { return held.owner.nodeId == node; });
}

template <typename LockedIntervalT>
std::vector<std::pair<LockedIntervalT, LockType>>
LockingManager<LockedIntervalT>::ListLockedRanges() const
{
    std::vector<std::pair<LockedIntervalT, LockType>> listed;
    for (const LockType type : WeakestFirst)
    {
        for (const LockedIntervalT& held : GetBag(type).GetIntervals())
        {
            // Copies the interval, so the returned list stays usable after the bags change.
            listed.emplace_back(held, type);
        }
    }
    return listed;
}

template <typename LockedIntervalT>
std::string
LockingManager<LockedIntervalT>::GetLockingStateDescription(const std::string& prefix) const
{
    std::ostringstream text;
    text << prefix << " LockingManager state:";
    bool empty = true;
    for (const LockType type : WeakestFirst)
    {
        const std::vector<LockedIntervalT>& held = GetBag(type).GetIntervals();
        if (held.empty())
        {
            continue;
        }
        empty = false;
        text << "\n" << type << " intervals: ";
        for (const LockedIntervalT& interval : held)
        {
            text << interval << " ";
        }
    }
    if (empty)
    {
        text << "\nNo locks acquired in locking manager";
    }
    return text.str();
}

template <typename LockedIntervalT>
void LockingManager<LockedIntervalT>::TraceState(const char* prefix) const
{
    // Checked before the description is built, as that formats every held interval and would cost
    // each operation time even with tracing off.
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, GetLockingStateDescription(prefix));
    }
}

// The member bodies are defined in this source file, so a manager for another interval type needs
// its own instantiation here.
template class LockingManager<LockedInterval>;

#undef ZT_LOCKING_MANAGER_PROFILE

} // namespace KeyRangeLocking
