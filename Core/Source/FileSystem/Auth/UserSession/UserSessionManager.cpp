#include "FileSystem/Auth/UserSession/UserSessionManager.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/FilespaceMemberData.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession/IdGuard.h"
#include "FileSystem/Auth/UserSessionHelper.h"

#include <exception>
#include <utility>
#include <vector>

namespace Auth {

UserSessionManager::UserSessionManager(Actor& owner, ActorRef identityService,
                                       AccessManager* accessManager, ActorRef metaStore,
                                       ActorRef staleMetadataRegistry,
                                       FilespaceVersion filespaceVersion)
    : owner(owner)
    , identityService(std::move(identityService))
    , accessManager(accessManager)
    , authKeySpace(GetAuthKeySpace(filespaceVersion))
    , helper(std::make_unique<UserSessionHelper>(
          owner, std::move(metaStore), std::move(staleMetadataRegistry),
          GetAuthKeySpaceRange(authKeySpace), filespaceVersion))
{}

UserSessionManager::~UserSessionManager() = default;

std::shared_ptr<UserCryptoConfig> UserSessionManager::Login(const UserCredentials& credentials)
{
    std::shared_ptr<UserCryptoConfig> crypto =
        owner.AwaitCall(owner.GetCurrentPriority(), identityService, &IdService::GetConfigCrypto);
    const LoginEnvironmentData environment = owner.AwaitCall(
        owner.GetCurrentPriority(), identityService, &IdService::GetLoginEnvironment);
    auto user = std::make_shared<LoggedInUser>();
    std::exception_ptr failure;
    try
    {
        helper->BeforeLogin(credentials.key, currentUser.get());
        user->principal.key = PrincipalKey{environment.email, "", UserPrincipalType};
        user->principal.id = environment.principalId;
        user->cryptoConfig = std::move(crypto);
        currentUser = user;
        const ShareAccessList shares = LoadShares();
        // Through `user`: a logout while the shares load releases the current user.
        helper->AfterLogin(user->principal.key, shares);
        return user->cryptoConfig;
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // A user kept without its shares and registrations would refuse every retry as "Already
    // logged in". The user of an earlier login (the refusal of a second one) or of a login that
    // overtook this one at a wait stays, with its registrations. The registrations are dropped
    // outside the handler, as every await must be.
    if (!currentUser || currentUser == user)
    {
        currentUser.reset();
        ExecuteSafe([this] { helper->AfterLogout(nullptr); });
    }
    std::rethrow_exception(failure);
}

void UserSessionManager::Logout()
{
    helper->AfterLogout(currentUser.get());
    currentUser.reset();
}

ShareAccessList UserSessionManager::GetUserShares() const
{
    return LoadShares();
}

void UserSessionManager::CheckAdminPrivileges(const UserCredentials& credentials) const
{
    const FilespaceMemberData member =
        owner.AwaitCall(owner.GetCurrentPriority(), identityService,
                        &IdGuard::VerifyAndGetCurrentMember, credentials.crypto.token);
    if (!member.isAdmin)
    {
        THROW_EXCEPTION(UnauthorizedException("Admin access required"));
    }
}

bool UserSessionManager::IsAdmin() const
{
    return owner
        .AwaitCall(owner.GetCurrentPriority(), identityService, &IdService::GetLoginEnvironment)
        .isAdmin;
}

void UserSessionManager::OnStaleMetadataDetected()
{}

void UserSessionManager::OnStaleMetadataInvalidated()
{
    helper->FetchAuthRange();
}

std::shared_ptr<LoggedInUser> UserSessionManager::GetLoggedInUser() const
{
    return GetCurrentUser();
}

std::shared_ptr<UserCryptoConfig> UserSessionManager::GetUserCryptoConfig() const
{
    return GetCurrentUser()->cryptoConfig;
}

Principal UserSessionManager::GetPrincipal() const
{
    return GetCurrentUser()->principal;
}

void UserSessionManager::Start()
{
    helper->Start();
}

void UserSessionManager::SetAccessObserver(ActorRef observer)
{
    helper->SetAccessObserver(std::move(observer));
}

void UserSessionManager::OnRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update)
{
    if (!IsAccessEntryKey(authKeySpace, update->key))
    {
        return;
    }
    Logger& log = GetDefaultLogger();
    if (!currentUser)
    {
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "Skipping share update ", update->key.ToString());
        }
        return;
    }
    const boost::uuids::uuid principal = GetKeyPrincipalId(update->key);
    const PrincipalCryptoMap cryptos = owner.AwaitCall(owner.GetCurrentPriority(), identityService,
                                                       &IdService::GetPrincipalCryptos);
    if (!cryptos.contains(principal))
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Skipping share update, since there is no crypto store for ",
                    update->key.ToString());
        }
        return;
    }
    helper->NotifyAccessChange(ListShares(cryptos));
}

void UserSessionManager::OnPrincipalCryptosChanged(const PrincipalCryptoMap& cryptos)
{
    if (!currentUser)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "No logged in user.");
        }
        return;
    }
    helper->NotifyAccessChange(ListShares(cryptos));
}

ShareAccessList UserSessionManager::ListShares(const PrincipalCryptoMap& cryptos) const
{
    std::vector<std::pair<boost::uuids::uuid, const RSACryptoBase*>> principals;
    principals.reserve(cryptos.size());
    for (const auto& [id, key] : cryptos)
    {
        principals.emplace_back(id, key.get());
    }
    return CollectShareAccessList(principals, *accessManager);
}

ShareAccessList UserSessionManager::LoadShares() const
{
    return ListShares(owner.AwaitCall(owner.GetCurrentPriority(), identityService,
                                      &IdService::GetPrincipalCryptos));
}

std::shared_ptr<LoggedInUser> UserSessionManager::GetCurrentUser() const
{
    if (!currentUser)
    {
        THROW_EXCEPTION(LoggedOutUserException());
    }
    return currentUser;
}

} // namespace Auth
