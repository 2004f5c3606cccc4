#pragma once

// The facade's operation codes and its table of operations. The code of an operation names it in
// the time-out log line and chooses the statistics category it is counted in; the table says,
// for each operation, how the facade runs it: under which code it is watched and counted (none:
// the operation calls the actor directly, unwatched and uncounted), how its path argument is
// prepared before the actor sees it, which audit-directory check guards it, what its entry trace
// records and which audit event follows its success. The facade's operations read their row and
// do what it says; nothing else decides these steps.

#include "Audit/AuditOperation.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

enum class FacadeOpCode : std::uint32_t
{
    FILE_EXISTS = 0,
    OPEN = 1,
    CLOSE = 2,
    CREATE = 3,
    READ = 4,
    WRITE = 5,
    DELETE = 6,
    GET_INFO = 7,
    MOVE = 8,
    LOCK = 9,
    LINK = 10,
    SET_EOF = 11,
    DIR = 12,
    METADATA = 13,
    PERMISSIONS = 14,
    ATTRIBUTES = 15,
    FLUSH = 16,
    PIN = 17,
    PREHYDRATE = 18,
    SYNC = 19,
    OTHER = 20,
};

// The statistics block an operation code is counted in.
enum class FacadeOpCategory : std::uint8_t
{
    Read,
    Write,
    Open,
    Create,
    Delete,
    GetInfo,
    Move,
    Lock,
    Other,
};

// The code's text ("FILE_EXISTS" ... "OTHER"); "<unknown>" for a value above 20.
const char* FacadeOpCodeText(std::uint32_t code);
inline const char* FacadeOpCodeText(FacadeOpCode code)
{
    return FacadeOpCodeText(static_cast<std::uint32_t>(code));
}

// OPEN, CREATE, READ, WRITE, DELETE, GET_INFO, MOVE and LOCK have their own block; every other
// value, also one above 20, counts as Other.
FacadeOpCategory FacadeOpCategoryOf(std::uint32_t code);
inline FacadeOpCategory FacadeOpCategoryOf(FacadeOpCode code)
{
    return FacadeOpCategoryOf(static_cast<std::uint32_t>(code));
}

// How an operation's path argument reaches the actor.
enum class FacadePathPreparation : std::uint8_t
{
    // No path argument.
    None,
    // Joined under the root point when one is set, then NFD when the facade normalises.
    JoinAndNfd,
    // Joined under the root point when one is set; never NFD.
    JoinOnly,
    // As the caller gave it.
    Unchanged,
    // As JoinAndNfd, except that the root path itself (empty or "/") is not joined: it names the
    // filespace root even under a root point.
    JoinUnlessRootAndNfd,
};

// What an operation's entry trace records beyond the operation id and name.
enum class FacadeTracedValues : std::uint8_t
{
    NameOnly,
    // The caller's path, before preparation.
    CallerPath,
    // The caller's path and the flags as a 32-bit number.
    CallerPathAndFlags,
    // The context's file id and snapshot id (32-bit).
    ContextIds,
    // The values the operation lists itself at its entry (FACADE_OPERATION_TRACING).
    OwnValues,
    // Nothing at all: no entry or exit event and no profiling scope (FACADE_OPERATION_UNTRACED).
    Untraced,
};

// The facade's operations that run through the table.
enum class FacadeOp : std::uint8_t
{
    GetEntry,
    GetEntryById,
    IsDirEmpty,
    FileExists,
    DirExists,
    GetPerformance,
    GetEntryPath,
    IsInSubtree,
    GetEntryByIdOptionallyDecrypted,
    GetEntryWithParentIdHint,
    GetEntriesState,
    IsExternalFile,
    Create,
    Open,
    Read,
    Write,
    Close,
    SetEndOfFile,
    SetEndOfFileById,
    FlushAll,
    Flush,
    Pin,
    Unpin,
    IsPinned,
    GetPinnedRootIds,
    PreHydrate,
    GetPinnedRootsInfo,
    GetPreHydrationRoots,
    LockByteRange,
    UnlockByteRange,
    CreateLink,
    ReadLink,
    Delete,
    ValidateDelete,
    Move,
    CreateDir,
    DeleteDir,
    ReadDir,
    ReadDirPartial,
    GetSize,
    GetLimits,
    GetParams,
    GetStatistics,
    SyncAll,
    Sync,
    SyncFolder,
    SuspendSync,
    ResumeSync,
    GetRemoteUploadState,
    SetUpdateTime,
    SetUpdateTimeById,
    SetUnixOwner,
    SetUnixMode,
    SetUnixModeById,
    ListAttributes,
    ListAttributesById,
    GetAttribute,
    SetAttribute,
    ValidateRemoveAttribute,
    RemoveAttribute,
    GetDirectLink,
    CreateSingleObjectFile,
    GetExternalFileInfo,
    CreateHttpFile,
    UpdateHttpFileUrl,
    Count,
};

struct FacadeOpRow
{
    FacadeOp op;
    // Watched by the time-out manager and counted under this code; none: a direct actor call.
    std::optional<FacadeOpCode> code;
    FacadePathPreparation paths;
    // The audit-directory check of the prepared path; none: unchecked.
    std::optional<AuditRestrictType> restrict;
    FacadeTracedValues traced;
    // The audit event posted after success; none: no event.
    std::optional<AuditOperation::Type> auditEvent;
    // The audit-directory check of an entry given by id (asked of the "FileSystem" actor before
    // the operation runs); none: unchecked.
    std::optional<AuditRestrictType> restrictById = std::nullopt;
};

// The row of an operation.
const FacadeOpRow& FacadeOpRowOf(FacadeOp op);

// The audit-directory check of an Open, which depends on its arguments: an open that may create
// the file checks as its row says (Create); an open that asks for writing (to the file or its
// parent) is refused inside for everyone, so that the audit trail cannot be rewritten or
// truncated; a read-only open follows the read rule.
AuditRestrictType FacadeOpenRestrict(DesiredAccess::Type access, bool createIfMissing);
