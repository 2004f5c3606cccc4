// The file-system actor's operations on an entry's properties: extended attributes, the update
// time, the Unix owner and mode, and byte-range locks. A changing operation notes the user's
// activity first, then resolves the path once, checks the permission on that one resolution and
// changes the entry: nothing is resolved again between the check and the change.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemChecks.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/UnixFsPlatformHelper.h"
#include "FileSystem/Client/UserActivityTracker.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Metadata/FileAttributeManager.h"

#include <optional>
#include <utility>

namespace FileSystemActorAttributesLocal {

// Runs a by-path change; a damaged attribute key of the entry reads as a path that does not
// resolve, which is what the host can act on.
template <typename Work>
auto KeyErrorsAsInvalidPath(const boost::filesystem::path& entryPath, Work work)
{
    try
    {
        return work();
    }
    catch (const InvalidKeyException&)
    {
        THROW_EXCEPTION(InvalidPathException(), entryPath.string());
    }
}

} // namespace FileSystemActorAttributesLocal

void FileSystemActor::NoteUserActivity()
{
    if (userActivity)
    {
        userActivity->UpdateLastActivity();
    }
}

FsEntry FileSystemActor::ResolveChecked(const path& entryPath, std::uint8_t permission)
{
    FsEntry entry = pathManager->GetEntry(entryPath, 0);
    fileSystemHelper->CheckPermissions(entry.linkId, Permissions{permission});
    return entry;
}

ListAttrResult FileSystemActor::ListAttributes(const path& entryPath)
{
    PROFILE_FUNCTION();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Read);
    return FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(
        entryPath, [&] { return attributeManager->ListAttributes(entry.fileId); });
}

ListAttrResult FileSystemActor::ListAttributesById(const FileContext& context)
{
    PROFILE_FUNCTION();
    fileSystemHelper->CheckPermissions(context.linkId, Permissions{Permissions::Read});
    return attributeManager->ListAttributes(context.fileId);
}

GetAttrOutcome FileSystemActor::GetAttribute(const path& entryPath, const GetAttrParams& params,
                                             MutableBuffer* value)
{
    PROFILE_FUNCTION();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Read);
    GetAttrOutcome outcome;
    outcome.fileId = entry.fileId;
    outcome.found = FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(entryPath, [&] {
        return attributeManager->GetAttribute(entry.linkId, entry.fileId, params, value);
    });
    return outcome;
}

SetAttrResult FileSystemActor::SetAttribute(const path& entryPath, const SetAttrParams& params,
                                            MemRange value)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Write);
    SetAttributeHints hints;
    hints.path = entryPath.string();
    return FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(entryPath, [&] {
        return attributeManager->SetAttribute(entry.linkId, entry.fileId, params, value, hints);
    });
}

void FileSystemActor::ValidateRemoveAttribute(const path& entryPath)
{
    PROFILE_FUNCTION();
    ResolveChecked(entryPath, Permissions::Write);
}

RemoveAttrOutcome FileSystemActor::RemoveAttribute(const path& entryPath, const std::string& name)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Write);
    return FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(
        entryPath, [&] { return attributeManager->RemoveAttribute(entry.fileId, name); });
}

void FileSystemActor::ValidateExtendedAttributes(
    const std::vector<FsEntry::Attrib>& attributes) const
{
    FileSystemChecks::ValidateExtendedAttributes(
        attributes, validateExtendedAttributes,
        attributeSizeLimited ? std::optional<std::uint64_t>(maxAttributeSize) : std::nullopt);
}

void FileSystemActor::SetUpdateTime(const path& entryPath, std::uint64_t time)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Write);
    const SecureString key = fileSystemHelper->GetAccessData(entry.linkId).key;
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileStoreBase::SetUpdateTime,
              entry.fileId, time, key);
}

void FileSystemActor::SetUpdateTimeById(const FileContext& context, std::uint64_t time)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    CheckLocksHeld(context);
    fileSystemHelper->CheckPermissions(context.linkId, Permissions{Permissions::Write});
    const SecureString key = fileSystemHelper->GetAccessData(context.linkId).key;
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileStoreBase::SetUpdateTime,
              context.fileId, time, key);
}

void FileSystemActor::SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Write);
    FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(
        entryPath, [&] { platformHelper->SetUnixOwner(entry.linkId, entry.fileId, owner); });
}

void FileSystemActor::SetUnixMode(const path& entryPath, std::uint32_t mode)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = ResolveChecked(entryPath, Permissions::Write);
    FileSystemActorAttributesLocal::KeyErrorsAsInvalidPath(
        entryPath, [&] { platformHelper->SetUnixMode(entry.linkId, entry.fileId, mode); });
}

void FileSystemActor::SetUnixModeById(const FileId& id, std::uint32_t mode)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    fileSystemHelper->CheckPermissions(LinkId(id), Permissions{Permissions::Write});
    platformHelper->SetUnixMode(LinkId(id), id, mode);
}

bool FileSystemActor::LockByteRange(const LockFileParams& params)
{
    PROFILE_FUNCTION();
    const FileId parentId = pathManager->GetParentId(params.handle.fileId);
    return StampingLock(params.handle,
                        [&] { return fileLocking->LockByteRange(params, parentId); });
}

void FileSystemActor::UnlockByteRange(const UnlockFileParams& params)
{
    PROFILE_FUNCTION();
    const FileId parentId = pathManager->GetParentId(params.handle.fileId);
    fileLocking->UnlockByteRange(params, parentId);
}
