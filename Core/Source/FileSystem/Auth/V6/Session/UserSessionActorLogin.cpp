#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"
#include "Crypto/AESCipher.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/UserSessionHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <utility>

namespace Auth::V6 {

std::shared_ptr<UserCryptoConfig> UserSessionActor::Login(const UserCredentials& credentials)
{
    // A second login while one waits for the hub would log two users in; a logout meanwhile
    // must leave nobody logged in.
    if (loginInProgress && !currentUser)
    {
        THROW_EXCEPTION(InvalidStateException("Already logging in"));
    }
    sessionHelper->BeforeLogin(credentials.key, currentUser.get());
    loginInProgress = true;
    struct LoginEnd
    {
        bool& flag;
        ~LoginEnd() { flag = false; }
    } loginEnd{loginInProgress};
    const std::uint64_t generation = logoutCount;

    std::unique_ptr<LoggedInUser> unlocked = DoLoginUser(credentials);
    if (generation != logoutCount)
    {
        THROW_EXCEPTION(InvalidStateException("Logged out during the login"));
    }
    currentUser = std::move(unlocked);

    GetCurrentUser();
    isAdmin = !principalManager->LoadMasterKey().empty();
    const ShareAccessList shares = GetUserShares();
    if (generation != logoutCount)
    {
        THROW_EXCEPTION(InvalidStateException("Logged out during the login"));
    }
    const std::shared_ptr<LoggedInUser> user = currentUser;
    sessionHelper->AfterLogin(user->principal.key, shares);
    return user->cryptoConfig;
}

void UserSessionActor::Logout()
{
    principalManager->ResetPrincipalCache();
    // Nobody is logged in from here on, even when a deregistration below fails: remote updates
    // arriving meanwhile are dropped and a new login is not refused.
    const std::shared_ptr<LoggedInUser> user = std::exchange(currentUser, nullptr);
    ++logoutCount;
    sessionHelper->AfterLogout(user.get());
}

std::unique_ptr<LoggedInUser>
UserSessionActor::DoLoginUser(const UserCredentials& credentials) const
{
    // One answer for an unknown user, a wrong secret and the hub's refusal, so a caller cannot
    // tell which names exist.
    try
    {
        return principalManager->CryptoUnlock(credentials);
    }
    catch (const UserException&)
    {}
    catch (const LoggedOutUserException&)
    {}
    catch (const UnauthorizedException&)
    {}
    THROW_EXCEPTION(WrongCredentialsException());
}

std::shared_ptr<LoggedInUser> UserSessionActor::GetCurrentUser() const
{
    if (!currentUser)
    {
        THROW_EXCEPTION(LoggedOutUserException());
    }
    return currentUser;
}

void UserSessionActor::VerifyLoggedInUser(const UserCredentials& credentials) const
{
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    if (!ClientPrincipalManagerImpl::IsSamePrincipal(credentials.key, user->principal.key) ||
        !user->cryptoConfig)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    if (ToLowerUtf8(user->principal.key.provider) == "sso")
    {
        principalManager->CheckCurrentUserSsoToken(credentials.secret);
    }
    else
    {
        principalManager->CheckCurrentUserPassword(credentials.secret);
    }
}

void UserSessionActor::CheckAdminPrivileges(const UserCredentials& credentials) const
{
    if (!IsAdmin())
    {
        THROW_EXCEPTION(WrongCredentialsException("Insufficient privileges!"));
    }
    VerifyLoggedInUser(credentials);
}

bool UserSessionActor::IsAdmin() const
{
    return isAdmin;
}

SecureString UserSessionActor::GetMasterKey() const
{
    // Nothing is read for nobody: the principal cache would load the login items of whoever the
    // hub answers for, and a later login would find them in place of its own.
    GetCurrentUser();
    SecureString masterKey = principalManager->LoadMasterKey();
    if (masterKey.empty())
    {
        THROW_EXCEPTION(UserException("The user doesn't have access to this operation!"));
    }
    return masterKey;
}

void UserSessionActor::SetFileSystemActor(const ActorRef& reference)
{
    sessionHelper->SetAccessObserver(reference);
    fileSystem = reference;
}

ActorRef UserSessionActor::GetFileSystem() const
{
    if (!fileSystem)
    {
        THROW_EXCEPTION(InvalidStateException("UserSessionActor was not completely initialized!"),
                        "FileSystemActor should be set before executing this operation!");
    }
    return fileSystem;
}

void UserSessionActor::ProtectRootUser(const PrincipalKey& key) const
{
    if (ClientPrincipalManagerImpl::IsRootUser(key))
    {
        THROW_EXCEPTION(UserException("It is not allowed to modify the root user."));
    }
}

std::shared_ptr<LoggedInUser> UserSessionActor::GetLoggedInUser() const
{
    return GetCurrentUser();
}

std::shared_ptr<UserCryptoConfig> UserSessionActor::GetUserCryptoConfig() const
{
    return GetCurrentUser()->cryptoConfig;
}

Principal UserSessionActor::GetPrincipal() const
{
    return GetCurrentUser()->principal;
}

CreatedLogin UserSessionActor::InitRootUser(const SecureString& rootPassword)
{
    const PrincipalKey rootKey{"root", "", UserPrincipalType};
    passwordComplexity.ValidatePasswordComplexity(rootKey.name, rootPassword);
    // Every later step relies on the principals as the hub holds them: a root user that exists
    // already holds the filespace's master key, and a second one would hold another.
    principalManager->GetPrincipalCache().CheckLoaded();
    if (principalManager->FindPrincipal(rootKey)->IsValid())
    {
        THROW_EXCEPTION(InvalidStateException("The root user already exists."));
    }

    const SecureString masterKey = AESCipher::GenerateKey();
    const SecureString shareKey = AESCipher::GenerateKey();
    UserParams params;
    params.credentials.key = rootKey;
    params.credentials.secret = rootPassword;
    params.configKey = AESCipher::GenerateKey();
    params.masterKey = masterKey;
    CreatedLogin created = principalManager->CreateRootUser(masterKey, params);

    const RootUserCryptoProvider rootCrypto(created.id,
                                            CopyUserKey(*created.crypto, filespaceVersion));
    AccessManager rootAccess(&rootCrypto, keyStore.get());
    rootAccess.GrantAccess(created.id, MakeRootShare(shareKey), nullptr);

    principalManager->ResetPrincipalCache();
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Root user created");
    }
    return created;
}

ShareAccess UserSessionActor::MakeRootShare(const SecureString& shareKey) const
{
    ShareAccess share;
    share.id = FileId::Root();
    share.name = ChooseShareName(share.id, {}, "/");
    share.access.key = shareKey;
    if (filespaceVersion >= FilespaceVersion::V6)
    {
        share.access.bwdKey = AESCipher::GenerateKey();
    }
    share.access.permissions = Permissions{Permissions::Full};
    share.access.furtherValue = 0;
    return share;
}

} // namespace Auth::V6
