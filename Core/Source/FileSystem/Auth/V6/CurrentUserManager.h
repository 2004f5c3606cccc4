/*
 * Interface through which a session's logged-in user renames itself, changes its password and
 * maintains its login information and SCRAM record. Apart from UpdateScramRecord, which receives
 * credentials, the calls name no user, so the implementation has to know who is logged in.
 */
#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalRecordData.h"
#include "Session/Authentication/UserCredentials.h"

#include <string>

namespace Auth::V6 {

// What the logged-in user of a user session changes on itself.
class CurrentUserManager
{
public:
    virtual ~CurrentUserManager() = default;

    virtual void RenameCurrentUser(const std::string& newName) = 0;
    virtual void SetCurrentUserLoginInfo(const PrincipalLoginInfo& loginInfo) = 0;
    virtual PrincipalLoginInfo GetCurrentUserLoginInfo() = 0;
    virtual bool IsPasswordChangeRequired() = 0;
    virtual void ChangePassword(const SecureString& oldPassword,
                                const SecureString& newPassword) = 0;
    virtual void UpdateScramRecord(const UserCredentials& credentials) const = 0;
};

} // namespace Auth::V6
