/*
 * Keeps the current filespace login in one shared Session object, with the crypto map and the
 * admin flag beside it, and answers identity, key and token questions from them. A login collects
 * its results in a candidate session through calls to the web service client actor and puts it in
 * place near the end. Other messages can run while such a call is awaited, so methods that still
 * need login data afterwards hold their own pointer or a copied id.
 */
#include "FileSystem/Auth/UserSession/IdServiceActor.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/FilespaceMemberData.h"
#include "FileSystem/Auth/UserSession/TokenClaims.h"
#include "FileSystem/Auth/UserSession/Utils/FilespaceTokensManager.h"
#include "FileSystem/Auth/UserSession/WebServiceClientSettings.h"
#include "FileSystem/Auth/UserSession/WebServiceLoginClient.h"
#include "FileSystem/Auth/UserSession/WebServiceMemberClient.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "Session/Authentication/CryptoCredentials.h"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <utility>

namespace Auth {

// Defined where the included header makes FilespaceTokensManager a complete type, which destroying
// a unique_ptr to it requires.
IdServiceActor::Session::~Session() = default;

IdServiceActor::IdServiceActor(ActorRef webServiceClient)
    : webServiceClient(std::move(webServiceClient))
{
    principalCryptos.max_load_factor(1.0f);
}

IdServiceActor::~IdServiceActor() = default;

// The admin flag lives outside the session, so it is copied in either case; without a session the
// other fields keep their defaults.
LoginEnvironmentData IdServiceActor::GetLoginEnvironment() const
{
    LoginEnvironmentData environment;
    environment.isAdmin = isAdmin;
    if (session)
    {
        environment.principalId = session->auth.principalId;
        environment.email = session->auth.email;
        environment.workspaceId = session->auth.workspaceId;
        environment.filespaceId = session->filespaceId;
        environment.userId = session->auth.userId;
        environment.serviceAccountId = session->auth.serviceAccountId;
    }
    return environment;
}

std::shared_ptr<UserCryptoConfig> IdServiceActor::GetConfigCrypto() const
{
    if (!session || !session->configCrypto)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    return session->configCrypto;
}

std::shared_ptr<RSACryptoHelper> IdServiceActor::GetUserCrypto() const
{
    if (!session || !session->userCrypto)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    return session->userCrypto;
}

void IdServiceActor::StopChildren()
{
    // Set before the invalidation below is awaited, so that whatever runs during the wait already
    // sees it.
    stopping = true;
    if (session && session->tokensManager)
    {
        // Held across the await: a login finishing meanwhile may replace the
        // session.
        const std::shared_ptr<Session> current = session;
        current->tokensManager->InvalidateFilespaceTokenSafe();
    }
    CallableActor::StopChildren();
}

void IdServiceActor::RegisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer)
{
    // Shared pointers compare by address, so two separate reference objects for one actor count as
    // two observers.
    if (std::find(observers.begin(), observers.end(), observer) == observers.end())
    {
        observers.push_back(observer);
    }
}

void IdServiceActor::DeregisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer)
{
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void IdServiceActor::Login(const CryptoCredentials& credentials)
{
    // Nothing of the earlier login is touched until this one has completed: every
    // result goes into the candidate session first.
    isAdmin = false;
    auto candidate = std::make_shared<Session>();
    // Both key objects are built before the first request, so a failure here ends the login
    // without contacting the web service.
    candidate->configCrypto = UserCryptoConfig::FromPrivateKey(
        credentials.secret, credentials.privateKey, FilespaceVersion::V7);
    candidate->userCrypto = RSACryptoHelper::Create(credentials.privateKey, FilespaceVersion::V7);
    // Must come before the filespace login: it gives the client actor its URL and yields the
    // workspace id that the login call passes.
    candidate->auth = InitializeAuthFromCredentials(credentials);
    candidate->filespaceId = credentials.filespaceId;

    FilespaceTokensData tokens = Actor::AwaitCallAtCurrentPriority(
        webServiceClient, &WebServiceLoginClient::FilespaceLogin, candidate->auth.workspaceId,
        candidate->filespaceId, credentials.token);
    candidate->tokensManager = std::make_unique<FilespaceTokensManager>(
        std::move(tokens), webServiceClient, candidate->auth.workspaceId);

    // The first refresh runs on a copy of the map, so that a failure leaves the
    // map of the earlier login as it was. Nobody is told of this refresh.
    PrincipalCryptoMap cryptos = principalCryptos;
    RefreshResult refreshed;
    // Takes the candidate as an argument because the session member still holds the earlier login,
    // or nothing.
    RefreshPrincipalCryptos(candidate, cryptos, refreshed);

    session = std::move(candidate);
    principalCryptos = std::move(cryptos);
    // A refresh that reports no admin flag counts as "not an administrator".
    isAdmin = refreshed.isAdmin.value_or(false);
    unauthorizedCounter = 0;
    // The chain of the earlier login ends here: its pending timer message finds a
    // newer generation and does nothing.
    ++refreshGeneration;
    // If the counter was 4, the new chain runs under 5, and a timer message still carrying 4 is
    // ignored.
    ScheduleCryptoRefresh(refreshGeneration);
}

// The token decides the kind of login. One that parses as a JWT is a user login, with the identity
// read from its claims; any other is taken as a service account, whose identity the web service
// supplies. Only the first road sets userId and only the second sets serviceAccountId.
IdServiceActor::AuthData
IdServiceActor::InitializeAuthFromCredentials(const CryptoCredentials& credentials) const
{
    if (std::optional<Poco::JWT::Token> token = TokenClaims::TryParseToken(credentials.token))
    {
        const TokenClaims claims(GetLogger());
        AuthData auth;
        auth.workspaceId = claims.ExtractWorkspaceId(*token);
        auth.principalId = claims.ExtractPrincipalId(*token);
        auth.userId = claims.ExtractUserId(*token);
        // A missing email claim gives an empty value, whose conversion throws and so ends the
        // login.
        auth.email = token->payload().get("email").convert<std::string>();
        const std::string url = claims.ExtractWebServiceUrl(*token).toString();
        // A passed URL is optional here, but must equal the token's as text; even an extra
        // trailing slash is a mismatch. The check precedes the call that changes the client's URL.
        if (credentials.webServiceUrl && *credentials.webServiceUrl != url)
        {
            THROW_EXCEPTION(
                InvalidArgumentException("webServiceUrl from token and passed argument mismatch"));
        }
        Actor::AwaitCallAtCurrentPriority(webServiceClient,
                                          &WebServiceClientSettings::SetWebServiceUrl, url);
        return auth;
    }

    // A token that does not parse yields no URL, so the caller has to supply it.
    if (!credentials.webServiceUrl)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "webServiceUrl is required for service account authentication"));
    }
    Actor::AwaitCallAtCurrentPriority(webServiceClient, &WebServiceClientSettings::SetWebServiceUrl,
                                      *credentials.webServiceUrl);
    // Sent only after the URL is set, since the same client actor makes this request.
    const ServiceAccountData account = Actor::AwaitCallAtCurrentPriority(
        webServiceClient, &WebServiceMemberClient::FetchServiceAccount, credentials.token);
    AuthData auth;
    auth.serviceAccountId = boost::lexical_cast<boost::uuids::uuid>(account.id);
    // The member id, not the account id, becomes the principal, which is what
    // VerifyAndGetCurrentMember compares with a member's id. Text that is not a UUID makes the
    // cast throw.
    auth.principalId = boost::lexical_cast<boost::uuids::uuid>(account.memberId);
    auth.workspaceId = account.workspaceId;
    auth.email = account.name;
    return auth;
}

SecureString IdServiceActor::GetActiveFilespaceToken()
{
    if (!session || !session->tokensManager)
    {
        THROW_EXCEPTION(InvalidSessionException("No active session"));
    }
    // The session stays alive while the renewal is out, even when a login
    // replaces it.
    const std::shared_ptr<Session> current = session;
    return current->tokensManager->GetFilespaceToken();
}

FilespaceMemberData
IdServiceActor::VerifyAndGetCurrentMember(const SecureString& workspaceToken) const
{
    // The nil test matters too: a nil principal would otherwise match a member whose id is nil.
    if (!session || session->auth.principalId.is_nil())
    {
        THROW_EXCEPTION(UnauthorizedException("You must link to the filespace first"));
    }
    const boost::uuids::uuid principalId = session->auth.principalId;
    WorkspaceMemberData member = Actor::AwaitCallAtCurrentPriority(
        webServiceClient, &WebServiceMemberClient::FetchWorkspaceMember, session->auth.workspaceId,
        workspaceToken);
    // Compared with the principal of the login that was current when the call
    // went out.
    if (member.id != principalId)
    {
        THROW_EXCEPTION(UnauthorizedException("Invalid workspace token"));
    }
    FilespaceMemberData verified;
    // Moves only the base part; the admin flag comes from this login, not from the web service's
    // answer.
    static_cast<WorkspaceMemberData&>(verified) = std::move(member);
    verified.isAdmin = isAdmin;
    return verified;
}

} // namespace Auth
