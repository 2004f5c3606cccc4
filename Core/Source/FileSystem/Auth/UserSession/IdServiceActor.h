#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/CurrentPrincipal.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/PrincipalCryptoMap.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObservable.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "FileSystem/Auth/UserSession/IdGuard.h"
#include "FileSystem/Auth/UserSession/IdServiceInternal.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RSACryptoHelper;
class UserCryptoConfig;

namespace Auth {

class FilespaceTokensManager;

// The per-filespace actor ("IdServiceActor") that knows on whose behalf the client acts. At login
// it works out the workspace, the principal and the web-service address from the token (a
// workspace access token, a JWT) or from the web service (a service-account token), logs the
// filespace in, keeps the filespace token pair and the user's key material, and from then on
// refreshes the RSA cryptos of the user's groups every 20 seconds, telling its observers when
// they change. Three unauthorized refreshes in a row end the process.
//
// Built with the web-service client actor's reference (WebServiceMemberClient,
// WebServiceLoginClient, WebServiceClientSettings); the in-memory filespace gives an empty one,
// and then every operation answers as before a login.
//
// Everything runs on the actor; each web-service call suspends its task while the actor serves
// other messages, so a login is committed whole only after its last await.
class IdServiceActor : public CallableActor<IdService, CryptoChangeObservable,
                                            FilespaceLoginControl, IdGuard, IdServiceInternal>
{
public:
    // What a login's token tells about its principal.
    struct AuthData
    {
        std::string workspaceId;
        boost::uuids::uuid principalId{};
        // The token's e-mail claim, or a service account's name.
        std::string email;
        std::optional<boost::uuids::uuid> userId;
        std::optional<boost::uuids::uuid> serviceAccountId;
    };

    explicit IdServiceActor(ActorRef webServiceClient);
    ~IdServiceActor() override;

    // IdService
    LoginEnvironmentData GetLoginEnvironment() const override;
    std::shared_ptr<UserCryptoConfig> GetConfigCrypto() const override;
    std::shared_ptr<RSACryptoHelper> GetUserCrypto() const override;
    PrincipalCryptoMap GetPrincipalCryptos() override;
    std::shared_ptr<RSACryptoBase> GetAdminCrypto() override;

    // Sets the stopping flag, invalidates the filespace access token at the web service (a
    // failure is only logged) and stops the children.
    void StopChildren() override;

    // CryptoChangeObservable
    void RegisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer) override;
    void DeregisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer) override;

    // FilespaceLoginControl
    void Login(const CryptoCredentials& credentials) override;
    SecureString GetActiveFilespaceToken() override;

    // IdGuard
    FilespaceMemberData
    VerifyAndGetCurrentMember(const SecureString& workspaceToken) const override;

    // IdServiceInternal
    void OnRefreshPrincipalCryptos(std::uint64_t generation) override;

    // The refresh interval (20 s; 1 s under the debug condition
    // "IdServiceActor.PrincipalCryptoRefreshInterval") and the number of unauthorized refreshes
    // in a row that end the process (3; 1 under "IdServiceActor.CryptoUnauthorizedCounter").
    // Looked up at each use.
    static std::int64_t GetCryptoRefreshInterval();
    static std::int32_t GetUnauthorizedRetryCount();

private:
    // One login's identity, replaced whole when a later login succeeds. Shared, so that a refresh
    // suspended at the web service keeps what it works on when a login replaces it meanwhile.
    struct Session
    {
        AuthData auth;
        std::string filespaceId;
        std::shared_ptr<UserCryptoConfig> configCrypto;
        std::shared_ptr<RSACryptoHelper> userCrypto;
        std::unique_ptr<FilespaceTokensManager> tokensManager;

        ~Session();
    };

    // What one refresh learnt: whether the map changed, and the admin flag of the reply once
    // the reply arrived.
    struct RefreshResult
    {
        bool changed = false;
        std::optional<bool> isAdmin;
    };

    // Reads the token's claims (TokenClaims) or, for a service-account token, asks the web
    // service; sets the web service's address either way.
    AuthData InitializeAuthFromCredentials(const CryptoCredentials& credentials) const;

    // Refreshes `cryptos` for the session: adds the user's own crypto when missing, fetches the
    // current principal, prunes the groups no longer listed and opens the new ones. Throws what
    // the token, the web service or the admin group's key chain raise; `cryptos` and `result`
    // then keep what was learnt before.
    void RefreshPrincipalCryptos(const std::shared_ptr<Session>& session,
                                 PrincipalCryptoMap& cryptos, RefreshResult& result) const;
    // The periodic refresh of the committed session: counts unauthorized failures (ending the
    // process at the limit), logs the others, and schedules the next refresh of the generation
    // unless the chain ends. Returns whether the map changed.
    bool RefreshPrincipalCryptosGuarded(std::uint64_t generation);
    void ScheduleCryptoRefresh(std::uint64_t generation);
    void NotifyCryptoChangeObservers();

    static bool RemoveStalePrincipalCryptos(const std::vector<GroupCrypto>& groups,
                                            const boost::uuids::uuid& userPrincipalId,
                                            PrincipalCryptoMap& cryptos);
    static std::shared_ptr<RSACryptoHelper>
    CreateRsaCryptoFromCryptoChain(const std::shared_ptr<RSACryptoHelper>& userCrypto,
                                   const std::vector<std::string>& keyChain);
    std::shared_ptr<RSACryptoHelper>
    CreateRsaCryptoFromCryptoChainGuarded(const boost::uuids::uuid& principalId,
                                          const std::shared_ptr<RSACryptoHelper>& userCrypto,
                                          const std::vector<std::string>& keyChain) const;

    // The committed login, or null before the first one succeeded.
    std::shared_ptr<Session> session;
    // From the last refresh of the committed login; reset when a login begins.
    bool isAdmin = false;
    const ActorRef webServiceClient;
    PrincipalCryptoMap principalCryptos;
    std::vector<std::shared_ptr<ActorRefBase>> observers;
    std::int32_t unauthorizedCounter = 0;
    // The refresh chain that is current: each committed login starts a new one, and timer
    // messages of older chains do nothing.
    std::uint64_t refreshGeneration = 0;
    std::atomic<bool> stopping{false};
};

} // namespace Auth
