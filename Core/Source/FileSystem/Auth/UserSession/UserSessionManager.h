#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/PrincipalCryptoMap.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Auth/UserSession.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Session/Authentication/UserCredentials.h"

#include <cstdint>
#include <memory>

class Actor;
class UserCryptoConfig;

namespace Auth {

class AccessManager;
class UserSessionHelper;

// The session of a filespace of version 7 or later: who is logged in, with which keys, which
// shares that user reaches and whether a workspace token is an administrator's. The user's
// identity is the identity service's: it has logged the filespace in and holds the login
// environment, the user's key material and the RSA keys of the user's groups; this class builds
// the logged-in user from them and lists the shares those keys open in the metadata store.
//
// A plain object owned by the user session actor and used on its fibers only; every call to
// another actor is awaited at the priority of the message the owner is processing, so two
// operations interleave at those waits. No lock.
class UserSessionManager : public UserSession,
                           public SessionInfoProvider,
                           public StaleMetadataObserver
{
public:
    // REQUIRES: `owner` and `accessManager` outlive this object. No call to another actor here.
    UserSessionManager(Actor& owner, ActorRef identityService, AccessManager* accessManager,
                       ActorRef metaStore, ActorRef staleMetadataRegistry,
                       FilespaceVersion filespaceVersion);
    ~UserSessionManager() override;

    // --- UserSession ---
    // The user of the identity service's login environment (name its e-mail, kind user, its
    // principal id) with the identity service's key material; returns that key material. Throws
    // InvalidStateException "Already logged in: <name>" while somebody is logged in (after the
    // identity service was asked), and what the identity service and the access manager throw.
    // A login that fails once the user was set leaves nobody logged in and drops the
    // registrations it made, so that it can be retried.
    std::shared_ptr<UserCryptoConfig> Login(const UserCredentials& credentials) override;
    // Drops the registrations and the user; nothing else with nobody logged in.
    void Logout() override;
    // The shares of the principals whose keys the identity service holds, logged in or not.
    ShareAccessList GetUserShares() const override;
    // Returns when the credentials' workspace access token is the logged-in member's and that
    // member administers the filespace. Throws UnauthorizedException "Admin access required"
    // for a member who does not, and the identity service's refusal of the token.
    void CheckAdminPrivileges(const UserCredentials& credentials) const override;
    // The identity service's administrator flag of its login; false before it.
    bool IsAdmin() const override;

    // --- StaleMetadataObserver ---
    void OnStaleMetadataDetected() override;
    // Has the metadata cache fetch the auth key space again.
    void OnStaleMetadataInvalidated() override;

    // --- SessionInfoProvider --- (each throws LoggedOutUserException while nobody is logged in)
    std::shared_ptr<LoggedInUser> GetLoggedInUser() const override;
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override;
    Principal GetPrincipal() const override;

    bool IsLoggedIn() const { return currentUser != nullptr; }
    // Fetches and pins the auth key space; the owner calls it from its start hook.
    void Start();
    // The actor told the shares (the file-system actor); an empty reference clears it.
    void SetAccessObserver(ActorRef observer);
    // A change of an access entry of the user or of one of its groups sends the whole share list
    // to the access observer; other keys and other principals' entries are skipped, and so is
    // every update while nobody is logged in.
    void OnRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update);
    // Sends the share list of the given keys to the access observer while somebody is logged in.
    void OnPrincipalCryptosChanged(const PrincipalCryptoMap& cryptos);

private:
    // The shares that the principals of the map reach, merged by entry.
    ShareAccessList ListShares(const PrincipalCryptoMap& cryptos) const;
    ShareAccessList LoadShares() const;
    std::shared_ptr<LoggedInUser> GetCurrentUser() const;

    Actor& owner;
    const ActorRef identityService;
    AccessManager* const accessManager;
    std::shared_ptr<LoggedInUser> currentUser;
    const std::uint8_t authKeySpace;
    std::unique_ptr<UserSessionHelper> helper;
};

} // namespace Auth
