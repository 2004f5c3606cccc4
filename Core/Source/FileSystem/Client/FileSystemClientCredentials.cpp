#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/V6/CurrentUserManager.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Service/ServiceBase/UserTokens.h"

// The logged-in user's credentials: the password of a filespace below version 7, whose users
// the filespace keeps itself, and fresh single sign-on tokens.

namespace FileSystemClientCredentialsLocal {

void RequireStarted(bool started)
{
    if (!started)
    {
        THROW_EXCEPTION(InvalidStateException("The filespace is not started!"));
    }
}

} // namespace FileSystemClientCredentialsLocal

bool FileSystemClient::IsPasswordChangeRequired()
{
    if (properties.version >= FilespaceVersion::V7 || !started)
    {
        return false;
    }
    return ExternalQuery<>::AwaitCall(0, userSession,
                                      &Auth::V6::CurrentUserManager::IsPasswordChangeRequired);
}

void FileSystemClient::ChangePassword(const SecureString& oldPassword,
                                      const SecureString& newPassword)
{
    FileSystemClientCredentialsLocal::RequireStarted(started);
    // From version 7 on the web service keeps the users and their passwords.
    if (properties.version >= FilespaceVersion::V7)
    {
        THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
    }
    if (newPassword.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("The new password cannot be blank!"));
    }
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::V6::CurrentUserManager::ChangePassword,
                               oldPassword, newPassword);
}

void FileSystemClient::UpdateSsoTokens(const UserTokens& tokens)
{
    FileSystemClientCredentialsLocal::RequireStarted(started);
    // Half a pair cannot log anybody in; the session keeps the tokens it has.
    if (tokens.idToken.empty() || tokens.accessToken.empty())
    {
        return;
    }
    LoginGuarded([this, &tokens] { SsoLogin(tokens); });
}
