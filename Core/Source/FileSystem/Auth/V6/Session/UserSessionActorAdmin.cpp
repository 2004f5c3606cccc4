// The administration of other principals through the session. Each operation is a thin layer
// over the principal manager, which owns the records and the hub calls; the session adds the
// administrator gate, the root guard, the password rules, the choice between the single sign-on
// and the password variant by the principal's provider, the clean-up of a deleted principal's
// shares and one notice line per change. What the logged-in user changes on itself is in
// UserSessionActorCurrentUser.cpp.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/CaseFolding.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "Session/Authentication/PrincipalKey.h"

#include <vector>

namespace UserSessionActorAdminLocal {

// The one form of the administrator role, compared byte for byte.
constexpr const char* AdminRole = "$admin";

bool IsSsoProvider(const std::string& provider)
{
    return ToLowerUtf8(provider) == "sso";
}

// The filespace's own password principals: the rules apply to their passwords. Users of an
// external provider ("azure", "okta") keep a password here that their provider governs.
bool IsOwnPasswordProvider(const std::string& provider)
{
    return provider.empty() || ToLowerUtf8(provider) == "zelto";
}

void RequireAdminRole(const std::string& role)
{
    if (role != AdminRole)
    {
        Auth::V6::ThrowInvalidRole(role);
    }
}

} // namespace UserSessionActorAdminLocal

namespace Auth::V6 {

using namespace UserSessionActorAdminLocal;

void UserSessionActor::RequireAdministrator() const
{
    GetCurrentUser();
    if (!IsAdmin())
    {
        THROW_EXCEPTION(UserException("The user doesn't have access to this operation!"));
    }
}

boost::uuids::uuid UserSessionActor::CreateUser(const UserCredentials& credentials,
                                                const PrincipalLoginInfo& loginInfo)
{
    const PrincipalKey& key = credentials.key;
    if (IsSsoProvider(key.provider))
    {
        RequireAdministrator();
        // A single sign-on user logs in through its provider: no password, no login texts here.
        SsoUserParams params;
        params.key = key;
        const CreatedLogin created = principalManager->CreateSsoUser(params);
        LogNotice("SSO user '", key.name, "' created");
        return created.id;
    }
    if (IsOwnPasswordProvider(key.provider))
    {
        passwordComplexity.ValidatePasswordComplexity(key.name, credentials.secret);
    }
    UserParams params;
    params.credentials = credentials;
    params.configKey = principalManager->GetConfigKey();
    params.loginInfo = loginInfo;
    CreatedLogin created;
    {
        const SecureString masterKey = GetMasterKey();
        created = principalManager->CreateUser(masterKey, params);
    }
    const bool changeRequired = loginInfo.passwordChangeRequired.value_or(false);
    LogNotice("User '", key.name, "' created",
              changeRequired ? ", password change on login required." : ".");
    return created.id;
}

boost::uuids::uuid UserSessionActor::CreateGroup(const PrincipalKey& key,
                                                 const PrincipalLoginInfo& loginInfo)
{
    GroupParams params;
    params.name = key.name;
    params.provider = key.provider;
    params.loginInfo = loginInfo;
    if (IsSsoProvider(key.provider))
    {
        RequireAdministrator();
        const CreatedLogin created = principalManager->CreateSsoGroup(params);
        LogNotice("SSO group '", key.name, "' created.");
        return created.id;
    }
    CreatedLogin created;
    {
        const SecureString masterKey = GetMasterKey();
        created = principalManager->CreateGroup(masterKey, params);
    }
    LogNotice("Group '", key.name, "' created.");
    return created.id;
}

void UserSessionActor::DeleteUser(const PrincipalKey& key)
{
    DeletePrincipal(key, true);
}

void UserSessionActor::DeleteGroup(const PrincipalKey& key)
{
    DeletePrincipal(key, false);
}

void UserSessionActor::DeletePrincipal(const PrincipalKey& key, bool isUser)
{
    RequireAdministrator();
    if (isUser)
    {
        ProtectRootUser(key);
    }
    const boost::uuids::uuid id = principalManager->GetPrincipalId(key);
    if (isUser)
    {
        // Known before anything changes: refused only after the commit below, the user would
        // lose its shares and stay.
        principalManager->RefuseOwnUser(key);
    }
    const std::shared_ptr<TupleWriteBatch> batch = keyStore->CreateWriteBatch();
    const std::vector<FileId> entries = accessManager->RevokeAllAccess(id, batch);
    // Asked before anything is revoked: refused after the commit, the shares' hints would stay
    // behind with no record to match.
    const ActorRef fileSystemActor = entries.empty() ? ActorRef() : GetFileSystem();
    // The share records go before the principal. The other way round, a failed commit left
    // records of a principal that no longer existed, which no retry could reach; this way a
    // failure leaves the principal, with fewer shares, and a retry completes the deletion.
    keyStore->Commit(batch);

    // Only now are the share records gone, so only now may the hints follow them; told earlier, a
    // failed commit would leave records whose hints are gone.
    for (const FileId& entry : entries)
    {
        const bool noAccessLeft = accessManager->GetShareInfo(entry).grantees.empty();
        try
        {
            Actor::AwaitCallAtCurrentPriority(fileSystemActor, &FileSystemControl::ShareRevoked,
                                              entry, id, noAccessLeft);
        }
        catch (const InvalidKeyException&)
        {
            // The entry itself is gone, and its hint with it.
        }
    }
    if (isUser)
    {
        principalManager->DeleteUser(key);
    }
    else
    {
        principalManager->DeleteGroup(key);
    }
    LogNotice(isUser ? "User '" : "Group '", key.name, "' deleted.");
}

PrincipalInfoList UserSessionActor::ListUsers()
{
    return principalManager->ListUsers();
}

PrincipalInfoList UserSessionActor::ListGroups()
{
    return principalManager->ListGroups();
}

void UserSessionActor::AddUserToGroup(const PrincipalKey& user, const PrincipalKey& group)
{
    if (IsSsoProvider(user.provider))
    {
        RequireAdministrator();
        ProtectRootUser(user);
        principalManager->AddSsoUserToGroup(user, group);
    }
    else
    {
        ProtectRootUser(user);
        const SecureString masterKey = GetMasterKey();
        principalManager->AddUserToGroup(masterKey, user, group);
    }
    LogNotice("Added ", PrincipalKeyToString(user), " to ", PrincipalKeyToString(group));
}

void UserSessionActor::RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group)
{
    RequireAdministrator();
    ProtectRootUser(user);
    principalManager->RemoveFromGroup(user, group);
    LogNotice("Removed ", PrincipalKeyToString(user), " from ", PrincipalKeyToString(group));
}

void UserSessionActor::AddRole(const PrincipalKey& key, const std::string& role)
{
    ProtectRootUser(key);
    RequireAdminRole(role);
    {
        const SecureString masterKey = GetMasterKey();
        principalManager->SetAdmin(key, masterKey, true);
    }
    LogNotice(key.name, " promoted to an administrator");
}

void UserSessionActor::RemoveRole(const PrincipalKey& key, const std::string& role)
{
    ProtectRootUser(key);
    RequireAdminRole(role);
    {
        const SecureString masterKey = GetMasterKey();
        principalManager->SetAdmin(key, masterKey, false);
    }
    LogNotice(key.name, " demoted to a regular user");
}

void UserSessionActor::RenamePrincipal(const PrincipalKey& key, const std::string& newName)
{
    RequireAdministrator();
    ProtectRootUser(key);
    principalManager->RenamePrincipal(key, newName);
    LogNotice(PrincipalKeyToString(key), " renamed to ", newName, " by administrator.");
}

void UserSessionActor::SetPrincipalLoginInfo(const PrincipalKey& key,
                                             const PrincipalLoginInfo& loginInfo)
{
    ProtectRootUser(key);
    {
        const SecureString masterKey = GetMasterKey();
        principalManager->SetPrincipalLoginInfo(masterKey, key, loginInfo);
    }
    LogNotice(PrincipalKeyToString(key), " updated by administrator.");
}

PrincipalLoginInfo UserSessionActor::GetPrincipalLoginInfo(const PrincipalKey& key)
{
    const SecureString masterKey = GetMasterKey();
    return principalManager->GetPrincipalLoginInfo(masterKey, key);
}

// The three lookups below need no key of their own; the master key is the administrator gate.
PrincipalInfo UserSessionActor::GetPrincipalInfoById(const boost::uuids::uuid& id)
{
    GetMasterKey();
    return principalManager->GetPrincipalInfoById(id);
}

PrincipalInfo UserSessionActor::GetPrincipalInfo(const PrincipalKey& key)
{
    GetMasterKey();
    return principalManager->GetPrincipalInfo(key);
}

PrincipalDetails UserSessionActor::GetPrincipalDetails(const PrincipalKey& key)
{
    GetMasterKey();
    return principalManager->GetPrincipalDetails(key);
}

void UserSessionActor::ResetUserPassword(const UserCredentials& credentials, bool changeAtNextLogin)
{
    ProtectRootUser(credentials.key);
    passwordComplexity.ValidatePasswordComplexity(credentials.key.name, credentials.secret);
    {
        const SecureString masterKey = GetMasterKey();
        principalManager->ResetUserPassword(masterKey, credentials, changeAtNextLogin);
    }
    LogNotice(PrincipalKeyToString(credentials.key), "'s password reset by administrator",
              changeAtNextLogin ? ", change on login required." : ".");
}

void UserSessionActor::InitSsoIntegration(const SecureString& ssoKey) const
{
    // The single sign-on key records exist from version 4 on.
    if (filespaceVersion < FilespaceVersion::V4)
    {
        THROW_EXCEPTION(
            InvalidStateException("SSO 2.0 integrations are not available for this Filespace"));
    }
    {
        const SecureString configKey = principalManager->GetConfigKey();
        const SecureString masterKey = GetMasterKey();
        principalManager->CreateSsoKeys(configKey, masterKey);
    }
    principalManager->StoreSsoFilespaceKey(ssoKey);
}

} // namespace Auth::V6
