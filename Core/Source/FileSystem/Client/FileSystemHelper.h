#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>

class FileSystemManagerBase;
class Logger;
class PathManagerBase;

// The checks every operation of the file-system actor passes before it changes anything: the
// caller's permissions on an entry, portable names, the destination of a move, and the quotas of
// the filespace, whose usage counters and limits the helper keeps. Failures are thrown
// (AuthorizationException "Authorization exception.", InvalidPathException, DirExistsException,
// FileExistsException, NotEnoughDiskSpaceException); a failing check changes nothing.
//
// Owned by the file-system actor and used on its fiber only, one call at a time; no lock, no I/O
// of its own: entries come from the path manager, access data from the file-system manager's
// key chain. The three pointers are not owned and must outlive the helper.
class FileSystemHelper
{
public:
    // Told the entry that a move will replace, with its path, once every test of the helper
    // passed; it may refuse by throwing. The move itself removes the entry, in its own batch.
    using FileDeletionCallback =
        std::function<void(const FsEntry& entry, const boost::filesystem::path& path)>;

    // Counters and limits start at 0 (no limit), the portable-name rule off. A null logger means
    // the process's default logger.
    FileSystemHelper(PathManagerBase* pathManager, FileSystemManagerBase* fileSystemManager,
                     Logger* logger);

    // The key chain's access data of the link.
    ShareAccess::Access GetAccessData(const LinkId& link) const;
    // Throws AuthorizationException unless the link's granted permissions hold the full flag or
    // every required flag (an empty required set always passes).
    void CheckPermissions(const LinkId& link, const Permissions& required) const;
    // CheckPermissions on the directory that holds the path (its parent path, a final link not
    // followed; the root for the root), which is what every caller means: the entry itself need
    // not exist. A missing parent throws the path manager's InvalidPathException. Returns the
    // holding directory's entry as checked.
    FsEntry CheckPermissionsByPath(const boost::filesystem::path& path,
                                   const Permissions& required) const;
    // Whether the path names a file / a directory, after a read check on the directory that
    // holds it. False for a missing path or another type; AuthorizationException passes.
    bool FileExists(const boost::filesystem::path& path) const;
    bool DirExists(const boost::filesystem::path& path) const;
    // The stored target of the link at the path, after a read check on the link. Throws
    // InvalidPathException for a missing path or an entry that is not a link.
    boost::filesystem::path ReadLink(const boost::filesystem::path& path) const;

    // Throws InvalidPathException "The path is invalid." for a new name (the last component of
    // the path) that is empty, ".", ".." or holds a NUL byte or a separator, and
    // NameTooLongException for one of more than MaxEntryNameLength bytes; with the portable-name
    // rule on, also for a name that IsValidFileName refuses. Names already stored are never
    // checked.
    void CheckCompatibleFilename(const boost::filesystem::path& path) const;

    // A link's records hold its name and its target together: throws NameTooLongException when
    // the two (the last component of linkPath and the target) exceed MaxLinkRecordLength bytes.
    void CheckLinkFits(const boost::filesystem::path& linkPath, const std::string& target) const;

    // Validates the destination of moving `source` to `destination` (whose parent directory is
    // `destinationParent`) and hands `deleteEntry` an entry there that may be replaced: a
    // directory by a directory or a file by a file only with `overwrite`, any other type always.
    // Returns that entry, or an empty entry when nothing is replaced (a free destination, or one
    // naming the source itself). Throws InvalidPathException when the destination lies in the
    // source's subtree, DirExistsException or FileExistsException when the entry there may not be
    // replaced, and what the callback throws; the callback runs only after every test passed.
    FsEntry PrepareDestination(const FsEntry& source, const FsEntry& destinationParent,
                               const boost::filesystem::path& destination, bool overwrite,
                               const FileDeletionCallback& deleteEntry) const;

    // Throw NotEnoughDiskSpaceException (logging the detail at error level first) when a usage
    // counter has reached its limit (>=; a limit of 0 is none): entries; storage, then data;
    // external-files size, then count.
    void EntriesLimitReachedCheck() const;
    void StorageAndDataLimitReachedCheck() const;
    void ExternalFilesLimitReachedCheck() const;

    void SetEntriesCount(std::int64_t value);
    void SetDataSize(std::int64_t value);
    void SetStorageSize(std::int64_t value);
    void SetExternalFilesSize(std::int64_t value);
    void SetExternalFilesCount(std::int64_t value);

    void SetMaxFsEntries(std::int64_t value);
    void SetMaxFsSize(std::int64_t value);
    void SetMaxStorageSize(std::int64_t value);
    void SetMaxExternalFilesSize(std::int64_t value);
    void SetMaxExternalFilesCount(std::int64_t value);

    void SetForbidSpecialCharacters(bool forbid) { forbidSpecialCharacters = forbid; }

    FsSize GetSize() const { return usage; }
    FsLimits GetLimits() const { return limits; }

private:
    bool EntryOfTypeExists(const boost::filesystem::path& path, FsEntry::Type type) const;
    // Logs and throws when used >= limit and limit is not 0.
    void ThrowIfReached(std::uint64_t used, std::uint64_t limit, const char* detail,
                        const char* message) const;

    FsSize usage;
    FsLimits limits;
    PathManagerBase* pathManager;
    FileSystemManagerBase* fileSystemManager;
    Logger* logger;
    bool forbidSpecialCharacters = false;
};
