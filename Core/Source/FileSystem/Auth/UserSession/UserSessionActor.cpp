#include "FileSystem/Auth/UserSession/UserSessionActor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/RemoteUpdateRetry.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObservable.h"
#include "FileSystem/Auth/UserSession/UserSessionManager.h"
#include "FileSystem/Auth/UserSessionStop.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>

namespace Auth {

UserSessionActor::UserSessionActor(const UserSessionActorParams& params)
    : keyStore(std::make_unique<AwaitingSnapshotTupleKeyStore>(params.metaStore))
    , accessManager(std::make_unique<AccessManager>(this, keyStore.get()))
    , identityService(params.identityService)
    , session(std::make_unique<UserSessionManager>(*this, params.identityService,
                                                   accessManager.get(), params.metaStore,
                                                   params.staleMetadata, params.filespaceVersion))
{}

UserSessionActor::~UserSessionActor() = default;

std::shared_ptr<UserCryptoConfig> UserSessionActor::Login(const UserCredentials& credentials)
{
    AwaitCall(GetCurrentPriority(), identityService,
              &CryptoChangeObservable::RegisterCryptoChangeObserver,
              std::shared_ptr<ActorRefBase>(GetSelf().lock()));
    std::exception_ptr failure;
    try
    {
        return session->Login(credentials);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // A refused second login leaves the first one's registration, which the identity service
    // keeps single; any other failure leaves nobody logged in, and then nothing needs the
    // registration. Awaited outside the handler, as every await must be.
    if (!session->IsLoggedIn())
    {
        try
        {
            AwaitCall(GetCurrentPriority(), identityService,
                      &CryptoChangeObservable::DeregisterCryptoChangeObserver,
                      std::shared_ptr<ActorRefBase>(GetSelf().lock()));
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(LogLevel::Warning,
                            "Failed to deregister the crypto change observer: ", error.what());
        }
    }
    std::rethrow_exception(failure);
}

void UserSessionActor::Logout()
{
    AwaitCall(GetCurrentPriority(), identityService,
              &CryptoChangeObservable::DeregisterCryptoChangeObserver,
              std::shared_ptr<ActorRefBase>(GetSelf().lock()));
    session->Logout();
}

ShareAccessList UserSessionActor::GetUserShares() const
{
    ShareAccessList shares = session->GetUserShares();
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Loaded ", shares.size(), " shares.");
        for (const ShareAccess& share : shares)
        {
            log.Log(LogLevel::Debug, "Loaded share ", share.id.ToString());
        }
    }
    return shares;
}

void UserSessionActor::CheckAdminPrivileges(const UserCredentials& credentials) const
{
    session->CheckAdminPrivileges(credentials);
}

bool UserSessionActor::IsAdmin() const
{
    return session->IsAdmin();
}

void UserSessionActor::OnStart()
{
    session->Start();
}

void UserSessionActor::StopChildren()
{
    LogoutAtStop(GetLogger(), [this] { Logout(); });
    CallableActor::StopChildren();
}

std::shared_ptr<LoggedInUser> UserSessionActor::GetLoggedInUser() const
{
    return session->GetLoggedInUser();
}

std::shared_ptr<UserCryptoConfig> UserSessionActor::GetUserCryptoConfig() const
{
    return session->GetUserCryptoConfig();
}

Principal UserSessionActor::GetPrincipal() const
{
    return session->GetPrincipal();
}

void UserSessionActor::SetFileSystemActor(const ActorRef& fileSystem)
{
    session->SetAccessObserver(fileSystem);
}

void UserSessionActor::RevokeAccess(const FileId& entry,
                                    std::unique_ptr<std::vector<boost::uuids::uuid>> principals)
{
    accessManager->RevokeFileAccess(entry, std::move(principals));
}

void UserSessionActor::AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>&)
{}

void UserSessionActor::RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>&)
{}

void UserSessionActor::AddAdminChangedHandler(
    const std::shared_ptr<EventHandlerBase<bool>>& handler)
{
    adminStatusHandlers.Add(handler);
}

void UserSessionActor::RemoveAdminChangedHandler(
    const std::shared_ptr<EventHandlerBase<bool>>& handler)
{
    adminStatusHandlers.Remove(handler);
}

void UserSessionActor::OnRemoteUpdates(MetaStoreTransaction batch)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : batch)
    {
        HandleRemoteUpdate(update);
    }
}

void UserSessionActor::OnStaleMetadataDetected()
{
    session->OnStaleMetadataDetected();
}

void UserSessionActor::OnStaleMetadataInvalidated()
{
    session->OnStaleMetadataInvalidated();
}

UserCryptoProvider::CryptoStores
UserSessionActor::GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const
{
    const PrincipalCryptoMap cryptos =
        Actor::AwaitCallAtCurrentPriority(identityService, &IdService::GetPrincipalCryptos);
    CryptoStores stores;
    const Logger& log = GetLogger();
    for (const boost::uuids::uuid& principal : principals)
    {
        if (const auto found = cryptos.find(principal); found != cryptos.end())
        {
            stores.emplace_back(principal, found->second);
        }
        else if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug,
                    "No crypto store found for principal: ", boost::uuids::to_string(principal));
        }
    }
    return stores;
}

std::shared_ptr<RSACryptoBase> UserSessionActor::GetRootUserCrypto(const boost::uuids::uuid&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void UserSessionActor::OnPrincipalCryptosChanged(const PrincipalCryptoMap& cryptos)
{
    session->OnPrincipalCryptosChanged(cryptos);
    adminStatusHandlers.Notify(session->IsAdmin());
}

void UserSessionActor::HandleRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update)
{
    try
    {
        session->OnRemoteUpdate(update);
    }
    catch (const TimeoutException& error)
    {
        ScheduleRemoteUpdateRetry(*this, update, RemoteUpdateTimeoutRetryMs, error);
    }
    catch (const TransportException& error)
    {
        ScheduleRemoteUpdateRetry(*this, update, RemoteUpdateTransportRetryMs, error);
    }
}

} // namespace Auth
