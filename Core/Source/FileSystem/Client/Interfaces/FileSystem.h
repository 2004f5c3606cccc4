#pragma once

// The primary interface of a filespace's file system, served by the file-system actor and by
// the read-only and snapshot variants. Every caller reaches it through actor method calls; every
// implementation keeps the operations in this order, on which dispatch relies. Paths are
// filespace paths from the root with '/' separators. An operation returns its result or throws
// (FileSystemException and its subclasses, AuthorizationException, LockingException,
// FileStore::FileTooBigException, MaxAttributeSizeExceededException, or a lower layer's error
// unchanged); one that an implementation does not serve throws NotImplementedException.

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Records of the operations that produce them, and the file-locking layer's requests.
struct FileSystemParams;
struct LockFileParams;
struct UnlockFileParams;
// The metadata managers' records of directory pages and extended attributes
// (Metadata/DirReaderBase.h, Metadata/FileAttributeRecords.h), named only: the managers sit below
// this interface and call the file system back through FileSystemInternal, so it cannot include
// them. A caller of these operations includes them.
struct ReadDirResult;
struct ListAttrElem;
struct GetAttrParams;
struct SetAttrParams;
struct SetAttrResult;
struct RemoveAttrOutcome;

class FileSystem
{
public:
    // The lock taken when a file is opened or created.
    struct LockingOptions
    {
        // Nil (none), ConcurrentRead (shared) or Exclusive.
        KeyRangeLocking::LockType lockType = KeyRangeLocking::LockType::Nil;
        // The program on whose behalf the file is opened; may be empty.
        std::string programPath;
        // Lock on every open, not only for the file extensions configured for locking.
        bool lockOnOpen = false;
    };

    // The direction of a folder synchronisation; any other value synchronises only.
    enum class SyncDirection : std::uint8_t
    {
        // Local changes to the hub.
        Push = 0,
        // From the hub.
        Pull = 1,
    };

    using path = boost::filesystem::path;

    virtual ~FileSystem() = default;

    virtual FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) = 0;
    virtual FsEntry GetEntryById(const FileContext& context) = 0;
    virtual FileHandle Create(const path& filePath, const LockingOptions& locking) = 0;
    virtual FileHandle Open(const path& filePath, DesiredAccess::Type access,
                            const LockingOptions& locking, bool createIfMissing) = 0;
    // Returns the number of bytes read into `buffer`.
    virtual std::size_t Read(const FileContext& context, BasicMutableBuffer* buffer,
                             std::uint64_t offset) = 0;
    virtual void Write(const FileContext& context, MemRange data, std::uint64_t offset) = 0;
    virtual void Close(const FileHandle& handle) = 0;
    virtual FileHandle CreateLink(const path& targetPath, const path& linkPath) = 0;
    // Returns the link's target path.
    virtual path ReadLink(const path& linkPath) = 0;
    virtual void SetEndOfFile(const path& filePath, std::uint64_t size) = 0;
    virtual void SetEndOfFileById(const FileContext& context, std::uint64_t size) = 0;
    virtual DeleteOutcome Delete(const path& entryPath) = 0;
    virtual void ValidateDelete(const path& entryPath, const FileId& id) = 0;
    virtual MoveOutcome Move(const path& sourcePath, const path& destinationPath,
                             bool overwrite) = 0;
    virtual FileHandle CreateDir(const path& dirPath) = 0;
    virtual DeleteOutcome DeleteDir(const path& dirPath) = 0;
    virtual std::vector<FsEntry> ReadDir(const path& dirPath) = 0;
    // One page of at most maxCount entries from `continuation` (empty to start).
    virtual ReadDirResult ReadDirPartial(const path& dirPath, Tuple continuation,
                                         std::uint64_t maxCount) = 0;
    virtual bool IsDirEmpty(const path& dirPath) = 0;
    virtual bool FileExists(const path& filePath) = 0;
    virtual bool DirExists(const path& dirPath) = 0;
    // The attribute records' ListAttrResult, spelt out: an alias cannot be named ahead of its
    // definition.
    virtual std::vector<ListAttrElem> ListAttributes(const path& entryPath) = 0;
    virtual std::vector<ListAttrElem> ListAttributesById(const FileContext& context) = 0;
    virtual GetAttrOutcome GetAttribute(const path& entryPath, const GetAttrParams& params,
                                        MutableBuffer* value) = 0;
    virtual SetAttrResult SetAttribute(const path& entryPath, const SetAttrParams& params,
                                       MemRange value) = 0;
    virtual void ValidateRemoveAttribute(const path& entryPath) = 0;
    virtual RemoveAttrOutcome RemoveAttribute(const path& entryPath, const std::string& name) = 0;
    virtual FsSize GetSize() = 0;
    virtual FsLimits GetLimits() = 0;
    virtual FileSystemParams GetParams() = 0;
    virtual FsStats GetStatistics() = 0;
    virtual void FlushAll() = 0;
    virtual void Flush(const FileHandle& handle) = 0;
    virtual PinningOutcome Pin(const path& entryPath) = 0;
    virtual PinningOutcome Unpin(const path& entryPath) = 0;
    virtual bool IsPinned(const path& entryPath) = 0;
    virtual std::vector<FileId> GetPinnedRootIds() = 0;
    virtual PreHydrationOutcome PreHydrate(const path& entryPath) = 0;
    virtual void SyncAll() = 0;
    virtual void Sync(const std::vector<FileId>& ids) = 0;
    virtual void SyncFolder(const FileId& folderId, SyncDirection direction) = 0;
    // True when the lock was granted.
    virtual bool LockByteRange(const LockFileParams& params) = 0;
    virtual void UnlockByteRange(const UnlockFileParams& params) = 0;
    // `time` in nanoseconds since the Unix epoch.
    virtual void SetUpdateTime(const path& entryPath, std::uint64_t time) = 0;
    virtual void SetUpdateTimeById(const FileContext& context, std::uint64_t time) = 0;
    virtual void SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner) = 0;
    virtual void SetUnixMode(const path& entryPath, std::uint32_t mode) = 0;
    virtual void SetUnixModeById(const FileId& id, std::uint32_t mode) = 0;
    virtual void SuspendSync() = 0;
    virtual void ResumeSync() = 0;
    // A copy made on the implementation's own thread, so that no caller reads a record that is
    // being rewritten.
    virtual FileSystemPerformance GetPerformance() = 0;
};
