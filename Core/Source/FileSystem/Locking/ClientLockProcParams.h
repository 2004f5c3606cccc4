#pragma once

// The calls of the hub's file-locking procedures and the local "FetchLockedFiles": the parameter
// tuples the file-locking client sends and the readers of what it gets back. The hub decodes
// these tuples byte for byte, so their layout is fixed: each call is the procedure's name with its
// parameters as the key tuple, an empty value tuple and no limits.
//
// The tuples use the fixed encoding, whose sub-tuples hold at most 65535 bytes: a list longer
// than that (about 1,700 byte-range locks, 4,000 whole-file ones) makes the builder throw
// InvalidArgumentException, so callers send long lists in parts.

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "FileSystem/Locking/SerializableClientLock.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "MetaStore/Common/ProcParams.h"

#include <cstdint>
#include <vector>

namespace ClientLockProcs {
inline constexpr const char* LockFiles = "LockFiles";
inline constexpr const char* FetchLockedFiles = "FetchLockedFiles";
inline constexpr const char* UnlockHost = "UnlockHost";
inline constexpr const char* UnlockFilesExact = "UnlockFilesExact";
inline constexpr const char* DemoteFileLocksExact = "DemoteFileLocksExact";
inline constexpr const char* RenewFileLocks = "RenewFileLocks";
inline constexpr const char* ListFileLocks = "ListFileLocks";
} // namespace ClientLockProcs

// "LockFiles": ((client lock), ((prelock) ...), uint32 node, uint8 type, uint8 1). The prelock
// sub-tuple is there even when the list is empty.
ProcParams MakeLockFilesParams(NodeId nodeId, const ClientLock& lock,
                               const std::vector<ClientLock>& prelocks,
                               KeyRangeLocking::LockType type);

// "FetchLockedFiles": ((FileId ...)).
ProcParams MakeFetchLockedFilesParams(const std::vector<FileId>& fileIds);

// "UnlockHost": (uint32 node).
ProcParams MakeUnlockHostParams(NodeId nodeId);

// "UnlockFilesExact": (uint32 node, ((typed client lock) ...)). A typed client lock is
// (uint8 1, FileId, uint8 type) for a whole file, (uint8 2, FileId, uint8 type, uint64 first,
// uint64 last) for a byte range.
ProcParams MakeUnlockFilesExactParams(NodeId nodeId, const std::vector<TypedClientLock>& locks);

// "DemoteFileLocksExact": (uint32 node, ((typed client lock) ...), uint8 type to demote to).
ProcParams MakeDemoteFileLocksExactParams(NodeId nodeId, const std::vector<TypedClientLock>& locks,
                                          KeyRangeLocking::LockType type);

// "RenewFileLocks": (uint32 node).
ProcParams MakeRenewFileLocksParams(NodeId nodeId);

// "ListFileLocks": (uint8 policy); the policy is passed on as it is.
ProcParams MakeListFileLocksParams(ListLocksPolicy policy);

// The decoded answer of "LockFiles".
struct LockFilesResult
{
    ClientLock lock;
    bool granted = false;
    std::vector<ClientLock> prelocks;
    // One per prelock, in the same order.
    std::vector<bool> prelockGranted;
};

// Reads (((client lock), uint8 granted), (((client lock), uint8 granted) ...)); a granted flag is
// any value but 0. A malformed answer throws (InvalidArgumentException "Invalid client lock
// format" for a client lock of the wrong shape, std::out_of_range for a missing element) and
// nothing of it is returned.
LockFilesResult ParseLockFilesResult(const ConstTuple& result);

// Reads ((FileId ...)): the files whose locks other nodes wait for. Throws
// InvalidArgumentException for an element that is no file id, std::out_of_range without element 0.
std::vector<FileId> ParseRenewFileLocksResult(const ConstTuple& result);

// One record of the "ListFileLocks" answer: key (uint8 1, FileId, uint32 node), value (uint8 type,
// uint64 that only the hub reads). A record of any other kind gives an entry of zeros with the nil
// file id, which callers skip. The lock id of the owner is always 0: the hub knows only the
// holder's node.
FileLockEntry ParseFileLockRecord(const ConstTuple& key, const ConstTuple& value);
