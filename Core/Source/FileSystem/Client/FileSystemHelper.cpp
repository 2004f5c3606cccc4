/*
 * Makes the checks that come before work on filespace entries: permissions, existence, names, link
 * size, move destinations and usage limits. A failed check throws, while a passed one returns
 * quietly or hands back the entry it looked up. Paths are resolved through the path manager, and
 * the link id of the entry found is then the key for the permission query to the file system
 * manager. The limit checks query nothing: they compare the numbers last stored by the setters, so
 * they are only as current as the latest setter calls.
 */
#include "FileSystem/Client/FileSystemHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/FileNameRules.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/PathManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Both managers are dereferenced later without a null test, so they must be valid for as long as
// the helper is used. Only the logger may be null; the default logger then takes its place.
FileSystemHelper::FileSystemHelper(PathManagerBase* pathManager,
                                   FileSystemManagerBase* fileSystemManager, Logger* logger)
    : pathManager(pathManager)
    , fileSystemManager(fileSystemManager)
    , logger(logger != nullptr ? logger : &GetDefaultLogger())
{}

ShareAccess::Access FileSystemHelper::GetAccessData(const LinkId& link) const
{
    PROFILE_FUNCTION();
    return fileSystemManager->GetAccessData(link);
}

void FileSystemHelper::CheckPermissions(const LinkId& link, const Permissions& required) const
{
    PROFILE_FUNCTION();
    if (!fileSystemManager->GetPermissions(link).Grants(required))
    {
        THROW_EXCEPTION(AuthorizationException());
    }
}

// Checks the directory that holds the entry, not the entry itself: for "/a/b.txt" the permissions
// of "/a" decide. The entry need not exist, and the holder is returned so that the caller needs no
// second lookup.
FsEntry FileSystemHelper::CheckPermissionsByPath(const boost::filesystem::path& path,
                                                 const Permissions& required) const
{
    const boost::filesystem::path normalized = FsUtils::NormalizePath(path);
    // The holding directory is followed when it is a link itself, as the creation that comes
    // next resolves it: the check must be made on the directory that will hold the entry.
    const FsEntry holder =
        pathManager->GetEntry(normalized.parent_path(), QueryPathFlags::FollowLink);
    CheckPermissions(holder.linkId, required);
    return holder;
}

bool FileSystemHelper::EntryOfTypeExists(const boost::filesystem::path& path,
                                         FsEntry::Type type) const
{
    // The permission check on the holder comes first, so the entry is not looked up for a caller
    // who may not read there. Only InvalidPathException becomes false; exceptions of unrelated
    // types reach the caller instead of passing for absence.
    try
    {
        CheckPermissionsByPath(path, Permissions{Permissions::Read});
        // FollowLink is not requested here, unlike for the holder, so the entry at the path itself
        // is judged and not the target of a link.
        const std::optional<FsEntry> entry = pathManager->FindEntry(path, QueryPathFlags::Type{0});
        return entry && entry->type == type;
    }
    catch (const InvalidPathException&)
    {
        return false;
    }
}

// False also when the path names a directory, because the entry's type must match as well.
bool FileSystemHelper::FileExists(const boost::filesystem::path& path) const
{
    return EntryOfTypeExists(path, FsEntry::Type::File);
}

bool FileSystemHelper::DirExists(const boost::filesystem::path& path) const
{
    return EntryOfTypeExists(path, FsEntry::Type::Directory);
}

boost::filesystem::path FileSystemHelper::ReadLink(const boost::filesystem::path& path) const
{
    // Resolved without FollowLink, because the link itself is wanted. Read permission is then
    // checked on the link and not on its parent directory.
    const FsEntry entry = pathManager->GetEntry(path, QueryPathFlags::Type{0});
    CheckPermissions(entry.linkId, Permissions{Permissions::Read});
    FsPath::EntryKey key;
    key.id = entry.fileId;
    // Links are read by their link id, which differs from the file id from filespace version 11.
    key.linkId = entry.linkId;
    key.type = entry.type;
    return pathManager->ReadLink(key);
}

void FileSystemHelper::CheckCompatibleFilename(const boost::filesystem::path& path) const
{
    const std::string text = path.generic_string();
    const std::size_t slash = text.rfind('/');
    // The view points into text, so text must stay alive and unchanged while name is used. For
    // "/a/" the name is empty, and the test below refuses it.
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(slash + 1);
    // Refused whatever the setting says: such a name could never be found again by its path.
    // The stored name is the path's last element as the path type splits it, which for a path
    // such as "//name" is the whole text: a name holding a separator no lookup could reach.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        path.filename().string().find('/') != std::string::npos)
    {
        THROW_EXCEPTION(InvalidPathException(), path);
    }
    // A name of exactly MaxEntryNameLength passes. The size counts char units, so a character
    // encoded in several bytes uses up several of them.
    if (name.size() > MaxEntryNameLength)
    {
        THROW_EXCEPTION(NameTooLongException(), path, std::to_string(name.size()));
    }
    if (forbidSpecialCharacters && !IsValidFileName(text))
    {
        THROW_EXCEPTION(InvalidPathException());
    }
}

// The link's name and its target share one length limit. For "/a/ln" with target "/data/x" the sum
// is 2 + 7 = 9; a sum equal to the limit still fits, and the directory part does not count.
void FileSystemHelper::CheckLinkFits(const boost::filesystem::path& linkPath,
                                     const std::string& target) const
{
    const std::string text = linkPath.generic_string();
    const std::size_t slash = text.rfind('/');
    const std::size_t name = slash == std::string::npos ? text.size() : text.size() - slash - 1;
    if (name + target.size() > MaxLinkRecordLength)
    {
        THROW_EXCEPTION(NameTooLongException(), linkPath, std::to_string(name + target.size()));
    }
}

// Returns the entry that was replaced, or an empty FsEntry when nothing had to be deleted.
FsEntry FileSystemHelper::PrepareDestination(const FsEntry& source,
                                             const FsEntry& destinationParent,
                                             const boost::filesystem::path& destination,
                                             bool overwrite,
                                             const FileDeletionCallback& deleteEntry) const
{
    // Climbs from the destination's parent until the parent id is nil, and refuses a source found
    // on the way. Moving "/a" to "/a/b/c" visits b, then a, and throws; without this a directory
    // could end up inside itself.
    for (FileId id = destinationParent.fileId; !id.IsNil(); id = pathManager->GetEntryParentId(id))
    {
        if (id == source.fileId)
        {
            THROW_EXCEPTION(InvalidPathException(), source.name, destination, overwrite);
        }
    }

    FsEntry found;
    try
    {
        found = pathManager->GetEntry(destination, QueryPathFlags::Type{0});
    }
    catch (const InvalidPathException&)
    {
        return FsEntry();
    }
    // The destination is already the source, so there is nothing to replace. Going on would pass
    // the entry being moved to deleteEntry.
    if (found.fileId == source.fileId)
    {
        return FsEntry();
    }
    // Even with overwrite, a file cannot replace a directory, nor, in the next test, a directory a
    // file. With overwrite, like replaces like.
    if (found.type == FsEntry::Type::Directory &&
        (!overwrite || source.type == FsEntry::Type::File))
    {
        THROW_EXCEPTION(DirExistsException(), source.name, destination);
    }
    if (found.type == FsEntry::Type::File &&
        (!overwrite || source.type == FsEntry::Type::Directory))
    {
        THROW_EXCEPTION(FileExistsException(), source.name, destination);
    }
    // Comes after every refusal, so a refused move deletes nothing. The copy in found still tells
    // the caller what was replaced.
    deleteEntry(found, destination);
    return found;
}

void FileSystemHelper::ThrowIfReached(std::uint64_t used, std::uint64_t limit, const char* detail,
                                      const char* message) const
{
    const auto signedUsed = static_cast<std::int64_t>(used);
    const auto signedLimit = static_cast<std::int64_t>(limit);
    // A limit of 0 means unlimited. Reaching the limit is enough to fail: with limit 100, a usage
    // of 99 passes and 100 throws. The signed comparison keeps a stored -1 below a positive limit,
    // where unsigned it would be the largest value.
    if (signedLimit == 0 || signedUsed < signedLimit)
    {
        return;
    }
    if (logger->IsEnabled(LogLevel::Error))
    {
        // The numbers go to the log only; the exception carries the plain message.
        logger->Log(LogLevel::Error, detail, signedUsed, "/", signedLimit);
    }
    THROW_EXCEPTION(NotEnoughDiskSpaceException(message));
}

void FileSystemHelper::EntriesLimitReachedCheck() const
{
    ThrowIfReached(usage.entries, limits.maxFsEntries,
                   "The entries limit of the filespace is reached! Entries/limit: ",
                   "The entries limit of the filespace is reached!");
}

// Storage is tested first, so when both limits are reached the exception names storage. The size
// about to be added is not part of the comparison: usage just below a limit still passes.
void FileSystemHelper::StorageAndDataLimitReachedCheck() const
{
    ThrowIfReached(usage.storage, limits.maxStorageSize,
                   "The storage limit of the filespace is reached! Storage/limit: ",
                   "The storage limit of the filespace is reached!");
    ThrowIfReached(usage.data, limits.maxFsSize,
                   "The data limit of the filespace is reached! Data/limit: ",
                   "The data limit of the filespace is reached!");
}

void FileSystemHelper::ExternalFilesLimitReachedCheck() const
{
    ThrowIfReached(usage.externalFilesSize, limits.maxExternalFilesSize,
                   "The external file size limit of the filespace is reached! Size/limit: ",
                   "The external files size limit of the filespace is reached!");
    ThrowIfReached(usage.externalFilesCount, limits.maxExternalFilesCount,
                   "The external file count limit of the filespace is reached! Count/limit: ",
                   "The external files count limit of the filespace is reached!");
}

// The cast keeps the bit pattern, and ThrowIfReached casts back, so a negative value survives the
// round trip.
void FileSystemHelper::SetEntriesCount(std::int64_t value)
{
    usage.entries = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetDataSize(std::int64_t value)
{
    usage.data = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetStorageSize(std::int64_t value)
{
    usage.storage = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetExternalFilesSize(std::int64_t value)
{
    usage.externalFilesSize = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetExternalFilesCount(std::int64_t value)
{
    usage.externalFilesCount = static_cast<std::uint64_t>(value);
}

// Zero switches the entries check off.
void FileSystemHelper::SetMaxFsEntries(std::int64_t value)
{
    limits.maxFsEntries = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetMaxFsSize(std::int64_t value)
{
    limits.maxFsSize = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetMaxStorageSize(std::int64_t value)
{
    limits.maxStorageSize = static_cast<std::uint64_t>(value);
}

// Independent of the count limit: zero here lifts only the size test, and the count is still
// checked.
void FileSystemHelper::SetMaxExternalFilesSize(std::int64_t value)
{
    limits.maxExternalFilesSize = static_cast<std::uint64_t>(value);
}

void FileSystemHelper::SetMaxExternalFilesCount(std::int64_t value)
{
    limits.maxExternalFilesCount = static_cast<std::uint64_t>(value);
}
