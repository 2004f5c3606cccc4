/*
 * Decides whether an operation may touch the audit directory and throws when it may not. The path
 * form compares normalised paths, while the id form uses the reserved id and a flag obtained from
 * the file-system actor. Both hand their tests as predicates to one shared switch, so the rule for
 * single-entry operations exists once. Other functions here hide the directory from listings,
 * describe its reserved entry and report whether it exists with the right id.
 */
#include "Audit/Utils/AuditDirAccess.h"

#include "Actors/CallActor.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/FsUtils.h"
#include "Common/Utils/StringUtils.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"

namespace AuditDirAccessLocal {

// These types involve two paths. The path form tests both, and the id form, which has only one id,
// refuses them as not implemented.
bool IsPathOrIdType(AuditRestrictType type)
{
    return type == AuditRestrictType::Move || type == AuditRestrictType::CreateLink;
}

} // namespace AuditDirAccessLocal

bool IsAuditDirPath(const boost::filesystem::path& path)
{
    // Compares the whole path: ".Zelto_Audit" matches, ".zelto_audit/2024" does not.
    return EqualsIgnoreCase(FsUtils::NormalizePath(path).string(), AuditDirPath.string());
}

bool IsInsideAuditDirPath(const boost::filesystem::path& path)
{
    return FsUtils::IsSubPath(AuditDirPath, FsUtils::NormalizePath(path));
}

void CheckAuditDirAccessCommon(AuditRestrictType type, bool isAdmin, const IsAuditDirFunc& isDir,
                               const IsInsideAuditDirFunc& isInside)
{
    switch (type)
    {
    case AuditRestrictType::Create:
    case AuditRestrictType::WriteAttributes:
    case AuditRestrictType::GetDirectLink:
    case AuditRestrictType::PreHydrate:
        if (isInside())
        {
            THROW_EXCEPTION(AuthorizationException());
        }
        return;
    case AuditRestrictType::Read:
    case AuditRestrictType::ReadAttributes:
    case AuditRestrictType::Pin:
        // For an administrator the predicate is not even called.
        if (!isAdmin && isInside())
        {
            THROW_EXCEPTION(AuthorizationException());
        }
        return;
    case AuditRestrictType::Delete:
        // An administrator may delete ".zelto_audit/2024", for which isDir is false, but not
        // ".zelto_audit". Anyone else is refused both, since isInside also holds for the directory
        // itself.
        if (isAdmin ? isDir() : isInside())
        {
            THROW_EXCEPTION(AuthorizationException());
        }
        return;
    case AuditRestrictType::Move:
    // Only a direct call gets here with these types, as the path and id forms return or throw
    // beforehand.
    case AuditRestrictType::CreateLink:
        return;
    }
    // Values above 9 restrict nothing.
}

void CheckAuditDirAccess(AuditRestrictType type, bool isAdmin, const boost::filesystem::path& path,
                         const std::optional<boost::filesystem::path>& secondPath)
{
    if (AuditDirAccessLocal::IsPathOrIdType(type))
    {
        // Moving "docs/a" to ".zelto_audit/a" is refused through the second path, the reverse
        // through the first. isAdmin is not consulted, so administrators are refused too.
        if (IsInsideAuditDirPath(path) ||
            (secondPath.has_value() && IsInsideAuditDirPath(*secondPath)))
        {
            THROW_EXCEPTION(AuthorizationException());
        }
        return;
    }
    CheckAuditDirAccessCommon(
        type, isAdmin, [&path] { return IsAuditDirPath(path); },
        [&path] { return IsInsideAuditDirPath(path); });
}

void CheckAuditDirAccessById(const std::optional<bool>& isInside, AuditRestrictType type,
                             bool isAdmin, const FileId& id)
{
    if (AuditDirAccessLocal::IsPathOrIdType(type))
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    // The directory itself is recognised by its id alone, so an administrator's Delete of it is
    // refused even when isInside is empty.
    CheckAuditDirAccessCommon(
        type, isAdmin, [&id] { return id.IsAuditDir(); },
        [&isInside] { return isInside.value_or(false); });
}

bool AwaitIsInsideAuditDir(const ActorRef& fileSystem, const FileId& id)
{
    const ShareAccess::Access access =
        CallActor(0, fileSystem, &FileSystemControl::GetAccessData, id);
    return access.inAuditDir.value_or(false);
}

void AwaitCheckAuditDirAccessById(const ActorRef& fileSystem, AuditRestrictType type, bool isAdmin,
                                  const FileId& id)
{
    // Asked before the type is looked at, so an exception from the actor takes precedence over
    // NotImplementedException.
    const bool inside = AwaitIsInsideAuditDir(fileSystem, id);
    if (AuditDirAccessLocal::IsPathOrIdType(type))
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    CheckAuditDirAccessById(inside, type, isAdmin, id);
}

void RemoveAuditDirEntry(std::vector<FsEntry>& entries)
{
    // Matching by id leaves a folder of the same name with another id in the listing.
    RemoveEntriesWithId(entries, FileId::AuditDir());
}

ReservedEntry MakeAuditDirReservedEntry()
{
    return ReservedEntry{FileId::Root(), AuditDirPath.string(), FileId::AuditDir()};
}

AuditDirCreationStatus AwaitGetAuditDirCreationStatus(const ActorRef& fileSystem)
{
    // Tested first so that the id is requested only for a directory just reported as existing. The
    // two answers come from separate calls.
    if (!AwaitDirExists(fileSystem, AuditDirPath))
    {
        return AuditDirCreationStatus::Missing;
    }
    return AwaitGetEntryId(fileSystem, AuditDirPath) == FileId::AuditDir()
               ? AuditDirCreationStatus::Present
               : AuditDirCreationStatus::InvalidId;
}
