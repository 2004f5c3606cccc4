#include "Common/Log/Logger.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "Session/Authentication/PrincipalKey.h"

#include <memory>
#include <string>

// What the logged-in user changes on itself. Each operation is a thin layer over the principal
// manager, which owns the records and the hub calls; the session adds the root guard, the password
// rules, the logged-in user's name and the notice line of a change.

namespace Auth::V6 {

void UserSessionActor::RenameCurrentUser(const std::string& newName)
{
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    const PrincipalKey oldKey = user->principal.key;
    ProtectRootUser(oldKey);
    principalManager->RenamePrincipal(oldKey, newName);
    // Set only once the rename is stored: a refused one leaves the user's name as it was. The
    // shared object is renamed in place, so every holder of it sees the new name.
    user->principal.key.name = newName;
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Currently logged in user ", PrincipalKeyToString(oldKey),
                        " renamed to ", newName);
    }
}

void UserSessionActor::SetCurrentUserLoginInfo(const PrincipalLoginInfo& loginInfo)
{
    principalManager->SetCurrentUserLoginInfo(loginInfo);
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Current user updated");
    }
}

PrincipalLoginInfo UserSessionActor::GetCurrentUserLoginInfo()
{
    return principalManager->GetCurrentUserLoginInfo();
}

bool UserSessionActor::IsPasswordChangeRequired()
{
    return principalManager->IsPasswordChangeRequired();
}

void UserSessionActor::ChangePassword(const SecureString& oldPassword,
                                      const SecureString& newPassword)
{
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    // The rules come first, whatever the provider: a weak password is refused before the old one
    // is even checked, so a caller learns nothing of the old one from a refusal.
    passwordComplexity.ValidatePasswordComplexity(user->principal.key.name, newPassword);
    principalManager->ChangeCurrentUserPassword(oldPassword, newPassword);
}

void UserSessionActor::UpdateScramRecord(const UserCredentials& credentials) const
{
    principalManager->UpdateScramRecord(credentials.key, credentials.secret);
}

} // namespace Auth::V6
