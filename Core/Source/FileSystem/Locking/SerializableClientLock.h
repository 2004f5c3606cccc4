#pragma once

// The client lock: what one node holds at the hub on a whole file or on one byte range of a
// file, and its tuple form in the calls of the hub's file-locking procedures.

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>

struct ClientLock
{
    FileId fileId;
    // The first and the last byte, both inclusive, the offsets of the lock's interval keys;
    // absent for a whole-file lock.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;

    // The order of the table of held client locks: whole-file locks before byte-range locks
    // (whatever their files), then by file, then by first and last offset.
    friend std::strong_ordering operator<=>(const ClientLock& first, const ClientLock& second);
    friend bool operator==(const ClientLock& first, const ClientLock& second)
    {
        return (first <=> second) == 0;
    }
};

// "File id: <file id> ", then for a byte range "Start: <first> End: <last> ".
std::ostream& operator<<(std::ostream& stream, const ClientLock& lock);

// A client lock with the type it is held or asked in.
using TypedClientLock = std::pair<ClientLock, KeyRangeLocking::LockType>;

// The client-lock tuple: (FileId) for a whole file, (FileId, uint64 first, uint64 last) for a
// byte range.
class SerializableClientLock
{
public:
    static Tuple Serialize(const ClientLock& lock);

    // Throws InvalidArgumentException "Invalid client lock format" for a tuple of other than 1 or
    // 3 elements or whose first element is no file id, std::runtime_error for offsets that are no
    // integers.
    static ClientLock Deserialize(const ConstTuple& tuple);
};
