#include "FileSystem/Locking/AppLocksManager.h"

#include "FileSystem/Locking/FileLockKeys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockType;

bool AppLocksManager::Lock(const LockedInterval& interval, LockType type)
{
    return DoLock(interval, type);
}

LockType AppLocksManager::GetPrivilegeLevel(const ClientLock& lock) const
{
    const auto matches = [&lock](const LockedInterval& held) {
        const ConstTuple& start = held.range.begin;
        if ((GetIntervalKind(start) == IntervalKind::ByteRange) != lock.range.has_value() ||
            GetIntervalKeyFileId(start) != lock.fileId)
        {
            return false;
        }
        if (!lock.range.has_value())
        {
            return true;
        }
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        ParseByteRangeKey(start, nullptr, first);
        ParseByteRangeKey(held.range.end, nullptr, last);
        return first == lock.range->first && last == lock.range->second;
    };
    for (const LockType type :
         {LockType::Exclusive, LockType::ProtectedWrite, LockType::ProtectedRead,
          LockType::ConcurrentWrite, LockType::ConcurrentRead})
    {
        const std::vector<LockedInterval>& held = GetBag(type).GetIntervals();
        if (std::any_of(held.begin(), held.end(), matches))
        {
            return type;
        }
    }
    return LockType::Nil;
}
