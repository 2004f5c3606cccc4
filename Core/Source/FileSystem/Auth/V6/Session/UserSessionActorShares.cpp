// The share operations of the V6 user session: an administrator grants and revokes principals'
// rights on directories, and the session lists the shares with their principals resolved.
//
// A share lives in two places written by separate commits: the share record (the access
// manager's, in this session's key store) and the share hint on the directory's own metadata
// record (the file-system actor's). A grant writes the hint first, so that a directory is never
// shared without being marked; a revocation removes the record first, so that a principal never
// keeps access through a record the hint no longer shows.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/FsUtils.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace UserSessionActorSharesLocal {

using namespace Auth;

// The path lookups of the file-system actor that follow no final link and read every snapshot.
constexpr bool FollowLink = false;
constexpr std::uint32_t AnySnapshot = 0xFFFFFFFFu;
// Candidates of a display name: the base name, then "<base>_1" to "<base>_99998".
constexpr std::uint32_t ShareNameCandidates = 99999;
constexpr const char* RootPath = "/";

// Folds case both for comparing a provider with "sso" and for comparing share names, so "Docs" and
// "docs" count as the same name.
std::string LowerCase(const std::string& text)
{
    return ToLowerUtf8(text);
}

// The user's own RSA key, or null for a user whose key material holds none (a single sign-on
// user before its key pair exists).
const RSACryptoBase* OwnKeyOf(const LoggedInUser& user)
{
    if (!user.cryptoConfig)
    {
        return nullptr;
    }
    try
    {
        // The pointer is borrowed, not owned. GetUserShares holds the LoggedInUser for the whole
        // call, which keeps the key material behind it alive.
        return &user.cryptoConfig->GetUserKey();
    }
    catch (const CryptoException&)
    {
        // Only a CryptoException means "no key"; other exceptions pass through to the caller.
        return nullptr;
    }
}

// "'<path>' with share name '<name>'" when the grant chose a display name, else "'<path>'".
std::string LocationText(const std::string& path, const std::optional<std::string>& name)
{
    return name ? "'" + path + "' with share name '" + *name + "'" : "'" + path + "'";
}

// Entry order: by provider, then by name, both ignoring case; the kind takes no part.
void SortGrantees(std::vector<ShareGrantee>& grantees)
{
    // std::sort is not stable, so a user and a group with the same provider and name come out in
    // no fixed order.
    std::sort(grantees.begin(), grantees.end(), [](const ShareGrantee& a, const ShareGrantee& b) {
        return Auth::V6::CommonPrincipalManager::PrincipalKeyLess(a.principalKey, b.principalKey);
    });
}

// Calls the file-system actor and waits for its result; an exception from the call comes back to
// the caller, which the InvalidKeyException handlers below rely on. The wait suspends the fiber,
// so session state such as currentUser may change across it. Take what is needed from the session
// before the call.
template <typename Method, typename... Args>
auto AwaitFileSystem(const ActorRef& fileSystem, Method method, Args&&... args)
{
    return Actor::AwaitCallAtCurrentPriority(fileSystem, method, std::forward<Args>(args)...);
}

} // namespace UserSessionActorSharesLocal

namespace Auth::V6 {

using namespace UserSessionActorSharesLocal;

// Works in three stages: checks and lookups that change no share, then the hint through the
// file-system actor, then the share record in a committed batch. If the record fails, a hint that
// this call introduced is taken back and the first failure is rethrown.
void UserSessionActor::GrantAccess(const PrincipalKey& principal, const std::string& path,
                                   const Permissions& permissions)
{
    // Every check that can refuse comes before the hint, so that a refused grant leaves nothing.
    GetCurrentUser();
    // Called only for its refusal: it throws when the logged-in user has no master key, which is
    // how the session recognises a non-administrator.
    GetMasterKey();
    ProtectRootUser(principal);
    ValidateGrantAccessRequest(path, permissions);
    const boost::uuids::uuid principalId = principalManager->GetPrincipalId(principal);
    principalManager->EnsurePrincipalKeys(principal);
    // The share record is encrypted for the principal: a principal whose key cannot be had
    // would otherwise fail the grant only after its hint was written.
    accessManager->GetPrincipalCrypto(principalId);

    // The root has a fixed id and path, so only the exact text "/" skips the lookups; any other
    // spelling goes through the file-system actor.
    FileId directory = FileId::Root();
    std::string pathText = RootPath;
    if (path != RootPath)
    {
        const ActorRef fileSystemActor = GetFileSystem();
        directory = AwaitFileSystem(fileSystemActor, &FileSystemInternal::GetEntryId,
                                    boost::filesystem::path(path), FollowLink);
        // Reads the path back from the id, so the share name and the log line use what the file
        // system reports rather than the caller's text.
        pathText = AwaitFileSystem(fileSystemActor, &FileSystemExtended::GetEntryPath, directory,
                                   AnySnapshot)
                       .string();
    }
    const ShareAccess::Access directoryAccess =
        AwaitFileSystem(GetFileSystem(), &FileSystemControl::GetAccessData, directory);
    // Must be read before the new record is stored. The list decides both the display name and
    // heldBefore, and afterwards the directory would look as if the principal had held it all
    // along.
    const SharePermissionsList currentShares = accessManager->GetPrincipalShares(principalId);

    ShareAccess share;
    share.id = directory;
    share.name = ChooseShareName(directory, currentShares, pathText);
    // The share carries the directory's own keys, so the principal can open the directory without
    // holding the master key.
    share.access.key = directoryAccess.key;
    share.access.bwdKey = directoryAccess.bwdKey;
    share.access.permissions = permissions;
    share.access.furtherValue = 0;
    // Tells a changed grant from a new one. If a principal with read access is being given full
    // access and the commit fails, its old record still stands, so the hint naming it must stay
    // too.
    const bool heldBefore =
        std::any_of(currentShares.begin(), currentShares.end(),
                    [&](const PrincipalAccessEntry& held) { return held.fileId == directory; });

    // Stands outside the try block: if the hint itself is refused, the exception leaves directly
    // and no undo is attempted.
    AwaitNotifyShareGranted(principalId, directory);
    std::exception_ptr failure;
    try
    {
        DEBUG_POINT("FalseShareHint.GrantAccess");
        const std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
        accessManager->GrantAccess(principalId, share, batch);
        keyStore->Commit(batch);
    }
    catch (...)
    {
        // Only stored here and dealt with after the handler. The C++ runtime tracks caught
        // exceptions per thread, so a fiber that switched away inside a handler could disturb
        // another fiber's exception.
        failure = std::current_exception();
    }
    if (failure)
    {
        // A re-grant found the principal in the hint already; only a new one is taken back.
        if (!heldBefore)
        {
            UndoShareHint(principalId, directory);
        }
        // The caller gets the reason the grant failed, even if the undo failed as well, because
        // UndoShareHint logs its own failure instead of throwing it.
        std::rethrow_exception(failure);
    }

    if (GetLogger().IsEnabled(LogLevel::Debug))
    {
        GetLogger().Log(LogLevel::Debug, "Access '", AccessFlagsToString(permissions),
                        "' granted to '", PrincipalKeyToString(principal), "' for ",
                        LocationText(pathText, share.name), ".");
    }
}

void UserSessionActor::UndoShareHint(const boost::uuids::uuid& principal, const FileId& directory)
{
    // Runs outside any handler: the calls below suspend the fiber.
    std::exception_ptr undoFailure;
    try
    {
        // Counts the grantees in the stored records. If granting to A failed on a directory
        // already shared with B, the list holds B and the flag is false; with no other grantee it
        // is true.
        const bool noAccessLeft = accessManager->GetShareInfo(directory).grantees.empty();
        AwaitNotifyShareRevoked(principal, directory, noAccessLeft);
    }
    catch (...)
    {
        undoFailure = std::current_exception();
    }
    if (undoFailure && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Failed to take back the share hint of ", directory,
                        " for principal ", boost::uuids::to_string(principal), ": ",
                        ExceptionToString(undoFailure, "", ExceptionDetails::Brief));
    }
}

// The mirror image of GrantAccess: the record is removed and committed first, then the hint is
// updated. An exception after the commit reaches the caller with the record already gone, and
// nothing restores it.
void UserSessionActor::RevokeAccess(const PrincipalKey& principal, const std::string& path)
{
    GetCurrentUser();
    GetMasterKey();
    // The root user's share of "/" is what ConstructAdminShareList builds an administrator's
    // access from. Without that record GetUserShares would throw for administrators, and their
    // logins would fail with it.
    ProtectRootUser(principal);
    const boost::uuids::uuid principalId = principalManager->GetPrincipalId(principal);
    const FileId directory = AwaitFileSystem(GetFileSystem(), &FileSystemInternal::GetEntryId,
                                             boost::filesystem::path(path), FollowLink);

    const std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
    accessManager->RevokeAccess(principalId, directory, batch);
    keyStore->Commit(batch);

    DEBUG_POINT("FalseShareHint.RevokeAccess");
    // Must follow the commit. Read earlier, the list would still contain the principal being
    // revoked, and the flag would be false even for the last grantee.
    const bool noAccessLeft = accessManager->GetShareInfo(directory).grantees.empty();
    AwaitNotifyShareRevoked(principalId, directory, noAccessLeft);

    if (GetLogger().IsEnabled(LogLevel::Debug))
    {
        GetLogger().Log(LogLevel::Debug, "Access revoked from '", PrincipalKeyToString(principal),
                        "' for '", path, "'.");
    }
}

// Needs a logged-in user but no master key, unlike ListShares. The grantees come from the access
// manager by id, and their keys are filled in here.
ShareInfo UserSessionActor::GetShareInfo(const std::string& path)
{
    GetCurrentUser();
    const FileId directory = AwaitFileSystem(GetFileSystem(), &FileSystemInternal::GetEntryId,
                                             boost::filesystem::path(path), FollowLink);
    ShareInfo info = accessManager->GetShareInfo(directory);
    info.path = path.empty() ? RootPath : path;
    for (ShareGrantee& grantee : info.grantees)
    {
        // Not guarded: a lookup that throws ends the whole call, whereas ListShares drops such a
        // grantee and goes on.
        grantee.principalKey = principalManager->GetPrincipalKeyById(grantee.principalId);
    }
    // Sorting compares principalKey, so it has to wait until the loop has filled in the keys.
    SortGrantees(info.grantees);
    return info;
}

// Offers two views. With asStored the share records are returned as they are, administrators
// included. Without it, records held by administrators are left out and each administrator other
// than the root user is shown once, as a grantee of "/" with full permissions. In both views,
// shares whose path cannot be read and grantees that cannot be resolved are skipped.
std::vector<ShareInfo> UserSessionActor::ListShares(bool asStored)
{
    // Listing every share reads every principal's records: administrators only.
    GetCurrentUser();
    GetMasterKey();
    std::vector<ShareInfo> stored = accessManager->ListShareInfo();
    const PrincipalInfoMap principals = GetPrincipals(stored);

    std::vector<ShareInfo> shares;
    for (ShareInfo& share : stored)
    {
        if (!TrySetShareName(&share))
        {
            continue;
        }
        std::vector<ShareGrantee> kept;
        for (ShareGrantee& grantee : share.grantees)
        {
            const auto found = principals.find(grantee.principalId);
            if (found == principals.end() || (!asStored && found->second.admin))
            {
                continue;
            }
            grantee.principalKey = found->second.key;
            kept.push_back(std::move(grantee));
        }
        // Filtering can empty a share: a directory shared only with an administrator disappears
        // from the list unless asStored is set.
        if (kept.empty())
        {
            continue;
        }
        SortGrantees(kept);
        share.grantees = std::move(kept);
        shares.push_back(std::move(share));
    }
    if (asStored)
    {
        return shares;
    }

    // Administrators reach the whole filespace through the root share, and nothing else.
    std::vector<PrincipalInfo> administrators;
    for (const PrincipalDetails& user : principalManager->ListUsers())
    {
        if (user.admin && !ClientPrincipalManagerImpl::IsRootUser(user.key))
        {
            administrators.push_back(user);
        }
    }
    if (administrators.empty())
    {
        return shares;
    }
    auto rootShare = std::find_if(shares.begin(), shares.end(), [](const ShareInfo& share) {
        return share.path.empty() || share.path == RootPath;
    });
    // The root share may be absent because nobody holds it or because its grantees were all
    // filtered out, so an empty one is made to carry the administrators.
    if (rootShare == shares.end())
    {
        ShareInfo root;
        root.id = FileId::Root();
        root.path = RootPath;
        shares.push_back(std::move(root));
        // push_back may reallocate the vector and invalidate rootShare, so the iterator is taken
        // again.
        rootShare = std::prev(shares.end());
    }
    // With no shares to collide with, this gives "/" before V6 and no name from V6 on, the same as
    // MakeRootShare.
    const std::optional<std::string> rootName =
        ChooseShareName(FileId::Root(), SharePermissionsList(), RootPath);
    for (const PrincipalInfo& administrator : administrators)
    {
        // Appended after the sort, so administrators follow the sorted grantees in the order
        // ListUsers returned them.
        rootShare->grantees.push_back(ShareGrantee{administrator.id, administrator.key, rootName,
                                                   Permissions{Permissions::Full}});
    }
    return shares;
}

// Login calls this after setting currentUser and isAdmin, and both must be set: the first is
// required, the second picks the branch. An administrator gets the single root share; another user
// gets the shares reachable through its own key and its groups' keys.
ShareAccessList UserSessionActor::GetUserShares() const
{
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    if (IsAdmin())
    {
        return ConstructAdminShareList();
    }
    const RSACryptoBase* ownKey = OwnKeyOf(*user);
    std::vector<GroupCryptoKey> groups;
    // A single sign-on user may have groups before it has a key of its own, so its group keys are
    // loaded without testing ownKey. For other providers no key means no groups.
    if (LowerCase(user->principal.key.provider) == "sso")
    {
        groups = principalManager->LoadSsoGroupKeys();
    }
    else if (ownKey != nullptr)
    {
        groups = principalManager->LoadGroupKeys();
    }

    // The user first, so that its own share of a directory gives the name and the keys.
    std::vector<std::pair<boost::uuids::uuid, const RSACryptoBase*>> principals;
    if (ownKey != nullptr)
    {
        principals.emplace_back(user->principal.id, ownKey);
    }
    // Owns the helpers that principals points to, so it must outlive the CollectShareAccessList
    // call. Growing the vector moves the unique_ptrs but not the objects they own, so the raw
    // pointers stay valid.
    std::vector<std::unique_ptr<RSACryptoHelper>> groupKeys;
    for (const GroupCryptoKey& group : groups)
    {
        groupKeys.push_back(RSACryptoHelper::Create(group.privateKey, filespaceVersion));
        principals.emplace_back(group.id, groupKeys.back().get());
    }
    return CollectShareAccessList(principals, *accessManager);
}

void UserSessionActor::ValidateGrantAccessRequest(const std::string& path,
                                                  const Permissions& permissions) const
{
    // An exact comparison: only write on its own is refused, and write combined with another right
    // passes.
    if (permissions == Permissions{Permissions::Write})
    {
        THROW_EXCEPTION(UserException("Cannot have write-only permissions!"));
    }
    const FsEntry::Type type = AwaitFileSystem(GetFileSystem(), &FileSystemInternal::GetEntryType,
                                               boost::filesystem::path(path), FollowLink);
    if (type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(InvalidArgumentException("Can share only directories!"), path);
    }
}

// From V6 on shares have no display name. Before that, a directory the principal already holds
// keeps its name: without this lookup, granting "Docs" again would find "Docs" taken by itself and
// rename the share to "Docs_1".
std::optional<std::string> UserSessionActor::ChooseShareName(const FileId& directory,
                                                             const SharePermissionsList& shares,
                                                             const std::string& path) const
{
    if (filespaceVersion >= FilespaceVersion::V6)
    {
        return std::nullopt;
    }
    const auto held =
        std::find_if(shares.begin(), shares.end(),
                     [&](const PrincipalAccessEntry& share) { return share.fileId == directory; });
    if (held != shares.end())
    {
        return held->name;
    }
    return GenerateUniqueShareName(shares, path);
}

// Takes the last path component and adds the first free number. For "/a/Docs" with "docs" and
// "DOCS_1" taken, "Docs" and "Docs_1" are rejected and "Docs_2" is returned, keeping the path's
// own case.
std::string UserSessionActor::GenerateUniqueShareName(const SharePermissionsList& shares,
                                                      const std::string& path)
{
    const std::string base =
        FsUtils::NormalizePath(boost::filesystem::path(path)).filename().string();
    // The root has no last component to use, so it is named "/" without a check against the taken
    // names.
    if (base.empty() || base == RootPath)
    {
        return RootPath;
    }
    std::unordered_set<std::string> taken;
    for (const PrincipalAccessEntry& share : shares)
    {
        if (share.name)
        {
            taken.insert(LowerCase(*share.name));
        }
    }
    for (std::uint32_t counter = 0; counter < ShareNameCandidates; ++counter)
    {
        std::string candidate = counter == 0 ? base : base + "_" + std::to_string(counter);
        if (!taken.contains(LowerCase(candidate)))
        {
            return candidate;
        }
    }
    THROW_EXCEPTION(UserException("Duplicate share name detected! Could not auto-rename the new "
                                  "share's display name. Operation aborted."),
                    path);
}

// Turns the file-system actor's InvalidKeyException, raised when the directory is gone, into an
// error meant for the user; other exceptions pass unchanged.
void UserSessionActor::AwaitNotifyShareGranted(const boost::uuids::uuid& principal,
                                               const FileId& directory) const
{
    const ActorRef fileSystemActor = GetFileSystem();
    try
    {
        AwaitFileSystem(fileSystemActor, &FileSystemControl::ShareGranted, directory, principal);
    }
    catch (const InvalidKeyException&)
    {
        THROW_EXCEPTION(
            UserException("File not found! Trying to share a file/directory which does not exist!"),
            directory);
    }
}

void UserSessionActor::AwaitNotifyShareRevoked(const boost::uuids::uuid& principal,
                                               const FileId& directory, bool noAccessLeft) const
{
    const ActorRef fileSystemActor = GetFileSystem();
    try
    {
        AwaitFileSystem(fileSystemActor, &FileSystemControl::ShareRevoked, directory, principal,
                        noAccessLeft);
    }
    catch (const InvalidKeyException&)
    {
        THROW_EXCEPTION(
            UserException("File not found! Trying to share a file/directory which does not exist!"),
            directory);
    }
}

// Looks up each distinct id once when the lookup succeeds, however many shares it appears in. An
// id that cannot be resolved is simply absent from the map, which is how ListShares knows to drop
// that grantee.
UserSessionActor::PrincipalInfoMap
UserSessionActor::GetPrincipals(const std::vector<ShareInfo>& shares) const
{
    PrincipalInfoMap principals;
    for (const ShareInfo& share : shares)
    {
        for (const ShareGrantee& grantee : share.grantees)
        {
            if (principals.contains(grantee.principalId))
            {
                continue;
            }
            // A failed lookup inserts nothing, so the id is tried again where it recurs.
            ExecuteGuarded(
                [&] {
                    principals.emplace(grantee.principalId,
                                       principalManager->GetPrincipalInfoById(grantee.principalId));
                },
                [&](const std::exception_ptr&) {
                    if (GetLogger().IsEnabled(LogLevel::Debug))
                    {
                        GetLogger().Log(LogLevel::Debug, "Unable to retrieve principal with id ",
                                        boost::uuids::to_string(grantee.principalId));
                    }
                });
        }
    }
    return principals;
}

// Fills in the path, not the display name. On failure it returns false and leaves the path
// untouched, so one unreadable directory costs ListShares that entry and not the whole list.
bool UserSessionActor::TrySetShareName(ShareInfo* share) const
{
    return ExecuteGuarded(
        [&] {
            const std::string path =
                AwaitFileSystem(GetFileSystem(), &FileSystemExtended::GetEntryPath, share->id,
                                AnySnapshot)
                    .string();
            share->path = path.empty() ? RootPath : path;
            return true;
        },
        [](const std::exception_ptr&) { return false; });
}

ShareAccessList UserSessionActor::ConstructAdminShareList() const
{
    const boost::uuids::uuid rootUserId = principalManager->GetRootUserId();
    const PrincipalShare rootShare = accessManager->FindShare(rootUserId, FileId::Root());
    // A nil file id is how a share that was not found shows here. Throwing keeps an administrator
    // from being logged in with an empty share list.
    if (rootShare.fileId.IsNil())
    {
        THROW_EXCEPTION(
            InternalErrorException("Failed to list the user shares. Please contact support."));
    }
    return {MakeShareAccess(rootShare)};
}

} // namespace Auth::V6
