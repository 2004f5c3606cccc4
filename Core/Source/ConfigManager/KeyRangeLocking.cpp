#include "ConfigManager/KeyRangeLocking.h"

#include <array>
#include <ostream>

namespace KeyRangeLocking {

std::ostream& operator<<(std::ostream& stream, const LockOwner& owner)
{
    return stream << "NodeId: " << owner.nodeId << " LockId: " << owner.lockId;
}

std::ostream& operator<<(std::ostream& stream, LockType type)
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

bool LockTypesConflict(LockType requested, LockType held)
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

bool LockedInterval::Intersects(const LockedInterval& first, const LockedInterval& second)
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

bool LockedInterval::HasSameRange(const LockedInterval& first, const LockedInterval& second)
{
    return first.range == second.range;
}

bool operator==(const LockedInterval& first, const LockedInterval& second)
{
    return first.owner == second.owner && LockedInterval::HasSameRange(first, second);
}

std::ostream& operator<<(std::ostream& stream, const LockedInterval& interval)
{
    return stream << "Interval [" << interval.range.begin << ", " << interval.range.end
                  << "] LockOwner " << interval.owner;
}

} // namespace KeyRangeLocking
