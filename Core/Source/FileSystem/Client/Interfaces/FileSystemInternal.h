#pragma once

// What a file system offers the other actors of its filespace that work for it (pinning,
// prefetching, file locking) and the metadata managers it owns, which call it back. Header
// only: the managers live below the file system. Served through method calls; every
// implementation keeps the operations in this order.

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <vector>

// The managers' records (Metadata/DirReaderBase.h, Metadata/FileMetadata.h), named only: the
// managers include this interface, so it cannot include theirs.
struct DirListing;
struct FileMetadata;

// The children of one directory as the directory reader lists them, each with its key
// material; a child that cannot be read or decrypted is left out.
using PreloadDirEntriesResult = DirListing;

// An entry read without decrypting anything: link and file id both the id read, its type, snapshot
// id -1 and its file metadata; the name stays empty. The flag is the raw record's, passed on.
struct FsEntryResult
{
    FsEntry entry;
    bool flag = false;
};

class FileSystemInternal
{
public:
    using path = boost::filesystem::path;

    virtual ~FileSystemInternal() = default;

    virtual FileId GetEntryId(const path& entryPath, bool followLink) = 0;
    virtual FsEntry::Type GetEntryType(const path& entryPath, bool followLink) = 0;
    virtual FileId GetEntryParentId(const FileId& id, std::uint32_t snapshotId) = 0;
    virtual PreloadDirEntriesResult ReadDirForPinning(const FileId& dirId,
                                                      std::uint32_t snapshotId) = 0;
    // maxCount 0: no limit.
    virtual std::vector<FileId> ReadDirForPrefetch(const FileId& dirId, std::uint32_t maxCount,
                                                   std::uint32_t snapshotId) = 0;
    virtual FsEntryResult GetEncryptedEntry(const FileId& id, std::uint32_t snapshotId) = 0;
    // A pre-lock list: ids in pre-lock order.
    virtual std::vector<FileId> ListLockableSiblings(const FileId& id) = 0;
    virtual std::vector<FileId> GenerateFutureFileIds(std::uint64_t count) = 0;
    virtual void ImposePullDataBarrier(const std::vector<FileId>& ids) = 0;
    // The file's current size and times as the file system sees them (its open handles
    // included, which the stored records may lag behind). Returns false and leaves `out`
    // untouched when it knows nothing of the file. REQUIRES: out is not null. Called on the
    // actor's fiber.
    virtual bool GetFileMetadata(const FileId& id, FileMetadata* out) const = 0;
    virtual void FillOsAttributes(FsEntry* entry) const = 0;
    virtual bool FillMetadata(FsEntry* entry) const = 0;
};
