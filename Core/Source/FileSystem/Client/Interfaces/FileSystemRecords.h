#pragma once

// The records that cross the file-system interfaces (FileSystem.h and its siblings): open-file
// handles and contexts, the flag sets of lookups and opens, the outcomes of mutations, usage and
// limits, and the mount options. Field order and widths are part of the contract; every record
// is a plain value, but for the lock stamp that the copies of one handle share.

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

// Named only: the access modes are defined with their filespace setting
// (FileSystem/Common/FileSystemAccessMode.h) and the lock stamp with file locking
// (FileSystem/Locking/LockLosses.h), both above these records. Code that names a mode or stamps
// a handle includes them.
enum class FileSystemAccessMode : std::uint32_t;
class HandleLockStamp;

// The access an open asks for; a set of bits.
namespace DesiredAccess {
using Type = std::uint8_t;
// Needs read permission on the entry.
inline constexpr Type Read = 1;
// Needs write permission on the entry.
inline constexpr Type Write = 2;
// Refused for the root; otherwise needs write permission on the entry's parent.
inline constexpr Type ParentWrite = 4;
} // namespace DesiredAccess

// An open file, returned by the operations that open or create an entry and given back to close
// and flush it.
struct FileHandle
{
    LinkId linkId;
    FileId fileId;
    // Tells apart two openings of the same file; from NextFileHandleNumber.
    std::uint64_t handleNumber = 0;
    // The snapshot of the file system that opened the file; -1 for the live filespace and for
    // every handle a creation returns.
    std::int32_t snapshotId = -1;
    FsEntry::Type type{};
    // Kept with the handle for the Python layer; the file system only sets them to 0 and empty.
    std::uint16_t clientValue = 0;
    std::string clientText;
    // What the open granted: Read and Write of DesiredAccess. A creation grants both; a handle
    // that no open or creation made grants nothing, so data cannot be changed through it.
    DesiredAccess::Type access = 0;
    // The locks this opening holds, shared by its copies; set by the file system of a filespace
    // whose locks can be lost, empty otherwise (nothing is checked).
    std::shared_ptr<HandleLockStamp> lockStamp;
};

// "File id: <file id> file handle: <number>", followed by " (snapshot: <id>)" unless the
// snapshot id is -1.
inline std::ostream& operator<<(std::ostream& stream, const FileHandle& handle)
{
    stream << "File id: " << handle.fileId << " file handle: " << handle.handleNumber;
    // A snapshot id is unsigned, kept in a signed field whose -1 (all bits set) means none.
    const auto snapshotId = static_cast<std::uint32_t>(handle.snapshotId);
    if (snapshotId != std::numeric_limits<std::uint32_t>::max())
    {
        stream << " (snapshot: " << snapshotId << ")";
    }
    return stream;
}

// What an operation on an open file needs of it.
struct FileContext
{
    LinkId linkId;
    FileId fileId;
    std::int32_t snapshotId = -1;
    // The opened entry's type and the access its open granted; a context made from ids alone
    // names no opening (type unset, no access) and serves lookups and reads only.
    FsEntry::Type type{};
    DesiredAccess::Type access = 0;
    // The handle's lock stamp; a context made from ids alone has none.
    std::shared_ptr<HandleLockStamp> lockStamp;

    FileContext() = default;
    FileContext(const LinkId& linkId, const FileId& fileId, std::int32_t snapshotId)
        : linkId(linkId)
        , fileId(fileId)
        , snapshotId(snapshotId)
    {}
    // The handle's ids, snapshot id, type and granted access.
    explicit FileContext(const FileHandle& handle)
        : FileContext(handle.linkId, handle.fileId, handle.snapshotId)
    {
        type = handle.type;
        access = handle.access;
        lockStamp = handle.lockStamp;
    }
};

// What a lookup by path does besides resolving the path; a set of bits, no other bit has a
// meaning.
namespace GetFlags {
using Type = std::uint8_t;
// A symbolic link at the end of the path is followed.
inline constexpr Type FollowLink = 1;
// The entry is returned as the path resolved it: no read-permission check, no file metadata,
// no owner and mode.
inline constexpr Type ResolvedOnly = 2;
} // namespace GetFlags

// The path manager's lookup flags.
namespace QueryPathFlags {
using Type = std::uint8_t;
inline constexpr Type FollowLink = 1;
// Also collect the entry's extended attributes.
inline constexpr Type WithAttributes = 2;

// The lookup flags of an entry lookup: only whether a final link is followed passes.
inline constexpr Type FromGetFlags(GetFlags::Type flags)
{
    return static_cast<Type>(flags & GetFlags::FollowLink);
}
} // namespace QueryPathFlags

// Internal to the open path; a set of bits.
namespace OpenEntryFlags {
using Type = std::uint8_t;
// Create the file when the path does not exist.
inline constexpr Type CreateIfMissing = 1;
// Fetch the entry with its extended attributes (to validate their sizes).
inline constexpr Type WithAttributes = 2;
} // namespace OpenEntryFlags

namespace UnixPermissions {
// The Unix owner given to an entry: stored and reported as its Unix user and group id.
struct Owner
{
    std::uint32_t userId = FsEntry::NoUnixId;
    std::uint32_t groupId = FsEntry::NoUnixId;

    friend bool operator==(const Owner&, const Owner&) = default;
};
} // namespace UnixPermissions

// The result of reading one extended attribute.
struct GetAttrOutcome
{
    FileId fileId;
    bool found = false;
};

// The request of an entry lookup by id with a hint of its parent, as the local REST handler
// fills it from "parentId", "id", "fileName" and "fileNameEncrypted".
struct GetEntryHintParams
{
    FileId parentId;
    FileId entryId;
    std::string entryName;
    bool isNameEncrypted = false;
};

// The file id of the deleted entry.
struct DeleteOutcome
{
    FileId fileId;
};

// The file id of the moved entry.
struct MoveOutcome
{
    FileId fileId;
};

// The file id of the entry that the pinned or unpinned path names.
struct PinningOutcome
{
    FileId fileId;
};

// The file id of the entry that the pre-hydrated path names.
struct PreHydrationOutcome
{
    FileId fileId;
};

// The usage of the filespace as the file-system helper counts it.
struct FsSize
{
    std::uint64_t entries = 0;
    // Bytes of file data.
    std::uint64_t data = 0;
    // Bytes of object storage used.
    std::uint64_t storage = 0;
    std::uint64_t externalFilesSize = 0;
    std::uint64_t externalFilesCount = 0;
    // Further counters of the helper, passed on unchanged.
    std::array<std::uint64_t, 4> helperCounters{};

    friend bool operator==(const FsSize&, const FsSize&) = default;
};

// The limits of the filespace (0: no limit).
struct FsLimits
{
    std::uint64_t maxFsSize = 0;
    std::uint64_t maxFsEntries = 0;
    std::uint64_t maxStorageSize = 0;
    std::uint64_t maxExternalFilesSize = 0;
    std::uint64_t maxExternalFilesCount = 0;
    // A further value of the helper, passed on unchanged.
    std::uint64_t helperLimit = 0;

    friend bool operator==(const FsLimits&, const FsLimits&) = default;
};

// Entry counts (kept only for filespaces of version 3, else 0) and the usage.
struct FsStats
{
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t links = 0;
    FsSize size;

    friend bool operator==(const FsStats&, const FsStats&) = default;
};

// How the filespace is presented by the mount layer, each field from its setting.
struct MountOptions
{
    // Milliseconds ("IoTimeout", in seconds, times 1000); 0 until the settings are applied.
    std::uint64_t ioTimeout = 0;
    bool windowsPermissions = true;
    bool fileLocking = true;
    std::string mountPoint;
    std::string driveLabel;
    // The folder shown as the root; empty for the whole filespace.
    std::string rootPoint;
    // 0 "UserHome", 1 "GenericVolume", 2 "SystemPath" (and any other text).
    std::uint32_t defaultMountPointScheme = 0;
    bool driverDebugLogs = false;
    // ReadWrite, the mode 0 (its name is not visible here).
    FileSystemAccessMode accessMode{};
    // The FUSE option "allow_other".
    bool allowOther = false;
    // 1 "smb", 0 any other text ("fuse").
    std::uint32_t mountType = 1;
    // Bytes; 0 until the settings are applied.
    std::uint32_t readAhead = 0;

    friend bool operator==(const MountOptions&, const MountOptions&) = default;
};

// Why a mount failed or ended: kind 0 when the mount type is at fault, any other value when the
// mount point is.
struct MountError
{
    std::uint32_t kind = 0;
    std::string message;
};

// What the creator of a single-object external file may know of the object already; when both
// are given the object store is not asked.
struct SingleObjectFileMetadata
{
    std::optional<std::uint64_t> size;
    // The object's ETag.
    std::optional<std::string> checksum;
};

// The filespace's identity and limits as the filespace client gives them to its file system,
// which returns them unchanged.
struct FileSystemParams
{
    std::string filespaceName;
    boost::uuids::uuid filespaceId{};
    std::uint32_t blockSize = 0;
    // The largest size a file may reach; an offset or size at or beyond it is refused.
    std::uint64_t fileSizeLimit = 0;
    std::uint32_t nodeId = 0;

    friend bool operator==(const FileSystemParams&, const FileSystemParams&) = default;
};

// One pinned root as the pinning manager lists it.
struct PinnedEntryInfo
{
    // How the root relates to the root point the caller sees.
    enum class Kind : std::uint8_t
    {
        Ordinary = 0,
        // Stands for a pinned root lying above the root point.
        Artificial = 1,
        // A pinned root that the root point does not reach.
        NotAccessible = 2,
    };

    // A filespace path.
    std::string path;
    FileId fileId;
    Kind kind = Kind::Ordinary;

    friend bool operator==(const PinnedEntryInfo&, const PinnedEntryInfo&) = default;
};

// Where the pre-hydration of one root stands.
enum class PreHydrationState : std::uint8_t
{
    InProgress = 0,
    Completed = 1,
    Failed = 2,
};

// One pre-hydration root as the pre-hydration manager lists it.
struct PreHydrationEntryInfo
{
    FileId fileId;
    PreHydrationState state = PreHydrationState::InProgress;
    // A filespace path.
    std::string path;

    friend bool operator==(const PreHydrationEntryInfo&, const PreHydrationEntryInfo&) = default;
};

// The object behind a single-object external file, readable: its id, a presigned GET URL of it
// (a bearer credential until it expires: shown to the administrator who asked, never logged)
// and the current name of its data store, empty when that data store no longer exists.
struct ExternalFileInfo
{
    std::string objectId;
    std::string url;
    std::optional<std::string> dataStoreName;

    friend bool operator==(const ExternalFileInfo&, const ExternalFileInfo&) = default;
};
