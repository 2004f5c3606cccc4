/*
 * Opens the connection to the filespace's servers, logs in, and sets up the user session and the
 * file locking on top of it; the stop methods take these apart again. The server session is built
 * from the session and authentication proxies, so those come first. Login authenticates that
 * session, and a password login leaves in authMechanism what CreateUserSessionActor and
 * UserSessionLogin read afterwards, so this order has to be kept. The filespace version decides
 * which user session actor and which locking client are created. Most steps store an actor
 * reference in a member for the steps that follow.
 */
#include "Actors/Actor.h"
#include "Actors/ActorAddress.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSession/UserSessionActor.h"
#include "FileSystem/Auth/UserSession/UserSessionActorParams.h"
#include "FileSystem/Auth/V6/CurrentUserManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Auth/V6/UserSessionActorParams.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/LostWriteLocks.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "Node/Node.h"
#include "Service/ServiceBase/Heartbeat.h"
#include "Service/ServiceBase/ServerSession.h"
#include "Session/AuthProxy.h"
#include "Session/ServerSessionActor.h"
#include "Session/SessionProxy.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <functional>

namespace {

constexpr const char* SessionServiceName = "SessionService";
constexpr const char* AuthServiceName = "AuthService";
constexpr const char* PrincipalManagerServiceName = "PrincipalManagerService";
constexpr const char* KeyRangeLockingServiceName = "KeyRangeLockingService";

// An actor that still takes messages. A new actor reads as initial until its start has run on
// its dispatcher, and what it is sent meanwhile is served after the start, so it counts too.
bool TakesMessages(const ActorRef& actor)
{
    if (!actor)
    {
        return false;
    }
    // Read once, so that all three comparisons judge the same state even if the actor moves on
    // meanwhile.
    const ActorState state = actor->GetState();
    return state == ActorState::Initial || state == ActorState::Starting ||
           state == ActorState::Running;
}

// Turns a missing host into an exception with a reason instead of a null dereference. The returned
// reference is good only while the unique_ptr keeps its host, so callers use it within their own
// call.
const MetadataServicesHost& RequireServices(const std::unique_ptr<MetadataServicesHost>& host)
{
    if (!host)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata environment is not set up."));
    }
    return *host;
}

Node& RequireNode(const std::unique_ptr<Node>& node)
{
    if (!node)
    {
        THROW_EXCEPTION(InvalidStateException("The metadata environment is not set up."));
    }
    return *node;
}

} // namespace

// Any non-zero remoteAddressing yields a remote address, which also needs the transport scheme;
// zero yields a local one. The filespace ID is part of both forms and keeps equally named services
// of different filespaces apart.
std::string FileSystemClient::GetServiceAddress(const std::string& service) const
{
    const std::string filespaceId = boost::uuids::to_string(params.filespaceId);
    return params.remoteAddressing != 0
               ? MakeRemoteActorAddress(filespaceId, service, params.transportScheme)
               : MakeLocalActorAddress(filespaceId, service);
}

void FileSystemClient::CreateSessionProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress(SessionServiceName));
    // The local reference is captured by reference, so CreateActorOf has to run the factory before
    // it returns. The same holds for the other factories here that capture locals this way.
    sessionProxy = System().CreateActorOf(System().GetDefaultDispatcher(), "SessionProxy",
                                          [this, &service] { return MakeSessionProxy(service); });
}

std::unique_ptr<Actor> FileSystemClient::MakeSessionProxy(const ActorRef& service)
{
    return std::make_unique<SessionProxy>(service);
}

void FileSystemClient::CreateAuthProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress(AuthServiceName));
    authProxy = System().CreateActorOf(System().GetDefaultDispatcher(), "AuthProxy",
                                       [&service] { return std::make_unique<AuthProxy>(service); });
}

// Called only from CreateUserSessionActor, for filespaces before version 7; for later ones the
// member is left alone, which is why StopUserSession checks it. The server session has to exist,
// as the proxy is built with it.
void FileSystemClient::CreatePrincipalManagerProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress(PrincipalManagerServiceName));
    principalManagerProxy = System().CreateActorOf(
        System().GetDefaultDispatcher(), "PrincipalManagerProxy", [this, &service] {
            return std::make_unique<Auth::V6::PrincipalManagerProxy>(service, serverSession,
                                                                     serverSession);
        });
}

// Reads sessionProxy and authProxy, so both must be set before the call. The discoverer is passed
// as a weak reference, so the session does not keep it alive.
std::unique_ptr<Actor> FileSystemClient::MakeServerSession(const ActorRef& discoverer)
{
    return std::make_unique<ServerSessionActor>(
        params.transport, boost::uuids::to_string(params.filespaceId), ActorRefWeak(discoverer),
        sessionProxy, authProxy, idService, params.processConfig);
}

void FileSystemClient::SetupServerSession()
{
    CreateSessionProxy();
    CreateAuthProxy();
    const ActorRef discoverer = System().GetActor(ServerInfoDiscovererName);
    serverSession =
        System().CreateActorOf(System().GetDefaultDispatcher(), "ServerSession",
                               [this, &discoverer] { return MakeServerSession(discoverer); });
    // The discoverer is optional. Where it exists, it is registered as an observer of the
    // heartbeat here, and StopHeartbeat takes it off again by looking it up under the same name.
    if (discoverer)
    {
        ExternalQuery<>::AwaitCall(0, serverSession, &Heartbeat::RegisterHeartbeatObserver,
                                   discoverer);
    }
}

// Tries at most one method: SSO if the provider names it, else a web-service token, else the
// password. An SSO login needs both tokens and does not fall back: with an ID token and a password
// but no access token, nothing is sent. The call also returns quietly without a server session or
// without usable credentials, so a normal return alone does not prove that a login took place.
void FileSystemClient::Login(const Auth::UserCredentials& credentials)
{
    if (!serverSession)
    {
        return;
    }
    // The steps hold the credentials by reference: no copy of a secret outlives this call but
    // the ones the messages carry, which wipe theirs.
    if (ToValidUtf8(credentials.key.provider) == SsoLoginMethod)
    {
        if (!credentials.tokens.idToken.empty() && !credentials.tokens.accessToken.empty())
        {
            LoginGuarded([this, &credentials] { SsoLogin(credentials.tokens); });
        }
        return;
    }
    if (!credentials.crypto.token.empty())
    {
        LoginGuarded([this, &credentials] { WebServiceLogin(credentials.crypto); });
        return;
    }
    if (!credentials.secret.empty())
    {
        LoginGuarded([this, &credentials] { PasswordLogin(credentials); });
    }
}

void FileSystemClient::SsoLogin(const UserTokens& tokens)
{
    ExternalQuery<>::AwaitCall(0, serverSession, &ServerSession::SsoLogin, tokens);
}

// The only one of the three logins that sets authMechanism. After an SSO or web-service login the
// member still holds its earlier value, and the user session steps work with that.
void FileSystemClient::PasswordLogin(const Auth::UserCredentials& credentials)
{
    authMechanism =
        ExternalQuery<>::AwaitCall(0, serverSession, &ServerSession::PasswordLogin, credentials);
}

void FileSystemClient::WebServiceLogin(const Auth::CryptoCredentials& credentials)
{
    ExternalQuery<>::AwaitCall(0, serverSession, &ServerSession::WebServiceLogin, credentials);
}

// Narrows the failures of a login down to a few types a caller can act on. The first matching
// handler wins, so the specific ones have to stay above the two general ones; with those on top, a
// timeout would be reported as wrong credentials.
void FileSystemClient::LoginGuarded(const std::function<void()>& login)
{
    // Checked outside the try block on purpose: calling an empty function throws this same
    // exception, but inside the block the last handler would turn it into wrong credentials.
    if (!login)
    {
        throw std::bad_function_call();
    }
    try
    {
        login();
    }
    // The caller tells an unreachable hub from wrong credentials by these two.
    catch (const TimeoutException&)
    {
        throw;
    }
    catch (const TransportException&)
    {
        throw;
    }
    catch (const UnauthorizedException&)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    // Only the plain message travels on: a wrapper's report also holds the arguments of its
    // throw site, which may be the very secrets of the login.
    catch (const ExceptionWrapperBase& error)
    {
        THROW_EXCEPTION(WrongCredentialsException(error.GetWhat()));
    }
    catch (const std::exception& error)
    {
        THROW_EXCEPTION(WrongCredentialsException(error.what()));
    }
}

// Works by exclusion: every mode other than these two counts as SCRAM, including the upgrade mode
// that UserSessionLogin looks for and any mode added later. The comparison is exact, so the same
// word in lower case gives true.
bool FileSystemClient::IsScramLoginMode(const std::string& loginMode)
{
    return loginMode != "DEFAULT" && loginMode != "ROZO_ALWAYS";
}

// Both branches need the metadata services and store their actor in userSession under the same
// name. The older actor also takes the node's index, the server's crypto configuration and the
// login mode, so there the node must exist and the password login must be done. The newer one
// takes the identity service instead, and serverCrypto is not used.
void FileSystemClient::CreateUserSessionActor(
    const std::shared_ptr<ServerCryptoConfig>& serverCrypto)
{
    const MetadataServicesHost& services = RequireServices(metadataServices);
    if (properties.version < FilespaceVersion::V7)
    {
        Auth::V6::UserSessionActorParams sessionParams;
        sessionParams.keyStore = services.GetKeyStore();
        sessionParams.metaStore = services.GetKeyStore();
        sessionParams.serverSession = serverSession;
        // The session keeps this text and reads it nowhere; it has always been the encryption
        // mode.
        sessionParams.filespaceName = properties.encryptionMode;
        sessionParams.filespaceId = params.filespaceId;
        sessionParams.filespaceVersion = properties.version;
        sessionParams.serverCrypto = serverCrypto;
        sessionParams.nodeId = RequireNode(node).GetNodeInfo().nodeIndex;
        sessionParams.scramEnabled = IsScramLoginMode(authMechanism);
        // Must come before the next line, which copies the reference; the other way round the
        // session would get the value from before the proxy was made.
        CreatePrincipalManagerProxy();
        sessionParams.principalService = principalManagerProxy;
        userSession = System().CreateActorOf(
            System().GetDefaultDispatcher(), "UserSessionActor", [&sessionParams] {
                return std::make_unique<Auth::V6::UserSessionActor>(sessionParams);
            });
        return;
    }
    Auth::UserSessionActorParams sessionParams;
    sessionParams.metaStore = services.GetKeyStore();
    sessionParams.serverSession = serverSession;
    sessionParams.identityService = idService;
    sessionParams.filespaceVersion = properties.version;
    userSession = System().CreateActorOf(
        System().GetDefaultDispatcher(), "UserSessionActor",
        [&sessionParams] { return std::make_unique<Auth::UserSessionActor>(sessionParams); });
}

// The result is kept in userCrypto for InitializeSessionServices. A login that throws leaves the
// old value in place and also skips the update below, so the SCRAM record is written only after
// these credentials were accepted.
void FileSystemClient::UserSessionLogin(const Auth::UserCredentials& credentials)
{
    userCrypto = ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::Login, credentials);
    if (authMechanism == "ROZO_UPGRADE")
    {
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::V6::CurrentUserManager::UpdateScramRecord,
                                   credentials);
    }
}

// Does nothing when there is no user session or it no longer takes messages, so the call is
// harmless after StopUserSession.
void FileSystemClient::UserSessionLogout()
{
    if (TakesMessages(userSession))
    {
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::Logout);
    }
}

// The user session goes first because the older kind holds the principal proxy and may still need
// it while it stops. Each stop has its own time limit, so together they can take twice as long.
// Resetting the references makes a later UserSessionLogout see that there is no session.
void FileSystemClient::StopUserSession()
{
    System().StopActor(userSession, StopTimeoutSeconds);
    if (principalManagerProxy)
    {
        System().StopActor(principalManagerProxy, StopTimeoutSeconds);
    }
    userSession.reset();
    principalManagerProxy.reset();
}

// The discoverer is taken off first, and that call is awaited, so its registration is gone before
// the heartbeat is told to stop. If the discoverer no longer exists, only the stop is sent.
void FileSystemClient::StopHeartbeat()
{
    if (!TakesMessages(serverSession))
    {
        return;
    }
    if (const ActorRef discoverer = System().GetActor(ServerInfoDiscovererName))
    {
        ExternalQuery<>::AwaitCall(0, serverSession, &Heartbeat::DeregisterHeartbeatObserver,
                                   discoverer);
    }
    Status(Stage::Stopping, "Stopping the heartbeat...");
    // Not awaited: a session that lost its hub may take long to answer, and the stop goes on.
    ExternalQuery<>::SendCall(0, serverSession, &Heartbeat::StopHeartbeat);
}

// Needs the server session. It has to run before CreateFileLockingClient, which copies this
// reference for filespaces before version 4, and before InitializeSessionServices, which sends it
// a call.
void FileSystemClient::CreateKeyRangeLockingProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress(KeyRangeLockingServiceName));
    keyRangeLocking = System().CreateActorOf(
        System().GetDefaultDispatcher(), "KeyRangeLockingProxy", [this, &service] {
            return std::make_unique<KeyRangeLocking::KeyRangeLockingProxy>(service, serverSession);
        });
}

// Before version 4 the locks go through the key-range locking proxy and no losses are recorded, so
// lockLosses is cleared and nothing from an earlier start remains. From version 4 on the client
// works with the key store and its remote proxy, and keyRangeLocking is not used. Both ways need
// the metadata services and the node, and throw if either is missing.
void FileSystemClient::CreateFileLockingClient()
{
    const MetadataServicesHost& services = RequireServices(metadataServices);
    const NodeId nodeIndex = RequireNode(node).GetNodeInfo().nodeIndex;
    if (properties.version < FilespaceVersion::V4)
    {
        lockLosses.reset();
        fileLockingClient =
            System().CreateActorOf(System().GetDefaultDispatcher(), "FileLockingClient",
                                   [proxy = keyRangeLocking, &services, nodeIndex] {
                                       return std::make_unique<V3::FileLockingClient>(
                                           proxy, services.GetKeyStore(), nodeIndex);
                                   });
        return;
    }
    // Created before the actor so that the factory can capture it: this client and the locking
    // client then share one object. Each call makes a new one, so a holder of the earlier object
    // does not see the new losses.
    lockLosses = std::make_shared<LockLosses>();
    // Beside the metadata store in the filespace's state folder: both outlive a restart.
    const std::filesystem::path lostWriteLocks =
        std::filesystem::path(params.clientDirs.GetPath().toString()) / LostWriteLocks::FileName;
    fileLockingClient =
        System().CreateActorOf(System().GetDefaultDispatcher(), "FileLockingClient",
                               [&services, nodeIndex, losses = lockLosses, lostWriteLocks] {
                                   return std::make_unique<FileLockingClient>(
                                       services.GetKeyStore(), services.GetRemoteKeyStoreProxy(),
                                       nodeIndex, nullptr, losses, lostWriteLocks);
                               });
}
