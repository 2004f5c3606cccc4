#pragma once

// The records that cross the file-locking interfaces: byte-range lock and unlock requests, the
// listing policy, and the listing of held locks. Plain values, copied into every call.

#include "Common/FileId/FileId.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

// A byte-range lock request of an open handle.
struct LockFileParams
{
    enum class WaitType : std::uint8_t
    {
        // Wait until the lock can be granted.
        Blocking = 0,
        // Answer at once.
        NonBlocking = 1,
    };

    FileHandle handle;
    // First byte of the range.
    std::uint64_t offset = 0;
    // Number of bytes of the range.
    std::uint64_t length = 0;
    WaitType waitType = WaitType::Blocking;
    KeyRangeLocking::LockType lockType = KeyRangeLocking::LockType::Nil;
};

// "<handle> Offset: <offset> Length: <length> WaitType: <Blocking|NonBlocking> LockType: <name>",
// any non-zero wait type written as NonBlocking; nothing follows the lock type's name (and a
// lock type above 5 writes no name at all).
std::ostream& operator<<(std::ostream& stream, const LockFileParams& params);

// A byte-range unlock request of an open handle.
struct UnlockFileParams
{
    struct ByteRange
    {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    FileHandle handle;
    // Absent: every byte range that the handle has locked.
    std::optional<ByteRange> range;
};

// "File handle: <handle> ", then "Offset: <offset> Length: <length>" or "All byte ranges", then a
// final blank.
std::ostream& operator<<(std::ostream& stream, const UnlockFileParams& params);

// Flags of a lock listing, passed by value.
enum class ListLocksPolicy : std::uint8_t
{
    None = 0,
    // The extended listing; passed on to the hub's listing procedure unchanged.
    Extended = 1,
    // The file-lock audit resolves the path and kind of each locked entry.
    ResolvePaths = 2,
};

constexpr ListLocksPolicy operator|(ListLocksPolicy first, ListLocksPolicy second)
{
    return static_cast<ListLocksPolicy>(static_cast<std::uint8_t>(first) |
                                        static_cast<std::uint8_t>(second));
}

// Whether every flag of `flags` is set in `policy`.
constexpr bool HasPolicy(ListLocksPolicy policy, ListLocksPolicy flags)
{
    return (static_cast<std::uint8_t>(policy) & static_cast<std::uint8_t>(flags)) ==
           static_cast<std::uint8_t>(flags);
}

// One lock in a listing. A listing that knows only the holder's node puts 0 in its lock id.
struct FileLockEntry
{
    // The locked file or directory.
    FileId fileId;
    KeyRangeLocking::LockType lockType = KeyRangeLocking::LockType::Nil;
    KeyRangeLocking::LockOwner owner;

    friend bool operator==(const FileLockEntry&, const FileLockEntry&) = default;
};

// The locks of a filespace.
struct FileLocksInfo
{
    // Locks on parent directories; only version-3 filespaces have them.
    std::vector<FileLockEntry> parentLocks;
    // Locks on files.
    std::vector<FileLockEntry> fileLocks;

    friend bool operator==(const FileLocksInfo&, const FileLocksInfo&) = default;
};
