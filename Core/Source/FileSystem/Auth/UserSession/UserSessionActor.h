#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "FileSystem/Auth/PrincipalCryptoMap.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserCryptoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSession/CryptoChangeObserver.h"
#include "FileSystem/Auth/UserSession/UserSessionActorParams.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserSessionInternal.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/StaleMetadataObserver.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <vector>

class AwaitingSnapshotTupleKeyStore;

namespace Auth {

class AccessManager;
class UserSessionManager;

// The user session of a filespace of version 7 and later ("UserSessionActor"): logs the user of
// the identity service's login in and out, answers who is logged in and with which keys, lists
// the user's shares, checks administrator rights, keeps the file-system actor's share list
// current when access entries change on the hub or the identity service's group keys change,
// and tells the admin-status handlers the administrator flag after every change of those keys.
//
// The session work is the UserSessionManager's and the access entries the AccessManager's, both
// owned here; the actor adds its crypto-change registration with the identity service, the
// admin-status handlers, the retry of remote updates that timed out or lost their connection,
// and the principal keys the access manager asks for. Everything runs on the actor's fibers;
// an awaited call lets the actor serve other messages meanwhile. No lock.
class UserSessionActor
    : public CallableActor<UserSession, SessionInfoProvider, UserSessionControl,
                           UserStateObservable, MetaStoreObserver, StaleMetadataObserver,
                           UserSessionInternal, CryptoChangeObserver>,
      public UserCryptoProvider
{
public:
    // REQUIRES: the process-wide filespace version is known. No call to another actor here.
    explicit UserSessionActor(const UserSessionActorParams& params);
    ~UserSessionActor() override;

    // --- UserSession ---
    // Registers with the identity service for crypto changes, then logs in (see
    // UserSessionManager::Login). A login that leaves nobody logged in drops that registration
    // again, so that a retry starts afresh.
    std::shared_ptr<UserCryptoConfig> Login(const UserCredentials& credentials) override;
    // Deregisters from crypto changes, then logs out; with nobody logged in too.
    void Logout() override;
    // Logs the number of shares and each share's entry at debug level.
    ShareAccessList GetUserShares() const override;
    void CheckAdminPrivileges(const UserCredentials& credentials) const override;
    bool IsAdmin() const override;

    // --- Actor lifecycle ---
    // Has the metadata cache fetch and pin the auth key space; a failure fails the start.
    void OnStart() override;
    // Logs out (a failure is logged), then stops the children.
    void StopChildren() override;

    // --- SessionInfoProvider --- (each throws LoggedOutUserException while nobody is logged in)
    std::shared_ptr<LoggedInUser> GetLoggedInUser() const override;
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override;
    Principal GetPrincipal() const override;

    // --- UserSessionControl ---
    void SetFileSystemActor(const ActorRef& fileSystem) override;
    void RevokeAccess(const FileId& entry,
                      std::unique_ptr<std::vector<boost::uuids::uuid>> principals) override;

    // --- UserStateObservable --- (this session never reports a deleted user)
    void AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override;
    void RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override;
    void AddAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override;
    void RemoveAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override;

    // --- MetaStoreObserver ---
    // Handles the updates in order, each by HandleRemoteUpdate within this call; a failure other
    // than a time-out or a lost connection ends the batch and reaches the caller.
    void OnRemoteUpdates(MetaStoreTransaction batch) override;

    // --- StaleMetadataObserver ---
    void OnStaleMetadataDetected() override;
    // Has the metadata cache fetch the auth key space again.
    void OnStaleMetadataInvalidated() override;

    // --- UserCryptoProvider ---
    // The identity service's keys of the listed principals, in request order; principals it
    // holds no key of are left out (logged at debug level).
    CryptoStores GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const override;
    // Throws NotImplementedException "This operation is not implemented.".
    std::shared_ptr<RSACryptoBase>
    GetRootUserCrypto(const boost::uuids::uuid& principal) const override;

    // --- CryptoChangeObserver ---
    // Sends the share list of the new keys to the file-system actor (while somebody is logged
    // in), then calls every admin-status handler with the identity service's flag, whether or
    // not it changed.
    void OnPrincipalCryptosChanged(const PrincipalCryptoMap& cryptos) override;

    // --- UserSessionInternal ---
    // A time-out is logged and the update sent again to this actor after 1000 ms, a lost
    // connection after 5000 ms; other failures reach the caller.
    void HandleRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update) override;

private:
    // The key store first: the access manager reads through it until it is gone.
    std::unique_ptr<AwaitingSnapshotTupleKeyStore> keyStore;
    std::unique_ptr<AccessManager> accessManager;
    const ActorRef identityService;
    std::unique_ptr<UserSessionManager> session;
    EventHandlers<bool> adminStatusHandlers;
};

} // namespace Auth
